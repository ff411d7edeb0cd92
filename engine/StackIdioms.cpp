// The probe is known by its code: the run-time library's helper (named
// _chkstk or _alloca_probe) starts with one of two fixed sequences.
#include "engine/StackIdioms.h"

#include <cstring>

#include "core/database/Section.h"
#include "engine/ExprNode.h"
#include "engine/Statement.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

namespace {

// The probe's first bytes: "push ecx; cmp eax, 0x1000; lea ecx, [esp+8]"
// and the later "push ecx; lea ecx, [esp+4]; sub ecx, eax; sbb eax, eax;
// not eax; and ecx, eax".
const struct {
    const uint8_t *bytes;
    size_t length;
} probeStarts[] = {
    {(const uint8_t *)"\x51\x3D\x00\x10\x00\x00\x8D\x4C\x24\x08", 10},
    {(const uint8_t *)"\x51\x8D\x4C\x24\x04\x2B\xC8\x1B\xC0\xF7\xD0\x23\xC8", 13},
};

ExprNode *rootOf(const Stmt *s)
{
    return s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
}

bool isStackProbe(BinaryFile *file, const Address &at)
{
    Section *section = file ? file->findSegmentByAddress(at) : nullptr;
    if (!section || !section->contains(at))
        return false;
    uint8_t code[16] = {};
    file->seek(section->offsetOf(at));
    if (file->read(code, sizeof code) != (int)sizeof code)
        return false;
    for (const auto &start : probeStarts)
        if (memcmp(code, start.bytes, start.length) == 0)
            return true;
    return false;
}

// The direct call the statement makes (alone or with its result
// assigned): false for any other statement.
bool directCall(ExprNode *r, Address &target)
{
    if (r && r->op == OpAssign)
        r = r->right;
    if (!r || r->op != OpCall)
        return false;
    ExprNode *callee = skipCasts(r->left);
    if (isConstNode(callee)) {
        target.setValue((uint64_t)constValue(callee));
        return true;
    }
    if (!callee || !isLocationOp(callee->op) || !callee->location ||
        callee->location->kind != LocAddress || (callee->location->flags & LocInMemory))
        return false;
    target = callee->location->address;
    return true;
}

// The previous real statement of the block before the index, -1 if none.
int previousReal(BasicBlock *block, int index)
{
    while (--index >= 0) {
        Stmt *s = block->statements.data()[index];
        if (s && s->isReal())
            return index;
    }
    return -1;
}

ExprNode *registerNode(Proc *proc, int reg, int size)
{
    ExprNode *node = proc->newNode(OpLoc);
    node->location = proc->newLocation(LocRegister);
    node->location->reg = (uint16_t)reg;
    node->location->size = (uint8_t)size;
    node->size = (uint8_t)size;
    return node;
}

// sp = sp - the constant node.
ExprNode *allocation(Proc *proc, int sp, ExprNode *amount)
{
    int size = amount->size ? amount->size : 4;
    ExprNode *sub = proc->newNode(OpSub);
    sub->left = registerNode(proc, sp, size);
    sub->right = amount;
    sub->size = (uint8_t)size;
    ExprNode *assign = proc->newNode(OpAssign);
    assign->left = registerNode(proc, sp, size);
    assign->right = sub;
    assign->size = (uint8_t)size;
    return assign;
}

void rewriteProbe(Proc *proc, BasicBlock *block, int index, int sp, int eax)
{
    Address at;
    if (!directCall(rootOf(block->statements.data()[index]), at))
        return;
    int before = previousReal(block, index);
    ExprNode *size = before >= 0 ? rootOf(block->statements.data()[before]) : nullptr;
    if (!size || size->op != OpAssign || registerOfNode(size->left) != eax ||
        !isConstNode(skipCasts(size->right)))
        return;
    if (!isStackProbe(proc->file, at))
        return;
    Stmt *s = block->statements.data()[index];
    s->expr = proc->newExpr(allocation(proc, sp, skipCasts(size->right)));
    removeStatementAt(block->statements, before);
}

// "push C" directly followed by "pop reg": reg = C.
void rewriteConstantMove(Proc *proc, BasicBlock *block, int index)
{
    ExprNode *pop = rootOf(block->statements.data()[index]);
    if (!pop || pop->op != OpPop || !isRegisterNode(pop->left))
        return;
    int before = previousReal(block, index);
    ExprNode *push = before >= 0 ? rootOf(block->statements.data()[before]) : nullptr;
    if (!push || push->op != OpPush || !isConstNode(skipCasts(push->left)))
        return;
    ExprNode *assign = proc->newNode(OpAssign);
    assign->left = pop->left;
    assign->right = push->left;
    assign->size = pop->left->size;
    block->statements.data()[index]->expr = proc->newExpr(assign);
    removeStatementAt(block->statements, before);
}

} // namespace

void rewriteStackIdioms(Proc *proc)
{
    Processor *cpu = analysisProcessor(proc);
    if (!cpu)
        return;
    int sp = cpu->spRegister();
    RegisterDesc *spDesc = cpu->registerAt(sp);
    if (!spDesc || !spDesc->name.equals("esp"))
        return;
    int eax = -1;
    for (int n = 0; n < cpu->registerCount() && eax < 0; n++) {
        RegisterDesc *desc = cpu->registerAt(n);
        if (desc && desc->name.equals("eax"))
            eax = n;
    }
    for (int b = 0; b < proc->blocks.count(); b++) {
        BasicBlock *block = proc->blocks.data()[b];
        if (!block)
            continue;
        for (int i = block->statements.count(); i-- > 0;) {
            if (i >= block->statements.count())
                continue;
            if (eax >= 0)
                rewriteProbe(proc, block, i, sp, eax);
            rewriteConstantMove(proc, block, i);
        }
    }
}
