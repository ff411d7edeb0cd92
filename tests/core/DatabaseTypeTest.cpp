/*
 * Tests how types are printed, looked up and resolved. newType files its type in a symbol table,
 * which keeps it, so a test creates a type first and then fills in members, bases and dimensions
 * on the filed object. Printed text is the main check: print writes a type as a reference or a
 * definition, with or without links, and printDeclarator writes a declaration around a name. The
 * table's lookups by name and identifier must stay right while the tests change fields of types
 * already filed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/database/SymbolTable.h"
#include "core/database/Type.h"
#include "tests/support/TypeKit.h"

namespace {

TypeMember *member(const char *name, int offset, Type *type)
{
    TypeMember *m = new TypeMember;
    m->name = name;
    m->offset = offset;
    m->type = type;
    return m;
}

Type *newType(SymbolTable &table, int kind, const char *name, int size, Type *target = nullptr)
{
    Type *t = newTestType(kind, name, size, target);
    table.addType(t);
    return t;
}

// The string starts as "stale" so that the result shows whether print replaced it. A kind that
// print does not know leaves the text untouched, which the last check of PrintDeclarations relies
// on.
std::string text(const Type *t, bool definition, bool links)
{
    String s("stale");
    Type::print(t, s, definition, links);
    return s.c_str();
}

// A table with the basic types and a struct S { int a; char *p; }.
struct Fixture {
    SymbolTable table;
    Type *intType, *charPtr, *s;

    Fixture()
    {
        table.addBasicTypes();
        intType = table.findType("int");
        charPtr = newType(table, TypePointer, "x *", 4, table.findType("char"));
        s = newType(table, TypeStruct, "S", 8);
        s->addMember(member("a", 0, intType));
        s->addMember(member("p", 4, charPtr));
    }
};

} // namespace

TEST(DatabaseType, PrintDeclarations)
{
    Fixture f;
    SymbolTable &table = f.table;
    Type *td = newType(table, TypeTypedef, "T", 8, f.s);
    Type *e = newType(table, TypeEnum, "E", 4);
    e->addMember(member("A", 0, nullptr));
    e->addMember(member("B", 2, nullptr));
    Type *arr = newType(table, TypeArray, "", 0, f.intType);
    arr->dimCount = 2;
    arr->dims[0] = 3;
    arr->dims[1] = 4;
    // Two pointers without a target: the one named "x *" prints as _Unknown_base*, but the name
    // "intOrPtr" is printed in place of the missing target. The basic type of that name has a
    // different kind and gets no star.
    Type *bare = newType(table, TypePointer, "x *", 4);
    Type *basicIop = table.findType("intOrPtr");
    Type *iop = newType(table, TypePointer, "intOrPtr", 4);
    Type *fn = newType(table, TypeFunction, "", 0, f.intType);
    Type *derived = newType(table, TypeClass, "D", 12);
    derived->bases.append(member("_base_S", 0, f.s));
    // A base without a type prints as "?", and a member without one leaves only its indentation,
    // which is why the expected text ends in spaces and a brace.
    derived->bases.append(member("_base_X", 8, nullptr));
    derived->addMember(member("untyped", 8, nullptr));
    Type *anonEnum = newType(table, TypeEnum, "", 4);

    struct Case {
        const Type *type;
        bool definition, links;
        const char *text;
    } cases[] = {
        {f.s, true, false,
         "struct S {    // Size: 8 bytes (0x8)\n    int a;  /* byte offset: 0 */\n"
         "    char* p;  /* byte offset: 4 */\n} "},
        {f.s, false, true, "struct @type-tree S@S@"},
        {f.s, false, false, "struct S"},
        {td, false, true, "@type-tree T@T@"},
        {td, false, false, "T"},
        {e, true, false, "enum E {\n    A = 0,\n    B = 2,\n} "},
        {e, false, true, "enum @type-tree E@E@"},
        {anonEnum, false, true, "enum "},
        {arr, false, false, "int[3][4]"},
        {bare, false, false, "_Unknown_base*"},
        {iop, false, false, "intOrPtr*"},
        {f.charPtr, false, true, "char*"},
        {fn, false, false, "int(*)()"},
        {basicIop, false, false, "intOrPtr"},
        {table.findType("void"), false, false, "void"},
        {nullptr, true, true, "_Null"},
        {derived, true, false,
         "class D :\nstruct S   // offset: 0x0\n?\n {    // Size: 12 bytes (0xc)\n    } "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.type, c.definition, c.links), c.text);

    // Defining a typedef writes out its target in full and then the new name. The struct text
    // already ends in a space, hence the two spaces before T.
    std::string full = text(td, true, false);
    EXPECT_EQ(full.rfind("typedef struct S {", 0), 0u) << full;
    EXPECT_EQ(full.substr(full.size() - 4), "}  T");

    // This type stays on the stack and out of the table, which would free it.
    Type unknownKind;
    unknownKind.kind = 5;
    EXPECT_EQ(text(&unknownKind, false, false), "stale");
}

// A declaration puts array dimensions and function parentheses around the
// name, so that the text compiles as C.
TEST(DatabaseType, DeclaratorsWrapTheName)
{
    Fixture f;
    SymbolTable &table = f.table;
    Type *arr = newType(table, TypeArray, "", 16, f.intType);
    arr->dimCount = 1;
    arr->dims[0] = 4;
    Type *grid = newType(table, TypeArray, "", 48, f.intType);
    grid->dimCount = 2;
    grid->dims[0] = 3;
    grid->dims[1] = 4;
    // The parentheses are needed because [] binds tighter than *: a pointer to an array prints as
    // int (*v)[4], while the array of pointers below prints as char* v[2].
    Type *toArray = newType(table, TypePointer, "x *", 4, arr);
    Type *toToArray = newType(table, TypePointer, "x *", 4, toArray);
    Type *pointers = newType(table, TypeArray, "", 8, f.charPtr);
    pointers->dimCount = 1;
    pointers->dims[0] = 2;
    Type *fn = newType(table, TypeFunction, "", 0, f.intType);
    Type *fns = newType(table, TypeArray, "", 8, fn);
    fns->dimCount = 1;
    fns->dims[0] = 2;
    Type *noTarget = newType(table, TypeArray, "", 0);
    noTarget->dimCount = 1;
    noTarget->dims[0] = 5;
    Type *loop = newType(table, TypePointer, "P", 4);
    loop->target = loop;

    struct Case {
        const Type *type;
        const char *text;
    } cases[] = {
        {f.intType, "int v"},
        {f.charPtr, "char* v"},
        {f.s, "struct S v"},
        {arr, "int v[4]"},
        {grid, "int v[3][4]"},
        {toArray, "int (*v)[4]"},
        {toToArray, "int (**v)[4]"},
        {pointers, "char* v[2]"},
        {fn, "int (*v)()"},
        {fns, "int (*v[2])()"},
        {noTarget, "_Unknown_base v[5]"},
        {nullptr, "_Null v"},
    };
    for (const Case &c : cases) {
        String s;
        Type::printDeclarator(c.type, "v", s, false);
        EXPECT_EQ(std::string(s.c_str()), c.text);
    }
    String s;
    Type::printDeclarator(loop, "v", s, false);
    EXPECT_NE(std::string(s.c_str()).find("_Recursive"), std::string::npos);
}

TEST(DatabaseType, SelfReferringTypesPrintAndResolveWithoutEndlessRecursion)
{
    SymbolTable table;
    Type *loop = newType(table, TypeTypedef, "L", 4);
    loop->target = loop;
    Type *ptr = newType(table, TypePointer, "P", 4);
    ptr->target = ptr;
    EXPECT_NE(text(loop, true, false).find("_Recursive"), std::string::npos);
    EXPECT_NE(text(ptr, false, false).find("_Recursive"), std::string::npos);
    EXPECT_EQ(Type::skipTypedefs(loop), loop);
    Type *cls = newType(table, TypeClass, "C", 4);
    // The base is the class itself at offset 0, so offset 2 stays 2 at every step down and the
    // search would go on for ever without a guard.
    cls->bases.append(member("_base_C", 0, cls));
    EXPECT_EQ(cls->memberAt(2, true), nullptr);
    EXPECT_EQ(cls->findMember("none", true), nullptr);
}

TEST(DatabaseType, MemberLookups)
{
    Fixture f;
    Type *eight = newType(f.table, TypeInteger, "long long", 8);
    Type *s2 = newType(f.table, TypeStruct, "S2", 16);
    TypeMember *m0 = member("wide", 0, eight);
    s2->addMember(m0);
    TypeMember *m8 = member("tail", 8, f.intType);
    s2->addMember(m8);
    TypeMember *mark = member("mark", 12, nullptr);
    s2->addMember(mark);
    // memberAt wants the exact offset, while memberCovering also uses the size: the 8-byte member
    // at 0 covers 5, and the int at 8 covers 8 to 11.
    EXPECT_EQ(s2->memberAt(5, false), nullptr);
    EXPECT_EQ(s2->memberCovering(5, false), m0);
    EXPECT_EQ(s2->memberAt(8, false), m8);
    EXPECT_EQ(s2->memberCovering(11, false), m8);
    EXPECT_EQ(s2->memberCovering(13, false), nullptr);   // an untyped member only at its offset
    EXPECT_EQ(s2->memberCovering(12, false), mark);

    // Bases are searched with the offset made relative to each base,
    // through typedefs.
    Type *alias = newType(f.table, TypeTypedef, "S2_t", 16, s2);
    Type *d = newType(f.table, TypeClass, "D", 24);
    d->bases.append(member("_base_S2_t", 8, alias));
    d->addMember(member("own", 0, f.intType));
    // Offset 16 in D is 16 - 8 = 8 in the base, where tail starts, and 19 becomes 11, its last
    // byte. The flag turns the search of bases on; without it only D's own members are seen.
    EXPECT_EQ(d->memberAt(16, false), nullptr);
    EXPECT_EQ(d->memberAt(16, true), m8);
    EXPECT_EQ(d->memberCovering(19, true), m8);
    EXPECT_EQ(d->findMember("tail", false), nullptr);
    EXPECT_EQ(d->findMember("own", false)->offset, 0);
    EXPECT_EQ(f.s->findMember("p", true)->type, f.charPtr);
    EXPECT_EQ(Type::skipTypedefs(alias), s2);
    EXPECT_EQ(Type::skipTypedefs(nullptr), nullptr);

    // The two pointers have different names, "x *" and "char *", but print the same text, and the
    // text is what counts.
    EXPECT_TRUE(f.charPtr->compareText(f.table.pointerType(1)));
    EXPECT_FALSE(f.s->compareText(alias));
    Type empty;
    empty.kind = TypeInteger;
    EXPECT_FALSE(empty.compareText(&empty));   // empty text never matches
}

TEST(DatabaseType, TableTypeOperations)
{
    SymbolTable table;
    // This pointer is made while the table is empty, so it finds no target. It is the 1 in the
    // count below, and it keeps its null target even after int exists.
    EXPECT_EQ(table.pointerType(4)->classMask, 0);   // no basic types yet
    table.addBasicTypes();
    EXPECT_EQ(table.types.count(), 1 + 16 + 3);
    struct Case {
        const char *name;
        int kind, size, mask;
    } cases[] = {{"void", TypeVoid, 0, 15},   {"unsigned short", TypeInteger, 2, 15},
                 {"long long", TypeInteger, 8, 15}, {"double", TypeFloat, 8, 15},
                 {"intOrPtr", TypeNamed, 4, 8}};
    for (const Case &c : cases) {
        Type *t = table.findType(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->kind, c.kind) << c.name;
        EXPECT_EQ(t->size, c.size) << c.name;
        EXPECT_EQ(t->classMask, c.mask) << c.name;
    }
    EXPECT_EQ(table.findBasicType(2), table.findType("short"));
    EXPECT_EQ(table.findBasicType(3), table.findType("void"));

    // The pointer made before the basic types is found again.
    Type *p4 = table.pointerType(4);
    EXPECT_EQ(p4, table.pointerType(4));
    EXPECT_EQ(p4->target, nullptr);
    Type *p1 = table.pointerType(1);
    EXPECT_STREQ(p1->name.c_str(), "char *");
    EXPECT_EQ(p1->target, table.findType("char"));
    EXPECT_EQ(p1->classMask, 15);
    EXPECT_STREQ(table.pointerType(7)->name.c_str(), "void *");

    Type *first = newType(table, TypeStruct, "dup", 1);
    first->id = 77;
    Type *second = newType(table, TypeStruct, "dup", 2);
    second->id = 77;
    EXPECT_EQ(table.findType("dup"), second);
    EXPECT_EQ(table.findTypeById(77), second);
    EXPECT_EQ(table.findTypeById(78), nullptr);
    // An identifier changed after a lookup indexed it is still found.
    second->id = 78;
    // The identifier was changed on the type without telling the table. 77 has to fall back to the
    // first type, and 78 has to be found although it was looked up in vain before.
    EXPECT_EQ(table.findTypeById(77), first);
    EXPECT_EQ(table.findTypeById(78), second);
    EXPECT_EQ(table.findType("missing"), nullptr);
}

// Debug information adds a type under its identifier and names it later;
// a lookup still answers the last type of a name, as a walk over the list would.
TEST(DatabaseType, TypesNamedAfterTheyWereAdded)
{
    SymbolTable table;
    auto unnamed = [&table](int id) {
        Type *t = new Type;
        t->id = id;
        table.addType(t);
        return t;
    };
    Type *early = unnamed(11);
    Type *named = newType(table, TypeStruct, "node", 8);
    Type *late = unnamed(12);
    // These lookups come before the names change, so an index built here is out of date by the
    // next round, and the failed search for "list" must not be remembered as final.
    EXPECT_EQ(table.findType("node"), named);
    EXPECT_EQ(table.findType("list"), nullptr);

    early->name = "node";   // before the named one: it stays hidden
    late->name = "list";
    EXPECT_EQ(table.findType("node"), named);
    EXPECT_EQ(table.findType("list"), late);

    named->name = "renamed";
    EXPECT_EQ(table.findType("node"), early);
    EXPECT_EQ(table.findType("renamed"), named);
}

TEST(DatabaseType, ResolveIncompleteTypes)
{
    SymbolTable table;
    table.addBasicTypes();
    Type *intType = table.findType("int");
    // This struct has size 0, and a full type of the same name is added further down. Resolving
    // turns it into a typedef of that type, gives it the size 8 and empties its bases.
    Type *decl = newType(table, TypeStruct, "S", 0);
    decl->bases.append(member("_base_B", 0, nullptr));
    // Empty names do not match each other: this union stays a union although a nameless one with a
    // size is added below.
    Type *nameless = newType(table, TypeUnion, "", 0);
    Type *arr = newType(table, TypeArray, "", 0, intType);
    arr->dimCount = 2;
    arr->dims[0] = 3;
    arr->dims[1] = 4;
    Type *noTarget = newType(table, TypeArray, "", 0);
    noTarget->dimCount = 1;
    noTarget->dims[0] = 5;
    Type *full = newType(table, TypeStruct, "S", 8);
    Type *anonFull = newType(table, TypeUnion, "", 4);
    (void)anonFull;

    table.resolveIncompleteTypes();
    EXPECT_EQ(decl->kind, TypeTypedef);
    EXPECT_EQ(decl->target, full);
    EXPECT_EQ(decl->size, 8);
    EXPECT_EQ(decl->bases.count(), 0);
    EXPECT_EQ(nameless->kind, TypeUnion);
    // 3 * 4 elements of 4 bytes each give 48. Without a target there is no element size, and the
    // other array stays at 0.
    EXPECT_EQ(arr->size, 48);
    EXPECT_EQ(text(arr, false, false), "int[3][4]");
    EXPECT_EQ(noTarget->size, 0);
}
