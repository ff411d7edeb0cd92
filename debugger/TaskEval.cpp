/*
 * Evaluates an expression tree against a stack frame with two explicit stacks instead of
 * recursion, so that it can pause while the target reads memory or registers. Work items hold
 * nodes and how far each has got; values holds the operands. A node's left child is handled first,
 * then its right child, then its operator. An operand stays a location until its value is needed:
 * then load starts a sub-task, step returns, and completeLoad takes the result at a later step.
 * Expression and frame must be set before the first step.
 */
#include "debugger/TaskEval.h"

#include <cstring>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "debugger/ExpressionParser.h"
#include "debugger/StackFrame.h"
#include "debugger/TargetAccess.h"

namespace {

const char InternalError[] = "Expression evaluator: internal error";
const char BadUnaryType[] = "Invalid type for unary operator.";

Type *plain(Type *t)
{
    return Type::skipTypedefs(t);
}

bool isAggregate(Type *t)
{
    t = plain(t);
    return t && (t->kind == TypeStruct || t->kind == TypeClass || t->kind == TypeUnion || t->kind == TypeArray);
}

bool isRecord(Type *t)
{
    t = plain(t);
    return t && (t->kind == TypeStruct || t->kind == TypeClass || t->kind == TypeUnion);
}

bool isPointer(Type *t)
{
    t = plain(t);
    return t && t->kind == TypePointer;
}

uint64_t applyBinary(int op, uint64_t l, uint64_t r, bool &known)
{
    known = true;
    switch (op) {
    case OpAdd: return l + r;
    case OpSub: return l - r;
    case OpMul: return l * r;
    // Division by zero gives 0 rather than trapping.
    case OpDiv: return r ? l / r : 0;
    case OpMod: return r ? l % r : 0;
    case OpAnd: return l & r;
    case OpOr: return l | r;
    case OpXor: return l ^ r;
    // The count is reduced because shifting 64 bits by 64 or more is undefined in C++: a count of
    // 65 shifts by 1.
    case OpAsl: return l << (r % 64);
    case OpAsr: return l >> (r % 64);
    case OpEq: return l == r;
    case OpNe: return l != r;
    case OpGt: return l > r;
    case OpLt: return l < r;
    case OpGe: return l >= r;
    case OpLe: return l <= r;
    // unaryOperand has already settled the cases that the left operand decides, so the right one
    // alone gives the answer here: 5 && 7 is 1, 0 || 0 is 0.
    case OpLogicalAnd:
    case OpLogicalOr: return r != 0;
    default: known = false; return 0;
    }
}

// Makes the location the memory address at.
void retarget(Location *where, uint64_t at)
{
    Address address;
    address.setValue(at);
    Location fresh;
    fresh.initAt(2, address);
    *where = fresh;
}

} // namespace

EvalValue::EvalValue()
{
    init(OpConst);
}

EvalValue::~EvalValue()
{
    delete where;
}

TaskEval::TaskEval()
{
    value.init(OpConst);
}

// Frees what is left when an evaluation fails or is abandoned. value.type may point into
// madeTypes, so it must not be used after the task is gone.
TaskEval::~TaskEval()
{
    for (int i = 0; i < values.count(); i++)
        delete values.at(i);
    values.release();
    for (int i = 0; i < work.count(); i++)
        delete work.at(i);
    work.release();
    for (int i = 0; i < madeTypes.count(); i++)
        delete madeTypes.at(i);
    madeTypes.release();
    delete message;
}

void TaskEval::setExpression(ExprNode *root)
{
    expression = root;
    started = 0;
}

Type *TaskEval::widerType(EvalValue *a, EvalValue *b) const
{
    int sizeA = a && a->type ? a->type->size : 0;
    int sizeB = b && b->type ? b->type->size : 0;
    return sizeA > sizeB ? a->type : (b ? b->type : nullptr);
}

Type *TaskEval::newType(int kind, int size, Type *target)
{
    Type *t = new Type;
    t->kind = kind;
    t->size = static_cast<uint16_t>(size);
    t->target = target;
    madeTypes.append(t);
    return t;
}

void TaskEval::push(ExprNode *node, int state)
{
    EvalWorkItem *item = new EvalWorkItem();
    item->node = node;
    item->state = state;
    work.append(item);
}

// Hands the entry to the caller, who must push it back or delete it; null when the stack is empty.
EvalValue *TaskEval::pop()
{
    int n = values.count();
    if (n == 0)
        return nullptr;
    EvalValue *top = values.at(n - 1);
    values.erase(n - 1);
    return top;
}

// Keeps the first message, so a more general failure reported later does not hide the cause. It
// only records the error; step finishes the task when it sees Failed.
TaskEval::Outcome TaskEval::fail(const char *text)
{
    error = 1;
    if (!message)
        message = new String(text);
    return Failed;
}

void TaskEval::step()
{
    if (!started) {
        started = 1;
        error = 0;
        if (!expression || !frame) {
            fail(InternalError);
            finish();
            return;
        }
        push(expression, 0);
    }
    // Each round empties the work stack and must leave exactly one value. If that is still a
    // location, it is loaded through an item of state 6 and the loop runs again; completeLoad
    // clears storage, so the next round ends.
    for (;;) {
        while (work.count() > 0) {
            EvalWorkItem *item = work.at(work.count() - 1);
            work.erase(work.count() - 1);
            Outcome outcome = handle(item);
            if (outcome == Wait)
                return;
            if (outcome == Failed) {
                finish();
                return;
            }
        }
        if (error || values.count() != 1) {
            fail(InternalError);
            finish();
            return;
        }
        EvalValue *top = values.at(0);
        if (!top->storage)
            break;
        // load puts the entry back on the stack, so it has to come off first or it would be there
        // twice.
        values.erase(0);
        if (load(nullptr, 6, top) == Wait)
            return;
    }
    EvalValue *top = pop();
    value.value = top->value;
    value.type = top->type;
    delete top;
    finish();
}

// Dispatches on the item's progress: 0 is a node not yet visited, 2 has its left operand on the
// value stack, 4 has both. The other states mean a load is under way: 3 goes back to 2 and 5 to 4,
// so the operator is tried again, while 1 and 6 just leave the value on the stack.
TaskEval::Outcome TaskEval::handle(EvalWorkItem *item)
{
    EvalValue *entry;
    switch (item->state) {
    case 0:
        return visit(item);
    case 2:
        return unaryOperand(item);
    case 4:
        return binaryOperands(item);
    case 1:
    case 3:
    case 5:
    case 6:
        entry = item->loading;
        if (!completeLoad(item, entry)) {
            // The sub-task is still running, or a base register has arrived and a memory read has
            // just been started. The item goes back on top, so the next step continues with it.
            work.append(item);
            suspend();
            return Wait;
        }
        if (item->state == 3) {
            item->state = 2;
            return unaryOperand(item);
        }
        if (item->state == 5) {
            item->state = 4;
            return binaryOperands(item);
        }
        delete item;
        return Next;
    default:
        delete item;
        return fail(InternalError);
    }
}

// Turns a name node into a constant or symbol node in the tree itself, so a later evaluation of
// the same tree does not look the name up again. A name with $ is compared with the frame's
// registers only: $sp finds a register called sp. Others are looked up in the current function
// first, then among variables without a scope, so a local hides a global.
bool TaskEval::resolveName(ExprNode *node)
{
    String *name = ExpressionParser::nodeName(node);
    const char *text = name ? name->c_str() : "";
    if (text[0] == '$') {
        for (int i = 0; i < frame->registers.count(); i++) {
            RegisterValue *reg = frame->registers.at(i);
            if (!reg->desc || std::strcmp(reg->desc->name.c_str(), text + 1) != 0)
                continue;
            delete name;
            node->op = OpConst;
            // A 64-bit register keeps its value as an address.
            bool wide = reg->value.kind == ValueAddress;
            // A 32-bit value is widened without sign: 0xFFFFFFFF becomes 4294967295, not -1.
            node->value = wide ? static_cast<int64_t>(reg->value.address.value())
                               : static_cast<int64_t>(static_cast<uint32_t>(reg->value.integer));
            if (!node->type)
                node->type = newType(TypeInteger, wide && reg->desc->size > 32 ? 8 : 4, nullptr);
            return true;
        }
        return false;
    }
    Address pc;
    frame->programCounter(pc);
    Symbol *found = frame->function ? findScopeSymbol(frame->function, pc, text) : nullptr;
    TargetProcess *process = frame->process();
    if (!found && process) {
        PtrArray<Symbol> symbols;
        process->findSymbolsByName(text, symbols);
        for (int i = 0; i < symbols.count() && !found; i++) {
            Symbol *s = symbols.at(i);
            if (s->kind == SymVariable && !static_cast<Variable *>(s)->scope)
                found = s;
        }
        symbols.release();
    }
    if (!found)
        return false;
    delete name;
    node->op = OpSymbol;
    node->symbol = found;
    return true;
}

TaskEval::Outcome TaskEval::visit(EvalWorkItem *item)
{
    ExprNode *node = item->node;
    if (node->left) {
        item->state = 2;
        work.append(item);
        push(node->left, 0);
        return Next;
    }
    if (node->op == OpName && !resolveName(node)) {
        delete item;
        return fail("Symbol not found.");
    }
    delete item;
    if (node->op == OpSymbol) {
        Symbol *symbol = node->symbol;
        if (!symbol || symbol->kind != SymVariable)
            return fail("Non-variable symbol: not implemented yet.");
        Address pc;
        frame->programCounter(pc);
        Location *storage = static_cast<Variable *>(symbol)->findLocation(pc);
        if (!storage)
            return fail("Variable with no location.");
        EvalValue *entry = new EvalValue;
        // A copy, because loading, indexing and member access change the entry's location in place
        // and must not touch the symbol's own.
        entry->where = new Location(*storage);
        // A frame-base location counts from the stack pointer at the
        // function's entry: it is a memory address in this frame.
        if (storage->kind == LocFrameBase) {
            Address base;
            frame->entryStackPointer(base);
            retarget(entry->where, base.value() + static_cast<uint64_t>(storage->value));
        }
        entry->type = symbol->type;
        entry->storage = 1;
        values.append(entry);
        return Next;
    }
    if (node->op == OpConst) {
        EvalValue *entry = new EvalValue;
        entry->value = node->value;
        entry->type = node->type;
        values.append(entry);
        return Next;
    }
    return fail("Internal error: expression evaluator: invalid leaf node operator.");
}

// Runs when the left operand is on the value stack: it settles a logical operator early, queues
// the right operand, or applies a unary operator. If a value is needed first, load gets the entry
// with state 3 and this method later runs again from the top.
TaskEval::Outcome TaskEval::unaryOperand(EvalWorkItem *item)
{
    ExprNode *node = item->node;
    if (node->op == OpLogicalAnd || node->op == OpLogicalOr) {
        EvalValue *left = values.count() ? values.at(values.count() - 1) : nullptr;
        if (!left) {
            delete item;
            return fail(InternalError);
        }
        if (left->storage) {
            pop();
            return load(item, 3, left);
        }
        // A left value of 0 decides an and, a non-zero one an or. The right operand is then not
        // evaluated, so with p null, p && p->x reads nothing through p. The left entry stays as
        // the result.
        bool decided = node->op == OpLogicalAnd ? left->value == 0 : left->value != 0;
        if (decided) {
            if (node->op == OpLogicalOr)
                left->value = 1;
            delete item;
            return Next;
        }
    }
    if (node->right) {
        item->state = 4;
        work.append(item);
        push(node->right, 0);
        return Next;
    }

    EvalValue *entry = pop();
    if (!entry) {
        delete item;
        return fail(InternalError);
    }
    Type *t = plain(entry->type);
    switch (node->op) {
    case OpLogicalNot:
    case OpComplement:
        if (isAggregate(t))
            break;
        if (entry->storage)
            return load(item, 3, entry);
        if (node->op == OpLogicalNot) {
            entry->value = entry->value == 0;
            entry->type = newType(TypeInteger, 4, nullptr);
        } else {
            entry->value = ~entry->value;
        }
        delete item;
        values.append(entry);
        return Next;
    case OpAddrOf:
        entry->storage = 0;
        entry->type = newType(TypePointer, frame->target() ? frame->target()->pointerSize() : 4, entry->type);
        if (entry->where && entry->where->kind == 2)
            entry->value = static_cast<int64_t>(entry->where->address.value());
        delete item;
        values.append(entry);
        return Next;
    case OpDeref:
        if (isAggregate(t) || !isPointer(t))
            break;
        if (entry->storage)
            return load(item, 3, entry);
        // After a load, completeLoad has already moved a pointer's location to the object it
        // points to. A location is made from the value only when the entry has none.
        if (!entry->where) {
            entry->where = new Location;
            retarget(entry->where, static_cast<uint64_t>(entry->value));
        }
        entry->storage = 1;
        entry->type = t->target;
        delete item;
        values.append(entry);
        return Next;
    case OpArrow:
    case OpMember: {
        bool arrow = node->op == OpArrow;
        // For an arrow the record is what the pointer points to. Type and member are checked
        // before the pointer is loaded, so a wrong member name fails without that read.
        Type *record = arrow ? (isPointer(t) ? plain(t->target) : nullptr) : t;
        String *name = ExpressionParser::nodeName(node);
        if (!isRecord(record)) {
            delete item;
            delete entry;
            return fail(arrow ? "Invalid type for '->'." : "Invalid type for '.' or '->'.");
        }
        TypeMember *member = record->findMember(name ? name->c_str() : "", true);
        if (!member) {
            delete item;
            delete entry;
            return fail("Member not found.");
        }
        // Only the pointer of an arrow is read, not the record. With p holding 0x2000 and a member
        // at offset 8, the load moves the location to 0x2000 and the addition below makes it
        // 0x2008.
        if (arrow && entry->storage)
            return load(item, 3, entry);
        if (!entry->where || entry->where->kind != 2) {
            delete item;
            delete entry;
            return fail(InternalError);
        }
        entry->where->address.setValue(entry->where->address.value() + static_cast<uint64_t>(member->offset));
        entry->storage = 1;
        entry->type = member->type;
        delete item;
        values.append(entry);
        return Next;
    }
    default:
        delete item;
        delete entry;
        return fail("Internal error: expression evaluator: invalid unary node operator.");
    }
    delete item;
    delete entry;
    return fail(BadUnaryType);
}

// The right operand was pushed last and so comes off first. Each pass loads at most one operand
// and comes back in state 4: a + b with two variables loads a, then b, then adds.
TaskEval::Outcome TaskEval::binaryOperands(EvalWorkItem *item)
{
    ExprNode *node = item->node;
    EvalValue *right = pop();
    EvalValue *left = pop();
    if (!left || !right) {
        delete left;
        delete right;
        delete item;
        return fail(InternalError);
    }
    if (node->op == OpIndex) {
        left->storage = 0;
        if (right->storage) {
            values.append(left);
            return load(item, 5, right);
        }
        Type *target = plain(left->type) ? plain(left->type)->target : nullptr;
        if (!left->where || left->where->kind != 2 || !target) {
            delete left;
            delete right;
            delete item;
            return fail(InternalError);
        }
        // For an array at 0x1000 with elements of 4 bytes, index 3 gives 0x100C. The result is a
        // location again, so taking its address needs no read of the element.
        left->where->address.setValue(left->where->address.value() +
                                      static_cast<uint64_t>(right->value) * target->size);
        left->storage = 1;
        left->type = target;
        delete right;
        delete item;
        values.append(left);
        return Next;
    }
    if (left->storage) {
        // load puts left back before right is appended, which keeps the order that the next pops
        // rely on. waitFor only queues the sub-task, so nothing runs in between.
        Outcome outcome = load(item, 5, left);
        values.append(right);
        return outcome;
    }
    if (right->storage) {
        values.append(left);
        return load(item, 5, right);
    }
    bool known;
    uint64_t result = applyBinary(node->op, static_cast<uint64_t>(left->value), static_cast<uint64_t>(right->value), known);
    delete right;
    delete item;
    if (!known) {
        delete left;
        return fail("Internal error: expression evaluator: invalid binary node operator.");
    }
    left->value = static_cast<int64_t>(result);
    values.append(left);
    return Next;
}

void TaskEval::requestMemory(EvalWorkItem *item, EvalValue *entry)
{
    int size = entry->type ? plain(entry->type)->size : 4;
    if (size <= 0)
        size = 4;
    TaskMemory *read = new TaskMemory(frame->process(), 0, entry->where->address, size);
    item->subtask = read;
}

// Puts item and entry back on their stacks, so the caller must have taken both off, and starts the
// read that the location calls for. When no read is needed it answers Next, and completeLoad
// produces the value once the item comes up.
TaskEval::Outcome TaskEval::load(EvalWorkItem *item, int state, EvalValue *entry)
{
    if (!item) {
        item = new EvalWorkItem();
    }
    item->state = state;
    item->loading = entry;
    work.append(item);
    values.append(entry);
    Location *where = entry->where;
    int kind = where ? where->kind : 0;
    if ((kind == 1 || kind == 3) && where->reg < frame->registers.count()) {
        // TaskRegister does not own this one-entry list, so completeLoad has to free it.
        RegisterList *list = new RegisterList;
        RegisterValue *reg = new RegisterValue;
        reg->init(frame->registers.at(where->reg)->desc);
        list->append(reg);
        item->subtask = new TaskRegister(frame->getThread(), 0, list);
    } else if (kind == 2) {
        requestMemory(item, entry);
    }
    if (!item->subtask)
        return Next;
    waitFor(item->subtask, manager);
    return Wait;
}

// Turns the entry from a location into a value; false means a sub-task has to be waited for. The
// result must be taken out before dropSubtask, after which the manager may delete the sub-task.
bool TaskEval::completeLoad(EvalWorkItem *item, EvalValue *entry)
{
    if (!entry)
        return true;
    Task *sub = item->subtask;
    if (sub && !sub->isDone())
        return false;
    Location *where = entry->where;
    int kind = where ? where->kind : 0;
    bool readValue = false;
    uint64_t result = 0;
    if (kind == 1 || kind == 3) {
        TaskRegister *regs = static_cast<TaskRegister *>(sub);
        RegisterValue *reg = regs && regs->registers->count() ? regs->registers->at(0) : nullptr;
        uint64_t base = 0;
        if (reg)
            base = reg->value.kind == ValueAddress ? reg->value.address.value()
                                                  : static_cast<uint32_t>(reg->value.integer);
        if (regs) {
            for (int i = 0; i < regs->registers->count(); i++) {
                regs->registers->at(i)->release();
                delete regs->registers->at(i);
            }
            regs->registers->release();
            delete regs->registers;
            regs->registers = nullptr;
            dropSubtask(regs);
            item->subtask = nullptr;
        }
        if (kind == 3) {
            // The register held a base address: read the value at base + offset.
            uint64_t at = base + static_cast<uint64_t>(where->value);
            // The location becomes kind 2, so the next call takes the memory branch: register
            // 0x7000 with offset 16 is read at 0x7010.
            retarget(where, at);
            requestMemory(item, entry);
            waitFor(item->subtask, manager);
            return false;
        }
        result = base;
        readValue = true;
    } else if (kind == 2 && sub) {
        ByteBuffer &bytes = static_cast<TaskMemory *>(sub)->buffer;
        Type *t = plain(entry->type);
        bool isSigned = t && t->signedness == 4;
        bytes.position = 0;
        // Signed types are widened with their sign: the byte 0xFE gives -2, but 254 when unsigned.
        // Sizes other than 1, 2, 4 and 8, such as a 12-byte struct, give 0.
        switch (t ? t->size : 0) {
        case 1: result = isSigned ? static_cast<uint64_t>(static_cast<int8_t>(bytes.readU8())) : static_cast<uint8_t>(bytes.readU8()); break;
        case 2: result = isSigned ? static_cast<uint64_t>(static_cast<int16_t>(bytes.readU16())) : static_cast<uint16_t>(bytes.readU16()); break;
        case 4: result = isSigned ? static_cast<uint64_t>(static_cast<int32_t>(bytes.readU32())) : bytes.readU32(); break;
        case 8: result = bytes.readU64(); break;
        default: result = 0; break;
        }
        readValue = true;
    } else if (kind == 4) {
        result = static_cast<uint64_t>(where->value);
        readValue = true;
    }
    // A pointer's entry now describes the object it points to.
    if (readValue && isPointer(entry->type)) {
        // readValue is set only when the kind is not 0, so where is not null here. A pointer
        // variable at 0x1000 that holds 0x2000 now has the location 0x2000, which dereference and
        // arrow build on.
        retarget(where, result);
    }
    entry->value = static_cast<int64_t>(result);
    entry->storage = 0;
    dropSubtask(item->subtask);
    // The item may be used again for the operator's next load, and load takes a non-null subtask
    // for a read it has just started.
    item->subtask = nullptr;
    return true;
}
