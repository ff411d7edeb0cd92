// Reads C declarations whose comments carry what a compiler knew (aggregate
// sizes and identifiers, member bit positions, variable addresses, scope
// ranges, source-line records) into the program database of a binary file.
// Types files and "def-func" texts go through it.
//
// It is one state record with one operation per grammar rule. What it does
// not understand it passes over; a declaration that breaks off leaves the
// rest of its tokens to the top level and records a message. Every token
// and name is cut to 511 characters and every rule stops at the end of the
// text, so no input makes it read outside the text or loop forever.
#ifndef KIV_FORMATS_DECLPARSER_H
#define KIV_FORMATS_DECLPARSER_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/PtrArray.h"
#include "core/TStream.h"

class BinaryFile;
class CallingConvention;
class Function;
class Module;
class Scope;
class SourceFile;
class SymbolTable;
class Type;

// Token kinds.
enum {
    TokEnd = 1,
    TokNumber = 2,
    TokIdent = 3,
    TokPunct = 4,          // any other single character
    TokCommentOpen = 5,    // "/*"
    TokCommentClose = 6    // "*/"
};

class DeclParser {
public:
    enum { TextSize = 512, MaxMessages = 20, MaxDepth = 32 };
    // What readCommentNumber answers for a comment without a number.
    static const int32_t NoNumber = (int32_t)0xFEEDFEED;

    DeclParser(FILE *source, BinaryFile *owner);
    ~DeclParser();
    DeclParser(const DeclParser &) = delete;
    DeclParser &operator=(const DeclParser &) = delete;

    // Binds the parser to a stream (or none) and the file whose database it
    // fills; forgets any text, messages and conventions.
    void init(FILE *source, BinaryFile *owner);
    // Frees the buffer of a loaded types file.
    void release();
    void setText(const char *text);
    // The top level, from the position to the end of the text.
    void parse();

    // Types files (TypesFile.cpp). loadFile is false when the stream could
    // not be read whole; a message says why.
    bool loadFile();
    const char *readSymbolBlock(const char *start);
    void installBasicTypes();

    // Characters and tokens.
    int getChar();
    int peekChar();
    void pushBackChar(int c);
    int nextToken();
    int peekToken();
    void pushBackToken(int kind);

    // Grammar rules.
    int32_t readCommentNumber();
    void readFileName();
    bool parseDeclaration(int kind);
    Type *parseAggregate(bool isUnion);
    void parseMemberComment(Type *aggregate);
    void parseEnum();
    void parseTypedef();
    Type *parseArraySuffix(Type *type);
    void parseArray();
    void parsePrototype(Type *returnType);
    void addNamedVariable(Type *type);
    void addVariable(Type *type);
    int parseLineRecord();
    CallingConvention *findCallingConvention();

    // Messages about declarations that broke off: the first MaxMessages
    // are kept ("line %d: ..."), all are counted.
    int messageCount() const { return m_messageTotal; }
    const char *message(int index) const;
    // One line per kept message, each after the prefix and ": ", and a line
    // for the ones not kept.
    void printMessages(TStream &out, const char *prefix) const;

    FILE *source;
    char *buffer;                // a loaded types file, NUL-terminated; owned
    const char *position;
    BinaryFile *owner;
    SymbolTable *symbols;
    int pendingToken;            // handed back; 0 when none
    int pendingChar;             // handed back; 0 when none
    char tokenText[TextSize];
    int32_t number;
    bool commentNumberSeen;
    Module *currentModule;
    SourceFile *currentSourceFile;
    SourceFile *lineSourceFile;
    Function *currentFunction;
    CallingConvention *defaultConvention;
    CallingConvention *currentConvention;
    Scope *currentScope;
    Scope *newScope;
    Type *currentAggregate;
    Type *currentType;
    bool unsignedSeen;
    bool signedSeen;
    bool inParamList;
    int moduleCounter;
    char name[TextSize];

private:
    void clearState();
    void report(const char *format, ...);
    int lineOfPosition() const;
    void forgetCountedLines() const;

    int takeWhile(int first, bool (*accept)(int));
    bool isWord(int kind, const char *word) const;
    bool isPunct(int kind, char c) const;
    void skipThrough(int kind);
    void skipNested(int kind, char open, char close);
    bool nextIsPunct(char c);
    void setName(const char *text);

    void topLevelWord();
    void topLevelPunct();
    void parsePragma();
    bool parseTypeName(int kind, int &next);
    bool parseDeclarator(int kind);
    bool readIdComment(int &id);
    Type *findAggregateById(int id);
    void parseMembers(Type *aggregate);
    void openScope(bool sign);
    void closeScope();
    void endFunction();
    Function *findFunction(const char *text);

    Type *newType(int kind, const char *typeName);
    Type *findType(const char *typeName);
    void setTypeId(Type *t, int id);
    Type *pointerTo(Type *target, int size);
    Type *functionPointer();
    Type *arrayOf(Type *target, int32_t count);

    int m_tokenKind;                 // kind of the token last returned
    int m_depth;                     // nesting of parseDeclaration
    const char *m_textStart;
    bool m_crlf;                     // the file had carriage-return line ends
    // Where lineOfPosition last counted to in which text, and the line
    // feeds before that point: a file of many declarations asks for the
    // line of each, and counting from the start every time is quadratic.
    mutable const char *m_countedText;
    mutable const char *m_countedTo;
    mutable int m_countedFeeds;
    int m_messageTotal;
    StringList m_messages;           // owned
    // Derived types are shared per parser: one "T *" per T, one array per
    // element type and count, one pointer to function.
    std::map<std::pair<Type *, int>, Type *> m_pointers;
    std::map<std::pair<Type *, int32_t>, Type *> m_arrays;
    Type *m_functionPointer;
    // The table's lookups by name and by identifier, kept up to date with
    // the types made here.
    std::unordered_map<std::string, Type *> m_typesByName;
    std::unordered_map<int, Type *> m_typesById;
};

#endif
