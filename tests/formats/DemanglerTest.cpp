#include "formats/Demangler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

static std::string demangle(const std::string &mangled) {
  String in(mangled.c_str());
  String out;
  demangleGcc(in, out);
  return out.c_str();
}

struct DemangleCase {
  const char *mangled;
  const char *expected;
};

// The results keep this demangler's own spacing: a blank after every type name.
static const DemangleCase wholeNames[] = {
    {"_Z3foov", "foo(void )"},
    {"_Z3fooic", "foo(int , char )"},
    {"_Z1fz", "f(... )"},
    {"_ZN3foo3barEv", "foo::bar(void )"},
    {"_ZN3FooC1Ev", "Foo::Foo(void )"},
    {"_ZN3FooD0Ev", "Foo::~Foo(void )"},
    // A constructor or destructor is named after its class alone, whatever
    // the namespaces and template arguments around or inside it.
    {"_ZN2ns3FooC1Ev", "ns::Foo::Foo(void )"},
    {"_ZN3geo4BaseD2Ev", "geo::Base::~Base(void )"},
    {"_ZN1a1b3FooC2Eii", "a::b::Foo::Foo(int , int )"},
    {"_ZN3FooI3BarED1Ev", "Foo<Bar>::~Foo(void )"},
    // A function template's result and parameters may name its template
    // parameters: they follow the name, which stays whole.
    {"_Z4pairIicET0_T_", "pair<int , char >(T0 , T )"},
    {"_ZTVN3geo4BaseE", "vtable for geo::Base"},
    {"_ZTIN3geo3BoxE", "typeinfo for geo::Box"},
    {"_ZTS3Box", "typeinfo name for Box"},
    {"_ZN3FooC4Ev", "_ZN3FooC4Ev"},
    {"_ZN3FooixEi", "Foo::operator[] (int )"},
    {"_ZN3FooaSERKS_", "Foo::operator= (const & )"},
    {"_Z3fooIiEvv", "foo<int >(void , void )"},
    {"_Z1fIcE", "f<char >"},
    {"_Z1fPvRiA3_c", "f(void * , int & , char [3])"},
    {"_Z1fN1a", "f(a?...?"},
    {"main", "main"},
};

TEST(Demangler, WholeNames) {
  for (const DemangleCase &c : wholeNames)
    EXPECT_EQ(demangle(c.mangled), c.expected) << c.mangled;
}

// What the single pass gives where it follows the ABI only part of the way.
static const DemangleCase partialForms[] = {
    {"_Z3fooPKc", "foo(char * )"},
    {"_Z3fooP3Bar", "foo(Bar)"},
    {"_Z3foo3bari", "foo::bar(int )"},
    {"_Znwj", "::operator newunsigned int "},
    {"_Z1fS0_", "f(0)"},
    {"_Z1fSs", "f(std::basic_string<char, std::char_traits<char>, std::allocator<char>> )"},
    {"_ZN3fooIiE3barEv", "foo<int >::bar(void )"},
    {"_ZNSt6vector4sizeEv", "std::vector::size(void )"},
    {"_ZN3geo5twiceIiEET_RKS1_", "geo::twice<int >(T , const 1& )"},
    {"_Z1fYig", "f(extern \"C\" , int , __float128)"},
    {"_Z1fFivE", "f, F(int , void )"},
};

TEST(Demangler, PartialForms) {
  for (const DemangleCase &c : partialForms)
    EXPECT_EQ(demangle(c.mangled), c.expected) << c.mangled;
}

TEST(Demangler, EmptyAndForeignNames) {
  String none;
  String out("stale");
  demangleGcc(none, out);
  EXPECT_STREQ(out.c_str(), "");
  for (const char *name : {"", "_", "_Y3foov", "?foo@@YAXXZ", "_start"})
    EXPECT_EQ(demangle(name), name);
}

TEST(Demangler, GivesUpOnUnknownCodes) {
  for (const char *name : {"_ZN3FooC4Ev", "_ZN3FooCEv", "_ZN3FooC", "_Z1fp", "_Z1fSq", "_Z1fS"})
    EXPECT_EQ(demangle(name), name);
}

TEST(Demangler, GivingUpLeavesTheNextNameAlone) {
  // Each of these stops with levels open and names in the substitution list.
  for (const char *failing : {"_ZN3FooC4Ev", "_ZN1aI1bN1cC9", "_ZN3Foo1fIpE"}) {
    for (const DemangleCase &c : wholeNames) {
      demangle(failing);
      EXPECT_EQ(demangle(c.mangled), c.expected) << failing << " then " << c.mangled;
    }
  }
}

TEST(Demangler, OutputMayBeTheInput) {
  String name("_ZN3foo3barEv");
  demangleGcc(name, name);
  EXPECT_STREQ(name.c_str(), "foo::bar(void )");
  String plain("main");
  demangleGcc(plain, plain);
  EXPECT_STREQ(plain.c_str(), "main");
}

// Names come from files: none of these may read past the end, hang or
// allocate without bound. Run under ASan by `make asan`.
TEST(Demangler, HostileNames) {
  EXPECT_EQ(demangle("_Z99999999999999999999999999foo"), "foo");
  EXPECT_EQ(demangle("_Z4294967297ab"), "ab");
  EXPECT_EQ(demangle("_ZN3fooE5ab"), "foo(ab)");
  EXPECT_EQ(demangle("_Z1fA99999999999999999999_i"), "f(int [99999999999999999999])");
  EXPECT_EQ(demangle("_ZSt99999x"), "std::x");

  std::string deep = "_Z1f" + std::string(20000, 'N') + "1a";
  EXPECT_EQ(demangle(deep), "f(a?...?");
  std::string templates = "_Z1f" + std::string(20000, 'I') + "i";
  EXPECT_EQ(demangle(templates), "f<" + std::string(19999, '<') + "int ?...?");

  // Too long to be a real name: handed back unchanged.
  std::string huge = "_Z" + std::string(100000, 'N');
  EXPECT_EQ(demangle(huge), huge);

  // Each 'D' repeats the last name; the result would grow with the square of
  // the input, so the pass gives up instead.
  std::string repeated = "_Z5000" + std::string(5000, 'x') + std::string(5000, 'D');
  EXPECT_EQ(demangle(repeated), repeated);
}

// Sanitizer sweeps: every prefix of the names above, and random names made of
// mangling codes, digits and the odd stray byte.
TEST(Demangler, TruncatedAndRandomNamesAreSafe) {
  std::vector<std::string> names;
  for (const DemangleCase &c : wholeNames)
    names.push_back(c.mangled);
  for (const DemangleCase &c : partialForms)
    names.push_back(c.mangled);
  for (const std::string &full : names) {
    for (size_t n = 0; n <= full.size(); ++n) {
      // String holds an exact-size heap copy, so ASan sees any read past its end.
      String in(full.substr(0, n).c_str());
      String out;
      demangleGcc(in, out);
    }
  }

  static const char alphabet[] = "0123456789_ACDEIKNPRSYZabcdefghijlmnostvwxyz\x01\xff";
  unsigned seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string name = "_Z";
    seed = seed * 1103515245 + 12345;
    size_t length = (seed >> 16) % 40;
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      name += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    String in(name.c_str());
    String out;
    demangleGcc(in, out);
    ASSERT_LT(strlen(out.c_str()), 64 * name.size() + 64) << name;
  }
}
