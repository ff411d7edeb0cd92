// The procedure object, its analysis front and its output: on a gcc -m32
// fixture the front's blocks hold exactly the instructions objdump shows for
// each function, and the printer writes header, prototype and statements.
#include <gtest/gtest.h>

#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/AddressSanitizer.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "engine/BitSet.h"
#include "engine/CodeWalker.h"
#include "engine/Dominators.h"
#include "engine/FileAnalyzer.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "core/database/Function.h"
#include "core/database/Type.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/ExprTestKit.h"
#include "tests/engine/WalkerTestKit.h"
#include "tests/support/RecordingApp.h"

namespace {

// Instruction addresses of each function as objdump -d lists them.
std::map<std::string, std::vector<uint64_t>> objdumpFunctions(const std::string &path)
{
    std::map<std::string, std::vector<uint64_t>> functions;
    std::vector<uint64_t> *current = nullptr;
    for (const std::string &line : toolOutput("objdump -d '" + path + "'")) {
        unsigned long long value;
        char name[256];
        if (sscanf(line.c_str(), "%llx <%255[^>]>:", &value, name) == 2) {
            current = &functions[name];
            continue;
        }
        if (line.empty()) {
            current = nullptr;
            continue;
        }
        if (current && sscanf(line.c_str(), " %llx:", &value) == 1 && line.find('\t') != std::string::npos)
            current->push_back(value);
    }
    return functions;
}

struct ProcFixture : ::testing::Test {
    RecordingSession session;
    Project &project = commandContext.project;

    void TearDown() override
    {
        optProcHeader = false;
        project.reset();
    }
};

TEST_F(ProcFixture, FrontBlocksCoverEachFunctionAsObjdumpShowsIt)
{
    project.reset();
    // The statement builder finds jump tables through the current analyzer;
    // another test's analyzer may have been the last one made.
    currentAnalyzer = &project.analyzer;
    ELFFile *file = openFixture("procs32");
    ASSERT_NE(file, nullptr);
    project.addBinary(file);
    ASSERT_EQ(project.analyzer.analyze(&project), 1);
    auto functions = objdumpFunctions(fixtureFile("procs32"));

    for (const char *name : {"straight", "diamond", "nested", "chooser", "fact", "main"}) {
        SCOPED_TRACE(name);
        const std::vector<uint64_t> &expected = functions[name];
        ASSERT_FALSE(expected.empty());
        Proc *proc = file->symbols.procedures.findByEntry(addr(expected.front()));
        ASSERT_NE(proc, nullptr);
        proc->file = file;
        proc->analyzeFront();

        ASSERT_GE(proc->blocks.count(), 2);
        EXPECT_EQ(proc->entryBlock, proc->blocks.at(0));
        EXPECT_EQ(proc->exitBlock, proc->blocks.at(proc->blocks.count() - 1));
        EXPECT_EQ(proc->exitBlock->instructions.count(), 0);
        std::vector<uint64_t> seen;
        for (int i = 0; i < proc->blocks.count(); i++) {
            BasicBlock *b = proc->blocks.at(i);
            EXPECT_EQ(b->number, i);
            if (b == proc->exitBlock)
                continue;
            // The instructions fill the block's range without a gap.
            uint64_t next = b->walkerBlock->start.value();
            for (int k = 0; k < b->instructions.count(); k++) {
                MicroOpList *insn = b->instructions.at(k);
                EXPECT_EQ(insn->address.value(), next);
                next += insn->length;
                seen.push_back(insn->address.value());
                EXPECT_EQ(proc->findBlockAt(insn->address), b);
            }
            EXPECT_EQ(next, b->walkerBlock->start.value() + b->walkerBlock->size);
            // One statement per instruction, more where an instruction's list
            // was split.
            EXPECT_GE(b->statements.count(), b->instructions.count());
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, expected);

        // The dominator analysis ran: the entry dominates every block.
        for (int i = 0; i < proc->blocks.count(); i++)
            EXPECT_GE(proc->blocks.at(i)->dominators.indexOf(proc->entryBlock), 0);

        optProcHeader = true;
        String text;
        EXPECT_EQ(proc->print(text), 0);
        std::string out = text.c_str();
        EXPECT_EQ(out.rfind("// Procedure ", 0), 0u) << out;
        char heading[64];
        std::snprintf(heading, sizeof heading, "// %d Basic Blocks\n", proc->blocks.count());
        EXPECT_NE(out.find(heading), std::string::npos) << out;
        std::snprintf(heading, sizeof heading, "\n%s(", name);
        EXPECT_NE(out.find(heading), std::string::npos) << out;
        std::snprintf(heading, sizeof heading, "{// addr = 0x%08llX\n",
                      (unsigned long long)expected.front());
        EXPECT_NE(out.find(heading), std::string::npos) << out;
        EXPECT_NE(out.find(";\n"), std::string::npos) << out;
        EXPECT_EQ(out.substr(out.size() - 3), "}\n\n");
        // Branch and call targets that start blocks became labels; a call
        // of the procedure's own entry names the procedure.
        if (std::string(name) == "fact") {
            EXPECT_NE(out.find("@kiv fact@fact@();"), std::string::npos) << out;
        }
        if (std::string(name) == "chooser") {
            EXPECT_NE(out.find("[L2, L3, L4, L5, L6, L7];"), std::string::npos) << out;
        }
        if (std::string(name) == "diamond") {
            EXPECT_NE(out.find(") goto L"), std::string::npos) << out;
        }
        proc->reset();
        EXPECT_EQ(proc->blocks.count(), 0);
        EXPECT_EQ(proc->allBlocks.count(), 0);
        EXPECT_EQ(proc->findBlockAt(addr(expected.front())), nullptr);
    }
}

} // namespace

namespace {

// jmp +1; nop; ret: two blocks, the second one byte long at base + 3.
// The call tree reads the walker blocks a procedure's blocks would be made
// of without making them; what it reads must be what buildBlocks leaves.
TEST_F(ProcFixture, CallTreeBlocksAreThoseBuildBlocksMakes)
{
    for (const char *name : {"procs32", "walker32_O2", "callchain64"}) {
        SCOPED_TRACE(name);
        project.reset();
        currentAnalyzer = &project.analyzer;
        ELFFile *file = openFixture(name);
        ASSERT_NE(file, nullptr);
        project.addBinary(file);
        ASSERT_EQ(project.analyzer.analyze(&project), 1);
        ProcList &procs = file->symbols.procedures;
        int compared = 0;
        for (int i = 0; i < procs.count(); i++) {
            Proc *proc = procs.at(i);
            if (!proc->firstWalkerBlock)
                continue;
            proc->reset();
            std::vector<WalkBlock *> reached;
            proc->collectWalkerBlocks(reached);
            uint32_t size = proc->codeSize;
            bool leave = proc->jumpsAwayLeave;
            proc->reset();
            proc->buildBlocks(false);
            std::vector<WalkBlock *> built;
            for (int k = 0; k < proc->blocksByAddress.count(); k++)
                built.push_back(proc->blocksByAddress.at(k)->walkerBlock);
            EXPECT_EQ(reached, built) << proc->nameText();
            EXPECT_EQ(size, proc->codeSize) << proc->nameText();
            EXPECT_EQ(leave, proc->jumpsAwayLeave) << proc->nameText();
            proc->reset();
            compared++;
        }
        EXPECT_GT(compared, 3);
    }
}

// Walks the image's code from `base` and runs the front end of the
// procedure there over the walk's blocks.
static void walkAndAnalyzeFront(CodeWalker &walker, Proc &proc, RawImage &image, uint64_t base)
{
    walker.setFile(&image.binary);
    walker.walkFrom(addr(base));
    walker.findBlocks(addr(base));
    walker.linkBlocks(walker.findBlock(addr(base)));
    proc.firstWalkerBlock = walker.findBlock(addr(base));
    proc.lastWalkerBlock = walker.newBlock(addr(WalkExitBlockStart));
    proc.file = &image.binary;
    proc.analyzeFront();
}

TEST(Proc, ExitMarkerNeverHidesCodeAtItsAddress)
{
    for (uint64_t base : {0x0FFFFFFCull, 0x10000000ull}) {
        SCOPED_TRACE(base);
        RawImage image({0xEB, 0x01, 0x90, 0xC3});
        image.section(base, 0, 4, SectRead | SectExecute);
        CodeWalker walker;
        Proc proc(addr(base));
        walkAndAnalyzeFront(walker, proc, image, base);

        ASSERT_EQ(proc.blocks.count(), 3);
        BasicBlock *ret = proc.blocks.at(1);
        EXPECT_EQ(ret->walkerBlock->start.value(), base + 3);
        EXPECT_EQ(proc.findBlockAt(addr(base + 3)), ret);
        EXPECT_EQ(proc.blockStartingAt(addr(base + 3)), ret);
        EXPECT_EQ(proc.findBlockAt(addr(base + 1)), proc.entryBlock);
        EXPECT_EQ(proc.findBlockAt(addr(base + 4)), nullptr);   // one past the end
        EXPECT_EQ(proc.exitBlock->instructions.count(), 0);
        EXPECT_EQ(proc.exitBlock->predecessors.count(), 1);
        EXPECT_EQ(proc.exitBlock->predecessors.at(0), ret);
        // The jump's target is the block, not the exit.
        ExprNode *jump = proc.entryBlock->statements.at(0)->expr->root;
        ASSERT_EQ(jump->op, OpGoto);
        ASSERT_EQ(jump->left->op, OpLabel);
        EXPECT_EQ(jump->left->value, 1);
        EXPECT_EQ(ret->immediateDominator, proc.entryBlock);
    }
}

// A part placed below the entry (a cold part the entry jumps back to) comes
// after the entry's fall-through among the blocks, but first by address.
// ret; three nops; then the entry: test eax,eax; je back; xor eax,eax; ret.
TEST(Proc, BlocksBelowTheEntryComeLastInOrderButFirstByAddress)
{
    const uint64_t base = 0x8000000, entry = base + 4;
    RawImage image({0xC3, 0x90, 0x90, 0x90, 0x85, 0xC0, 0x74, 0xF8, 0x31, 0xC0, 0xC3});
    image.section(base, 0, 11, SectRead | SectExecute);
    CodeWalker walker;
    Proc proc(addr(entry));
    walkAndAnalyzeFront(walker, proc, image, entry);

    ASSERT_EQ(proc.blocks.count(), 4);
    std::vector<uint64_t> inOrder, byAddress;
    for (int i = 0; i + 1 < proc.blocks.count(); i++)
        inOrder.push_back(proc.blocks.at(i)->walkerBlock->start.value());
    for (int i = 0; i < proc.blocksByAddress.count(); i++)
        byAddress.push_back(proc.blocksByAddress.at(i)->walkerBlock->start.value());
    EXPECT_EQ(inOrder, (std::vector<uint64_t>{entry, base + 8, base}));
    EXPECT_EQ(byAddress, (std::vector<uint64_t>{base, entry, base + 8}));
    EXPECT_EQ(proc.findBlockAt(addr(base)), proc.blocks.at(2));
    EXPECT_EQ(proc.findBlockAt(addr(base + 9)), proc.blocks.at(1));
    // The conditional jump's target became the cold part's label.
    ExprNode *branch = proc.entryBlock->statements.at(proc.entryBlock->statements.count() - 1)->expr->root;
    ASSERT_EQ(branch->op, OpIfGoto);
    ASSERT_EQ(branch->target->op, OpLabel);
    EXPECT_EQ(branch->target->value, 2);
}

// The front counts each instruction's locations as it makes the
// instruction's statements, unless a trace wants the statements shown first:
// both ways give the same dereferences and the same uses, in the same order.
// The first code reads and writes memory (one operand twice), pushes and
// returns; the second has a one-operand operation, a conditional jump, a
// pop and a constant used twice.
TEST(Proc, FrontCollectsTheSameLocationsWithATraceAndWithout)
{
    struct Front {
        std::string statements, uses;
    };
    auto front = [](const Bytes &code, bool traced) {
        const uint64_t base = 0x8000000;
        RawImage image(code);
        image.section(base, 0, (uint32_t)code.size(), SectRead | SectExecute);
        CodeWalker walker;
        Proc proc(addr(base));
        struct : BaseView {
            void append(const char *) override {}
        } log;
        BaseView *previous = commandContext.project.traceView;
        if (traced)
            commandContext.project.setTraceView(&log);
        walkAndAnalyzeFront(walker, proc, image, base);
        commandContext.project.setTraceView(previous);
        Front made;
        for (int i = 0; i < proc.blocks.count(); i++)
            for (int k = 0; k < proc.blocks.at(i)->statements.count(); k++) {
                String text;
                proc.blocks.at(i)->statements.at(k)->print(text, 0);
                made.statements += text.c_str();
            }
        for (int i = 0; i < proc.locationUses.count(); i++) {
            String text;
            proc.locationUses.at(i)->location->print(text);
            made.uses += std::string(text.c_str()) + " x" + std::to_string(proc.locationUses.at(i)->count) + "\n";
        }
        return made;
    };
    const Bytes codes[] = {
        // mov eax,[ecx+4]; add [ebx+8],eax; push eax; mov eax,[ecx+4]; ret
        {0x8B, 0x41, 0x04, 0x01, 0x43, 0x08, 0x50, 0x8B, 0x41, 0x04, 0xC3},
        // mov eax,[ecx+4]; neg eax; test eax,eax; jne +3; pop eax; push 5;
        // add eax,5; ret
        {0x8B, 0x41, 0x04, 0xF7, 0xD8, 0x85, 0xC0, 0x75, 0x03, 0x58, 0x6A, 0x05, 0x83, 0xC0, 0x05, 0xC3},
    };
    for (const Bytes &code : codes) {
        Front plain = front(code, false), traced = front(code, true);
        EXPECT_NE(plain.statements.find("*"), std::string::npos) << plain.statements;
        EXPECT_NE(plain.uses.find(" x2"), std::string::npos) << plain.uses;
        EXPECT_EQ(plain.statements, traced.statements);
        EXPECT_EQ(plain.uses, traced.uses);
    }
}

// A call through a register the same block loaded with a procedure's entry
// calls that procedure; a call through a register the block did not load
// keeps its register.
TEST(Proc, CallThroughARegisterLoadedWithAnEntryCallsTheEntry)
{
    const uint64_t base = 0x1000;
    struct Case {
        Bytes code;
        bool resolved;
    } cases[] = {
        {{0xB8, 0x10, 0x10, 0x00, 0x00, 0xFF, 0xD0, 0xC3}, true},   // mov eax, 0x1010; call eax; ret
        {{0x90, 0xFF, 0xD0, 0xC3}, false},                           // nop; call eax; ret
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resolved);
        Bytes bytes = c.code;
        bytes.resize(0x10, 0x90);
        bytes.push_back(0xC3);   // 1010: ret
        RawImage image(bytes);
        image.section(base, 0, (uint32_t)bytes.size(), SectRead | SectExecute);
        image.binary.symbols.procedures.insert(new Proc(addr(base + 0x10)));
        CodeWalker walker;
        Proc proc(addr(base));
        walkAndAnalyzeFront(walker, proc, image, base);

        const MicroOp *call = nullptr;
        for (int i = 0; i < proc.blocks.count(); i++)
            for (int k = 0; k < proc.blocks.at(i)->instructions.count(); k++) {
                const MicroOpList *list = proc.blocks.at(i)->instructions.at(k);
                for (int j = 0; j < list->count(); j++)
                    if (list->at(j) && list->at(j)->op == OpCall)
                        call = list->at(j);
            }
        ASSERT_NE(call, nullptr);
        ASSERT_NE(call->dest, nullptr);
        if (c.resolved) {
            EXPECT_EQ(call->dest->kind, LocConstant);
            EXPECT_EQ((uint64_t)call->dest->value, base + 0x10);
        } else {
            EXPECT_EQ(call->dest->kind, LocRegister);
            EXPECT_EQ(call->dest->reg, X86RegEax);
        }
    }
}

// A call of an i386 "get PC" thunk (mov (%esp),%reg; ret) is the move of
// its return address into the register; a call of other code stays a call.
TEST(Proc, CallOfAGetPcThunkLoadsTheReturnAddress)
{
    const uint64_t base = 0x1000;
    struct Case {
        Bytes callee;
        bool thunk;
    } cases[] = {
        {{0x8B, 0x1C, 0x24, 0xC3}, true},    // mov ebx, [esp]; ret
        {{0x8B, 0x14, 0x24, 0xC3}, true},    // mov edx, [esp]; ret
        {{0x8B, 0x1C, 0x24, 0x90}, false},   // mov ebx, [esp]; nop (no return behind it)
        {{0x8B, 0x5C, 0x24, 0x04}, false},   // mov ebx, [esp+4]
        {{0x8B, 0x24, 0x24, 0xC3}, false},   // mov esp, [esp]; ret: returns elsewhere
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callee[1]);
        // call 0x1010; add ebx, 0x1000; ret
        Bytes bytes = {0xE8, 0x0B, 0x00, 0x00, 0x00, 0x81, 0xC3, 0x00, 0x10, 0x00, 0x00, 0xC3};
        bytes.resize(0x10, 0x90);
        bytes.insert(bytes.end(), c.callee.begin(), c.callee.end());
        bytes.push_back(0xC3);
        RawImage image(bytes);
        image.section(base, 0, (uint32_t)bytes.size(), SectRead | SectExecute);
        CodeWalker walker;
        Proc proc(addr(base));
        walkAndAnalyzeFront(walker, proc, image, base);

        const MicroOpList *first = proc.entryBlock->instructions.at(0);
        ASSERT_EQ(first->address.value(), base);
        EXPECT_EQ(first->length, 5);
        const MicroOp *op = first->at(0);
        ASSERT_NE(op, nullptr);
        if (c.thunk) {
            ASSERT_EQ(op->op, OpAssign);
            ASSERT_EQ(op->dest->kind, LocRegister);
            EXPECT_EQ(op->dest->reg, c.callee[1] == 0x1C ? X86RegEbx : X86RegEdx);
            ASSERT_EQ(op->src1->kind, LocConstant);
            EXPECT_EQ((uint64_t)op->src1->value, base + 5);
        } else {
            EXPECT_EQ(op->op, OpCall);
        }
    }
}

TEST(Proc, ResetKeepsWhatTheWholeFileAnalysisLearnt)
{
    Proc proc(addr(0x401000));
    Proc caller(addr(0x402000));
    EXPECT_EQ(proc.kind, SymProc);
    EXPECT_EQ(proc.lowestTemp, 0);
    EXPECT_EQ(proc.liveSetPool, nullptr);
    EXPECT_STREQ(proc.nodePool->name(), "proc.nodes");
    EXPECT_STREQ(proc.stmtBlockPool->name(), "proc.stmtblock");

    proc.addCaller(&caller, addr(0x402010));
    proc.addCaller(&caller, addr(0x402010));
    proc.addCaller(&caller, addr(0x402020));
    EXPECT_EQ(proc.callers.count(), 1);
    EXPECT_EQ(proc.callerCallSites.count(), 2);

    proc.newBlock(nullptr);
    proc.newGoto(3);
    proc.newTemp();
    EXPECT_GT(proc.stmtPool->objectCount(), 0);
    proc.reset();
    EXPECT_EQ(proc.allBlocks.count(), 0);
    EXPECT_EQ(proc.stmtPool->objectCount(), 0);
    EXPECT_EQ(proc.nodePool->objectCount(), 0);
    EXPECT_EQ(proc.callers.count(), 1);
    EXPECT_EQ(proc.callerCallSites.count(), 2);
    EXPECT_EQ(proc.highestTemp, 1);
}

TEST(Proc, NamelessProcedureWithoutPrototype)
{
    Proc proc(addr(0x401000));
    String link;
    proc.writeLink(link);
    EXPECT_STREQ(link.c_str(), "@kiv 0x00401000@L00401000@");
    String text;
    proc.print(text);
    // Nothing is returned: the return type is void.
    EXPECT_STREQ(text.c_str(), "void\nL00401000()\n{\n}\n\n");
    EXPECT_EQ(proc.statistics.blocks, 0);
}

} // namespace

namespace {

TEST(Proc, MemoryOperandsBecomeDereferencesOfCasts)
{
    X86World world;
    ExprKit kit;
    Proc *proc = world.proc;
    BasicBlock *block = proc->newBlock(nullptr);
    proc->blocks.append(block);
    Location *memory = kit.loc(LocRegister, 0, 3);
    memory->flags = LocInMemory;
    memory->size = 2;
    ExprNode *operand = kit.at(memory);
    operand->size = 2;
    Stmt *s = proc->newStmt(StmtExpr);
    s->expr = proc->newExpr(kit.n(OpAssign, kit.reg(0), kit.n(OpAdd, operand, kit.temp(5))));
    block->statements.append(s);
    Stmt *t = proc->newStmt(StmtExpr);
    t->expr = proc->newExpr(kit.n(OpAssign, kit.temp(2), kit.reg(0)));
    block->statements.append(t);

    proc->makeStatements();   // no instructions: only the counters start over
    proc->collectLocations();
    EXPECT_EQ(operand->op, OpDeref);
    ASSERT_NE(operand->left, nullptr);
    EXPECT_EQ(operand->left->op, OpCast);
    ASSERT_NE(operand->left->type, nullptr);
    EXPECT_STREQ(operand->left->type->name.c_str(), "short *");
    EXPECT_EQ(operand->left->left->op, OpLoc);
    EXPECT_EQ(operand->left->left->location, memory);
    EXPECT_EQ(memory->flags, LocPointer);
    EXPECT_EQ(memory->auxSize, 2);
    EXPECT_EQ(memory->size, 4);

    EXPECT_EQ(proc->highestTemp, 5);
    EXPECT_EQ(proc->lowestTemp, 2);
    // eax is read and written once each; the temporaries once.
    ASSERT_EQ(proc->locationUses.count(), 3);
    EXPECT_EQ(proc->locationUses.at(0)->count + proc->locationUses.at(1)->count +
                  proc->locationUses.at(2)->count,
              4);
    proc->releaseLocationUse(kit.loc(LocTemporary, 5));
    proc->releaseLocationUse(kit.loc(LocTemporary, 5));
    for (int i = 0; i < proc->locationUses.count(); i++)
        if (proc->locationUses.at(i)->location->kind == LocTemporary &&
            proc->locationUses.at(i)->location->value == 5) {
            EXPECT_EQ(proc->locationUses.at(i)->count, 0);
        }
}

// Counting, releasing and forgetting find a location's use by equality, not
// identity, and nothing found before the list is emptied is found after.
TEST(Proc, LocationUsesAreFoundByEqualLocation)
{
    X86World world;
    ExprKit kit;
    Proc *proc = world.proc;
    proc->countLocationUse(kit.loc(LocTemporary, 7));
    proc->countLocationUse(kit.loc(LocRegister, 0, 2));
    proc->countLocationUse(kit.loc(LocTemporary, 7));
    proc->countLocationUse(kit.loc(LocRegOffset, 8, 4));
    ASSERT_EQ(proc->locationUses.count(), 3);
    EXPECT_EQ(proc->locationUses.at(0)->count, 2);

    proc->releaseLocationUse(kit.loc(LocTemporary, 7));
    EXPECT_EQ(proc->locationUses.at(0)->count, 1);
    proc->forgetLocation(kit.loc(LocRegister, 0, 2));
    EXPECT_EQ(proc->locationUses.at(1)->count, 0);
    proc->releaseLocationUse(kit.loc(LocRegOffset, 4, 4));   // another offset: no use
    EXPECT_EQ(proc->locationUses.at(2)->count, 1);

    proc->makeStatements();   // empties the list
    proc->countLocationUse(kit.loc(LocRegOffset, 8, 4));
    proc->releaseLocationUse(kit.loc(LocTemporary, 7));
    ASSERT_EQ(proc->locationUses.count(), 1);
    EXPECT_EQ(proc->locationUses.at(0)->location->kind, LocRegOffset);
    proc->countLocationUse(kit.loc(LocTemporary, 7));
    ASSERT_EQ(proc->locationUses.count(), 2);
    EXPECT_EQ(proc->locationUses.at(1)->count, 1);
}

// Forgetting locations in one batch retires what forgetting them one by one
// would: for each location the variable last in the list that names it
// first, a location named twice taking the last two, and the retired
// variables in the order of the locations given.
TEST(Proc, ForgettingLocationsRetiresTheirLastVariables)
{
    ExprKit kit;
    Location *x = kit.loc(LocTemporary, 1), *y = kit.loc(LocTemporary, 2);
    Location *z = kit.loc(LocRegister, 0, 4), *unnamed = kit.loc(LocTemporary, 9);
    Location *sameAsX = kit.loc(LocTemporary, 1);   // equal to x, another location
    const std::vector<const Location *> forgotten = {x, z, x, unnamed, x};
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch);
        Proc proc(addr(0x401000));
        std::vector<std::unique_ptr<Variable>> owned;
        auto variable = [&](Location *first) {
            owned.emplace_back(new Variable);
            Variable *v = owned.back().get();
            if (first) {
                VariableLocation *entry = new VariableLocation;
                entry->location = first;
                v->locations.append(entry);
            }
            proc.variables.append(v);
            return v;
        };
        Variable *a = variable(x), *b = variable(y), *c = variable(x), *d = variable(z);
        Variable *e = variable(sameAsX), *none = variable(nullptr);
        if (batch) {
            proc.forgetLocations(forgotten);
        } else {
            for (const Location *where : forgotten)
                proc.forgetLocation(where);
        }
        ASSERT_EQ(proc.variables.count(), 3);
        EXPECT_EQ(proc.variables.at(0), b);
        EXPECT_EQ(proc.variables.at(1), e);
        EXPECT_EQ(proc.variables.at(2), none);
        ASSERT_EQ(proc.retiredVariables.count(), 3);
        EXPECT_EQ(proc.retiredVariables.at(0), c);
        EXPECT_EQ(proc.retiredVariables.at(1), d);
        EXPECT_EQ(proc.retiredVariables.at(2), a);
        proc.variables.release();
        proc.retiredVariables.release();
    }
}

// Makes t an array of 16 bytes of element with the dimensions given.
void makeArray(Type &t, Type *element, std::initializer_list<int> dims)
{
    t.kind = TypeArray;
    t.size = 16;
    t.target = element;
    t.dimCount = 0;
    for (int d : dims)
        t.dims[t.dimCount++] = d;
}

struct Declaration : ::testing::Test {
    RecordingSession session;
    BinaryFile *file = new BinaryFile("(no file)");
    Declaration()
    {
        commandContext.project.reset();
        file->setProcessor(getX86Processor());
        commandContext.project.addBinary(file);
    }
    ~Declaration() override { commandContext.project.reset(); }
};

TEST_F(Declaration, LinesNameRegistersPadAndCountUnknownTypes)
{
    Type integer;
    integer.kind = TypeInteger;
    integer.name = "int";
    integer.size = 4;
    Proc proc(addr(0x401000));
    Proc *saved = currentProc;
    currentProc = &proc;

    Variable inRegister;
    inRegister.type = &integer;
    Location eax;
    eax.kind = LocRegister;
    eax.reg = 0;
    inRegister.addLocation(eax, addr(0), 0);
    // The debug information's local in a register wherever it is in scope
    // keeps its own name.
    Variable debugLocal;
    debugLocal.type = &integer;
    StringSetEntry debugName("cursor", &debugLocal);
    debugLocal.name = &debugName;
    debugLocal.addLocation(eax, addr(0), -1);
    Variable untyped;
    Location slot;
    slot.kind = LocFrameBase;
    slot.value = -8;
    untyped.addLocation(slot, addr(0), -1);
    Variable bare;   // no type, no storage, no name
    Type four;
    makeArray(four, &integer, {4});
    Variable array;
    array.type = &four;
    StringSetEntry arrayName("values", &array);
    array.name = &arrayName;
    array.addLocation(slot, addr(0), -1);

    const struct {
        Variable *variable;
        const char *suffix;
        const char *text;
    } rows[] = {
        {&inRegister, ";", "    int __eax;                          "},
        {&debugLocal, ";", "    int cursor;                         "},
        {&untyped, ",", "    _unknown_ ,                         "},
        {&bare, ";", "    _unknown_ ;                         "},
        {&array, ";", "    int values[4];                      "},
    };
    for (const auto &row : rows) {
        String text;
        printDeclaration(row.variable, text, "    ", row.suffix, nullptr);
        EXPECT_STREQ(text.c_str(), row.text);
    }
    EXPECT_EQ(proc.statistics.unknownTypes, 2);

    // Storage comments and the trailer only for a variable with storage.
    String text;
    printDeclaration(&inRegister, text, "", "", "\n");
    std::string out = text.c_str();
    EXPECT_EQ(out.find("int __eax"), 0u);
    EXPECT_NE(out.find("   // "), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
    text = "";
    printDeclaration(&bare, text, "", "", "\n");
    EXPECT_EQ(std::string(text.c_str()).find('\n'), std::string::npos);

    // A line of 40 characters or more is not padded.
    text = "";
    printDeclaration(&inRegister, text, "    /* a long prefix for the line */ ", ";", nullptr);
    EXPECT_EQ(std::string(text.c_str()), "    /* a long prefix for the line */ int __eax;");
    currentProc = saved;
}

// An access at a frame slot inside a one-dimensional array local, as wide
// as an element, is that element; other slots, widths and kinds are not.
TEST(Proc, FrameSlotsInsideAnArrayAreItsElements)
{
    Type integer;
    integer.kind = TypeInteger;
    integer.size = 4;
    Type four, grid;
    makeArray(four, &integer, {4});
    makeArray(grid, &integer, {2, 2});
    Location base;
    base.kind = LocFrameBase;
    base.value = -0x18;
    Variable array, matrix, scalar;
    array.type = &four;
    matrix.type = &grid;
    scalar.type = &integer;
    for (Variable *v : {&array, &matrix, &scalar})
        v->addLocation(base, addr(0), -1);

    const struct {
        Variable *variable;
        int kind;
        int64_t offset;
        int width;
        int index;
    } rows[] = {
        {&array, LocFrameBase, -0x18, 4, 0},  {&array, LocFrameBase, -0x14, 4, 1},
        {&array, LocFrameBase, -0xc, 4, 3},   {&array, LocFrameBase, -0x8, 4, -1},
        {&array, LocFrameBase, -0x1c, 4, -1}, {&array, LocFrameBase, -0x16, 4, -1},
        {&array, LocFrameBase, -0x14, 8, -1}, {&array, LocFrameBase, -0x18, 0, -1},
        {&array, LocRegOffset, -0x14, 4, -1}, {&matrix, LocFrameBase, -0x14, 4, -1},
        {&scalar, LocFrameBase, -0x18, 4, -1},
    };
    for (const auto &row : rows) {
        Location where;
        where.kind = row.kind;
        where.value = row.offset;
        EXPECT_EQ(arrayElementAt(row.variable, &where, row.width), row.index) << row.offset << " " << row.width;
    }
}

TEST(Proc, LinkReplacesAtSigns)
{
    Proc proc(addr(0x401000));
    StringSetEntry name("op@plus", &proc);
    proc.name = &name;
    String link;
    proc.writeLink(link);
    EXPECT_STREQ(link.c_str(), "@kiv op$plus@op$plus@");
    proc.name = nullptr;
}

} // namespace

// Location-use records freed on a thread are kept for its next procedures;
// a thread that ends (a worker of the workbench or the socket server) gives
// them back to the heap instead of leaking them.
TEST(LocationUse, RecordsFreedOnAnEndingThreadGoBackToTheHeap)
{
    const int count = 20000;
    std::vector<LocationUse *> made;
    for (int i = 0; i < count; i++)
        made.push_back(new LocationUse{nullptr, i});
    size_t inUseBefore = mallinfo2().uordblks;
    std::thread worker([&] {
        for (LocationUse *use : made)
            delete use;
    });
    worker.join();
    if (KIV_ASAN)
        return;   // the sanitizer's heap is not the one mallinfo2 reports
    EXPECT_LE(mallinfo2().uordblks + count * sizeof(LocationUse), inUseBefore);
}

// The whole-file analysis skips an inference whose reads of other
// procedures' register sets would answer as before: each answer another
// procedure gives is noted, found changed when its set changes, and the
// reader's own are not noted.
TEST(Proc, CalleeReadsNoteWhatOtherProceduresAnswer)
{
    Proc reader(addr(0x1000)), callee(addr(0x2000));
    for (Proc *p : {&reader, &callee}) {
        p->changedRegisterSet = new BitSet;
        p->changedRegisterSet->init(64);
        p->changedRegisterSet->set(3);
    }
    // The answers are kept between state changes, which forget them.
    CalleeReads::forgetAnswers();
    CalleeReadList kept;
    {
        CalleeReads reads(&reader);
        ScratchBitSet out(64);
        callee.changedRegisters(out.set);
        callee.changedRegisters(out.set);   // asked again: noted once
        reader.changedRegisters(out.set);
        callee.registerSetBits();
        kept = reads.reads;
    }
    EXPECT_EQ(CalleeReads::active, nullptr);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].proc, &callee);
    EXPECT_EQ(kept[1].query, (int)CalleeReads::Width);
    EXPECT_TRUE(CalleeReads::unchanged(kept));

    // The reader's own set is no read; the callee's sets are, in the answer
    // and in the width.
    reader.changedRegisterSet->set(4);
    CalleeReads::forgetAnswers();
    EXPECT_TRUE(CalleeReads::unchanged(kept));
    callee.changedRegisterSet->set(4);
    CalleeReads::forgetAnswers();
    EXPECT_FALSE(CalleeReads::unchanged(kept));
    callee.changedRegisterSet->reset(4);
    CalleeReads::forgetAnswers();
    EXPECT_TRUE(CalleeReads::unchanged(kept));
    callee.inputRegisterSet = new BitSet;
    callee.inputRegisterSet->init(200);
    CalleeReads::forgetAnswers();
    EXPECT_FALSE(CalleeReads::unchanged(kept));

    // An answer kept for one width is not taken for another.
    {
        CalleeReads reads(&reader);
        ScratchBitSet narrow(64), wide(128);
        callee.changedRegisters(narrow.set);
        callee.changedRegisters(wide.set);
        kept = reads.reads;
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(CalleeReads::unchanged(kept));

    // A look at the stored sets themselves notes all three.
    {
        CalleeReads reads(&reader);
        noteStoredSetsRead(&callee);
        kept = reads.reads;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(CalleeReads::unchanged(kept));
    callee.outputRegisterSet = new BitSet;
    callee.outputRegisterSet->init(64);
    CalleeReads::forgetAnswers();
    EXPECT_FALSE(CalleeReads::unchanged(kept));

    // A flag read counts the bits asked about alone.
    {
        CalleeReads reads(&reader);
        EXPECT_EQ(calleeFlags(&callee, ProcCallBehavior), 0u);
        kept = reads.reads;
    }
    callee.flags |= ProcFrameless;
    CalleeReads::forgetAnswers();
    EXPECT_TRUE(CalleeReads::unchanged(kept));
    callee.flags |= ProcCallBehavior;
    CalleeReads::forgetAnswers();
    EXPECT_FALSE(CalleeReads::unchanged(kept));
}

// Callers ask a callee with sets of their own widths: the answers of every
// width are kept, and the change of the callee's own inference, forgotten
// for it alone, is seen at each width, not only at the last one asked.
TEST(Proc, CalleeReadsKeepAnswersOfEachWidth)
{
    CalleeReads::forgetAnswers();
    Proc reader(addr(0x1000)), callee(addr(0x2000));
    callee.changedRegisterSet = new BitSet;
    callee.changedRegisterSet->init(200);
    callee.changedRegisterSet->set(3);
    CalleeReadList kept;
    {
        CalleeReads reads(&reader);
        for (int bits : {64, 128, 96}) {
            ScratchBitSet out(bits);
            callee.changedRegisters(out.set);
        }
        kept = reads.reads;
    }
    ASSERT_EQ(kept.size(), 3u);
    // Asked again in turn, each width is answered from what was kept.
    EXPECT_TRUE(CalleeReads::unchanged(kept));
    EXPECT_TRUE(CalleeReads::unchanged(kept));
    // A bit past the narrowest width changes only the wider answers; the
    // wide one is asked after the narrow one, whose width is then the last.
    CalleeReadList narrowThenWide = {kept[0], kept[1]};
    callee.changedRegisterSet->set(70);
    CalleeReads::forgetAnswersOf(&callee);
    EXPECT_FALSE(CalleeReads::unchanged(narrowThenWide));
    callee.changedRegisterSet->reset(70);
    CalleeReads::forgetAnswersOf(&callee);
    EXPECT_TRUE(CalleeReads::unchanged(narrowThenWide));
    EXPECT_TRUE(CalleeReads::unchanged(kept));
}

// Call sites spread over a procedure ask the same of the same callees in
// turn: each answer is noted once, past the table's first size too, and an
// answer that changed between two asks is noted both times.
TEST(Proc, CalleeReadsNoteEachAnswerOnce)
{
    // A callee here may sit at an earlier test's callee's address.
    CalleeReads::forgetAnswers();
    Proc reader(addr(0x1000));
    std::vector<std::unique_ptr<Proc>> callees;
    for (int i = 0; i < 100; i++) {
        callees.emplace_back(new Proc(addr(0x2000 + 0x10 * i)));
        callees.back()->changedRegisterSet = new BitSet;
        callees.back()->changedRegisterSet->init(64);
        callees.back()->changedRegisterSet->set(i % 64);
    }
    CalleeReadList kept;
    for (int round = 0; round < 2; round++) {
        {
            CalleeReads reads(&reader);
            ScratchBitSet out(64);
            for (int pass = 0; pass < 3; pass++)
                for (auto &callee : callees)
                    callee->changedRegisters(out.set);
            callees[7]->changedRegisterSet->set(40);
            callees[7]->changedRegisters(out.set);
            callees[8]->changedRegisters(out.set);
            kept = reads.reads;
        }
        // The second round starts from the table the first left.
        ASSERT_EQ(kept.size(), 101u);
        EXPECT_EQ(kept[100].proc, callees[7].get());
        EXPECT_FALSE(CalleeReads::unchanged(kept));
        callees[7]->changedRegisterSet->reset(40);
    }
}
