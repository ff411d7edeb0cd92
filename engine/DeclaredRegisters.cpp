// Declared parameters passed in registers: a register that carries one of
// the prototype's parameters and that the body uses in one width only, the
// parameter's, is that parameter throughout the body. Renaming every use of
// it is a plain change of name, so the text still means what the machine
// code does, and the declared type reaches the type analysis.
#include <set>
#include <vector>

#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/ConventionInference.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

namespace {

// The register nodes of one register family, for forEachStmt's callback.
struct FamilyUses {
    Processor *cpu = nullptr;
    const RegisterDesc *root = nullptr;
    int lowHalf = -1;   // the 32-bit register of a 64-bit one, listed apart
    const Symbol *parameter = nullptr;
    std::vector<ExprNode *> nodes;
    std::set<int> registers;   // -1 for memory addressed through one of them
    bool parameterSeen = false;
    std::set<const ExprNode *> assigned;   // targets of assignments
};

FamilyUses *collecting;

const RegisterDesc *familyOf(const RegisterDesc *desc)
{
    for (int depth = 0; desc && desc->container && depth < 8; depth++)
        desc = desc->container;
    return desc;
}

void collectUses(ExprNode *node)
{
    if (!node)
        return;
    if (node->left != node)
        collectUses(node->left);
    if (node->right != node)
        collectUses(node->right);
    if (node->op == OpSymbol && node->symbol == collecting->parameter)
        collecting->parameterSeen = true;
    if (node->op == OpAssign && node->left && node->left != node)
        collecting->assigned.insert(node->left);
    if ((node->op != OpLoc && node->op != OpParamLoc) || !node->location ||
        node->location->kind != LocRegister)
        return;
    const RegisterDesc *desc = collecting->cpu->registerAt(node->location->reg);
    if (!desc || (familyOf(desc) != collecting->root && node->location->reg != collecting->lowHalf))
        return;
    // The node of memory addressed through the register stands for the
    // memory: such a family is left alone.
    if (node->location->flags & LocInMemory)
        collecting->registers.insert(-1);
    collecting->registers.insert(node->location->reg);
    collecting->nodes.push_back(node);
}

ExprNode *collectUsesOfTree(ExprNode *root)
{
    collectUses(root);
    return root;
}

// Whether every use of the family is the parameter of that many bits: one
// register of its width, or, for a parameter narrower than the register
// that carries it, registers of its width up to 32 bits that the body only
// reads. Callers widen a short or char argument to 32 bits, so a 32-bit
// read of it is the promoted parameter; a write would leave part of the
// register that the parameter cannot hold.
bool namesParameter(Processor *cpu, const FamilyUses &uses, int bits)
{
    if (uses.registers.empty() || uses.registers.count(-1))
        return false;
    if (uses.registers.size() == 1) {
        const RegisterDesc *used = cpu->registerAt(*uses.registers.begin());
        if (used && used->size == bits)
            return true;
    }
    if (bits >= 32)
        return false;
    for (int reg : uses.registers) {
        const RegisterDesc *used = cpu->registerAt(reg);
        if (!used || used->size < bits || used->size > 32)
            return false;
    }
    for (const ExprNode *node : uses.nodes)
        if (uses.assigned.count(node))
            return false;
    return true;
}

// The register the debug information places the parameter in at the
// procedure's entry (for the whole procedure, or in the first range of its
// location list), or -1.
int debugEntryRegister(Processor *cpu, const Variable *p, uint64_t entry)
{
    for (int i = 0; i < p->locations.count(); i++) {
        const VariableLocation *at = p->locations.data()[i];
        const Location *where = at->location;
        if (where && where->kind == LocRegister &&
            (at->length < 0 || (at->length > 0 && at->start.value() == entry)))
            return debugRegister(cpu, where->reg);
    }
    return -1;
}

} // namespace

void Proc::nameRegisterParameters()
{
    Processor *cpu = file ? file->processor() : nullptr;
    CallingConvention *placing = convention ? convention : registerArgumentConvention(this);
    if (!prototype || !cpu)
        return;
    ParamState state;
    if (placing)
        placing->nextParam(state, nullptr, nullptr);
    for (int i = 0; i < prototype->parameters.count(); i++) {
        Variable *p = prototype->parameters.data()[i];
        Type *type = p ? Type::skipTypedefs(p->type) : nullptr;
        if (!type)
            return;
        // Where the debug information says the parameter arrives wins over
        // the convention: a local function may be called in registers.
        Location place;
        if (placing && !placing->nextParam(state, p->type, &place))
            placing = nullptr;
        int reg = debugEntryRegister(cpu, p, entry().value());
        if (reg < 0 && placing && place.kind == LocRegister)
            reg = place.reg;
        const RegisterDesc *desc = reg >= 0 ? cpu->registerAt(reg) : nullptr;
        if (!desc)
            continue;
        place.kind = LocRegister;
        place.reg = (uint16_t)reg;
        FamilyUses uses;
        uses.cpu = cpu;
        uses.root = familyOf(desc);
        uses.lowHalf = lowHalfRegister(cpu, place.reg);
        uses.parameter = p;
        collecting = &uses;
        forEachStmt(collectUsesOfTree);
        collecting = nullptr;
        if (uses.parameterSeen || !namesParameter(cpu, uses, type->size * 8))
            continue;
        for (ExprNode *node : uses.nodes) {
            node->op = OpSymbol;
            node->symbol = p;
            node->type = p->type;
        }
    }
}
