#include <cstdio>
#include "engine/IndirectJump.h"

#include "core/CommandContext.h"
#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "core/database/SymbolTable.h"
#include "engine/CodeWalker.h"
#include "engine/ConventionInference.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

// Bytes per entry: the pointer width for absolute entries, whatever the
// kind says; the offset's own width for offset entries.
static int entrySize(const BinaryFile *file, const IndirectJump *record)
{
    switch (record->kind) {
    case JumpOff2: return 2;
    case JumpOff4: return 4;
    case JumpOff8: return 8;
    case JumpSlots4: return 4;
    default: return file->cpu && file->cpu->pointerSize == 8 ? 8 : 4;
    }
}

static bool isOffsetKind(int kind)
{
    return kind == JumpOff2 || kind == JumpOff4 || kind == JumpOff8;
}

// A section that holds the address and may be read.
static Section *readableSection(BinaryFile *file, const Address &address)
{
    Section *section = file->findSegmentByAddress(address);
    return section && (section->flags & (SectRead | SectWrite | SectExecute)) ? section : nullptr;
}

bool readJumpTableEntry(BinaryFile *file, const IndirectJump *record, int index, Address &target)
{
    if (record->table.value() == 0 || index < 0)
        return false;
    int size = entrySize(file, record);
    Address pos = record->table.plus((uint64_t)index * (uint64_t)size);
    if (record->kind == JumpSlots4) {
        target = pos;
        Section *holder = file->findSegmentByAddress(target);
        return holder && (holder->flags & SectExecute);
    }
    Section *section = readableSection(file, pos);
    if (!section || !file->bytesInFile(section->offsetOf(pos), (uint32_t)size))
        return false;
    file->seek(section->offsetOf(pos));
    uint64_t value;
    switch (size) {
    case 2: value = (uint64_t)(int64_t)(int16_t)file->read16(); break;
    case 4: value = isOffsetKind(record->kind) ? (uint64_t)(int64_t)(int32_t)file->read32() : file->read32(); break;
    default: value = file->read64(); break;
    }
    if (isOffsetKind(record->kind))
        value += (record->base.value() ? record->base : record->table).value();
    if (file->cpu && file->cpu->pointerSize == 4)
        value &= 0xFFFFFFFFu;
    target.setValue(value);
    Section *holder = file->findSegmentByAddress(target);
    return holder && (holder->flags & SectExecute);
}

int resolveJumpTable(CodeWalker &walker, IndirectJump *record, BinaryFile *file,
                     IndirectJump *limit, int maxCount, bool &changed)
{
    int size = entrySize(file, record);
    if (record->count > 0 && (maxCount == 0 || record->count < maxCount))
        maxCount = record->count;
    for (int i = 0; maxCount == 0 || i < maxCount; i++) {
        Address value;
        if (!readJumpTableEntry(file, record, i, value))
            break;
        if (record->targets.appendOnce(value))
            changed = true;
        if (WalkBranch *branch = walker.findBranch(record->jump))
            if (branch->targets.appendOnce(value)) {
                walker.noteChange(record->jump);
                changed = true;
            }
        Address next = record->table.plus((uint64_t)(i + 1) * (uint64_t)size);
        if (limit && next.greaterEqual(limit->table))
            break;
    }
    return 1;
}

bool resolveIndirectJumps(CodeWalker &walker, BinaryFile *file)
{
    PagedAddrTable byTable;
    IndirectJumpTable &records = file->symbols.indirectJumps;
    for (AddrLocation *e = records.first(); e; e = records.next(e)) {
        IndirectJump *record = static_cast<IndirectJump *>(e->value);
        byTable.insert(record->table, record);
    }
    bool changed = false;
    for (AddrLocation *e = byTable.first(); e; e = byTable.next(e)) {
        AddrLocation *next = byTable.next(e);
        resolveJumpTable(walker, static_cast<IndirectJump *>(e->value), file,
                         next ? static_cast<IndirectJump *>(next->value) : nullptr, 0, changed);
    }
    return changed;
}

// ---- Recognising tables ----

// The register field (0-7) of the "get PC" thunk at the address: the
// i386 code "mov (%esp),%reg; ret", which loads its caller's return
// address; -1 for any other code.
int pcThunkRegisterField(BinaryFile *file, const Address &at)
{
    Section *section = file ? file->findSegmentByAddress(at) : nullptr;
    if (!section || !(section->flags & SectExecute) || !file->bytesInFile(section->offsetOf(at), 4))
        return -1;
    uint64_t saved = file->tell();
    file->seek(section->offsetOf(at));
    uint8_t code[4];
    bool read = file->read(code, 4) == 4;
    file->seek(saved);
    if (!read || code[0] != 0x8B || (code[1] & 0xC7) != 0x04 || code[2] != 0x24 || code[3] != 0xC3)
        return -1;
    // "mov (%esp),%esp; ret" would return through the loaded address.
    int field = (code[1] >> 3) & 7;
    return field == 4 ? -1 : field;
}

namespace {

// The most entries an index bounded by its bits (a mask, a shift) is
// taken to select; a wider index bounds no table.
const int maxBoundedCount = 65536;

// What a register or temporary holds, as far as a table dispatch needs to
// know: a linear function of one unknown value (the index; a constant when
// there is none), or an entry loaded from a table at a linear address.
struct TableValue {
    bool load;
    int64_t constant;   // linear: the addend; load: the table
    int index;          // linear: the unknown value's key, -1 for none
    int64_t scale;      // linear: the index's factor; load: the stride
    int width;          // load: bytes read
    bool relative;      // load: a base was added to the entry read
    int64_t base;       // load: that base, the table or the global offset table
    // load: a narrow entry written into the low bits of a register whose
    // high bits stay unknown ("move.w (a0),d0"), or such a register shifted
    // so that the entry fills its top bits; only a sign extension or a mask
    // of the low bits makes it the entry again.
    bool dirtyHigh = false;
    bool shiftedUp = false;
    int lowZeroBits = 0;   // linear: low bits a mask cleared ("d0 & 0xffff0000")
    // linear: how many values the index can take, 0 to count - 1, as a
    // mask, a shift or a bit-field extract that formed it leaves them
    // (0: not known); load: that of the index the entry was picked by.
    int count = 0;

    static TableValue linear(int64_t constant, int index, int64_t scale)
    {
        return TableValue{false, constant, index, scale, 0, false, 0};
    }
};

class TableEvaluator {
public:
    TableEvaluator(Processor *cpu, int64_t gotBase) : m_cpu(cpu), m_gotBase(gotBase), m_fresh(1 << 24) {}

    void step(const MicroOp *op);
    TableValue value(const Location *loc);
    void setRegister(int reg, int64_t constant);

private:
    int keyOf(const Location *loc);
    TableValue opaque() { return TableValue::linear(0, m_fresh++, 1); }
    TableValue load(const TableValue &address, int width);
    TableValue bounded(int64_t values);
    TableValue add(const TableValue &a, const TableValue &b);
    TableValue scaled(const TableValue &a, int64_t factor);
    void store(const Location *dest, const TableValue &v);

    Processor *m_cpu;
    int64_t m_gotBase;   // the global offset table's address, 0 when none
    int m_fresh;   // keys of values nothing is known about
    int m_keys[64];
    TableValue m_values[64];
    int m_count = 0;
};

bool isConstant(const TableValue &v)
{
    return !v.load && v.index < 0;
}

// A table entry as read, with nothing mixed into its bits.
bool isEntry(const TableValue &v)
{
    return v.load && !v.dirtyHigh && !v.shiftedUp;
}

// The shift that moves a narrow entry's bits to the top of 32.
int topShift(const TableValue &v)
{
    return 32 - 8 * v.width;
}

// Registers are keyed by the widest register that holds them, so that a
// 32-bit write and the 64-bit read after it ("cltq", "mov %ecx,%ecx") meet;
// temporaries by their numbers, apart from the registers.
int TableEvaluator::keyOf(const Location *loc)
{
    if (loc->kind == LocTemporary)
        return (1 << 20) + (int)loc->value;
    RegisterDesc *desc = m_cpu->registerAt(loc->reg);
    while (desc && desc->container)
        desc = desc->container;
    return desc ? desc->number : loc->reg;
}

TableValue TableEvaluator::load(const TableValue &address, int width)
{
    if (!address.load && address.index >= 0 && address.constant != 0 && address.scale == width &&
        (width == 2 || width == 4 || width == 8))
    {
        TableValue v{true, address.constant, -1, address.scale, width, false, 0};
        v.count = address.count;
        return v;
    }
    return opaque();
}

// A value nothing is known about but that it lies in 0 .. values - 1: an
// index of its own, bounded when there are few enough values to be a
// table's entries.
TableValue TableEvaluator::bounded(int64_t values)
{
    TableValue v = opaque();
    v.count = values > 0 && values <= maxBoundedCount ? (int)values : 0;
    return v;
}

TableValue TableEvaluator::add(const TableValue &a, const TableValue &b)
{
    // A jump through a register plus 0 ("jmp %g1 + 0") goes to the register.
    if (isConstant(b) && b.constant == 0)
        return a;
    if (isConstant(a) && a.constant == 0)
        return b;
    // Entries count from the table, or in i386 position-independent code
    // from the global offset table its address was formed from.
    if (isEntry(a) && isConstant(b) && !a.relative &&
        (b.constant == a.constant || (m_gotBase && b.constant == m_gotBase))) {
        TableValue v = a;
        v.relative = true;
        v.base = b.constant;
        return v;
    }
    if (b.load)
        return isConstant(a) ? add(b, a) : opaque();
    if (a.load)
        return opaque();
    // An index added to itself ("add.l d0,d0") is the index doubled.
    if (a.index >= 0 && a.index == b.index && a.constant == b.constant && a.scale == b.scale)
        return scaled(a, 2);
    if (a.index >= 0 && b.index >= 0)
        return opaque();
    const TableValue &indexed = a.index >= 0 ? a : b;
    TableValue v = TableValue::linear(a.constant + b.constant, indexed.index, indexed.scale);
    v.count = indexed.count;
    return v;
}

TableValue TableEvaluator::scaled(const TableValue &a, int64_t factor)
{
    if (a.load || factor <= 0 || factor > 8)
        return opaque();
    // An index with an offset ("x - 10") is an index of its own: the
    // offset must not pass for part of the table's address.
    if (a.index >= 0 && a.constant != 0)
        return TableValue::linear(0, m_fresh++, factor);
    TableValue v = TableValue::linear(a.constant * factor, a.index, a.scale * factor);
    v.count = a.count;
    return v;
}

TableValue TableEvaluator::value(const Location *loc)
{
    if (!loc)
        return opaque();
    TableValue v;
    switch (loc->kind) {
    case LocConstant: v = TableValue::linear(loc->value, -1, 0); break;
    case LocAddress: v = TableValue::linear((int64_t)loc->address.value(), -1, 0); break;
    case LocRegister:
    case LocTemporary:
    case LocRegOffset: {
        int key = keyOf(loc);
        v = TableValue::linear(0, key, 1);
        for (int i = 0; i < m_count; i++)
            if (m_keys[i] == key)
                v = m_values[i];
        if (loc->kind == LocRegOffset)
            v = add(v, TableValue::linear(loc->value, -1, 0));
        break;
    }
    default: v = opaque(); break;
    }
    return (loc->flags & LocInMemory) ? load(v, loc->size) : v;
}

void TableEvaluator::setRegister(int reg, int64_t constant)
{
    Location where;
    where.kind = LocRegister;
    where.reg = reg;
    store(&where, TableValue::linear(constant, -1, 0));
}

void TableEvaluator::store(const Location *dest, const TableValue &v)
{
    if (!dest || (dest->flags & LocInMemory) || (dest->kind != LocRegister && dest->kind != LocTemporary))
        return;
    int key = keyOf(dest);
    TableValue kept = v;
    // A write to the low byte or word of a register leaves the bits above
    // it as they were, so its few values do not bound the whole register
    // ("and $7,%al" then an index in %eax). A 32-bit write is whole, or
    // clears the upper half on x86-64.
    if (kept.count && dest->kind == LocRegister && dest->size < 4) {
        RegisterDesc *desc = m_cpu->registerAt(dest->reg);
        if (desc && desc->container)
            kept.count = 0;
    }
    for (int i = 0; i < m_count; i++)
        if (m_keys[i] == key) {
            m_values[i] = kept;
            return;
        }
    if (m_count < 64) {
        m_keys[m_count] = key;
        m_values[m_count++] = kept;
    }
}

// A shift or factor the micro-operation gives as a constant, or -1.
int64_t constantOperand(TableEvaluator &eval, const Location *loc)
{
    TableValue v = eval.value(loc);
    return isConstant(v) ? v.constant : -1;
}

// Whether the micro-operation is a step of a sign extension written as
// arithmetic, ((entry & mask) ^ sign) - sign, of a loaded table entry: the
// value stays the entry.
bool extendsEntry(TableEvaluator &eval, const MicroOp *op, const TableValue &a)
{
    if (!a.load || a.shiftedUp || a.width < 1 || a.width > 4 || !op->src2)
        return false;
    int64_t sign = (int64_t)1 << (8 * a.width - 1);
    int64_t c = constantOperand(eval, op->src2);
    return (!a.dirtyHigh && (op->op == OpXor || op->op == OpSub) && c == sign) ||
           (op->op == OpAnd && c == sign * 2 - 1);
}

void TableEvaluator::step(const MicroOp *op)
{
    TableValue v;
    if (op->op == OpAnd || op->op == OpXor || op->op == OpSub) {
        TableValue a = value(op->src1);
        if (extendsEntry(*this, op, a)) {
            a.dirtyHigh = false;
            store(op->dest, a);
            return;
        }
    }
    // A narrow entry sign-extended by shifts: up to the top bits, then
    // arithmetically down again.
    if (op->op == OpShl || op->op == OpAsl || op->op == OpAsr) {
        TableValue a = value(op->src1);
        if (a.load && a.width < 4 && constantOperand(*this, op->src2) == topShift(a) &&
            a.shiftedUp == (op->op == OpAsr)) {
            a.shiftedUp = !a.shiftedUp;
            a.dirtyHigh = false;
            store(op->dest, a);
            return;
        }
    }
    switch (op->op) {
    case OpAssign:
    case OpCast: v = value(op->src1); break;
    case OpAdd: v = add(value(op->src1), value(op->src2)); break;
    case OpSub: {
        int64_t c = constantOperand(*this, op->src2);
        v = c >= 0 ? add(value(op->src1), TableValue::linear(-c, -1, 0)) : opaque();
        break;
    }
    case OpMul: {
        int64_t c = constantOperand(*this, op->src2);
        v = c > 0 ? scaled(value(op->src1), c) : opaque();
        break;
    }
    case OpShl:
    case OpAsl: {
        int64_t c = constantOperand(*this, op->src2);
        v = c >= 0 && c <= 3 ? scaled(value(op->src1), (int64_t)1 << c) : opaque();
        break;
    }
    case OpOr: {
        // A high half and a low half put together ("sethi; or").
        TableValue a = value(op->src1), b = value(op->src2);
        if (isConstant(a) && isConstant(b))
            v = TableValue::linear(a.constant | b.constant, -1, 0);
        else if (isEntry(b) && b.width < 4 && a.lowZeroBits >= 8 * b.width)
            v = b, v.dirtyHigh = true;
        else if (isEntry(a) && a.width < 4 && b.lowZeroBits >= 8 * a.width)
            v = a, v.dirtyHigh = true;
        else
            v = opaque();
        break;
    }
    case OpAnd: {
        // A zero extension ("mov %ecx,%ecx" or "movzx") keeps an index an index.
        int64_t c = constantOperand(*this, op->src2);
        TableValue a = value(op->src1);
        if ((c == 0xFF || c == 0xFFFF || c == 0xFFFFFFFF) && !a.load) {
            v = a;
            if (a.index >= 0 && a.scale == 1 && a.constant == 0 && c < maxBoundedCount &&
                (a.count == 0 || a.count > c + 1))
                v.count = (int)c + 1;
        } else {
            // The value is at most the mask ("and.l #7,d0").
            v = bounded(c >= 0 && c < maxBoundedCount ? c + 1 : 0);
        }
        v.lowZeroBits = c > 0 && !(c & 0xFF) ? ((c & 0xFFFF) ? 8 : 16) : 0;
        break;
    }
    case OpShr: {
        // A logical shift down leaves the bits above the shift empty
        // ("lsr.l #29,d0", and a bit-field extract shifts its field down).
        int64_t c = constantOperand(*this, op->src2);
        int bits = op->dest ? 8 * op->dest->size : 0;
        v = bounded(c > 0 && bits > c && bits - c < 31 ? (int64_t)1 << (bits - c) : 0);
        break;
    }
    case OpCompare:
    case OpIfGoto:
    case OpGoto:
    case OpNop:
    case OpConst: return;
    default: v = opaque(); break;
    }
    store(op->dest, v);
}

// The entry count a range check gives: the compared constant, plus one
// when the check sends values above it (or lets those at or below it)
// elsewhere than to the jump.
int boundOf(int relation, int64_t limit, bool branchesToJump)
{
    if (limit < 0 || limit > 4096)
        return 0;
    switch (relation) {
    case OpGt: return branchesToJump ? 0 : (int)limit + 1;
    case OpGe: return branchesToJump ? 0 : (int)limit;
    case OpLe: return branchesToJump ? (int)limit + 1 : 0;
    case OpLt: return branchesToJump ? (int)limit : 0;
    default: return 0;
    }
}

void deleteLocations(PoolAllocator *pool)
{
    PoolCursor cursor;
    for (void *p = pool->firstObject(cursor); p; p = pool->nextObject(cursor))
        static_cast<Location *>(p)->destroy();
    delete pool;
}

bool isProcedureEntry(SymbolTable &symbols, const Address &address)
{
    if (symbols.procedures.findByEntry(address))
        return true;
    for (AddrLocation *e = symbols.labelAt(address); e; e = e->chain) {
        Symbol *symbol = static_cast<Symbol *>(e->value);
        if (symbol && (symbol->kind == SymFunction || symbol->kind == SymProc ||
                       (symbol->kind == SymLabel && (static_cast<Label *>(symbol)->flags & LabelProcEntry))))
            return true;
    }
    return false;
}

// The address of the global offset table that i386 position-independent
// code addresses its data from: the start of ".got.plt", else of ".got";
// 0 for other processors and files without one.
int64_t gotBaseOf(BinaryFile *file)
{
    if (!file->cpu || file->cpu->pointerSize != 4)
        return 0;
    static const char *const names[] = {".got.plt", ".got"};
    for (const char *name : names)
        for (int i = 0; i < file->fileMap.count(); i++) {
            Section *section = file->fileMap.at(i);
            if (section && section->name.equals(name))
                return (int64_t)section->address.value();
        }
    return 0;
}

// The register a call of an i386 "get PC" thunk (mov (%esp),%reg; ret)
// at the target loads with the call's return address, or -1.
int pcThunkRegister(BinaryFile *file, const Location *target)
{
    if (!target || (target->flags & LocInMemory) ||
        (target->kind != LocConstant && target->kind != LocAddress))
        return -1;
    Address at;
    at.setValue(target->kind == LocAddress ? target->address.value() : (uint64_t)target->value);
    int field = pcThunkRegisterField(file, at);
    if (field < 0)
        return -1;
    // The instruction's register field, in the machine's order.
    static const char *const names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    return registerNamed(file->cpu, names[field]);
}

} // namespace

// The table the path reads, with `seed` (a register number, or -1 for
// none) holding the global offset table's address as the path starts.
static bool recogniseFrom(BinaryFile *file, const Address *path, int count, int seed, int64_t gotBase,
                          JumpTableShape &shape)
{
    Processor *cpu = file->cpu;
    PoolAllocator *microOps = new PoolAllocator("walker.table.ops", sizeof(MicroOp));
    PoolAllocator *locations = new PoolAllocator("walker.table.locs", sizeof(Location));
    TableEvaluator eval(cpu, gotBase);
    if (seed >= 0)
        eval.setRegister(seed, gotBase);
    TableValue target = TableValue::linear(0, -1, 0);
    bool haveTarget = false;
    int relation = 0;
    int64_t limit = -1;
    int64_t pendingLimit = -1;
    bool pendingMirrored = false;   // the constant stood first ("cmp.l x,d0" with d0 = 5)
    int carryRelation = 0;          // the relation of an x86 unsigned test's "t = flags <u 0 | carry"
    Address checkTarget;
    int checkAt = -1;
    for (int i = 0; i < count; i++) {
        Section *section = file->findSegmentByAddress(path[i]);
        if (!section)
            break;
        uint8_t bytes[32] = {0};
        int want = cpu->maxInsnLength();
        if (want > (int)sizeof bytes)
            want = (int)sizeof bytes;
        file->seek(section->offsetOf(path[i]));
        int got = file->read(bytes, want);
        MicroOpList list;
        list.address = path[i];
        cpu->liftInsn(list, bytes, got > 0 ? got : 0, microOps, locations);
        for (int k = 0; k < list.count(); k++) {
            MicroOp *op = list.at(k);
            if (!op)
                continue;
            if (op->op == OpCompare) {
                pendingLimit = constantOperand(eval, op->src2);
                pendingMirrored = pendingLimit < 0 && constantOperand(eval, op->src1) >= 0 &&
                                  !isConstant(eval.value(op->src2));
                if (pendingMirrored)
                    pendingLimit = constantOperand(eval, op->src1);
            } else if ((op->op == OpLt || op->op == OpLe) && op->compare == CompareUnsigned) {
                carryRelation = op->op;
            } else if (op->op == OpIfGoto && (i < count - 1 || !haveTarget)) {
                // A jump taken under a condition tests its range itself
                // before it jumps (ARM's "ldrls pc, ..."). An x86 unsigned
                // jump tests the carry it took from the flags: not 0 for
                // the relation itself, 0 for its opposite.
                relation = op->dest ? (int)op->dest->value : 0;
                if (carryRelation && relation == OpNe)
                    relation = carryRelation;
                else if (carryRelation && relation == OpEq)
                    relation = carryRelation == OpLt ? OpGe : OpGt;
                carryRelation = 0;
                if (pendingMirrored)
                    relation = swappedRelation(relation);
                limit = pendingLimit;
                TableValue t = eval.value(op->src1);
                checkTarget.setValue(isConstant(t) ? (uint64_t)t.constant : 0);
                checkAt = i;
            } else if (op->op == OpGoto && i == count - 1) {
                target = eval.value(op->dest);
                haveTarget = true;
            }
            eval.step(op);
        }
        int thunkRegister = -1;
        for (int k = 0; gotBase && k < list.count() && thunkRegister < 0; k++)
            if (list.at(k) && list.at(k)->op == OpCall)
                thunkRegister = pcThunkRegister(file, list.at(k)->dest);
        if (thunkRegister >= 0)
            eval.setRegister(thunkRegister, (int64_t)path[i].value() + list.length);
        list.ops.release();
    }
    deleteLocations(locations);
    delete microOps;
    // A jump to a slot of code per index rather than through a table.
    bool slots = haveTarget && !target.load && target.index >= 0 && target.scale == 4 && target.constant > 0;
    if (!haveTarget || (!isEntry(target) && !slots))
        return false;

    shape.table.setValue((uint64_t)target.constant);
    if (cpu->pointerSize == 4)
        shape.table.high = 0;
    shape.base.clear();
    if (target.relative && target.base != target.constant)
        shape.base.setValue((uint64_t)target.base & 0xFFFFFFFFu);
    if (slots)
        shape.kind = JumpSlots4;
    else if (target.relative)
        shape.kind = target.width == 8 ? JumpOff8 : target.width == 2 ? JumpOff2 : JumpOff4;
    else if (target.width == cpu->pointerSize || (target.width == 4 && cpu->pointerSize != 8))
        shape.kind = target.width == 8 ? JumpAbs8 : JumpAbs4;
    else
        return false;
    shape.count = 0;
    if (checkAt >= 0) {
        bool toJump = false;
        for (int i = checkAt + 1; i < count; i++)
            if (path[i].equals(checkTarget))
                toJump = true;
        shape.count = boundOf(relation, limit, toJump);
    }
    // Slots end nowhere but at the range check.
    if (slots && shape.count == 0)
        return false;
    Section *section = readableSection(file, shape.table);
    if (!section)
        return false;
    // A table the program may change and whose size nothing checks is an
    // array of pointers, not the dispatch of a switch.
    if ((section->flags & SectWrite) && shape.count == 0)
        return false;
    // An index of a few bits (a bit-field, a mask, a shift) selects no
    // more entries than it has values, with or without a range check.
    if (target.count > 0 && (shape.count == 0 || target.count < shape.count))
        shape.count = target.count;
    IndirectJump probe(path[count - 1], shape.table);
    probe.kind = shape.kind;
    probe.base = shape.base;
    Address first;
    if (!readJumpTableEntry(file, &probe, 0, first) || isProcedureEntry(file->symbols, first))
        return false;
    if (isTracing()) {
        char line[96];
        snprintf(line, sizeof line, "Jump table at 0x%08llX, %s, %d entries\n",
                 (unsigned long long)shape.table.value(), jumpTableKindName(&probe), shape.count);
        trace(line);
    }
    return true;
}

bool recogniseJumpTable(BinaryFile *file, const Address *path, int count, JumpTableShape &shape)
{
    Processor *cpu = file ? file->cpu : nullptr;
    if (!cpu || count <= 0)
        return false;
    int64_t gotBase = gotBaseOf(file);
    if (recogniseFrom(file, path, count, -1, gotBase, shape))
        return true;
    if (!gotBase)
        return false;
    // i386 position-independent code may have formed the global offset
    // table's address before the path, at the procedure's entry. A table
    // read through a register that is then added to the entry, behind a
    // range check, is tried with each register holding that address.
    static const char *const names[] = {"ebx", "eax", "ecx", "edx", "esi", "edi", "ebp"};
    for (const char *name : names) {
        int reg = registerNamed(cpu, name);
        if (reg >= 0 && recogniseFrom(file, path, count, reg, gotBase, shape) &&
            shape.base.value() == (uint64_t)gotBase && shape.count > 0)
            return true;
    }
    return false;
}
