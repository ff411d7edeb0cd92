// The abstract description of one CPU, the decoded-instruction record that
// the code walker and the lifters share, the two row forms of the static
// register tables, and the processor bound to files of an unknown CPU.
#ifndef KIV_PROCESSORS_PROCESSOR_H
#define KIV_PROCESSORS_PROCESSOR_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"

class BinaryFile;
class CallingConvention;
class Location;
class MicroOp;
class MicroOpList;
class PoolAllocator;
class RegisterDesc;
class RegisterValue;

// Classification bits of a decoded instruction.
enum {
    InsnJump = 0x1,
    InsnCall = 0x2,
    InsnReturn = 0x4,
    InsnConditional = 0x8,        // with InsnJump, or InsnReturn for a conditional return
    InsnPopsArgs = 0x10000,       // a return with an operand
    InsnIndirect = 0x20000,       // the transfer goes through memory
    InsnTargetKnown = 0x40000,    // `target` holds the destination
    InsnGotCall = 0x100000,       // a call through a global-offset-table slot
    InsnAnnulled = 0x400,         // a conditional jump whose delay slot runs only when taken
    InsnTrap = 0x800              // always faults (x86's ud2): no path runs on behind it
};

// One decoded instruction. The caller sets `address` and `bytes`; decoding
// fills the rest, and the splitter cuts `text` into a mnemonic and operands
// that point into `splitBuffer`.
struct InsnInfo {
    enum { MaxOperands = 6 };

    Address address;
    uint16_t mode;              // decode width in bits: 16, 32 or 64
    uint8_t bytes[64];
    uint32_t flags;
    int32_t gotDisplacement;    // slot offset from the global pointer (InsnGotCall)
    uint16_t length;
    Address target;
    char text[128];
    char *mnemonic;
    char *operands[MaxOperands + 1];   // ended by a null pointer
    char splitBuffer[128];

    // Zeroes every field.
    void clear();
    // Makes the record empty for the instruction at `at`, as clear does but
    // with the text and split buffers cleared only up to their first
    // character: the walk sets up a record for every instruction of the
    // file, and zeroing the whole record took more than the quick
    // decoder's work on a common instruction.
    void reset(const Address &at)
    {
        address = at;
        mode = 0;
        memset(bytes, 0, sizeof bytes);
        flags = 0;
        gotDisplacement = 0;
        length = 0;
        target.clear();
        text[0] = 0;
        mnemonic = nullptr;
        memset(operands, 0, sizeof operands);
        splitBuffer[0] = 0;
    }

    // Copies the first word of `text` into `splitBuffer` as the mnemonic and
    // returns the operand text behind it (blanks skipped; may be empty). A
    // prefix such as "rep" is thereby the mnemonic.
    char *splitMnemonic();

    // splitMnemonic, then cuts the operand text at commas outside
    // parentheses into at most six operands; empty pieces are dropped. Pieces
    // that no longer fit into `splitBuffer` are dropped as well.
    void splitOperands();
};

// Form A: a construction table row. The table ends with a row without name.
struct RegisterTableRow {
    const char *name;
    int kind;                  // 2 integer, 3 floating point
    int size;                  // bits
    const char *container;     // null for a full register
    int bitOffset;             // counted from the container's most significant bit
    RegisterDesc *desc;        // the descriptor made from this row
};

// Form B: a descriptor table row. The table ends with a row without name.
// The containment lists hold register numbers and end with -1.
struct RegisterDescRow {
    uint64_t mask;             // bit n for row n, written when the table is used
    const char *name;
    int size;                  // bits
    int number;                // the register's number in the processor's list
    int flags;                 // RegStackPointer ... RegFlags
    int containers[5];
    int parts[5];
};

// Makes one RegisterDesc per row of a form-B table and appends it to the
// list: name, size, number, mask (written into the row first), flags, and
// kind 3 for floating-point registers, else 2. Returns the number of rows.
int buildRegistersFromTable(RegisterDescRow *table, PtrArray<RegisterDesc> &list);

// The 32-bit word of the first four of `count` bytes, the first byte the
// most significant unless `littleEndian`. Missing bytes read as zero, so a
// decode at the end of a section never reads past it.
uint32_t readWord32(const uint8_t *bytes, int count, bool littleEndian);

// The registers a system call reads: the one that holds its number, and
// the argument registers, split into those its number takes and the
// others (all are taken when the number is not known). The first
// alwaysReadCount of those read are read by every operation of the call.
struct SystemCallRegisters {
    int number = -1;
    int read[8];
    int readCount = 0;
    int alwaysReadCount = 0;
    int unread[8];
    int unreadCount = 0;
};

class Processor {
public:
    Processor();
    virtual ~Processor();
    Processor(const Processor &) = delete;
    Processor &operator=(const Processor &) = delete;

    // A processor overrides only where it differs from these defaults:
    // four-byte instructions on four-byte boundaries, no fill byte, the
    // register list as it is, no search for function starts and no
    // compiler to select.
    virtual void setName(const char *text);
    virtual int minInsnLength();
    virtual void writeFillByte(uint8_t *buffer);
    virtual int insnAlignment();
    // How many bytes one decode may read; 0 means no processor is defined.
    virtual int maxInsnLength();
    virtual bool returnValueLocation(Location &out);
    // The two registers a 32-bit processor returns a 64-bit integer in, its
    // low and its high half; false (the default) where it has no such pair.
    virtual bool returnPairRegisters(int &low, int &high);
    // Writes the text of the instruction at `address` (at most `size`
    // characters) from the `count` bytes available and returns its length,
    // 0 when the bytes do not decode.
    virtual int disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                            int count);
    virtual int makeRegisterValues(PtrArray<RegisterValue> &list);
    // Null for a number outside the register list.
    virtual RegisterDesc *registerAt(int number);
    virtual int buildRegisters(PtrArray<RegisterDesc> &list) = 0;
    virtual int registerCount();
    // Whether two registers share bits: by default when one contains the
    // other. A processor whose lifter keeps such registers agreeing says
    // so for the pairs its register list does not link.
    virtual bool registersOverlap(int a, int b);
    // The first register wider than `reg` that shares its bits (rax for
    // eax on x86-64), -1 when there is none; worked out once per processor.
    int widerRegister(int reg);
    // The register a caller sees for a register its callee reads or
    // changes: the same one, but on a processor with register windows the
    // callee's in registers are the caller's out registers, and -1 stands
    // for a register of the callee's own window the caller never sees.
    virtual int callerRegister(int reg);
    // Whether callerRegister names any register other than the one asked
    // about: callers copying a callee's sets skip the renaming where not.
    virtual bool renamesCallerRegisters();
    virtual int pcRegister() = 0;
    virtual int spRegister() = 0;
    virtual int fpRegister() = 0;
    // The bytes a call leaves on the stack above the callee's stack pointer
    // at its entry: the return address it pushes (x86, m68k); 0 where the
    // call leaves it in a link register instead.
    virtual int returnAddressBytes();
    // Decodes and classifies one instruction; non-zero for a jump, call or
    // return.
    virtual int decodeInsn(InsnInfo &insn);
    // decodeInsn for the code walk, which reads only the flags, the length
    // and the target: the mnemonic of an instruction that is no transfer
    // may be left unsplit.
    virtual int decodeTransfer(InsnInfo &insn) { return decodeInsn(insn); }
    // Fills the list with the processor's conventions; 1 when it has any.
    virtual int listCallingConventions(PtrArray<CallingConvention> &list);
    // The convention of that exact name (the list is searched from its end).
    virtual CallingConvention *findCallingConvention(const char *name);
    // The convention of a 32-bit processor whose C code passes its first
    // arguments in registers: a register it names that a procedure reads
    // before writing is a parameter. Null (the default) where arguments go
    // on the stack; 64-bit processors choose theirs by file format.
    virtual CallingConvention *registerArgumentConvention();
    // The convention of the methods the file's compiler builds when it
    // passes the object in a register: a procedure that reads the
    // convention's first register before writing takes the object there as
    // its first parameter. Null (the default) when the compiler is not known.
    virtual CallingConvention *methodConvention(BinaryFile *file);
    virtual bool findFunctionStart(Address &address, BinaryFile *file);
    // The address an instruction (as disassembled) takes as a value, to be
    // stored or passed on rather than read through: code reached only
    // through such pointers is found by them. False (the default) when the
    // instruction takes none.
    virtual bool addressTaken(const char *text, uint64_t &value);
    virtual int selectCompiler(const Address &entry, BinaryFile *file);
    // What an instruction kept as an asm statement does with the flags
    // register the lifter's comparisons define: InsnReadsFlags when it may
    // test them, InsnWritesFlags when it surely changes one of them. The
    // default, for a processor that cannot tell, is a read.
    enum { InsnReadsFlags = 1, InsnWritesFlags = 2 };
    virtual int flagsAccess(const uint8_t *bytes, int count);
    // The registers an instruction kept as an asm statement writes (with
    // `andRead`, and reads), at most `max` numbers into `out`, and whether
    // it may store to memory; -1 when the processor cannot tell (the
    // default).
    virtual int asmRegisters(const uint8_t *bytes, int count, int *out, int max, bool &memory,
                             bool andRead);
    // For a system call at offset `at` of `code` (the instructions from the
    // start of its block): the registers it reads, as the number set before
    // it in the block tells. False when the instruction is no system call
    // (the default).
    virtual bool systemCallRegisters(const uint8_t *code, int length, int at,
                                     SystemCallRegisters &out);
    // Whether the bytes are a system call instruction (false by default).
    virtual bool isSystemCall(const uint8_t *bytes, int count);
    // Lifts the instruction at the list's address from `count` bytes into
    // micro-operations taken from the two pools.
    virtual int liftInsn(MicroOpList &list, const uint8_t *bytes, int count,
                         PoolAllocator *microOps, PoolAllocator *locations) = 0;

    // Location and micro-operation makers for the lifters, drawing from the
    // pools of the lift in progress.
    Location *newConstant(int64_t value, int size);
    // A fresh temporary numbered from the global temporary counter.
    Location *newTemporary(int size);
    // A copy of `address` marked as the memory it points at.
    Location *newMemory(const Location *address, int size);
    // An expression named by `text`, for an operand no other kind fits.
    Location *newExpression(const char *text, int size);
    // A register's location, as many bytes wide as its descriptor, or
    // `sizeIfUnknown` for a number the register list does not hold.
    Location *newRegister(int number, int sizeIfUnknown);
    MicroOp *newMicroOp(int code, int size, Location *dest = nullptr, Location *src1 = nullptr,
                        Location *src2 = nullptr, int mask = 0);
    // Appends dest = (left relation right) read as unsigned 32-bit values:
    // both sign bits are flipped and the results compared as signed ones,
    // which no later typing of the values can turn around.
    void appendUnsignedRelation(MicroOpList &list, int size, int relation, Location *dest,
                                Location *left, Location *right);
    // Appends dest = value where (flags relation 0) holds, read as the
    // compare kind says, and dest unchanged where not, in the form the
    // engine folds into "c ? value : dest": (value * (c != 0)) | (dest * (c == 0)).
    // Appends dest = then where `holds` (0 or 1) is not 0, else otherwise,
    // in that form.
    void appendSelect(MicroOpList &list, Location *dest, Location *holds, Location *then,
                      Location *otherwise);
    void appendConditionalWrite(MicroOpList &list, Location *dest, Location *value, Location *flags,
                                int relation, int compare);
    // Appends dest = the number of leading zero bits of the 32-bit value,
    // as a loop-free count that C states exactly.
    void appendCountLeadingZeros(MicroOpList &list, Location *dest, Location *value);
    // Appends a 64-bit temporary holding the 32-bit value zero-extended
    // (or sign-extended) and answers it: read so, no later typing of the
    // value can change what an operation on it means.
    Location *appendWidened(MicroOpList &list, Location *value, bool isSigned);
    // Appends dest = left / right (OpDiv) or left % right (OpMod) of the
    // two 32-bit values read as unsigned.
    void appendUnsignedDivide(MicroOpList &list, int code, Location *dest, Location *left,
                              Location *right);
    // Appends the 64-bit product of two 32-bit values read as signed or
    // unsigned and answers the temporary holding it.
    Location *appendWideProduct(MicroOpList &list, Location *left, Location *right, bool isSigned);

    String name;
    PtrArray<RegisterDesc> registers;   // a register's number is its index
    // Four configuration integers; only the unknown processor reads one:
    // the second is the length it gives every instruction.
    int config[4];
    int pointerSize;
    uint8_t positionIndependent;        // set for dynamically linked files
    // Set where a register that holds one value of the procedure's own
    // becomes a temporary, as one with several values does, so that no
    // register name is printed without a declaration (x86). Elsewhere such a
    // register keeps its name.
    uint8_t renamesLoneRegisters;
    // Set where the lifter reads global-offset-table slots as slot
    // locations (MIPS), which the front end replaces by the slot's word.
    // Elsewhere no lifted operand is a slot and nothing need look for one.
    uint8_t liftsGotSlots;
    PoolAllocator *microOpPool;         // pools of the lift in progress
    PoolAllocator *locationPool;
    // The file whose procedure is being lifted, set only while its
    // instructions are lifted for decompiling: a lifter may read constants
    // the code keeps beside it. Null otherwise.
    BinaryFile *liftedFile;
    // Set with liftedFile where the instruction lifted follows the one
    // before it in its block: no jump leads to it.
    uint8_t liftedInsideBlock;

private:
    std::vector<int> m_wider;   // widerRegister's answers, by register
};

// The processor of a file whose CPU has no description: every instruction
// is "?" of four bytes and nothing is lifted.
class UnknownCPU : public Processor {
public:
    UnknownCPU();

    int buildRegisters(PtrArray<RegisterDesc> &list) override;
    int pcRegister() override;
    int spRegister() override;
    int fpRegister() override;
    int decodeInsn(InsnInfo &insn) override;
    int liftInsn(MicroOpList &list, const uint8_t *bytes, int count, PoolAllocator *microOps,
                 PoolAllocator *locations) override;
};

// The registry accessors, one per instance, in the order the application
// core registers them.
Processor *getX64Processor();
Processor *getX86Processor();
Processor *createMIPSProcessorBE();
Processor *createMIPSProcessorLE();
Processor *getPPCProcessor();
Processor *getM68kProcessor();
Processor *getSparcProcessor();
Processor *getARMProcessor();

#endif
