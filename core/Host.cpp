/*
 * Puts POSIX calls and text parsing behind small functions and classes for the rest of the core.
 * The argument queries read two file-level variables that only storeArguments fills, so it has to
 * run before they can find anything; hostInit keeps its own pair and settles the program
 * directory. Number, option and path helpers share the blank skipping and digit reading here. The
 * log view, library and thread classes each hold one system resource and release it in their
 * destructors.
 */
#include "core/Host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// ---- Argument store -------------------------------------------------------

static int storedArgc;
// Only the pointer is kept, so the array and its strings must outlive the queries. While it is
// null, findArgument reports every word as absent.
static char **storedArgv;

// hostInit keeps a second copy; nothing reads it but it mirrors the store.
static int hostArgc;
static char **hostArgv;

int storeArguments(int argc, char **argv)
{
    storedArgc = argc;
    storedArgv = argv;
    return 1;
}

// Index of the first argument (from 1 on) equal to the word, or -1.
static int findArgument(const char *word)
{
    if (!storedArgv)
        return -1;
    for (int i = 1; i < storedArgc; i++)
        if (storedArgv[i] && strcmp(storedArgv[i], word) == 0)
            return i;
    return -1;
}

bool hasArgument(const char *word)
{
    return findArgument(word) >= 0;
}

bool intArgument(const char *word, int &out)
{
    int i = findArgument(word);
    // A word in last place has no value: found at index 3 of 4 arguments, 3 + 1 >= 4 returns
    // false. out is then untouched, so a default set by the caller survives.
    if (i < 0 || i + 1 >= storedArgc || !storedArgv[i + 1])
        return false;
    // Base 0 lets the prefix choose: "0x10" gives 16 and "010" gives 8, whereas parseNumber reads
    // "010" as 10. Text without digits gives 0 and still counts as found.
    out = (int)strtol(storedArgv[i + 1], nullptr, 0);
    return true;
}

bool stringArgument(const char *word, String &out)
{
    int i = findArgument(word);
    if (i < 0 || i + 1 >= storedArgc || !storedArgv[i + 1])
        return false;
    out.assign(storedArgv[i + 1]);
    return true;
}

// ---- Directories ----------------------------------------------------------

String &binaryDirectory()
{
    static String dir;
    return dir;
}

// The directory of the running program, so that the support and output
// directories beside bin/ are found whatever the working directory is.
static bool assignProgramDirectory(String &out)
{
    char path[4096];
    // readlink writes no terminator; the byte held back leaves room for the one added below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (!slash)
        return false;
    *slash = 0;
    out.assign(slash == path ? "/" : path);
    return true;
}

int hostInit(int argc, char **argv)
{
    hostArgc = argc;
    hostArgv = argv;
    const char *env = getenv("KIVBINDIR");
    if (env)
        binaryDirectory().assign(env);
    else if (!assignProgramDirectory(binaryDirectory()))
        binaryDirectory().assign(".");
    return 1;
}

void assignHomeDirectory(String &out)
{
    const char *home = getenv("HOME");
    if (!home)
        home = getenv("USERPROFILE");
    out.assign(home ? home : "C:\\Temp");
}

bool listDirectory(const char *path, StringList &out)
{
    DIR *dir = opendir(path);
    if (!dir)
        return false;
    while (struct dirent *entry = readdir(dir))
        out.append(new String(entry->d_name));
    closedir(dir);
    return true;
}

// ---- Numbers --------------------------------------------------------------

int hexDigitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int digitValue(char c, int base)
{
    int value = hexDigitValue((unsigned char)c);
    // The -1 of a non-digit passes through, being below either base. In base 10 the 'a' of "12ab"
    // has value 10 and becomes -1, so parsing stops after 12.
    return value >= base ? -1 : value;
}

const char *skipBlanks(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

bool takeOption(const char *&text, const char *option)
{
    // Only two characters are compared and no blank need follow: with option "-n", both "-n 5" and
    // "-n5" leave "5".
    if (strncmp(text, option, 2) != 0)
        return false;
    text = skipBlanks(text + 2);
    return true;
}

static bool isRegularFile(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

FILE *openRegularFile(const char *path, const char *mode)
{
    struct stat info;
    if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    // The path may have been replaced by a pipe since the check: opening
    // without waiting and looking at the descriptor closes that gap.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed only to keep the open from waiting; it is cleared so that later reads
    // behave normally.
    if (!isRegularFile(fd) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close. The descriptor is read-only, so mode must be a reading one.
    FILE *file = fdopen(fd, mode);
    if (!file)
        close(fd);
    return file;
}

void resolveUserPath(const char *text, const char *directory, String &out)
{
    out = "";
    if (!(text[0] == '/' || text[0] == '\\' || (text[0] && text[1] == ':')))
        out << directory;
    out << text;
}

int64_t parseNumber(const char *text, const char **end, int base)
{
    const char *p = skipBlanks(text);
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    // The prefix is looked for after the sign and overrides base: "-0x10" gives -16 even when base
    // is 10.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (base != 16)
        base = 10;
    // Unsigned arithmetic makes too many digits wrap modulo 2^64 instead of being undefined, and
    // lets the negation below cover the lowest int64_t value.
    uint64_t value = 0;
    for (int d; (d = digitValue(*p, base)) >= 0; p++)
        value = value * (uint64_t)base + (uint64_t)d;
    if (negative)
        value = 0 - value;
    if (end)
        *end = p;
    return (int64_t)value;
}

// ---- File log view --------------------------------------------------------

FileLogView::FileLogView(const char *path) : BaseView(path)
{
    file = fopen(path, "w");
    if (file)
        setvbuf(file, nullptr, _IONBF, 0);
}

FileLogView::~FileLogView()
{
    if (file)
        fclose(file);
}

void FileLogView::write(const char *text)
{
    if (file && text)
        fputs(text, file);
}

// ---- Shared library -------------------------------------------------------

HostDLL::HostDLL(const char *libPath, const char *symbolName) : path(libPath)
{
    sym = nullptr;
    library = new (std::nothrow) void *(nullptr);
    if (!library)
        return;
    // Clears any older error, so that the check after dlsym reports that lookup alone; a null
    // symbol address is not by itself a failure.
    dlerror();
    *library = dlopen(libPath, RTLD_NOW);
    if (!*library)
        return;
    sym = dlsym(*library, symbolName);
    // Without its symbol the library is unloaded at once. Nulling the holder makes loaded() false
    // and keeps the destructor from closing the handle again.
    if (dlerror()) {
        dlclose(*library);
        delete library;
        library = nullptr;
        sym = nullptr;
    }
}

HostDLL::~HostDLL()
{
    if (library) {
        if (*library)
            dlclose(*library);
        delete library;
    }
}

// ---- Thread ---------------------------------------------------------------

HostThread::HostThread()
{
    started = false;
}

HostThread::~HostThread()
{
    join();
}

void HostThread::join()
{
    // Joining a thread twice is undefined, so the flag makes a repeated call harmless, such as the
    // base destructor's after a derived class has joined.
    if (started) {
        pthread_join(thread, nullptr);
        started = false;
    }
}

void *HostThread::entry(void *self)
{
    static_cast<HostThread *>(self)->run();
    return nullptr;
}

bool HostThread::start()
{
    // The flag stays set after run() has returned, until join() clears it, so a restart needs a
    // join first.
    if (started)
        return false;
    started = pthread_create(&thread, nullptr, entry, this) == 0;
    return started;
}
