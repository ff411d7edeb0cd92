// The arguments of a call paired with the parameters that type them: both
// type analyzers give each argument its parameter's type.
#ifndef KIV_ENGINE_CALLARGUMENTS_H
#define KIV_ENGINE_CALLARGUMENTS_H

#include "core/PtrArray.h"
#include "core/database/Function.h"
#include "engine/ExprNode.h"

// Calls visit(argument, type) for each argument of the call's list with the
// type of its parameter, in order. The pairing stops at the end of either
// list and at the first parameter without a type: the ones after it cannot
// be placed. An empty argument cell is passed over but uses up its
// parameter.
template <class Visit>
void forEachTypedArgument(ExprNode *call, const PtrArray<Variable> &parameters, Visit visit)
{
    ExprNode *argument = call->right;
    for (int i = 0; argument && argument->op == OpList && i < parameters.count(); i++) {
        Variable *parameter = parameters.data()[i];
        if (!parameter || !parameter->type)
            break;
        if (argument->left)
            visit(argument->left, parameter->type);
        argument = argument->right;
    }
}

#endif
