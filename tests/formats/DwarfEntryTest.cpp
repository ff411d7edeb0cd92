// The reader's pieces driven directly over crafted sections: forms and
// attributes, abbreviation tables, expressions, location lists, line
// programs and address ranges.
#include "formats/dwarf/DwarfReader.h"
#include "tests/formats/DwarfTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Crafted ".debug_abbrev", ".debug_info", ".debug_str" and ".debug_line"
// laid one after another in a temporary file, with a reader over them. The
// dump goes to a private file that dump() reads back.
struct Harness {
    std::vector<uint8_t> bytes;
    uint32_t at[4];
    std::unique_ptr<TempFile> file;
    TempFile dumpFile;
    DwarfContext context;
    std::unique_ptr<DwarfReader> r;

    Harness(const Bytes &abbrev, const Bytes &info, const Bytes &str = Bytes(),
            const Bytes &line = Bytes(), uint8_t flags = abbrevRestart)
    {
        const Bytes *parts[] = {&abbrev, &info, &str, &line};
        for (int i = 0; i < 4; i++) {
            at[i] = (uint32_t)bytes.size();
            bytes.insert(bytes.end(), parts[i]->v.begin(), parts[i]->v.end());
        }
        file.reset(new TempFile(bytes));
        context.littleEndian = 1;
        context.producerFlags = flags;
        context.locLists = new LocListTable;
        r.reset(new DwarfReader(&context));
        r->abbrevStream = stream(0, abbrev.size());
        r->infoStream = stream(1, info.size());
        if (str.size())
            r->strStream = stream(2, str.size());
        r->lineStream = stream(3, line.size());
        r->macinfoStream = stream(3, 0);
        r->addressSize = 4;
        r->abbrevTable.assign(20, 0);
        DwarfReader::dumpEnabled = true;
        DwarfReader::dumpPath = dumpFile.path.c_str();
    }
    ~Harness()
    {
        closeDump();
        DwarfReader::dumpEnabled = false;
    }
    DebugStream *stream(int part, size_t size)
    {
        DebugStream *s = DebugStream::create(file->file, at[part], (uint32_t)size, reportStreamError);
        s->setEndian(1);
        return s;
    }
    void closeDump()
    {
        if (DwarfReader::dumpFile)
            fclose(DwarfReader::dumpFile);
        DwarfReader::dumpFile = nullptr;
    }
    std::string dump()
    {
        closeDump();
        return readWholeFile(dumpFile.path);
    }
    // Reads the entry at a ".debug_info" offset as the walk does.
    void entry(uint32_t offset)
    {
        r->readAbbreviations();
        r->infoStream->seek(offset);
        r->dieOffset = offset;
        r->checkAbbrevIndex(r->infoStream->readUleb128() & 0xFFFF);
        r->readDieAttributes();
    }
};

} // namespace

TEST(DwarfEntry, FormsAndAttributes)
{
    Bytes abbrev;
    abbrev.uleb(1).uleb(TAG_variable).u8(0)
        .uleb(AT_type).uleb(FORM_ref4)
        .uleb(AT_name).uleb(FORM_string)
        .uleb(AT_name).uleb(FORM_strp)            // a second name: the first one stays
        .uleb(AT_declaration_ref).uleb(FORM_ref_addr)
        .uleb(AT_const_value).uleb(FORM_sdata)
        .uleb(AT_sibling).uleb(FORM_ref4)         // no children: not taken
        .uleb(AT_low_pc).uleb(FORM_addr)
        .uleb(AT_byte_size).uleb(FORM_indirect)
        .uleb(0x7777).uleb(FORM_data2)            // unknown attribute: dropped
        .uleb(AT_decl_line).uleb(FORM_data2)
        .uleb(0).uleb(0).uleb(0);
    Bytes info;
    info.uleb(1).u32(0x20).str("first").u32(0).u32(0x1234).sleb(-5).u32(0x40)
        .u32(0x8049000).uleb(FORM_data1).u8(12).u16(1).u16(77);
    Bytes str;
    str.str("second");
    Harness h(abbrev, info, str);
    h.r->unitOffset = 0x100;
    h.entry(0);
    DieAttributes &a = h.r->attrs;
    EXPECT_EQ(h.r->tag, (uint32_t)TAG_variable);
    EXPECT_TRUE(h.r->noChildren);
    EXPECT_EQ(a.number(AT_type), 0x120u);
    EXPECT_STREQ(a.text(AT_name), "first");
    EXPECT_EQ(a.number(AT_declaration_ref), 0x1234u);
    EXPECT_EQ(a.number(AT_const_value), 0xFFFFFFFBu);
    EXPECT_FALSE(a.has(AT_sibling));
    EXPECT_EQ(h.r->pendingEnd, 0u);
    EXPECT_EQ(a.address(AT_low_pc), 0x8049000u);
    EXPECT_EQ(a.number(AT_byte_size), 12u);
    EXPECT_EQ(a.number(AT_decl_line), 77u);
    EXPECT_FALSE(a.has(AT_upper_bound));
    EXPECT_EQ(h.r->infoStream->tell(), info.size());
    std::string dump = h.dump();
    EXPECT_NE(dump.find("Unknown AT: 30583 (0x7777), FORM 5 (0x5)"), std::string::npos);
    EXPECT_NE(dump.find("(Indirect) "), std::string::npos);
}

TEST(DwarfEntry, StrpWithoutStringSectionIsEmpty)
{
    Bytes abbrev;
    abbrev.uleb(1).uleb(TAG_base_type).u8(0).uleb(AT_name).uleb(FORM_strp).uleb(0).uleb(0).uleb(0);
    Bytes info;
    info.uleb(1).u32(4);
    Harness h(abbrev, info);
    h.entry(0);
    EXPECT_TRUE(h.r->attrs.has(AT_name));
    EXPECT_STREQ(h.r->attrs.text(AT_name), "");
}

TEST(DwarfEntry, BlockLongerThanSectionIsAReadError)
{
    Bytes abbrev;
    abbrev.uleb(1).uleb(TAG_variable).u8(0).uleb(AT_location).uleb(FORM_block4).uleb(0).uleb(0).uleb(0);
    Bytes info;
    info.uleb(1).u32(0x7FFFFFF0).u32(0);
    Harness h(abbrev, info);
    EXPECT_THROW(h.entry(0), int);
    EXPECT_LT(h.r->blockBuffer.size(), 1024u);
}

TEST(DwarfEntry, AbbreviationTables)
{
    // Codes 1, 2, 3, 1, 4, then a code too large to be used, then 0.
    Bytes abbrev;
    auto decl = [&](uint32_t code, uint32_t tag) { abbrev.uleb(code).uleb(tag).u8(0).uleb(0).uleb(0); };
    decl(1, TAG_base_type);
    decl(2, TAG_typedef);
    decl(3, TAG_member);
    decl(1, TAG_variable);
    decl(4, TAG_label);
    decl(0xFFFFFFFFu, TAG_label);
    abbrev.uleb(0);
    Bytes info;
    info.u8(0);
    {
        Harness h(abbrev, info, Bytes(), Bytes(), abbrevRestart);
        h.r->readAbbreviations();
        EXPECT_EQ(h.r->abbrevCount, 4u);
        h.r->checkAbbrevIndex(1);
        EXPECT_EQ(h.r->tag, (uint32_t)TAG_base_type);
    }
    {
        Harness h(abbrev, info, Bytes(), Bytes(), 0);
        h.r->readAbbreviations();
        EXPECT_EQ(h.r->abbrevCount, 5u);
        EXPECT_LT(h.r->abbrevTable.size(), 100u);
        h.r->checkAbbrevIndex(1);   // the first declaration of a code wins
        EXPECT_EQ(h.r->tag, (uint32_t)TAG_base_type);
        h.r->checkAbbrevIndex(4);
        EXPECT_EQ(h.r->tag, (uint32_t)TAG_label);
    }
}

// Evaluates one expression given as bytes, in a reader with no sections.
static DwarfLocation evaluate(const std::vector<uint8_t> &ops, uint32_t form = FORM_block1,
                              size_t *stackSize = nullptr)
{
    DwarfContext context;
    context.littleEndian = 1;
    DwarfReader r(&context);
    r.addressSize = 4;
    r.form = form;
    r.blockBuffer = ops;
    r.blockLength = (uint32_t)ops.size();
    DwarfLocation loc = r.printLocExpr();
    if (stackSize)
        *stackSize = r.locStack.size();
    return loc;
}

TEST(DwarfExpression, Operations)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> ops;
        int kind;
        int64_t value;
        int extra;
    } cases[] = {
        {"fbreg -8", {0x91, 0x78}, 4, -8, 0},
        {"breg5 8", {0x75, 0x08}, 3, 5, 8},
        {"bregx r33-2", {0x92, 0x21, 0x7E}, 3, 33, -2},
        {"plus_uconst on empty stack", {0x23, 0x0C}, 2, 12, 0},
        {"breg plus_uconst", {0x74, 0x04, 0x23, 0x0C}, 0, 0, 0},
        {"reg3 deref", {0x53, 0x06}, 0, 0, 0},
        {"regx 40", {0x90, 0x28}, 1, 40, 0},
        {"addr", {0x03, 0x78, 0x56, 0x34, 0x12}, 2, 0x12345678, 0},
        {"const2s", {0x0B, 0xFE, 0xFF}, 2, -2, 0},
        {"const1u lit5 minus", {0x08, 0x10, 0x35, 0x1C}, 2, 11, 0},
        {"lit7 lit0 div", {0x37, 0x30, 0x1B}, 2, 0, 0},
        {"lit7 lit0 mod", {0x37, 0x30, 0x1D}, 2, 0, 0},
        {"consts -7 lit2 div", {0x11, 0x79, 0x32, 0x1B}, 2, -3, 0},
        {"lit3 lit4 lt", {0x33, 0x34, 0x2D}, 2, 1, 0},
        {"lit1 lit2 lit3 rot", {0x31, 0x32, 0x33, 0x17}, 2, 2, 0},
        {"lit1 lit2 swap", {0x31, 0x32, 0x16}, 2, 1, 0},
        {"lit9 pick 5", {0x39, 0x15, 0x05}, 0, 0, 0},
        {"lit1 bra +1 lit5 lit7", {0x31, 0x28, 0x01, 0x00, 0x35, 0x37}, 2, 7, 0},
        {"unknown op is passed over", {0x31, 0xE0, 0x32}, 2, 2, 0},
        {"piece", {0x50, 0x93, 0x04}, 0, 4, 0},
        {"empty block", {}, 0, 0, 0},
        // Bounds: a loop that never ends and operands cut off by the block.
        {"skip -3 forever", {0x2F, 0xFD, 0xFF}, 0, 0, 0},
        {"branch out of the block", {0x2F, 0x40, 0x00}, 0, 0, 0},
        {"addr cut off", {0x03, 0x01, 0x02}, 0, 0, 0},
        {"lit1 const4u cut off", {0x31, 0x0C, 0x01}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DwarfLocation loc = evaluate(c.ops);
        EXPECT_EQ(loc.kind, c.kind);
        EXPECT_EQ((int64_t)loc.value, c.value);
        EXPECT_EQ(loc.extra, c.extra);
    }
    size_t depth = 0;
    DwarfLocation loc = evaluate({0x30, 0x28, 0x01, 0x00, 0x35, 0x37}, FORM_block1, &depth);
    EXPECT_EQ(loc.kind, 2);
    EXPECT_EQ(loc.value, 7u);
    EXPECT_EQ(depth, 2u);
    loc = evaluate({}, FORM_addr);
    EXPECT_EQ(loc.kind, 2);
}

TEST(DwarfExpression, CallsRunProceduresAndAreBounded)
{
    Bytes abbrev;
    abbrev.uleb(1).uleb(TAG_dwarf_procedure).u8(0).uleb(AT_location).uleb(FORM_block1).uleb(0).uleb(0)
        .uleb(2).uleb(TAG_variable).u8(0).uleb(AT_location).uleb(FORM_block1)
        .uleb(AT_name).uleb(FORM_string).uleb(0).uleb(0).uleb(0);
    Bytes info;
    info.uleb(1).u8(1).u8(0x33)                                   // 0: procedure pushing 3
        .uleb(1).u8(3).u8(0x98).u16(3)                            // 3: procedure calling itself
        .uleb(2).u8(4).u8(0x30).u8(0x98).u16(0).str("v")         // 8: lit0 call2 0
        .uleb(2).u8(3).u8(0x98).u16(3).str("w");                 // 16: call2 3
    Harness h(abbrev, info);
    h.entry(8);
    // The call reads the procedure's declaration; the caller's remaining
    // attributes still come from its own declaration.
    EXPECT_EQ(h.r->attrs.location(AT_location).kind, 2);
    EXPECT_EQ(h.r->attrs.location(AT_location).value, 3u);
    EXPECT_STREQ(h.r->attrs.text(AT_name), "v");
    EXPECT_EQ(h.r->tag, (uint32_t)TAG_variable);

    h.entry(16);
    EXPECT_EQ(h.r->attrs.location(AT_location).kind, 0);
    EXPECT_STREQ(h.r->attrs.text(AT_name), "w");
    EXPECT_EQ(h.r->infoStream->tell(), info.size());
}

TEST(DwarfLocList, TableBuilding)
{
    DwarfContext context;
    context.littleEndian = 1;
    DwarfReader r(&context);
    r.addressSize = 4;

    Bytes loc;
    // List at 0: two entries out of order with the same location and a gap
    // of one byte between them, then the end of the list.
    loc.u32(0x102).u32(0x110).u16(2).u8(0x74).u8(0x08);
    loc.u32(0x0F0).u32(0x100).u16(2).u8(0x74).u8(0x08);
    loc.u32(0).u32(0);
    // List at 32: a base-address entry and one range.
    loc.u32(0xFFFFFFFFu).u32(0x8000);
    loc.u32(0x10).u32(0x20).u16(1).u8(0x50);
    loc.u32(0).u32(0);
    r.decodeLocLists(loc.v.data(), (uint32_t)loc.size(), 0x1000);
    const std::vector<LocListEntry> &e = context.locLists->entries;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].begin, 0x0F0u);
    EXPECT_EQ(e[0].end, 0x101u);       // now meets the next entry
    EXPECT_EQ(e[0].offset, 12u);       // entries move with their offsets
    EXPECT_EQ(e[1].begin, 0x102u);
    EXPECT_EQ(e[1].end, 0x10Fu);
    EXPECT_EQ(e[1].location.kind, 3);
    EXPECT_EQ(e[1].location.value, 4u);
    EXPECT_EQ(e[1].location.extra, 8);
    EXPECT_EQ(e[2].inRange, 0);
    EXPECT_EQ(e[3].baseAddress, 0x8000u);
    EXPECT_EQ(e[3].location.kind, 1);

    uint32_t following = 0;
    const LocListEntry *found = r.findLocList(40, &following);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->begin, 0x10u);
    EXPECT_EQ(following, 0u);
    EXPECT_EQ(r.findLocList(41), nullptr);
    EXPECT_EQ(r.nextLocListOffset(40), 51);

    // Seven bytes make no table; an expression running past the end
    // discards the table.
    r.decodeLocLists(loc.v.data(), 7, 0);
    EXPECT_EQ(context.locLists->count(), 0u);
    Bytes cut;
    cut.u32(0x10).u32(0x20).u16(100).u8(0x50);
    r.decodeLocLists(cut.v.data(), (uint32_t)cut.size(), 0);
    EXPECT_EQ(context.locLists->count(), 0u);

    // 64-bit code: a base-address entry, a range with a 64-bit end, then
    // the end of the list, each at 8 bytes an address.
    r.addressSize = 8;
    Bytes wide;
    wide.u64(~0ull).u64(0x400000);
    wide.u64(0x10).u64(0x100000020ull).u16(1).u8(0x50);
    wide.u64(0).u64(0);
    r.decodeLocLists(wide.v.data(), (uint32_t)wide.size(), 0);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].offset, 16u);
    EXPECT_EQ(e[0].baseAddress, 0x400000u);
    EXPECT_EQ(e[0].begin, 0x10u);
    EXPECT_EQ(e[0].end, 0x10000001Full);
    EXPECT_EQ(e[0].location.kind, 1);
    EXPECT_EQ(e[1].offset, 35u);
    EXPECT_EQ(e[1].inRange, 0);
}

// A line program of the version-2 layout: opcode base 13, line base -5,
// line range 14, minimum instruction length 1, one file "a.c".
static Bytes lineProgram(const Bytes &program, uint8_t lineRange = 14)
{
    Bytes header;
    header.u8(1).u8(1).u8(0xFB).u8(lineRange).u8(13);
    for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
        header.u8(n);
    header.u8(0).str("a.c").uleb(0).uleb(0).uleb(0).u8(0);
    Bytes unit;
    unit.u16(2).u32((uint32_t)header.size()).raw(header.v).raw(program.v);
    Bytes out;
    out.u32((uint32_t)unit.size()).raw(unit.v);
    return out;
}

static std::vector<std::pair<uint64_t, int>> rowsOf(const std::string &dump)
{
    std::vector<std::pair<uint64_t, int>> rows;
    size_t at = 0;
    while ((at = dump.find("PC 0x", at)) != std::string::npos) {
        unsigned long long address;
        int line;
        if (sscanf(dump.c_str() + at, "PC 0x%llX Line %d", &address, &line) == 2)
            rows.emplace_back(address, line);
        at += 5;
    }
    return rows;
}

TEST(DwarfLineProgram, OpcodesAndRows)
{
    Bytes program;
    program.u8(0).uleb(5).u8(2).u32(0x100)    // set_address 0x100
        .u8(3).sleb(9)                        // line 10
        .u8(13)                               // special: same address, line 5
        .u8(0x2F)                             // special: address +2, line +1
        .u8(2).uleb(4).u8(1)                  // advance_pc 4, copy
        .u8(9).u16(0x10).u8(5).uleb(7).u8(1)  // fixed_advance_pc, set_column, copy
        .u8(0).uleb(1).u8(1)                  // end_sequence: no row
        .u8(0).uleb(3).u8(0x80).u8(0xAA).u8(0xBB)   // unknown extended opcode, skipped
        .u8(1);                               // copy after the reset
    Harness h(Bytes().u8(0), Bytes().u8(0), Bytes(), lineProgram(program));
    h.r->stmtList = 0;
    h.r->runLineProgram(true);
    ASSERT_EQ(h.r->fileNames.size(), 1u);
    EXPECT_STREQ(h.r->fileName(1), "a.c");
    EXPECT_EQ(h.r->fileName(2), nullptr);
    h.r->runLineProgram(false);
    EXPECT_EQ(h.r->lineRows.size(), 0u);   // delivered and emptied
    std::vector<std::pair<uint64_t, int>> expected = {
        {0x100, 5}, {0x102, 6}, {0x106, 6}, {0x116, 6}, {0, 1}};
    EXPECT_EQ(rowsOf(h.dump()), expected);
}

TEST(DwarfLineProgram, DamagedHeaders)
{
    // A line range of 0 ends the statement program instead of dividing.
    Bytes program;
    program.u8(13).u8(8).u8(1);
    {
        Harness h(Bytes().u8(0), Bytes().u8(0), Bytes(), lineProgram(program, 0));
        h.r->stmtList = 0;
        h.r->runLineProgram(false);
        EXPECT_TRUE(rowsOf(h.dump()).empty());
    }
    // A header length past the section is a read error, not an allocation.
    Bytes line;
    line.u32(100).u16(2).u32(0xFFFFFF00u).u8(1);
    Harness h(Bytes().u8(0), Bytes().u8(0), Bytes(), line);
    h.r->stmtList = 0;
    EXPECT_THROW(h.r->runLineProgram(true), int);
}

TEST(DwarfAranges, SetsAndOddAddressSizes)
{
    Bytes a;
    // A set of address size 4: header, padding to 16, two tuples.
    a.u32(2 + 4 + 1 + 1 + 4 + 16).u16(2).u32(0x40).u8(4).u8(0).u32(0)
        .u32(0x8049000).u32(0x20).u32(0).u32(0);
    // A set of version 3 is passed over; one of address size 2 gives "...".
    a.u32(8).u16(3).u32(0).u8(4).u8(0);
    a.u32(2 + 4 + 1 + 1 + 4).u16(2).u32(0).u8(2).u8(0).u32(0x11112222);
    a.u32(0);
    a.u32(0xDEADBEEF);   // after the end marker: never read
    Harness h(Bytes().u8(0), Bytes().u8(0), Bytes(), a);
    h.r->readAranges(h.r->lineStream);
    ASSERT_EQ(h.r->aranges.size(), 2u);
    EXPECT_EQ(h.r->aranges[0].infoOffset, 0x40u);
    EXPECT_EQ(h.r->aranges[0].start, 0x8049000u);
    EXPECT_EQ(h.r->aranges[0].length, 0x20u);
    EXPECT_EQ(h.r->aranges[1].start, 0u);
    std::string dump = h.dump();
    EXPECT_NE(dump.find(": ...\n"), std::string::npos);
}
