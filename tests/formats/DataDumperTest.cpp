// The typed data dumper on a DWARF fixture, checked against gdb's values,
// and on a small file with hand-made types for the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "formats/DataDumper.h"
#include "formats/ELFFile.h"
#include "tests/formats/FormatTestKit.h"

namespace {

// The values of a dump: every number that follows "= ", in order, with the
// width in bits of a hexadecimal one (0 for a floating-point one).
struct DataDumperNumber {
    // Stays 0 for a hexadecimal value, which is kept in bits instead, so a reader has to look at
    // width first.
    double real;
    uint64_t bits;
    int width;
};

// Only a hexadecimal number or a decimal one with a point counts as a value. An opening "= {"
// matches neither form, so the braces of structures and arrays add nothing to the list.
std::vector<DataDumperNumber> dataDumperValues(const std::string &text)
{
    static const std::regex number("= (0x[0-9a-fA-F]+|-?[0-9]+\\.[0-9]*(?:e[-+]?[0-9]+)?)");
    std::vector<DataDumperNumber> out;
    for (std::sregex_iterator i(text.begin(), text.end(), number), end; i != end; ++i) {
        std::string v = (*i)[1];
        // The digit count gives the width, so leading zeros matter: "0x0102" has four digits and
        // yields 16 bits, "0x00000007" has eight and yields 32.
        if (v.rfind("0x", 0) == 0)
            out.push_back({ 0, std::stoull(v, nullptr, 16), (int)(v.size() - 2) * 4 });
        else
            out.push_back({ std::stod(v), 0, 0 });
    }
    return out;
}

// gdb's numbers in order; quoted characters dropped.
std::vector<std::string> gdbNumbers(std::string text)
{
    // gdb starts a result with "$1 = " and follows a character's code with its quoted form. Left
    // in place, the 1 of "$1" and the digits of an escape such as '\001' would be taken for
    // values.
    text = std::regex_replace(text, std::regex("'(\\\\.|[^'\\\\])*'|\\$[0-9]+"), "");
    // The fraction is optional here, unlike in the dumper's pattern, because gdb prints integers
    // in plain decimal.
    static const std::regex number("-?[0-9]+(?:\\.[0-9]+)?(?:e[-+]?[0-9]+)?");
    std::vector<std::string> out;
    for (std::sregex_iterator i(text.begin(), text.end(), number), end; i != end; ++i)
        out.push_back((*i)[0]);
    return out;
}

}

// Both texts are reduced to lists of numbers and compared one by one, so differences in layout and
// number base do not matter. The layout itself is checked afterwards on a few of the variables.
TEST(DataDumper, GlobalsEqualGdb)
{
    std::string path = fixtureFile("datadump32");
    ELFFile file(path.c_str());
    ASSERT_TRUE(file.open());
    file.loadSegments();
    file.sortSegments();
    file.buildFileMap();
    // gdb gets one print command for each name in this order, and element i of its output is
    // compared with names[i].
    const char *names[] = { "counter", "level", "mark", "big", "ratio", "scale", "table",
                            "grid", "spot", "box", "items", "zeroed" };
    std::string command = "gdb -batch";
    for (const char *n : names)
        command += std::string(" -ex 'p ") + n + "'";
    std::vector<std::string> gdb = toolOutput(command + " " + path);
    // The pairing by index holds only with one element for each name, so any other count ends the
    // test here.
    ASSERT_EQ(gdb.size(), sizeof names / sizeof names[0]);
    for (size_t i = 0; i < gdb.size(); i++) {
        SCOPED_TRACE(names[i]);
        Variable *v = file.symbols.findVariable(names[i]);
        ASSERT_NE(v, nullptr);
        String text;
        DataDumper dumper(text, file);
        dumper.dumpVariable(v, false);
        std::string ours = text.c_str();
        // An array's dimensions follow its name.
        EXPECT_NE(ours.find(std::string(" ") + names[i] + (v->type->kind == TypeArray ? "[" : " = ")),
                  std::string::npos) << ours;
        EXPECT_EQ(ours.substr(ours.size() - 2), ";\n");
        std::vector<DataDumperNumber> got = dataDumperValues(ours);
        std::vector<std::string> expected = gdbNumbers(gdb[i]);
        // Asserted, not just expected, because the loop below indexes both lists with the same k.
        ASSERT_EQ(got.size(), expected.size()) << ours << " / " << gdb[i];
        for (size_t k = 0; k < got.size(); k++) {
            if (got[k].width == 0) {
                EXPECT_DOUBLE_EQ(got[k].real, std::stod(expected[k]));
                continue;
            }
            // Shifting a 64-bit value by 64 is undefined in C++, so the full width gets its own
            // mask. A width of 16 gives 0xFFFF.
            uint64_t mask = got[k].width >= 64 ? ~0ull : (1ull << got[k].width) - 1;
            // gdb shows a sign where the dump shows raw bits. For -2 the cast gives
            // 0xFFFFFFFFFFFFFFFE and a 16-bit mask leaves 0xFFFE. Values without a minus go
            // through stoull, as an unsigned 64-bit one may not fit a signed type.
            uint64_t want = expected[k][0] == '-' ? (uint64_t)std::stoll(expected[k]) : std::stoull(expected[k]);
            EXPECT_EQ(got[k].bits, want & mask) << ours;
        }
    }
    // The exact forms of an integer and of a structure.
    String text;
    DataDumper dumper(text, file);
    dumper.dumpVariable(file.symbols.findVariable("counter"), false);
    EXPECT_STREQ(text.c_str(), "int counter = 0x12345678;\n");
    // The dumper writes into this same string, so it is emptied to keep the previous dump out of
    // the next comparison.
    text = "";
    dumper.dumpVariable(file.symbols.findVariable("big"), false);
    EXPECT_NE(std::string(text.c_str()).find("= 0x0102030405060708;"), std::string::npos);
    text = "";
    // dumpValue gets an address and a type but no name, so the text starts at the brace. The
    // digits follow each member's size: eight for .x, four for .y, two for .tag.
    dumper.dumpValue(file.symbols.findVariable("spot")->location.address,
                     file.symbols.findVariable("spot")->type);
    EXPECT_STREQ(text.c_str(), "{\n  .x = 0x00000007,\n  .y = 0xfffe,\n  .tag = 0x70,\n};\n");
}

namespace {

// A file of 16 bytes mapped at 0x1000, and a zero-filled tail at 0x2000.
struct DataDumperFile {
    // Must stay declared before file: members are built in this order, and file's constructor
    // needs the scratch path.
    ScratchFile scratch;
    BinaryFile file;
    explicit DataDumperFile(const Bytes &bytes, bool big = false) : scratch(bytes), file(scratch.path())
    {
        file.open();
        file.setBigEndian(big);
        Section *s = new Section(&file, 0, (uint32_t)bytes.size());
        s->address.setValue(0x1000);
        s->flags = SectRead | SectWrite;
        file.addSegment(s);
        Section *zero = new Section(&file, 0, 0x100);
        zero->address.setValue(0x2000);
        zero->flags = SectRead | SectWrite | SectZeroFill;
        file.addSegment(zero);
    }
};

// The caller deletes the result. The size is narrowed to 16 bits, so a value above 65535 would be
// cut.
Type *dataDumperType(int kind, int size)
{
    Type *t = new Type();
    t->kind = kind;
    t->size = (uint16_t)size;
    return t;
}

Address dataDumperAt(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

}

TEST(DataDumper, ValuesByKindAndSize)
{
    // Read as little-endian, the first two bytes give 0x1234 and the first four 0x56781234. The
    // bytes 00 00 20 40 at 0x1008 form 0x40200000, which is the float 2.5.
    DataDumperFile f({ 0x34, 0x12, 0x78, 0x56, 0x04, 0x03, 0x02, 0x01, 0, 0, 0x20, 0x40, 0xAA, 0xBB, 0xCC, 0xDD });
    // Unhandled sizes and kinds differ in their output: a 10-byte float gives a message, while a
    // 6-byte float, a 3-byte integer and a pointer write nothing.
    const struct {
        uint64_t at;
        int kind, size;
        const char *text;
    } cases[] = {
        { 0x1000, TypeInteger, 2, "0x1234" },
        { 0x1000, TypeInteger, 1, "0x34" },
        { 0x1000, TypeInteger, 4, "0x56781234" },
        { 0x1000, TypeInteger, 8, "0x0102030456781234" },
        { 0x100C, TypeInteger, 4, "0xddccbbaa" },
        { 0x1008, TypeFloat, 4, "2.500000" },
        { 0x1000, TypeFloat, 10, "size 10 not supported for real" },
        { 0x1000, TypeFloat, 6, "" },
        { 0x1000, TypeInteger, 3, "" },
        { 0x1000, TypePointer, 4, "" },
        { 0x3000, TypeInteger, 4, "Not in a section!" },
        { 0x2010, TypeInteger, 4, "0x00000000" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Type *t = dataDumperType(c.kind, c.size);
        String text;
        DataDumper(text, f.file).dumpValue(dataDumperAt(c.at), t);
        EXPECT_STREQ(text.c_str(), c.text);
        delete t;
    }
    // 64-bit values show their high half in lower-case and the low half in upper-case digits.
    DataDumperFile big({ 0xAB, 0xCD, 0xEF, 0x01, 0xAB, 0xCD, 0xEF, 0x02 }, true);
    // The 8-byte case above has no letters among its digits, so only this value can show the case
    // of each half.
    Type *t = dataDumperType(TypeInteger, 8);
    String text;
    DataDumper(text, big.file).dumpValue(dataDumperAt(0x1000), t);
    EXPECT_STREQ(text.c_str(), "0xabcdef01ABCDEF02");
    delete t;
}

TEST(DataDumper, AggregatesArraysAndVariables)
{
    DataDumperFile f({ 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0 });
    Type *i32 = dataDumperType(TypeInteger, 4);
    Type *pair = dataDumperType(TypeStruct, 8);
    const char *names[] = { "a", "b" };
    // Both members share the one i32 type and sit at byte offsets 0 and 4, which fills the 8 bytes
    // of pair.
    for (int i = 0; i < 2; i++) {
        TypeMember *m = new TypeMember();
        m->name = names[i];
        m->offset = 4 * i;
        m->type = i32;
        pair->addMember(m);
    }
    String text;
    DataDumper dumper(text, f.file);
    dumper.dumpValue(dataDumperAt(0x1000), pair);
    EXPECT_STREQ(text.c_str(), "{\n  .a = 0x00000001,\n  .b = 0x00000002,\n};\n");

    // An array of two structures, and a bound past the segment that is cut
    // to the elements the segment holds.
    Type *array = dataDumperType(TypeArray, 16);
    array->target = pair;
    array->dimCount = 1;
    // The segment has 16 bytes and an element takes 8, so only [0] and [1] are written out of the
    // million.
    array->dims[0] = 1000000;
    text = "";
    dumper.dumpValue(dataDumperAt(0x1000), array);
    EXPECT_STREQ(text.c_str(), "{\n  [0] = {\n  .a = 0x00000001,\n  .b = 0x00000002,\n};\n,\n"
                               "  [1] = {\n  .a = 0x00000003,\n  .b = 0x00000004,\n};\n,\n};\n");

    // A variable without a type writes nothing; one outside every segment
    // writes its declaration around the message.
    Variable plain;
    text = "";
    dumper.dumpVariable(&plain, false);
    EXPECT_STREQ(text.c_str(), "");
    Variable far;
    far.type = i32;
    // 0x9000 lies outside both segments, which end at 0x100F and 0x20FF.
    far.location.initAt(LocAddress, dataDumperAt(0x9000));
    dumper.dumpVariable(&far, false);
    EXPECT_NE(std::string(text.c_str()).find(" = Not in a section!;\n"), std::string::npos);
    delete array;
    delete pair;
    delete i32;
}
