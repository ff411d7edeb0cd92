// The exception registration of Microsoft-compiled functions. Frame slots
// are named by their offset from the canonical frame address (the stack
// pointer before the call): the saved frame pointer is at -4, so [ebp-N]
// is at -4-N.
#include "engine/ExceptionFrames.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/database/Function.h"
#include "core/database/Section.h"
#include "engine/ExprNode.h"
#include "engine/Statement.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

namespace {

enum {
    StateSlot = -8,           // [ebp-4]: the try level
    SavedStackSlot = -28,     // [ebp-24]: esp after the prologue, with a scope table
    MaxStatements = 8
};

ExprNode *rootOf(const Stmt *s)
{
    return s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
}

// The memory the node reads or writes: the operand of a dereference.
ExprNode *derefTarget(ExprNode *node)
{
    node = skipCasts(node);
    return node && node->op == OpDeref ? skipCasts(node->left) : nullptr;
}

// *__fs: the head of the thread's handler list.
bool isHandlerListHead(ExprNode *node)
{
    ExprNode *address = derefTarget(node);
    return address && isLocationOp(address->op) && address->location &&
           address->location->kind == LocExpression && address->location->name.equals("__fs");
}

// The frame slot the node names (*&variable or the variable itself).
bool frameSlot(ExprNode *node, int64_t &offset)
{
    ExprNode *address = derefTarget(node);
    if (address && address->op == OpAddrOf)
        node = skipCasts(address->left);
    else
        node = skipCasts(node);
    if (!node || node->op != OpSymbol || !node->symbol || node->symbol->kind != SymVariable)
        return false;
    Location *where = firstLocationOf(static_cast<Variable *>(node->symbol));
    if (!where || where->kind != LocFrameBase)
        return false;
    offset = where->value;
    return true;
}

bool isFrameSlot(ExprNode *node, int64_t offset)
{
    int64_t at;
    return frameSlot(node, at) && at == offset;
}

bool isPushOfConstant(ExprNode *r)
{
    return r && r->op == OpPush && isConstNode(skipCasts(r->left));
}

// A constant, or a procedure named where its address was taken (a
// handler that nothing calls directly is found as a procedure that way).
static bool isConstantWord(ExprNode *node)
{
    node = skipCasts(node);
    return isConstNode(node) || (node && node->op == OpSymbol && node->symbol &&
                                 (node->symbol->kind == SymProc || node->symbol->kind == SymFunction));
}

bool isPushOfWord(ExprNode *r)
{
    return r && r->op == OpPush && (isConstantWord(r->left) || isRegisterNode(skipCasts(r->left)));
}

// The real statements of the block from its start, at most `limit`.
int realStatements(BasicBlock *block, int *indices, int limit)
{
    int n = 0;
    for (int i = 0; i < block->statements.count() && n < limit; i++) {
        Stmt *s = block->statements.data()[i];
        if (s && s->isReal())
            indices[n++] = i;
    }
    return n;
}

// Matches the registration from the block's first real statement: the
// indices of its statements go into `found`; answers their count and the
// number of words pushed before the old list head (2 or 3), 0 when the
// block does not start with one.
int matchRegistration(BasicBlock *block, int *found, int &words)
{
    int at[MaxStatements];
    int n = realStatements(block, at, MaxStatements);
    auto root = [&](int k) { return k < n ? rootOf(block->statements.data()[at[k]]) : nullptr; };
    // The try level's -1 first, then the handler (a constant, or eax
    // after __EH_prolog) and with _except_handler3 the scope table.
    words = isPushOfConstant(root(0)) ? 1 : 0;
    while (words && words < 3 && isPushOfWord(root(words)))
        words++;
    if (words < 2)
        return 0;
    int k = words;
    ExprNode *r = root(k);
    if (r && r->op == OpAssign && isRegisterNode(r->left) && isHandlerListHead(r->right)) {
        ExprNode *push = root(k + 1);
        if (!push || push->op != OpPush || registerOfNode(skipCasts(push->left)) != registerOfNode(r->left))
            return 0;
        k += 2;
    } else if (r && r->op == OpPush && isHandlerListHead(r->left)) {
        k++;
    } else {
        return 0;
    }
    r = root(k);
    if (!r || r->op != OpAssign || !isHandlerListHead(r->left) || !isStackPointerNode(skipCasts(r->right)))
        return 0;
    for (int i = 0; i <= k; i++)
        found[i] = at[i];
    return k + 1;
}

// Where a registration keeps its parts, as frame slots (0: none).
struct Registration {
    int64_t next;         // the saved list head
    int64_t state;        // the try level
    int64_t savedStack;   // esp kept for the handler
};

// What the function body does with the registration once it is made: the
// list head put back (with the load of the saved one just before it), the
// try level set and the stack pointer kept for the handler.
bool isRegistrationUse(BasicBlock *block, int index, const Registration &made)
{
    ExprNode *r = rootOf(block->statements.data()[index]);
    if (!r || r->op != OpAssign)
        return false;
    if (isHandlerListHead(r->left))
        return true;
    if (made.state && isFrameSlot(r->left, made.state) && isConstNode(skipCasts(r->right)))
        return true;
    if (made.savedStack && isFrameSlot(r->left, made.savedStack) &&
        isStackPointerNode(skipCasts(r->right)))
        return true;
    // The load of the saved list head into the register stored next.
    if (!isRegisterNode(r->left) || !isFrameSlot(r->right, made.next))
        return false;
    for (int i = index + 1; i < block->statements.count(); i++) {
        Stmt *s = block->statements.data()[i];
        if (!s || !s->isReal())
            continue;
        ExprNode *next = rootOf(s);
        return next && next->op == OpAssign && isHandlerListHead(next->left) &&
               registerOfNode(skipCasts(next->right)) == registerOfNode(r->left);
    }
    return false;
}

void removeRegistrationUses(Proc *proc, const Registration &made)
{
    for (int b = 0; b < proc->blocks.count(); b++) {
        BasicBlock *block = proc->blocks.data()[b];
        if (!block)
            continue;
        // Marked first, removed after: the load of the saved head is known
        // by the store that follows it.
        PtrArray<Stmt> &list = block->statements;
        std::vector<int> uses;
        for (int i = 0; i < list.count(); i++)
            if (isRegistrationUse(block, i, made))
                uses.push_back(i);
        for (size_t i = uses.size(); i-- > 0;)
            removeStatementAt(list, uses[i]);
    }
}

// The statement of the block before the index that last sets the
// register, -1 when none does.
int lastSetting(BasicBlock *block, int index, int reg)
{
    while (--index >= 0) {
        ExprNode *r = rootOf(block->statements.data()[index]);
        if (r && r->op == OpAssign && isRegisterNode(r->left) && registerOfNode(r->left) == reg)
            return index;
    }
    return -1;
}

// Whether a statement of the block other than `except` reads the register.
bool readElsewhere(BasicBlock *block, int reg, int except)
{
    for (int i = 0; i < block->statements.count(); i++) {
        ExprNode *r = rootOf(block->statements.data()[i]);
        if (i == except || !r)
            continue;
        ExprNode *read = r->op == OpAssign && isRegisterNode(r->left) ? r->right : r;
        // Each node once: shared subtrees, and a damaged graph's loops.
        std::unordered_set<ExprNode *> seen;
        std::vector<ExprNode *> stack{read};
        while (!stack.empty()) {
            ExprNode *n = stack.back();
            stack.pop_back();
            if (!n || !seen.insert(n).second)
                continue;
            if (isRegisterNode(n) && registerOfNode(n) == reg)
                return true;
            if (n->left != n)
                stack.push_back(n->left);
            if (n->right != n)
                stack.push_back(n->right);
        }
    }
    return false;
}

// The registration built by stores into the frame, as clang makes it for
// the same run-time library: "mov [rec+8], -1; mov [rec+4], handler;
// mov reg, fs:[0]; mov [rec], reg; lea reg2, [rec]; mov fs:[0], reg2",
// with a scope table the words one further (the try level at rec+12). The
// statements go from the prologue block; answers the registration's parts,
// next 0 when the block makes none.
Registration removeStoredRegistration(BasicBlock *block)
{
    Registration made{0, 0, 0};
    PtrArray<Stmt> &list = block->statements;
    for (int i = 0; i < list.count() && i < 64; i++) {
        ExprNode *r = rootOf(list.data()[i]);
        if (!r || r->op != OpAssign || !isHandlerListHead(r->left))
            continue;
        // The new head: the record's address, through a register.
        int reg = registerOfNode(skipCasts(r->right));
        int address = reg >= 0 ? lastSetting(block, i, reg) : -1;
        ExprNode *lea = address >= 0 ? rootOf(list.data()[address]) : nullptr;
        ExprNode *of = lea ? skipCasts(lea->right) : nullptr;
        int64_t record;
        if (!of || of->op != OpAddrOf || !frameSlot(skipCasts(of->left), record))
            return made;
        // The old head stored at the record.
        int link = -1, load = -1;
        for (int k = i - 1; k >= 0 && link < 0; k--) {
            ExprNode *store = rootOf(list.data()[k]);
            if (!store || store->op != OpAssign || !isFrameSlot(store->left, record))
                continue;
            int from = registerOfNode(skipCasts(store->right));
            load = from >= 0 ? lastSetting(block, k, from) : -1;
            if (load < 0 || !isHandlerListHead(rootOf(list.data()[load])->right))
                return made;
            link = k;
        }
        if (link < 0)
            return made;
        // The words above it: the handler, the scope table, the try level
        // (the last one given -1).
        std::vector<int> gone{i, link};
        for (int k = 0; k < i; k++) {
            ExprNode *store = rootOf(list.data()[k]);
            int64_t at;
            if (!store || store->op != OpAssign || !frameSlot(store->left, at) || at <= record ||
                at > record + 12 || !isConstantWord(store->right))
                continue;
            gone.push_back(k);
            if (isConstNode(skipCasts(store->right)) && constValue(skipCasts(store->right)) == -1 &&
                (!made.state || at > made.state))
                made.state = at;
        }
        if (!made.state)
            return made;
        // The esp kept for the handler, stored in the prologue.
        for (int k = 0; k < i; k++) {
            ExprNode *store = rootOf(list.data()[k]);
            int64_t at;
            if (store && store->op == OpAssign && frameSlot(store->left, at) &&
                isStackPointerNode(skipCasts(store->right)))
                made.savedStack = at;
        }
        int loadRegister = registerOfNode(rootOf(list.data()[load])->left);
        if (!readElsewhere(block, loadRegister, link))
            gone.push_back(load);
        if (!readElsewhere(block, reg, i))
            gone.push_back(address);
        std::sort(gone.begin(), gone.end());
        for (size_t k = gone.size(); k-- > 0;)
            if (k + 1 == gone.size() || gone[k] != gone[k + 1])
                removeStatementAt(list, gone[k]);
        made.next = record;
        return made;
    }
    return made;
}

// The variables of the registration's slots (from `low` up to `high`, and
// the kept stack pointer) that nothing reads or writes any more: their
// declarations would only show the machinery.
void forgetRegistrationSlots(Proc *proc, const Registration &made, int64_t low, int64_t high)
{
    PtrArray<ExprNode> nodes;
    proc->collectNodes(nodes);
    std::unordered_set<const Symbol *> used;
    for (int i = 0; i < nodes.count(); i++)
        if (nodes.data()[i]->op == OpSymbol)
            used.insert(nodes.data()[i]->symbol);
    for (int i = proc->variables.count() - 1; i >= 0; i--) {
        Variable *v = proc->variables.data()[i];
        Location *where = v ? firstLocationOf(v) : nullptr;
        if (!where || where->kind != LocFrameBase || used.count(v))
            continue;
        if ((where->value >= low && where->value <= high) ||
            (made.savedStack && where->value == made.savedStack))
            proc->forgetLocation(where);
    }
}

} // namespace

int32_t removeExceptionRegistration(Proc *proc, BasicBlock *prologue)
{
    int found[MaxStatements];
    int words = 0;
    int count = matchRegistration(prologue, found, words);
    if (!count) {
        Registration made = removeStoredRegistration(prologue);
        if (made.next) {
            removeRegistrationUses(proc, made);
            forgetRegistrationSlots(proc, made, made.next, made.state);
        }
        return 0;
    }
    for (int i = count; i-- > 0;)
        removeStatementAt(prologue->statements, found[i]);
    // The old list head is pushed below the words: [ebp-4*(words+1)].
    Registration made{-4 - 4 * (int64_t)(words + 1), StateSlot, words == 3 ? SavedStackSlot : 0};
    removeRegistrationUses(proc, made);
    // With a scope table the slot below the record holds the exception's
    // pointers for the filter.
    forgetRegistrationSlots(proc, made, made.next - (made.savedStack ? 4 : 0), made.state);
    return 4 * (words + 1);
}

// ---------------------------------------------------------------------------
// The run-time helpers

namespace {

enum HelperKind { NoHelper, EhProlog, SehProlog, SehEpilog };

// The helpers' first bytes; -1 matches any byte (SEH_prolog's handler).
const int ehProlog[] = {0x6A, 0xFF, 0x50, 0x64, 0xA1, 0, 0, 0, 0, 0x50, 0x8B, 0x44, 0x24, 0x0C};
const int sehProlog[] = {0x68, -1,   -1,   -1,   -1,   0x64, 0xA1, 0,    0,    0,    0,    0x50, 0x8B,
                         0x44, 0x24, 0x10, 0x89, 0x6C, 0x24, 0x10, 0x8D, 0x6C, 0x24, 0x10, 0x2B, 0xE0};
const int sehEpilog[] = {0x8B, 0x4D, 0xF0, 0x64, 0x89, 0x0D, 0,    0,   0,
                         0,    0x59, 0x5F, 0x5E, 0x5B, 0xC9, 0x51, 0xC3};

const struct {
    HelperKind kind;
    const int *code;
    size_t length;
} helpers[] = {
    {EhProlog, ehProlog, sizeof ehProlog / sizeof *ehProlog},
    {SehProlog, sehProlog, sizeof sehProlog / sizeof *sehProlog},
    {SehEpilog, sehEpilog, sizeof sehEpilog / sizeof *sehEpilog},
};

// The helper at the address, with its first bytes.
HelperKind helperAt(BinaryFile *file, uint64_t address, uint8_t (&code)[32])
{
    Address at;
    at.setValue(address);
    Section *section = file->findSegmentByAddress(at);
    if (!section || !section->contains(at))
        return NoHelper;
    file->seek(section->offsetOf(at));
    if (file->read(code, (int)sizeof code) != (int)sizeof code)
        return NoHelper;
    for (const auto &helper : helpers) {
        size_t i = 0;
        while (i < helper.length && (helper.code[i] < 0 || helper.code[i] == code[i]))
            i++;
        if (i == helper.length)
            return helper.kind;
    }
    return NoHelper;
}

// The target of a lifted direct call, 0 for anything else.
uint64_t callTarget(const MicroOpList &list)
{
    if (list.count() != 1 || !list.at(0) || list.at(0)->op != OpCall)
        return 0;
    const Location *target = list.at(0)->dest;
    return target && target->kind == LocConstant && !(target->flags & LocInMemory)
               ? (uint64_t)target->value
               : 0;
}

// The constant a lifted "push imm" pushes.
bool pushedConstant(const MicroOpList *list, uint32_t &value)
{
    if (!list || list->count() != 1 || !list->at(0) || list->at(0)->op != OpPush)
        return false;
    const Location *pushed = list->at(0)->dest;
    if (!pushed || pushed->kind != LocConstant || (pushed->flags & LocInMemory))
        return false;
    value = (uint32_t)pushed->value;
    return true;
}

// The constant a lifted "mov eax, imm" sets.
bool movedConstant(const MicroOpList *list, Processor *cpu, uint32_t &value)
{
    if (!list || list->count() != 1 || !list->at(0) || list->at(0)->op != OpAssign)
        return false;
    const MicroOp *op = list->at(0);
    if (!op->dest || op->dest->kind != LocRegister || (op->dest->flags & LocInMemory) ||
        !cpu->registerAt(op->dest->reg) || !cpu->registerAt(op->dest->reg)->name.equals("eax"))
        return false;
    if (!op->src1 || op->src1->kind != LocConstant || (op->src1->flags & LocInMemory))
        return false;
    value = (uint32_t)op->src1->value;
    return true;
}

void put32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = (uint8_t)(value >> (8 * i));
}

// Lifts the machine code into the list's operations, in place of its own.
void liftInto(MicroOpList &list, const uint8_t *code, int length, Processor *cpu,
              PoolAllocator *microOps, PoolAllocator *locations)
{
    list.ops.clear();
    list.flagFree = 0;
    list.branchFree = 0;
    for (int at = 0; at < length;) {
        MicroOpList part;
        part.address = list.address;
        cpu->liftInsn(part, code + at, length - at, microOps, locations);
        if (!part.lifted || part.length <= 0)
            return;
        for (int i = 0; i < part.count(); i++)
            list.append(part.at(i));
        at += part.length;
    }
    list.lifted = 1;
}

} // namespace

void expandExceptionHelper(MicroOpList &call, PtrArray<MicroOpList> &earlier, BinaryFile *file,
                           Processor *cpu, PoolAllocator *microOps, PoolAllocator *locations)
{
    uint64_t target = callTarget(call);
    if (!target || !file || !cpu || !cpu->registerAt(cpu->spRegister()) ||
        !cpu->registerAt(cpu->spRegister())->name.equals("esp"))
        return;
    uint8_t code[32];
    HelperKind kind = helperAt(file, target, code);
    // push ebp; mov ebp, esp; push -1, then the handler words; push
    // dword fs:[0]; mov fs:[0], esp.
    static const uint8_t frame[] = {0x55, 0x8B, 0xEC, 0x6A, 0xFF};
    static const uint8_t link[] = {0x64, 0xFF, 0x35, 0, 0, 0, 0, 0x64, 0x89, 0x25, 0, 0, 0, 0};
    uint8_t text[64];
    int n = 0;
    switch (kind) {
    case NoHelper:
        return;
    case EhProlog: {
        // The handler comes in eax, set just before: pushed as the
        // constant, or as eax when it is set elsewhere.
        int count = earlier.count();
        uint32_t handler = 0;
        bool known = count >= 1 && movedConstant(earlier.data()[count - 1], cpu, handler);
        memcpy(text, frame, sizeof frame);
        n = sizeof frame;
        if (known) {
            text[n++] = 0x68;
            put32(text + n, handler);
            n += 4;
            static const uint8_t nop[] = {0x90};
            liftInto(*earlier.data()[count - 1], nop, 1, cpu, microOps, locations);
        } else {
            text[n++] = 0x50;
        }
        memcpy(text + n, link, sizeof link);
        n += sizeof link;
        break;
    }
    case SehProlog: {
        // Its arguments, pushed just before: the locals' size, then the
        // scope table; the handler is the one the helper's code pushes.
        int count = earlier.count();
        uint32_t size = 0, scopes = 0;
        if (count < 2 || !pushedConstant(earlier.data()[count - 2], size) ||
            !pushedConstant(earlier.data()[count - 1], scopes))
            return;
        uint32_t handler = (uint32_t)code[1] | (uint32_t)code[2] << 8 | (uint32_t)code[3] << 16 |
                           (uint32_t)code[4] << 24;
        memcpy(text, frame, sizeof frame);
        n = sizeof frame;
        text[n++] = 0x68;
        put32(text + n, scopes);
        n += 4;
        text[n++] = 0x68;
        put32(text + n, handler);
        n += 4;
        memcpy(text + n, link, sizeof link);
        n += sizeof link;
        // sub esp, size; push ebx; push esi; push edi; mov [ebp-0x18], esp
        static const uint8_t rest[] = {0x81, 0xEC, 0, 0, 0, 0, 0x53, 0x56, 0x57, 0x89, 0x65, 0xE8};
        memcpy(text + n, rest, sizeof rest);
        put32(text + n + 2, size);
        n += sizeof rest;
        static const uint8_t nop[] = {0x90};
        liftInto(*earlier.data()[count - 2], nop, 1, cpu, microOps, locations);
        liftInto(*earlier.data()[count - 1], nop, 1, cpu, microOps, locations);
        break;
    }
    case SehEpilog: {
        // mov ecx, [ebp-0x10]; mov fs:[0], ecx; pop edi; pop esi; pop ebx; leave
        static const uint8_t down[] = {0x8B, 0x4D, 0xF0, 0x64, 0x89, 0x0D, 0, 0, 0, 0,
                                       0x5F, 0x5E, 0x5B, 0xC9};
        memcpy(text, down, sizeof down);
        n = sizeof down;
        break;
    }
    }
    liftInto(call, text, n, cpu, microOps, locations);
}
