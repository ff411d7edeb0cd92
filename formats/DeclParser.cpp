#include "formats/DeclParser.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

// ---- Set-up ----

DeclParser::DeclParser(FILE *stream, BinaryFile *file)
    : buffer(nullptr), m_messageTotal(0), m_functionPointer(nullptr)
{
    init(stream, file);
}

DeclParser::~DeclParser()
{
    release();
    for (int i = 0; i < m_messages.count(); i++)
        delete m_messages.data()[i];
}

void DeclParser::init(FILE *stream, BinaryFile *file)
{
    release();
    for (int i = 0; i < m_messages.count(); i++)
        delete m_messages.data()[i];
    m_messages.clear();
    m_messageTotal = 0;
    source = stream;
    owner = file;
    symbols = file ? &file->symbols : nullptr;
    position = nullptr;
    m_textStart = nullptr;
    m_crlf = false;
    forgetCountedLines();
    pendingToken = 0;
    pendingChar = 0;
    tokenText[0] = 0;
    name[0] = 0;
    number = 0;
    commentNumberSeen = false;
    currentModule = nullptr;
    currentSourceFile = nullptr;
    lineSourceFile = nullptr;
    defaultConvention = nullptr;
    currentConvention = nullptr;
    unsignedSeen = signedSeen = false;
    moduleCounter = 0;
    m_tokenKind = 0;
    m_depth = 0;
    m_pointers.clear();
    m_arrays.clear();
    m_typesByName.clear();
    m_typesById.clear();
    m_functionPointer = nullptr;
    clearState();
}

void DeclParser::clearState()
{
    currentFunction = nullptr;
    currentScope = nullptr;
    newScope = nullptr;
    currentAggregate = nullptr;
    currentType = nullptr;
    inParamList = false;
}

void DeclParser::release()
{
    std::free(buffer);
    buffer = nullptr;
    forgetCountedLines();
}

void DeclParser::forgetCountedLines() const
{
    m_countedText = nullptr;
    m_countedTo = nullptr;
    m_countedFeeds = 0;
}

void DeclParser::setText(const char *text)
{
    position = text;
    m_textStart = text;
    forgetCountedLines();
    pendingToken = 0;
    pendingChar = 0;
    commentNumberSeen = false;
    currentSourceFile = nullptr;
}

// ---- Messages ----

int DeclParser::lineOfPosition() const
{
    const char *from = buffer ? buffer : m_textStart;
    if (!from || !position)
        return 0;
    if (m_countedText != from || !m_countedTo || position < m_countedTo) {
        m_countedText = from;
        m_countedTo = from;
        m_countedFeeds = 0;
    }
    for (const char *p = m_countedTo; p < position; p++)
        if (*p == '\n')
            m_countedFeeds++;
    m_countedTo = position;
    // A carriage return and line feed pair became two line feeds.
    return 1 + (m_crlf ? m_countedFeeds / 2 : m_countedFeeds);
}

void DeclParser::report(const char *format, ...)
{
    if (m_messageTotal++ >= MaxMessages)
        return;
    char text[TextSize + 128];
    // Problems of the file as a whole have no line.
    int line = lineOfPosition();
    int used = line ? std::snprintf(text, sizeof text, "line %d: ", line) : 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - used, format, args);
    va_end(args);
    m_messages.append(new String(text));
}

const char *DeclParser::message(int index) const
{
    return index >= 0 && index < m_messages.count() ? m_messages.data()[index]->c_str() : nullptr;
}

void DeclParser::printMessages(TStream &out, const char *prefix) const
{
    for (int i = 0; i < m_messages.count(); i++) {
        out << prefix << ": " << m_messages.data()[i]->c_str() << "\n";
    }
    if (m_messageTotal > m_messages.count()) {
        char text[64];
        std::snprintf(text, sizeof text, "%d more messages", m_messageTotal - m_messages.count());
        out << prefix << ": " << text << "\n";
    }
}

// ---- Characters ----

int DeclParser::getChar()
{
    if (pendingChar) {
        int c = pendingChar;
        pendingChar = 0;
        return c;
    }
    if (!position)
        return 0;
    int c = (unsigned char)*position;
    if (c)
        position++;
    return c;
}

int DeclParser::peekChar()
{
    if (pendingChar)
        return pendingChar;
    return position ? (unsigned char)*position : 0;
}

void DeclParser::pushBackChar(int c)
{
    pendingChar = c;
}

// The C library's classes in the C locale, written out so that a locale set
// by the graphical program cannot change what a token is.
static bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool isLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

static bool isHexDigit(int c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static bool isIdentChar(int c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '%';
}

static int hexValue(int c)
{
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

static void copyText(char *to, const char *from)
{
    size_t length = strnlen(from, DeclParser::TextSize - 1);
    std::memmove(to, from, length);
    to[length] = 0;
}

// ---- Tokens ----

// Stores first and the characters after it that accept takes; a token
// longer than the text field is cut there. The first other character is
// handed back. Answers how many characters were stored.
int DeclParser::takeWhile(int first, bool (*accept)(int))
{
    int length = 0;
    tokenText[length++] = (char)first;
    int c = getChar();
    while (c && accept(c)) {
        if (length < TextSize - 1)
            tokenText[length++] = (char)c;
        c = getChar();
    }
    tokenText[length] = 0;
    pushBackChar(c);
    return length;
}

int DeclParser::nextToken()
{
    if (pendingToken) {
        int kind = pendingToken;
        pendingToken = 0;
        return m_tokenKind = kind;
    }
    int c = getChar();
    while (isSpace(c))
        c = getChar();
    if (c == 0)
        return m_tokenKind = TokEnd;

    if (isLetter(c) || c == '_' || c == '%') {
        takeWhile(c, isIdentChar);
        return m_tokenKind = TokIdent;
    }
    if (c == '0' && peekChar() == 'x') {
        getChar();
        // As the 32-bit strtoul: a value past 32 bits reads as 0xFFFFFFFF.
        uint64_t value = 0;
        int length = 0;
        int d = getChar();
        while (d && isHexDigit(d)) {
            if (length < TextSize - 1)
                tokenText[length++] = (char)d;
            value = value * 16 + hexValue(d);
            if (value > 0xFFFFFFFFu)
                value = 0x100000000u;
            d = getChar();
        }
        tokenText[length] = 0;
        pushBackChar(d);
        number = (int32_t)(uint32_t)(value > 0xFFFFFFFFu ? 0xFFFFFFFFu : value);
        return m_tokenKind = TokNumber;
    }
    if (isDigit(c)) {
        takeWhile(c, isDigit);
        // As the 32-bit atoi: a value past the signed range reads as the
        // largest one.
        uint64_t value = 0;
        for (const char *p = tokenText; *p && value <= 0x7FFFFFFF; p++)
            value = value * 10 + (*p - '0');
        number = value > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)value;
        return m_tokenKind = TokNumber;
    }
    if (c == '/' && peekChar() == '*') {
        getChar();
        return m_tokenKind = TokCommentOpen;
    }
    if (c == '*' && peekChar() == '/') {
        getChar();
        return m_tokenKind = TokCommentClose;
    }
    tokenText[0] = (char)c;
    tokenText[1] = 0;
    return m_tokenKind = TokPunct;
}

int DeclParser::peekToken()
{
    if (!pendingToken)
        pendingToken = nextToken();
    return pendingToken;
}

void DeclParser::pushBackToken(int kind)
{
    pendingToken = kind;
}

bool DeclParser::isWord(int kind, const char *word) const
{
    return kind == TokIdent && std::strcmp(tokenText, word) == 0;
}

bool DeclParser::isPunct(int kind, char c) const
{
    return kind == TokPunct && tokenText[0] == c;
}

void DeclParser::setName(const char *text)
{
    copyText(name, text);
}

// Reads tokens up to and including one of that kind, or to the end.
void DeclParser::skipThrough(int kind)
{
    int k;
    do
        k = nextToken();
    while (k != kind && k != TokEnd);
    if (k == TokEnd && kind == TokCommentClose)
        report("the text ends inside a comment");
}

// Inside an open bracket, starting with the token of that kind: reads
// through the close that matches the bracket, or to the end.
void DeclParser::skipNested(int kind, char open, char close)
{
    int depth = 1;
    for (;;) {
        if (kind == TokEnd) {
            report("the text ends before a '%c'", close);
            return;
        }
        if (isPunct(kind, open))
            depth++;
        else if (isPunct(kind, close) && --depth == 0)
            return;
        kind = nextToken();
    }
}

// Whether the next token is that character, reading nothing: the text is in
// memory, so the reader's place is saved and put back.
bool DeclParser::nextIsPunct(char c)
{
    if (pendingToken)
        return isPunct(pendingToken, c);
    const char *savedPosition = position;
    int savedChar = pendingChar, savedKind = m_tokenKind;
    int32_t savedNumber = number;
    char savedText[TextSize];
    copyText(savedText, tokenText);
    bool result = isPunct(nextToken(), c);
    position = savedPosition;
    pendingChar = savedChar;
    m_tokenKind = savedKind;
    number = savedNumber;
    copyText(tokenText, savedText);
    return result;
}

// ---- Types made here ----

Type *DeclParser::newType(int kind, const char *typeName)
{
    Type *t = new Type;
    t->kind = kind;
    if (typeName)
        t->name = typeName;
    t->classMask = 15;
    symbols->addType(t);
    if (typeName)
        m_typesByName[typeName] = t;   // the newest type of a name is the one found
    return t;
}

// The table's lookup by name, remembered: every declared name is first
// tried as a type, and the table searches its whole list each time.
Type *DeclParser::findType(const char *typeName)
{
    auto known = m_typesByName.find(typeName);
    if (known != m_typesByName.end())
        return known->second;
    return m_typesByName[typeName] = symbols->findType(typeName);
}

void DeclParser::setTypeId(Type *t, int id)
{
    t->id = id;
    if (id)
        m_typesById[id] = t;
}

Type *DeclParser::pointerTo(Type *target, int size)
{
    Type *&slot = m_pointers[std::make_pair(target, size)];
    if (!slot) {
        slot = newType(TypePointer, nullptr);
        slot->target = target;
        slot->size = (uint16_t)size;
    }
    return slot;
}

Type *DeclParser::functionPointer()
{
    if (!m_functionPointer)
        m_functionPointer = pointerTo(newType(TypeFunction, nullptr), 0);
    return m_functionPointer;
}

Type *DeclParser::arrayOf(Type *target, int32_t count)
{
    Type *&slot = m_arrays[std::make_pair(target, count)];
    if (!slot) {
        slot = newType(TypeArray, nullptr);
        slot->target = target;
        slot->dimCount = 1;
        slot->dims[0] = count;
        // Sizes are 16 bits: the product is cut.
        slot->size = (uint16_t)((uint32_t)count * (target ? target->size : 0));
    }
    return slot;
}

// ---- Rules ----

int32_t DeclParser::readCommentNumber()
{
    commentNumberSeen = false;
    int k = nextToken();
    if (k == TokCommentOpen)
        k = nextToken();
    if (k == TokNumber) {
        commentNumberSeen = true;
        int32_t value = number;
        skipThrough(TokCommentClose);
        return value;
    }
    pushBackToken(k);
    return NoNumber;
}

// A file name runs to the next blank; "*/" ends it too, since a name
// cannot hold the end of its own comment.
void DeclParser::readFileName()
{
    int c = getChar();
    while (isSpace(c))
        c = getChar();
    int length = 0;
    while (c && !isSpace(c)) {
        if (c == '*' && peekChar() == '/')
            break;
        if (length < TextSize - 1)
            tokenText[length++] = (char)c;
        c = getChar();
    }
    tokenText[length] = 0;
    while (isSpace(c))
        c = getChar();
    pushBackChar(c);
}

CallingConvention *DeclParser::findCallingConvention()
{
    Processor *cpu = owner ? owner->cpu : nullptr;
    return cpu ? cpu->findCallingConvention(tokenText) : nullptr;
}

// The type name of a declaration (the first token given): true when it
// names a type, which becomes current; next is the token after it.
bool DeclParser::parseTypeName(int kind, int &next)
{
    unsignedSeen = signedSeen = false;
    if (isWord(kind, "unsigned") || isWord(kind, "signed")) {
        (tokenText[0] == 'u' ? unsignedSeen : signedSeen) = true;
        kind = nextToken();
        // "unsigned" before a word that is no type (or before no word)
        // declares an int; a known type name after it is that type.
        if (kind != TokIdent || !findType(tokenText)) {
            bool known = false;
            for (const BasicTypeRow &row : basicTypeTable)
                known = known || (kind == TokIdent && std::strcmp(row.name, tokenText) == 0);
            if (!known) {
                currentType = findType(unsignedSeen ? "unsigned int" : "signed int");
                next = kind;
                return true;
            }
        }
    }
    if (kind != TokIdent)
        return false;
    setName(tokenText);

    const BasicTypeRow *row = nullptr;
    for (const BasicTypeRow &r : basicTypeTable)
        if (std::strcmp(r.name, name) == 0)
            row = &r;
    if (row) {
        int k = peekToken();
        if (isWord(k, "unsigned") || isWord(k, "signed")) {
            (tokenText[0] == 'u' ? unsignedSeen : signedSeen) = true;
            nextToken();
        }
        if (row->mayTakeInt && isWord(peekToken(), "int"))
            nextToken();
    } else if (!unsignedSeen && !signedSeen) {
        if (std::strcmp(name, "float") != 0 && std::strcmp(name, "double") != 0 &&
            !findType(name))
            return false;
    }
    currentType = findType(name);
    next = nextToken();
    return true;
}

bool DeclParser::parseDeclaration(int kind)
{
    if (m_depth >= MaxDepth) {
        report("declarations nested too deeply");
        return false;
    }
    struct DepthGuard {
        int &depth;
        explicit DepthGuard(int &d) : depth(d) { depth++; }
        ~DepthGuard() { depth--; }
    } guard(m_depth);

    bool paren = false;
    if (isPunct(kind, '(')) {
        paren = true;
        kind = nextToken();
    }
    if (isWord(kind, "register"))
        kind = nextToken();
    if (isWord(kind, "typedef")) {
        parseTypedef();
        return true;
    }
    int next;
    if (isWord(kind, "struct") || isWord(kind, "union")) {
        bool isUnion = tokenText[0] == 'u';
        setName(tokenText);
        parseAggregate(isUnion);
        if (paren)
            nextToken();
        next = nextToken();
    } else if (isWord(kind, "enum")) {
        parseEnum();
        next = nextToken();
    } else if (!parseTypeName(kind, next)) {
        return false;
    }
    return parseDeclarator(next);
}

// The qualifier, pointers and function-pointer form after a type; the
// declared name is left pending.
bool DeclParser::parseDeclarator(int k)
{
    if (isWord(k, "volatile") || isWord(k, "const"))
        k = nextToken();
    while (isPunct(k, '*')) {
        currentType = pointerTo(currentType, 4);
        k = nextToken();
    }
    if (isPunct(k, '&'))
        k = nextToken();
    if (isPunct(k, '(')) {
        k = nextToken();
        if (!isPunct(k, '*')) {
            pushBackToken(k);
            return true;
        }
        k = nextToken();
        if (k != TokIdent) {
            pushBackToken(k);
            return true;
        }
        char saved[TextSize];
        copyText(saved, tokenText);
        setName(saved);
        k = nextToken();
        if (isPunct(k, ')'))
            currentType = functionPointer();
        else
            skipNested(k, '(', ')');   // the rest of a declarator of another form
        // The parameter list.
        if (nextIsPunct('(')) {
            nextToken();
            skipNested(nextToken(), '(', ')');
        }
        copyText(tokenText, saved);
        pushBackToken(TokIdent);
        return true;
    }
    pushBackToken(k);
    return true;
}

// The comment after an aggregate or enumeration tag, its open already read:
// "id" and a number, then the close. False (with a message) when the
// comment has another form; it is then read through its close.
bool DeclParser::readIdComment(int &id)
{
    int word = nextToken();
    int n = word == TokCommentClose || word == TokEnd ? word : nextToken();
    bool ok = word == TokIdent && n == TokNumber;
    if (ok)
        id = (int)((uint32_t)number | (uint32_t)moduleCounter << 16);
    if (n != TokCommentClose && n != TokEnd)
        skipThrough(TokCommentClose);
    if (!ok)
        report("%s: expected \"id\" and a number in the comment", name);
    return ok;
}

// Identifier 0 is every type's "none": it never names an aggregate.
Type *DeclParser::findAggregateById(int id)
{
    if (!id)
        return nullptr;
    auto known = m_typesById.find(id);
    if (known != m_typesById.end())
        return known->second;
    return m_typesById[id] = symbols->findTypeById(id);
}

Type *DeclParser::parseAggregate(bool isUnion)
{
    int kind = isUnion ? TypeUnion : TypeStruct;
    const char *what = isUnion ? "union" : "struct";
    int k = nextToken();
    if (k == TokEnd) {
        report("the text ends after \"%s\"", what);
        currentType = nullptr;
        return nullptr;
    }
    char tag[TextSize];
    copyText(tag, tokenText);
    setName(tag);

    k = nextToken();
    if (k == TokCommentOpen) {
        int id = 0;
        Type *t = nullptr;
        if (readIdComment(id)) {
            t = findAggregateById(id);
            if (!t) {
                t = newType(kind, tag);
                setTypeId(t, id);
            }
        }
        currentType = t;
        return t;
    }
    if (!isPunct(k, '{')) {
        report("%s %s: expected '{' or an id comment after the tag", what, tag);
        pushBackToken(k);
        currentType = nullptr;
        return nullptr;
    }

    // The size comment: a word, the size, optionally "id" and a number.
    k = nextToken();
    int word = k == TokCommentOpen ? nextToken() : k;
    int size = word == TokIdent ? nextToken() : word;
    if (k != TokCommentOpen || word != TokIdent || size != TokNumber) {
        report("%s %s: expected a size comment after '{'", what, tag);
        skipNested(size, '{', '}');
        currentType = nullptr;
        return nullptr;
    }
    int32_t bytes = number;
    int id = 0;
    Type *aggregate = nullptr;
    k = nextToken();
    if (isWord(k, "id")) {
        k = nextToken();
        if (k == TokNumber) {
            id = (int)((uint32_t)number | (uint32_t)moduleCounter << 16);
            aggregate = findAggregateById(id);
            k = nextToken();
        }
    }
    if (k != TokCommentClose)
        skipThrough(TokCommentClose);
    if (!aggregate) {
        aggregate = newType(kind, tag);
        setTypeId(aggregate, id);
    }
    aggregate->size = (uint16_t)bytes;

    Type *outer = currentAggregate;
    currentAggregate = aggregate;
    parseMembers(aggregate);
    // An aggregate whose '}' was read is complete; one that broke off stays
    // current so that the top level takes its '}' for it.
    if (currentAggregate == nullptr)
        currentAggregate = outer;
    currentType = aggregate;
    return aggregate;
}

// Members up to the '}'. Clears the current aggregate when the '}' is read.
void DeclParser::parseMembers(Type *aggregate)
{
    int k = nextToken();
    while (!isPunct(k, '}')) {
        if (k == TokEnd) {
            report("the text ends inside %s", aggregate->name.c_str());
            return;
        }
        if (!parseDeclaration(k)) {
            report("%s: \"%s\" is not a member type", aggregate->name.c_str(), tokenText);
            return;
        }
        k = nextToken();
        if (k != TokIdent) {
            report("%s: expected a member name", aggregate->name.c_str());
            return;
        }
        setName(tokenText);
        currentType = parseArraySuffix(currentType);
        k = nextToken();
        if (!isPunct(k, ';')) {
            report("%s: expected ';' after member %s", aggregate->name.c_str(), name);
            return;
        }
        if (peekToken() != TokCommentOpen) {
            report("%s: member %s has no bit comment", aggregate->name.c_str(), name);
            return;
        }
        parseMemberComment(aggregate);
        k = nextToken();
    }
    currentAggregate = nullptr;
}

// "/* bitsize N, bitpos M */" after a member's ';', taken by position.
void DeclParser::parseMemberComment(Type *aggregate)
{
    int k = nextToken();
    if (k != TokCommentOpen) {
        pushBackToken(k);
        return;
    }
    int read = 0;
    for (; read < 5; read++) {
        k = nextToken();
        if (k == TokCommentClose || k == TokEnd)
            break;
    }
    if (read == 5 && k == TokNumber) {
        TypeMember *member = new TypeMember;
        member->name = name;
        member->offset = number / 8;
        member->type = currentType;
        aggregate->addMember(member);
    } else {
        report("%s: member %s: expected bitsize and bitpos", aggregate->name.c_str(), name);
    }
    if (k != TokCommentClose && k != TokEnd)
        skipThrough(TokCommentClose);
}

void DeclParser::parseEnum()
{
    int k = nextToken();
    if (k == TokEnd) {
        report("the text ends after \"enum\"");
        currentType = nullptr;
        return;
    }
    char tag[TextSize];
    copyText(tag, tokenText);
    setName(tag);

    k = nextToken();
    if (k == TokCommentOpen) {
        int id = 0;
        currentType = readIdComment(id) ? findAggregateById(id) : nullptr;
        return;
    }
    Type *t = newType(TypeEnum, tag);
    Type *outer = currentAggregate;
    currentAggregate = t;
    currentType = t;
    if (!isPunct(k, '{')) {
        pushBackToken(k);
        return;
    }
    // An enumerator without a value is one more than the one before.
    int32_t value = 0;
    k = nextToken();
    while (k == TokIdent) {
        TypeMember *member = new TypeMember;
        member->name = tokenText;
        k = nextToken();
        if (k == TokPunct && tokenText[0] == '=') {
            k = nextToken();
            if (k == TokNumber)
                value = number;
            else
                report("enum %s: enumerator %s has no number", tag, member->name.c_str());
            k = nextToken();
        }
        member->offset = value;
        value = (int32_t)((uint32_t)value + 1);
        t->addMember(member);
        if (isPunct(k, '}'))
            break;
        k = nextToken();
    }
    // A complete enumeration is no longer current; one that broke off stays
    // current so that the top level takes its braces for it.
    if (isPunct(k, '}'))
        currentAggregate = outer;
    else
        report("enum %s: unexpected \"%s\"", tag, k == TokEnd ? "end of text" : tokenText);
}

void DeclParser::parseTypedef()
{
    int k = nextToken();
    if (!parseDeclaration(k)) {
        report("typedef: \"%s\" is not a type", m_tokenKind == TokEnd ? "end of text" : tokenText);
        pushBackToken(m_tokenKind);
        return;
    }
    k = nextToken();
    if (k != TokIdent) {
        report("typedef without a name");
        pushBackToken(k);
        return;
    }
    Type *t = newType(TypeTypedef, tokenText);
    t->target = currentType;
    t->size = currentType ? currentType->size : 0;
    currentType = t;
    k = nextToken();
    if (isPunct(k, ')')) {
        k = nextToken();
        if (!isPunct(k, '(')) {
            pushBackToken(k);
            return;
        }
        skipNested(nextToken(), '(', ')');
        k = nextToken();
    }
    if (!isPunct(k, ';'))
        pushBackToken(k);
}

Type *DeclParser::parseArraySuffix(Type *type)
{
    int k = nextToken();
    if (isPunct(k, '[')) {
        currentType = type;
        parseArray();
        return currentType;
    }
    pushBackToken(k);
    return type;
}

void DeclParser::parseArray()
{
    int k = nextToken();
    int32_t count = 0;
    if (k == TokNumber) {
        count = number;
        k = nextToken();
    }
    if (!isPunct(k, ']')) {
        report("%s: expected a count and ']'", name);
        pushBackToken(k);
    }
    currentType = arrayOf(currentType, count);
    k = nextToken();
    if (isPunct(k, ':')) {
        nextToken();
        k = nextToken();
        if (k == TokCommentOpen)
            skipThrough(TokCommentClose);
        else
            pushBackToken(k);
        return;
    }
    pushBackToken(k);
}

// The first function of that name in the table.
Function *DeclParser::findFunction(const char *text)
{
    SymbolList found;
    if (symbols->findSymbols(text, found))
        for (int i = 0; i < found.count(); i++)
            if (found.data()[i]->kind == SymFunction)
                return static_cast<Function *>(found.data()[i]);
    return nullptr;
}

// A function's declaration or body has ended; a convention word applied to
// it alone.
void DeclParser::endFunction()
{
    currentFunction = nullptr;
    inParamList = false;
    currentConvention = defaultConvention;
}

void DeclParser::parsePrototype(Type *returnType)
{
    Function *f = findFunction(name);
    if (!f) {
        f = new Function;
        f->name = f->linkName = symbols->addName(name, f);
        f->callingConvention = currentConvention;
        symbols->functions.append(f);
    }
    currentFunction = f;
    f->sourceFile = currentSourceFile;
    f->declLine = lineOfPosition();
    f->returnType = returnType;
    inParamList = true;

    int k = nextToken();
    while (!isPunct(k, ')') && k != TokEnd) {
        if (isPunct(k, '.')) {
            // "...": the calls pass more than the listed parameters.
            f->flags |= FunctionVarArgs;
            k = nextToken();
            continue;
        }
        if (!parseDeclaration(k)) {
            k = nextToken();
            continue;
        }
        k = nextToken();
        if (k != TokIdent) {
            // "(void)" ends here too, without a name and rightly so.
            if (!isPunct(k, ')') && k != TokEnd)
                report("%s: a parameter without a name", f->nameText());
            break;
        }
        addNamedVariable(currentType);
        k = nextToken();
        if (!isPunct(k, ',')) {
            if (!isPunct(k, ')') && k != TokEnd)
                report("%s: expected ',' or ')' after a parameter", f->nameText());
            break;
        }
        k = nextToken();
    }
    if (k == TokEnd) {
        report("%s: the text ends inside the parameter list", f->nameText());
        return;
    }
    if (isPunct(k, ')'))
        k = nextToken();
    if (isWord(k, "__noreturn")) {
        f->flags |= FunctionNoReturn;
        k = nextToken();
    }
    if (isPunct(k, ';')) {
        unsignedSeen = signedSeen = false;
        endFunction();
        return;
    }
    if (!isPunct(k, '{')) {
        pushBackToken(k);
        return;
    }

    openScope(true);
    k = nextToken();
    while (parseDeclaration(k)) {
        k = nextToken();
        while (k == TokIdent) {
            addNamedVariable(currentType);
            k = nextToken();
            if (!isPunct(k, ','))
                break;
            k = nextToken();
        }
        if (!isPunct(k, ';'))
            break;
        k = nextToken();
    }
    k = m_tokenKind;   // the token that ended the declarations
    while (k == TokCommentOpen) {
        parseLineRecord();
        k = nextToken();
    }
    if (isPunct(k, '}')) {
        closeScope();
        return;
    }
    pushBackToken(k);
}

void DeclParser::addNamedVariable(Type *type)
{
    setName(tokenText);
    addVariable(type);
}

void DeclParser::addVariable(Type *type)
{
    int32_t value = readCommentNumber();
    if (!currentFunction && symbols->findVariable(name))
        return;
    Variable *v = new Variable;
    v->type = type;
    v->name = symbols->addName(name, v);
    if (commentNumberSeen) {
        if (!inParamList) {
            Location where;
            Address at;
            at.setValue((uint64_t)(int64_t)value);
            where.initAt(LocAddress, at);
            v->addLocation(where, Address(), -1);
        } else {
            // The calling convention places a parameter later.
            VariableLocation *entry = new VariableLocation;
            entry->length = -1;
            v->locations.append(entry);
        }
    }
    if (!currentFunction) {
        symbols->addVariable(v);
    } else if (!currentScope) {
        currentFunction->parameters.append(v);
    } else {
        currentScope->addSymbol(v);
        v->scope = currentScope;
    }
}

// "/* file NAME line L addr A */", the open already read; the tokens are
// taken by position, and a close met early ends the record. Any other
// comment is prose and is passed over whole, so that words in it declare
// nothing; the token after it is left to be read again. Answers the token
// after it.
int DeclParser::parseLineRecord()
{
    int k = nextToken();
    if (k == TokCommentClose || k == TokEnd)
        return k;
    if (!isWord(k, "file")) {
        skipThrough(TokCommentClose);
        return peekToken();
    }
    readFileName();
    char file[TextSize];
    copyText(file, tokenText);
    int32_t values[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        k = nextToken();
        if (k == TokCommentClose || k == TokEnd)
            return k;
        k = nextToken();
        if (k != TokNumber)
            return k;
        values[i] = number;
    }
    if (currentModule) {
        SourceFile *sf = currentModule->findSourceFile(file);
        if (sf) {
            lineSourceFile = sf;
            Address at;
            at.setValue((uint64_t)(int64_t)values[1]);
            sf->lines.addLine(sf, at, values[0]);
        }
    }
    return nextToken();
}

// A '{' of the current function's body. A function whose scopes are all
// closed gets a further outermost scope, so that a body read a second time
// is kept too. Every scope address is widened with its sign, as variable
// and line addresses are, so that nested ranges stay comparable.
void DeclParser::openScope(bool fromPrototype)
{
    Scope *scope = new Scope;
    newScope = scope;
    if (currentFunction->scopes.count() == 0 || !currentScope)
        currentFunction->scopes.append(scope);
    else
        currentScope->addChild(scope);
    currentScope = scope;
    int32_t base = readCommentNumber();
    if (commentNumberSeen)
        scope->base.setValue((uint64_t)(int64_t)base);
    else if (!fromPrototype)
        scope->base.setValue((uint32_t)NoNumber);
    newScope = nullptr;
}

// The '}' of the current scope; closing the outermost one gives it the
// function's parameters and ends the function.
void DeclParser::closeScope()
{
    Scope *scope = currentScope;
    int32_t end = readCommentNumber();
    scope->size = (int32_t)((uint32_t)end - scope->base.low);
    if (!scope->parent) {
        if (currentFunction) {
            for (int i = 0; i < currentFunction->parameters.count(); i++) {
                Variable *p = currentFunction->parameters.data()[i];
                scope->addSymbol(p);
                p->scope = scope;
            }
        }
        endFunction();
    }
    currentScope = scope->parent;
}

// ---- Top level ----

void DeclParser::parsePragma()
{
    if (!isWord(peekToken(), "pragma"))
        return;
    nextToken();
    if (!isWord(nextToken(), "cconv"))
        return;
    defaultConvention = currentConvention = nullptr;
    if (nextToken() == TokIdent)
        defaultConvention = currentConvention = findCallingConvention();
}

void DeclParser::topLevelWord()
{
    if (CallingConvention *cc = findCallingConvention()) {
        currentConvention = cc;
        return;
    }
    if (parseDeclaration(TokIdent))
        return;
    if (m_tokenKind != TokIdent)
        return;
    setName(tokenText);
    int k = nextToken();
    if (isPunct(k, '(')) {
        parsePrototype(currentType);
    } else if (k == TokCommentOpen) {
        pushBackToken(k);
        addVariable(currentType);
    }
}

void DeclParser::topLevelPunct()
{
    switch (tokenText[0]) {
    case '#':
        parsePragma();
        break;
    case ')':
        if (currentFunction && inParamList)
            inParamList = false;
        break;
    case ';':
        unsignedSeen = signedSeen = false;
        break;
    case '{':
        if (currentFunction)
            openScope(false);
        else if (currentAggregate && currentAggregate->kind == TypeEnum)
            currentAggregate = nullptr;
        break;
    case '}':
        // A brace that closes nothing is passed over.
        if (currentAggregate)
            currentAggregate = nullptr;
        else if (currentScope)
            closeScope();
        break;
    default:
        break;
    }
}

void DeclParser::parse()
{
    if (!symbols)
        return;
    currentType = nullptr;
    currentAggregate = nullptr;
    currentFunction = nullptr;
    currentScope = nullptr;
    currentConvention = defaultConvention;
    for (;;) {
        int k = nextToken();
        if (k == TokEnd)
            return;
        if (k == TokIdent)
            topLevelWord();
        else if (k == TokCommentOpen)
            parseLineRecord();
        else if (k == TokPunct)
            topLevelPunct();
    }
}
