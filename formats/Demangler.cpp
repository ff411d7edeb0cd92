// A single left-to-right pass over a gcc-mangled name that writes the readable
// form as it goes. It covers what plain C++ functions need (nested names,
// template argument lists, constructors and destructors, operators, built-in
// types, the std abbreviations, const, pointers, references, array bounds and
// the ellipsis); codes it does not know are written as the bare character.

#include "formats/Demangler.h"

#include "core/PtrArray.h"

#include <cstring>
#include <string>

// One open level of the name being written: the outermost level (kind ' '),
// a nested name ('N') or a template argument list ('I').
struct DemangleLevel {
  char kind;
  const char *separator; // written before the next element of this level
};

// Process-wide working lists; every call starts and ends with both empty.
static PtrArray<DemangleLevel> levelStack;
static PtrArray<String> substitutions;

// Names come from files. Longer names are handed back unchanged, and a result
// that outgrows its limit gives up, so a hostile name costs bounded time and
// memory: the constructor and destructor codes repeat the last name, which
// would otherwise let the result grow with the square of the input.
static const size_t kMaxMangledLength = 32 * 1024;
static const size_t kMaxResultLength = 1024 * 1024;

struct CodeText {
  const char *code;
  const char *text;
};

static const CodeText builtinTypes[] = {
    {"a", "signed char "}, {"b", "bool "},
    {"c", "char "},        {"d", "double "},
    {"e", "long double "}, {"f", "float "},
    {"g", "__float128"},   {"h", "unsigned char "},
    {"i", "int "},         {"j", "unsigned int "},
    {"l", "long "},        {"m", "unsigned long "},
    {"n", "__int128"},     {"o", "unsigned __int128"},
    {"s", "short "},       {"t", "unsigned short "},
    {"v", "void "},        {"w", "wchar_t "},
    {"x", "long long "},   {"y", "unsigned long long "},
};

static const CodeText stdAbbreviations[] = {
    {"a", "std::allocator "},
    {"b", "std::basic_string "},
    {"d", "std::basic_iostream<char, std::char_traits<char>> "},
    {"i", "std::basic_istream<char, std::char_traits<char>> "},
    {"o", "std::basic_ostream<char, std::char_traits<char>> "},
    {"s", "std::basic_string<char, std::char_traits<char>, std::allocator<char>> "},
};

// Searched in this order; the first pair equal to the next two characters wins.
static const CodeText operatorNames[] = {
    {"aa", "operator&& "},      {"ad", "operator & "},
    {"an", "operator& "},       {"aN", "operator&= "},
    {"aS", "operator= "},       {"cl", "operator() "},
    {"cm", "operator, "},       {"co", "operator~ "},
    {"cv", "operator(cast) "},  {"da", "operator delete[] "},
    {"de", "operator * "},      {"dl", "operator delete "},
    {"dv", "operator/ "},       {"dV", "operator/= "},
    {"eo", "operator^ "},       {"eO", "operator^= "},
    {"eq", "operator== "},      {"ge", "operator>= "},
    {"gt", "operator> "},       {"ix", "operator[] "},
    {"le", "operator<= "},      {"ls", "operator<< "},
    {"lS", "operator<<= "},     {"lt", "operator< "},
    {"mi", "operator- "},       {"mI", "operator-= "},
    {"ml", "operator* "},       {"mL", "operator*= "},
    {"mm", "operator-- "},      {"na", "operator new[] "},
    {"ne", "operator!= "},      {"ng", "operator - "},
    {"nt", "operator! "},       {"nw", "operator new "},
    {"oo", "operator|| "},      {"or", "operator| "},
    {"oR", "operator|= "},      {"pl", "operator+ "},
    {"pL", "operator+= "},      {"pm", "operator->* "},
    {"pp", "operator++ "},      {"ps", "operator + "},
    {"pt", "operator-> "},      {"qu", "operator? "},
    {"rm", "operator% "},       {"rM", "operator%= "},
    {"rs", "operator>> "},      {"rS", "operator>>= "},
    {"st", "operator sizeof(type) "},
    {"sz", "operator sizeof(expr) "},
    {"sZ", "operator sizeof(packExpr) "},
};

// The objects the compiler makes for a class, named after it.
static const CodeText specialNames[] = {
    {"TV", "vtable for "},
    {"TI", "typeinfo for "},
    {"TS", "typeinfo name for "},
    {"TT", "VTT for "},
};

// The global operator new and delete, written before anything else.
static const CodeText globalOperators[] = {
    {"na", "::operator new[]"},
    {"nw", "::operator new"},
    {"dl", "::operator delete"},
    {"da", "::operator delete[]"},
};

template <size_t N>
static const char *lookup(const CodeText (&table)[N], char c) {
  for (const CodeText &entry : table)
    if (entry.code[0] == c)
      return entry.text;
  return nullptr;
}

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

static const char *separatorFor(char kind) { return kind == 'N' ? "::" : ", "; }

static void pushLevel(char kind) {
  DemangleLevel *level = new DemangleLevel;
  level->kind = kind;
  level->separator = "";
  int count = levelStack.count();
  levelStack.append(level);
  if (levelStack.count() == count) // the list could not grow
    delete level;
}

static DemangleLevel popLevel() {
  int count = levelStack.count();
  if (count == 0) {
    reportError("pop from an empty stack");
    return DemangleLevel{' ', ""};
  }
  DemangleLevel *level = levelStack.at(count - 1);
  DemangleLevel popped = *level;
  delete level;
  levelStack.erase(count - 1);
  return popped;
}

static DemangleLevel *currentLevel() {
  // Only reachable with an empty stack after a failed allocation.
  static DemangleLevel outermost = {' ', ""};
  int count = levelStack.count();
  return count > 0 ? levelStack.at(count - 1) : &outermost;
}

static void addSubstitution(const std::string &text) {
  String *entry = new String(text.c_str());
  int count = substitutions.count();
  substitutions.append(entry);
  if (substitutions.count() == count) // the list could not grow
    delete entry;
}

static void clearWorkingLists() {
  for (int i = levelStack.count() - 1; i >= 0; --i)
    delete levelStack.at(i);
  levelStack.release();
  for (int i = substitutions.count() - 1; i >= 0; --i)
    delete substitutions.at(i);
  substitutions.release();
}

// The state of one pass; the level stack and substitution list are the
// process-wide ones above.
class GccDemangler {
public:
  GccDemangler(const char *text, size_t length) : cursor(text), end(text + length) {}

  // Demangles the whole text (which begins with "_Z"); false when it gives up.
  bool run();
  const std::string &result() const { return out; }

private:
  const char *cursor;
  const char *end;
  std::string out;
  std::string typeText;     // qualifiers and the name of the type being read
  std::string modifierText; // "* ", "& " and array bounds of that type
  const char *pending = ""; // separator written before the next nested name
  bool nameSeen = false;
  bool parametersOpen = false;
  // The last name read outside template arguments: a constructor or
  // destructor is called after its class alone ("ns::Foo::~Foo").
  std::string className;
  int templateDepth = 0;

  char peek(size_t ahead = 0) const {
    return size_t(end - cursor) > ahead ? cursor[ahead] : '\0';
  }
  bool onlyOutermost() const { return levelStack.count() <= 1; }
  void openParameters();

  size_t readLength();
  std::string readChars(size_t length);
  void takeNumber(std::string &text, const char *after);
  template <size_t N> void takePrefix(const CodeText (&table)[N]);
  void demangleName(std::string &text);
  bool demangleOperator();
  bool demangleType();
  bool demangleStd();

  void nameStep();
  bool parameterStep();
  void writeType();
  bool constructorStep();
  void destructorStep();
  void closeLevel();
  void openTemplate();
  void openNested();
  void otherStep();
  void finish();
};

void GccDemangler::openParameters() {
  out += "(";
  parametersOpen = true;
  currentLevel()->separator = "";
}

// A decimal length; it saturates far above any length the input can hold.
size_t GccDemangler::readLength() {
  size_t length = 0;
  for (; cursor < end && isDigit(*cursor); ++cursor)
    if (length <= kMaxMangledLength)
      length = length * 10 + (*cursor - '0');
  return length;
}

// Up to length characters: fewer when the input ends first.
std::string GccDemangler::readChars(size_t length) {
  size_t available = size_t(end - cursor);
  if (length > available)
    length = available;
  std::string chars(cursor, length);
  cursor += length;
  return chars;
}

// The digits at the cursor appended to text, then after, and the '_' that
// ends them skipped.
void GccDemangler::takeNumber(std::string &text, const char *after) {
  for (; cursor < end && isDigit(*cursor); ++cursor)
    text += *cursor;
  text += after;
  if (peek() == '_')
    ++cursor;
}

// The text of the table's two-character code at the cursor, if any.
template <size_t N> void GccDemangler::takePrefix(const CodeText (&table)[N]) {
  for (const CodeText &entry : table) {
    if (entry.code[0] == peek(0) && entry.code[1] == peek(1)) {
      out += entry.text;
      cursor += 2;
      return;
    }
  }
}

// One or more length-prefixed names, joined by "::".
void GccDemangler::demangleName(std::string &text) {
  for (;;) {
    std::string name = readChars(readLength());
    addSubstitution(name);
    if (templateDepth == 0)
      className = name;
    text += name;
    if (!isDigit(peek()))
      return;
    text += "::";
  }
}

bool GccDemangler::demangleOperator() {
  for (const CodeText &op : operatorNames) {
    if (op.code[0] == peek(0) && op.code[1] == peek(1)) {
      typeText = op.text;
      cursor += 2;
      return true;
    }
  }
  return false;
}

bool GccDemangler::demangleType() {
  char code = peek();
  ++cursor;
  switch (code) {
  case 'z':
    typeText += "... ";
    return true;
  case 'K':
    typeText += "const ";
    return true;
  case 'Y':
    typeText += "extern \"C\" ";
    return true;
  case 'P':
    modifierText += "* ";
    return true;
  case 'R':
    modifierText += "& ";
    return true;
  case 'A':
    modifierText += "[";
    takeNumber(modifierText, "]");
    return true;
  case 'S':
    return demangleStd();
  case 'T':
    // A template parameter ("T_", "T0_"): shown as T and its number, as
    // the arguments it stands for are not kept.
    typeText = "T";
    takeNumber(typeText, " ");
    return true;
  }
  if (code >= 'a' && code <= 'z') {
    if (const char *name = lookup(builtinTypes, code)) {
      typeText = name;
      return true;
    }
  }
  return false;
}

// The code after an 'S': a std abbreviation or a substitution reference.
bool GccDemangler::demangleStd() {
  char code = peek();
  if (code == '_') {
    ++cursor;
    return true;
  }
  if (isDigit(code)) {
    // Numbered substitutions are shown as their digits, not looked up.
    takeNumber(typeText, "");
    return true;
  }
  if (code == 't') {
    ++cursor;
    typeText = "std::";
    if (isDigit(peek())) {
      std::string name = readChars(readLength());
      typeText += name;
      if (currentLevel()->kind != 'I')
        addSubstitution(name);
    }
    return true;
  }
  if (const char *text = lookup(stdAbbreviations, code)) {
    ++cursor;
    typeText = text;
    return true;
  }
  return false;
}

void GccDemangler::nameStep() {
  if (nameSeen && !parametersOpen && onlyOutermost())
    openParameters();
  DemangleLevel *level = currentLevel();
  std::string text = level->separator;
  demangleName(text);
  out += text;
  if (level->kind != 'I')
    addSubstitution(text);
  nameSeen = true;
  pending = ", ";
  level->separator = separatorFor(level->kind);
}

// A parameter or template argument, or an operator name where no parameter
// can stand yet (before the function's name, or inside a nested name or
// template argument list before the parameters).
bool GccDemangler::parameterStep() {
  if (!parametersOpen) {
    if (nameSeen && onlyOutermost()) {
      openParameters();
    } else if (demangleOperator()) {
      writeType();
      return true;
    }
  }
  if (!demangleType())
    return false;
  writeType();
  return true;
}

void GccDemangler::writeType() {
  DemangleLevel *level = currentLevel();
  out += level->separator;
  out += typeText;
  out += modifierText;
  level->separator = separatorFor(level->kind);
  typeText.clear();
  modifierText.clear();
}

bool GccDemangler::constructorStep() {
  char kind = peek(1);
  if (kind < '1' || kind > '3')
    return false;
  out += "::";
  out += className;
  cursor += 2;
  return true;
}

void GccDemangler::destructorStep() {
  out += "::~";
  out += className;
  for (++cursor; cursor < end && isDigit(*cursor); ++cursor) {
  }
}

void GccDemangler::closeLevel() {
  ++cursor;
  // The level count keeps the outermost level on the stack.
  if (onlyOutermost())
    return;
  DemangleLevel closed = popLevel();
  pending = closed.separator;
  if (closed.kind == 'I') {
    out += ">";
    templateDepth--;
  }
  DemangleLevel *level = currentLevel();
  level->separator = separatorFor(level->kind);
  nameSeen = true;
}

void GccDemangler::openTemplate() {
  ++cursor;
  out += "<";
  pushLevel('I');
  templateDepth++;
  pending = "";
}

void GccDemangler::openNested() {
  ++cursor;
  if (nameSeen && !parametersOpen && onlyOutermost()) {
    parametersOpen = true;
    pending = "(";
  }
  out += pending;
  pushLevel('N');
  pending = "";
}

// A code the pass does not know: written as the bare character.
void GccDemangler::otherStep() {
  char c = *cursor++;
  out += pending;
  out += c;
  addSubstitution(std::string(1, c));
}

void GccDemangler::finish() {
  if (!onlyOutermost())
    out += "?...?";
  else if (parametersOpen)
    out += ")";
}

// Codes that start a parameter, a template argument or an operator name.
static bool startsParameter(char c) {
  if (c == 'S' || c == 'Y' || c == 'z')
    return true;
  return (c >= 'a' && c <= 'j') || (c >= 'l' && c <= 'p') || c == 's' || c == 't' ||
         (c >= 'v' && c <= 'y');
}

bool GccDemangler::run() {
  cursor += 2;
  takePrefix(specialNames);
  takePrefix(globalOperators);
  pushLevel(' ');
  while (cursor < end) {
    if (out.size() > kMaxResultLength)
      return false;
    char c = *cursor;
    if (isDigit(c)) {
      nameStep();
      continue;
    }
    switch (c) {
    case 'A':
    case 'K':
    case 'P':
    case 'R':
      demangleType();
      break;
    case 'C':
      if (!constructorStep())
        return false;
      break;
    case 'D':
      destructorStep();
      break;
    case 'E':
      closeLevel();
      break;
    case 'T':
      // A template parameter; any other T starts a special name.
      if (!isDigit(peek(1)) && peek(1) != '_')
        otherStep();
      else if (!parameterStep())
        return false;
      break;
    case 'I':
      openTemplate();
      break;
    case 'N':
      openNested();
      break;
    default:
      if (!startsParameter(c))
        otherStep();
      else if (!parameterStep())
        return false;
    }
  }
  finish();
  return out.size() <= kMaxResultLength;
}

void demangleGcc(const String &mangled, String &out) {
  const char *text = mangled.c_str();
  size_t length = strlen(text);
  bool handBack = length < 2 || text[0] != '_' || text[1] != 'Z' || length > kMaxMangledLength;
  if (!handBack) {
    clearWorkingLists();
    GccDemangler pass(text, length);
    bool done = pass.run();
    clearWorkingLists();
    if (done) {
      out = pass.result().c_str();
      return;
    }
  }
  // Assigning a String its own text would free it before the copy.
  if (&out != &mangled)
    out = text;
}
