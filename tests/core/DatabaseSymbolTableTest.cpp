/*
 * Tests the symbol table's lookups by name, address and source file, and the hashed string set. A
 * symbol gets its name through addName and its place through a separate filing call; where that
 * call takes only the symbol, as addVariable does, the location field has to be set first. Each
 * address holds one entry, and further symbols at that address hang on its chain. Filed objects
 * belong to the table and go when it is destroyed, so the tests create them with new and leave
 * them alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/database/Function.h"
#include "core/database/SymbolTable.h"

namespace {

Address addr(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

// Keeps two results apart: "(none)" means that no entry was found, while an entry whose symbol has
// no name gives an empty string. The cast holds only for entries whose value is a Symbol.
const char *nameAt(AddrLocation *e)
{
    return e ? static_cast<Symbol *>(e->value)->nameText() : "(none)";
}

} // namespace

TEST(DatabaseStringSet, HashAndBuckets)
{
    struct Case {
        const char *text;
        unsigned bucket;
    } cases[] = {{"", 0}, {"a", 97}, {"abc", 14}, {"main", 154}};
    for (const Case &c : cases)
        EXPECT_EQ(stringHash573(c.text), c.bucket) << c.text;
    // Bytes count unsigned.
    EXPECT_EQ(stringHash573("\xff"), 255u % 573);

    StringSet set;
    Symbol a, b;
    EXPECT_EQ(findInStringSet(set, "main"), nullptr);
    EXPECT_EQ(set.buckets[154], nullptr);   // a lookup makes no bucket
    StringSetEntry *e1 = insertInStringSet(set, "main", &a);
    StringSetEntry *e2 = insertInStringSet(set, "main", &b);
    // A second insert of the same text returns the existing entry and appends the symbol there:
    // the bucket still counts one entry, which lists a and then b.
    EXPECT_EQ(e1, e2);
    ASSERT_NE(set.buckets[154], nullptr);
    EXPECT_EQ(set.buckets[154]->count(), 1);
    ASSERT_EQ(e1->values.count(), 2);
    EXPECT_EQ(e1->values.data()[0], &a);
    EXPECT_EQ(e1->values.data()[1], &b);
    EXPECT_EQ(findInStringSet(set, "mai"), nullptr);
    // The entry is deleted by hand ahead of destroy. Its values a and b are stack objects, so
    // neither step may free the symbols an entry points to.
    delete e1;
    set.destroy();
}

TEST(DatabaseSymbolTable, LabelsByAddress)
{
    SymbolTable table;
    Label *unnamed = table.newLabel(addr(0x2000), "");
    table.newLabel(addr(0x1000), "start");
    table.newLabel(addr(0x3000), "end");
    EXPECT_EQ(unnamed->name, nullptr);
    ASSERT_NE(table.labelAt(addr(0x2000)), nullptr);
    EXPECT_EQ(table.labelAt(addr(0x2000))->value, unnamed);
    EXPECT_EQ(table.labelAt(addr(0x2001)), nullptr);

    // The nearest entry at or below the address answers: 0x1FFF lies between 0x1000 and 0x2000 and
    // gives "start". 0x0FFF is below the first label and has no entry, while 0x2001 finds the
    // unnamed label.
    struct Case {
        uint64_t at;
        const char *found;
    } cases[] = {
        {0x0FFF, "(none)"}, {0x1000, "start"}, {0x1FFF, "start"}, {0x2001, ""},
        {0x3000, "end"},    {0x9000, "end"},   // above the last label: the last one
    };
    for (const Case &c : cases)
        EXPECT_STREQ(nameAt(table.symbolAtOrBefore(addr(c.at))), c.found) << std::hex << c.at;

    Label *named = static_cast<Label *>(table.labelAt(addr(0x1000))->value);
    EXPECT_EQ(named->kind, SymLabel);
    EXPECT_EQ(named->name, named->linkName);
    EXPECT_EQ(named->location.kind, LocAddress);

    // Several symbols at one address chain behind the first.
    Symbol *comment = new Symbol(SymComment, addr(0x1000));
    comment->name = table.addName("a comment", comment);
    table.addSymbolAt(addr(0x1000), comment);
    AddrLocation *e = table.labelAt(addr(0x1000));
    ASSERT_NE(e->chain, nullptr);
    EXPECT_EQ(e->chain->value, comment);
    EXPECT_EQ(table.addressTable()->count(), 3);

    Label *walk = table.addWalkLabel(addr(0x5000));
    EXPECT_EQ(table.walkLabels.find(addr(0x5000))->value, walk);
    EXPECT_EQ(table.labelAt(addr(0x5000)), nullptr);
}

TEST(DatabaseSymbolTable, FindByName)
{
    SymbolTable table;
    table.newLabel(addr(0x100), "x");
    Variable *v = new Variable;
    v->location.initAt(LocAddress, addr(0x8000));
    v->name = v->linkName = table.addName("x", v);
    table.addVariable(v);
    Variable *onlyVar = new Variable;
    onlyVar->name = table.addName("y", onlyVar);
    table.addSymbolAt(addr(0x200), onlyVar);

    SymbolList out;
    EXPECT_FALSE(table.findSymbols("nothing", out));
    EXPECT_TRUE(table.findSymbols("x", out));
    EXPECT_EQ(out.count(), 2);
    out.clear();
    EXPECT_TRUE(table.findCodeSymbols("x", out));
    EXPECT_EQ(out.count(), 1);
    out.clear();
    EXPECT_FALSE(table.findCodeSymbols("y", out));   // a variable only
    // The result says whether the list holds something, not whether this call added to it, so a
    // caller has to clear the list first to learn about its own name.
    out.append(v);
    EXPECT_TRUE(table.findCodeSymbols("y", out));    // the list already held one

    // findVariable wants a variable with a location entry.
    EXPECT_EQ(table.findVariable("x"), nullptr);
    // The variable's own location field is not enough for findVariable; it wants an entry in the
    // locations list, which addLocation fills.
    v->addLocation(v->location, addr(0), -1);
    EXPECT_EQ(table.findVariable("x"), v);
    EXPECT_EQ(table.findVariableAt(addr(0x8000)), v);
    EXPECT_EQ(table.findVariableAt(addr(0x8001)), nullptr);
    EXPECT_EQ(table.variables.count(), 1);
}

// The lookup by a variable's location answers as a walk over every filed
// variable does: the first by filing address, then by filing order.
Variable *walkForVariableAt(SymbolTable &table, uint64_t address)
{
    Location want;
    want.initAt(LocAddress, addr(address));
    // Only the entries in locations are compared. The address in v->location decides where the
    // variable comes in the walk but is not matched itself, so a variable can be filed at 0x300
    // and found at 0x1000.
    for (AddrLocation *e = table.variables.first(); e; e = table.variables.next(e))
        for (AddrLocation *c = e; c; c = c->chain) {
            Variable *v = static_cast<Variable *>(c->value);
            for (int i = 0; i < v->locations.count(); i++)
                if (Location::equals(v->locations.data()[i]->location, &want))
                    return v;
        }
    return nullptr;
}

TEST(DatabaseSymbolTable, VariableAtAddressMatchesWalk)
{
    SymbolTable table;
    auto file = [&](const char *name, uint64_t filedAt, std::initializer_list<uint64_t> at) {
        Variable *v = new Variable;
        v->name = table.addName(name, v);
        v->location.initAt(LocAddress, addr(filedAt));
        for (uint64_t a : at) {
            Location where;
            where.initAt(LocAddress, addr(a));
            v->addLocation(where, addr(0), -1);
        }
        table.addVariable(v);
        return v;
    };
    Variable *late = file("late", 0x300, {0x1000, 0x2000});
    Variable *sameFiling = file("sameFiling", 0x300, {0x1000, 0x5000});
    Variable *early = file("early", 0x100, {0x2000});   // filed later, walked first
    Variable *constant = file("constant", 0x50, {});
    Location notAnAddress;
    // Holds the number 0x3000 but as a constant, so the lookup of address 0x3000 has to compare
    // the kind too.
    notAnAddress.kind = LocConstant;
    notAnAddress.value = 0x3000;
    constant->addLocation(notAnAddress, addr(0), -1);
    table.addVariable(late);   // filed twice: its first place counts
    Variable *unplaced = file("unplaced", 0x400, {});
    Variable *unplacedLow = file("unplacedLow", 0x80, {});
    VariableLocation *placeholder = new VariableLocation;
    unplacedLow->locations.append(placeholder);
    // The second address has its low 32 bits clear, so a comparison cut to 32 bits would take it
    // for address 0, which is probed as well.
    file("high", 0xFFFFFFFF0ull, {0x7000, 0xFFFFFFFF00000000ull});

    const uint64_t probes[] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0xFFFFFFFF00000000ull, 0};
    auto agree = [&](const char *when) {
        for (uint64_t at : probes)
            EXPECT_EQ(table.findVariableAt(addr(at)), walkForVariableAt(table, at)) << when << std::hex << " 0x" << at;
    };
    agree("filed: ");
    // late and sameFiling share filing address 0x300 and location 0x1000, so the one filed first
    // wins. For 0x2000 early beats late although it was filed afterwards, because 0x100 comes
    // before 0x300.
    EXPECT_EQ(table.findVariableAt(addr(0x1000)), late);
    EXPECT_EQ(table.findVariableAt(addr(0x2000)), early);
    EXPECT_EQ(table.findVariableAt(addr(0x5000)), sameFiling);
    EXPECT_EQ(table.findVariableAt(addr(0x3000)), nullptr);

    // Variables filed before their locations were known take them later,
    // and win where the walk meets them first.
    Location where;
    where.initAt(LocAddress, addr(0x1000));
    unplaced->addLocation(where, addr(0), -1);
    where.initAt(LocAddress, addr(0x4000));
    unplaced->addLocation(where, addr(0), -1);
    // The location is written straight into the entry, without addLocation, so the table gets no
    // call that could tell it about the change.
    placeholder->location = new Location(where);
    placeholder->ownsLocation = true;
    where.initAt(LocAddress, addr(0x2000));
    unplacedLow->addLocation(where, addr(0), -1);
    agree("placed later: ");
    // unplaced is filed at 0x400, behind late at 0x300, and so does not take over 0x1000.
    // unplacedLow at 0x80 comes before unplaced for 0x4000 and before early for 0x2000.
    EXPECT_EQ(table.findVariableAt(addr(0x1000)), late);
    EXPECT_EQ(table.findVariableAt(addr(0x4000)), unplacedLow);
    EXPECT_EQ(table.findVariableAt(addr(0x2000)), unplacedLow);
}

TEST(DatabaseSymbolTable, DataItems)
{
    SymbolTable table;
    // The length is set after the item is filed, so a lookup has to read it at that moment. The
    // end is exclusive: an item at 0x100 with length 3 covers 0x100 to 0x102, and 0x103 finds
    // nothing.
    DataItem *low = table.addDataItem(addr(0x100), 0);
    low->length = 3;
    DataItem *str = table.addDataItem(addr(0x200), 0);
    str->length = 6;
    struct Case {
        uint64_t at;
        DataItem *item;
    } cases[] = {{0x0FF, nullptr}, {0x100, low}, {0x102, low}, {0x103, nullptr},
                 {0x200, str},     {0x203, str}, {0x205, str}, {0x206, nullptr}};
    for (const Case &c : cases)
        EXPECT_EQ(table.findDataItemAt(addr(c.at)), c.item) << std::hex << c.at;
    EXPECT_EQ(str->kind, 0);
    EXPECT_EQ(table.addDataItem(addr(0x300), 2)->length, 1);
}

TEST(DatabaseSymbolTable, BaseNameAndModuleEntries)
{
    struct Case {
        const char *path, *base;
    } cases[] = {{"/usr/src/main.c", "main.c"}, {"main.c", "main.c"}, {"C:main.c", "main.c"},
                 {"dir\\sub\\x.h", "x.h"},     {"src/", ""}};
    for (const Case &c : cases)
        EXPECT_STREQ(baseName(c.path), c.base) << c.path;

    SymbolTable table;
    Module *m = new Module(nullptr, "unit");
    m->sourceFiles.append(new SourceFile(m, "/src/a.c"));
    m->sourceFiles.append(new SourceFile(m, "a.c"));
    m->sourceFiles.append(new SourceFile(m, "/src/b.c"));
    table.addModule(m);
    PtrArray<SourceFile> found;
    EXPECT_TRUE(table.findModuleEntries("a.c", found));
    EXPECT_EQ(found.count(), 2);
    // Unlike findCodeSymbols, the result is about this call alone: it is false although found
    // still holds the two files from the call before.
    EXPECT_FALSE(table.findModuleEntries("c.c", found));
    EXPECT_EQ(m->findSourceFile("/src/b.c"), m->sourceFiles.data()[2]);
    EXPECT_EQ(m->findSourceFile("b.c"), nullptr);

    // Line lookup through the modules' line tables.
    SourceFile *b = m->sourceFiles.data()[2];
    b->lines.addLine(b, addr(0x1000), 10);
    b->lines.addLine(b, addr(0x1008), 11);
    b->lines.addLine(b, addr(0x1010), 12);
    b->lines.sortByAddress();
    LineRecord *r = table.findLineAt(addr(0x100A));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->line, 11);
    EXPECT_EQ(table.findLineAt(addr(0x1010)), nullptr);   // the last record has length 0
}

TEST(DatabaseSymbolTable, DestructionFreesEverythingFiledOnce)
{
    // Run under the leak checker: everything reachable from the table is
    // freed exactly once, whatever the number of places it is filed in.
    SymbolTable *table = new SymbolTable;
    Function *f = new Function;
    f->location.initAt(LocAddress, addr(0x400));
    f->name = f->linkName = table->addName("f", f);
    table->addFunction(f);
    Scope *body = new Scope;
    body->base = addr(0x400);
    body->size = 0x20;
    Scope *inner = new Scope;
    body->addChild(inner);
    f->scopes.append(body);
    Variable *param = new Variable;
    param->name = table->addName("p", param);
    param->addLocation(Location(), addr(0), -1);
    f->parameters.append(param);
    Variable *local = new Variable;
    local->scope = inner;
    // The local sits in both the inner scope and its parent, so deleting each scope's symbols
    // without keeping track would free it twice.
    inner->addSymbol(local);
    body->addSymbol(local);

    Variable *global = new Variable;
    global->location.initAt(LocAddress, addr(0x9000));
    global->name = table->addName("g", global);
    table->addVariable(global);
    table->newLabel(addr(0x400), "f_label");
    table->addWalkLabel(addr(0x410));
    table->addDataItem(addr(0x9000), 0);
    table->indirectJumps.insertRange(addr(0x420), addr(0x9100));
    table->addJumpTargetLabel(addr(0x420), addr(0x430));
    table->addBasicTypes();
    table->pointerType(4);
    Module *m = new Module(nullptr, "m");
    SourceFile *sf = new SourceFile(m, "m.c");
    sf->lines.addLine(sf, addr(0x400), 1);
    m->sourceFiles.append(sf);
    table->addModule(m);
    // There is no expectation to fail here: without a leak checker only a crash from a double
    // delete would show.
    delete table;
}
