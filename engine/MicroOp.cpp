/*
 * Stateless lookups that turn branch kinds into relation codes and mirror relations, beside the
 * temporaries' counter.
 */
#include "engine/MicroOp.h"

int32_t nextTempNumber;

int relationOfBranchKind(int kind)
{
    switch (kind) {
    case 2: return OpEq;
    case 3: return OpNe;
    // Kinds 4 and 8 both give OpGt, so the result cannot tell them apart.
    case 4: case 8: return OpGt;
    case 5: case 9: return OpLt;
    case 6: case 10: return OpGe;
    case 7: case 11: return OpLe;
    default: return 0;
    }
}

int swappedRelation(int relation)
{
    switch (relation) {
    case OpGt: return OpLt;
    case OpLt: return OpGt;
    case OpGe: return OpLe;
    case OpLe: return OpGe;
    // OpEq and OpNe are symmetric; 0 also passes through.
    default: return relation;
    }
}
