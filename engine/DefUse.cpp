#include "engine/DefUse.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/DataFlow.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

DUEntryAllocator DUEntryPool;
ListAllocator<Pair> PairPool("dupairs");
DUEdgeAllocator DUEdgePool;
int webCounter;
Proc *uncolorProc;

// The label entries by block number, filled as the list is built; label
// entries are never removed while one register is uncolored.
static std::vector<DUentry *> labelEntries;


DUentry *DUEntryAllocator::allocate()
{
    DUentry *e = ListAllocator<DUentry>::allocate();
    e->block = nullptr;
    e->statement = nullptr;
    e->expression = nullptr;
    e->reg = 0;
    e->flags = 0;
    e->defWeb = e->useWeb = 0;
    e->followed = false;
    e->followedLabel = e->followedWeb = 0;
    e->followDone = e->followReaches = false;
    e->followIndex = 0;
    e->summaryWeb = 0;
    e->summaryReaches = false;
    return e;
}

DUEdge *DUEdgeAllocator::allocate()
{
    DUEdge *e = ListAllocator<DUEdge>::allocate();
    e->from = nullptr;
    e->label = 0;
    e->web = 0;
    e->done = e->reaches = false;
    e->index = 0;
    return e;
}

namespace {

Processor *uncolorProcessor()
{
    if (uncolorProc && uncolorProc->file && uncolorProc->file->processor())
        return uncolorProc->file->processor();
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    return file ? file->processor() : nullptr;
}

ExprNode *rootOf(const DUentry *e)
{
    return e && e->expression ? e->expression->root : nullptr;
}

bool isJumpRoot(const ExprNode *root)
{
    return root && (root->op == OpIfGoto || root->op == OpGoto);
}

bool isRegisterLocation(const ExprNode *node)
{
    return node && node->op == OpLoc && node->location && node->location->kind == LocRegister;
}

void releaseEntry(DUentry *e) { DUEntryPool.release(e); }

} // namespace

bool DUentry::isReturn() const
{
    return expression && expression->root && expression->root->op == OpReturn;
}

int DUentry::jumpTarget() const
{
    const ExprNode *root = rootOf(this);
    const ExprNode *target = nullptr;
    if (root && root->op == OpGoto && !root->right)
        target = root->left;
    else if (root && root->op == OpIfGoto)
        target = root->target;
    return target && target->op == OpLabel ? (int)target->value : -1;
}

bool registerRefersTo(int b, int a)
{
    if (b == a)
        return true;
    Processor *cpu = uncolorProcessor();
    if (!cpu)
        return false;
    RegisterDesc *desc = cpu->registerAt(b);
    for (int guard = 0; desc && guard < 16; guard++) {
        if (desc->number == a)
            return true;
        desc = desc->container;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Building the list

// The entry statement target = value, put first in the entry block.
ExprNode *addEntryAssignment(Proc *proc, BasicBlock *entry, ExprNode *target, ExprNode *value)
{
    ExprNode *assign = proc->newNode(OpAssign);
    assign->left = target;
    assign->right = value;
    Stmt *s = proc->newStmt(StmtExpr);
    s->address = proc->entry();
    s->expr = proc->newExpr(assign);
    entry->statements.append(nullptr);
    Stmt **items = entry->statements.data();
    for (int k = entry->statements.count() - 1; k > 0; k--)
        items[k] = items[k - 1];
    items[0] = s;
    return assign;
}

// A register the processor keeps apart from the parameter's register
// although they share bits (edi beside rdi on x86-64) holds the parameter's
// low part on entry: a read of it is the parameter cut to its width, not a
// value of unknown origin.
void addOverlapEntryDefs(Proc *proc, BasicBlock *entry, Location *where)
{
    Processor *cpu = uncolorProcessor();
    BinaryFile *file = proc->file;
    if (!cpu || !file)
        return;
    RegisterDesc *wide = cpu->registerAt(where->reg);
    for (int r = 0; wide && r < cpu->registerCount(); r++) {
        RegisterDesc *part = cpu->registerAt(r);
        if (r == where->reg || !part || part->size >= wide->size || part->size < 8 ||
            !cpu->registersOverlap(r, where->reg) || registerRefersTo(r, where->reg))
            continue;
        Type *type = file->symbols.findType(integerTypeName(part->size / 8, false));
        if (!type)
            continue;
        Location *low = proc->newLocation(LocRegister);
        low->reg = (uint16_t)r;
        low->size = (uint8_t)(part->size / 8);
        ExprNode *target = proc->newNode(OpLoc);
        target->location = low;
        ExprNode *value = proc->newNode(OpLoc);
        value->location = where;
        ExprNode *cast = proc->newNode(OpCast);
        cast->type = type;
        cast->size = (int16_t)type->size;
        cast->left = value;
        addEntryAssignment(proc, entry, target, cast)->size = (int16_t)low->size;
    }
}

void addParamEntryDefs()
{
    Proc *proc = uncolorProc;
    BasicBlock *entry = proc->blocks.count() ? proc->blocks.data()[0] : nullptr;
    if (!entry)
        return;
    for (int i = 0; i < proc->parameters.count(); i++) {
        Variable *param = proc->parameters.data()[i];
        if (!param || !param->locations.count() || !param->locations.data()[0])
            continue;
        Location *where = param->locations.data()[0]->location;
        if (!where || where->kind != LocRegister)
            continue;
        // The newest goes first: the parts follow the parameter's own entry.
        addOverlapEntryDefs(proc, entry, where);
        ExprNode *target = proc->newNode(OpLoc);
        target->location = where;
        ExprNode *incoming = proc->newNode(OpParamLoc);
        incoming->location = where;
        addEntryAssignment(proc, entry, target, incoming);
    }
}

// The register of the i-th parameter of the procedure a call names, while
// its first parameters are passed in registers; -1 past them, and for a
// node that calls no procedure of the file.
static int registerParameter(const ExprNode *call, int i)
{
    if (call->op != OpCall || !call->left || call->left->op != OpSymbol || !call->left->symbol ||
        call->left->symbol->kind != SymProc)
        return -1;
    Proc *callee = static_cast<Proc *>(call->left->symbol);
    if (i >= callee->parameters.count())
        return -1;
    Variable *param = callee->parameters.data()[i];
    Location *where = param && param->locations.count() && param->locations.data()[0]
                          ? param->locations.data()[0]->location
                          : nullptr;
    return where && where->kind == LocRegister ? where->reg : -1;
}

bool refsRegister(int reg, ExprNode *tree, int16_t &flags)
{
    if (!tree)
        return false;
    if (tree->op == OpLoc) {
        if (tree->location && tree->location->kind == LocRegister &&
            registerRefersTo(tree->location->reg, reg)) {
            flags |= DURead;
            return true;
        }
        return false;
    }
    if (tree->op == OpAssign && isRegisterLocation(tree->left)) {
        bool wrote = registerRefersTo(tree->left->location->reg, reg);
        if (wrote)
            flags |= DUWrite;
        bool read = tree->right != tree && refsRegister(reg, tree->right, flags);
        return wrote || read;
    }
    bool found = false;
    for (int i = 0, r; (r = registerParameter(tree, i)) >= 0; i++) {
        if (r == reg) {
            flags |= DURead;
            found = true;
            break;
        }
    }
    if (tree->left != tree && refsRegister(reg, tree->left, flags))
        found = true;
    if (tree->right != tree && refsRegister(reg, tree->right, flags))
        found = true;
    return found;
}

DataFlowAnalyzer::AsmRegisterList *DataFlowAnalyzer::asmRegisterEntry(const Stmt *s)
{
    if (!s->expr || !s->expr->root || s->expr->root->op != OpAsm)
        return nullptr;
    uint64_t address = (uint64_t)s->expr->root->value;
    auto known = asmRegisters.find(address);
    if (known != asmRegisters.end())
        return known->second.known ? &known->second : nullptr;
    AsmRegisterList &list = asmRegisters[address];
    Processor *cpu = uncolorProcessor();
    InsnInfo insn;
    Address at;
    int regs[64];
    bool memory = false;
    int n = -1;
    if (cpu && proc->file) {
        at.setValue(address);
        if (decodeInstructionAt(proc->file, at, insn))
            n = cpu->asmRegisters(insn.bytes, insn.length ? insn.length : (int)sizeof insn.bytes, regs,
                                  64, memory, true);
    }
    list.known = n >= 0;
    // A system call lists every argument register; its number tells which
    // the kernel reads.
    SystemCallRegisters call;
    const int *unread = call.unread;
    int u = n > 0 && systemCallRegistersAt(proc, at, call) ? call.unreadCount : 0;
    for (int i = 0; i < n; i++)
        if (std::find(unread, unread + u, regs[i]) == unread + u)
            list.registers.push_back(regs[i]);
    return list.known ? &list : nullptr;
}

const std::vector<int> *DataFlowAnalyzer::asmRegisterList(const Stmt *s)
{
    AsmRegisterList *list = asmRegisterEntry(s);
    return list ? &list->registers : nullptr;
}

static bool listTouches(const std::vector<int> &registers, int reg, Processor *cpu)
{
    for (int r : registers)
        if (r == reg || (cpu && cpu->registersOverlap(r, reg)))
            return true;
    return false;
}

// Every register's reference list and every assignment the dead-code pass
// weighs asks about each asm statement: the answers for the registers
// below registerCount are worked out once per instruction (and processor).
bool DataFlowAnalyzer::asmTouches(const Stmt *s, int reg, Processor *cpu)
{
    AsmRegisterList *list = asmRegisterEntry(s);
    // An instruction the processor cannot tell about may read or write any
    // register.
    if (!list)
        return true;
    if (reg < 0 || reg >= registerCount)
        return listTouches(list->registers, reg, cpu);
    if (list->maskedFor != cpu || (int)list->touches.size() != (registerCount + 63) / 64) {
        list->touches.assign((registerCount + 63) / 64, 0);
        for (int r = 0; r < registerCount; r++)
            if (listTouches(list->registers, r, cpu))
                list->touches[r >> 6] |= 1ull << (r & 63);
        list->maskedFor = cpu;
    }
    return list->touches[reg >> 6] >> (reg & 63) & 1;
}

// Adds the registers below registerCount that an asm statement may read or
// write; every register when the processor cannot tell.
void DataFlowAnalyzer::maskAsmRegisters(const Stmt *s, uint64_t *mask, Processor *cpu)
{
    if (!asmRegisterEntry(s)) {
        std::fill(mask, mask + refWords, ~0ull);
        return;
    }
    asmTouches(s, 0, cpu);
    const std::vector<uint64_t> &touches = asmRegisterEntry(s)->touches;
    for (size_t w = 0; w < touches.size() && (int)w < refWords; w++)
        mask[w] |= touches[w];
}

// Adds to the mask every register that refsRegister may find the tree
// refer to: each register named by a location node or an assignment's
// target, with the registers containing it, and the registers of a
// called procedure's register parameters. False when the walk visits more
// nodes than the budget (every path counting).
static bool maskReferencedRegisters(const ExprNode *tree, uint64_t *mask, int words, int &budget,
                                    Processor *cpu)
{
    if (!tree)
        return true;
    if (--budget < 0)
        return false;
    auto add = [&](int reg) {
        RegisterDesc *desc = cpu ? cpu->registerAt(reg) : nullptr;
        for (int guard = 0; guard <= 16; guard++) {
            if (reg < 0 || reg >= words * 64)
                return false;
            mask[reg >> 6] |= 1ull << (reg & 63);
            if (!desc || guard == 16)
                return true;
            reg = desc->number;
            desc = desc->container;
        }
        return true;
    };
    if (tree->op == OpLoc)
        return !(tree->location && tree->location->kind == LocRegister) || add(tree->location->reg);
    if (tree->op == OpAssign && isRegisterLocation(tree->left) && !add(tree->left->location->reg))
        return false;
    for (int i = 0, r; (r = registerParameter(tree, i)) >= 0; i++)
        if (!add(r))
            return false;
    return (tree->left == tree || maskReferencedRegisters(tree->left, mask, words, budget, cpu)) &&
           (tree->right == tree || maskReferencedRegisters(tree->right, mask, words, budget, cpu));
}

enum { MaxMaskedNodes = 1 << 16 };

void DataFlowAnalyzer::maskRegisterRefs()
{
    Processor *cpu = uncolorProcessor();
    refWords = (registerCount + 63) / 64 + 1;
    refStatements.clear();
    refMasks.clear();
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        for (int k = 0; b && k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            refStatements.push_back(s);
            size_t at = refMasks.size();
            refMasks.resize(at + refWords, 0);
            int budget = MaxMaskedNodes;
            if (s && s->expr && s->expr->root &&
                !maskReferencedRegisters(s->expr->root, &refMasks[at], refWords, budget, cpu))
                std::fill(refMasks.begin() + at, refMasks.end(), ~0ull);
            if (s && s->kind == StmtAsm)
                maskAsmRegisters(s, &refMasks[at], cpu);
        }
    }
    refUnion.assign(refWords, 0);
    for (size_t at = 0; at < refMasks.size(); at++)
        refUnion[at % refWords] |= refMasks[at];
}

// The statements of every block: renaming a register changes trees, not
// these lists, so while the count stays the masks' places still hold.
static size_t statementCount(const Proc *proc)
{
    size_t statements = 0;
    for (int i = 0; i < proc->blocks.count(); i++)
        if (BasicBlock *b = proc->blocks.data()[i])
            statements += b->statements.count();
    return statements;
}

// Whether the masks show that no entry of the register's list could read
// or write it: no statement names it or a part of it, no asm statement
// may touch it, and it holds no call's result.
bool DataFlowAnalyzer::namedNowhere(int reg) const
{
    if (refUnion.empty() || reg < 0 || reg >= refWords * 64 ||
        (refUnion[reg >> 6] >> (reg & 63) & 1))
        return false;
    if (statementCount(proc) != refStatements.size())
        return false;
    Location ret;
    Processor *cpu = uncolorProcessor();
    return !(cpu && cpu->returnValueLocation(ret) && ret.kind == LocRegister && ret.reg == reg);
}

// Whether the statement at this place of the walk over every block's
// statements may refer to the register; true when no masks were made
// or the statements are no longer those masked.
bool DataFlowAnalyzer::mayReferTo(size_t index, const Stmt *s, int reg) const
{
    if (index >= refStatements.size() || refStatements[index] != s || reg < 0 || reg >= refWords * 64)
        return true;
    return refMasks[index * refWords + (reg >> 6)] >> (reg & 63) & 1;
}

void DataFlowAnalyzer::listRegisterPlaces()
{
    refPlaces.assign((size_t)refWords * 64, std::vector<uint32_t>());
    refStructural.clear();
    for (size_t index = 0; index < refStatements.size(); index++) {
        const Stmt *s = refStatements[index];
        const ExprNode *root = s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
        if (root && (root->op == OpReturn || root->op == OpCall || isJumpRoot(root)))
            refStructural.push_back((uint32_t)index);
        const uint64_t *mask = &refMasks[index * refWords];
        for (int w = 0; w < refWords; w++)
            for (uint64_t bits = mask[w]; bits; bits &= bits - 1)
                refPlaces[w * 64 + __builtin_ctzll(bits)].push_back((uint32_t)index);
    }
}

// The places, in walk order, of the statements that may give an entry of
// the register's list: any other statement makes none. False when the
// statements are no longer those masked, and every statement is visited.
bool DataFlowAnalyzer::visitPlaces(int reg, std::vector<uint32_t> &places) const
{
    places.clear();
    if (reg < 0 || reg >= (int)refPlaces.size())
        return false;
    if (statementCount(proc) != refStatements.size())
        return false;
    const std::vector<uint32_t> &named = refPlaces[reg];
    std::set_union(refStructural.begin(), refStructural.end(), named.begin(), named.end(),
                   std::back_inserter(places));
    return true;
}

void DataFlowAnalyzer::buildRegisterRefs(int reg)
{
    DUEntryPool.releaseAll();
    labelEntries.clear();
    Location ret;
    Processor *cpu = uncolorProcessor();
    bool returnsInReg = cpu && cpu->returnValueLocation(ret) && ret.kind == LocRegister &&
                        ret.reg == reg;
    auto addEntries = [&](BasicBlock *b, Stmt *s, size_t index) {
        if (s && s->kind == StmtAsm && asmTouches(s, reg, cpu)) {
            // The instruction reads and writes the register as itself:
            // the values on both sides keep its name, which its text
            // gives.
            DUentry *e = DUEntryPool.allocate();
            e->block = b;
            e->statement = s;
            e->expression = s->expr;
            e->reg = (int16_t)reg;
            e->flags = DURead | DUWrite | DUCallDef;
            return;
        }
        if (!s || s->kind != StmtExpr || !s->expr || !s->expr->root)
            return;
        ExprNode *root = s->expr->root;
        int16_t flags = 0;
        int16_t entryFlags;
        int16_t entryReg = -1;
        if (root->op == OpReturn) {
            entryFlags = DUJump;
            // The value returned may name a register wider than the
            // return register (rax beside eax on x86-64).
            int16_t valueFlags = 0;
            if (returnsInReg || (root->left && mayReferTo(index, s, reg) &&
                                 refsRegister(reg, root->left, valueFlags))) {
                entryFlags = DUJump | DURead;
                entryReg = (int16_t)reg;
            }
        } else if ((mayReferTo(index, s, reg) && refsRegister(reg, root, flags)) ||
                   (root->op == OpCall && returnsInReg)) {
            // A call whose result nothing assigns still leaves it in the
            // return register: the value read after it is a new one.
            if (root->op == OpCall && returnsInReg)
                flags |= DUWrite | DUCallDef;
            entryFlags = flags;
            entryReg = (int16_t)reg;
        } else if (isJumpRoot(root)) {
            entryFlags = DUJump;
        } else {
            return;
        }
        DUentry *e = DUEntryPool.allocate();
        e->block = b;
        e->statement = s;
        e->expression = s->expr;
        e->reg = entryReg;
        e->flags = entryFlags;
        // A conditional jump that reads the register is a read, then a
        // jump: the webs follow it to its target as well.
        if (root->op == OpIfGoto && !(entryFlags & DUJump)) {
            DUentry *jump = DUEntryPool.allocate();
            jump->block = b;
            jump->statement = s;
            jump->expression = s->expr;
            jump->reg = -1;
            jump->flags = DUJump;
        }
    };
    static std::vector<uint32_t> places;
    bool placed = visitPlaces(reg, places);
    size_t next = 0;
    // The statements' places in the walk, as maskRegisterRefs counts them.
    size_t position = 0;
    for (int i = 0; i < proc->blocks.count(); i++) {
        BasicBlock *b = proc->blocks.data()[i];
        if (!b || !b->statements.count())
            continue;
        DUentry *label = DUEntryPool.allocate();
        label->block = b;
        label->reg = -1;
        label->flags = DULabel;
        if (b->number >= 0) {
            if ((int)labelEntries.size() <= b->number)
                labelEntries.resize(b->number + 1, nullptr);
            if (!labelEntries[b->number])
                labelEntries[b->number] = label;
        }
        size_t end = position + b->statements.count();
        if (placed) {
            for (; next < places.size() && places[next] < end; next++)
                addEntries(b, b->statements.data()[places[next] - position], places[next]);
        } else {
            for (size_t index = position; index < end; index++)
                addEntries(b, b->statements.data()[index - position], index);
        }
        position = end;
    }
}

// ---------------------------------------------------------------------------
// Dump

void dumpDUList(const char *title)
{
    trace(title);
    if (!isTracing())
        return;
    String text;
    char line[128];
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next()) {
        if (e->isLabel()) {
            std::snprintf(line, sizeof line, "label: %d\n", e->block ? e->block->number : -1);
            text << line;
            continue;
        }
        std::snprintf(line, sizeof line, "             rw: %2d, def: %d,   use: %d   -- ",
                      e->flags, e->defWeb, e->useWeb);
        text << line;
        if (e->statement) {
            String printed;
            e->statement->print(printed, 0);
            text << printed.c_str();
        } else {
            text << "\n";
        }
    }
    trace(text.c_str());
}

// ---------------------------------------------------------------------------
// Simplification

DUentry *findLabelEntry(int blockNumber)
{
    if (blockNumber >= 0 && blockNumber < (int)labelEntries.size() && labelEntries[blockNumber])
        return labelEntries[blockNumber];
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next())
        if (e->isLabel() && e->block && e->block->number == blockNumber)
            return e;
    return nullptr;
}

DUentry *findStmtEntry(const Stmt *statement)
{
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next())
        if (e->statement == statement)
            return e;
    return nullptr;
}

bool removeEntryJumps()
{
    bool removed = false;
    int entryLabel = -1;
    DUentry *e = DUEntryPool.firstInUse();
    while (e) {
        DUentry *next = e->next();
        if (entryLabel < 0) {
            if (e->isLabel()) {
                entryLabel = e->block ? e->block->number : -1;
            } else if (e->isJump()) {
                releaseEntry(e);
                removed = true;
            } else {
                return removed;
            }
        } else if (e->isJump() && rootOf(e) && rootOf(e)->op == OpIfGoto &&
                   e->jumpTarget() == entryLabel) {
            releaseEntry(e);
            return true;
        }
        e = next;
    }
    return removed;
}

// A jump to a label that follows it with only labels between.
static bool isNullJump(const DUentry *e)
{
    if (!e->isJump() || !isJumpRoot(rootOf(e)))
        return false;
    int target = e->jumpTarget();
    for (DUentry *l = e->next(); l && l->isLabel(); l = l->next())
        if (l->block && l->block->number == target)
            return true;
    return false;
}

// Takes away every null jump, in the order that taking the first one of
// the list each time gives, in one walk: taking a jump away joins
// the labels after it to those after the jump before it, which may make
// that earlier jump null, and no other.
static void removeAllNullJumps()
{
    for (DUentry *e = DUEntryPool.firstInUse(); e;) {
        DUentry *next = e->next();
        if (!isNullJump(e)) {
            e = next;
            continue;
        }
        DUentry *before = e->prev();
        releaseEntry(e);
        dumpDUList("------- After Remove Null Jumps -------\n");
        for (;;) {
            while (before && before->isLabel())
                before = before->prev();
            if (!before || !isNullJump(before))
                break;
            DUentry *jump = before;
            before = jump->prev();
            releaseEntry(jump);
            dumpDUList("------- After Remove Null Jumps -------\n");
        }
        e = next;
    }
}

bool removeJumpsTo(int blockNumber)
{
    bool removed = false;
    DUentry *e = DUEntryPool.firstInUse();
    while (e) {
        DUentry *next = e->next();
        if (e->isJump() && isJumpRoot(rootOf(e)) && e->jumpTarget() == blockNumber) {
            releaseEntry(e);
            removed = true;
        }
        e = next;
    }
    return removed;
}

bool removeJumpsToRedefinitions()
{
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next()) {
        DUentry *next = e->next();
        if (!e->isLabel() || !next)
            continue;
        bool redefines = (next->flags & DUWrite) && !next->isJump();
        bool plainReturn = next->isReturn() && !(next->flags & DURead);
        if (redefines || plainReturn)
            return removeJumpsTo(e->block ? e->block->number : -1);
    }
    return false;
}

// The jumps to the entry label go first; taking null jumps away makes no
// more of those, so the null jumps then go in one walk.
void simplifyDUList()
{
    while (removeEntryJumps())
        dumpDUList("------- After Remove Jumps To Entry Label --------\n");
    removeAllNullJumps();
}

// ---------------------------------------------------------------------------
// Webs

// The newest edge followed from each jump entry to each label: a jump is
// followed again only with another web. Kept beside the edge pool and
// emptied with it.
struct EdgeKey {
    const DUentry *from;
    int label;
    bool operator==(const EdgeKey &other) const { return from == other.from && label == other.label; }
};
struct EdgeKeyHash {
    size_t operator()(const EdgeKey &key) const
    {
        return std::hash<const void *>()(key.from) ^ ((size_t)(uint32_t)key.label * 0x9E3779B97F4A7C15ull);
    }
};
static std::unordered_map<EdgeKey, DUEdge *, EdgeKeyHash> newestEdges;
// The newest edges of the tables' targets, by slot: a table of hundreds of
// targets is followed again with every web that reaches it, and the map
// lookup per target cost more than the rest of the follow. Per table
// entry, per target in table order, the slot of its target (the first
// target of the same label gives it).
static std::vector<DUEdge *> tableEdges;
static std::vector<int> tableTargetSlots;

static void releaseEdges()
{
    DUEdgePool.releaseAll();
    std::fill(tableEdges.begin(), tableEdges.end(), nullptr);
    // Clearing a hash map costs its bucket count, which one large procedure
    // leaves behind for every register of every later one: an empty map
    // stays as it is, and buckets far beyond the entries go.
    if (newestEdges.empty())
        return;
    if (newestEdges.bucket_count() > 4 * newestEdges.size() + 64)
        std::unordered_map<EdgeKey, DUEdge *, EdgeKeyHash>().swap(newestEdges);
    else
        newestEdges.clear();
}

// What a walk found with the web it started with, before a write gave it
// another: whether it reached a read, and the opening place of the
// earliest follow still open that it came back to (INT_MAX when none).
struct WebWalk {
    bool reaches;
    int open;
};

static WebWalk walkWebs(DUentry *entry, int web);

// The follows whose walks are not over yet, in the order they were
// opened. A walk that comes back to a jump still being followed with its
// web depends on that follow: those walks end together, when the earliest
// of them returns, as the strongly connected parts of a depth-first
// search do.
struct OpenFollow {
    DUentry *from;
    DUEdge *edge;
    DUentry *label;
    int index;
    int web;
};
static std::vector<OpenFollow> openFollows;
static int followsOpened;

static void settleFollow(DUentry *from, DUEdge *edge, int index, bool reaches)
{
    if (edge && edge->index == index) {
        edge->done = true;
        edge->reaches = reaches;
    } else if (!edge && from->followIndex == index) {
        from->followDone = true;
        from->followReaches = reaches;
    }
}

// Two webs that meet at a read become one.
static void noteMeeting(int a, int b)
{
    Pair *pair = PairPool.allocate();
    pair->low = std::min(a, b);
    pair->high = std::max(a, b);
}

// A label whose walk is over has every first read and write after it
// numbered, so another web's walk from it would only meet them: when it
// reaches a read, the other web joins the first one, which is all that
// walk would do. A trace shows every walk.
static bool walkedBefore(DUentry *label, int web)
{
    if (!label->summaryWeb || isTracing())
        return false;
    if (label->summaryReaches && label->summaryWeb != web)
        noteMeeting(label->summaryWeb, web);
    return true;
}

// A jump followed with this web before answers from its entry: most jumps
// are met again and again.
static inline bool followedBefore(const DUentry *e, int target, int web, WebWalk &walk)
{
    if (!e->followed || e->followedLabel != target || e->followedWeb != web)
        return false;
    walk = e->followDone ? WebWalk{e->followReaches, INT_MAX} : WebWalk{false, e->followIndex};
    return true;
}

// Walks on from the jump into the block it goes to, once per web. `slot`
// is the target's edge slot for a jump through a table, -1 otherwise.
static WebWalk followJump(DUentry *e, int target, int web, int slot = -1)
{
    WebWalk known{false, INT_MAX};
    if (followedBefore(e, target, web, known))
        return known;
    // Most jumps have one target: its newest web sits in the entry, which
    // spares the map and the edge pool; a table's further targets use them.
    DUEdge *edge = nullptr;
    if (!e->followed || e->followedLabel == target) {
        e->followed = true;
        e->followedLabel = target;
        e->followedWeb = web;
    } else {
        DUEdge *newest;
        if (slot >= 0) {
            newest = tableEdges[(size_t)slot];
        } else {
            auto found = newestEdges.find({e, target});
            newest = found == newestEdges.end() ? nullptr : found->second;
        }
        if (newest && newest->web == web)
            return newest->done ? WebWalk{newest->reaches, INT_MAX} : WebWalk{false, newest->index};
        edge = DUEdgePool.allocate();
        edge->from = e;
        edge->label = target;
        edge->web = web;
        if (slot >= 0)
            tableEdges[(size_t)slot] = edge;
        else
            newestEdges[{e, target}] = edge;
    }
    int index = ++followsOpened;
    if (edge)
        edge->index = index;
    else
        e->followIndex = index;
    DUentry *label = findLabelEntry(target);
    if (!label || walkedBefore(label, web)) {
        bool reaches = label && label->summaryReaches;
        settleFollow(e, edge, index, reaches);
        return {reaches, INT_MAX};
    }
    if (edge)
        edge->done = false;
    else
        e->followDone = false;
    openFollows.push_back({e, edge, label, index, web});
    WebWalk walk = walkWebs(label, web);
    walk.open = std::min(walk.open, index);
    if (walk.open < index)
        return walk;
    // Every follow opened since this one came back to it: their labels all
    // reach what this one reaches.
    while (!openFollows.empty() && openFollows.back().index >= index) {
        OpenFollow f = openFollows.back();
        openFollows.pop_back();
        settleFollow(f.from, f.edge, f.index, walk.reaches);
        if (!f.label->summaryWeb) {
            f.label->summaryWeb = f.web;
            f.label->summaryReaches = walk.reaches;
        }
    }
    return {walk.reaches, INT_MAX};
}

// A jump through a table goes to every block its target list names, not
// on into the statement after it.
static bool isTableJump(const DUentry *e)
{
    const ExprNode *root = rootOf(e);
    return root && root->op == OpGoto && root->right && !e->isReturn();
}

static WebWalk followTable(DUentry *e, int web)
{
    WebWalk all{false, INT_MAX};
    const int *slots = e->tableSlots >= 0 ? &tableTargetSlots[(size_t)e->tableSlots] : nullptr;
    for (const ExprNode *t = rootOf(e)->right; t; t = t->right == t ? nullptr : t->right) {
        if (t->op != OpLabel)
            continue;
        WebWalk one = followJump(e, (int)t->value, web, slots ? *slots++ : -1);
        all.reaches |= one.reaches;
        all.open = std::min(all.open, one.open);
    }
    return all;
}

static WebWalk walkWebs(DUentry *entry, int web)
{
    // Only what the walk meets with the web it started with counts for
    // its caller.
    const int first = web;
    WebWalk found{false, INT_MAX};
    auto take = [&](const WebWalk &walk) {
        if (web != first)
            return;
        found.reaches |= walk.reaches;
        found.open = std::min(found.open, walk.open);
    };
    for (DUentry *e = entry; e; e = e->walkNext) {
        int f = e->flags;
        // A block's label, with no statement: the walk goes on into the
        // block. Every other block of the walk is passed this way.
        if (f == DULabel)
            continue;
        int kind = e->walkKind;
        bool table = (kind & DUWalkTable) != 0;
        if (table && !(f & DURead)) {
            take(followTable(e, web));
            return found;
        }
        if (!(kind & DUWalkReturn) && (f & DUJump)) {
            int target = e->walkTarget;
            if (target < 0)
                continue;
            // Asked here first, which spares the call for most jumps.
            WebWalk known{false, INT_MAX};
            take(followedBefore(e, target, web, known) ? known : followJump(e, target, web));
            if (kind & DUWalkGoto)
                return found;
            continue;
        }
        if (f & DULabel)
            continue;
        if ((kind & DUWalkReturn) && !(f & DURead))
            return found;
        if (!(f & (DURead | DUWrite)))
            continue;
        if (f & DURead) {
            if (web == first)
                found.reaches = true;
            int b = e->useWeb;
            if (b == web)
                return found;
            if (b != 0) {
                noteMeeting(b, web);
                e->flags |= DUMet;
                return found;
            }
            e->useWeb = web;
            if (kind & DUWalkReturn)
                return found;
            if (table) {
                take(followTable(e, web));
                return found;
            }
        }
        if (f & DUWrite) {
            if (e->defWeb != 0)
                return found;
            web = ++webCounter;
            e->defWeb = web;
        }
    }
    return found;
}

// Gives each distinct target of the table jump an edge slot from `next`
// on, in table order; answers the next free slot.
static size_t numberTableTargets(const DUentry *e, size_t next)
{
    // The distinct labels so far; a label's slot is `first` plus its place.
    static std::vector<int> labels;
    labels.clear();
    size_t first = next;
    for (const ExprNode *t = rootOf(e)->right; t; t = t->right == t ? nullptr : t->right) {
        if (t->op != OpLabel)
            continue;
        int label = (int)t->value;
        size_t k = std::find(labels.begin(), labels.end(), label) - labels.begin();
        if (k == labels.size())
            labels.push_back(label);
        tableTargetSlots.push_back((int)(first + k));
    }
    return first + labels.size();
}

void numberWebs(DUentry *entry, int web)
{
    // The walk meets each entry once per web that reaches it: what it asks
    // of the entry's tree is read here, once.
    static std::vector<DUentry *> waiting;
    waiting.clear();
    tableTargetSlots.clear();
    size_t edgeSlots = 0;
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next()) {
        const ExprNode *root = rootOf(e);
        bool table = isTableJump(e);
        e->walkKind = (uint8_t)((table ? DUWalkTable : 0) | (e->isReturn() ? DUWalkReturn : 0) |
                                (root && root->op == OpGoto ? DUWalkGoto : 0));
        e->walkTarget = e->jumpTarget();
        e->tableSlots = table ? (int)tableTargetSlots.size() : -1;
        if (table)
            edgeSlots = numberTableTargets(e, edgeSlots);
        // Label flags never change during the walk; other entries' flags
        // only gain DUMet.
        if (e->flags != DULabel) {
            for (DUentry *w : waiting)
                w->walkNext = e;
            waiting.clear();
        }
        waiting.push_back(e);
    }
    for (DUentry *w : waiting)
        w->walkNext = nullptr;
    tableEdges.assign(edgeSlots, nullptr);
    openFollows.clear();
    followsOpened = 0;
    walkWebs(entry, web);
    openFollows.clear();
}

// Webs that met become one, named by the lowest web number among them.
// Joining the highest pair first and renaming it everywhere, pair by pair,
// comes to the same; the union here does it in one walk over the entries.
static int lowestJoined(std::vector<int> &joinedTo, int web)
{
    int root = web;
    while (joinedTo[root] != root)
        root = joinedTo[root];
    while (joinedTo[web] != root) {
        int next = joinedTo[web];
        joinedTo[web] = root;
        web = next;
    }
    return root;
}

void joinWebs()
{
    int highest = 0;
    for (Pair *p = PairPool.firstInUse(); p; p = p->next())
        highest = std::max(highest, std::max(p->low, p->high));
    if (highest <= 0)
        return;
    std::vector<int> joinedTo(highest + 1);
    for (int w = 0; w <= highest; w++)
        joinedTo[w] = w;
    for (Pair *p = PairPool.firstInUse(); p; p = p->next()) {
        if (p->low < 0 || p->high < 0)
            continue;
        int a = lowestJoined(joinedTo, p->low);
        int b = lowestJoined(joinedTo, p->high);
        if (a < b)
            joinedTo[b] = a;
        else
            joinedTo[a] = b;
    }
    PairPool.releaseAll();
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next()) {
        if ((e->flags & DURead) && e->useWeb > 0 && e->useWeb <= highest)
            e->useWeb = lowestJoined(joinedTo, e->useWeb);
        if ((e->flags & DUWrite) && e->defWeb > 0 && e->defWeb <= highest)
            e->defWeb = lowestJoined(joinedTo, e->defWeb);
    }
    dumpDUList("------- After Joining Variables --------\n");
}

void renameRegisterRefs(int reg, ExprNode *tree, Location *location)
{
    for (ExprNode *n = tree; n;) {
        if (n->op == OpLoc) {
            if (n->location && n->location->kind == LocRegister &&
                registerRefersTo(n->location->reg, reg))
                n->location = location;
            return;
        }
        if (n->left != n)
            renameRegisterRefs(reg, n->left, location);
        if (n->right == n)
            return;
        n = n->right;
    }
}

// The part of a reading entry's tree where the register is read.
static ExprNode *readPart(const DUentry *e)
{
    ExprNode *root = rootOf(e);
    if (!root)
        return nullptr;
    if (e->isReturn())
        return root->left;
    switch (root->op) {
    case OpCall:
    case OpGoto:   // the target of "jmp edx" is read on the left
        return root;
    case OpPush:
        return root->left;
    case OpAssign:
        return isRegisterLocation(root->left) ? root->right : root;
    default:
        return root->right;
    }
}

bool DataFlowAnalyzer::renameWebs(int reg)
{
    // Which webs occur, which of them a call defines, and for each the
    // entries that read or write it, in list order: one walk over the
    // entries instead of one per web.
    struct WebUse {
        DUentry *entry;
        bool reads;
        bool writes;
    };
    std::vector<uint8_t> found(webCounter + 1, 0), named(webCounter + 1, 0);
    std::vector<std::vector<WebUse>> uses(webCounter + 1);
    auto inRange = [](int web) { return web >= 1 && web <= webCounter; };
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next()) {
        bool reads = (e->flags & DURead) && inRange(e->useWeb);
        bool writes = (e->flags & DUWrite) && inRange(e->defWeb);
        if (reads)
            found[e->useWeb] = 1;
        if (writes)
            found[e->defWeb] = 1;
        if ((e->flags & DUCallDef) && inRange(e->defWeb))
            named[e->defWeb] = 1;
        // The value an asm statement reads is the register its text names.
        if (e->statement && e->statement->kind == StmtAsm && reads)
            named[e->useWeb] = 1;
        if (!rootOf(e))
            continue;
        bool renamesDef = writes && !(e->flags & DUCallDef);
        if (reads)
            uses[e->useWeb].push_back({e, true, renamesDef && e->defWeb == e->useWeb});
        if (renamesDef && !(reads && e->defWeb == e->useWeb))
            uses[e->defWeb].push_back({e, false, true});
    }
    std::vector<int> used;
    int inUse = 0;
    for (int j = 1; j <= webCounter; j++) {
        if (!found[j])
            continue;
        inUse++;
        // Web 1 is the value the register holds on entry, and a call's
        // result is no assignment of ours: both keep the register's name.
        if (j == 1 || named[j])
            continue;
        used.push_back(j);
    }
    // One web of our own is renamed as well where the processor asks: a
    // register the procedure only uses as a local would otherwise be printed
    // by a register name that no declaration gives.
    Processor *cpu = uncolorProcessor();
    bool lone = cpu && cpu->renamesLoneRegisters && used.size() == 1;
    if (inUse <= 1 && !lone)
        return false;
    for (int web : used) {
        Location *temp = proc->newTemp();
        temp->size = 4;
        proc->tempRegisters[temp->value] = reg;
        for (const WebUse &use : uses[web]) {
            if (use.reads)
                renameRegisterRefs(reg, readPart(use.entry), temp);
            if (use.writes)
                renameRegisterRefs(reg, rootOf(use.entry)->left, temp);
        }
        proc->countLocationUse(temp);
    }
    dumpDUList("=========== After Renaming Registers\n");
    return true;
}

// ---------------------------------------------------------------------------
// The pass

// Whether an entry of the list gives the register a value of the
// procedure's own: a web is renamed only when it holds such a value. The
// values a call or an asm statement leaves keep the register's name, and
// so does the value held on entry; with no other definition the webs
// would all keep it. An instruction the processor cannot describe may
// write every register: a procedure with many such leaves each register a
// long list of them.
static bool anyOwnDefinition()
{
    for (DUentry *e = DUEntryPool.firstInUse(); e; e = e->next())
        if ((e->flags & DUWrite) && !(e->flags & DUCallDef))
            return true;
    return false;
}

void DataFlowAnalyzer::uncolorRegister(int reg)
{
    if (!isTracing() && namedNowhere(reg)) {
        webCounter = 1;
        return;
    }
    buildRegisterRefs(reg);
    // A list of labels, jumps and reads alone makes no web of its own and
    // renames nothing: most registers (the parts of others among them)
    // appear nowhere in a procedure. A trace still shows every step.
    if (!isTracing() && !anyOwnDefinition()) {
        webCounter = 1;
        return;
    }
    dumpDUList("Found register references\n");
    simplifyDUList();
    webCounter = 1;
    PairPool.releaseAll();
    releaseEdges();
    numberWebs(DUEntryPool.firstInUse(), 1);
    releaseEdges();
    dumpDUList("After DFOtraversal\n");
    joinWebs();
    renameWebs(reg);
}

void DataFlowAnalyzer::uncolorRegisters()
{
    uncolorProc = proc;
    addParamEntryDefs();
    Processor *cpu = uncolorProcessor();
    int sp = cpu ? cpu->spRegister() : -1;
    // Renaming only turns register nodes into temporaries: the registers
    // each statement may refer to, found once, spare the walks of the
    // statements that name none of a register's parts.
    maskRegisterRefs();
    listRegisterPlaces();
    for (int reg = 0; reg < registerCount; reg++)
        if (reg != sp)
            uncolorRegister(reg);
    refStatements.clear();
    refMasks.clear();
    refUnion.clear();
    refPlaces.clear();
    refStructural.clear();
    proc->traceStep("------- Output from Register Uncoloring --------\n");
}
