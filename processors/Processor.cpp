/*
 * Supplies the behaviour a processor has unless it overrides it, the text splitting and register
 * tables processors share, and the building blocks for lifting. Register questions go through
 * registerAt, where a number is an index into the register list, and overlap is decided by
 * following container links outwards. The new... makers draw from microOpPool and locationPool, so
 * both must be set before a maker or an append... method runs. The append... methods put
 * micro-operations on the list in execution order, passing values between them in fresh
 * temporaries. UnknownCPU is the smallest complete processor built on these defaults.
 */
#include "processors/Processor.h"

#include <climits>

#include <cstdint>
#include <cstring>

#include "core/PoolAllocator.h"
#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "processors/CallingConvention.h"

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

void InsnInfo::clear()
{
    // This works only while all-zero bytes are a valid empty state for every field; a member that
    // manages memory of its own could not be cleared this way.
    memset(static_cast<void *>(this), 0, sizeof *this);
}

// The characters that end the mnemonic, and those an operand's scan stops
// at: the scans skip over every other character, and each piece is copied
// whole once its end is known. The lifters split every instruction they
// lift.
static const struct SplitStops {
    // Both tables are indexed through uint8_t because char may be signed, and a character above
    // 127 would then give a negative index.
    bool word[256];
    bool piece[256];
    SplitStops() : word(), piece()
    {
        // The terminating zero is a stop in both tables, so the scanning loops need no separate
        // test for the end of the text.
        word[0] = word[(uint8_t)' '] = word[(uint8_t)'\t'] = true;
        piece[0] = piece[(uint8_t)','] = piece[(uint8_t)'('] = piece[(uint8_t)')'] = true;
    }
} splitStops;

// For "  add r1, r2" the buffer receives "add" and the result points at "r1, r2" inside text,
// which itself is not changed.
char *InsnInfo::splitMnemonic()
{
    mnemonic = splitBuffer;
    char *p = text;
    while (isBlank(*p))
        p++;
    const char *word = p;
    while (!splitStops.word[(uint8_t)*p])
        p++;
    size_t n = (size_t)(p - word);
    if (n > sizeof splitBuffer - 1)
        n = sizeof splitBuffer - 1;
    memcpy(splitBuffer, word, n);
    splitBuffer[n] = 0;
    while (isBlank(*p))
        p++;
    return p;
}

void InsnInfo::splitOperands()
{
    const char *p = splitMnemonic();
    // Operands are packed behind the mnemonic, each with its own terminating zero. The mnemonic
    // and operand pointers therefore hold only until the buffer is next written, and a plain copy
    // of the record still points into the original.
    char *out = splitBuffer + strlen(splitBuffer) + 1;
    char *end = splitBuffer + sizeof splitBuffer;
    int n = 0;
    while (*p) {
        while (isBlank(*p))
            p++;
        const char *start = p;
        // Depth counts open parentheses, so "8(r1,r2), r3" gives "8(r1,r2)" and "r3": the first
        // comma is met at depth 1 and passed over, the second at depth 0 ends the piece.
        int depth = 0;
        for (;;) {
            while (!splitStops.piece[(uint8_t)*p])
                p++;
            char c = *p;
            if (c == 0 || (c == ',' && depth == 0))
                break;
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            p++;
        }
        size_t length = (size_t)(p - start);
        // A piece that does not fit, or a seventh operand, is dropped: the
        // operand array ends with its null pointer either way.
        if (length > 0 && n < MaxOperands && length < (size_t)(end - out)) {
            memcpy(out, start, length);
            out[length] = 0;
            operands[n++] = out;
            out += length + 1;
        }
        // Stepping over the comma is what moves the outer loop on; at the end of the text p stays
        // on the zero and the loop stops.
        if (*p == ',')
            p++;
    }
    operands[n] = nullptr;
}

// Writes into the table as well as the list, so the table cannot be constant. The descriptors are
// allocated here and appended in row order; registerAt finds them by position, so a row's number
// should equal its index in the list.
int buildRegistersFromTable(RegisterDescRow *table, PtrArray<RegisterDesc> &list)
{
    int n = 0;
    for (RegisterDescRow *row = table; row->name; row++, n++) {
        // A row past the 64th has no bit in a 64-bit mask.
        row->mask = n < 64 ? 1ULL << n : 0;
        RegisterDesc *desc = new RegisterDesc;
        desc->init(row->name, row->size);
        desc->number = row->number;
        // The 64-bit mask is split into a low and a high word: row 40 has mask[0] = 0 and bit 8
        // set in mask[1].
        desc->mask[0] = (uint32_t)row->mask;
        desc->mask[1] = (uint32_t)(row->mask >> 32);
        desc->flags = row->flags;
        desc->kind = (row->flags & RegFloat) ? 3 : 2;
        list.append(desc);
    }
    return n;
}

uint32_t readWord32(const uint8_t *bytes, int count, bool littleEndian)
{
    // Starting from zeros gives missing bytes their value. The two bytes 12 34 (hex) read as
    // 0x12340000 in big-endian order and as 0x00003412 in little-endian order.
    uint8_t b[4] = {0, 0, 0, 0};
    if (bytes && count > 0)
        memcpy(b, bytes, count < 4 ? count : 4);
    if (littleEndian)
        return (uint32_t)b[3] << 24 | (uint32_t)b[2] << 16 | (uint32_t)b[1] << 8 | b[0];
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

Processor::Processor()
    : config{0, 1, 1, 1}, pointerSize(0), positionIndependent(0), renamesLoneRegisters(0), liftsGotSlots(0),
      microOpPool(nullptr), locationPool(nullptr), liftedFile(nullptr),
      liftedInsideBlock(0)
{
}

Processor::~Processor() {}

void Processor::setName(const char *text) { name = text; }

int Processor::minInsnLength() { return 4; }

void Processor::writeFillByte(uint8_t *) {}

int Processor::insnAlignment() { return 4; }

int Processor::maxInsnLength() { return 4; }

// By default the location is the stack pointer register with offset 0, so a processor that returns
// values in a register has to override this.
bool Processor::returnValueLocation(Location &out)
{
    out.init();
    out.kind = LocRegOffset;
    out.reg = (uint16_t)spRegister();
    out.value = 0;
    return true;
}

int Processor::disassemble(const uint8_t *, const Address *, char *text, int size, int)
{
    if (size > 0) {
        strncpy(text, "Unknown", size);
        // strncpy writes no terminator when the text fills the buffer. With size 4 this line cuts
        // the result to "Unk".
        text[size - 1] = 0;
    }
    // The alignment stands in for the length, so a caller stepping by the result stays on
    // instruction boundaries.
    return insnAlignment();
}

// Makes one new value per register, in list order. The result is 0 however many were appended, so
// it is no count.
int Processor::makeRegisterValues(PtrArray<RegisterValue> &list)
{
    for (int i = 0; i < registers.count(); i++) {
        RegisterValue *value = new RegisterValue;
        value->init(registers.at(i));
        list.append(value);
    }
    return 0;
}

RegisterDesc *Processor::registerAt(int number)
{
    if (number < 0 || number >= registers.count())
        return nullptr;
    return registers.at(number);
}

int Processor::registerCount() { return registers.count(); }

// The outermost register that contains the given one.
static RegisterDesc *outermost(RegisterDesc *desc)
{
    // The limit of 16 steps ends the walk even if the container links form a loop.
    for (int depth = 0; desc && desc->container && depth < 16; depth++)
        desc = desc->container;
    return desc;
}

bool Processor::registersOverlap(int a, int b)
{
    RegisterDesc *outerA = outermost(registerAt(a));
    // Equal numbers overlap even outside the register list. The test on outerA keeps two unknown
    // registers, both null, from counting as the same one.
    return a == b || (outerA && outerA == outermost(registerAt(b)));
}

int Processor::widerRegister(int reg)
{
    int count = registerCount();
    if (reg < 0 || reg >= count)
        return -1;
    // The table is built on the first call and again whenever the register count has changed. A
    // change to sizes or containers that leaves the count alone does not refresh it.
    if ((int)m_wider.size() != count) {
        m_wider.assign(count, -1);
        for (int narrow = 0; narrow < count; narrow++) {
            RegisterDesc *desc = registerAt(narrow);
            for (int r = 0; desc && r < count && m_wider[narrow] < 0; r++) {
                RegisterDesc *other = registerAt(r);
                // The first match in list order wins, not the widest: if a 16-bit register shares
                // bits with a 32-bit and a 64-bit one, whichever is listed first is the answer.
                if (r != narrow && other && other->size > desc->size && registersOverlap(r, narrow))
                    m_wider[narrow] = r;
            }
        }
    }
    return m_wider[reg];
}

bool Processor::returnPairRegisters(int &, int &) { return false; }

int Processor::callerRegister(int reg) { return reg; }
bool Processor::renamesCallerRegisters() { return false; }

// Every pointer size other than 8 gives 4, including the 0 the constructor sets. A processor that
// keeps the return address in a link register must override this.
int Processor::returnAddressBytes() { return pointerSize == 8 ? 8 : 4; }

int Processor::flagsAccess(const uint8_t *, int) { return InsnReadsFlags | InsnWritesFlags; }

int Processor::asmRegisters(const uint8_t *, int, int *, int, bool &memory, bool)
{
    // Set before giving up, so that a caller who looks at it regardless assumes a store to memory.
    memory = true;
    return -1;
}

bool Processor::systemCallRegisters(const uint8_t *, int, int, SystemCallRegisters &) { return false; }

bool Processor::isSystemCall(const uint8_t *, int) { return false; }

int Processor::decodeInsn(InsnInfo &insn)
{
    insn.clear();
    // A length of 1 rather than 0 lets a walk that steps by the length move on.
    insn.length = 1;
    return 0;
}

int Processor::listCallingConventions(PtrArray<CallingConvention> &) { return 0; }

CallingConvention *Processor::registerArgumentConvention() { return nullptr; }

CallingConvention *Processor::methodConvention(BinaryFile *) { return nullptr; }

CallingConvention *Processor::findCallingConvention(const char *text)
{
    PtrArray<CallingConvention> list;
    if (listCallingConventions(list) != 1 || !text)
        return nullptr;
    // Searching backwards means that of two conventions with the same name the one added last is
    // found.
    for (int i = list.count() - 1; i >= 0; i--) {
        CallingConvention *convention = list.at(i);
        if (convention && convention->name.compare(text) == 0)
            return convention;
    }
    return nullptr;
}

bool Processor::findFunctionStart(Address &, BinaryFile *) { return false; }

bool Processor::addressTaken(const char *, uint64_t &) { return false; }

int Processor::selectCompiler(const Address &, BinaryFile *) { return 0; }

UnknownCPU::UnknownCPU()
{
    name = "unknown";
    config[0] = 1;
    config[1] = 4;
    config[2] = 4;
    config[3] = 4;
    pointerSize = 4;
}

int UnknownCPU::buildRegisters(PtrArray<RegisterDesc> &) { return 0; }

int UnknownCPU::pcRegister() { return 0; }

int UnknownCPU::spRegister() { return 0; }

int UnknownCPU::fpRegister() { return 0; }

// Writes only the length, 4 from config[1], and the text. The flags stay as the caller set them,
// so the record has to be reset beforehand.
int UnknownCPU::decodeInsn(InsnInfo &insn)
{
    insn.length = (uint16_t)config[1];
    strcpy(insn.text, "?");
    return 0;
}

int UnknownCPU::liftInsn(MicroOpList &list, const uint8_t *, int, PoolAllocator *, PoolAllocator *)
{
    list.lifted = 0;
    list.length = 1;
    return 0;
}

Location *Processor::newConstant(int64_t value, int size)
{
    Location *loc = new (*locationPool) Location;
    loc->kind = LocConstant;
    loc->value = value;
    loc->size = (uint8_t)size;
    return loc;
}

Location *Processor::newTemporary(int size)
{
    Location *loc = new (*locationPool) Location;
    loc->kind = LocTemporary;
    // The number in value is what tells one temporary from another; the counter moves on before
    // use, so two calls do not share a number.
    loc->value = ++nextTempNumber;
    loc->size = (uint8_t)size;
    return loc;
}

Location *Processor::newMemory(const Location *address, int size)
{
    // Works on a copy, so the address passed in stays unmarked and can still be used as a plain
    // value.
    Location *loc = new (*locationPool) Location(*address);
    loc->flags |= LocInMemory;
    loc->size = (uint8_t)size;
    return loc;
}

Location *Processor::newExpression(const char *text, int size)
{
    Location *loc = new (*locationPool) Location;
    loc->kind = LocExpression;
    loc->name = text;
    loc->size = (uint8_t)size;
    return loc;
}

Location *Processor::newRegister(int number, int sizeIfUnknown)
{
    Location *loc = new (*locationPool) Location;
    loc->kind = LocRegister;
    loc->reg = (uint16_t)number;
    RegisterDesc *desc = registerAt(number);
    // Descriptors give sizes in bits and locations in bytes: a 32-bit register becomes size 4.
    loc->size = desc ? (uint8_t)(desc->size / 8) : (uint8_t)sizeIfUnknown;
    return loc;
}

MicroOp *Processor::newMicroOp(int code, int size, Location *dest, Location *src1,
                               Location *src2, int mask)
{
    MicroOp *op = new (*microOpPool) MicroOp;
    // init comes before the assignments so that it cannot overwrite the mask and operands stored
    // below.
    op->init(code, size);
    op->flagMask = (uint16_t)mask;
    op->dest = dest;
    op->src1 = src1;
    op->src2 = src2;
    return op;
}

void Processor::appendUnsignedRelation(MicroOpList &list, int size, int relation, Location *dest,
                                       Location *left, Location *right)
{
    // Take 1 < 0xffffffff: flipping the top bits gives 0x80000001 and 0x7fffffff, which as signed
    // values are negative and positive, so the signed comparison is true as well.
    Location *flippedLeft = newTemporary(4), *flippedRight = newTemporary(4);
    list.append(newMicroOp(OpXor, size, flippedLeft, left, newConstant(INT32_MIN, 32)));
    list.append(newMicroOp(OpXor, size, flippedRight, right, newConstant(INT32_MIN, 32)));
    list.append(newMicroOp(relation, size, dest, flippedLeft, flippedRight));
}

void Processor::appendConditionalWrite(MicroOpList &list, Location *dest, Location *value,
                                       Location *flags, int relation, int compare)
{
    Location *condition = newTemporary(4);
    MicroOp *test = newMicroOp(relation, 4, condition, flags, newConstant(0, 32));
    // The compare kind has no parameter in newMicroOp and is set on the finished operation.
    test->compare = (uint8_t)compare;
    list.append(test);
    // dest is passed both as the target and as the value to keep, so its old contents are read
    // before the last operation writes it.
    appendSelect(list, dest, condition, value, dest);
}

void Processor::appendSelect(MicroOpList &list, Location *dest, Location *holds, Location *then,
                             Location *otherwise)
{
    // The condition is turned into two factors of which exactly one is 1. With holds = 1, then = 7
    // and otherwise = 9, chosen is 7, kept is 0 and the final OR gives 7.
    Location *taken = newTemporary(4), *notTaken = newTemporary(4);
    list.append(newMicroOp(OpNe, 4, taken, holds, newConstant(0, 32)));
    list.append(newMicroOp(OpEq, 4, notTaken, holds, newConstant(0, 32)));
    Location *chosen = newTemporary(4), *kept = newTemporary(4);
    list.append(newMicroOp(OpMul, 4, chosen, then, taken));
    list.append(newMicroOp(OpMul, 4, kept, otherwise, notTaken));
    // dest is written only here, after all inputs have been read, so it may be the same place as
    // any of them.
    list.append(newMicroOp(OpOr, 4, dest, chosen, kept));
}

// The count is the number of powers of two 2^j (j = 0..31) above the
// value, each one or zero. The value is 0 when ~v & (v - 1) has its top bit
// set; it is below 2^j (j >= 1) when (v >> j) - 1 has. Every term reads the
// value once and no other intermediate value twice, so that the expression
// grows linearly when substituted.
void Processor::appendCountLeadingZeros(MicroOpList &list, Location *dest, Location *value)
{
    // Each read gets a location of its own, as a lift makes one per operand.
    auto read = [&]() { return new (*locationPool) Location(*value); };
    Location *inverted = newTemporary(4), *less = newTemporary(4), *both = newTemporary(4);
    Location *count = newTemporary(4);
    // This first term covers 2^0. Testing v - 1 alone would also catch large values such as
    // 0x80000001, whose top bit survives the subtraction; the complement masks those out. In the
    // loop the shift has already cleared the top bit, so no mask is needed.
    list.append(newMicroOp(OpComplement, 4, inverted, read()));
    list.append(newMicroOp(OpSub, 4, less, read(), newConstant(1, 32)));
    list.append(newMicroOp(OpAnd, 4, both, inverted, less));
    list.append(newMicroOp(OpShr, 4, count, both, newConstant(31, 32)));
    // For value 1 the first term is 0 and all 31 terms here are 1, giving 31. For value 0 the
    // first term is 1 too, giving 32. For 0x80000000 every term is 0.
    for (int j = 1; j < 32; j++) {
        Location *shifted = newTemporary(4), *below = newTemporary(4), *bit = newTemporary(4);
        list.append(newMicroOp(OpShr, 4, shifted, read(), newConstant(j, 32)));
        list.append(newMicroOp(OpSub, 4, below, shifted, newConstant(1, 32)));
        list.append(newMicroOp(OpShr, 4, bit, below, newConstant(31, 32)));
        // Only the last addition writes dest, after the final read of the value, so both may be
        // the same register.
        Location *sum = j == 31 ? dest : newTemporary(4);
        list.append(newMicroOp(OpAdd, 4, sum, count, bit));
        count = sum;
    }
}

Location *Processor::appendWidened(MicroOpList &list, Location *value, bool isSigned)
{
    Location *wide = newTemporary(8);
    // The mask clears the upper half, which alone is the zero extension.
    list.append(newMicroOp(OpAnd, 8, wide, value, newConstant(0xffffffff, 64)));
    if (!isSigned)
        return wide;
    Location *flipped = newTemporary(8), *extended = newTemporary(8);
    // Flipping bit 31 and subtracting its weight extends the sign without a branch: 0xfffffffe
    // becomes 0x7ffffffe and then -2, while 5 becomes 0x80000005 and then 5 again.
    list.append(newMicroOp(OpXor, 8, flipped, wide, newConstant(0x80000000, 64)));
    list.append(newMicroOp(OpSub, 8, extended, flipped, newConstant(0x80000000, 64)));
    return extended;
}

void Processor::appendUnsignedDivide(MicroOpList &list, int code, Location *dest, Location *left,
                                     Location *right)
{
    // Dividing 0xfffffffe by 2 must give 0x7fffffff, but a signed 32-bit division would see -2 and
    // give -1. Widened with zeros, both operands are non-negative in 64 bits.
    Location *a = appendWidened(list, left, false);
    Location *b = appendWidened(list, right, false);
    Location *result = newTemporary(8);
    list.append(newMicroOp(code, 8, result, a, b));
    // The division is done in 64 bits, and this assignment of size 4 brings the result back to the
    // width of dest.
    list.append(newMicroOp(OpAssign, 4, dest, result));
}

Location *Processor::appendWideProduct(MicroOpList &list, Location *left, Location *right,
                                       bool isSigned)
{
    // Signedness matters for the upper half of the product: 0xffffffff times 2 is 0x1fffffffe
    // unsigned but -2 signed, although the low 32 bits agree.
    Location *a = appendWidened(list, left, isSigned);
    Location *b = appendWidened(list, right, isSigned);
    Location *product = newTemporary(8);
    list.append(newMicroOp(OpMul, 8, product, a, b));
    return product;
}
