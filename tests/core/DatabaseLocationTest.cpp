/*
 * Pins down the text form, equality, copying and ordering of Location, the printing, parsing and
 * conversion of Value, and the starting state of register descriptions. Most checks are tables of
 * input and expected result, so a new kind or rule is covered by adding a row. The conversion
 * steps in the Value test run on one shared object, each starting from what the previous one left,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include "core/database/Location.h"

namespace {

// The casts narrow reg to 16 bits and size and flags to 8. Address and name are not parameters, so
// tests that need them set them on the object afterwards.
Location makeLoc(int kind, int reg, int64_t value, int size = 0, int flags = 0)
{
    Location l;
    l.kind = kind;
    l.reg = (uint16_t)reg;
    l.value = value;
    l.size = (uint8_t)size;
    l.flags = (uint8_t)flags;
    return l;
}

std::string printed(const Location &l)
{
    // Filled beforehand so that a print that appended instead of replacing would show up in every
    // case.
    String s("stale text");
    l.print(s);
    return s.c_str();
}

} // namespace

TEST(DatabaseLocation, PrintEveryKind)
{
    Location addr;
    Address a;
    a.set(0x1234, 0);
    addr.initAt(LocAddress, a);
    Location wideAddr;
    // The second argument is the upper 32-bit word, so (0x2A, 1) is 0x10000002A and prints with
    // sixteen digits.
    a.set(0x2A, 1);
    wideAddr.initAt(LocAddress, a);
    Location named = makeLoc(LocExpression, 0, 0);
    named.name = "errno";

    // A constant gets its "L" suffix at size 8 but not at 4 or 0. The frame base prints only the
    // low 32 bits in hex, so 0x100000010 becomes "_cfa_10". A kind without a text of its own ends
    // at "<unknown-location>".
    struct Case {
        Location loc;
        const char *text;
    } cases[] = {
        {Location(), "<nowhere>"},
        {makeLoc(LocRegister, 7, 0), "r7"},
        {addr, "0x00001234"},
        {wideAddr, "0x000000010000002A"},
        {makeLoc(LocRegOffset, 5, -8, 4, LocInMemory), "_m[ r5+-8 ]"},
        {makeLoc(LocRegOffset, 4, 8, 4, LocInMemory | LocPointer), "_m[ r4+8 ]"},
        {makeLoc(LocConstant, 0, 255, 8), "255L"},
        {makeLoc(LocConstant, 0, 255, 4), "255"},
        {makeLoc(LocConstant, 0, -3, 0), "-3"},
        {makeLoc(LocExpression, 0, 0), "<expr>"},
        {named, "errno"},
        {makeLoc(LocFrameBase, 0, 0x100000010LL), "_cfa_10"},
        {makeLoc(LocGotSlot, 0, 12), "_got[0xc]"},
        {makeLoc(LocTemporary, 0, 42), "_t42"},
        {makeLoc(12, 0, 0), "<unknown-location>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(printed(c.loc), c.text) << "kind " << c.loc.kind;
}

TEST(DatabaseLocation, EqualityComparesOnlyTheKindsOwnFields)
{
    Address a1, a2;
    a1.set(0x1000, 0);
    // Differs from a1 in the upper word only, so comparing just the low 32 bits would wrongly call
    // the two equal.
    a2.set(0x1000, 1);
    Location addr1, addr1b, addr2;
    addr1.initAt(LocAddress, a1);
    addr1b.initAt(LocAddress, a1);
    addr2.initAt(LocAddress, a2);
    // Both copies are taken while exprA is still nameless; exprNone stays that way.
    Location exprA = makeLoc(LocExpression, 0, 0), exprA2 = exprA, exprNone = exprA;
    exprA.name = "x";
    exprA2.name = "x";

    // Registers match on the number alone, whatever the value, size and flags, and constants
    // ignore the register. An empty location, a nameless expression and an unknown kind are not
    // equal even to their own copy.
    struct Case {
        Location a, b;
        bool equal;
    } cases[] = {
        {Location(), Location(), false},
        {makeLoc(LocGotSlot, 0, 3), makeLoc(LocGotSlot, 0, 3), true},
        {makeLoc(LocRegister, 2, 0, 4), makeLoc(LocRegister, 2, 99, 1, LocInMemory), true},
        {makeLoc(LocRegister, 2, 0), makeLoc(LocRegister, 3, 0), false},
        {addr1, addr1b, true},
        {addr1, addr2, false},
        {makeLoc(LocRegOffset, 5, -8), makeLoc(LocRegOffset, 5, -8), true},
        {makeLoc(LocRegOffset, 5, -8), makeLoc(LocRegOffset, 6, -8), false},
        {makeLoc(LocConstant, 1, 7), makeLoc(LocConstant, 2, 7), true},
        {makeLoc(LocConstant, 0, 7), makeLoc(LocFrameBase, 0, 7), false},
        {exprA, exprA2, true},
        {exprNone, exprNone, false},
        {makeLoc(12, 0, 0), makeLoc(12, 0, 0), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Location::equals(&c.a, &c.b), c.equal) << printed(c.a) << " vs " << printed(c.b);
    EXPECT_FALSE(Location::equals(nullptr, &addr1));
    EXPECT_FALSE(Location::equals(&addr1, nullptr));
}

TEST(DatabaseLocation, CopyDuplicatesTheNameAndOrderSortsBySignedValue)
{
    Location a = makeLoc(LocExpression, 1, 5);
    a.name = "tmp";
    Location b(a);
    a.name = "changed";
    EXPECT_STREQ(b.name.c_str(), "tmp");
    Location c;
    // Equality of expressions goes by name, so this also shows that assign() carries the name
    // over.
    c.assign(b);
    EXPECT_TRUE(Location::equals(&b, &c));

    // The extremes rule out shortcuts: an unsigned comparison would put 5 first, and subtracting 5
    // from INT64_MIN overflows.
    Location l1 = makeLoc(LocConstant, 0, -1), l2 = makeLoc(LocConstant, 0, 5),
             l3 = makeLoc(LocConstant, 0, INT64_MIN);
    Location *list[] = {&l2, &l1, &l3};
    qsort(list, 3, sizeof list[0], Location::compareOrder);
    EXPECT_EQ(list[0], &l3);
    EXPECT_EQ(list[1], &l1);
    EXPECT_EQ(list[2], &l2);
}

TEST(DatabaseValue, PrintParseAndConvert)
{
    Value v;
    initValue(v);
    Address a;
    a.set(0x1234, 0);
    setValueAddress(v, a);
    String out;
    printValue(v, out);
    EXPECT_STREQ(out.c_str(), "0x00001234");
    setValueInt(v, -1);
    // The string still holds the address text, so this also checks that printing replaces it.
    printValue(v, out);
    EXPECT_STREQ(out.c_str(), "-1");
    Address back;
    valueToAddress(v, back);
    // The 32-bit -1 is widened with zeros, not with its sign.
    EXPECT_EQ(back.value(), 0xFFFFFFFFull);

    struct ParseCase {
        const char *text;
        int32_t integer;
    } parses[] = {{"0x10", 16}, {"010", 8}, {"-12", -12}, {"junk", 0}};
    for (const ParseCase &c : parses) {
        // The preset 99 proves that "junk" really stores 0 instead of leaving the old number. The
        // prefix picks the base, so "010" is octal 8.
        setValueInt(v, 99);
        parseValue(v, c.text);
        EXPECT_EQ(v.integer, c.integer) << c.text;
    }
    // The kind set beforehand decides how the text is read: as an address, "-1" fills all 64 bits,
    // unlike the integer above.
    v.kind = ValueAddress;
    parseValue(v, "-1");
    EXPECT_EQ(v.address.value(), ~0ull);

    // Narrowing keeps the low bits without sign extension: 0x1FF at 8 bits is 0xFF, and -1 at 16
    // bits is 0xFFFF.
    struct ConvertCase {
        int32_t from;
        int width;
        int32_t to;
    } cuts[] = {{0x1FF, 8, 0xFF}, {0x1FF, 32, 0x1FF}, {-1, 16, 0xFFFF}};
    for (const ConvertCase &c : cuts) {
        setValueInt(v, c.from);
        convertValue(v, ValueInt, c.width);
        EXPECT_EQ(v.integer, c.to);
    }

    setValueInt(v, -1);
    // The integer is taken as unsigned here, so -1 becomes 4294967295.0.
    convertValue(v, ValueReal, 32);
    EXPECT_EQ(v.kind, ValueReal);
    EXPECT_EQ(v.real, 4294967295.0);
    v.real = -2.75;
    // Truncates toward zero: -2.75 gives -2, where rounding down would give -3.
    convertValue(v, ValueInt, 32);
    EXPECT_EQ(v.integer, -2);
    convertValue(v, ValueText, 32);
    EXPECT_EQ(v.kind, ValueText);
    EXPECT_STREQ(v.text.c_str(), "-2");
    // The text "-2" is parsed and then cut to 8 bits, giving 0xFE.
    convertValue(v, ValueInt, 8);
    EXPECT_EQ(v.integer, 0xFE);
    // Requests without a conversion leave the value alone.
    convertValue(v, ValueAddress, 32);
    EXPECT_EQ(v.kind, ValueInt);

    Value copy;
    initValue(copy);
    copy.text = "keep";
    copyValue(copy, v);
    EXPECT_STREQ(copy.text.c_str(), "keep");   // text only copied from a text value
    EXPECT_EQ(copy.integer, 0xFE);
    freeValue(copy);
    freeValue(v);
}

TEST(DatabaseRegister, InitLeavesEverythingButNameAndSizeZero)
{
    RegisterDesc r;
    r.init("al", 8);
    EXPECT_STREQ(r.name.c_str(), "al");
    EXPECT_EQ(r.size, 8);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.container, nullptr);
    EXPECT_EQ(r.mask[0] | r.mask[1], 0u);

    RegisterValue rv;
    // Stores a pointer to the description rather than a copy, so r has to outlive the use of rv.
    rv.init(&r);
    EXPECT_EQ(rv.desc, &r);
    EXPECT_EQ(rv.value.kind, ValueInt);
    EXPECT_EQ(rv.valid | rv.changed, 0);
    rv.release();
}
