/*
 * Checks the host layer one service at a time: number parsing, the program and home directories,
 * stored command line arguments, directory listing, symbol lookup in shared libraries, and
 * threads. The directory tests work through environment variables, and the argument test fills a
 * process-wide store with storeArguments before it queries it. Results come back through reference
 * parameters, so the tests compare both the returned flag and the value left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/Host.h"

TEST(HostParseNumber, Table)
{
    struct Case {
        const char *text;
        int base;
        int64_t value;
        // For "  -0x10" the two blanks, the sign, the prefix and two digits are consumed, so the
        // end is at 2 + 1 + 2 + 2 = 7.
        int end;   // offset of the end position
    } cases[] = {
        {"  -0x10", 0, -16, 7},
        {"0X1f", 10, 31, 4},
        {"12ab", 10, 12, 2},
        {"ff", 16, 255, 2},
        {"ff", 10, 0, 0},
        {"010", 8, 10, 3},          // only base 16 differs from decimal
        {"+5", 10, 0, 0},           // no plus sign
        {"", 0, 0, 0},
        {"\t 0x", 16, 0, 4},        // no digits: after blanks and prefix
        {"-", 10, 0, 1},
        {"0xFFFFFFFFFFFFFFFF", 0, -1, 18},
        {"18446744073709551617", 10, 1, 20},   // wraps in 64 bits
        {"7fffffff", 16, 0x7fffffff, 8},
    };
    for (const Case &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(parseNumber(c.text, &end, c.base), c.value) << '"' << c.text << "\" base " << c.base;
        EXPECT_EQ(end - c.text, c.end) << '"' << c.text << '"';
    }
    // A caller that does not need the end position may pass null.
    EXPECT_EQ(parseNumber("42", nullptr, 10), 42);
}

TEST(HostInit, ProgramDirectoryFromEnvironment)
{
    unsetenv("KIVBINDIR");
    // No argv is passed, so the expected directory cannot come from argv[0].
    EXPECT_EQ(hostInit(0, nullptr), 1);
    EXPECT_STREQ(binaryDirectory().c_str(), KIV_BINARY_DIR "/tests");
    setenv("KIVBINDIR", "/opt/kiv/bin", 1);
    // After a repeated hostInit the variable set in between wins over the directory found before.
    hostInit(0, nullptr);
    EXPECT_STREQ(binaryDirectory().c_str(), "/opt/kiv/bin");
}

TEST(HostInit, HomeDirectoryRule)
{
    setenv("HOME", "/home/u", 1);
    setenv("USERPROFILE", "/profile", 1);
    String dir;
    // HOME wins over USERPROFILE, and a fixed path is the last resort. The same String is reused,
    // so each call must replace the earlier text.
    assignHomeDirectory(dir);
    EXPECT_STREQ(dir.c_str(), "/home/u");
    unsetenv("HOME");
    assignHomeDirectory(dir);
    EXPECT_STREQ(dir.c_str(), "/profile");
    unsetenv("USERPROFILE");
    assignHomeDirectory(dir);
    EXPECT_STREQ(dir.c_str(), "C:\\Temp");
}

TEST(HostArguments, QueriesLookAtTheFirstMatchOnly)
{
    char *argv[] = {(char *)"prog", (char *)"-p", (char *)"-p", (char *)"7",
                    (char *)"-n", (char *)"0x10", (char *)"-last"};
    // The count of 7 includes the program name at index 0.
    storeArguments(7, argv);
    int n = 99;
    EXPECT_TRUE(intArgument("-p", n));   // the second -p is the value
    // "-p" read as a number is a sign without digits, which gives 0. The query still succeeds, and
    // n must change from 99.
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(intArgument("-n", n));
    EXPECT_EQ(n, 16);
    EXPECT_FALSE(intArgument("-last", n));   // no value after it
    EXPECT_FALSE(intArgument("-q", n));
    String s;
    EXPECT_TRUE(stringArgument("-p", s));
    EXPECT_STREQ(s.c_str(), "-p");
    EXPECT_TRUE(hasArgument("7"));
    EXPECT_FALSE(hasArgument("prog"));   // index 0 is not an argument
    EXPECT_FALSE(hasArgument("-P"));
}

TEST(HostListDirectory, ListsEveryEntry)
{
    char dir[] = "/tmp/kivlistXXXXXX";
    // mkdtemp writes the final name over the X characters, so dir has to be a writable array.
    ASSERT_TRUE(mkdtemp(dir));
    std::string a = std::string(dir) + "/a.kte", b = std::string(dir) + "/b";
    fclose(fopen(a.c_str(), "w"));
    mkdir(b.c_str(), 0700);

    StringList names;
    EXPECT_TRUE(listDirectory(dir, names));
    std::vector<std::string> got;
    for (int i = 0; i < names.count(); i++) {
        got.push_back(names.at(i)->c_str());
        // The list holds pointers to Strings that the caller deletes, here right after the text is
        // copied.
        delete names.at(i);
    }
    // Directory order depends on the file system, so the names are sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{".", "..", "a.kte", "b"}));

    StringList none;
    EXPECT_FALSE(listDirectory((std::string(dir) + "/missing").c_str(), none));
    EXPECT_EQ(none.count(), 0);
    // rmdir removes only empty directories, so the contents go before dir itself.
    rmdir(b.c_str());
    unlink(a.c_str());
    rmdir(dir);
}

TEST(HostDLL, FindsASymbolOrStaysEmpty)
{
    HostDLL libc("libc.so.6", "strlen");
    EXPECT_TRUE(libc.loaded());
    EXPECT_NE(libc.symbol(), nullptr);

    // The library itself can be opened here; a missing symbol alone is enough to count as not
    // loaded.
    HostDLL noSymbol("libc.so.6", "no_such_symbol_here");
    EXPECT_FALSE(noSymbol.loaded());
    EXPECT_EQ(noSymbol.symbol(), nullptr);

    HostDLL noLibrary("/nonexistent/libnothing.so", "f");
    EXPECT_FALSE(noLibrary.loaded());
    EXPECT_EQ(noLibrary.symbol(), nullptr);
}

TEST(HostThread, RunsTheBodyOnItsOwnThread)
{
    struct Worker : HostThread {
        pthread_t ranOn;
        void run() override { ranOn = pthread_self(); }
        // Joining here keeps ranOn alive until the thread has ended, also when the assertion below
        // returns early. After the explicit join in the test this is a second one.
        ~Worker() override { join(); }
    } worker;
    ASSERT_TRUE(worker.start());
    // ranOn may be read only after the join, which guarantees that run has finished writing it.
    worker.join();
    EXPECT_FALSE(pthread_equal(worker.ranOn, pthread_self()));
}
