#include "formats/TypesFile.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/TolvarApp.h"
#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"
#include "formats/DeclParser.h"
#include "processors/Processor.h"

// A types file is read whole into memory; one larger than this is refused
// rather than risking the allocation.
static const long MaxTypesFileSize = 256L * 1024 * 1024;

namespace {
// The text of one module header, newest first.
struct ModuleText {
    ModuleText *next;
    char *text;
    Module *module;
};
} // namespace

void DeclParser::installBasicTypes()
{
    symbols->addBasicTypes(owner ? owner->longSize() : 4);
}

// A module and its one source file, both named by the text, registered in
// the table; the module becomes current.
static Module *addModule(DeclParser &parser, const char *text)
{
    Module *module = new Module(parser.owner, text);
    SourceFile *file = new SourceFile(module, text);
    module->sourceFiles.append(file);
    parser.symbols->addModule(module);
    parser.currentModule = module;
    parser.currentSourceFile = file;
    return module;
}

// One line of a symbol-table listing: "(ty  20)" marks a function, whose
// name follows the line's last blank, possibly as "_name@bytes".
static void addSymbolEntry(DeclParser &parser, char *line)
{
    if (!std::strstr(line, "(ty  20)"))
        return;
    char *text = std::strrchr(line, ' ') + 1;
    if (*text == '@' || *text == '_')
        text++;
    bool counted = false;
    uint32_t bytes = 0;
    if (char *at = std::strchr(text, '@')) {
        *at = 0;
        counted = true;
        for (const char *d = at + 1; *d >= '0' && *d <= '9' && bytes < 0x10000; d++)
            bytes = bytes * 10 + (*d - '0');
    }
    if (!*text)
        return;
    Function *f = new Function;
    f->sourceFile = parser.currentSourceFile;
    f->name = f->linkName = parser.symbols->addName(text, f);
    if (counted) {
        Processor *cpu = parser.owner->cpu;
        f->callingConvention = cpu ? cpu->findCallingConvention("__stdcall") : nullptr;
        f->argBytes = (uint16_t)bytes;
    } else {
        // Without a count the callee's argument bytes are unknown: 0, which
        // is what the analysis reads as unknown.
        f->callingConvention = parser.defaultConvention;
        f->argBytes = 0;
    }
    parser.symbols->addFunction(f);
}

const char *DeclParser::readSymbolBlock(const char *start)
{
    const char *p = start;
    char line[TextSize];
    while (*p) {
        const char *end = p;
        while (*end && *end != '\n')
            end++;
        size_t length = end - p;
        const char *next = *end ? end + 1 : end;
        if (length == 0)
            return next;
        // A line too long for the line buffer is passed over.
        if (length < sizeof line) {
            std::memcpy(line, p, length);
            line[length] = 0;
            addSymbolEntry(*this, line);
        }
        p = next;
    }
    return p;
}

// The line after the one that starts at p.
static char *nextLine(char *p)
{
    while (*p && *p != '\n')
        p++;
    return *p ? p + 1 : p;
}

bool DeclParser::loadFile()
{
    if (!source || !symbols)
        return false;
    struct stat st;
    if (fstat(fileno(source), &st) != 0 || !S_ISREG(st.st_mode)) {
        report("not a regular file");
        return false;
    }
    long length = -1;
    if (std::fseek(source, 0, SEEK_END) == 0)
        length = std::ftell(source);
    std::rewind(source);
    if (length < 0 || length > MaxTypesFileSize) {
        report("the file is too large to load");
        return false;
    }
    release();
    buffer = static_cast<char *>(std::malloc(length + 4));
    if (!buffer) {
        report("out of memory");
        return false;
    }
    size_t got = std::fread(buffer, 1, length, source);
    buffer[got] = 0;

    installBasicTypes();
    for (char *p = buffer; *p; p++) {
        if (*p == '\r' && p[1] == '\n')
            m_crlf = true;
        if (*p == '\t')
            *p = ' ';
        else if (*p == '\r')
            *p = '\n';
    }
    clearState();

    // Find the module headers and symbol blocks.
    ModuleText *texts = nullptr;
    char *lineStart = buffer;
    char *p = buffer;
    while (*p) {
        if (*p == '\n') {
            lineStart = ++p;
            continue;
        }
        if (*p != ':' || p[1] != '\n') {
            p++;
            continue;
        }
        if (*lineStart == ' ') {
            std::memset(lineStart, ' ', p - lineStart + 1);
            p++;
            continue;
        }
        *p = 0;
        if (std::strncmp(lineStart, "SYMBOL TABLE", 12) == 0) {
            // The line after the header is the listing's column heading.
            p = const_cast<char *>(readSymbolBlock(nextLine(p + 2)));
            lineStart = p;
            continue;
        }
        Module *module = addModule(*this, lineStart);
        if (texts)
            *lineStart = 0;
        texts = new ModuleText{texts, p + 1, module};
        p++;
    }

    moduleCounter = 0;
    if (!texts)
        texts = new ModuleText{nullptr, buffer, addModule(*this, owner->path.c_str())};

    // Newest first: the last module of the file has counter 1.
    for (ModuleText *t = texts; t; t = t->next) {
        currentModule = t->module;
        unsignedSeen = signedSeen = false;
        setText(t->text);
        currentSourceFile = t->module->sourceFiles.at(0);
        // A comment before the first declaration is prose, even when it
        // holds the word "typedef".
        int k;
        while ((k = nextToken()) != TokEnd && !(k == TokIdent && std::strcmp(tokenText, "typedef") == 0)) {
            if (k == TokCommentOpen)
                skipThrough(TokCommentClose);
        }
        pushBackToken(k);
        moduleCounter++;
        parse();
    }
    for (ModuleText *t = texts; t; t = t->next)
        t->module->sourceFiles.at(0)->lines.sortByAddress();

    while (texts) {
        ModuleText *next = texts->next;
        delete texts;
        texts = next;
    }
    currentModule = nullptr;
    currentSourceFile = nullptr;
    return true;
}

bool loadTypesFile(FILE *stream, BinaryFile *owner, TStream *messages)
{
    DeclParser parser(stream, owner);
    bool loaded = parser.loadFile();
    if (messages)
        parser.printMessages(*messages, owner ? owner->path.c_str() : "");
    return loaded;
}

static void setStatus(int field, const char *text)
{
    if (tolvarApp)
        tolvarApp->setStatus(field, text);
}

// The first of the messages, with how many followed it, as a status text.
static void showMessages(const String &messages)
{
    const char *text = messages.c_str();
    const char *end = std::strchr(text, '\n');
    if (!end)
        return;
    int more = -1;
    for (const char *p = text; *p; p++)
        if (*p == '\n')
            more++;
    String status;
    status = "";
    char first[DeclParser::TextSize + 256];
    std::snprintf(first, sizeof first, "%.*s", (int)(end - text), text);
    status << first;
    if (more > 0) {
        char tail[64];
        std::snprintf(tail, sizeof tail, " (and %d more)", more);
        status << tail;
    }
    setStatus(0, status.c_str());
}

BinaryFile *CommandContext::openTypesFile(const char *path, Processor *processor)
{
    FILE *stream = openRegularFile(path, "r");
    struct stat info;
    if (!stream && path && ::stat(path, &info) == 0) {
        String text(path);
        text << ": not a regular file";
        setStatus(0, text.c_str());
        return nullptr;
    }
    if (!stream) {
        setStatus(0, "File not found");
        return nullptr;
    }
    BinaryFile *file = new BinaryFile(path);
    file->setProcessor(processor);
    String messages;
    messages = "";
    bool loaded = loadTypesFile(stream, file, &messages);
    std::fclose(stream);
    showMessages(messages);
    if (!loaded) {
        delete file;
        return nullptr;
    }
    file->symbols.assignParameterLocations();
    return file;
}
