/*
 * Tests three address-keyed containers: the sorted procedure list, the table of indirect jumps and
 * the line table that ties addresses to source lines. The procedure list is a template, so it runs
 * here on a minimal procedure type that offers just an entry, a first block, a block search and a
 * mark. Ownership differs between them and shapes the clean-up: procedures go through deleteAll()
 * or the symbol table, while jump and line records are deleted by the tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/database/Function.h"
#include "core/database/IndirectJump.h"
#include "core/database/LineTable.h"
#include "core/database/ProcList.h"
#include "core/database/SymbolTable.h"

namespace {

Address addr(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

// The least of a procedure the list needs: a first block and blocks that
// can be asked for an address.
struct Block {
    Address start;
    uint32_t size;
};

// Passes its entry to Symbol, whose location the list sorts by. The mark starts at 1 so that
// clearing it has a visible effect, and the destructor frees only what addBlock() made.
struct TestProc : Symbol {
    explicit TestProc(const Address &entry) : Symbol(SymProc, entry), firstWalkerBlock(nullptr), mark(1) {}
    ~TestProc() override
    {
        for (Block *b : blocks)
            delete b;
    }

    void addBlock(uint64_t start, uint32_t size)
    {
        Block *b = new Block{addr(start), size};
        blocks.push_back(b);
        // The first block added stays the first block, whatever its address.
        if (!firstWalkerBlock)
            firstWalkerBlock = b;
    }

    Block *findBlockAt(const Address &a) const
    {
        // The lower bound is tested first, so the subtraction cannot wrap, and no end address is
        // computed that could overflow. For a block at 0x1000 of size 0x10, 0x100F is found and
        // 0x1010 is not. A block of size 0 contains nothing.
        for (Block *b : blocks)
            if (a.value() >= b->start.value() && a.value() - b->start.value() < b->size)
                return b;
        return nullptr;
    }

    Block *firstWalkerBlock;
    uint8_t mark;
    std::vector<Block *> blocks;
};

typedef ProcListOf<TestProc> TestProcList;

std::vector<uint64_t> entries(const TestProcList &list)
{
    std::vector<uint64_t> out;
    for (int i = 0; i < list.count(); i++)
        out.push_back(list.at(i)->location.address.value());
    return out;
}

} // namespace

TEST(DatabaseProcList, KeepsEntryOrderStableForEqualEntries)
{
    TestProcList list;
    EXPECT_EQ(list.findByEntry(addr(0x1000)), nullptr);
    EXPECT_EQ(list.findContaining(addr(0x1000), nullptr), nullptr);
    list.add(addr(0x3000));
    TestProc *first = list.add(addr(0x1000));
    list.add(addr(0x2000));
    EXPECT_EQ(entries(list), (std::vector<uint64_t>{0x1000, 0x2000, 0x3000}));
    // An equal entry goes behind the existing one, so the order of insertion is kept among
    // duplicates.
    TestProc *second = list.add(addr(0x1000));
    EXPECT_EQ(list.at(0), first);
    EXPECT_EQ(list.at(1), second);
    EXPECT_EQ(list.findByEntry(addr(0x1000)), second);   // searched from the end
    EXPECT_EQ(second->kind, SymProc);
    list.add(addr(0x100000000ull));   // above every 32-bit entry
    EXPECT_EQ(entries(list).back(), 0x100000000ull);
    // Shares its low 32 bits with 0x100000000, so the lookups below succeed only if whole 64-bit
    // addresses are compared.
    TestProc *zero = list.add(addr(0));
    EXPECT_EQ(list.findByEntry(addr(0)), zero);
    EXPECT_EQ(list.findByEntry(addr(0x100000000ull))->location.address.value(), 0x100000000ull);
    EXPECT_EQ(list.findByEntry(addr(0x1800)), nullptr);
    // Emptied, the list forgets its entries.
    list.deleteAll();
    EXPECT_EQ(list.findByEntry(addr(0x1000)), nullptr);
    TestProc *again = list.add(addr(0x1000));
    EXPECT_EQ(list.findByEntry(addr(0x1000)), again);
    list.deleteAll();
}

TEST(DatabaseProcList, GrowsBy128AndStaysSorted)
{
    TestProcList list;
    // One more than 128, to force a second growth step to 256. Multiplying by 7919 modulo 1000
    // gives distinct, unordered values (0, 919, 838, 757 and so on), so insertions land all over
    // the list.
    for (int i = 0; i < 129; i++)
        list.add(addr((uint64_t)((i * 7919) % 1000) * 16));
    EXPECT_EQ(list.count(), 129);
    EXPECT_EQ(list.capacity(), 256);
    std::vector<uint64_t> e = entries(list);
    for (size_t i = 1; i < e.size(); i++)
        EXPECT_LE(e[i - 1], e[i]);
    list.deleteAll();
}

TEST(DatabaseProcList, FindContainingAndFindAt)
{
    TestProcList list;
    TestProc *a = list.add(addr(0x1000));
    a->addBlock(0x1000, 0x10);
    a->addBlock(0x3000, 0x10);   // a chunk far away
    TestProc *b = list.add(addr(0x2000));
    b->addBlock(0x2000, 0x20);
    TestProc *empty = list.add(addr(0x4000));

    // The nearest entry below 0x3004 is b's 0x2000, so a search by entry alone would pick the
    // wrong procedure; the blocks have to be asked.
    EXPECT_EQ(list.findContaining(addr(0x3004), nullptr), a);
    // A wrong hint must only cost time: the search goes on and finds b.
    EXPECT_EQ(list.findContaining(addr(0x2004), a), b);
    EXPECT_EQ(list.findContaining(addr(0x2004), b), b);
    EXPECT_EQ(list.findContaining(addr(0x5000), nullptr), nullptr);
    // A hint whose first block starts at the address answers without a search.
    Block start{addr(0x4000), 0};
    empty->firstWalkerBlock = &start;
    EXPECT_EQ(list.findContaining(addr(0x4000), empty), empty);
    EXPECT_EQ(list.findContaining(addr(0x4000), nullptr), nullptr);
    // Unlike findContaining(), this also accepts a match on the entry address alone; for other
    // addresses it goes by the blocks.
    EXPECT_EQ(list.findAt(addr(0x4000)), empty);
    EXPECT_EQ(list.findAt(addr(0x2010)), b);
    // Drops the pointer to the local block before the list is cleaned up.
    empty->firstWalkerBlock = nullptr;

    list.clearMarks();
    for (int i = 0; i < list.count(); i++)
        EXPECT_EQ(list.at(i)->mark, 0);
    list.deleteAll();
    EXPECT_EQ(list.count(), 0);
}

TEST(DatabaseProcList, SymbolTableDeletesItsProcedures)
{
    // ProcList itself is the engine's list of procedures; the table deletes
    // them through their Symbol base.
    SymbolTable *table = new SymbolTable;
    ProcListBase *procs = table->procList();
    // Inserted in descending order to show that the base list sorts as well. From here on the
    // table owns both, so the test deletes only the table.
    procs->insert(new TestProc(addr(0x20)));
    procs->insert(new TestProc(addr(0x10)));
    EXPECT_EQ(procs->symbolAt(0)->location.address.value(), 0x10u);
    EXPECT_EQ(procs->indexOfEntry(addr(0x20)), 1);
    delete table;
}

TEST(DatabaseIndirectJump, RecordsAndKindNames)
{
    IndirectJumpTable table;
    IndirectJump *j = table.insertRange(addr(0x1000), addr(0x8000));
    EXPECT_EQ(table.find(addr(0x1000))->value, j);
    EXPECT_EQ(j->kind, JumpAbs4);
    EXPECT_EQ(j->table.value(), 0x8000u);
    IndirectJump *k = new IndirectJump(addr(0x900), addr(0));
    // Has a lower address than the first record, so it must become the first entry although it was
    // inserted later.
    table.insertIndirectJump(k);
    EXPECT_EQ(table.first()->value, k);
    const char *names[] = {"a4", "a8", "o2", "o4", "o8", "?", "?"};
    // Kinds past either end of the known names, here 7 and -1, must give "?" and not read outside
    // the name list.
    int kinds[] = {0, 1, 2, 3, 4, 7, -1};
    for (int i = 0; i < 7; i++) {
        j->kind = kinds[i];
        EXPECT_STREQ(jumpTableKindName(j), names[i]);
    }
    // The table does not delete its records, so the test does.
    delete j;
    delete k;
}

TEST(DatabaseLineTable, SortFindAndCollect)
{
    // Made-up pointers that serve only as identities. They may be compared but never followed, so
    // nothing that reads the source file can be called on these records.
    SourceFile *fa = reinterpret_cast<SourceFile *>(0x10), *fb = reinterpret_cast<SourceFile *>(0x20);
    LineTable t;
    t.addLine(fa, addr(0x1010), 12);
    t.addLine(fa, addr(0x1000), 10);
    t.addLine(fb, addr(0x1008), 12);
    t.addLine(fa, addr(0x1008), 20);
    // Computes lengths as well: each record runs to the next address. The first gets 0x1008 -
    // 0x1000 = 8, and the earlier of the two at 0x1008 gets 0.
    t.sortByAddress();
    ASSERT_EQ(t.byAddress.count(), 4);
    EXPECT_EQ(t.byAddress.data()[0]->line, 10);
    EXPECT_EQ(t.byAddress.data()[0]->length, 8);
    EXPECT_EQ(t.byAddress.data()[3]->length, 0);   // the last keeps 0

    LineRecordList out;
    EXPECT_TRUE(t.findLine(out, fa, 12));
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out.data()[0]->address.value(), 0x1010u);
    out.clear();
    EXPECT_TRUE(t.findLine(out, fa, 11));   // a later line of the file: true, nothing found
    EXPECT_EQ(out.count(), 0);
    // The highest line of fb is 12, so nothing at or after 13 exists and the result is false.
    EXPECT_FALSE(t.findLine(out, fb, 13));

    // Two records at 0x1008: the first has length 0, so the run starts at
    // the second and ends there.
    EXPECT_TRUE(collectRanges(t.byAddress, out, addr(0x100C)));
    EXPECT_EQ(out.count(), 1);
    // Only the last record starts here and its length is 0, so no range covers the address.
    EXPECT_FALSE(collectRanges(t.byAddress, out, addr(0x1010)));
    for (int i = 0; i < t.all.count(); i++)
        delete t.all.data()[i];
}

TEST(DatabaseLineTable, PrintSourceLine)
{
    // A writable array, because mkstemp() puts the generated name into it in place.
    char path[] = "/tmp/kivlinesXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so fclose() closes both.
    FILE *f = fdopen(fd, "w");
    fputs("first\nsecond line\nthird", f);
    fclose(f);
    SourceFile file(nullptr, path);
    LineRecord *r = file.lines.addLine(&file, addr(0), 2);
    String out;
    printSourceLine(r, out);
    EXPECT_STREQ(out.c_str(), "second line");
    EXPECT_EQ(r->fileOffset, 6);
    // The last line has no newline, so its end is the end of the file.
    LineRecord *last = file.lines.addLine(&file, addr(0), 3);
    printSourceLine(last, out);
    EXPECT_STREQ(out.c_str(), "third");
    remove(path);
    // Printed successfully before, yet it fails now: the text is read from disk on each call, and
    // only the offset is remembered.
    printSourceLine(r, out);
    EXPECT_EQ(std::string(out.c_str()), std::string("Cannot open ") + path);
}
