// Micro-operations: what a processor's lifter makes of one instruction, and
// the operation codes that micro-operations and expression nodes share.
#ifndef KIV_ENGINE_MICROOP_H
#define KIV_ENGINE_MICROOP_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"

class Location;

// One numbering for micro-operations and expression nodes. The values are
// fixed: the lifters, the statement builder and the C printer agree on them.
enum OpCode {
    OpNop = 0,
    OpAssign = 1,
    OpAdd = 2,
    OpSub = 3,
    OpMul = 4,
    OpDiv = 5,
    OpMod = 6,
    OpAnd = 7,
    OpOr = 8,
    OpXor = 9,
    OpLogicalNot = 10,
    OpComplement = 11,
    OpAsl = 12,
    OpAsr = 13,
    OpShl = 14,
    OpShr = 15,
    OpShift16 = 16,
    OpShift17 = 17,
    OpAddrOf = 18,
    OpDeref = 19,
    OpPreInc = 20,
    OpPreDec = 21,
    OpPostInc = 22,
    OpPostDec = 23,
    OpArrow = 24,
    OpMember = 25,
    OpCompare = 26,
    OpEq = 27,
    OpNe = 28,
    OpGt = 29,
    OpLt = 30,
    OpGe = 31,
    OpLe = 32,
    OpLogicalAnd = 33,
    OpLogicalOr = 34,
    OpIfGoto = 35,
    OpGoto = 36,
    OpCall = 37,
    OpReturn = 38,
    OpSelect = 39,
    OpList = 40,
    OpEnterFrame = 41,
    OpPush = 42,
    OpPop = 43,
    OpLeaveFrame = 44,
    OpConst = 45,
    OpLabel = 46,
    OpTemp = 47,
    OpParamLoc = 48,
    OpLoc = 49,
    OpString = 50,
    OpSymbol = 51,
    OpIndex = 52,
    OpFloat = 53,
    OpFSave = 54,
    OpFRestore = 55,
    OpCast = 56,
    OpAsm = 57,
    OpDefine = 58,
    OpCodeCount = 59
};

// The process-wide counter of temporaries: a lifter numbers a new
// temporary with the counter plus one and stores that back; a procedure's
// decompilation starts it at 0.
extern int32_t nextTempNumber;

// The relation code a conditional branch of the given branch kind carries
// (2 equal gives OpEq, ...); 0 for kind 1 (always) and unknown kinds.
int relationOfBranchKind(int kind);

// The relation that holds with the operands swapped: a < b is b > a.
int swappedRelation(int relation);

// How a relation reads a flags value that a lifter defined as the comparison
// of two values: as signed values, as unsigned values, or as the sign of
// their difference (a sign-flag test, which differs from a signed compare
// when the subtraction overflows).
enum CompareKind { CompareSigned = 0, CompareUnsigned = 1, CompareSign = 2 };

// One micro-operation. Lifters take it from the pool of the lift in
// progress, which hands out zeroed memory: code and size are set, the flag
// mask is 0 and the operands are null until the lifter fills them.
struct MicroOp {
    uint8_t size;        // the operation's width as the lifter states it
    uint8_t condition;   // OpSelect only: the relation code (OpEq..OpLe)
    uint16_t flagMask;   // condition flags the operation updates
    uint8_t compare;     // relations (OpIfGoto, OpSelect, OpEq..OpLe): a CompareKind
    Location *dest;
    Location *src1;
    Location *src2;
    int32_t op;          // an OpCode

    void init(int code, int width)
    {
        op = code;
        size = (uint8_t)width;
        condition = 0;
        flagMask = 0;
        compare = CompareSigned;
        dest = src1 = src2 = nullptr;
    }
};

// The micro-operations of one instruction, in execution order. The list does
// not own them: they live in the pool the lift was given.
class MicroOpList {
public:
    Address address;
    uint8_t lifted;       // 1 when the processor produced semantics
    // 1 when the lift knows that no operation names a flag register (a lift
    // cache notes it once per text); 0 when nothing is known.
    uint8_t flagFree;
    // 1 when the lift knows that no operation is a jump, a conditional jump
    // or a call (a lift cache notes it once per text); 0 when nothing is
    // known. The front's passes over the branches of each instruction skip
    // the lists that have none.
    uint8_t branchFree;
    int32_t length;       // instruction length in bytes; callers take 0 as 1
    PtrArray<MicroOp> ops;

    MicroOpList() : lifted(0), flagFree(0), branchFree(0), length(1) {}

    void append(MicroOp *op) { ops.append(op); }
    int count() const { return ops.count(); }
    MicroOp *at(int index) const { return ops.at(index); }
};

#endif
