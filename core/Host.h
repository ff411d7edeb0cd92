// Host services: the program's arguments, its directory, the settings
// directory, directory listings, the number parser and the argument helpers
// every command uses, the file log view, and thin wrappers of a shared
// library and a thread.
#ifndef KIV_CORE_HOST_H
#define KIV_CORE_HOST_H

#include <pthread.h>
#include <stdint.h>

#include <stdio.h>

#include "core/BaseView.h"
#include "core/PtrArray.h"
#include "core/TStream.h"

// Argument store. The queries look at the arguments from index 1 on.
int storeArguments(int argc, char **argv);
bool hasArgument(const char *word);
bool intArgument(const char *word, int &out);
bool stringArgument(const char *word, String &out);

// Keeps the arguments and sets the program directory: the value of the
// environment variable KIVBINDIR, else the directory of the running program
// ("." when that cannot be found).
int hostInit(int argc, char **argv);
String &binaryDirectory();

// The directory of the settings file: $HOME, else $USERPROFILE, else C:\Temp.
void assignHomeDirectory(String &out);

// Appends every entry name of the directory (with "." and "..") to out.
bool listDirectory(const char *path, StringList &out);

// The value of a hexadecimal digit, -1 for any other character.
int hexDigitValue(int c);

// Reads an optionally negative number after blanks and tabs: hexadecimal
// after "0x"/"0X" or when base is 16, decimal otherwise. Never fails; a text
// without digits gives 0. When end is given it receives the position after
// the last digit read.
int64_t parseNumber(const char *text, const char **end, int base);

// The text past its leading blanks and tabs.
const char *skipBlanks(const char *text);
// Skips an option of two characters at the very start of the text, with the
// blanks and tabs after it; false, the text unchanged, when it is not there.
bool takeOption(const char *&text, const char *option);

// A path the user gave: as given when absolute ('/' or '\\' first, or a
// drive letter's ':' second), else in the directory, whose text ends with
// its separator.
void resolveUserPath(const char *text, const char *directory, String &out);

// Opens a regular file for reading (a symbolic link to one included); null
// for anything else. A device, a pipe or a socket could block the open or
// every read, or never end, so it is refused before it is opened and again,
// without waiting, on what was actually opened.
FILE *openRegularFile(const char *path, const char *mode);

// A view named by the path it writes to: trace logs and the decompiler's
// output file. Every text is written as received, unbuffered, so each write
// reaches the file at once. A path that cannot be opened writes nothing.
class FileLogView : public BaseView {
public:
    explicit FileLogView(const char *path);
    ~FileLogView() override;

    void assign(const char *text) override { write(text); }
    void append(const char *text) override { write(text); }
    // The view does not remember the core.
    void setContext(CommandContext *context) override {}

    bool isOpen() const { return file != nullptr; }

private:
    void write(const char *text);

    FILE *file;
};

// A loaded shared library and the address of one of its symbols.
class HostDLL {
public:
    HostDLL(const char *path, const char *symbolName);
    virtual ~HostDLL();

    void *symbol() const { return sym; }
    bool loaded() const { return library && *library; }

private:
    String path;
    void *sym;
    void **library;   // holder of the loader's handle
};

// A POSIX thread running the object's run(). The thread is started by
// start(), not by the constructor: a thread started while the base class is
// being constructed could call run() before the derived object exists.
class HostThread {
public:
    HostThread();
    virtual ~HostThread();   // joins the thread when it is still joinable
    virtual void run() {}

    bool start();
    // Waits for run() to return. A derived class whose run() uses its own
    // members joins in its destructor, before those members go.
    void join();

private:
    static void *entry(void *self);

    pthread_t thread;
    bool started;
};

#endif
