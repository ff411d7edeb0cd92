#include "engine/BasicBlock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/ThreadSpares.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/CPrinter.h"
#include "engine/CodeWalker.h"
#include "engine/ConventionInference.h"
#include "engine/ExprNode.h"
#include "engine/FrameAnalysis.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"
#include "engine/Stmt.h"
#include "processors/CallingConvention.h"

bool optBlockDump;

// ---------------------------------------------------------------------------
// Loops and block lists

int Loop::findExit()
{
    if (header == latch && header) {
        BasicBlock *first = header->successors.count() > 0 ? header->successors.data()[0] : nullptr;
        if (first == header)
            first = header->successors.count() > 1 ? header->successors.data()[1] : nullptr;
        exitBlock = first;
        exitKind = 2;
        return exitKind;
    }
    const struct {
        BasicBlock *block;
        int kind;
    } ends[] = {{header, 1}, {latch, 2}};
    for (const auto &end : ends) {
        if (!end.block || end.block->successors.count() != 2)
            continue;
        for (int i = 0; i < 2; i++) {
            BasicBlock *s = end.block->successors.data()[i];
            if (!contains(s)) {
                exitBlock = s;
                exitKind = end.kind;
                return exitKind;
            }
        }
    }
    exitBlock = nullptr;
    for (int i = body.count() - 1; i >= 0; i--) {
        BasicBlock *member = body.data()[i];
        for (int j = 0; j < member->successors.count(); j++) {
            BasicBlock *s = member->successors.data()[j];
            if (!contains(s) && (!exitBlock || s->number < exitBlock->number))
                exitBlock = s;
        }
    }
    exitKind = 3;
    return exitKind;
}

void BlockList::clearFlags()
{
    for (int i = count() - 1; i >= 0; i--)
        if (data()[i])
            data()[i]->visited = 0;
}

// ---------------------------------------------------------------------------
// Life cycle

void BasicBlock::init(WalkBlock *walker)
{
    number = BlockUnnumbered;
    depthFirstNumber = 0;
    visited = 0;
    walkerBlock = walker;
    entryStackOffset = exitStackOffset = maxStackDepth = spDepth = fpDepth = 0;
    stackFlags = 0;
    compareRootCount = -1;
    usedRegisters = definedRegisters = inputRegisters = outputRegisters = nullptr;
    dominatorSet = postDominatorSet = nullptr;
    immediateDominator = immediatePostDominator = nullptr;
    owner = nullptr;
}

static void freeSet(BitSet *&set)
{
    if (set) {
        set->release();
        delete set;
        set = nullptr;
    }
}

void BasicBlock::clearAnalysis()
{
    // The register sets come from the data-flow pools, which free them.
    usedRegisters = definedRegisters = inputRegisters = outputRegisters = nullptr;
    freeSet(dominatorSet);
    freeSet(postDominatorSet);
    dominators.release();
    postDominators.release();
    dominatorTreeChildren.release();
    postDominatorTreeChildren.release();
    dominanceFrontier.release();
    visited = 0;
}

// Instruction lists of deleted blocks, kept with their arrays for the next
// lift: every inference lifts each instruction of its procedure again, and a
// new list and its array cost two allocations and two frees each time.
static void deleteMicroOpList(MicroOpList *list) { delete list; }
typedef ThreadSpares<MicroOpList, 1 << 16, deleteMicroOpList> SpareMicroOpLists;

// A kept list is made to look new: its array's slots null as fresh storage is.
MicroOpList *newMicroOpList()
{
    MicroOpList *list = SpareMicroOpLists::take();
    if (!list)
        return new MicroOpList;
    list->address.clear();
    list->lifted = 0;
    list->flagFree = 0;
    list->length = 1;
    list->ops.clear();
    if (list->ops.capacity())
        std::memset(list->ops.data(), 0, (size_t)list->ops.capacity() * sizeof(MicroOp *));
    return list;
}

BasicBlock::~BasicBlock()
{
    clearAnalysis();
    for (int i = 0; i < instructions.count(); i++)
        if (MicroOpList *list = instructions.data()[i])
            SpareMicroOpLists::keep(list);
    instructions.release();
    statements.release();
    predecessors.release();
    successors.release();
    loops.release();
}

// Blocks a reset let go, kept for the next procedure's blocks with the
// storage of their arrays: every inference makes its procedure's blocks
// again, and a new block cost its own allocation and zero fill and one
// allocation and free per array it filled. A kept array's storage is
// nulled, as a new array's slots past its elements are; a large one is
// given back, so that the kept blocks stay small.
static void deleteBlock(BasicBlock *block) { delete block; }
typedef ThreadSpares<BasicBlock, 1 << 15, deleteBlock> SpareBlocks;

enum { KeptArraySlots = 64 };

template <class T> static void emptyArray(PtrArray<T> &array)
{
    if (array.capacity() > KeptArraySlots) {
        array.release();
        return;
    }
    // Most arrays hold the first growth's slots, which a clear of known
    // size fills without a call.
    if (array.capacity() == ArrayGrowth)
        std::memset(array.data(), 0, ArrayGrowth * sizeof(T *));
    else if (array.capacity())
        std::memset(array.data(), 0, (size_t)array.capacity() * sizeof(T *));
    array.clear();
}

BasicBlock *BasicBlock::make(WalkBlock *walker)
{
    BasicBlock *block = SpareBlocks::take();
    if (!block)
        return new BasicBlock(walker);
    block->init(walker);
    return block;
}

// Everything init does not set goes back to what the constructor leaves.
void BasicBlock::drop(BasicBlock *block)
{
    for (int i = 0; i < block->instructions.count(); i++)
        if (MicroOpList *list = block->instructions.data()[i])
            SpareMicroOpLists::keep(list);
    freeSet(block->dominatorSet);
    freeSet(block->postDominatorSet);
    PtrArray<BasicBlock> *blockLists[] = {
        &block->predecessors,          &block->successors,
        &block->dominators,            &block->postDominators,
        &block->dominatorTreeChildren, &block->postDominatorTreeChildren,
        &block->dominanceFrontier};
    for (PtrArray<BasicBlock> *list : blockLists)
        emptyArray(*list);
    emptyArray(block->instructions);
    emptyArray(block->statements);
    emptyArray(block->loops);
    block->frameTrees = 0;
    block->frameTreeCount = 0;
    block->savedDefinitions.clear();
    block->savedDefinitionsLength = 0;
    block->listedBy.clear();
    block->listedByAll.reset();
    SpareBlocks::keep(block);
}

// ---------------------------------------------------------------------------
// Statements

Stmt *BasicBlock::firstStatement(int &index) const
{
    for (int i = 0; i < statements.count(); i++) {
        Stmt *s = statements.data()[i];
        if (s && s->isReal()) {
            index = i;
            return s;
        }
    }
    index = 0;
    return nullptr;
}

int BasicBlock::removeStatement(Stmt *statement)
{
    int index = statements.indexOf(statement);
    if (index >= 0)
        statements.erase(index);
    return index;
}

void BasicBlock::appendStatements(StmtList &list)
{
    for (int i = 0; i < statements.count(); i++)
        list.items.append(statements.data()[i]);
    statements.clear();
}

void BasicBlock::takeStatements(StmtList &list)
{
    for (int i = 0; i < list.items.count(); i++)
        statements.append(list.items.data()[i]);
    list.items.clear();
}

void BasicBlock::removeGotoTo(const BasicBlock *block)
{
    int n = statements.count();
    if (!n || !block)
        return;
    Stmt *last = statements.data()[n - 1];
    if (last && last->kind == StmtGoto && Statement::labelId(last->expr) == block->number)
        statements.erase(n - 1);
}

// An expression statement whose tree is a list of an instruction's trees.
bool isTreeList(const Stmt *s)
{
    return s && s->kind == StmtExpr && s->expr && s->expr->root && s->expr->root->op == OpList;
}

Stmt *splitFirstTree(Proc *owner, Stmt *s)
{
    ExprNode *root = s->expr->root;
    Stmt *rest = owner->newStmt(StmtExpr);
    rest->address = s->address;
    rest->expr = owner->newExpr(root->right);
    s->expr->root = root->left;
    // An instruction a lifter kept inside a list without semantics
    // (a delay slot) prints as its own text.
    if (s->expr->root && s->expr->root->op == OpAsm && !s->expr->root->left)
        s->kind = StmtAsm;
    return rest;
}

// The parts are made in the order the chain is taken apart: the left part
// stays the statement, the rest of the chain becomes one right after it,
// which is split again in its turn.
void layOutTreeList(Proc *owner, Stmt *first, std::vector<Stmt *> &laid)
{
    // Kept between calls: most statements are no list, and allocations
    // cost more than the splitting.
    static thread_local std::vector<Stmt *> pending;
    pending.clear();
    pending.push_back(first);
    while (!pending.empty()) {
        Stmt *s = pending.back();
        pending.pop_back();
        if (!isTreeList(s)) {
            laid.push_back(s);
            continue;
        }
        Stmt *rest = splitFirstTree(owner, s);
        pending.push_back(rest);
        pending.push_back(s);
    }
}

void BasicBlock::splitLists()
{
    int count = statements.count();
    int i = 0;
    while (i < count && !isTreeList(statements.data()[i]))
        i++;
    if (i == count)
        return;
    // The statements from the first list on are laid out again in order,
    // each list's parts in place of it: one pass, where moving the rest of
    // the block after every split cost time quadratic in its length.
    // Scratch kept between calls: most blocks are short, and their
    // allocations cost more than the splitting.
    static thread_local std::vector<Stmt *> laid;
    laid.clear();
    for (int k = i; k < count; k++)
        layOutTreeList(owner, statements.data()[k], laid);
    // Every statement from the first list on is laid out again, so the new
    // order covers the old slots and goes on past them.
    size_t k = 0;
    for (; k < laid.size() && i + (int)k < statements.count(); k++)
        statements.data()[i + k] = laid[k];
    for (; k < laid.size(); k++)
        statements.append(laid[k]);
}

ExprNode *simplifyDerefAddr(ExprNode *node)
{
    if (!node)
        return node;
    if (node->left && node->left != node)
        node->left = simplifyDerefAddr(node->left);
    if (node->right && node->right != node)
        node->right = simplifyDerefAddr(node->right);
    // A read of another width than x's type stays *&x, which prints with a
    // cast to the width read.
    if (node->op == OpDeref && node->left && node->left->op == OpAddrOf && node->left->left &&
        derefReadsWhole(node, node->left->left))
        return node->left->left;
    return node;
}

static void simplifyStatementRoot(Statement *statement)
{
    if (statement && statement->root)
        statement->root = simplifyDerefAddr(statement->root);
}

void simplifyDerefAddr(Stmt *statement)
{
    if (!statement)
        return;
    switch (statement->kind) {
    case StmtExpr:
    case StmtReturn:
    case StmtIf:
    case StmtDoWhile:
    case StmtWhile:
    case StmtSwitch:
        simplifyStatementRoot(statement->expr);
        break;
    case StmtFor:
        simplifyStatementRoot(statement->initExpr);
        simplifyStatementRoot(statement->expr);
        simplifyStatementRoot(statement->step);
        break;
    default:
        break;
    }
    StmtList *lists[] = {statement->body, statement->elseBody};
    for (StmtList *list : lists)
        if (list)
            for (int i = 0; i < list->items.count(); i++)
                simplifyDerefAddr(list->items.data()[i]);
}

void BasicBlock::simplifyStatements()
{
    for (int i = statements.count() - 1; i >= 0; i--) {
        Stmt *s = statements.data()[i];
        if (!s)
            continue;
        if (s->kind == StmtExpr && (!s->expr || !s->expr->root)) {
            statements.erase(i);
            continue;
        }
        simplifyStatementRoot(s->expr);
    }
}

// ---------------------------------------------------------------------------
// Graph edits

void BasicBlock::unlink()
{
    for (int i = 0; i < successors.count(); i++) {
        PtrArray<BasicBlock> &list = successors.data()[i]->predecessors;
        int at = list.indexOf(this);
        if (at >= 0)
            list.erase(at);
    }
    for (int i = 0; i < predecessors.count(); i++) {
        PtrArray<BasicBlock> &list = predecessors.data()[i]->successors;
        int at = list.indexOf(this);
        if (at >= 0)
            list.erase(at);
    }
    successors.clear();
    predecessors.clear();
}

static void removeLast(PtrArray<BasicBlock> &list, const BasicBlock *block)
{
    int at = list.indexOf(block);
    if (at >= 0)
        list.erase(at);
}

void BasicBlock::forgetBlock(BasicBlock *block)
{
    forgetInDominance(block);
    forgetInFrontier(block);
    forgetInLoops(block);
}

void BasicBlock::forgetInDominance(BasicBlock *block)
{
    removeLast(dominators, block);
    removeLast(postDominators, block);
    removeLast(dominatorTreeChildren, block);
    removeLast(postDominatorTreeChildren, block);
}

void BasicBlock::forgetInFrontier(BasicBlock *block)
{
    removeLast(dominanceFrontier, block);
    if (immediateDominator == block)
        immediateDominator = nullptr;
    if (immediatePostDominator == block)
        immediatePostDominator = nullptr;
}

void BasicBlock::forgetInLoops(BasicBlock *block)
{
    for (int i = 0; i < loops.count(); i++) {
        Loop *loop = loops.data()[i];
        removeLast(loop->body, block);
        if (loop->header == block)
            loop->header = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Loops of a block

static Loop *loopBySize(const PtrArray<Loop> &loops, const BasicBlock *block, bool fewest)
{
    if (loops.count() == 1)
        return loops.data()[0];
    Loop *best = nullptr;
    for (int i = 0; i < loops.count(); i++) {
        Loop *loop = loops.data()[i];
        if (loop->header != block)
            continue;
        int size = loop->body.count();
        if (!best || (fewest ? size < best->body.count() : size > best->body.count()))
            best = loop;
    }
    return best;
}

Loop *BasicBlock::innermostLoop() const { return loopBySize(loops, this, true); }

Loop *BasicBlock::outermostLoop() const { return loopBySize(loops, this, false); }

int BasicBlock::collectPostDominatorSubtree(PtrArray<BasicBlock> &list)
{
    // An explicit stack: post-dominator trees of long procedures are deep.
    int at = list.indexOf(this);
    if (at >= 0)
        return at;
    PtrArray<BasicBlock> stack;
    stack.append(this);
    while (stack.count()) {
        BasicBlock *b = stack.data()[stack.count() - 1];
        stack.erase(stack.count() - 1);
        if (list.indexOf(b) >= 0)
            continue;
        list.append(b);
        for (int i = b->postDominatorTreeChildren.count() - 1; i >= 0; i--)
            stack.append(b->postDominatorTreeChildren.data()[i]);
    }
    return -1;
}

void BasicBlock::removeLoop(Loop *loop)
{
    int at = loops.indexOf(loop);
    if (at < 0)
        return;
    for (int i = 0; i < loop->body.count(); i++) {
        BasicBlock *member = loop->body.data()[i];
        for (int j = 0; j < loops.count(); j++)
            if (loops.data()[j] != loop)
                removeLast(loops.data()[j]->body, member);
    }
    loops.erase(loops.indexOf(loop));
}

// ---------------------------------------------------------------------------
// Dumps

// The caption goes out first; the line buffer that is measured holds the
// entries (and, on continuation lines, the "//" indentation).
void printBlockList(TStream &out, const char *caption, const PtrArray<BasicBlock> &list)
{
    out.append(caption);
    String line;
    int captionLength = (int)std::strlen(caption);
    char entry[32];
    for (int i = 0; i < list.count(); i++) {
        BasicBlock *b = list.data()[i];
        std::snprintf(entry, sizeof entry, "L%-3d ", b ? (int)b->number : -1);
        line << entry;
        if (line.length() + 16 >= 256 && i + 1 < list.count()) {
            line << "\n";
            out.append(line.c_str());
            line = "//";
            for (int k = 2; k < captionLength; k++)
                line.appendChar(' ');
        }
    }
    line << "\n";
    out.append(line.c_str());
}

bool BasicBlock::isDead() const
{
    return !predecessors.count() && !successors.count() && !statements.count();
}

// A computed goto that the table resolution left without successors.
bool BasicBlock::hasUnresolvedTableJump() const
{
    int n = statements.count();
    Stmt *last = n ? statements.data()[n - 1] : nullptr;
    ExprNode *r = last && last->kind == StmtExpr && last->expr ? last->expr->root : nullptr;
    return r && r->op == OpGoto && r->left && r->left->op != OpLabel && !successors.count();
}

void BasicBlock::dump(TStream &out) const
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "///////// Block %d ///////////  DFO: %3d", (int)number,
                  (int)depthFirstNumber);
    String text(buffer);
    if (walkerBlock) {
        String where;
        formatAddress(walkerBlock->start, where);
        text << " Addr: " << where.c_str();
    }
    text << "\n";
    out.append(text.c_str());
    if (isDead()) {
        out.append("// Dead block (no preds, no succs, no stmts)\n");
        return;
    }
    printBlockList(out, "// Preds: ", predecessors);
    printBlockList(out, "// Succs: ", successors);
    std::snprintf(buffer, sizeof buffer, "// Input Stack Offset:%-5d     Output Stack Offset: %-5d\n",
                  (int)entryStackOffset, (int)exitStackOffset);
    out.append(buffer);
    const struct {
        const BitSet *set;
        const char *caption;
    } sets[] = {{usedRegisters, "// Register used: "},
                {definedRegisters, "// Register defined: "},
                {inputRegisters, "// Input registers: "},
                {outputRegisters, "// Output registers: "}};
    for (const auto &s : sets) {
        if (!s.set)
            continue;
        String line;
        printBitSet(s.set, s.caption, line);
        line << "\n";
        out.append(line.c_str());
    }
}

void BasicBlock::dumpDominators(TStream &out) const
{
    if (isDead())
        return;
    printBlockList(out, "// Dominators: ", dominators);
    printBlockList(out, "// Post Dominators: ", postDominators);
    char entry[32];
    String line("// Imm.Dominator: ");
    if (immediateDominator) {
        std::snprintf(entry, sizeof entry, "L%-3d ", (int)immediateDominator->number);
        line << entry;
    }
    line << "  ---  Imm.PostDominator: ";
    if (immediatePostDominator) {
        std::snprintf(entry, sizeof entry, "L%-3d ", (int)immediatePostDominator->number);
        line << entry;
    }
    line << "\n";
    out.append(line.c_str());
    printBlockList(out, "// Dominator Tree: ", dominatorTreeChildren);
    printBlockList(out, "// PostDominator Tree: ", postDominatorTreeChildren);
    printBlockList(out, "// Dominance Frontier: ", dominanceFrontier);
    if (!loops.count())
        return;
    const char *continuation = "//        ";
    String text("// Loops: ");
    for (int k = 0; k < loops.count(); k++) {
        Loop *loop = loops.data()[k];
        if (k > 0)
            text = continuation;
        std::snprintf(entry, sizeof entry, "L%d=", k);
        text << entry;
        for (int i = 0; i < loop->body.count(); i++) {
            BasicBlock *member = loop->body.data()[i];
            std::snprintf(entry, sizeof entry, "%s%d  ", member == loop->header ? "H" : "B",
                          member ? (int)member->number : -1);
            text << entry;
            int written = i + 1;
            bool wrap = written == 15 || (written > 15 && (written - 15) % 16 == 0);
            if (wrap && i + 1 < loop->body.count()) {
                text << "\n";
                out.append(text.c_str());
                text = continuation;
            }
        }
        text << "\n";
        out.append(text.c_str());
    }
}

void BasicBlock::print(TStream &out, int level)
{
    if (optBlockDump) {
        dump(out);
        dumpDominators(out);
    }
    if (statements.count()) {
        for (int i = 0; i < statements.count(); i++) {
            Stmt *s = statements.data()[i];
            if (!s)
                break;
            String text;
            s->print(text, level);
            out.append(text.c_str());
            if (currentProc)
                currentProc->statistics.statements++;
        }
        return;
    }
    for (int i = 0; i < instructions.count(); i++) {
        MicroOpList *list = instructions.data()[i];
        if (!list || !owner)
            continue;
        Statement *statement = owner->newStatementFromMicroOps(*list);
        String text;
        statement->print(text);
        text << ";\n";
        out.append(text.c_str());
    }
    out.append("\n");
}

// ---------------------------------------------------------------------------
// Register accesses

void BasicBlock::collectRegisterAccesses(PtrArray<ExprNode> *first, PtrArray<ExprNode> *last,
                                         Proc *proc)
{
    collectStatementRegisterRefs(statements.data(), statements.count(), first, last, proc);
}

// ---------------------------------------------------------------------------
// Stack tracking

namespace {

// The stack and frame pointer numbers of the file being analysed. No
// register number is negative: without a processor nothing is either
// pointer, as the tests answer.
void readFramePointers(int &sp, int &fp)
{
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    Processor *cpu = file ? file->processor() : nullptr;
    sp = cpu ? cpu->spRegister() : -1;
    fp = cpu ? cpu->fpRegister() : -1;
}

thread_local const FrameRegisterScope *currentFrameRegisterScope = nullptr;

// The stack and frame pointer tests while a walk below runs: the walks ask
// them of most nodes, and each test asks for the main processor afresh. A
// walk over a block's statements reads the processor's two register numbers
// once, when it starts, and compares; outside one the tests are asked as
// they are.
class FrameRegisterAnswers {
public:
    FrameRegisterAnswers() : m_outer(s_current)
    {
        if (const FrameRegisterScope *scope = currentFrameRegisterScope) {
            m_sp = scope->sp;
            m_fp = scope->fp;
        } else {
            readFramePointers(m_sp, m_fp);
        }
        s_current = this;
    }
    ~FrameRegisterAnswers() { s_current = m_outer; }
    FrameRegisterAnswers(const FrameRegisterAnswers &) = delete;
    FrameRegisterAnswers &operator=(const FrameRegisterAnswers &) = delete;

    enum { StackPointer = 1, FramePointer = 2 };

    // The two registers' numbers, -1 for none.
    int sp() const { return m_sp; }
    int fp() const { return m_fp; }

    // StackPointer and FramePointer bits for a register node.
    static int roleOf(const ExprNode *node)
    {
        FrameRegisterAnswers *answers = s_current;
        if (!answers)
            return ask(node);
        int reg = node->location->reg;
        return (reg == answers->m_sp ? StackPointer : 0) | (reg == answers->m_fp ? FramePointer : 0);
    }

private:
    static int ask(const ExprNode *node)
    {
        return (isStackPointerNode(node) ? StackPointer : 0) | (isFramePointerNode(node) ? FramePointer : 0);
    }
    static thread_local FrameRegisterAnswers *s_current;
    FrameRegisterAnswers *m_outer;
    int m_sp, m_fp;
};

thread_local FrameRegisterAnswers *FrameRegisterAnswers::s_current;

} // namespace

FrameRegisterScope::FrameRegisterScope() : m_outer(currentFrameRegisterScope)
{
    readFramePointers(sp, fp);
    currentFrameRegisterScope = this;
}

FrameRegisterScope::~FrameRegisterScope() { currentFrameRegisterScope = m_outer; }

namespace {

inline bool isSp(const ExprNode *node)
{
    return isRegisterNode(node) && (FrameRegisterAnswers::roleOf(node) & FrameRegisterAnswers::StackPointer);
}

inline bool isFp(const ExprNode *node)
{
    return isRegisterNode(node) && (FrameRegisterAnswers::roleOf(node) & FrameRegisterAnswers::FramePointer);
}

bool isSpFpOffset(const ExprNode *node, bool &fromFp, int64_t &offset)
{
    if (!node || (node->op != OpAdd && node->op != OpSub) || !isConstNode(node->right))
        return false;
    if (isSp(node->left))
        fromFp = false;
    else if (isFp(node->left))
        fromFp = true;
    else
        return false;
    offset = node->op == OpAdd ? constValue(node->right) : -constValue(node->right);
    return true;
}

// The bytes a call's callee removes from the stack, as far as known; the
// callee's declared popping convention is copied into the callee first.
int32_t calleeRelease(const ExprNode *call)
{
    Symbol *symbol = ExprNode::calledProc(call);
    if (!symbol || symbol->kind != SymProc)
        return 0;
    Proc *callee = static_cast<Proc *>(symbol);
    Function *function = callee->prototype;
    if (function) {
        if (function->callingConvention && function->callingConvention->calleePops()) {
            callee->deallocOnReturn = function->argBytes;
            return callee->deallocOnReturn;
        }
        return 0;
    }
    if (calleeFlags(callee, ProcDeallocOnRet))
        return callee->releasedOnReturn;
    if (calleeFlags(callee, ProcHasConvention) && callee->convention && callee->convention->calleePops())
        return callee->deallocOnReturn;
    return 0;
}

// sp = &variable, plus or minus a constant, of a variable in a frame slot
// (or of a member of one): once frame slots are symbols, a stack adjustment
// reads so, and the slot's offset from the entry gives the depth.
bool frameSlotDepth(ExprNode *value, int32_t &depth)
{
    int64_t extra = 0, offset = 0;
    value = skipCasts(value);
    if (value && (value->op == OpAdd || value->op == OpSub) && isConstNode(value->right)) {
        extra = value->op == OpAdd ? constValue(value->right) : -constValue(value->right);
        value = skipCasts(value->left);
    }
    if (!frameSlotOffset(value, offset))
        return false;
    depth = (int32_t)-(offset + extra);
    return true;
}

// The walk shared by the stack-offset computation and the frame-slot
// collection: updates the block's running depths for one tree, children
// first. `depth` is exitStackOffset or spDepth.
void trackNode(BasicBlock *block, ExprNode *node, int32_t &depth, bool noteReturns)
{
    bool fromFp = false;
    int64_t offset = 0;
    switch (node->op) {
    case OpAssign:
        // Only writes of the stack or frame pointer move a depth.
        if (!isRegisterNode(node->left))
            break;
        // The frame pointer can be set a constant above the stack pointer
        // (fp = sp + 4 past a push of fp and lr) and the stack pointer
        // restored from it likewise.
        if (isFp(node->left) && isSp(node->right)) {
            block->fpDepth = depth;
            block->stackFlags |= FrameFromStack;
        } else if (isFp(node->left) && isSpFpOffset(node->right, fromFp, offset) &&
                   !fromFp) {
            block->fpDepth = depth - (int32_t)offset;
            block->stackFlags |= FrameFromStack;
        } else if (isSp(node->left)) {
            if (isFp(node->right)) {
                depth = block->fpDepth;
                block->stackFlags |= StackFromFrame;
            } else if (isSpFpOffset(node->right, fromFp, offset) && fromFp) {
                depth = block->fpDepth - (int32_t)offset;
                block->stackFlags |= StackFromFrame;
            } else if (isSpFpOffset(node->right, fromFp, offset) && !fromFp) {
                depth -= (int32_t)offset;
            } else if (frameSlotDepth(node->right, depth)) {
            } else {
                block->stackFlags |= StackUntracked;
            }
        }
        break;
    case OpPush:
        depth += node->size;
        break;
    case OpPop:
        depth -= node->size;
        break;
    case OpLeaveFrame:
        depth = noteReturns ? 0 : block->fpDepth;
        break;
    case OpCall:
        depth -= calleeRelease(node);
        break;
    case OpReturn: {
        Proc *owner = block->owner;
        if (!noteReturns || !owner)
            break;
        if (!isConstNode(node->right)) {
            owner->flags |= ProcPlainReturn;
            break;
        }
        int32_t released = (int32_t)constValue(node->right);
        Function *function = owner->prototype;
        if (function && function->callingConvention && function->callingConvention->calleePops()) {
            owner->deallocOnReturn = function->argBytes;
            owner->releasedOnReturn = function->argBytes;
            owner->flags |= ProcDeallocOnRet;
        }
        if ((owner->flags & ProcDeallocOnRet) && owner->releasedOnReturn != released)
            owner->flags |= ProcReturnsDisagree;
        owner->flags |= ProcDeallocOnRet;
        owner->deallocOnReturn = released;
        owner->releasedOnReturn = released;
        break;
    }
    default:
        break;
    }
    if (noteReturns && depth > block->maxStackDepth)
        block->maxStackDepth = depth;
}

// The operations trackNode acts on; every other node leaves the depths, and
// so the deepest depth seen, as they are.
inline bool movesDepth(int op)
{
    return op == OpAssign || op == OpPush || op == OpPop || op == OpLeaveFrame || op == OpCall ||
           op == OpReturn;
}

// Whether a walk for frame addresses finds anything at the node or moves
// the stack depth there: only the stack and frame pointers address the
// frame, and only pushes, pops, frame releases and calls move the depth
// without naming them.
inline bool touchesFrameAt(const ExprNode *node)
{
    return node->op == OpPush || node->op == OpPop || node->op == OpLeaveFrame || node->op == OpCall ||
           (isRegisterNode(node) && FrameRegisterAnswers::roleOf(node));
}

// The same for a whole tree. Most statements have no such node, and this
// test costs a fraction of the walk for frame addresses.
bool touchesFrame(const ExprNode *node)
{
    return touchesFrameAt(node) || (node->left && node->left != node && touchesFrame(node->left)) ||
           (node->right && node->right != node && touchesFrame(node->right));
}

// The walk of computeStackOffsets over one statement's tree: tracks the
// depths at every node, children first, on the block's exit depth, and
// notes in `touches` whether the tree touches the frame as touchesFrame
// tells. It meets every node of the procedure, most of them leaves: the
// stack and frame pointer numbers are its own, read once per block, and a
// leaf takes its step in its parent without a call.
class StackTrack {
public:
    StackTrack(BasicBlock *block, int sp, int fp) : m_block(block), m_sp(sp), m_fp(fp) {}

    bool touches = false;

    // The step at one node after its children, inline at a statement's root
    // and in the walk below.
    [[gnu::always_inline]] void visit(ExprNode *node)
    {
        ExprNode *left = node->left, *right = node->right;
        if (left && left != node)
            child(left);
        if (right && right != node)
            child(right);
        at(node);
    }

private:
    [[gnu::always_inline]] void child(ExprNode *c)
    {
        if (c->hasNoChildren())
            at(c);
        else
            walk(c);
    }
    [[gnu::noinline]] void walk(ExprNode *node) { visit(node); }

    // The step at one node. A location, most of the nodes, moves no depth:
    // only a register one may touch the frame, and once one node has, the
    // rest need not be asked. An assignment moves a depth only where it
    // writes the stack or frame pointer; the deepest depth seen is noted
    // wherever a depth moves, so the others leave everything as it was.
    [[gnu::always_inline]] void at(ExprNode *node)
    {
        int op = node->op;
        if (isLocationOp(op)) {
            if (!touches && namesPointer(node->location))
                touches = true;
            return;
        }
        // The tests of movesDepth, each asked once.
        bool moves;
        if (op == OpAssign) {
            moves = node->left && isLocationOp(node->left->op) && namesPointer(node->left->location);
        } else if (op == OpPush || op == OpPop || op == OpLeaveFrame || op == OpCall) {
            touches = true;
            moves = true;
        } else {
            moves = op == OpReturn;
        }
        if (moves)
            trackNode(m_block, node, m_block->exitStackOffset, true);
    }
    bool namesPointer(const Location *where) const
    {
        return where && where->kind == LocRegister && (where->reg == m_sp || where->reg == m_fp);
    }

    BasicBlock *m_block;
    int m_sp, m_fp;
};

} // namespace

void BasicBlock::computeStackOffsets()
{
    FrameRegisterAnswers answers;
    stackFlags = 0;
    entryStackOffset = exitStackOffset = maxStackDepth = fpDepth = 0;
    frameTrees = 0;
    StackTrack track(this, answers.sp(), answers.fp());
    for (int i = 0; i < statements.count(); i++) {
        Stmt *s = statements.data()[i];
        if (!s || s->kind != StmtExpr || !s->expr || !s->expr->root)
            continue;
        s->stackOffset = exitStackOffset;
        track.touches = false;
        track.visit(s->expr->root);
        if (track.touches && i < 64)
            frameTrees |= (uint64_t)1 << i;
    }
    frameTreeCount = statements.count();
}

void BasicBlock::addEntryOffset()
{
    // A block entered at the entry's depth keeps its statements' offsets.
    if (!entryStackOffset)
        return;
    for (int i = 0; i < statements.count(); i++) {
        Stmt *s = statements.data()[i];
        if (s && s->kind == StmtExpr && s->expr && s->expr->root)
            s->stackOffset += entryStackOffset;
    }
}

namespace {

// Whether the tree reads the stack or frame pointer (a tree too large to
// walk counts as reading it).
bool mentionsFrameRegister(const ExprNode *node)
{
    return someNodeOf(node, [](const ExprNode *n) { return isSp(n) || isFp(n); });
}

// An array on the stack indexed by a variable is read through
// fp + (i * 4 - 72): the sum is regrouped as (fp - 72) + i * 4, so that the
// array's start is a frame slot like any other (a variable whose address
// the code takes) and the index an offset from it. The same value, so a
// shared node may change in place; the new grouping gets nodes of its own.
void splitIndexedFrameAddress(BasicBlock *block, ExprNode *node)
{
    if (!block->owner || !node || node->op != OpAdd || !node->left || !node->right ||
        node->left == node || node->right == node)
        return;
    // Where no frame was set up, the frame pointer is just another register
    // (gcc -O2 keeps data in %ebp).
    auto base = [block](const ExprNode *n) {
        return isSp(n) || (isFp(n) && block->fpDepth != 0);
    };
    ExprNode *reg = node->left, *rest = node->right;
    if (!base(reg))
        std::swap(reg, rest);
    if (!base(reg) || isConstNode(rest))
        return;
    ExprNode *index = rest;
    int64_t offset = 0;
    if ((rest->op == OpAdd || rest->op == OpSub) && rest->left && rest->left != rest &&
        isConstNode(rest->right)) {
        index = rest->left;
        offset = rest->op == OpAdd ? constValue(rest->right) : -constValue(rest->right);
    }
    if (mentionsFrameRegister(index))
        return;
    ExprNode *start = block->owner->newNode(OpAdd);
    start->left = reg;
    start->right = block->owner->newNode(OpConst);
    start->right->value = offset;
    start->right->size = reg->size;
    start->size = reg->size;
    node->left = start;
    node->right = index;
}

// Whether walkFrameAddresses has nothing to do at the node: a node without
// children is no frame address, and only the operations that move the
// depth act there. Most operands are such leaves, and they take no call.
inline bool passesUnseen(const ExprNode *node)
{
    return node->hasNoChildren() && !movesDepth(node->op);
}

// Visits every frame address of a tree (sp or fp plus or minus a constant,
// or a dereference of sp or fp) with its offset from the procedure's entry
// depth, children first, and keeps the block's sp and fp depths up to date.
// `indexed` tells the visit that a variable index is added to the address
// (the start of an array).
template <class Visit>
void walkFrameAddresses(BasicBlock *block, ExprNode *node, Visit &visit, bool indexed = false)
{
    if (!node)
        return;
    // The element's address is read through, or kept in a register or
    // temporary first (a read-modify-write of the element).
    if (node->op == OpDeref && node->left && node->left != node)
        splitIndexedFrameAddress(block, skipCasts(node->left));
    else if (node->op == OpAssign && node->right && node->right != node) {
        // Only a sum can be split: the walk over the target is spared for
        // the other values.
        ExprNode *value = skipCasts(node->right);
        if (value && value->op == OpAdd && !mentionsFrameRegister(node->left))
            splitIndexedFrameAddress(block, value);
    }
    bool fromFp = false;
    int64_t offset = 0;
    bool startsArray = node->op == OpAdd && node->left && node->left != node && node->right &&
                       node->right != node && isSpFpOffset(node->left, fromFp, offset) &&
                       !isConstNode(node->right) && !mentionsFrameRegister(node->right);
    // The stack pointer's own value stored into a stack slot is the address
    // of the slot at the current depth (gcc links a local structure to one
    // below it so). It gets a node of its own, as the register node may be
    // shared; where the depth is in doubt it stays as it is, and so does a
    // copy kept through the frame pointer (an exception frame's saved
    // stack pointer).
    const ExprNode *target = node->op == OpAssign && node->left && node->left->op == OpDeref
                                 ? skipCasts(node->left->left)
                                 : nullptr;
    bool linksSlot = target && node->right && isSp(node->right) && block->owner &&
                     !(block->stackFlags & StackUntracked) &&
                     (isSp(target) || (isSpFpOffset(target, fromFp, offset) && !fromFp));
    if (node->left && node->left != node && !passesUnseen(node->left))
        walkFrameAddresses(block, node->left, visit, startsArray);
    if (linksSlot) {
        node->right = copyNode(block->owner, node->right);
        visit(node->right, node->right, -(int64_t)block->spDepth, false);
    }
    fromFp = false;
    offset = 0;
    // Setting the frame pointer a constant away from the stack pointer
    // (fp = sp + 4) moves the frame; it refers to no slot.
    bool frameSetUp = node->op == OpAssign && isFp(node->left) &&
                      isSpFpOffset(node->right, fromFp, offset) && !fromFp;
    if (node->right && node->right != node && !frameSetUp && !passesUnseen(node->right))
        walkFrameAddresses(block, node->right, visit);
    const ExprNode *reg = nullptr;
    // Only a sum or a difference can be a frame address: the walk meets
    // every node, and the others take no call.
    if ((node->op == OpAdd || node->op == OpSub) && isSpFpOffset(node, fromFp, offset)) {
        reg = node->left;
    } else if (node->op == OpDeref && (isSp(skipCasts(node->left)) ||
                                       isFp(skipCasts(node->left)))) {
        // The lifter casts the bare register to the access's pointer type.
        reg = skipCasts(node->left);
        fromFp = isFp(reg);
    }
    if (reg && fromFp && block->owner && (block->owner->flags & ProcFramePointerData))
        reg = nullptr;
    if (reg) {
        offset -= fromFp ? block->fpDepth : block->spDepth;
        visit(node, reg, offset, indexed);
    }
    // An assignment moves a depth only where it writes the stack or frame
    // pointer: the others, most of the operations met here, take no call.
    if (movesDepth(node->op) &&
        (node->op != OpAssign || (isRegisterNode(node->left) && FrameRegisterAnswers::roleOf(node->left))))
        trackNode(block, node, block->spDepth, false);
}

Location *newFrameSlot(Proc *proc, const ExprNode *reg, int64_t offset)
{
    Location *slot = proc->newLocation(LocFrameBase);
    slot->reg = (uint16_t)registerOfNode(reg);
    slot->size = (uint8_t)reg->size;
    slot->value = offset;
    return slot;
}

// The width of the dereference through an address within a tree, 0 when
// nothing dereferences it.
int accessWidth(const ExprNode *node, const ExprNode *address)
{
    if (!node)
        return 0;
    if (node->op == OpDeref && node->left == address)
        return node->size;
    int width = node->left && node->left != node ? accessWidth(node->left, address) : 0;
    if (!width && node->right && node->right != node)
        width = accessWidth(node->right, address);
    return width;
}

// The width of the dereference through an address within a tree, past the
// casts between them; 0 when nothing dereferences it.
static int elementWidth(const ExprNode *node, const ExprNode *address)
{
    if (!node)
        return 0;
    if (node->op == OpDeref) {
        const ExprNode *a = node->left;
        while (a && a != address && a->op == OpCast && a->left != a)
            a = a->left;
        if (a == address)
            return node->size;
    }
    int width = node->left && node->left != node ? elementWidth(node->left, address) : 0;
    if (!width && node->right && node->right != node)
        width = elementWidth(node->right, address);
    return width;
}

// The address of a frame variable not typed yet would point at bytes, and
// type analysis would then make the variable a char although the code
// reads it whole. It points at what the access reads instead, or at a
// machine word when the address goes through a temporary first; a byte
// access keeps the byte pointer.
void typeFrameAccess(Proc *proc, ExprNode *cast, int width)
{
    if (cast->op != OpCast || !cast->left || cast->left->op != OpAddrOf || !cast->left->left ||
        cast->left->left->type || width == 1 || !proc->file)
        return;
    if (!width)
        width = proc->file->processor() ? proc->file->processor()->pointerSize : 4;
    if (Type *type = proc->file->symbols.findType(basicTypeName(width)))
        cast->type = proc->pointerTypeTo(type);
}

// A later start of an array the code indexes from several offsets: the
// address of the array's first start plus the distance (&_v80 + 4).
void addressInArray(Proc *proc, ExprNode *node, const ExprNode *reg, int64_t offset)
{
    auto found = proc->frameArrayStarts.find(offset);
    if (found == proc->frameArrayStarts.end())
        return;
    ExprNode *start = proc->newNode(OpNop);
    start->size = node->size;
    if (!proc->addressOfVariable(start, newFrameSlot(proc, reg, found->second)))
        return;
    typeFrameAccess(proc, start, 0);
    int16_t size = node->size;
    node->init(OpAdd);
    node->size = size;
    node->left = start;
    node->right = proc->newNode(OpConst);
    node->right->value = offset - found->second;
    node->right->size = size;
}

} // namespace

void BasicBlock::collectFrameSlots(PtrArray<Location> &list, std::vector<int64_t> *indexed)
{
    if (!owner)
        return;
    ExprNode *root = nullptr;
    // The owner's slot widths hold an offset exactly when the list does
    // while the list grew only here since they were cleared: then a new
    // width is a new slot, and the list need not be searched (a large frame
    // has thousands of slots). A list the caller filled otherwise is.
    bool widthsIndexList = list.count() == (int)owner->frameSlotWidths.size();
    auto collect = [&](ExprNode *node, const ExprNode *reg, int64_t offset, bool startsArray) {
        int width = node->op == OpDeref ? node->size : elementWidth(root, node);
        // Most accesses find their offset filed already: try_emplace makes no
        // entry for them, where emplace made one and freed it again.
        auto known = owner->frameSlotWidths.try_emplace(offset, width);
        if (!known.second && known.first->second != width)
            known.first->second = -1;
        if (startsArray && indexed && std::find(indexed->begin(), indexed->end(), offset) == indexed->end())
            indexed->push_back(offset);
        if (widthsIndexList) {
            if (!known.second)
                return;
        } else {
            for (int i = 0; i < list.count(); i++)
                if (list.data()[i]->kind == LocFrameBase && list.data()[i]->value == offset)
                    return;
        }
        list.append(newFrameSlot(owner, reg, offset));
    };
    FrameRegisterAnswers answers;
    spDepth = entryStackOffset;
    // The walk leaves a tree that touches the frame touching it (a sum it
    // regroups keeps its register, a linked slot's register is copied), and
    // the others it passes by: the marks stand for collectHomeSlots.
    forEachFrameTree(false, [&](ExprNode *tree) {
        root = tree;
        walkFrameAddresses(this, tree, collect);
    });
}

template <class Visit> void BasicBlock::forEachFrameTree(bool lastUse, Visit visit)
{
    int known = frameTreeCount == statements.count() ? std::min(frameTreeCount, 64) : 0;
    if (lastUse)
        frameTreeCount = 0;
    auto visitTree = [&](int i) {
        Stmt *s = statements.data()[i];
        if (s && s->kind == StmtExpr && s->expr && s->expr->root)
            visit(s->expr->root);
    };
    // The trees the stack offsets marked are taken by their bits, in order,
    // without a pass over the statements between: most touch no frame.
    uint64_t marked = known == 64 ? frameTrees : frameTrees & (((uint64_t)1 << known) - 1);
    for (; marked; marked &= marked - 1)
        visitTree(__builtin_ctzll(marked));
    for (int i = known; i < statements.count(); i++) {
        Stmt *s = statements.data()[i];
        if (s && s->kind == StmtExpr && s->expr && s->expr->root && touchesFrame(s->expr->root))
            visitTree(i);
    }
}

void BasicBlock::collectHomeSlots(PtrArray<Location> &list, const BitSet *inputs)
{
    if (!owner || !inputs)
        return;
    PtrArray<Location> seen;
    FrameRegisterAnswers answers;
    spDepth = entryStackOffset;
    forEachFrameTree(true, [&](ExprNode *root) {
        int reg = root->op == OpAssign ? registerOfNode(root->right) : -1;
        const ExprNode *stored = root->op == OpAssign && root->left && root->left->op == OpDeref &&
                                         reg >= 0 && reg < inputs->size && inputs->test(reg)
                                     ? root->left
                                     : nullptr;
        auto visit = [&](ExprNode *node, const ExprNode *base, int64_t offset, bool) {
            for (int k = 0; k < seen.count(); k++)
                if (seen.data()[k]->value == offset)
                    return;
            Location *slot = newFrameSlot(owner, base, offset);
            seen.append(slot);
            if (stored && (node == stored || node == skipCasts(stored->left)))
                list.append(slot);
        };
        walkFrameAddresses(this, root, visit);
    });
    seen.release();
}

namespace {

// The dereference in the tree whose address, past casts, is `address`.
ExprNode *derefThrough(ExprNode *tree, const ExprNode *address, int depth = 0)
{
    if (!tree || depth > 64)
        return nullptr;
    if (tree->op == OpDeref && tree->left && skipCasts(tree->left) == address)
        return tree;
    ExprNode *found = tree->left && tree->left != tree ? derefThrough(tree->left, address, depth + 1) : nullptr;
    return found || !tree->right || tree->right == tree ? found : derefThrough(tree->right, address, depth + 1);
}

ExprNode *constantNode(Proc *proc, uint32_t value)
{
    ExprNode *c = proc->newNode(OpConst);
    c->value = value;
    c->size = 4;
    return c;
}

ExprNode *binaryNode(Proc *proc, int op, ExprNode *left, ExprNode *right)
{
    ExprNode *n = proc->newNode(op);
    n->size = 4;
    n->left = left;
    n->right = right;
    return n;
}

// The stack parameter whose 4-byte slot starts at the offset, read whole;
// null where no variable is there.
ExprNode *wholeParameter(Proc *proc, const ExprNode *reg, int64_t slot)
{
    ExprNode *address = proc->newNode(OpNop);
    address->size = 4;
    if (!proc->addressOfVariable(address, newFrameSlot(proc, reg, slot), 4))
        return nullptr;
    typeFrameAccess(proc, address, 4);
    ExprNode *value = proc->newNode(OpDeref);
    value->size = 4;
    value->left = address;
    return value;
}

// A part of a stack parameter's slot that has no variable of its own (see
// dropParameterParts) reads as the bits of the whole parameter it lies in,
// by the file's byte order, and a store into it replaces those bits.
void rewriteParameterPart(Proc *proc, ExprNode *root, ExprNode *address, const ExprNode *reg,
                          int64_t offset, int width)
{
    int64_t slot = offset & ~(int64_t)3;
    if (!proc->file || width <= 0 || width > 2 || slot == offset || offset + width > slot + 4 ||
        slot < firstStackParameter(proc) || !wholeParameterSlot(proc, slot))
        return;
    ExprNode *deref = derefThrough(root, address);
    ExprNode *whole = deref ? wholeParameter(proc, reg, slot) : nullptr;
    if (!whole)
        return;
    uint32_t shift = 8 * (uint32_t)(proc->file->bigEndian ? slot + 4 - offset - width : offset - slot);
    uint32_t mask = (1u << (8 * width)) - 1;
    if (root->op == OpAssign && root->left == deref) {
        ExprNode *kept = binaryNode(proc, OpAnd, wholeParameter(proc, reg, slot),
                                    constantNode(proc, ~(mask << shift)));
        ExprNode *placed = binaryNode(proc, OpShl, binaryNode(proc, OpAnd, root->right, constantNode(proc, mask)),
                                      constantNode(proc, shift));
        root->left = whole;
        root->right = binaryNode(proc, OpOr, kept, placed);
        root->size = 4;
        return;
    }
    int16_t size = deref->size;
    ExprNode *moved = binaryNode(proc, OpShr, whole, constantNode(proc, shift));
    deref->init(OpAnd);
    deref->size = size;
    deref->left = moved;
    deref->right = constantNode(proc, mask);
}

} // namespace

void BasicBlock::rewriteFrameReferences(Proc *proc, bool simplify)
{
    if (!proc)
        return;
    FrameRegisterAnswers answers;
    ExprNode *root = nullptr;
    auto rewrite = [&](ExprNode *node, const ExprNode *reg, int64_t offset, bool startsArray) {
        if (node->op != OpDeref) {
            if (proc->addressOfVariable(node, newFrameSlot(proc, reg, offset), elementWidth(root, node)))
                typeFrameAccess(proc, node, accessWidth(root, node));
            else if (startsArray)
                addressInArray(proc, node, reg, offset);
            else
                rewriteParameterPart(proc, root, node, reg, offset, elementWidth(root, node));
            return;
        }
        // A slot at the register itself: the register below the
        // dereference and its casts becomes the variable's address, in a
        // node of its own since the register node may be shared.
        ExprNode **at = &node->left;
        while ((*at)->op == OpCast && (*at)->left)
            at = &(*at)->left;
        ExprNode *address = proc->newNode(OpNop);
        address->size = (*at)->size;
        if (proc->addressOfVariable(address, newFrameSlot(proc, reg, offset), node->size)) {
            *at = address;
            typeFrameAccess(proc, address, node->size);
        }
    };
    spDepth = entryStackOffset;
    for (int i = 0; i < statements.count(); i++) {
        Stmt *s = statements.data()[i];
        if (!s || s->kind != StmtExpr || !s->expr || !s->expr->root)
            continue;
        root = s->expr->root;
        walkFrameAddresses(this, s->expr->root, rewrite);
        if (simplify)
            s->expr->root = simplifyDerefAddr(s->expr->root);
    }
}

bool isPointerTailCall(const BasicBlock *block, int index)
{
    const PtrArray<Stmt> &list = block->statements;
    if (index < 0 || index + 1 >= list.count())
        return false;
    const Stmt *call = list.data()[index];
    const Stmt *ret = list.data()[index + 1];
    const ExprNode *c = call && call->expr ? call->expr->root : nullptr;
    const ExprNode *r = ret && ret->expr ? ret->expr->root : nullptr;
    if (!c || !r || r->op != OpReturn || !call->address.value() || !call->address.equals(ret->address))
        return false;
    if (c->op == OpAssign)
        c = c->right;
    if (!c || c->op != OpCall)
        return false;
    const Symbol *called = ExprNode::calledProc(c);
    return !called || (called->kind != SymProc && called->kind != SymFunction);
}
