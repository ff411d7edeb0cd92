/*
 * Checks the settings file reader and writer against real files in /tmp. Each test loads a file,
 * selects a section and then reads keys, because a lookup sees only the selected section. The line
 * formats, the handling of duplicate headers and the nesting limit of pushed selections are pinned
 * down by small files written for the purpose. Reads go through a helper that makes a missing key
 * distinguishable from an empty value.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <unistd.h>

#include "core/IniFile.h"

namespace {

// A settings file with the given content in a fresh temporary path.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &content)
    {
        char name[] = "/tmp/kivini-XXXXXX";
        // mkstemp creates the file and fills in the name, so the path must be copied after this
        // call.
        int fd = mkstemp(name);
        path = name;
        if (write(fd, content.data(), content.size()) != (ssize_t)content.size())
            ADD_FAILURE() << "short write";
        ::close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

std::string readString(IniFile &ini, const char *key)
{
    // The marker survives when the key is not found, so "<unset>" means missing and "" means
    // present without a value.
    String s("<unset>");
    ini.readString(key, s);
    return s.c_str();
}

} // namespace

TEST(IniFile, WrittenThenReadGivesTheSameValues)
{
    TempFile file("");
    IniWriter w;
    ASSERT_TRUE(w.open(file.path.c_str()));
    w.writeSection("MainFrame");
    w.writeInt("x", -12);
    w.writeSection("KivTolvar");
    w.writeInt("OldProjects", 2);
    w.writeString("project1", String("/tmp/a b.kpj"));
    w.writeString("project2", String());   // a String without text writes ""
    w.close();
    // A writer that has been closed must accept further calls silently; the exact text compared
    // below shows that nothing was added.
    w.writeInt("ignored", 1);   // no output open: nothing happens

    FILE *f = fopen(file.path.c_str(), "r");
    char buf[256] = {0};
    // At most 255 bytes are read into the zeroed buffer, which leaves the terminating zero in
    // place.
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_STREQ(buf, "[MainFrame]\nx = -12\n[KivTolvar]\nOldProjects = 2\n"
                      "project1 = /tmp/a b.kpj\nproject2 = \n");

    IniFile r;
    ASSERT_TRUE(r.load(file.path.c_str()));
    ASSERT_TRUE(r.findSection("KivTolvar"));
    int n = 0;
    EXPECT_TRUE(r.readInt("OldProjects", n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(readString(r, "project1"), "/tmp/a b.kpj");
    EXPECT_EQ(readString(r, "project2"), "");
    EXPECT_FALSE(r.readInt("x", n));   // belongs to the other section
    ASSERT_TRUE(r.findSection("MainFrame"));
    EXPECT_TRUE(r.readInt("x", n));
    EXPECT_EQ(n, -12);
}

TEST(IniFile, LookupRules)
{
    // Line ends are mixed on purpose: the header "[S]\r\n" must be found like one that ends in
    // "\n" alone.
    TempFile file("orphan = 1\r\n"
                  "[S]\r\n"
                  "project10 = x\n"
                  "project1 = y\n"
                  "bare   value  \n"
                  "twice == v\n"
                  "num = 3abc\n"
                  "empty =\n"
                  "[Other]\n"
                  "inother = 5\n"
                  "[ S]\n"
                  "[T ]\n"
                  "[S]\n"
                  "again = 1\n"
                  "last = no newline");
    IniFile ini;
    ASSERT_TRUE(ini.load(file.path.c_str()));
    EXPECT_EQ(readString(ini, "orphan"), "<unset>") << "no section selected";

    ASSERT_TRUE(ini.findSection("S"));
    struct { const char *key, *value; } cases[] = {
        {"project1", "0 = x"},   // the longer key's line comes first
        {"project10", "x"},
        {"bare", "value  "},     // no '=', trailing blanks kept
        {"twice", "= v"},
        {"inother", "<unset>"},  // the section ends at the next '[' line
        {"orphan", "<unset>"},   // lines before the first header
        {"again", "<unset>"},    // a later section of the same name is not read
    };
    for (auto &c : cases)
        EXPECT_EQ(readString(ini, c.key), c.value) << c.key;
    int n = -1;
    EXPECT_TRUE(ini.readInt("num", n));
    // Parsing stops at the first character that is not a digit, so "3abc" gives 3.
    EXPECT_EQ(n, 3);
    // The key exists, so the read succeeds although there are no digits, and n changes from -1 to
    // 0.
    EXPECT_TRUE(ini.readInt("empty", n));
    EXPECT_EQ(n, 0);

    EXPECT_FALSE(ini.findSection("T"));   // "[T ]" has a trailing blank
    EXPECT_FALSE(ini.readInt("num", n)) << "a failed find leaves no selection";
    ASSERT_TRUE(ini.findSection("Other"));
    EXPECT_EQ(readString(ini, "inother"), "5");
}

TEST(IniFile, HeaderRepeatedRestartsTheSectionAndLastLineIsKept)
{
    TempFile file("[A]\nk = 1\n[A]\nk = 2\nlast = end");
    IniFile ini;
    ASSERT_TRUE(ini.load(file.path.c_str()));
    ASSERT_TRUE(ini.findSection("A"));
    // The second [A] follows the first directly, so the section starts again there and k is 2, not
    // 1. In LookupRules another section stands between the two [S] headers, and there the first
    // one is kept.
    EXPECT_EQ(readString(ini, "k"), "2");
    EXPECT_EQ(readString(ini, "last"), "end");
}

TEST(IniFile, LongLinesAreReadInPieces)
{
    std::string longValue(600, 'v');
    TempFile file("[L]\nkey = " + longValue + "\nnext = 1\n");
    IniFile ini;
    ASSERT_TRUE(ini.load(file.path.c_str()));
    // The line has 6 + 600 = 606 characters. The first piece takes 511 and the remaining 95 become
    // a line of their own, which with the header and "next" makes 4.
    EXPECT_EQ(ini.lineCount(), 4);   // the long line became two
    ASSERT_TRUE(ini.findSection("L"));
    // Only the first piece belongs to the key: 511 characters less the 6 of "key = " leave 505.
    EXPECT_EQ(readString(ini, "key").size(), 511u - 6);
    EXPECT_EQ(readString(ini, "next"), "1");
}

TEST(IniFile, PushAndPopRestoreTheSelection)
{
    TempFile file("[A]\na = 1\n[B]\nb = 2\n");
    IniFile ini;
    ASSERT_TRUE(ini.load(file.path.c_str()));
    ASSERT_TRUE(ini.findSection("A"));
    ASSERT_TRUE(ini.pushSection("B"));
    EXPECT_EQ(readString(ini, "b"), "2");
    ini.popSection();
    EXPECT_EQ(readString(ini, "a"), "1");

    // The push and pop above cancelled out, so all MaxDepth places are free again.
    for (int i = 0; i < IniFile::MaxDepth; i++)
        ASSERT_TRUE(ini.pushSection("B")) << i;
    EXPECT_FALSE(ini.pushSection("A"));   // 40 nested selections at most
    EXPECT_EQ(readString(ini, "b"), "2"); // and nothing changed
    for (int i = 0; i < IniFile::MaxDepth; i++)
        ini.popSection();
    // The refused push took no place on the stack, so exactly MaxDepth pops lead back to section
    // A.
    EXPECT_EQ(readString(ini, "a"), "1");
}

TEST(IniFile, FilesThatCannotBeOpened)
{
    IniFile ini;
    EXPECT_FALSE(ini.load("/nonexistent/kivTolvar.ini"));
    // After a failed load the object stays usable and simply finds no section.
    EXPECT_FALSE(ini.findSection("A"));
    EXPECT_FALSE(ini.open("/tmp"));   // a directory cannot be written
}
