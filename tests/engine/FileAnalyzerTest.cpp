#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/Command.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "engine/FileAnalyzer.h"
#include "engine/Proc.h"
#include "tests/engine/WalkerTestKit.h"
#include "tests/support/RecordingApp.h"

namespace {

RecordingApp *recording;

// Notes in the status log where a recorded group runs.
struct GroupStep : Command {
    using Command::Command;
    int execute(const char *args, CommandContext &) override
    {
        recording->statusLog << "run " << args << "\n";
        return 1;
    }
};

GroupStep groupStep("t-group", "", "");

// Code at 0x1000, strings at 0x2000:
//   1000 main:    call 100b; call 100c; ret
//   100b:         ret
//   100c:         mov eax, 0x2000; call 100b; ret
//   1020:         push ebp; mov ebp, esp; add esp, -16; leave; ret   (nothing calls it)
//   1030 DllMain: call eax; ret
//   1033 (data):  ret
const Bytes code = {
    0xE8, 0x06, 0x00, 0x00, 0x00, 0xE8, 0x02, 0x00, 0x00, 0x00, 0xC3, 0xC3,   // 1000
    0xB8, 0x00, 0x20, 0x00, 0x00, 0xE8, 0xF5, 0xFF, 0xFF, 0xFF, 0xC3, 0x00,   // 100c
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                           // 1018
    0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0, 0xC9, 0xC3, 0x00, 0x00, 0x00, 0x00,   // 1020
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xD0, 0xC3, 0xC3,                           // 102c
};

Bytes image()
{
    Bytes bytes = code;
    bytes.resize(0x40, 0);
    const char text[] = "Hello, world";
    bytes.insert(bytes.end(), text, text + sizeof text);
    return bytes;
}

// A code area of 0x40 bytes at 0x1000 with each piece at its offset; the
// rest is zero.
Bytes codeArea(std::initializer_list<std::pair<size_t, Bytes>> pieces)
{
    Bytes bytes(0x40, 0);
    for (const auto &piece : pieces)
        std::copy(piece.second.begin(), piece.second.end(), bytes.begin() + (std::ptrdiff_t)piece.first);
    return bytes;
}

struct FileAnalyzerFixture : ::testing::Test {
    RecordingSession session;
    Project &project = commandContext.project;
    FileAnalyzer &analyzer = project.analyzer;
    ScratchFile scratch{image()};
    BinaryFile *binary = nullptr;

    void SetUp() override
    {
        static bool registered;
        if (!registered) {
            registered = true;
            registerCommand(&groupStep);
        }
        recording = &session.app;
        project.reset();
        makeBinary(scratch);
        binary->symbols.newLabel(addr(0x1000), "main");
        binary->symbols.newLabel(addr(0x1030), "DllMain");
        binary->symbols.newLabel(addr(0x1033), "table")->flags = LabelData;
        project.addBinary(binary);
    }
    void TearDown() override { project.reset(); }

    // The file as the project's only binary, with these labels.
    void loadAlone(const ScratchFile &file, std::initializer_list<std::pair<uint64_t, const char *>> labels)
    {
        project.reset();
        makeBinary(file);
        for (const auto &label : labels)
            binary->symbols.newLabel(addr(label.first), label.second);
        project.addBinary(binary);
    }

    // The image as the project's main binary, without symbols.
    void makeBinary(const ScratchFile &file)
    {
        binary = new BinaryFile(file.path());
        ASSERT_TRUE(binary->open());
        binary->setProcessor(getX86Processor());
        addSection(0x1000, 0, 0x40, SectRead | SectExecute);
        addSection(0x2000, 0x40, 13, SectRead);
    }

    // The same area as a segment and in the file map, which own theirs.
    void addSection(uint64_t address, uint32_t offset, uint32_t size, uint32_t flags)
    {
        for (int copy = 0; copy < 2; copy++) {
            Section *s = new Section(binary, offset, size);
            s->address = addr(address);
            s->flags = flags;
            if (copy)
                binary->segments.append(s);
            else
                binary->fileMap.insertSorted(s);
        }
    }

    std::string procEntries()
    {
        std::string out;
        ProcList &procs = binary->symbols.procedures;
        for (int i = 0; i < procs.count(); i++) {
            char text[32];
            snprintf(text, sizeof text, "%llx ", (unsigned long long)procs.at(i)->entry().value());
            out += text;
        }
        return out;
    }

    // The status texts of field 1 and the group runs, in order.
    std::string phases()
    {
        std::string out;
        std::string log = session.app.statusLog.c_str();
        for (size_t start = 0, end; start < log.size(); start = end + 1) {
            end = log.find('\n', start);
            std::string line = log.substr(start, end - start);
            if (line.compare(0, 2, "1:") == 0 || line.compare(0, 4, "run ") == 0)
                out += line + "\n";
        }
        return out;
    }
};

} // namespace

TEST(FileAnalyzerAlone, WithoutABinaryReturnsAtOnceWithAStatusText)
{
    RecordingSession session;
    Project project;
    FileAnalyzer analyzer;
    EXPECT_EQ(analyzer.analyze(&project), 0);
    EXPECT_STREQ(session.app.status[1].c_str(), "No binary file to analyze.");
    EXPECT_EQ(std::string(session.app.statusLog.c_str()).find("Matching"), std::string::npos);
    EXPECT_EQ(analyzer.findProc(addr(0x1000)), nullptr);
}

TEST_F(FileAnalyzerFixture, RunsItsPhasesAndGroupsInOrderUntilAPassAddsNothing)
{
    for (const char *group : {"ProcInfo", "ConstRanges", "CallDest", "TypeFiles", "CodeLabels"})
        project.addPhaseCommand(group, (std::string("t-group ") + group).c_str());
    EXPECT_EQ(analyzer.analyze(&project), 1);
    const std::string pass = "1:Separating code and data...\n"
                             "run ConstRanges\n"
                             "1:Resolving indirect jumps...\n"
                             "1:Resolving constants and strings...\n"
                             "1:Discovering unreached functions...\n"
                             "run ProcInfo\n"
                             "1:Computing call tree...\n"
                             "1:Computing calling conventions...\n";
    // The unreached function found in the first pass makes a second one.
    EXPECT_EQ(phases(), "1:Matching signatures...\n"
                        "run CodeLabels\n"
                        "run TypeFiles\n"
                        "run CallDest\n" +
                            pass + pass +
                            "1:Computing label cross-references...\n"
                            "1:File analysis complete.\n");
    // Four calls and five returns; their targets, walk starts and the
    // tentative labels after the returns.
    EXPECT_STREQ(session.app.status[2].c_str(), "4 Procs, 8 Labels, 9 Branches, 0 / 0 kB covered");
}

TEST_F(FileAnalyzerFixture, FindsProceduresCodeDataAndStrings)
{
    ASSERT_EQ(analyzer.analyze(&project), 1);
    // main and DllMain by name, the two call targets; not the function that
    // nothing calls, though it is walked as code.
    EXPECT_EQ(procEntries(), "1000 100b 100c 1030 ");
    EXPECT_NE(analyzer.findProc(addr(0x100c)), nullptr);
    EXPECT_EQ(analyzer.findProc(addr(0x1020)), nullptr);
    EXPECT_NE(binary->symbols.labelAt(addr(0x1020)), nullptr);
    Section *text = binary->fileMap.findByAddress(addr(0x1000));
    EXPECT_EQ(text->markAt(addr(0x1026)), 1);   // leave
    EXPECT_EQ(text->markAt(addr(0x1033)), 0);   // the data label keeps the walker away

    DataItem *item = binary->symbols.findDataItemAt(addr(0x2000));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->length, 13);
    Label *label = static_cast<Label *>(binary->symbols.labelAt(addr(0x2000))->value);
    EXPECT_EQ(label->flags, (uint32_t)LabelData);
    ASSERT_EQ(label->references.count(), 1);
    EXPECT_EQ(label->references.at(0).value(), 0x100cu);

    // The cross references: 100b is called from 1000 and from 1011.
    AddrLocation *refs = analyzer.referenceTable()->find(addr(0x100b));
    ASSERT_NE(refs, nullptr);
    EXPECT_EQ(static_cast<AddressArray *>(refs->value)->count(), 2);

    // A second analysis finds the same from a reset walker.
    ASSERT_EQ(analyzer.analyze(&project), 1);
    EXPECT_EQ(procEntries(), "1000 100b 100c 1030 ");
}

TEST_F(FileAnalyzerFixture, BuildsTheCallTreeAndNumbersItFromMain)
{
    ASSERT_EQ(analyzer.analyze(&project), 1);
    Proc *main = analyzer.findProc(addr(0x1000));
    Proc *leaf = analyzer.findProc(addr(0x100b));
    Proc *middle = analyzer.findProc(addr(0x100c));
    Proc *dll = analyzer.findProc(addr(0x1030));
    ASSERT_TRUE(main && leaf && middle && dll);
    ASSERT_EQ(main->callees.count(), 2);
    EXPECT_EQ(main->callees.at(0), leaf);
    EXPECT_EQ(main->callees.at(1), middle);
    ASSERT_EQ(leaf->callers.count(), 2);
    EXPECT_EQ(middle->callees.at(0), leaf);
    EXPECT_EQ(dll->flags & ProcIndirectCalls, (uint32_t)ProcIndirectCalls);
    EXPECT_EQ(main->flags & ProcIndirectCalls, 0u);
    // Callees numbered before their callers, from the number of procedures
    // down; what main does not reach keeps its number.
    EXPECT_EQ(leaf->dfoId, 4);
    EXPECT_EQ(middle->dfoId, 3);
    EXPECT_EQ(main->dfoId, 2);
    EXPECT_EQ(dll->dfoId, 0);
}

// The call tree of a later pass meets the calls of the last one again: it
// adds no edge or call site twice, and the calls it knew of the file
// analysed before do not stand for those of the next one, whose procedures
// may sit where the freed ones did.
TEST_F(FileAnalyzerFixture, ACallTreeMadeAgainAddsEachCallOnceAndForgetsTheFileBefore)
{
    ASSERT_EQ(analyzer.analyze(&project), 1);
    analyzer.computeCallTree();
    Proc *main = analyzer.findProc(addr(0x1000));
    Proc *leaf = analyzer.findProc(addr(0x100b));
    ASSERT_TRUE(main && leaf);
    EXPECT_EQ(main->callees.count(), 2);
    EXPECT_EQ(main->calleeCallSites.count(), 2);
    EXPECT_EQ(leaf->callers.count(), 2);
    EXPECT_EQ(leaf->callerCallSites.count(), 2);

    //   1000 main:  call 100b; call 1010; ret   (the same sites, the second
    //   100b:       ret                          to another callee)
    //   1010:       ret
    ScratchFile file(codeArea({{0x00, {0xE8, 0x06, 0x00, 0x00, 0x00, 0xE8, 0x06, 0x00, 0x00, 0x00, 0xC3, 0xC3}},
                               {0x10, {0xC3}}}));
    loadAlone(file, {{0x1000, "main"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    ASSERT_EQ(procEntries(), "1000 100b 1010 ");
    main = analyzer.findProc(addr(0x1000));
    Proc *second = analyzer.findProc(addr(0x1010));
    ASSERT_EQ(main->callees.count(), 2);
    EXPECT_EQ(main->callees.at(1), second);
    EXPECT_EQ(second->callerCallSites.count(), 1);
    EXPECT_EQ(second->callerCallSites.at(0).value(), 0x1005u);
}

// The walk meets main's calls before those of the procedure below it; the
// call tree still takes the calls in address order, so that leaf lists its
// callers as the code holds them.
TEST_F(FileAnalyzerFixture, TheCallTreeTakesCallsInAddressOrderWhateverTheWalksOrder)
{
    //   1000 mid:   call 1010; ret
    //   1010 leaf:  ret
    //   1020 main:  call 1000; call 1010; ret
    ScratchFile file(codeArea({{0x00, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3}},
                               {0x10, {0xC3}},
                               {0x20, {0xE8, 0xDB, 0xFF, 0xFF, 0xFF, 0xE8, 0xE6, 0xFF, 0xFF, 0xFF, 0xC3}}}));
    loadAlone(file, {{0x1020, "main"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    ASSERT_EQ(procEntries(), "1000 1010 1020 ");
    Proc *mid = analyzer.findProc(addr(0x1000));
    Proc *leaf = analyzer.findProc(addr(0x1010));
    Proc *main = analyzer.findProc(addr(0x1020));
    ASSERT_EQ(leaf->callers.count(), 2);
    EXPECT_EQ(leaf->callers.at(0), mid);
    EXPECT_EQ(leaf->callers.at(1), main);
    EXPECT_EQ(main->callees.at(0), mid);
}

TEST_F(FileAnalyzerFixture, ConventionsGoBottomUpAndARecursionIsBrokenWithinIt)
{
    ASSERT_EQ(analyzer.analyze(&project), 1);
    auto steps = [&] {
        session.app.statusLog = "";
        analyzer.computeCallingConventions();
        std::string log = session.app.statusLog.c_str(), out;
        for (size_t at = log.find("Computing Calling Convention: "); at != std::string::npos;
             at = log.find("Computing Calling Convention: ", at + 1))
            out += log.substr(at + 30, log.find('\n', at) - at - 30) + "\n";
        return out;
    };
    // A procedure whose last callee is inferred before it in the list goes
    // in the same pass; main, which stands before its callees, waits for
    // the next.
    EXPECT_EQ(steps(), "2/4  0x0000100B\n"
                       "3/4  0x0000100C\n"
                       "4/4  0x00001030\n"
                       "1/1  0x00001000\n");
    // With 100b and 100c calling each other, main, the first left, only
    // waits for their recursion: the break takes the recursion's first,
    // both go again once both are inferred, and main comes after that.
    Proc *leaf = analyzer.findProc(addr(0x100b));
    leaf->addCallee(analyzer.findProc(addr(0x100c)), addr(0x100b));
    EXPECT_EQ(steps(), "4/4  0x00001030\n"
                       "xx/3  0x0000100B\n"
                       "2/2  0x0000100C\n"
                       "xx/2  0x0000100B\n"
                       "xx/2  0x0000100C\n"
                       "1/1  0x00001000\n");
    for (int i = 0; i < binary->symbols.procedures.count(); i++)
        EXPECT_EQ(binary->symbols.procedures.at(i)->mark, 0);
}

TEST_F(FileAnalyzerFixture, AnEntryPointAloneIsAProcedureAndTheRoot)
{
    loadAlone(scratch, {{0x100b, "_entry_"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    EXPECT_EQ(procEntries(), "100b ");
    EXPECT_EQ(analyzer.findProc(addr(0x100b))->dfoId, 1);
}

// The scan for constants reads each instruction's text again on every
// pass, and a file whose code differs from the last one scanned (here
// "mov eax, 0x2000" becomes "mov eax, 0x1020") gives its own numbers.
TEST_F(FileAnalyzerFixture, TheScanForConstantsReadsTheCodeOfTheFileAtHand)
{
    auto taken = [this]() {
        std::string out;
        for (int i = 0; i < analyzer.takenAddresses.count(); i++) {
            char text[32];
            snprintf(text, sizeof text, "%llx ", (unsigned long long)analyzer.takenAddresses.at(i).value());
            out += text;
        }
        return out;
    };
    ASSERT_EQ(analyzer.analyze(&project), 1);
    EXPECT_EQ(taken(), "2000 ");
    analyzer.resolveConstants();
    EXPECT_EQ(taken(), "2000 ");

    Bytes changed = image();
    changed[0x0d] = 0x20;
    changed[0x0e] = 0x10;
    ScratchFile other{changed};
    loadAlone(other, {{0x1000, "main"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    EXPECT_EQ(taken(), "1020 ");
}

// An unknown jump marks the procedure whose code holds it, not the ones that
// only tail-jump into that code, whichever of them the list holds last.
TEST_F(FileAnalyzerFixture, AnUnknownJumpMarksTheStubThatHoldsItNotItsTailJumpers)
{
    //   1000 main:  call 1010; call 1018; call 1028; ret
    //   1010 stub:  jmp [0x2000]
    //   1018 a:     test eax, eax; jne 1010; ret
    //   1028 b:     test eax, eax; jne 1010; ret
    ScratchFile file(codeArea({{0x00, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xE8, 0x0E, 0x00, 0x00, 0x00, 0xE8, 0x19, 0x00, 0x00, 0x00, 0xC3}},
                               {0x10, {0xFF, 0x25, 0x00, 0x20, 0x00, 0x00}},
                               {0x18, {0x85, 0xC0, 0x0F, 0x85, 0xF0, 0xFF, 0xFF, 0xFF, 0xC3}},
                               {0x28, {0x85, 0xC0, 0x0F, 0x85, 0xE0, 0xFF, 0xFF, 0xFF, 0xC3}}}));
    loadAlone(file, {{0x1000, "main"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    ASSERT_EQ(procEntries(), "1000 1010 1018 1028 ");
    EXPECT_NE(analyzer.findProc(addr(0x1010))->flags & ProcIndirectJumps, 0u);
    for (uint64_t at : {0x1000, 0x1018, 0x1028})
        EXPECT_EQ(analyzer.findProc(addr(at))->flags & ProcIndirectJumps, 0u) << std::hex << at;
}

// A pass infers a procedure again only where what its inference reads has
// changed since: its own state, its code, or what it reads of a procedure
// its calls lead to, those the lifter makes ("rep stos" calls memset) as
// well.
TEST_F(FileAnalyzerFixture, ALaterPassInfersOnlyWhereTheInputsChanged)
{
    //   1000 main:   call 1010; call 1020; ret
    //   1010 clear:  mov ecx, 4; rep stosd; ret
    //   1020 memset: ret
    ScratchFile file(codeArea({{0x00, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xE8, 0x16, 0x00, 0x00, 0x00, 0xC3}},
                               {0x10, {0xB9, 0x04, 0x00, 0x00, 0x00, 0xF3, 0xAB, 0xC3}},
                               {0x20, {0xC3}}}));
    loadAlone(file, {{0x1000, "main"}, {0x1020, "memset"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    EXPECT_EQ(procEntries(), "1000 1010 1020 ");
    Proc *memset = analyzer.findProc(addr(0x1020));
    ASSERT_NE(memset, nullptr);

    // clear's "rep stos" reads memset, inferred after it: clear alone
    // goes again (the frameless flag its first inference set decided no
    // turn of it), and then nothing.
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 1);
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 0);

    // A flag that only memset's own inference reads: memset alone goes
    // again. One that its callers' call binding reads: both of them too.
    memset->flags |= ProcFrameless;
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 1);
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 0);
    memset->flags |= ProcCallBehavior;
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 3);
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 0);

    // A new analysis starts without the records.
    ASSERT_EQ(analyzer.analyze(&project), 1);
    EXPECT_EQ(analyzer.inferenceCount, 3);
}

// A branch record the walker changes after the blocks were computed is
// read again by the fingerprint of the procedure whose code holds it, and
// that procedure alone is inferred again.
TEST_F(FileAnalyzerFixture, AChangedBranchRecordInfersItsProcedureAgain)
{
    //   1000 main:  call 1010; call 1018; ret
    //   1010 f:     ret
    //   1018 g:     ret
    ScratchFile file(codeArea({{0x00, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xE8, 0x0E, 0x00, 0x00, 0x00, 0xC3}},
                               {0x10, {0xC3}},
                               {0x18, {0xC3}}}));
    loadAlone(file, {{0x1000, "main"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    ASSERT_EQ(procEntries(), "1000 1010 1018 ");
    analyzer.computeCallingConventions();
    ASSERT_EQ(analyzer.inferenceCount, 0);

    WalkBranch *call = analyzer.walker.findBranch(addr(0x1005));
    ASSERT_NE(call, nullptr);
    call->targets.append(addr(0x1010));
    analyzer.walker.noteChange(call->from);
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 1);
    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 0);
}

// The frameless flag that an inference sets is one of its own inputs, but
// where it decided nothing the next pass does not infer again for it.
TEST_F(FileAnalyzerFixture, TheFramelessFlagAnInferenceSetsAloneInfersNothingAgain)
{
    //   1000 main:  mov eax, [esp+4]; push eax; call 1010; pop ecx; ret
    //   1010 get:   mov eax, [esp+4]; ret
    ScratchFile file(codeArea({{0x00, {0x8B, 0x44, 0x24, 0x04, 0x50, 0xE8, 0x06, 0x00, 0x00, 0x00, 0x59, 0xC3}},
                               {0x10, {0x8B, 0x44, 0x24, 0x04, 0xC3}}}));
    loadAlone(file, {{0x1000, "main"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    ASSERT_EQ(procEntries(), "1000 1010 ");
    for (uint64_t at : {0x1000, 0x1010})
        EXPECT_NE(analyzer.findProc(addr(at))->flags & ProcFrameless, 0u);

    analyzer.computeCallingConventions();
    EXPECT_EQ(analyzer.inferenceCount, 0);
}

// A destination record at a transfer counts among the inputs of the
// procedure holding it only where an inference looks for one: at a
// transfer that does not name its target, and on a 32-bit processor at a
// plain jump. The records the call binding files at direct calls infer
// nothing again.
TEST_F(FileAnalyzerFixture, ADestinationRecordCountsWhereAnInferenceReadsIt)
{
    //   1000 main:  call 1010; call eax; jmp 1018
    //   1010 f:     ret
    //   1018:       ret
    ScratchFile file(codeArea({{0x00, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xFF, 0xD0, 0xE9, 0x0C, 0x00, 0x00, 0x00}},
                               {0x10, {0xC3}},
                               {0x18, {0xC3}}}));
    loadAlone(file, {{0x1000, "main"}});
    ASSERT_EQ(analyzer.analyze(&project), 1);
    ASSERT_EQ(procEntries(), "1000 1010 ");
    analyzer.computeCallingConventions();
    ASSERT_EQ(analyzer.inferenceCount, 0);

    const struct {
        uint64_t site;
        int inferences;
    } cases[] = {{0x1000, 0}, {0x1005, 1}, {0x1007, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(addCallDestination(addr(c.site), addr(0x1010)), 1);
        analyzer.computeCallingConventions();
        EXPECT_EQ(analyzer.inferenceCount, c.inferences) << std::hex << c.site;
        analyzer.computeCallingConventions();
        EXPECT_EQ(analyzer.inferenceCount, 0) << std::hex << c.site;
    }
}
