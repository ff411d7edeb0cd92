/*
 * Checks the listings of symbols, call tree, strings, type tree and jump tables against their
 * exact hypertext. The fixture writes a small file with two strings and a jump table, maps it at
 * 0x1000 and makes it the current binary of the global project. Each test fills the symbol table
 * directly, or lets the jump table command fill it, and then runs the command through listingRun.
 * That helper points the shared context at a recording view, checks the returned status and hands
 * back the text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "commands/JumpTablesCommand.h"
#include "commands/ListingCommands.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/database/Type.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "tests/support/RecordingApp.h"

namespace {

Address listingAddress(uint64_t value)
{
    Address a;
    a.setValue(value);
    return a;
}

// Runs a listing command into a recording view of its spec; the view keeps
// what earlier runs wrote unless told otherwise.
std::string listingRun(Command &command, const char *args, int expected = 1, bool fresh = true)
{
    BaseView *view = commandContext.createView(command.viewSpec().c_str());
    // A view of the same spec may still hold the text of an earlier run, so a comparison with the
    // whole text needs it emptied.
    if (fresh)
        recordOf(view)->text = "";
    commandContext.output = view;
    commandContext.projectRef = &commandContext.project;
    EXPECT_EQ(command.execute(args, commandContext), expected) << args;
    return recordOf(view)->text.c_str();
}

// A binary over a small file of bytes, one segment mapping address 0x1000
// to offset 0.
struct ListingFixture : ::testing::Test {
    RecordingSession session;
    Project &project = commandContext.project;
    char path[32] = "/tmp/kivlistXXXXXX";
    BinaryFile *binary = nullptr;

    void SetUp() override
    {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // The first string takes 6 bytes and its zero stands at 0x1006, so the 300 x characters
        // start at 0x1007 and their zero stands at 0x1133.
        std::string bytes = "a\tb@c\n";
        bytes += '\0';
        bytes += std::string(300, 'x');
        bytes += '\0';
        // Blank filling up to offset 0x180 puts the table at 0x1180. The subtraction is unsigned,
        // so the strings before it must stay shorter than 0x180 bytes.
        bytes += std::string(0x180 - bytes.size(), '\0');
        // A jump table at 0x1180: twelve addresses inside the segment.
        for (uint32_t i = 0; i < 12; i++) {
            // The targets run from 0x1000 to 0x10B0 in steps of 0x10. With 48 bytes of table the
            // file ends at 0x1B0, so targets and table both lie in the one segment.
            uint32_t target = 0x1000 + 0x10 * i;
            bytes.append(reinterpret_cast<const char *>(&target), 4);
        }
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        // The project is global, so whatever an earlier test left in it goes before the new binary
        // is made.
        project.reset();
        binary = new BinaryFile(path);
        ASSERT_TRUE(binary->open());
        Section *segment = new Section(binary, 0, (uint32_t)bytes.size());
        segment->address.setValue(0x1000);
        segment->flags = SectRead | SectExecute;
        binary->addSegment(segment);
        // From here on the fixture only resets the project and does not delete the binary itself.
        project.addBinary(binary);
        commandContext.currentBinary = binary;
    }
    void TearDown() override
    {
        project.reset();
        std::remove(path);
    }

    Proc *proc(uint64_t entry, const char *name)
    {
        Proc *p = binary->symbols.procedures.add(listingAddress(entry));
        // Without a name the procedure is listed by its address, which the call tree test relies
        // on.
        if (name)
            p->name = binary->symbols.addName(name, p);
        return p;
    }
    static void call(Proc *from, Proc *to)
    {
        // The edge is entered at both ends so that callees and callers agree. The tree prints
        // callees in the order of these calls.
        from->callees.append(to);
        to->callers.append(from);
    }
};

} // namespace

TEST_F(ListingFixture, SymbolsListInAddressOrderWithRunningNumbers)
{
    SymbolTable &symbols = binary->symbols;
    // Labels go in from the highest address down, so the expected order cannot come from the order
    // of insertion. The last one added, at 0x2000, must be number 0, and number 299 stands at
    // 0x2000 + 4 * 299 = 0x24AC.
    for (int i = 299; i >= 0; i--)
        symbols.newLabel(listingAddress(0x2000 + 4 * i), i == 0 ? "odd@name" : "l");
    std::string text = listingRun(showSymbolsCommand, "");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "   0: @kiv 0x00002000@00002000@ - odd@@name\n");
    int lines = 0;
    size_t last = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1), lines++)
        last = at;
    EXPECT_EQ(lines, 300);
    EXPECT_NE(text.find(" 299: @kiv 0x000024AC@000024AC@ - l\n"), std::string::npos);
    (void)last;
}

TEST_F(ListingFixture, TheCallTreeStopsAtRecursionAndRepeatsSharedCallees)
{
    Proc *root = proc(0x1000, "root");
    Proc *a = proc(0x1010, "a");
    Proc *b = proc(0x1020, nullptr);
    Proc *self = proc(0x1030, "self");
    // The calls form two loops, a with b and self with itself. A procedure already on the path
    // from the root is not printed again, so b under a ends there. Under root, b is a new path and
    // shows a once more.
    call(root, a);
    call(a, b);
    call(b, a);
    call(root, self);
    call(self, self);
    call(root, b);
    std::string text = listingRun(showCallTreeCommand, "");
    String e[4];
    root->location.print(e[0]);
    a->location.print(e[1]);
    b->location.print(e[2]);
    self->location.print(e[3]);
    // Builds one expected line with four blanks per level. A named procedure shows its name and
    // has the address in a trailing comment; an unnamed one shows the address as link text and has
    // no comment.
    auto line = [&](int depth, int i, const char *name) {
        std::string s(4 * depth, ' ');
        s += std::string("@kiv ") + e[i].c_str() + "@" + (name ? name : e[i].c_str()) + "@()";
        return s + (name ? std::string("  // ") + e[i].c_str() : "") + "\n";
    };
    EXPECT_EQ(text, line(0, 0, "root") + line(1, 1, "a") + line(2, 2, nullptr) + line(1, 3, "self") +
                        line(1, 2, nullptr) + line(2, 1, "a"));
}

TEST_F(ListingFixture, TheCallTreeIndentsDeepLevelsBy256Blanks)
{
    Proc *previous = proc(0x1000, "p0");
    // Each procedure calls just the next one and sits at 0x1000 + depth, so the address alone
    // finds the line of a given depth.
    for (int i = 1; i < 70; i++) {
        Proc *next = proc(0x1000 + i, "p");
        call(previous, next);
        previous = next;
    }
    std::string text = listingRun(showCallTreeCommand, "");
    // The blanks before the line of the procedure at that depth.
    auto indent = [&](int depth) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "@kiv 0x%08X@", 0x1000 + depth);
        size_t at = text.find(entry);
        // On the first line rfind finds no line break and returns npos, and adding 1 wraps that to
        // 0, the start of the text.
        size_t start = text.rfind('\n', at) + 1;
        return at - start;
    };
    // Four blanks a level give 63 * 4 = 252 and 64 * 4 = 256. Depth 69 would need 276 and stays at
    // 256.
    EXPECT_EQ(indent(63), 252u);
    EXPECT_EQ(indent(64), 256u);
    EXPECT_EQ(indent(69), 256u);
}

TEST_F(ListingFixture, StringsAreEscapedCutAndAppended)
{
    binary->symbols.addDataItem(listingAddress(0x1000), 0);
    binary->symbols.addDataItem(listingAddress(0x1007), 0);
    // This item is added with 1 where the others have 0, and it must not appear in the list.
    binary->symbols.addDataItem(listingAddress(0x1004), 1);
    std::string text = listingRun(stringsCommand, "");
    // Tab and line break come out as escapes, the '@' is doubled for the hypertext, and the 300
    // characters of the second string are cut to 248.
    EXPECT_EQ(text, "@hd -a 0x00001000@0x00001000@  \"a\\tb@@c\\n\"\n"
                    "@hd -a 0x00001007@0x00001007@  \"" + std::string(248, 'x') + "\"\n");
    std::string twice = listingRun(stringsCommand, "", 1, false);
    EXPECT_EQ(twice, text + text);
}

TEST_F(ListingFixture, TypeTreesPrintTheChainFromTheInnermostType)
{
    SymbolTable &symbols = binary->symbols;
    symbols.addBasicTypes();
    Type *s = new Type;
    s->kind = TypeStruct;
    s->name = "S";
    symbols.addType(s);
    Type *alias = new Type;
    alias->kind = TypeTypedef;
    alias->name = "T";
    alias->target = s;
    symbols.addType(alias);
    // The expected text is made with Type::print itself, so the test fixes the order and the
    // separators and not the layout of a type: the struct first, a blank line, then the typedef.
    String inner, outer;
    Type::print(s, inner, true, true);
    Type::print(alias, outer, true, false);
    EXPECT_EQ(listingRun(showTypeTreeCommand, "T"), std::string(inner.c_str()) + ";\n\n" + outer.c_str() + ";\n");
    // An unknown name is no failure: listingRun still expects status 1, with nothing printed.
    EXPECT_EQ(listingRun(showTypeTreeCommand, "NoSuchType"), "");
}

TEST_F(ListingFixture, JumpTableDefinitionsCheckTheirOptions)
{
    std::string f = std::string(" -f ") + path;
    struct Case {
        // Each line lacks or spoils one option. In the third the type itself passes, but the x
        // behind a4 keeps the -n 2 after it from counting, so the entry count is what is reported.
        std::string args, text;
    } cases[] = {
        {"-z -j 1000 -t 1010 -m a4 -l 2" + f, "Missing jump table entry count (-n option)"},
        {"-j 1000 -t 1010 -m q4 -n 2", "Invalid jump table type (-m option).\n"},
        {"-j 1000 -t 1010 -m a4x -n 2" + f, "Missing jump table entry count (-n option)"},
        {"-j 1000 -n 1", "Missing jump table address (-t option)"},
        {"-t 1000 -n 1", "Missing jump instruction address (-j option)"},
        {"-j 1000 -t 1000 -n 1 -f /no/such/file", "Specified file name does not exist (-f option)."},
    };
    for (auto &c : cases) {
        std::string text = listingRun(jumpTablesCommand, c.args.c_str(), 0);
        EXPECT_NE(text.find(c.text), std::string::npos) << c.args << "\n" << text;
    }
    // None of the refused definitions may leave a record behind.
    EXPECT_EQ(binary->symbols.indirectJumps.count(), 0);
}

TEST_F(ListingFixture, JumpTablesAreDefinedReadAgainAndListed)
{
    std::string f = std::string(" -f ") + path;
    // Addresses are hexadecimal with or without 0x, so 1000 is found again at 0x1000. A count of 0
    // leaves the number of entries to the command.
    EXPECT_EQ(listingRun(jumpTablesCommand, ("-z -j 1000 -t 1180 -m a4 -n 0" + f).c_str(), 1), "");
    AddrLocation *entry = binary->symbols.indirectJumps.find(listingAddress(0x1000));
    ASSERT_NE(entry, nullptr);
    IndirectJump *jump = static_cast<IndirectJump *>(entry->value);
    EXPECT_EQ(jump->kind, (int)JumpAbs4);
    EXPECT_GE(jump->targets.count(), 12);
    int count = jump->targets.count();
    // A second definition keeps the record's kind and adds no target twice.
    listingRun(jumpTablesCommand, ("-j 0x1000 -t 0x1180 -m o4 -n 12" + f).c_str(), 1);
    // The second definition asked for o4, so an unchanged kind shows that the first one won.
    EXPECT_EQ(jump->kind, (int)JumpAbs4);
    EXPECT_EQ(jump->targets.count(), count);

    // The check above allows more than 12 targets, so the surplus goes before the list is compared
    // as a whole.
    while (jump->targets.count() > 12)
        jump->targets.removeLast();
    // Into a plain stream, which receives the hypertext itself.
    String list;
    commandContext.output = &list;
    EXPECT_EQ(jumpTablesCommand.execute("-z", commandContext), 1);
    std::string expected = "@dis -a 0x00001000@0x00001000@  ->  @hd -a 0x00001180@0x00001180@ [12] = { ";
    for (int i = 0; i < 12; i++) {
        char target[64];
        // Five targets stand on a line: numbers 5 and 10 follow a line break and three tabs where
        // the others follow a comma.
        std::snprintf(target, sizeof target, "@hd -a 0x%08X@0x%08X@", 0x1000 + 0x10 * i, 0x1000 + 0x10 * i);
        expected += std::string(i == 0 ? "" : i % 5 == 0 ? "\n\t\t\t" : ", ") + target;
    }
    expected += " }\n";
    EXPECT_EQ(std::string(list.c_str()), expected);
}
