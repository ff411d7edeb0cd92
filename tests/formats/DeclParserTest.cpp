/*
 * Feeds C-like declarations, whose comments carry sizes, ids, bit positions and addresses, to the
 * parser and checks what ends up in the symbol table. Most tests go through Parsed, which prepares
 * a database and parses in its constructor, so a check sees only the finished result. The
 * declaration table pairs each text with a function that inspects that result. The remaining tests
 * drive the parser directly for the size of long and for single tokens, or look at its messages
 * and its behaviour on damaged text.
 */
#include "formats/DeclParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

namespace {

// A declaration text parsed into a fresh database with the basic types, as
// a "def-func" text is: no module, module counter 0.
struct Parsed {
  // Declared before parser, which is given its address during construction. Copying or moving a
  // Parsed would leave the parser pointing at the old file.
  BinaryFile file{"decls"};
  DeclParser parser{nullptr, &file};
  // Keeps the characters alive for the pointer handed to setText, so a temporary string can be
  // passed to the constructor.
  std::string text;

  explicit Parsed(const std::string &source, Processor *cpu = getX86Processor()) : text(source) {
    file.setProcessor(cpu);
    // The basic types have to exist before parse() runs, so that words such as "int" and "long"
    // are found as types.
    file.symbols.addBasicTypes();
    parser.setText(text.c_str());
    parser.parse();
  }

  SymbolTable &table() { return file.symbols; }

  // One name can belong to several symbols, so the kind decides which one is returned and makes
  // the cast valid. Null means that no function has the name, which some checks expect.
  Function *function(const char *name) {
    SymbolList found;
    if (table().findSymbols(name, found))
      for (int i = 0; i < found.count(); i++)
        if (found.at(i)->kind == SymFunction) return static_cast<Function *>(found.at(i));
    return nullptr;
  }

  // Works like function(), but for variables. The first match is returned, so a second declaration
  // of the same name would not show here.
  Variable *variable(const char *name) {
    SymbolList found;
    if (table().findSymbols(name, found))
      for (int i = 0; i < found.count(); i++)
        if (found.at(i)->kind == SymVariable) return static_cast<Variable *>(found.at(i));
    return nullptr;
  }

  // Counts over the whole type list instead of looking a name up, because a lookup could not
  // reveal a duplicate.
  int typesNamed(const char *name) {
    int n = 0;
    for (int i = 0; i < table().types.count(); i++)
      n += table().types.at(i)->name.equals(name);
    return n;
  }
};

// Gives an empty string for a null function as well as for one without a convention, so the result
// can go straight into EXPECT_STREQ.
const char *conventionName(const Function *f) {
  return f && f->callingConvention ? f->callingConvention->name.c_str() : "";
}

// The address of a variable's first location entry, or ~0 when it has none.
uint64_t addressOf(const Variable *v) {
  // The checks run from left to right, so an empty list or a null location is caught before it is
  // used.
  if (!v || v->locations.count() == 0 || !v->locations.at(0)->location) return ~0ull;
  const Location *where = v->locations.at(0)->location;
  // A location of another kind also gives ~0, since it holds no address to compare.
  return where->kind == LocAddress ? where->address.value() : ~0ull;
}

struct DeclCase {
  const char *what;
  const char *text;
  // Returns void because the ASSERT macros need that. A failed ASSERT leaves only this function,
  // so the cases after it still run.
  std::function<void(Parsed &)> check;
};

const DeclCase declCases[] = {
    {"a structure referenced by id before its definition is one type",
     "struct point /* id 5 */ *origin /* 0x2000 */;\n"
     "struct point { /* size 8 id 5 */\n"
     "  int x; /* bitsize 32, bitpos 0 */\n"
     "  int y; /* bitsize 32, bitpos 32 */\n"
     "};\n",
     [](Parsed &p) {
       // The first line creates the type from its tag and id alone, and the definition then has to
       // fill in that same object. If it made a new one, origin would point at an empty structure
       // and the count of types named "point" would be 2.
       Type *t = p.table().findTypeById(5);
       ASSERT_NE(t, nullptr);
       EXPECT_EQ(p.typesNamed("point"), 1);
       EXPECT_EQ(t->kind, TypeStruct);
       EXPECT_EQ(t->size, 8);
       EXPECT_EQ(t->classMask, 15);
       ASSERT_EQ(t->members.count(), 2);
       EXPECT_STREQ(t->members.at(0)->name.c_str(), "x");
       EXPECT_EQ(t->members.at(0)->offset, 0);
       // The bit position becomes a byte offset: bitpos 32 gives 4.
       EXPECT_EQ(t->members.at(1)->offset, 4);
       EXPECT_EQ(t->members.at(1)->type, p.table().findType("int"));
       Variable *origin = p.variable("origin");
       ASSERT_NE(origin, nullptr);
       ASSERT_NE(origin->type, nullptr);
       EXPECT_EQ(origin->type->kind, TypePointer);
       EXPECT_EQ(origin->type->target, t);
     }},
    {"unions, arrays and enumerations",
     "union u { /* size 12 id 7 */ char name[12]; /* bitsize 96, bitpos 0 */ };\n"
     "enum color { red = 1, green = 4 } paint /* 0x3000 */;\n"
     "enum level { low, high };\n",
     [](Parsed &p) {
       Type *u = p.table().findTypeById(7);
       ASSERT_NE(u, nullptr);
       EXPECT_EQ(u->kind, TypeUnion);
       ASSERT_EQ(u->members.count(), 1);
       Type *array = u->members.at(0)->type;
       ASSERT_NE(array, nullptr);
       EXPECT_EQ(array->kind, TypeArray);
       EXPECT_EQ(array->dimCount, 1);
       EXPECT_EQ(array->dims[0], 12);
       // Twelve elements of one byte each, which agrees with the 96 bits in the member's comment.
       EXPECT_EQ(array->size, 12);
       Type *color = p.table().findType("color");
       ASSERT_NE(color, nullptr);
       EXPECT_EQ(color->kind, TypeEnum);
       ASSERT_EQ(color->members.count(), 2);
       // An enumerator is stored as a member of the enum type, with its value in the offset field.
       EXPECT_EQ(color->members.at(0)->offset, 1);
       EXPECT_STREQ(color->members.at(1)->name.c_str(), "green");
       EXPECT_EQ(color->members.at(1)->offset, 4);
       ASSERT_NE(p.variable("paint"), nullptr);
       EXPECT_EQ(p.variable("paint")->type, color);
       Type *level = p.table().findType("level");
       ASSERT_NE(level, nullptr);
       ASSERT_EQ(level->members.count(), 2);
       EXPECT_EQ(level->members.at(1)->offset, 1);   // one more than the one before
     }},
    {"\"unsigned long int\" is a typedef of long; unsigned before a non-type word is int",
     "typedef unsigned long int ulong;\nunsigned count /* 0x40 */;\n",
     [](Parsed &p) {
       Type *t = p.table().findType("ulong");
       ASSERT_NE(t, nullptr);
       EXPECT_EQ(t->kind, TypeTypedef);
       // The typedef leads to plain long, so the words "unsigned" and "int" leave no trace in the
       // type. Its size of 4 is that of the default basic types.
       EXPECT_EQ(t->target, p.table().findType("long"));
       EXPECT_EQ(t->size, 4);
       ASSERT_NE(p.variable("count"), nullptr);
       // "count" is no type, so "unsigned" stands alone as the type and "count" is left to be the
       // variable's name.
       EXPECT_EQ(p.variable("count")->type, p.table().findType("unsigned int"));
       EXPECT_EQ(addressOf(p.variable("count")), 0x40u);
     }},
    {"\"long long\" ends a member list: the second long is the name",
     "struct big { /* size 8 id 3 */ long long total; /* bitsize 64, bitpos 0 */ };\n",
     [](Parsed &p) {
       Type *t = p.table().findTypeById(3);
       ASSERT_NE(t, nullptr);
       // With the second "long" taken as the name, "total" stands where the size comment should
       // be. The member is dropped with a message, but the structure can still be found by its id.
       EXPECT_EQ(t->members.count(), 0);
       EXPECT_GE(p.parser.messageCount(), 1);
     }},
    {"function pointers: a top-level declarator names nothing, a member gets the type",
     "struct ops { /* size 4 id 1 */ int (*run)(int (*)(int), char *); /* bitsize 32, bitpos 0 */ };\n"
     "int (*handler)(int, char *);\n",
     [](Parsed &p) {
       Type *ops = p.table().findTypeById(1);
       ASSERT_NE(ops, nullptr);
       ASSERT_EQ(ops->members.count(), 1);
       Type *run = ops->members.at(0)->type;
       ASSERT_NE(run, nullptr);
       EXPECT_EQ(run->kind, TypePointer);
       // The pointer type built for a function declarator carries no size of its own, although the
       // member's comment gives 32 bits.
       EXPECT_EQ(run->size, 0);
       ASSERT_NE(run->target, nullptr);
       EXPECT_EQ(run->target->kind, TypeFunction);
       EXPECT_EQ(p.variable("handler"), nullptr);
       EXPECT_EQ(p.function("handler"), nullptr);
       // After handler is parsed, the current type is the very object made for run, even though
       // the two parameter lists differ.
       EXPECT_EQ(p.parser.currentType, run);
       EXPECT_EQ(p.parser.messageCount(), 0);
     }},
    {"pragma and convention words give conventions; __noreturn sets the flag",
     "#pragma cconv __stdcall\n"
     "int a(int x /* 8 */, char *y /* 12 */);\n"
     "__fastcall int b(int x);\n"
     "int c(void) __noreturn;\n"
     "#pragma cconv nosuch\n"
     "int d(int x);\n",
     [](Parsed &p) {
       Function *a = p.function("a");
       ASSERT_NE(a, nullptr);
       EXPECT_STREQ(conventionName(a), "__stdcall");
       ASSERT_EQ(a->parameters.count(), 2);
       for (int i = 0; i < 2; i++) {
         // Each parameter gets one location entry, but its location stays null: the numbers 8 and
         // 12 in the comments are not stored there.
         ASSERT_EQ(a->parameters.at(i)->locations.count(), 1);
         EXPECT_EQ(a->parameters.at(i)->locations.at(0)->location, nullptr);
       }
       EXPECT_STREQ(conventionName(p.function("b")), "__fastcall");
       ASSERT_NE(p.function("c"), nullptr);
       EXPECT_STREQ(conventionName(p.function("c")), "__stdcall");   // back to the default
       EXPECT_EQ(p.function("c")->flags & FunctionNoReturn, FunctionNoReturn);
       EXPECT_EQ(p.function("c")->parameters.count(), 0);
       // An unknown convention name clears the default instead of keeping __stdcall, and it does
       // so without a message.
       EXPECT_STREQ(conventionName(p.function("d")), "");
       EXPECT_EQ(p.parser.messageCount(), 0);
     }},
    {"a body's braces make a scope that holds the parameters",
     "int sum(int a /* 8 */, int b /* 12 */) { /* 0x401000 */\n"
     "  int t /* -4 */;\n"
     "  { /* 0x401010 */ } /* 0x401020 */\n"
     "} /* 0x401050 */\n"
     "int after /* 0x5000 */;\n",
     [](Parsed &p) {
       Function *f = p.function("sum");
       ASSERT_NE(f, nullptr);
       ASSERT_EQ(f->scopes.count(), 1);
       Scope *s = f->scopes.at(0);
       EXPECT_EQ(s->base.value(), 0x401000u);
       // The size is the address after the closing brace minus the one after the opening brace:
       // 0x401050 - 0x401000 = 0x50. The inner block gives 0x10 in the same way.
       EXPECT_EQ(s->size, 0x50);
       EXPECT_NE(s->findSymbol("a"), nullptr);
       EXPECT_NE(s->findSymbol("b"), nullptr);
       EXPECT_NE(s->findSymbol("t"), nullptr);
       // Parameters are read before the body's brace opens the scope, so they have to be attached
       // to it afterwards.
       EXPECT_EQ(f->parameters.at(0)->scope, s);
       ASSERT_EQ(s->children.count(), 1);
       EXPECT_EQ(s->children.at(0)->base.value(), 0x401010u);
       EXPECT_EQ(s->children.at(0)->size, 0x10);
       EXPECT_EQ(addressOf(p.variable("after")), 0x5000u);   // the function had ended
     }},
    {"a nested block after a structure definition closes its own scope",
     "struct s { /* size 4 id 2 */ int a; /* bitsize 32, bitpos 0 */ };\n"
     "int f(int x /* 8 */) { /* 0x100 */\n"
     "  { /* 0x110 */ } /* 0x120 */\n"
     "} /* 0x200 */\n"
     "int g(int y /* 8 */) { /* 0x200 */ } /* 0x210 */\n",
     [](Parsed &p) {
       Function *f = p.function("f");
       ASSERT_NE(f, nullptr);
       ASSERT_EQ(f->scopes.count(), 1);
       // 0x200 - 0x100 = 0x100. Had the inner brace closed the function's scope, the size would
       // have come from 0x120 instead.
       EXPECT_EQ(f->scopes.at(0)->size, 0x100);
       ASSERT_EQ(f->scopes.at(0)->children.count(), 1);
       EXPECT_EQ(f->scopes.at(0)->children.at(0)->size, 0x10);
       Function *g = p.function("g");
       ASSERT_NE(g, nullptr);
       ASSERT_EQ(g->scopes.count(), 1);
       // A null parent shows that f's scope was fully closed. Otherwise the body of g would hang
       // below it.
       EXPECT_EQ(g->scopes.at(0)->parent, nullptr);
       EXPECT_EQ(g->scopes.at(0)->size, 0x10);
     }},
    {"a prototype without a body ends at its ';' with its convention word",
     "__stdcall int f(int a);\nint g /* 0x500 */;\nint h(int b);\n",
     [](Parsed &p) {
       ASSERT_NE(p.function("f"), nullptr);
       EXPECT_EQ(p.function("f")->parameters.count(), 1);
       // Found as a variable with its own address, so the ';' did end the prototype of f. The
       // convention of h, checked next, shows that __stdcall does not carry over either.
       EXPECT_EQ(addressOf(p.variable("g")), 0x500u);
       EXPECT_STREQ(conventionName(p.function("h")), "");
     }},
    {"address comments are widened with their sign; 0X is 0 and a word",
     "int low /* 0x1000 */;\nint high /* 0x80000000 */;\nint upper /* 0X10 */;\n"
     "int low /* 0x2000 */;\n",
     [](Parsed &p) {
       Variable *low = p.variable("low");
       ASSERT_NE(low, nullptr);
       ASSERT_EQ(low->locations.count(), 1);
       EXPECT_EQ(low->locations.at(0)->length, -1);
       EXPECT_EQ(addressOf(low), 0x1000u);   // not declared a second time
       // The number is held as a signed 32-bit value, so 0x80000000 is negative and widening fills
       // the upper half with ones.
       EXPECT_EQ(addressOf(p.variable("high")), 0xFFFFFFFF80000000ull);
       // Only a lower-case "0x" starts a hexadecimal number. "0X10" reads as the number 0 followed
       // by the word "X10", and the 0 becomes the address.
       EXPECT_EQ(addressOf(p.variable("upper")), 0u);
     }},
    {"a qualifier before the type is not understood; after it is skipped",
     "const int k /* 0x10 */;\nint const j /* 0x20 */;\n",
     [](Parsed &p) {
       ASSERT_NE(p.variable("k"), nullptr);
       // The variable is still declared under its name and only its type stays null, so code that
       // reads the type has to allow for that.
       EXPECT_EQ(p.variable("k")->type, nullptr);
       ASSERT_NE(p.variable("j"), nullptr);
       EXPECT_EQ(p.variable("j")->type, p.table().findType("int"));
     }},
    {"an ellipsis marks the function variadic after its listed parameters",
     "int printf(const char *format, ...);\nint puts(char *s);\nint any(...);\n",
     [](Parsed &p) {
       Function *f = p.function("printf");
       ASSERT_NE(f, nullptr);
       // The ellipsis is kept as a flag and not as a parameter, so only "format" is counted.
       EXPECT_EQ(f->parameters.count(), 1);
       EXPECT_TRUE(f->flags & FunctionVarArgs);
       EXPECT_FALSE(p.function("puts")->flags & FunctionVarArgs);
       EXPECT_TRUE(p.function("any")->flags & FunctionVarArgs);
       EXPECT_EQ(p.function("any")->parameters.count(), 0);
       // Writing the declaration back shows that the flag is enough to restore the "..." at the
       // end of the list.
       String text;
       Function::writeDeclaration(f, text, false);
       EXPECT_NE(std::string(text.c_str()).find("format, ...)"), std::string::npos) << text.c_str();
     }},
    {"line records need a module",
     "int f(int a) { /* 0x10 */ /* file a.c line 3 addr 0x10 */ } /* 0x20 */\n",
     [](Parsed &p) {
       // Without a module no source file is set. The record is still passed over correctly, as the
       // scope closes at 0x20 with size 0x10.
       EXPECT_EQ(p.parser.lineSourceFile, nullptr);
       ASSERT_NE(p.function("f"), nullptr);
       EXPECT_EQ(p.function("f")->scopes.at(0)->size, 0x10);
     }},
};

TEST(DeclParser, Declarations) {
  for (const DeclCase &c : declCases) {
    SCOPED_TRACE(c.what);
    Parsed p(c.text);
    c.check(p);
  }
}

// C's long is as wide as a pointer on a 64-bit target, except on Windows;
// int is 4 bytes everywhere.
TEST(DeclParser, LongTakesTheTargetsSize) {
  // The processor and the format together decide the size: the same 64-bit processor gives 8 for
  // ELF and 4 for PECOFF. A null processor gives 4.
  const struct {
    Processor *cpu;
    const char *format;
    int longSize;
  } rows[] = {{getX86Processor(), "ELF", 4}, {getX64Processor(), "ELF", 8},
              {getX64Processor(), "PECOFF", 4}, {nullptr, "ELF", 4}};
  for (const auto &row : rows) {
    BinaryFile file("decls");
    file.setProcessor(row.cpu);
    file.format = row.format;
    // longSize() comes after the processor and format are set, as the expected sizes depend on
    // both. Parsed calls addBasicTypes() without a size, so this test builds its file by hand.
    file.symbols.addBasicTypes(file.longSize());
    DeclParser parser(nullptr, &file);
    parser.setText("unsigned long size(long n, int k);");
    parser.parse();
    SymbolList found;
    ASSERT_TRUE(file.symbols.findSymbols("size", found)) << row.format;
    Function *f = static_cast<Function *>(found.at(0));
    ASSERT_EQ(f->parameters.count(), 2) << row.format;
    // Typedefs are followed first, so the size compared is that of the underlying type.
    EXPECT_EQ(Type::skipTypedefs(f->returnType)->size, row.longSize) << row.format << " " << row.longSize;
    EXPECT_EQ(Type::skipTypedefs(f->parameters.at(0)->type)->size, row.longSize) << row.format;
    EXPECT_EQ(Type::skipTypedefs(f->parameters.at(1)->type)->size, 4) << row.format;
  }
}

TEST(DeclParser, WithoutProcessorConventionWordsAreNames) {
  Parsed p("__stdcall int f(int a);\n#pragma cconv __stdcall\nint g(int b);\n", nullptr);
  ASSERT_NE(p.function("f"), nullptr);
  EXPECT_EQ(p.function("f")->callingConvention, nullptr);
  ASSERT_NE(p.function("g"), nullptr);
  EXPECT_EQ(p.function("g")->callingConvention, nullptr);
}

TEST(DeclParser, Tokens) {
  BinaryFile file("t");
  DeclParser parser(nullptr, &file);
  std::string longWord(2000, 'a');
  std::string text = "0x1F 0x123456789 99999999999 0X7 a_b%2/**/ - \xe9 " + longWord;
  parser.setText(text.c_str());
  // The two kinds of number clamp differently: a hexadecimal one too large for 32 bits becomes
  // 0xFFFFFFFF, a decimal one 0x7FFFFFFF. The token text drops the "0x" but keeps all the digits.
  struct Expect {
    int kind;
    const char *text;
    int32_t number;
  } expected[] = {
      {TokNumber, "1F", 0x1F},
      {TokNumber, "123456789", (int32_t)0xFFFFFFFF},
      {TokNumber, "99999999999", 0x7FFFFFFF},
      {TokNumber, "0", 0},
      {TokIdent, "X7", 0},
      {TokIdent, "a_b%2", 0},
      {TokCommentOpen, nullptr, 0},
      {TokCommentClose, nullptr, 0},
      {TokPunct, "-", 0},
      {TokPunct, "\xe9", 0},
  };
  for (const Expect &e : expected) {
    SCOPED_TRACE(e.text ? e.text : "comment");
    EXPECT_EQ(parser.nextToken(), e.kind);
    // The comment marks have no expected text, so only their kind is checked.
    if (e.text) {
      EXPECT_STREQ(parser.tokenText, e.text);
    }
    if (e.kind == TokNumber) {
      EXPECT_EQ(parser.number, e.number);
    }
  }
  EXPECT_EQ(parser.nextToken(), TokIdent);
  // The word is cut to the buffer size less one for the terminating null. The TokEnd that follows
  // shows that its remaining characters were consumed too.
  EXPECT_EQ(std::string(parser.tokenText), longWord.substr(0, DeclParser::TextSize - 1));
  EXPECT_EQ(parser.nextToken(), TokEnd);
  // Reading past the end keeps giving TokEnd, so a loop that waits for it may ask again.
  EXPECT_EQ(parser.nextToken(), TokEnd);
  // A token can be pushed back even after the end. Peeking leaves it in place, the next read takes
  // it, and then the end is reported again.
  parser.pushBackToken(TokIdent);
  EXPECT_EQ(parser.peekToken(), TokIdent);
  EXPECT_EQ(parser.nextToken(), TokIdent);
  EXPECT_EQ(parser.nextToken(), TokEnd);
}

TEST(DeclParser, MalformedDeclarationsEndWithAMessage) {
  struct Bad {
    const char *text;
    const char *message;
  } cases[] = {
      {"struct s x;", "line 1: struct s: expected '{' or an id comment after the tag"},
      {"\nstruct s { int a; /* bitsize 32, bitpos 0 */ }; int g /* 4 */;",
       "line 2: struct s: expected a size comment after '{'"},
      {"struct s { /* size 4 */ int ; };", "line 1: s: expected a member name"},
      {"struct s { /* size 4 */ int a; /* bitsize 32 */ };", "line 1: s: member a: expected bitsize and bitpos"},
      {"typedef int;", "line 1: typedef without a name"},
      {"int f(int, char *b);", "line 1: f: a parameter without a name"},
      {"int f(int a", "line 1: f: the text ends inside the parameter list"},
      {"int v /* 0x10", "line 1: the text ends inside a comment"},
      {"enum e { A = B };", "line 1: enum e: enumerator A has no number"},
  };
  for (const Bad &b : cases) {
    SCOPED_TRACE(b.text);
    Parsed p(b.text);
    ASSERT_GE(p.parser.messageCount(), 1);
    EXPECT_STREQ(p.parser.message(0), b.message);
  }
  // What follows a broken structure is still read.
  Parsed p(cases[1].text);
  // The structure in this text lacks its size comment. Finding g at address 4 shows that the
  // parser got past the closing "};" and resumed there.
  EXPECT_EQ(addressOf(p.variable("g")), 4u);
}

// Every prefix of a text full of constructs, and the text with single bytes
// changed, parse without a fault: every rule stops at the end of its text.
TEST(DeclParser, DamagedTextsNeverFault) {
  const std::string sample =
      "#pragma cconv __stdcall\n"
      "struct n /* id 1 */;\n"
      "struct n { /* size 16 id 1 */ struct n /* id 1 */ *next; /* bitsize 32, bitpos 0 */\n"
      "  int v[3] : 2 /* x */; /* bitsize 96, bitpos 32 */ };\n"
      "union w { /* size 4 id 2 */ int (*cb)(int); /* bitsize 32, bitpos 0 */ };\n"
      "enum e { A = 1, B } ev /* 0x10 */;\n"
      "typedef int (*fn)(int);\n"
      "int f(int a /* 8 */, char *b /* 12 */) __noreturn { /* 0x100 */ int t /* -4 */;\n"
      "  /* file x.c line 2 addr 0x104 */ { /* 0x108 */ } /* 0x10c */ } /* 0x120 */\n";
  // Starts with the empty text and ends with the whole sample. Nothing is asserted here: a fault
  // shows as a crash, a hang or a sanitizer report.
  for (size_t n = 0; n <= sample.size(); n++) {
    Parsed p(sample.substr(0, n));
    (void)p;
  }
  const char replacements[] = {'{', '}', '(', ')', '/', '*', ';', '\0'};
  // Every third byte is replaced in turn by each character of the list. These are the ones that
  // open, close or end a construct, and so upset the nesting the most.
  for (size_t i = 0; i < sample.size(); i += 3)
    for (char r : replacements) {
      std::string damaged = sample;
      // With '\0' the text simply ends at i, since the parser gets it as a C string.
      damaged[i] = r;
      Parsed p(damaged);
      (void)p;
    }
  // Deep nesting is refused, not followed into a stack overflow.
  std::string deep;
  // Each repetition opens a structure inside the previous one and never closes it, giving 20000
  // levels if all were followed.
  for (int i = 0; i < 20000; i++) deep += "struct a { /* size 4 */ ";
  Parsed nested(deep);
  EXPECT_GE(nested.parser.messageCount(), 1);
  // "typedef" repeated without a name or type has to be bounded as well, and is expected to leave
  // at least one message.
  std::string typedefs;
  for (int i = 0; i < 20000; i++) typedefs += "typedef ";
  Parsed chained(typedefs);
  EXPECT_GE(chained.parser.messageCount(), 1);
}

}  // namespace
