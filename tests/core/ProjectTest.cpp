/*
 * Checks the project object end to end: saving and loading project files, replaying recorded
 * commands by group, reading target templates, the order of the analysis, the project tree and
 * lookups in libraries. Fake commands, a fake binary and a trace view append to one shared text,
 * steps, so a test can compare what ran, and in which order, with a single string. The fixture
 * works on the global project of commandContext, which is why its state is cleaned after each
 * test. Files go to a temporary directory of their own, and saved projects are compared byte for
 * byte with a golden file.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/Command.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "core/database/Function.h"
#include "core/database/IndirectJump.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"
#include "processors/m68k/M68kDisassembler.h"
#include "tests/support/RecordingApp.h"

namespace {

// What the fake commands, the fake binary and the trace saw, in order.
std::string steps;
// SetUp points it at the fixture's project. A test that loads into another Project must redirect
// it first, or FakeOpen adds the binaries to the wrong one.
Project *target;   // the project the fake commands work on

struct StepCommand : Command {
    using Command::Command;
    int execute(const char *args, CommandContext &) override
    {
        // The logged name tells apart the instances that share this class, t-step and load-types.
        steps += name().c_str();
        steps += std::string(" ") + args + "\n";
        return 1;
    }
};

// Appends a line to the group it runs in, once.
struct GrowCommand : Command {
    using Command::Command;
    int execute(const char *args, CommandContext &) override
    {
        // The argument is the group name: "t-grow G" replayed from group G lengthens G while it is
        // being walked.
        target->addPhaseCommand(args, "t-step grown");
        return 1;
    }
};

Address at(uint64_t value)
{
    Address a;
    a.setValue(value);
    return a;
}

void addJump(BinaryFile *binary, uint64_t jump, uint64_t table, int kind, int targets)
{
    IndirectJump *record = new IndirectJump(at(jump), at(table));
    record->kind = kind;
    // The target addresses are arbitrary; the saved line shows just how many there are, so 3
    // targets end up as "-n 3".
    for (int i = 0; i < targets; i++)
        record->targets.append(at(table + 0x100 + i));
    binary->symbols.indirectJumps.insertIndirectJump(record);
}

// The binaries of the golden project: a main binary with one indirect jump
// (and a jump-target label filed beside it) and a library with one.
void addGoldenBinaries(Project &p)
{
    BinaryFile *main = new BinaryFile("/data/prog.exe");
    BinaryFile *library = new BinaryFile("/data/KERNEL32.dll");
    addJump(main, 0x401234, 0x402000, JumpAbs4, 3);
    main->symbols.addJumpTargetLabel(at(0x401234), at(0x401300));
    // Addresses above 32 bits are used to cover the wide form: this jump is written with 16 digits
    // as 0x0000000100001000, the one of the main binary with 8 as 0x00401234.
    addJump(library, 0x100001000ull, 0x100002000ull, JumpOff4, 2);
    p.addBinary(main);
    p.addBinary(library);
    // Adding the main binary again must not list it twice: the saved file opens it once and has
    // one jump table line for each of the two tables.
    p.addBinary(main);
}

// "open" as the replay sees it: it brings back the binaries with the jump
// tables that the analysis would restore from the group "JumpTables".
struct FakeOpen : Command {
    using Command::Command;
    int execute(const char *args, CommandContext &) override
    {
        steps += std::string("open ") + args + "\n";
        // After this a loaded project knows each jump table twice, from the binaries and from the
        // replayed group, and a save still has to write it once.
        addGoldenBinaries(*target);
        return 1;
    }
};

// The commands are registered by address and stay registered across tests, so they need static
// storage.
StepCommand stepCommand("t-step", "", "");
StepCommand loadTypesCommand("load-types", "", "");
GrowCommand growCommand("t-grow", "", "");
FakeOpen fakeOpen("open", "", "");

struct StepTrace : BaseView {
    // The text brings its own line end, so none is added here.
    void append(const char *text) override { steps += std::string("trace ") + text; }
};

struct KeepTree : TreeView {
    void setTree(TreeStream *root) override { m_root = root; }
};

struct ProjectFixture : ::testing::Test {
    RecordingSession session;
    // The core's own project: the core traces into its trace view.
    Project &project = commandContext.project;
    StepTrace trace;
    // The test framework builds a new fixture for every test, so mkdtemp finds the X characters in
    // place each time.
    char dir[32] = "/tmp/kivprjXXXXXX";

    void SetUp() override
    {
        // SetUp runs before every test, but the registry outlives the fixture, so the commands are
        // registered once per process.
        static bool registered;
        if (!registered) {
            registered = true;
            registerCommand(&stepCommand);
            registerCommand(&loadTypesCommand);
            registerCommand(&growCommand);
            registerCommand(&fakeOpen);
        }
        steps.clear();
        target = &project;
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override
    {
        project.reset();
        // reset keeps the trace view and the support directory, so both are cleared by hand. The
        // trace member dies with the fixture, and the global project must not go on pointing at
        // it.
        project.setTraceView(nullptr);
        project.setSupportDirectory("");
        std::system((std::string("rm -rf ") + dir).c_str());
    }

    std::string file(const char *name) { return std::string(dir) + "/" + name; }
    // Binary mode writes the bytes as given, so tests can place "\r\n" and zero bytes exactly.
    void write(const char *name, const std::string &text) { std::ofstream(file(name), std::ios::binary) << text; }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Gives one line per group, with each command in brackets so that leading tabs or blanks in a
    // stored command show up in a comparison.
    std::string groups(Project &p)
    {
        std::string out;
        for (int i = 0; i < p.groups.count(); i++) {
            out += p.groups.at(i)->name.c_str();
            out += ":";
            for (int j = 0; j < p.groups.at(i)->commands.count(); j++)
                out += std::string(" [") + p.groups.at(i)->commands.at(j)->c_str() + "]";
            out += "\n";
        }
        return out;
    }
};

const std::string golden = std::string(KIV_SOURCE_DIR) + "/tests/core/golden/project.kpj";

} // namespace

TEST_F(ProjectFixture, SavesTheGoldenFileAndLoadsItBack)
{
    addGoldenBinaries(project);
    project.addPhaseCommand("CodeLabels", "add-code-label -z 0x401000 start");
    project.addPhaseCommand("TypeFiles", "load-types -z /s/Prototypes/libc.h");
    // The second CodeLabels line comes after a TypeFiles line but joins the existing group; groups
    // keep the order in which they were first used.
    project.addPhaseCommand("CodeLabels", "add-proc -z 0x401100");
    ASSERT_EQ(project.save(String(file("a.kpj").c_str())), 1);
    EXPECT_EQ(read(file("a.kpj")), read(golden));

    Project loaded;
    // Must happen before load, which runs the "open" line of the file.
    target = &loaded;
    ASSERT_EQ(loaded.load(String(file("a.kpj").c_str())), 1);
    // Loading runs the lines under Files but only stores the phase lines: load-types is registered
    // as well and yet leaves no step. The library has no open line of its own.
    EXPECT_EQ(steps, "open -z /data/prog.exe\n");
    EXPECT_STREQ(loaded.path.c_str(), file("a.kpj").c_str());
    EXPECT_EQ(groups(loaded),
              "CodeLabels: [add-code-label -z 0x401000 start] [add-proc -z 0x401100]\n"
              "TypeFiles: [load-types -z /s/Prototypes/libc.h]\n"
              "JumpTables: [jumptbls -z -j 0x00401234 -t 0x00402000 -m a4 -n 3 -f /data/prog.exe]"
              " [jumptbls -z -j 0x0000000100001000 -t 0x0000000100002000 -m o4 -n 2 -f /data/KERNEL32.dll]\n");

    // Saving the loaded project writes the jump tables once: the same file.
    ASSERT_EQ(loaded.saveToOwnPath(), 1);
    EXPECT_EQ(read(file("a.kpj")), read(golden));
}

TEST_F(ProjectFixture, AFileWithARecordedJumpTableGroupStillLoads)
{
    // Written by a writer that kept the replayed group beside the fresh block.
    std::string old = read(golden);
    std::string group = "  At JumpTables {\n     jumptbls -z -j 0x00401234 -t 0x00402000 -m a4 -n 3 -f /data/prog.exe\n  }\n";
    old.insert(old.find("  At JumpTables {"), group);
    // The old text now holds two JumpTables groups, the inserted one with 1 line and the golden
    // one with 2.
    write("old.kpj", old);
    ASSERT_EQ(project.load(String(file("old.kpj").c_str())), 1);
    // Groups of the same name are merged on loading, so the count is 1 + 2 = 3, duplicates
    // included.
    EXPECT_EQ(project.findGroup("JumpTables")->commands.count(), 3);
    ASSERT_EQ(project.save(String(file("new.kpj").c_str())), 1);
    // The save must come back to the two lines for the tables in the binaries, whatever the
    // replayed group holds.
    EXPECT_EQ(read(file("new.kpj")), read(golden));
}

TEST_F(ProjectFixture, ReadsProjectFilesLineExactly)
{
    // With 607 characters this line shows that project files are not cut into pieces at 511 as
    // settings files are.
    std::string longLine = "t-step " + std::string(600, 'a');
    // Each block covers one reading rule. A group name ends at the first blank, so "Two words"
    // becomes Two. Carriage returns are dropped. "Patches { " with a trailing blank is no block
    // header, so its contents are ignored, and so is the top-level JumpTables block. The later "At
    // Two" continues the first group, and a last line without a line end still counts.
    write("edge.kpj", "# comment\n"
                      "Patches {\n"
                      "  At Two words {\n"
                      "\tadd-proc -z 0x10\n"
                      "    " + longLine + "\n"
                      "  }\n"
                      "not a group line\n"
                      "  At Init {\r\n"
                      "  add-comment -z x\r\n"
                      "  }\r\n"
                      "}\n"
                      "Patches { \n"
                      "  At Ignored {\n"
                      "    never\n"
                      "  }\n"
                      "}\n"
                      "Files {\n"
                      "\t  t-step a\n"
                      "#  /data/lib\n"
                      "}\n"
                      "JumpTables {\n"
                      "t-step never\n"
                      "}\n"
                      "Patches {\n"
                      "  At Two {\n"
                      "    second block");
    ASSERT_EQ(project.load(String(file("edge.kpj").c_str())), 1);
    // Leading blanks of a phase command are dropped, but a leading tab is kept as part of it.
    EXPECT_EQ(groups(project), "Two: [\tadd-proc -z 0x10] [" + longLine + "] [second block]\n"
                               "Init: [add-comment -z x]\n");
    // Under Files both tabs and blanks before a command are skipped, and the line starting with
    // '#' is not run.
    EXPECT_EQ(steps, "t-step a\n");
}

TEST_F(ProjectFixture, EmptyAndMissingFiles)
{
    ASSERT_EQ(project.save(String(file("empty.kpj").c_str())), 1);
    // A project without binaries and commands has no blocks to write, so its file is empty, and
    // such a file loads as a valid project.
    EXPECT_EQ(read(file("empty.kpj")), "");
    ASSERT_EQ(project.load(String(file("empty.kpj").c_str())), 1);
    EXPECT_STREQ(project.path.c_str(), file("empty.kpj").c_str());
    EXPECT_EQ(project.groups.count(), 0);

    EXPECT_EQ(project.load(String(file("missing.kpj").c_str())), 0);
    // A load that fails leaves the path of the last successful one.
    EXPECT_STREQ(project.path.c_str(), file("empty.kpj").c_str());
    EXPECT_EQ(project.save(String(file("no/such/dir.kpj").c_str())), 0);
}

TEST_F(ProjectFixture, NamesGroupsAndReset)
{
    // The name is what follows the last slash, backslash or colon, so "a/b:c" gives "c" and a path
    // ending in a separator gives an empty name.
    struct Case { const char *path, *name; } cases[] = {
        {"/a/b/prog.exe", "prog.exe"}, {"C:\\dir\\prog", "prog"}, {"c:prog", "prog"},
        {"plain", "plain"}, {"a/b:c", "c"}, {"dir/", ""},
    };
    for (const Case &c : cases) {
        project.setName(c.path);
        EXPECT_STREQ(project.name.c_str(), c.name) << c.path;
    }
    project.setSupportDirectory("C:\\kiv\\support");
    EXPECT_STREQ(project.supportDirectory(), "C:/kiv/support");

    // A line that a replayed line appends to its group runs in the same replay.
    project.addPhaseCommand("G", "t-grow G");
    project.runPhaseCommands("G");
    // Replaying a group that does not exist does nothing.
    project.runPhaseCommands("none");
    EXPECT_EQ(steps, "t-step grown\n");

    project.setTraceView(&trace);
    project.readEnvironment("none.kte");
    BinaryFile *binary = new BinaryFile("/x");
    project.addBinary(binary);
    // reset has to clear this pointer too, because it would otherwise still name a binary that the
    // project no longer lists.
    commandContext.currentBinary = binary;
    project.reset();
    EXPECT_EQ(commandContext.currentBinary, nullptr);
    EXPECT_STREQ(project.name.c_str(), "Untitled");
    EXPECT_STREQ(project.path.c_str(), "Untitled");
    EXPECT_EQ(project.groups.count(), 0);
    EXPECT_EQ(project.firstBinary(), nullptr);
    EXPECT_TRUE(project.isTracing());   // the trace view and support directory stay
    EXPECT_STREQ(project.supportDirectory(), "C:/kiv/support");
}

TEST_F(ProjectFixture, ReadsTargetTemplates)
{
    project.setSupportDirectory(dir);
    project.setTraceView(&trace);
    // The rules covered: a repeated Name overwrites the earlier one, "Cpu:x86" without a blank
    // after the colon is ignored, keys are case-sensitive, lines starting with '#' are skipped and
    // a carriage return is not part of the value.
    write("T.kte", "# a template\n"
                   "Name: A\n"
                   "Name: B\n"
                   "Cpu:x86\n"
                   "OS: linux\r\n"
                   "#Name: C\n"
                   "Signature: sigs/libc.sig\n"
                   "type: lower.h\n"
                   "Type: libc.h\n");
    project.readEnvironment("T.kte");
    TargetTemplate *t = project.targetTemplate;
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name.c_str(), "B");
    EXPECT_STREQ(t->cpu.c_str(), "");
    EXPECT_STREQ(t->os.c_str(), "linux");
    ASSERT_EQ(t->signatures.count(), 1);
    EXPECT_EQ(std::string(t->signatures.at(0)->c_str()), file("sigs/libc.sig"));
    ASSERT_EQ(t->prototypes.count(), 1);
    // Type files are looked up in the Prototypes directory below the support directory, while
    // signature paths start at the support directory itself.
    EXPECT_EQ(std::string(t->prototypes.at(0)->c_str()), file("Prototypes/libc.h"));

    // A missing template keeps the one read before.
    project.readEnvironment("missing.kte");
    // The pointer itself is compared: a template that cannot be found must not replace or rebuild
    // the current object.
    EXPECT_EQ(project.targetTemplate, t);
    EXPECT_EQ(steps, "trace Reading environment file '" + file("T.kte") + "'.\n"
                     "trace Environment file '" + file("missing.kte") + "' not found.\n");
}

// A template names the m68k trap-name files in its directory; the next
// template without them leaves none configured.
TEST_F(ProjectFixture, TemplateNamesTheM68kTrapFiles)
{
    project.setSupportDirectory(dir);
    write("traps.txt", "A9F4 _ExitToShell\n");
    write("M.kte", "Name: Macintosh\nALineTraps: traps.txt\n");
    project.readEnvironment("M.kte");
    // The code in the file is hexadecimal without a prefix, and the file name in the template is
    // relative to the support directory.
    EXPECT_STREQ(lookupTrapName(0, 0xA9F4), "_ExitToShell");
    write("N.kte", "Name: other\n");
    project.readEnvironment("N.kte");
    EXPECT_EQ(lookupTrapName(0, 0xA9F4), nullptr);
}

namespace {

// A binary that records the loading steps and names one missing library.
struct FakeBinary : BinaryFile {
    // The format, model and CPU names together select the template: "FAKE", "32" and "x86" lead to
    // FAKE-32-x86.kte.
    explicit FakeBinary(const char *path) : BinaryFile(path) { format = "FAKE"; }
    const char *cpuName() override { return "x86"; }
    const char *modelName() override { return "32"; }
    void loadSegments() override { steps += "loadSegments\n"; }
    void loadLibraries() override
    {
        steps += "loadLibraries\n";
        libraries.append(new String("/nonexistent/libmissing.so"));
    }
    void buildFileMap() override { steps += "buildFileMap\n"; }
};

} // namespace

TEST_F(ProjectFixture, AnalyzesInTheOrderOfItsSteps)
{
    project.setSupportDirectory(dir);
    project.setTraceView(&trace);
    // The signature line stands between the two type lines to show that the kinds are handled in
    // separate steps: both type files load before the file map is built, the signature file only
    // after the JumpTables group.
    write("FAKE-32-x86.kte", "Name: Fake\nType: libc.h\nSignature: none.sig\nType: extra.h\n");
    // Created out of order: the phases decide when a group runs.
    const char *names[] = {"ProcInfo", "JumpTables", "Init", "CallDest", "Segments", "FileMap", "TypeFiles",
                           "Target", "ConstRanges", "SharedLibraryList", "CodeLabels"};
    for (const char *name : names)
        project.addPhaseCommand(name, (std::string("t-step ") + name).c_str());

    FakeBinary *binary = new FakeBinary("/fake/prog");
    project.analyze(binary);
    // Each group runs right after the step it belongs to, so commands replayed from Segments find
    // the segments loaded. The Init group runs before the template is even read. A missing library
    // or signature file is traced and the analysis goes on.
    EXPECT_EQ(steps, "t-step Init\n"
                     "trace Analyzing '/fake/prog' as a x86 32 FAKE binary file.\n"
                     "trace Reading environment file '" + file("FAKE-32-x86.kte") + "'.\n"
                     "t-step Target\n"
                     "loadSegments\n"
                     "t-step Segments\n"
                     "loadLibraries\n"
                     "t-step SharedLibraryList\n"
                     "trace Cannot open shared library '/nonexistent/libmissing.so'.\n"
                     "load-types -z " + file("Prototypes/libc.h") + "\n"
                     "load-types -z " + file("Prototypes/extra.h") + "\n"
                     "buildFileMap\n"
                     "t-step FileMap\n"
                     "t-step JumpTables\n"
                     "trace Failed to open signature file '" + file("none.sig") + "'\n"
                     "t-step CodeLabels\n"
                     "t-step TypeFiles\n"
                     "t-step CallDest\n"
                     "t-step ConstRanges\n"
                     "t-step ProcInfo\n"
                     "trace ********** Computing Call Tree *************\n\n");
    // The missing library must reach the user through the status log as well as the trace.
    EXPECT_NE(std::string(session.app.statusLog.c_str()).find("1:Cannot open shared library"), std::string::npos);
    // The missing library is listed as a plain binary, after the main one.
    ASSERT_EQ(project.binaries.count(), 2);
    EXPECT_EQ(project.firstBinary(), binary);
    EXPECT_STREQ(project.binaries.at(1)->path.c_str(), "/nonexistent/libmissing.so");
    EXPECT_EQ(project.analyzer.project, &project);
}

TEST_F(ProjectFixture, OpensOnlyRegularFilesAsLibraries)
{
    struct DeviceLibrary : BinaryFile {
        using BinaryFile::BinaryFile;
        // /dev/zero can be opened and never reaches an end of file, so the check must look at the
        // kind of file and not just at whether opening works.
        void loadLibraries() override { libraries.append(new String("/dev/zero")); }
    };
    project.analyze(new DeviceLibrary("/fake/prog"));
    // The refused library is still listed, like one that does not exist.
    ASSERT_EQ(project.binaries.count(), 2);
    EXPECT_NE(std::string(session.app.statusLog.c_str()).find("1:Cannot open shared library '/dev/zero'."),
              std::string::npos);
}

namespace {

// Writes the tree parent first, two blanks per level, with the command of a node in brackets where
// it has one.
void dumpTree(TreeStream *node, int depth, std::string &out)
{
    out += std::string(2 * depth, ' ') + node->label().c_str();
    if (node->command.length())
        out += std::string(" [") + node->command.c_str() + "]";
    out += "\n";
    for (int i = 0; i < node->childCount(); i++)
        dumpTree(node->child(i), depth + 1, out);
}

} // namespace

TEST_F(ProjectFixture, BuildsTheProjectTree)
{
    KeepTree view;
    project.buildTree(&view);
    std::string empty;
    dumpTree(view.root(), 0, empty);
    // The three branches exist even when the project has nothing to put in them.
    EXPECT_EQ(empty, "Untitled\n  Binary Files\n  Artifacts\n  Sources\n");

    BinaryFile *main = new BinaryFile("/data/prog");
    SymbolTable &symbols = main->symbols;
    Symbol *named = new Symbol(SymProc, at(0x401000));
    named->name = symbols.addName("main", named);
    symbols.procedures.insert(named);
    // A procedure without a name and above 32 bits: its label is the 16-digit address alone, while
    // the named one shows 8 digits and the name.
    symbols.procedures.insert(new Symbol(SymProc, at(0x100000200ull)));
    Module *module = new Module(main, "unit");
    SourceFile *source = new SourceFile(module, "prog.c");
    module->sourceFiles.append(source);
    symbols.addModule(module);
    Function *helper = new Function;
    helper->location.initAt(LocAddress, at(0x401100));
    helper->name = symbols.addName("helper", helper);
    // This link places the function in the tree, below prog.c in the module "unit".
    helper->sourceFile = source;
    symbols.addFunction(helper);
    // Without a source file this function has no place under Sources, and the expected tree does
    // not show it anywhere.
    Function *elsewhere = new Function;
    elsewhere->location.initAt(LocAddress, at(0x401200));
    symbols.addFunction(elsewhere);
    project.addBinary(main);
    project.addBinary(new BinaryFile("/data/lib.so"));
    project.setName("prog");

    project.buildTree(&view);   // the first tree is freed now
    std::string tree;
    dumpTree(view.root(), 0, tree);
    EXPECT_EQ(tree, "prog\n"
                    "  Binary Files\n"
                    "    /data/prog [filemap]\n"
                    "      00401000  main [kiv 0x00401000]\n"
                    "      0000000100000200 [kiv 0x0000000100000200]\n"
                    "    /data/lib.so\n"
                    "  Artifacts\n"
                    "  Sources\n"
                    "    unit\n"
                    "      prog.c\n"
                    "        helper() [kiv 0x00401100]\n");
    // The nodes carry pointers to the objects they stand for, so a view can get from a selected
    // node back to the project, binary or symbol.
    EXPECT_EQ(view.root()->data(), &project);
    EXPECT_EQ(view.root()->child(0)->child(0)->data(), main);
    EXPECT_EQ(view.root()->child(0)->child(0)->child(0)->data(), named);
}

TEST_F(ProjectFixture, FindsFunctionsOfTheLibrariesOnly)
{
    // Builds a binary with a single function of the given name; the name is registered in the
    // symbol table of that binary first.
    auto withFunction = [](const char *path, const char *name) {
        BinaryFile *b = new BinaryFile(path);
        Function *f = new Function;
        f->name = b->symbols.addName(name, f);
        b->symbols.addFunction(f);
        return b;
    };
    BinaryFile *main = withFunction("/main", "printf");
    BinaryFile *labels = new BinaryFile("/labels.so");
    // A label of the same name in an earlier library must be passed over, because only functions
    // count.
    labels->symbols.newLabel(at(0x10), "printf");
    BinaryFile *library = withFunction("/libc.so", "printf");
    project.addBinary(main);
    project.addBinary(labels);
    project.addBinary(library);

    Symbol *found = project.findLibrarySymbol(String("printf"));
    // Of three binaries that know "printf", the first is the main binary and the second has only a
    // label, so the third one answers.
    EXPECT_EQ(found, library->symbols.functions.at(0));
    EXPECT_EQ(project.findLibrarySymbolFor(main->symbols.functions.at(0)), found);
    EXPECT_EQ(project.findLibrarySymbol(String("puts")), nullptr);
}

TEST_F(ProjectFixture, ALineWithoutEndIsCutAndTheNextLineReadWhole)
{
    // The first line is three times the limit. The zero byte is built separately because it would
    // end a string literal early.
    write("long.txt", std::string(3 * MaxLineLength, 'a') + "\r\nnext\r\n" + std::string(1, '\0') + "z");
    FILE *in = std::fopen(file("long.txt").c_str(), "r");
    ASSERT_NE(in, nullptr);
    String line;
    std::vector<std::string> lines;
    while (readLine(line, in))
        lines.push_back(line.c_str());
    std::fclose(in);
    // The cut line keeps MaxLineLength characters and the rest is skipped up to its line end, so
    // "next" is not mixed with leftovers. The zero byte is dropped, and the last line is returned
    // although it has no line end.
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(MaxLineLength, 'a'), "next", "z"}));
}

// A save that fails half-way, here at a file size limit, must not cost the
// user the project file saved before.
TEST_F(ProjectFixture, AFailedSaveLeavesTheOldFileAsItWas)
{
    write("kept.kpj", "the old project\n");
    addGoldenBinaries(project);
    // 200 commands of 51 characters make more than 10000 bytes, well over the 4096 allowed below,
    // so the save must fail after part of the data is written.
    for (int i = 0; i < 200; i++)
        project.addPhaseCommand("CodeLabels", "add-code-label -z 0x401000 a_long_enough_label_name");

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. With the signal ignored, the write beyond the limit
    // returns an error that save can handle.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = project.save(String(file("kept.kpj").c_str()));
    // The limit and the signal handler are restored before the first check, so that reporting a
    // failure is not limited itself.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(read(file("kept.kpj")), "the old project\n");
    StringList names;
    ASSERT_TRUE(listDirectory(dir, names));
    EXPECT_EQ(names.count(), 3);   // ".", ".." and the old file: no half-written file is left
    for (int i = 0; i < names.count(); i++)
        delete names.at(i);
    names.release();

    // A directory in the file's place is not replaced either.
    ASSERT_EQ(mkdir(file("dir.kpj").c_str(), 0700), 0);
    EXPECT_EQ(project.save(String(file("dir.kpj").c_str())), 0);
    // Without the limit the save replaces the file; saved through a link,
    // it replaces the file linked to and the link stays.
    ASSERT_EQ(symlink(file("kept.kpj").c_str(), file("link.kpj").c_str()), 0);
    ASSERT_EQ(project.save(String(file("link.kpj").c_str())), 1);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(read(file("kept.kpj")).rfind("Files {\nopen -z /data/prog.exe\n", 0), 0u);
    struct stat info;
    // lstat looks at the link itself, where stat would follow it and report the file.
    ASSERT_EQ(lstat(file("link.kpj").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}
