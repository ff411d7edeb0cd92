// Binding of calls to their arguments and results. Lifted code passes
// arguments by pushes or by stores into the outgoing stack slots and, when
// the caller cleans up, moves the stack pointer back after the call; these
// operations turn such statements into the call's argument list, remove
// the clean-up, give a call with a result its result register, resolve
// callees reached through import pointers and record call destinations
// that become known. Register 0 is the result register, register 2 the one
// a caller pops one argument into and register 7 the stack pointer used as
// a store address (x86's eax, ecx and esp).
#include "engine/CallBinding.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/Project.h"
#include "core/database/Function.h"
#include "core/database/Type.h"
#include "engine/ConventionInference.h"
#include "engine/ExprNode.h"
#include "engine/Statement.h"
#include "engine/StringFinder.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

namespace {

enum { ResultRegister = 0, PopRegister = 2, StoreStackRegister = 7 };

BinaryFile *fileOf(const Proc *proc)
{
    if (proc && proc->file)
        return proc->file;
    return currentAnalyzer ? currentAnalyzer->file() : nullptr;
}

ExprNode *exprRoot(const Stmt *s) { return s && s->expr ? s->expr->root : nullptr; }

bool hasImportName(const Symbol *symbol)
{
    const char *text = symbol ? symbol->nameText() : nullptr;
    return text && std::strncmp(text, "__imp__", 7) == 0;
}

bool inList(const PtrArray<ExprNode> &list, const ExprNode *node)
{
    return list.indexOf(node) >= 0;
}

// sp + c with a constant c: c, else false.
bool stackPlusConstant(const ExprNode *value, int64_t &c)
{
    if (!value || value->op != OpAdd || !isStackPointerNode(value->left) ||
        !isConstNode(value->right))
        return false;
    c = constValue(value->right);
    return true;
}

// The clean-up "sp = sp + c" after a call, also in the form frame analysis
// leaves when a variable lives at the restored depth (sp = &variable):
// then c is the slot's offset plus the statement's stack depth.
bool stackRelease(const Stmt *s, const ExprNode *value, int64_t &c)
{
    if (stackPlusConstant(value, c))
        return true;
    int64_t offset = 0;
    if (frameSlotOffset(value, offset)) {
        c = offset + s->stackOffset;
        return true;
    }
    return false;
}

bool stackMinusConstant(const ExprNode *value, int64_t &c)
{
    if (!value || value->op != OpSub || !isStackPointerNode(value->left) ||
        !isConstNode(value->right))
        return false;
    c = constValue(value->right);
    return true;
}

void setConstant(ExprNode *node, int64_t value)
{
    if (node->op == OpConst)
        node->value = value;
    else if (node->location)
        node->location->value = value;
}

// Takes n bytes of clean-up from an "sp = sp + c" with c >= n: the
// statement goes when c = n, else c is lowered (a frame-slot form becomes
// sp + (c - n)).
void takeCleanup(Proc *proc, Stmt *s, int64_t c, int64_t n)
{
    ExprNode *root = s->expr->root;
    if (c == n) {
        s->expr = nullptr;
    } else if (root->right->op == OpAdd && isConstNode(root->right->right)) {
        setConstant(root->right->right, c - n);
    } else {
        ExprNode *sum = proc->newNode(OpAdd);
        sum->size = root->left->size;
        sum->left = root->left;
        sum->right = proc->newNode(OpConst);
        sum->right->size = root->left->size;
        sum->right->value = c - n;
        root->right = sum;
    }
}

bool returnsValue(const Function *function)
{
    if (!function || !function->returnType)
        return false;
    Type *type = Type::skipTypedefs(function->returnType);
    return type && type->kind != TypeVoid;
}

bool conventionPops(const Function *function)
{
    return function && function->callingConvention && function->callingConvention->calleePops();
}

void recordDestination(Proc *proc, const Stmt *s, const Address &destination)
{
    if (addCallDestination(s->address, destination) && proc)
        proc->flags |= ProcRestart;
}

// Whether the tree holds the node.
bool treeHolds(const ExprNode *tree, const ExprNode *node, int depth = 0)
{
    if (!tree || depth > 10000)
        return false;
    if (tree == node)
        return true;
    return (tree->left != tree && treeHolds(tree->left, node, depth + 1)) ||
           (tree->right != tree && treeHolds(tree->right, node, depth + 1));
}

bool statementHolds(const Stmt *s, const ExprNode *node)
{
    return (s->expr && treeHolds(s->expr->root, node)) ||
           (s->initExpr && treeHolds(s->initExpr->root, node)) ||
           (s->step && treeHolds(s->step->root, node));
}

} // namespace

ExprNode *registerNode(Proc *proc, int reg)
{
    Location *where = proc->newLocation(LocRegister);
    where->reg = (uint16_t)reg;
    Processor *cpu = analysisProcessor(proc);
    RegisterDesc *desc = cpu ? cpu->registerAt(reg) : nullptr;
    where->size = desc ? (uint8_t)(desc->size / 8) : 4;
    ExprNode *node = proc->newNode(OpLoc);
    node->location = where;
    node->size = where->size;
    return node;
}

namespace {

// The argument size of one printf conversion; 0 for "%%", -1 when unknown.
int conversionBytes(const char *&p, int pointer)
{
    int bytes = 0;
    while (std::strchr("-+ #0'", *p) && *p)
        p++;
    auto skipCount = [&]() {
        if (*p == '*') {
            bytes += pointer;
            p++;
        } else {
            while (*p >= '0' && *p <= '9')
                p++;
        }
    };
    skipCount();
    if (*p == '.') {
        p++;
        skipCount();
    }
    int wide = 0;   // 1: long long / intmax_t, 2: long double
    while (*p && std::strchr("hlLqjzt", *p)) {
        if ((*p == 'l' && p[1] == 'l') || *p == 'q' || *p == 'j')
            wide = 1;
        if (*p == 'L')
            wide = 2;
        p++;
    }
    char c = *p ? *p++ : 0;
    if (c == '%')
        return bytes;
    if (c && std::strchr("diouxXc", c))
        return bytes + (wide ? 8 : 4);
    if (c && std::strchr("eEfFgGaA", c))
        return bytes + (wide == 2 ? 12 : 8);
    if (c && std::strchr("spn", c))
        return bytes + pointer;
    return -1;
}

int roundUp(int bytes, int pointer) { return (bytes + pointer - 1) / pointer * pointer; }

// A statement's root becomes an argument: its value moves to the left
// operand and it is chained behind the tail.
ExprNode *makeArgument(ExprNode *root, ExprNode *tail)
{
    if (root->op == OpAssign) {
        root->left = root->right;
        root->right = nullptr;
    } else {
        root->right = nullptr;
    }
    root->op = OpList;
    tail->right = root;
    return root;
}

ExprNode *lastListNode(ExprNode *call)
{
    ExprNode *tail = call;
    for (int depth = 0; tail->right && tail->right->op == OpList && depth < 100000; depth++)
        tail = tail->right;
    return tail;
}

// A noted statement that becomes an argument, with its slot for stores.
struct Noted {
    Stmt *statement;
    int64_t slot;
};

// Walks back over the pushes before a call, from statement j - 1: the next
// push's root, with j at its statement, or none where the pushes end.
// Statements that lost their expression are passed over.
ExprNode *previousPush(const PtrArray<Stmt> &list, int &j)
{
    while (--j >= 0) {
        Stmt *s = list.data()[j];
        if (s->kind != StmtExpr)
            return nullptr;
        if (!s->expr)
            continue;
        ExprNode *r = exprRoot(s);
        return r && r->op == OpPush ? r : nullptr;
    }
    return nullptr;
}

// The bytes a variadic call passes beyond its fixed parameters, read from
// its format: the last fixed parameter, which is the n-th push before the
// call. 0 when that is not a string of the file.
int variadicBytes(Proc *proc, Function *g, BasicBlock *block, int index)
{
    int fixed = g->parameters.count();
    ExprNode *value = nullptr;
    int j = index;
    for (int seen = 0; fixed && !value;) {
        ExprNode *r = previousPush(block->statements, j);
        if (!r)
            break;
        if (++seen == fixed)
            value = skipCasts(r->left);
    }
    Address at;
    if (value && value->op == OpAddrOf)
        value = skipCasts(value->left);   // the address of a string's label
    if (value && value->op == OpSymbol && value->symbol &&
        value->symbol->location.kind == LocAddress)
        at = value->symbol->location.address;
    else if (value && value->op == OpString && value->address)
        at = *value->address;
    else if (value && isConstNode(value))
        at.setValue((uint64_t)constValue(value));
    else
        return 0;
    std::string format;
    if (!readStringAt(fileOf(proc), at, format, 4096))
        return 0;

    Processor *cpu = analysisProcessor(proc);
    int pointer = cpu && cpu->pointerSize ? cpu->pointerSize : 4;
    int bytes = formatArgumentBytes(format.c_str(), std::strstr(g->nameText(), "scanf") != nullptr,
                                    pointer);
    return bytes > 0 ? bytes : 0;
}

// ---------------------------------------------------------------------------
// Outgoing arguments by stack slot

// The declaration of a called procedure of the file, with its entry: the
// prototype of a procedure or a function placed at an address; null when
// the call tells neither.
const Function *calleeDeclaration(const ExprNode *call, uint64_t &entry)
{
    Symbol *symbol = ExprNode::calledProc(call);
    if (symbol && symbol->kind == SymProc) {
        entry = static_cast<Proc *>(symbol)->entry().value();
        return static_cast<Proc *>(symbol)->prototype;
    }
    const Function *f = symbol && symbol->kind == SymFunction ? static_cast<Function *>(symbol) : nullptr;
    if (!f || f->location.kind != LocAddress)
        return nullptr;
    entry = f->location.address.value();
    return f;
}

// How many leading parameters of the called procedure the debug
// information places in registers at its entry, with the bytes they would
// take on the stack: gcc's i386 local functions take their first
// arguments in eax, edx and ecx, so their callers pass those in registers
// and only the rest in stack slots.
int debugRegisterParameters(Processor *cpu, const ExprNode *call, int *bytes = nullptr)
{
    uint64_t entry = 0;
    const Function *declared = cpu ? calleeDeclaration(call, entry) : nullptr;
    int count = 0, sum = 0;
    for (; declared && count < declared->parameters.count(); count++) {
        const Variable *param = declared->parameters.data()[count];
        if (!param || debugEntryRegister(cpu, param, entry) < 0)
            break;
        const Type *type = Type::skipTypedefs(param->type);
        sum += roundUp(type && type->size ? (int)type->size : cpu->pointerSize, cpu->pointerSize);
    }
    if (bytes)
        *bytes = sum;
    return count;
}

// The argument slots a call reads, as far as the callee tells: its declared
// parameters, or the stack parameters its inference found. -1 when the
// callee does not tell (imports without a prototype, variadic functions,
// calls through registers or memory): the caller's own writes decide.
int declaredArgumentCount(const ExprNode *call, int pointer, Processor *cpu)
{
    Symbol *symbol = ExprNode::calledProc(call);
    Function *declared = nullptr;
    if (symbol && symbol->kind == SymFunction)
        declared = static_cast<Function *>(symbol);
    else if (symbol && symbol->kind == SymProc)
        declared = static_cast<Proc *>(symbol)->prototype;
    if (declared && declared->parameters.count())
        return (declared->flags & FunctionVarArgs)
                   ? -1
                   : declared->parameters.count() - debugRegisterParameters(cpu, call);
    if (symbol && symbol->kind == SymProc) {
        Proc *p = static_cast<Proc *>(symbol);
        if (calleeFlags(p, ProcCallBehavior))
            return (int)((p->deallocOnReturn + pointer - 1) / pointer);
    }
    return -1;
}

// The stack slot a statement writes, in bytes above the stack pointer the
// call at depth `depth` sees; false when it writes none.
bool writtenSlot(const Stmt *s, const ExprNode *r, int32_t depth, int64_t &slot)
{
    if (r->op == OpPush) {
        slot = (int64_t)depth - s->stackOffset - (r->size ? r->size : 4);
        return true;
    }
    if (r->op != OpAssign || !r->left)
        return false;
    // A store to a frame slot the analysis made a variable of, by name or
    // through its address.
    ExprNode *target = r->left;
    if (target->op == OpDeref) {
        ExprNode *address = skipCasts(target->left);
        if (address && address->op == OpAddrOf)
            target = skipCasts(address->left);
    }
    if (target && target->op == OpSymbol && target->symbol && target->symbol->kind == SymVariable) {
        Location *where = firstLocationOf(static_cast<Variable *>(target->symbol));
        if (!where || where->kind != LocFrameBase)
            return false;
        slot = where->value + depth;
        return true;
    }
    if (r->left->op != OpDeref)
        return false;
    const ExprNode *address = skipCasts(r->left->left);
    int64_t c = 0;
    if (isStackPointerNode(address))
        c = 0;
    else if (!stackPlusConstant(address, c))
        return false;
    slot = (int64_t)depth - s->stackOffset + c;
    return true;
}

bool holdsCall(const ExprNode *node, int depth = 0)
{
    if (!node || depth > 256)
        return false;
    if (node->op == OpCall)
        return true;
    return (node->left != node && holdsCall(node->left, depth + 1)) ||
           (node->right != node && holdsCall(node->right, depth + 1));
}

// Whether the tree reads memory or a location equal to `target`.
bool readsTarget(const ExprNode *tree, const ExprNode *target, bool memory, int depth = 0)
{
    if (!tree || depth > 256)
        return false;
    if (memory && (tree->op == OpDeref || (tree->op == OpSymbol && tree->symbol &&
                                           tree->symbol->kind == SymVariable)))
        return true;
    if (!memory && ExprNode::equals(tree, target))
        return true;
    return (tree->left != tree && readsTarget(tree->left, target, memory, depth + 1)) ||
           (tree->right != tree && readsTarget(tree->right, target, memory, depth + 1));
}

// A value moved from its statement to a later call must read the same
// there: no statement in between may write what it reads.
bool staysValid(const ExprNode *value, const ExprNode *between)
{
    if (between->op == OpPush || between->op == OpPop)
        return true;
    if (between->op != OpAssign || !between->left)
        return !readsTarget(value, nullptr, true);
    if (isStackPointerNode(between->left))
        return true;
    bool memory = between->left->op == OpDeref || between->left->op == OpArrow ||
                  between->left->op == OpIndex || between->left->op == OpMember;
    return !readsTarget(value, between->left, memory);
}

enum { MaxOutgoing = 16 };

// sp set to sp plus a constant or to a frame slot's address: the stack
// depth after it is known.
bool isTrackedStackSet(ExprNode *value)
{
    int64_t c = 0;
    value = skipCasts(value);
    if (stackPlusConstant(value, c) || stackMinusConstant(value, c))
        return true;
    if (value && (value->op == OpAdd || value->op == OpSub) && isConstNode(value->right))
        value = skipCasts(value->left);
    int64_t offset = 0;
    return value && value->op == OpAddrOf && frameSlotOffset(value, offset);
}

// Whether the statement depths of the block hold up to the index: no
// statement before it set the stack pointer to a value not tracked (an
// epilogue's restore from the frame pointer later in the block does not
// matter).
bool depthKnownAt(BasicBlock *block, int index)
{
    if (!(block->stackFlags & StackUntracked))
        return true;
    for (int j = 0; j < index; j++) {
        ExprNode *r = exprRoot(block->statements.data()[j]);
        if (r && r->op == OpAssign && isStackPointerNode(r->left) && !isTrackedStackSet(r->right))
            return false;
    }
    return true;
}

} // namespace

// A call still without arguments takes the values written into its
// argument slots since the previous call of the block: pushes and stores
// through the stack pointer, placed by the stack depth of each statement.
// With a callee that tells its argument count every slot must be found;
// otherwise the slots written from the first one up count.
namespace {

// The latest write into each outgoing slot first, first + pointer, ... (the
// first limit of them) among the statements of the list before the index,
// back to the previous call; answers how many slots were found.
int collectSlotWrites(PtrArray<Stmt> &list, int index, int32_t depth, int64_t first, int pointer,
                      int limit, Stmt **found)
{
    int filled = 0;
    for (int j = index - 1; j >= 0 && filled < limit; j--) {
        Stmt *s = list.data()[j];
        if (s->kind != StmtExpr)
            break;
        ExprNode *r = exprRoot(s);
        if (!r)
            continue;
        if (holdsCall(r))
            break;
        int64_t slot = 0;
        if (!writtenSlot(s, r, depth, slot) || slot < first || (slot - first) % pointer)
            continue;
        int64_t k = (slot - first) / pointer;
        if (k < limit && !found[k]) {
            found[k] = s;
            filled++;
        }
    }
    return filled;
}

// The binding of the slots a call at the given stack depth reads, from the
// statements of the block before the index; true when it bound some.
// Whether the tree reads the variable or the memory at the address.
bool readsSlot(const ExprNode *tree, const ExprNode *variable, const ExprNode *address, int depth = 0)
{
    if (!tree || depth > 256)
        return false;
    if ((variable && ExprNode::equals(tree, variable)) ||
        (address && tree->op == OpDeref && ExprNode::equals(skipCasts(tree->left), address)))
        return true;
    return (tree->left != tree && readsSlot(tree->left, variable, address, depth + 1)) ||
           (tree->right != tree && readsSlot(tree->right, variable, address, depth + 1));
}

// Whether a store is read back by the statements after it up to the call
// at the index, or by the call's target.
bool readBack(PtrArray<Stmt> &list, Stmt *store, int index, const ExprNode *call)
{
    const ExprNode *root = store->expr->root;
    const ExprNode *target = root->op == OpAssign ? root->left : nullptr;
    if (!target)
        return false;
    const ExprNode *variable = target->op == OpSymbol ? target : nullptr;
    const ExprNode *address = target->op == OpDeref ? skipCasts(target->left) : nullptr;
    for (int j = list.indexOf(store) + 1; j < index; j++) {
        const ExprNode *r = exprRoot(list.data()[j]);
        if (r && readsSlot(r->op == OpAssign ? r->right : r, variable, address))
            return true;
    }
    return readsSlot(call->left, variable, address);
}

bool bindSlotArguments(DataFlowAnalyzer &flow, ExprNode *call, BasicBlock *block, int index,
                       int32_t depth)
{
    if (call->right || inList(flow.boundCalls, call) || !depthKnownAt(block, index))
        return false;
    Processor *cpu = analysisProcessor(flow.proc);
    int pointer = cpu && cpu->pointerSize ? cpu->pointerSize : 4;
    if (pointer != 4)
        return false;   // 64-bit code passes its first arguments in registers
    int wanted = declaredArgumentCount(call, pointer, cpu);
    if (wanted == 0 || wanted > MaxOutgoing)
        return false;
    int limit = wanted > 0 ? wanted : MaxOutgoing;
    Stmt *found[MaxOutgoing] = {};
    PtrArray<Stmt> &list = block->statements;
    collectSlotWrites(list, index, depth, 0, pointer, limit, found);
    int count = 0;
    while (count < limit && found[count])
        count++;
    // A slot the caller reads back before the call (through the call's own
    // target too) holds its own variable, not an argument written for the
    // callee: the arguments end below it.
    for (int k = 0; k < count; k++)
        if (readBack(list, found[k], index, call)) {
            count = k;
            break;
        }
    if (count == 0 || (wanted > 0 && count < wanted))
        return false;
    // Every value must still hold at the call.
    for (int k = 0; k < count; k++) {
        int at = list.indexOf(found[k]);
        ExprNode *value = found[k]->expr->root->op == OpPush ? found[k]->expr->root->left
                                                             : found[k]->expr->root->right;
        for (int j = at + 1; j < index; j++) {
            Stmt *s = list.data()[j];
            ExprNode *r = exprRoot(s);
            bool consumed = false;
            for (int m = 0; m < count && !consumed; m++)
                consumed = found[m] == s;
            if (r && !consumed && !staysValid(value, r))
                return false;
        }
    }
    flow.boundCalls.append(call);
    ExprNode *tail = call;
    for (int k = 0; k < count; k++) {
        tail = makeArgument(found[k]->expr->root, tail);
        found[k]->expr = nullptr;
    }
    return true;
}

bool setInBlock(BasicBlock *block, int index, int reg)
{
    for (int k = 0; k < index; k++) {
        ExprNode *r = exprRoot(block->statements.data()[k]);
        if (r && r->op == OpAssign && isRegisterNode(r->left) && registerOfNode(r->left) == reg)
            return true;
    }
    return false;
}

} // namespace

void bindOutgoingArguments(DataFlowAnalyzer &flow, ExprNode *call, Stmt *statement,
                           BasicBlock *block, int index)
{
    // At the entry's depth the slot below the arguments is this
    // procedure's return address: a call made there is a tail call that
    // reads this procedure's own argument slots.
    int32_t depth = statement->stackOffset;
    bindSlotArguments(flow, call, block, index, depth == 0 ? -4 : depth);
}

void bindTailCall(DataFlowAnalyzer &flow, Stmt *statement, BasicBlock *block, int index)
{
    ExprNode *jump = exprRoot(statement);
    Processor *cpu = analysisProcessor(flow.proc);
    if (!jump || jump->op != OpGoto || !jump->left || jump->left->op == OpLabel ||
        block->successors.count() || statement->stackOffset != 0 || !cpu || cpu->pointerSize != 4)
        return;
    // A jump-table record makes it a jump whose table could not be read.
    BinaryFile *file = flow.proc->file;
    if (file && file->symbols.indirectJumps.find(statement->address))
        return;
    // A jump through a register names its target only where the block
    // still sets that register.
    if (isRegisterNode(jump->left) && !setInBlock(block, index, registerOfNode(jump->left)))
        return;
    Proc *proc = flow.proc;
    ExprNode *call = proc->newNode(OpCall);
    call->left = jump->left;
    flow.resolveImportCallee(call->left);
    // The stores before the jump may sit in the block that leads here alone.
    BasicBlock *scan = block;
    int at = index;
    bool alone = true;
    for (int k = 0; k < index && alone; k++)
        alone = !exprRoot(block->statements.data()[k]);
    if (alone && block->predecessors.count() == 1 &&
        block->predecessors.data()[0]->successors.count() == 1) {
        scan = block->predecessors.data()[0];
        at = scan->statements.count();
    }
    // The callee finds the caller's return address below its arguments:
    // they are the caller's own argument slots.
    if (!bindSlotArguments(flow, call, scan, at, statement->stackOffset - 4) &&
        declaredArgumentCount(call, 4, cpu) != 0)
        return;
    ExprNode *result = proc->newNode(OpReturn);
    result->left = call;
    statement->expr->root = result;
}

int formatArgumentBytes(const char *format, bool scanStyle, int pointerSize)
{
    int pointer = pointerSize > 0 ? pointerSize : 4;
    int total = 0;
    for (const char *p = format; *p;) {
        if (*p++ != '%')
            continue;
        if (scanStyle) {
            if (*p == '%') {
                p++;
                continue;
            }
            bool assigned = *p != '*';
            while (*p && !std::strchr("diouxXcsSpneEfFgGaA[", *p))
                p++;
            if (!*p)
                return -1;
            if (*p == '[') {
                // A scan set may hold ']' as its first member.
                p += p[1] == ']' ? 2 : p[1] == '^' && p[2] == ']' ? 3 : 1;
                while (*p && *p != ']')
                    p++;
                if (!*p)
                    return -1;
            }
            p++;
            if (assigned)
                total += pointer;
            continue;
        }
        int bytes = conversionBytes(p, pointer);
        if (bytes < 0)
            return -1;
        total += roundUp(bytes, pointer);   // arguments occupy whole stack words
    }
    return total;
}

// ---------------------------------------------------------------------------
// Convention binding

namespace {

// The registers each call's block wrote between the previous call (or the
// block's start) and the call: register arguments are set up there.
struct CallSetUp {
    const ExprNode *call;
    std::vector<int> written;
    bool inEntryBlock;
    std::vector<int> consumed;   // written, then read before the call or by its target
    std::vector<int> carried;    // written before an earlier call that left them as they were
    bool firstFromEntry;         // no write of an unlisted register reaches it: it holds the entry value
};
std::vector<CallSetUp> callSetUps;

const ExprNode *callOf(const ExprNode *root)
{
    if (root && root->op == OpAssign)
        root = root->right;
    return root && root->op == OpCall ? root : nullptr;
}

bool readsOverlap(const ExprNode *tree, int reg, Processor *cpu, int depth = 0)
{
    if (!tree || depth > 64)
        return false;
    if (isRegisterNode(tree))
        return cpu->registersOverlap(registerOfNode(tree), reg);
    return (tree->left != tree && readsOverlap(tree->left, reg, cpu, depth + 1)) ||
           (tree->right != tree && readsOverlap(tree->right, reg, cpu, depth + 1));
}

// The registers readsOverlap meets in the tree, each once; false when the
// walk visits more nodes than the budget (shared subtrees count once per
// path).
enum { MaxReadRegisterNodes = 256 };

inline void listReadRegister(const ExprNode *node, std::vector<int> &regs)
{
    int reg = node->location->reg;
    if (std::find(regs.begin(), regs.end(), reg) == regs.end())
        regs.push_back(reg);
}

// Every statement before a call is walked: a leaf left operand is taken
// where it is met, without a call, and the walk goes on down the right
// operand in the same call, each node at the depth and with the budget a
// call per node would give it.
bool listReadRegisters(const ExprNode *tree, std::vector<int> &regs, int &budget, int depth = 0)
{
    for (; tree && depth <= 64; depth++) {
        if (--budget < 0)
            return false;
        if (isRegisterNode(tree)) {
            listReadRegister(tree, regs);
            return true;
        }
        const ExprNode *left = tree->left != tree ? tree->left : nullptr;
        if (left && !left->left && !left->right && depth < 64) {
            if (--budget < 0)
                return false;
            if (isRegisterNode(left))
                listReadRegister(left, regs);
        } else if (left && !listReadRegisters(left, regs, budget, depth + 1)) {
            return false;
        }
        if (tree->right == tree)
            return true;
        tree = tree->right;
    }
    return true;
}

// The registers b with registersOverlap(b, r), as words of bits, or null
// for a register out of the processor's range. A call checks every register
// carried past it against every one its callee changes: the thread keeps
// the words for the processor last asked (each is a single instance), each
// register's filled when first needed.
const uint32_t *overlappedBy(Processor *cpu, int r, int &words, int &registers)
{
    static thread_local const Processor *forProcessor = nullptr;
    static thread_local int count = 0;
    static thread_local int perRegister = 0;
    static thread_local std::vector<uint32_t> masks;
    static thread_local std::vector<uint8_t> filled;
    if (cpu != forProcessor) {
        forProcessor = cpu;
        count = cpu->registerCount();
        perRegister = (count + 31) / 32;
        masks.assign((size_t)count * perRegister, 0);
        filled.assign(count, 0);
    }
    words = perRegister;
    registers = count;
    if (r < 0 || r >= count)
        return nullptr;
    uint32_t *mask = masks.data() + (size_t)r * perRegister;
    if (!filled[r]) {
        filled[r] = 1;
        for (int b = 0; b < count; b++)
            if (cpu->registersOverlap(b, r))
                mask[b >> 5] |= 1u << (b & 31);
    }
    return mask;
}

// The registers written so far that the tree reads become consumed: a
// value the caller moved on (into an argument register, or into the
// callee's address) is no argument itself. Mirror copies between the
// halves of one register read nothing here.
void noteConsumed(const ExprNode *tree, const std::vector<int> &written, std::vector<int> &consumed,
                  Processor *cpu)
{
    // Every register consumed is one written: once all are, none is left
    // to consume.
    if (!cpu || !tree || written.empty() || consumed.size() >= written.size() || copiesIntoOverlap(tree, cpu))
        return;
    const ExprNode *read = tree->op == OpAssign && isRegisterNode(tree->left) ? tree->right : tree;
    // One walk lists the registers read, rather than one walk per register
    // written; a tree too large for the budget is searched per register.
    static thread_local std::vector<int> reads;
    reads.clear();
    int budget = MaxReadRegisterNodes;
    if (!listReadRegisters(read, reads, budget)) {
        for (int r : written)
            if (readsOverlap(read, r, cpu) && std::find(consumed.begin(), consumed.end(), r) == consumed.end())
                consumed.push_back(r);
        return;
    }
    // Most trees read no register (a constant moved in, a load from a
    // fixed address): no written register is consumed.
    if (reads.empty())
        return;
    for (int r : written) {
        bool overlaps = false;
        for (size_t k = 0; k < reads.size() && !overlaps; k++)
            overlaps = cpu->registersOverlap(reads[k], r);
        if (overlaps && std::find(consumed.begin(), consumed.end(), r) == consumed.end())
            consumed.push_back(r);
    }
}

// Whether a register of the set overlaps r, as registersOverlap(b, r) tells.
bool setOverlaps(const BitSet &set, int r, Processor *cpu)
{
    int words = 0, registers = 0;
    const uint32_t *mask = overlappedBy(cpu, r, words, registers);
    // The words hold no bit past the registers: a set of another size is
    // asked bit by bit.
    if (!mask || set.size != registers)
        return anySetBit(set, [&](int b) { return cpu->registersOverlap(b, r); });
    int common = set.wordCount < words ? set.wordCount : words;
    for (int w = 0; w < common; w++)
        if (set.words[w] & mask[w])
            return true;
    return false;
}

// Of the registers set before a call, those its callee leaves as they
// were: a procedure of the file whose changed registers are known (gcc
// sets an argument register once for two calls when the first callee
// does not touch it).
void keepUnchanged(const ExprNode *call, std::vector<int> &carried, Processor *cpu)
{
    Symbol *symbol = ExprNode::calledProc(call);
    Proc *callee = symbol && symbol->kind == SymProc ? static_cast<Proc *>(symbol) : nullptr;
    noteStoredSetsRead(callee);
    if (!cpu || !callee || callee->prototype || !callee->changedRegisterSet) {
        carried.clear();
        return;
    }
    ScratchBitSet changedSet(cpu->registerCount());
    if (!changedSet.ready()) {
        carried.clear();
        return;
    }
    BitSet &changed = changedSet.set;
    callee->changedRegisters(changed);
    // A register stays when no changed one overlaps it.
    size_t kept = 0;
    for (int r : carried)
        if (!setOverlaps(changed, r, cpu))
            carried[kept++] = r;
    carried.resize(kept);
}

void noteCallSetUps(Proc *proc)
{
    callSetUps.clear();
    Processor *cpu = analysisProcessor(proc);
    // The lists are the thread's, emptied for each block: most blocks
    // write a register or more, and the lists grew anew in each.
    static thread_local std::vector<int> written, consumed, carried;
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        BasicBlock *block = proc->blocks.data()[b];
        written.clear();
        consumed.clear();
        carried.clear();
        // The procedure's entry block, entered only at the start: until its
        // first call, a register it has not written holds the caller's value.
        bool fromEntry = block == proc->entryBlock && !block->predecessors.count();
        // Only calls are looked up: what the statements after a block's
        // last call write and read sets up no call, and most blocks have
        // none.
        int end = block->statements.count();
        while (end > 0 && !callOf(exprRoot(block->statements.data()[end - 1])))
            end--;
        for (int i = 0; i < end; i++) {
            ExprNode *root = exprRoot(block->statements.data()[i]);
            if (const ExprNode *call = callOf(root)) {
                noteConsumed(call->left, written, consumed, cpu);
                callSetUps.push_back({call, written, block == proc->entryBlock, consumed, carried, fromEntry});
                fromEntry = false;
                carried.insert(carried.end(), written.begin(), written.end());
                keepUnchanged(call, carried, cpu);
                written.clear();
                consumed.clear();
            } else if (root && root->op == OpAssign && isRegisterNode(root->left)) {
                noteConsumed(root, written, consumed, cpu);
                int reg = registerOfNode(root->left);
                // Each register once, at the place of its last write: a long
                // block without calls writes the same few registers thousands
                // of times, and every statement is checked against the list.
                written.erase(std::remove(written.begin(), written.end(), reg), written.end());
                written.push_back(reg);
                consumed.erase(std::remove(consumed.begin(), consumed.end(), reg), consumed.end());
                carried.erase(std::remove_if(carried.begin(), carried.end(),
                                             [&](int r) { return cpu && cpu->registersOverlap(r, reg); }),
                              carried.end());
            } else {
                noteConsumed(root, written, consumed, cpu);
            }
        }
    }
}

bool wasWritten(const std::vector<int> &written, int reg, int low)
{
    for (int r : written)
        if (r == reg || (low >= 0 && r == low))
            return true;
    return false;
}

// The binding asks about each call several times, and meets the calls from
// the last to the first: the search starts at the set-up found last and
// goes on towards the first before it looks at the others.
const CallSetUp *setUpOf(const ExprNode *call)
{
    static size_t lastFound = 0;
    size_t n = callSetUps.size();
    size_t from = lastFound < n ? lastFound : n;
    for (size_t k = from; k-- > 0;)
        if (callSetUps[k].call == call) {
            lastFound = k + 1;
            return &callSetUps[k];
        }
    for (size_t k = from; k < n; k++)
        if (callSetUps[k].call == call) {
            lastFound = k + 1;
            return &callSetUps[k];
        }
    return nullptr;
}

// The form of an argument register the call's block wrote last before it:
// 64-bit code often sets only the low half ("mov $1,%edi"), which is a
// register of its own here. The full register when neither was written.
int writtenForm(Proc *proc, const ExprNode *call, int reg)
{
    Processor *cpu = analysisProcessor(proc);
    const CallSetUp *setUp = setUpOf(call);
    if (!cpu || cpu->pointerSize != 8 || !setUp)
        return reg;
    int low = lowHalfRegister(cpu, reg);
    int form = reg;
    for (const std::vector<int> *list : {&setUp->carried, &setUp->written})
        for (int r : *list)
            if (r == reg || (low >= 0 && r == low))
                form = r;
    return form;
}

enum { MaxArgumentRegisters = 16 };

// The registers a convention passes integer arguments in, in order; their
// count.
int argumentRegisters(CallingConvention *convention, int (&regs)[MaxArgumentRegisters])
{
    Type integer;
    integer.kind = TypeInteger;
    ParamState state;
    convention->nextParam(state, nullptr, nullptr);
    int count = 0;
    Location place;
    while (count < MaxArgumentRegisters && convention->nextParam(state, &integer, &place) &&
           place.kind == LocRegister)
        regs[count++] = place.reg;
    return count;
}

// How many leading parameters of a callee sit in the caller's own argument
// registers: a call before any write of them passes the caller's incoming
// values on (gcc leaves rdi alone for `f(s)` in `g(char *s)`).
int incomingArgumentCount(Proc *proc, PtrArray<Variable> &params)
{
    Processor *cpu = analysisProcessor(proc);
    CallingConvention *convention = registerArgumentConvention(proc);
    int regs[MaxArgumentRegisters];
    int available = cpu && convention ? argumentRegisters(convention, regs) : 0;
    int count = 0;
    for (; count < params.count() && count < available; count++) {
        Location *where = firstLocationOf(params.data()[count]);
        if (!where || where->kind != LocRegister ||
            (where->reg != regs[count] && where->reg != lowHalfRegister(cpu, regs[count])))
            break;
    }
    return count;
}

// How many of an inferred register parameter list the call passes: a
// callee that reads more argument registers than its caller sets (a
// variadic function saves all of them) takes only those up to the last
// one set before the call. Unknown set-ups keep the whole list.
int passedRegisterCount(Proc *proc, const ExprNode *call, PtrArray<Variable> &params)
{
    Processor *cpu = analysisProcessor(proc);
    const CallSetUp *setUp = setUpOf(call);
    if (!cpu || cpu->pointerSize != 8 || !setUp)
        return params.count();
    int count = 0;
    for (int i = 0; i < params.count(); i++) {
        Location *where = firstLocationOf(params.data()[i]);
        if (!where || where->kind != LocRegister)
            break;
        int low = lowHalfRegister(cpu, where->reg);
        if (wasWritten(setUp->written, where->reg, low) || wasWritten(setUp->carried, where->reg, low))
            count = i + 1;
    }
    if (count == 0 && !setUp->inEntryBlock)
        return params.count();
    if (count == 0 && setUp->firstFromEntry)
        return incomingArgumentCount(proc, params);
    return count;
}

// The arguments a variadic call passes in registers beyond its fixed
// ones: the further argument registers its block set before it, in the
// convention's order. A call that tells nothing of its callee passes only
// the values its block left in them (`fresh`).
int variadicRegisterCount(Proc *proc, const ExprNode *call, CallingConvention *convention,
                          int fixed, bool fresh = false)
{
    Processor *cpu = analysisProcessor(proc);
    const CallSetUp *setUp = setUpOf(call);
    if (!cpu || !setUp)
        return 0;
    int regs[MaxArgumentRegisters];
    int available = argumentRegisters(convention, regs);
    int last = 0;
    for (int k = fixed; k < available; k++) {
        int low = lowHalfRegister(cpu, regs[k]);
        if (wasWritten(setUp->written, regs[k], low) && !(fresh && wasWritten(setUp->consumed, regs[k], low)))
            last = k + 1 - fixed;
    }
    return last;
}

// How many arguments a call passes on the stack under a register
// convention: the callee's declared parameters past the argument
// registers, or the stack parameters its inference found.
int stackArgumentCount(const ExprNode *call)
{
    Symbol *symbol = ExprNode::calledProc(call);
    Function *declared = nullptr;
    Proc *callee = nullptr;
    if (symbol && symbol->kind == SymFunction)
        declared = static_cast<Function *>(symbol);
    else if (symbol && symbol->kind == SymProc)
        declared = (callee = static_cast<Proc *>(symbol))->prototype;
    int count = 0;
    if (declared && declared->callingConvention) {
        ParamState state;
        declared->callingConvention->nextParam(state, nullptr, nullptr);
        Type integer;
        integer.kind = TypeInteger;
        for (int i = 0; i < declared->parameters.count(); i++) {
            Variable *param = declared->parameters.data()[i];
            Location place;
            if (declared->callingConvention->nextParam(state, param && param->type ? param->type : &integer,
                                                       &place) &&
                place.kind != LocRegister)
                count++;
        }
    } else if (callee && !declared) {
        for (int i = 0; i < callee->parameters.count(); i++) {
            Location *where = firstLocationOf(callee->parameters.data()[i]);
            if (where && where->kind != LocRegister)
                count++;
        }
    }
    return count;
}

// The values a call under a register convention passes on the stack:
// what its block pushed or stored into the argument slots since the
// previous call (past the home area of the register arguments), among the
// moves into argument registers.
void bindStackArguments(DataFlowAnalyzer &flow, BasicBlock *block, int index, ExprNode *call, int wanted)
{
    enum { MaxStackArguments = 16 };
    Processor *cpu = analysisProcessor(flow.proc);
    if (wanted <= 0 || wanted > MaxStackArguments || !cpu || inList(flow.boundCalls, call))
        return;
    int pointer = cpu->pointerSize;
    int first = firstStackParameter(flow.proc) - pointer;
    PtrArray<Stmt> &list = block->statements;
    int32_t depth = list.data()[index]->stackOffset;
    Stmt *found[MaxStackArguments] = {};
    int count = collectSlotWrites(list, index, depth, first, pointer, wanted, found);
    if (count < wanted)
        return;
    for (int k = 0; k < count; k++) {
        ExprNode *root = found[k]->expr->root;
        ExprNode *value = root->op == OpPush ? root->left : root->right;
        for (int j = list.indexOf(found[k]) + 1; j < index; j++) {
            ExprNode *r = exprRoot(list.data()[j]);
            if (r && r->op != OpPush && !staysValid(value, r))
                return;
        }
    }
    flow.boundCalls.append(call);
    ExprNode *tail = lastListNode(call);
    for (int k = 0; k < count; k++) {
        tail = makeArgument(found[k]->expr->root, tail);
        found[k]->expr = nullptr;
    }
}

// The register argument at `where`, in the form the caller wrote last,
// chained after `previous` (or first).
ExprNode *chainRegisterArgument(Proc *proc, ExprNode *call, ExprNode *previous, Location *where)
{
    where->reg = (uint16_t)writtenForm(proc, call, where->reg);
    ExprNode *item = proc->newNode(OpList);
    ExprNode *value = proc->newNode(OpLoc);
    value->location = where;
    value->size = where->size;
    item->left = value;
    if (previous)
        previous->right = item;
    else
        call->right = item;
    return item;
}

// The argument of a parameter that the debug information places in a
// register at the callee's entry, chained after `previous`.
ExprNode *appendDebugRegisterArgument(Proc *proc, ExprNode *call, ExprNode *previous,
                                      const Variable *param)
{
    uint64_t entry = 0;
    Processor *cpu = analysisProcessor(proc);
    int reg = cpu && calleeDeclaration(call, entry) ? debugEntryRegister(cpu, param, entry) : -1;
    if (reg < 0)
        return nullptr;
    return chainRegisterArgument(proc, call, previous, registerNode(proc, reg)->location);
}

} // namespace

// The walk of bindCallsInTree: the calls met along the right operands and,
// through bindCallsInTree, below every left operand that is no leaf, each
// call's own operands left alone. Inlined for the statements' trees, which
// are walked every binding and most of which hold no call.
inline __attribute__((always_inline)) void DataFlowAnalyzer::bindCallsAlong(ExprNode *tree)
{
    for (ExprNode *node = tree; node; node = node->right) {
        if (node->op == OpCall) {
            bindCallAt(node);
            return;
        }
        // A leaf that is no call has nothing to bind: no call for it.
        ExprNode *left = node->left;
        if (left && left != node && (left->left || left->right || left->op == OpCall))
            bindCallsInTree(left);
        if (node->right == node)
            return;
    }
}

void DataFlowAnalyzer::bindAllCalls() { bindNotedCalls(startBindingCalls()); }

void DataFlowAnalyzer::bindNotedCalls(bool stackToo)
{
    for (int b = proc->blocks.count() - 1; b >= 0; b--) {
        BasicBlock *block = proc->blocks.data()[b];
        for (int i = block ? block->statements.count() - 1 : -1; i >= 0; i--) {
            Stmt *s = block->statements.data()[i];
            if (s && s->kind == StmtExpr && s->expr && s->expr->root)
                bindStatementCalls(block, i, stackToo);
        }
    }
    endBindingCalls();
}

bool DataFlowAnalyzer::startBindingCalls()
{
    noteCallSetUps(proc);
    return registerArgumentConvention(proc) != nullptr;
}

void DataFlowAnalyzer::bindStatementCalls(BasicBlock *block, int index, bool stackToo)
{
    ExprNode *root = block->statements.data()[index]->expr->root;
    bindCallsAlong(root);
    ExprNode *call = const_cast<ExprNode *>(callOf(root));
    if (stackToo && call)
        bindStackArguments(*this, block, index, call, stackArgumentCount(call));
}

void DataFlowAnalyzer::endBindingCalls() { callSetUps.clear(); }

// The calls of the set-ups whose binding may give the callee the argument
// size of its prototype, as bindConventionArguments does for a convention
// where the callee pops them.
bool DataFlowAnalyzer::bindingMayChangeCallees() const
{
    for (const CallSetUp &setUp : callSetUps) {
        const ExprNode *callee = setUp.call->left;
        if (callee && callee->op == OpDeref)
            callee = skipCasts(const_cast<ExprNode *>(callee->left));
        Symbol *symbol = callee && callee->op == OpSymbol ? callee->symbol : nullptr;
        Function *prototype = symbol && symbol->kind == SymProc ? static_cast<Proc *>(symbol)->prototype : nullptr;
        if (prototype && prototype->callingConvention && prototype->callingConvention->calleePops() == 1)
            return true;
    }
    return false;
}

void DataFlowAnalyzer::bindCallsInTree(ExprNode *tree) { bindCallsAlong(tree); }

void DataFlowAnalyzer::bindCallAt(ExprNode *node)
{
    ExprNode *callee = node->left;
    if (callee && callee->op == OpDeref)
        callee = skipCasts(callee->left);
    Symbol *symbol = callee && callee->op == OpSymbol ? callee->symbol : nullptr;
    if (symbol && symbol->kind == SymFunction) {
        bindConventionArguments(node, static_cast<Function *>(symbol), nullptr);
    } else if (symbol && symbol->kind == SymProc) {
        Proc *p = static_cast<Proc *>(symbol);
        bindConventionArguments(node, p->prototype, p);
    } else if (CallingConvention *convention = registerArgumentConvention(proc)) {
        // Through a register or memory: the callee tells nothing, so the
        // argument registers set before the call, up to the last one, are
        // its arguments.
        ExprNode *previous = nullptr;
        ParamState state;
        convention->nextParam(state, nullptr, nullptr);
        for (int i = variadicRegisterCount(proc, node, convention, 0, true); i > 0; i--)
            previous = appendRegisterArgument(node, previous, convention, state, nullptr);
    }
}

void DataFlowAnalyzer::bindConventionArguments(ExprNode *call, Function *function, Proc *callee)
{
    if (!function && !callee)
        return;
    // A later pass over the procedure finds the call bound already, with
    // the stack arguments whose pushes are gone since.
    if (call->right && registerArgumentConvention(proc))
        return;
    PtrArray<Variable> &params = function ? function->parameters : callee->parameters;
    CallingConvention *convention = function ? function->callingConvention : nullptr;
    ParamState state;
    if (function && convention) {
        if (callee && convention->calleePops() == 1) {
            calleeChangedWhileLive |= bindingInLiveness;
            callee->deallocOnReturn = function->argBytes;
            callee->flags |= ProcCallBehavior;
        }
        convention->nextParam(state, nullptr, nullptr);
    }
    // A declared parameter placed by its convention needs no storage of its
    // own (the prototype files give none).
    if (!params.count() || (!convention && !firstLocationOf(params.data()[0])))
        return;
    int passed = function ? params.count() : passedRegisterCount(proc, call, params);
    if (function && convention && (function->flags & FunctionVarArgs))
        passed += variadicRegisterCount(proc, call, convention, params.count());
    ExprNode *previous = nullptr;
    for (int i = 0; i < passed; i++) {
        Variable *param = i < params.count() ? params.data()[i] : nullptr;
        Location *declared = param ? firstLocationOf(param) : nullptr;
        if (!declared && !convention)
            break;
        ExprNode *item = appendRegisterArgument(call, previous, convention, state, param);
        // A parameter the convention places on the stack but the debug
        // information in a register at the callee's entry is passed there;
        // a call bound by an earlier pass keeps its arguments.
        if (!item && param && i < debugRegisterParameters(analysisProcessor(proc), call) &&
            (previous || !call->right))
            item = appendDebugRegisterArgument(proc, call, previous, param);
        if (!item)
            break;
        previous = item;
    }
}

// The call's next register argument, placed by the convention (or, without
// one, where the parameter is declared) in the form the caller wrote last;
// chained after `previous`. Null when it is no register.
ExprNode *DataFlowAnalyzer::appendRegisterArgument(ExprNode *call, ExprNode *previous,
                                                   CallingConvention *convention, ParamState &state,
                                                   Variable *param)
{
    Type integer;
    integer.kind = TypeInteger;
    Location *where = proc->newLocation(LocRegister);
    if (convention) {
        const Type *type = param && param->type ? param->type : &integer;
        if (!convention->nextParam(state, type, where))
            return nullptr;
    } else {
        Location *declared = param ? firstLocationOf(param) : nullptr;
        if (!declared)
            return nullptr;
        where->assign(*declared);
        // A callee's parameter in its own window's register is passed in
        // the caller's register of that window slot.
        Processor *cpu = analysisProcessor(proc);
        int seen = cpu && where->kind == LocRegister ? cpu->callerRegister(where->reg) : -1;
        if (seen >= 0)
            where->reg = (uint16_t)seen;
    }
    if (where->kind != LocRegister)
        return nullptr;
    return chainRegisterArgument(proc, call, previous, where);
}

// ---------------------------------------------------------------------------
// The call-parameter phase

void DataFlowAnalyzer::walkBlocks()
{
    BlockList &blocks = proc->blocks;
    if (!blocks.count() || !blocks.data()[0])
        return;
    blocks.clearFlags();
    PtrArray<BasicBlock> stack;
    stack.append(blocks.data()[0]);
    while (stack.count()) {
        BasicBlock *block = stack.data()[stack.count() - 1];
        stack.erase(stack.count() - 1);
        if (block->visited)
            continue;
        bindBlockCalls(block);
        clearDefs();
        for (int i = 0; i < block->successors.count(); i++)
            if (!block->successors.data()[i]->visited)
                stack.append(block->successors.data()[i]);
    }
    stack.release();
    clearDefs();
}

void DataFlowAnalyzer::bindBlockCalls(BasicBlock *block)
{
    block->visited = 1;
    for (int i = 0; i < block->statements.count(); i++) {
        Stmt *s = block->statements.data()[i];
        ExprNode *root = exprRoot(s);
        if ((s->kind == StmtExpr || s->kind == StmtIf) && root && root->op == OpCall)
            s->expr->root = root = bindPushedArguments(root, s, block, i);
        if (root && root->op == OpAssign && root->right && root->right->op == OpCall)
            root = root->right;
        if (s->kind == StmtExpr && root && root->op == OpCall)
            bindOutgoingArguments(*this, root, s, block, i);
        else if (s->kind == StmtExpr)
            bindTailCall(*this, s, block, i);
    }
}

ExprNode *DataFlowAnalyzer::bindPushedArguments(ExprNode *call, Stmt *statement, BasicBlock *block,
                                                int index)
{
    call = substituteUses(call, statement);
    ExprNode *callee = call->left;
    if (!callee || callee->op != OpSymbol || !callee->symbol || callee->symbol->kind != SymProc)
        return call;
    Proc *p = static_cast<Proc *>(callee->symbol);

    int bits = callSetBits(p, nullptr);
    ScratchBitSet changed(bits), outputs(bits), inputs(bits);
    if (changed.ready() && outputs.ready() && inputs.ready()) {
        p->changedRegisters(changed.set);
        p->outputRegisters(outputs.set);
        p->inputRegisters(inputs.set);
        dropDefsOfEither(changed.set, outputs.set, &inputs.set, -1);
    }

    if (!calleeFlags(p, ProcCallBehavior))
        return call;
    int64_t remaining = p->deallocOnReturn;
    PtrArray<Stmt> &list = block->statements;
    for (int j = index - 1; j >= 0; j--) {
        Stmt *s = list.data()[j];
        if (s->kind == StmtExpr && !s->expr)
            continue;
        ExprNode *r = exprRoot(s);
        if (s->kind != StmtExpr || !r || r->op != OpPush)
            break;
        if (remaining == 4) {
            remaining = 0;
            break;
        }
        remaining -= 4;
    }
    if (remaining != 0)
        return call;
    if (p->prototype && conventionPops(p->prototype)) {
        p->deallocOnReturn = p->prototype->argBytes;
        return call;
    }
    if (!p->prototype && calleeFlags(p, ProcDeallocOnRet))
        return call;

    int64_t size = p->deallocOnReturn;
    if (size <= 0)
        return call;
    bool cleaned = false;
    for (int j = index + 1; j < list.count(); j++) {
        Stmt *s = list.data()[j];
        ExprNode *r = exprRoot(s);
        if (s->kind != StmtExpr || !r)
            break;
        if (r->op != OpAssign || !isStackPointerNode(r->left))
            return call;
        int64_t c = 0;
        if (stackRelease(s, r->right, c) && c >= size) {
            takeCleanup(proc, s, c, size);
            cleaned = true;
            break;
        }
    }
    if (!cleaned)
        return call;
    ExprNode *tail = call;
    int wanted = (int)(size / 4);
    for (int j = index - 1; j >= 0 && wanted > 0; j--) {
        Stmt *s = list.data()[j];
        ExprNode *r = exprRoot(s);
        if (!r)
            continue;
        tail = makeArgument(r, tail);
        s->expr = nullptr;
        wanted--;
    }
    return call;
}

// ---------------------------------------------------------------------------
// Import pointers and calls through registers

Function *DataFlowAnalyzer::resolveImportSymbol(ExprNode *node, const char *name)
{
    if (!name || std::strlen(name) < 7)
        return nullptr;
    const char *text = name + 7;
    Function *found = nullptr;
    BinaryFile *file = fileOf(proc);
    if (file) {
        SymbolList symbols;
        file->symbols.findCodeSymbols(text, symbols);
        for (int i = 0; i < symbols.count() && !found; i++)
            if (symbols.data()[i] && symbols.data()[i]->kind == SymFunction)
                found = static_cast<Function *>(symbols.data()[i]);
        symbols.release();
    }
    Project *project = currentAnalyzer ? currentAnalyzer->project : nullptr;
    if (!found && project) {
        Symbol *library = project->findLibrarySymbol(String(text));
        if (library && library->kind == SymFunction)
            found = static_cast<Function *>(library);
    }
    if (found) {
        node->init(OpSymbol);
        node->symbol = found;
    }
    return found;
}

bool DataFlowAnalyzer::resolveImportCallee(ExprNode *node)
{
    if (!node || node->op != OpDeref)
        return false;
    ExprNode *below = skipCasts(node->left);
    if (below && below->op == OpAddrOf)
        below = skipCasts(below->left);
    if (!below || below->op != OpSymbol || !below->symbol || below->symbol->kind != SymVariable ||
        !hasImportName(below->symbol))
        return false;
    return resolveImportSymbol(node, below->symbol->nameText()) != nullptr;
}

// The call nodes of the procedure's expression statements in the order
// Proc::collectNodes lists them: a walk that enters a shared subtree again
// meets only nodes listed already, so the first meeting of each node keeps
// that order without the set of every node seen. Past the budget (many
// paths, or a loop in a damaged graph) every node is listed after all.
enum { MaxCallSearchNodes = 1 << 20 };

static void collectCallNodes(Proc *proc, PtrArray<ExprNode> &calls)
{
    PtrArray<Stmt> statements;
    proc->collectStmts(statements);
    std::unordered_set<const ExprNode *> listed;
    std::vector<ExprNode *> stack;
    int budget = MaxCallSearchNodes;
    for (int i = 0; i < statements.count(); i++) {
        Stmt *s = statements.data()[i];
        if (s->kind != StmtExpr || !s->expr || !s->expr->root)
            continue;
        stack.assign(1, s->expr->root);
        while (!stack.empty()) {
            ExprNode *node = stack.back();
            stack.pop_back();
            if (--budget < 0) {
                calls.clear();
                proc->collectNodes(calls);
                return;
            }
            if (node->op == OpCall && listed.insert(node).second)
                calls.append(node);
            if (node->left && node->left != node)
                stack.push_back(node->left);
            if (node->right && node->right != node)
                stack.push_back(node->right);
        }
    }
}

bool DataFlowAnalyzer::resolveRegisterCalls()
{
    PtrArray<ExprNode> nodes;
    collectCallNodes(proc, nodes);
    PtrArray<ExprNode> noted;
    for (int i = nodes.count() - 1; i >= 0; i--) {
        ExprNode *node = nodes.data()[i];
        if (node->op != OpCall || !node->left || inList(noted, node) || inList(noted, node->left))
            continue;
        if (node->left->op == OpLoc)
            noted.append(node);
        else if (node->left->op == OpDeref && node->left->left && node->left->left->op == OpCast &&
                 node->left->left->left && node->left->left->left->op == OpLoc)
            noted.append(node->left->left);
    }
    nodes.release();
    proc->substituteSingleTemps();

    PtrArray<Stmt> statements;
    proc->collectStmts(statements);
    bool restart = false;
    for (int i = noted.count() - 1; i >= 0; i--) {
        ExprNode *node = noted.data()[i];
        if (!node->left || node->left->op != OpSymbol || !node->left->symbol)
            continue;
        for (int k = statements.count() - 1; k >= 0; k--) {
            Stmt *s = statements.data()[k];
            if (!statementHolds(s, node))
                continue;
            if (addCallDestination(s->address, node->left->symbol->location.address))
                restart = true;
            break;
        }
    }
    statements.release();
    noted.release();
    if (restart)
        proc->flags |= ProcRestart;
    return restart;
}

// ---------------------------------------------------------------------------
// Calls met during propagation

ExprNode *DataFlowAnalyzer::propagateCall(ExprNode *call, Stmt *statement, BasicBlock *block,
                                          int index, bool assigned)
{
    call = substituteUses(call, statement);
    // The callee may change memory: pending values read from it are stale.
    forgetMemoryValues();

    bool throughPointer = false;
    Symbol *symbol = nullptr;
    ExprNode *callee = call->left;
    if (callee && callee->op == OpDeref) {
        ExprNode *below = skipCasts(callee->left);
        if (below && below->op == OpAddrOf)
            below = skipCasts(below->left);
        if (below && below->op == OpSymbol) {
            symbol = below->symbol;
            throughPointer = true;
        }
    } else if (callee && callee->op == OpSymbol) {
        symbol = callee->symbol;
    }

    Proc *p = nullptr;
    Function *g = nullptr;
    bool handled = false;   // the callee's register effects are known
    if (symbol && symbol->kind == SymVariable) {
        if (hasImportName(symbol)) {
            Function *found = resolveImportSymbol(call->left, symbol->nameText());
            if (found && !inList(boundCalls, call)) {
                ScratchBitSet noResults(callSetBits(nullptr, nullptr));
                call = bindCallArguments(nullptr, call, statement, block, found->parameters, index,
                                         found->argBytes, true, noResults.set, assigned);
            }
        }
        symbol = nullptr;
    } else if (symbol && symbol->kind == SymFunction) {
        Function *f = static_cast<Function *>(symbol);
        bindLibraryPushes(f, call, statement, block, index);
        BinaryFile *file = fileOf(proc);
        if (f->location.kind == LocNowhere) {
            SymbolList found;
            if (file)
                file->symbols.findCodeSymbols(f->nameText(), found);
            bool labelSeen = false;
            for (int i = 0; i < found.count() && !p; i++) {
                Symbol *s = found.data()[i];
                if (s && s->kind == SymProc) {
                    p = static_cast<Proc *>(s);
                } else if (s && s->kind == SymLabel && !labelSeen) {
                    labelSeen = true;
                    f->location.initAt(LocAddress, s->location.address);
                    recordDestination(proc, statement, s->location.address);
                }
            }
            found.release();
        } else {
            recordDestination(proc, statement, f->location.address);
        }
        g = f;
        throughPointer = false;
    } else if (symbol && symbol->kind == SymProc) {
        p = static_cast<Proc *>(symbol);
        g = p->prototype;
    } else {
        symbol = nullptr;
    }

    int setBits = callSetBits(p, g);
    ScratchBitSet clobberedSet(setBits), resultsSet(setBits);
    if (!clobberedSet.ready() || !resultsSet.ready())
        return call;
    BitSet &clobbered = clobberedSet.set;
    BitSet &results = resultsSet.set;
    if (symbol) {
        bool gReturns = returnsValue(g);
        int64_t size = 0;
        if (g) {
            if (gReturns)
                results.set(ResultRegister);
            if (p && conventionPops(g)) {
                p->deallocOnReturn = g->argBytes;
                p->flags |= ProcCallBehavior;
            }
            if (throughPointer && p)
                recordDestination(proc, statement, p->entry());
            size = g->argBytes;
            if (!conventionPops(g) && g->argBytes == 0 && g->parameters.count()) {
                Processor *cpu = analysisProcessor(proc);
                int pointer = cpu && cpu->pointerSize ? cpu->pointerSize : 4;
                int64_t sum = 0;
                for (int i = 0; i < g->parameters.count(); i++) {
                    Type *type = g->parameters.data()[i]->type;
                    Type *plain = type;
                    for (int depth = 0; plain && plain->kind == TypeTypedef && depth < 64; depth++)
                        plain = plain->target;
                    int bytes = plain ? (int)plain->size : 0;
                    sum += (bytes + pointer - 1) / pointer * pointer;
                }
                size = sum;
                g->argBytes = (uint16_t)sum;
            }
        }
        bool pops = false;
        if (p) {
            if (!p->prototype) {
                pops = calleeFlags(p, ProcDeallocOnRet) != 0;
            } else {
                pops = conventionPops(g);
                if (pops)
                    p->deallocOnReturn = g->argBytes;
            }
            if (size == 0)
                size = p->deallocOnReturn;
        }
        int inRegisters = 0;
        if (g && !pops && debugRegisterParameters(analysisProcessor(proc), call, &inRegisters))
            size = size > inRegisters ? size - inRegisters : 0;
        PtrArray<Variable> *params =
            symbol->kind == SymFunction ? &g->parameters : p ? &p->parameters : nullptr;
        // A procedure that only passes control on to an import (a stub)
        // has no parameters of its own: it is called as its prototype says.
        if (p && g && !p->parameters.count())
            params = &g->parameters;
        if (g && params == &g->parameters && (g->flags & FunctionVarArgs) && !pops && size)
            size += variadicBytes(proc, g, block, index);
        else if (p && g && (g->flags & FunctionVarArgs) && !pops)
            size = 0;   // a variadic procedure of the file (mingw's printf): the slots the caller wrote count

        if (params && params->count() && !proc->conventionBusy && propagateRegisters &&
            !inList(boundCalls, call))
            call = bindCallArguments(p, call, statement, block, *params, index, (int)size, pops,
                                     results, assigned);

        if (p) {
            p->changedRegisters(clobbered);
            results.clear();
            p->outputRegisters(results);
            handled = true;
        } else if (g && g->callingConvention) {
            g->callingConvention->getScratchRegs(clobbered);
            results.clear();
            g->callingConvention->getReturnRegs(results);
            handled = true;
        }
        if (handled)
            dropDefsOfEither(clobbered, results, nullptr, gReturns ? (int)ResultRegister : -1);

        if (throughPointer) {
            ExprNode *target = call->left && call->left->op == OpDeref ? call->left->left : nullptr;
            if (target)
                call->left = skipCasts(target);
            if (p)
                recordDestination(proc, statement, p->entry());
        }
    }

    // A call the rules above left without arguments takes what was pushed
    // or stored into its argument slots, before propagation can move it
    // into a later statement away from them.
    if (propagateRegisters && !proc->conventionBusy)
        bindOutgoingArguments(*this, call, statement, block, index);

    // A callee whose register effects are not known may change any register.
    if (!handled) {
        thread_local std::vector<int> every;
        every.clear();
        for (int b = 0; b < registerCount; b++)
            every.push_back(b);
        dropDefsOfBits(every);
    }
    return call;
}

// The callee's register sets and the result register lie below this (cut to
// the procedure's bits): the sets of a call need not reach the temporaries.
int DataFlowAnalyzer::callSetBits(Proc *p, Function *g) const
{
    int bits = registerCount > ResultRegister + 1 ? registerCount : ResultRegister + 1;
    int callee = p ? p->registerSetBits() : 0;
    int convention = g ? conventionSetBits(g->callingConvention) : 0;
    bits = callee > bits ? callee : bits;
    bits = convention > bits ? convention : bits;
    return bits < bitCount ? bits : bitCount;
}

ExprNode *DataFlowAnalyzer::bindCallArguments(Proc *callee, ExprNode *call, Stmt *statement,
                                              BasicBlock *block, PtrArray<Variable> &params,
                                              int index, int size, bool pops, BitSet &results,
                                              bool assigned)
{
    PtrArray<Stmt> &list = block->statements;
    PtrArray<Noted> noted;   // entries point into `slots`
    Noted slots[256];
    int notedCount = 0;
    bool proceed = false;
    // Where arguments go in registers their binding follows the
    // convention; the stores before a call are no argument slots.
    if (registerArgumentConvention(proc))
        size = 0;

    if (size != 0) {
        int64_t remaining = size;
        bool complete = false;
        int j = index;
        while (notedCount < 256) {
            ExprNode *r = previousPush(list, j);
            if (!r)
                break;
            Stmt *s = list.data()[j];
            slots[notedCount] = {s, 0};
            noted.append(&slots[notedCount++]);
            remaining -= r->size ? r->size : 4;
            if (remaining <= 0) {
                complete = true;
                break;
            }
        }
        if (complete) {
            // The caller's clean-up after the call.
            if (!pops) {
                bool cleaned = false;
                for (int j = index + 1; j < list.count(); j++) {
                    Stmt *s = list.data()[j];
                    ExprNode *r = exprRoot(s);
                    if (s->kind != StmtExpr || !r)
                        break;
                    if (r->op == OpPop) {
                        if (size != 4 || !isRegisterNode(r->left) ||
                            registerOfNode(r->left) != PopRegister)
                            break;
                        s->expr = nullptr;
                        cleaned = true;
                        continue;
                    }
                    if (r->op != OpAssign || !isStackPointerNode(r->left))
                        break;
                    int64_t c = 0;
                    if (stackRelease(s, r->right, c)) {
                        if (c >= size) {
                            takeCleanup(proc, s, c, size);
                            cleaned = true;
                            break;
                        }
                        continue;
                    }
                    if (isFramePointerNode(r->right)) {
                        proc->framelessDecided = 1;
                        if (!(proc->flags & ProcFrameless))
                            cleaned = true;
                    }
                }
                proceed = cleaned;
            } else {
                proceed = true;
            }
        } else if (notedCount == 0 && params.count()) {
            // Stores into the outgoing slots.
            int64_t remaining2 = size;
            int j = 0;
            bool done = false;
            for (int k = index - 1; k >= 0; k--) {
                Stmt *s = list.data()[k];
                if (s->kind != StmtExpr) {
                    noted.release();
                    return call;
                }
                if (!s->expr)
                    continue;
                ExprNode *r = exprRoot(s);
                if (j >= params.count() || !r || r->op != OpAssign || !r->left ||
                    r->left->op != OpDeref || !r->left->left) {
                    noted.release();
                    return call;
                }
                ExprNode *address = skipCasts(r->left->left);
                if (address && address->op == OpAddrOf)
                    address = skipCasts(address->left);
                Location slot;
                bool haveSlot = false;
                int64_t h = -(int64_t)s->stackOffset;
                int64_t k2 = 0;
                if (address && address->op == OpLoc && address->location) {
                    slot = *address->location;
                    haveSlot = true;
                } else if (address && address->op == OpSymbol && address->symbol &&
                           address->symbol->kind == SymVariable &&
                           firstLocationOf(static_cast<Variable *>(address->symbol))) {
                    slot = *firstLocationOf(static_cast<Variable *>(address->symbol));
                    haveSlot = true;
                } else if (stackPlusConstant(address, k2)) {
                    slot.kind = LocFrameBase;
                    slot.value = k2 - s->stackOffset;
                    haveSlot = true;
                }
                if (haveSlot && slot.kind == LocRegister && slot.reg == StoreStackRegister) {
                    slot.kind = LocFrameBase;
                    slot.value = h;
                }
                if (!haveSlot || slot.kind != LocFrameBase || slot.value < h ||
                    slot.value >= size + h || notedCount >= 256) {
                    noted.release();
                    return call;
                }
                slots[notedCount] = {s, slot.value};
                Noted *entry = &slots[notedCount++];
                int at = noted.count();
                while (at > 0 && noted.data()[at - 1]->slot > entry->slot)
                    at--;
                noted.append(entry);
                for (int m = noted.count() - 1; m > at; m--)
                    noted.data()[m] = noted.data()[m - 1];
                noted.data()[at] = entry;
                remaining2 -= r->left->size ? r->left->size : 4;
                if (remaining2 <= 0) {
                    done = true;
                    break;
                }
                j++;
            }
            (void)done;   // reaching the block's first statement completes too
            bool calleeCleans =
                callee && ((!callee->prototype && calleeFlags(callee, ProcDeallocOnRet)) ||
                           (callee->prototype && conventionPops(callee->prototype)));
            if (callee && callee->prototype && conventionPops(callee->prototype))
                callee->deallocOnReturn = callee->prototype->argBytes;
            if (calleeCleans) {
                PtrArray<Stmt> after;
                int64_t sum = 0;
                for (int k = index + 1; k < list.count(); k++) {
                    Stmt *s = list.data()[k];
                    ExprNode *r = exprRoot(s);
                    if (s->kind != StmtExpr || !r)
                        break;
                    int64_t c = 0;
                    if (r->op == OpPush) {
                        after.append(s);
                        sum += r->size ? r->size : 4;
                    } else if (r->op == OpAssign && isStackPointerNode(r->left)) {
                        if (stackMinusConstant(r->right, c)) {
                            after.append(s);
                            sum += c;
                        }
                    } else {
                        break;
                    }
                }
                bool ok = after.count() && sum == size;
                if (ok)
                    for (int k = 0; k < after.count(); k++)
                        after.data()[k]->expr = nullptr;
                after.release();
                if (!ok) {
                    noted.release();
                    return call;
                }
            }
            proceed = true;
        } else {
            noted.release();
            return call;
        }
    } else {
        proceed = true;
    }
    if (!proceed) {
        noted.release();
        return call;
    }

    if (size != 0) {
        boundCalls.append(call);
        ExprNode *tail = lastListNode(call);
        int64_t left = size;
        for (int k = 0; k < noted.count() && left > 0; k++) {
            Stmt *s = noted.data()[k]->statement;
            ExprNode *r = exprRoot(s);
            if (!r)
                continue;
            tail = makeArgument(r, tail);
            s->expr = nullptr;
            left -= 4;
        }
    }
    noted.release();

    if (!assigned) {
        int r = -1;
        for (int b = 0; b < results.size && r < 0; b++)
            if (results.test(b))
                r = b;
        if (r >= 0) {
            ExprNode *assign = proc->newNode(OpAssign);
            ExprNode *target = registerNode(proc, r);
            assign->left = target;
            assign->right = call;
            assign->size = target->size;
            thread_local std::vector<int> dropped;
            dropped.clear();
            for (int m = 0; m < results.size; m++)
                if (results.test(m))
                    dropped.push_back(m);
            dropDefsOfBits(dropped);
            recordDef(target->location, call, statement);
            return assign;
        }
    }
    return call;
}

void DataFlowAnalyzer::bindLibraryPushes(Function *function, ExprNode *call, Stmt *statement,
                                         BasicBlock *block, int index)
{
    (void)statement;
    if (!propagateRegisters || inList(boundCalls, call))
        return;
    Project *project = currentAnalyzer ? currentAnalyzer->project : nullptr;
    Symbol *library = project ? project->findLibrarySymbolFor(function) : nullptr;
    if (!library)
        return;
    if (library != function && library->kind == SymFunction) {
        Function *declared = static_cast<Function *>(library);
        function->returnType = declared->returnType;
        function->parameters.clear();
        for (int i = 0; i < declared->parameters.count(); i++)
            function->parameters.append(declared->parameters.data()[i]);
        function->callingConvention = declared->callingConvention;
        function->argBytes = declared->argBytes;
        function->flags = declared->flags;
        // A procedure with this prototype answers its callers anew.
        CalleeReads::forgetAnswers();
    }
    int n = function->parameters.count();
    if (!n)
        return;
    CallingConvention *convention = function->callingConvention;
    if (function->flags & FunctionVarArgs)   // the caller always removes them
        n += variadicBytes(proc, function, block, index) / 4;
    PtrArray<Stmt> &list = block->statements;
    PtrArray<Stmt> pushes;
    for (int j = index; pushes.count() < n && previousPush(list, j);)
        pushes.append(list.data()[j]);
    if (pushes.count() < n) {
        pushes.release();
        return;
    }
    if (convention && !convention->calleePops()) {
        bool cleaned = false;
        for (int k = index + 1; k < list.count(); k++) {
            Stmt *s = list.data()[k];
            ExprNode *r = exprRoot(s);
            if (s->kind != StmtExpr || !r || r->op != OpAssign || !isStackPointerNode(r->left))
                break;
            int64_t c = 0;
            if (stackRelease(s, r->right, c) && c >= 4 * n) {
                takeCleanup(proc, s, c, 4 * n);
                cleaned = true;
                break;
            }
        }
        if (!cleaned) {
            pushes.release();
            return;
        }
    }
    boundCalls.append(call);
    ExprNode *tail = call;
    call->right = nullptr;
    for (int k = 0; k < n; k++) {
        Stmt *s = pushes.data()[k];
        tail = makeArgument(s->expr->root, tail);
        s->expr = nullptr;
    }
    pushes.release();
}
