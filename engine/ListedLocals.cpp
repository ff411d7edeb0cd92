// Locals that the debug information places in registers over address
// ranges (location lists of optimised code) or in one register wherever
// they are in scope: a temporary that the body sets from such a register
// inside one of the ranges, or just before one with the register left
// alone up to it, is that local. Each local
// names at most one temporary and only one that no other local claims, so
// the change is a plain renaming and the text means what the machine code
// does.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/ConventionInference.h"
#include "engine/ExprNode.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

namespace {

// Debug register numbers of the x86 ABIs, by position.
const char *const i386Registers[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char *const x86_64Registers[] = {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp",
                                       "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// The other processors number their general registers as their register
// lists do (ARM r0-pc, m68k d0-d7 then a0-a7, the 32 of PowerPC, MIPS and
// SPARC): a register only that processor has tells which one it is. The
// PowerPC row comes before ARM's, as both have a link register.
struct DebugNumbering {
    const char *marker;
    const char *const *names;   // by debug number; null where they are the register list's
    int count;
};
const DebugNumbering debugNumberings[] = {
    {"rax", x86_64Registers, 16}, {"eax", i386Registers, 8}, {"r31", nullptr, 32},
    {"i7", nullptr, 32},          {"ra", nullptr, 32},       {"d7", nullptr, 16},
    {"lr", nullptr, 16},
};

// The procedure's instructions by address, indexed on first need, and the
// lengths of instructions decoded outside them.
// With a block given, only that block's instructions count: an index of
// the whole procedure per statement would cost quadratic time.
struct CodeAt {
    Proc *proc;
    const BasicBlock *only;
    std::map<uint64_t, int> lengths;
    std::map<uint64_t, const MicroOpList *> lifted;
    bool indexed = false;

    explicit CodeAt(Proc *owner, const BasicBlock *block = nullptr) : proc(owner), only(block) {}

    void index(const BasicBlock *block)
    {
        for (int j = 0; block && j < block->instructions.count(); j++)
            if (const MicroOpList *list = block->instructions.data()[j])
                lifted[list->address.value()] = list;
    }

    const MicroOpList *instruction(uint64_t address)
    {
        if (!indexed) {
            indexed = true;
            if (only)
                index(only);
            for (int i = 0; !only && i < proc->blocks.count(); i++)
                index(proc->blocks.data()[i]);
        }
        auto found = lifted.find(address);
        return found == lifted.end() ? nullptr : found->second;
    }

    // The length of the instruction at the address, 0 where none decodes.
    int length(uint64_t address)
    {
        if (const MicroOpList *list = instruction(address))
            return list->length > 0 ? list->length : 1;
        auto known = lengths.find(address);
        if (known != lengths.end())
            return known->second;
        Address at;
        at.setValue(address);
        InsnInfo insn;
        int size = decodeInstructionAt(proc->file, at, insn) ? insn.length : 0;
        lengths[address] = size;
        return size;
    }
};

// Whether the lifted instruction may go elsewhere or changes the register.
bool leavesOrWrites(Processor *cpu, const MicroOpList *list, int reg)
{
    for (int i = 0; i < list->count(); i++) {
        const MicroOp *op = list->at(i);
        if (!op || op->op == OpIfGoto || op->op == OpGoto || op->op == OpCall || op->op == OpReturn)
            return true;
        const Location *dest = op->dest;
        if (dest && dest->kind == LocRegister && !(dest->flags & LocInMemory) &&
            cpu->registersOverlap(dest->reg, reg))
            return true;
    }
    return false;
}

// Whether the register keeps its value from `at` to `start`: the
// instructions in between follow each other without a jump and leave the
// register alone (a call's result moved nowhere before the range of the
// local that holds it starts).
bool keptUntil(Processor *cpu, uint64_t at, uint64_t start, int reg, CodeAt &code)
{
    for (int steps = 0; at < start && steps < 16; steps++) {
        const MicroOpList *list = code.instruction(at);
        if (!list || !list->lifted || leavesOrWrites(cpu, list, reg))
            return false;
        at += (uint64_t)code.length(at);
    }
    return at == start;
}

// Whether the local is in the register (or its 32-bit half) at the address
// (anywhere, for a local that lives in the register wherever it is in
// scope), or from where the instruction there ends: a range starts after
// the instruction that sets it, or later where nothing changes the
// register in between. HoldsLeft counts an instruction inside a range only
// where its value is in the register where it ends, which the last
// instruction of a range may not be.
// The register of the local's register entry, when it is the register or
// holds it as its 32-bit half; else -1.
int entryRegister(Processor *cpu, const VariableLocation *entry, int reg)
{
    const Location *where = entry->location;
    if (!where || where->kind != LocRegister || entry->length == 0)
        return -1;
    int own = debugRegister(cpu, where->reg);
    return own >= 0 && (own == reg || lowHalfRegister(cpu, own) == reg) ? own : -1;
}

// Whether the instruction at the address sets the register that the range
// of the entry starts in: the range starts where the instruction ends, or
// later where nothing changes the register in between.
bool startsRange(Processor *cpu, const VariableLocation *entry, int reg, uint64_t address, CodeAt &code)
{
    int own = entryRegister(cpu, entry, reg);
    uint64_t start = entry->start.value();
    if (own < 0 || entry->length < 0 || address >= start)
        return false;
    int length = code.length(address);
    uint64_t end = address + (uint64_t)(length > 0 ? length : 0);
    return length > 0 && end <= start && start - end < 256 && keptUntil(cpu, end, start, own, code);
}

enum HoldsMode { HoldsAnywhere, HoldsLeft };

bool holdsAt(Processor *cpu, const Variable *local, int reg, uint64_t address, CodeAt &code,
             HoldsMode mode = HoldsAnywhere)
{
    for (int i = 0; i < local->locations.count(); i++) {
        const VariableLocation *entry = local->locations.data()[i];
        if (entryRegister(cpu, entry, reg) < 0)
            continue;
        if (entry->length < 0)
            return true;
        uint64_t start = entry->start.value(), past = start + (uint64_t)entry->length;
        if (mode == HoldsAnywhere && address >= start && address < past)
            return true;
        if (mode == HoldsLeft && address >= start && address + (uint64_t)code.length(address) < past)
            return true;
        if (startsRange(cpu, entry, reg, address, code))
            return true;
    }
    return false;
}

struct TempDefinitions {
    std::vector<std::pair<const Symbol *, uint64_t>> sets;   // temporary, statement address
    std::set<const Symbol *> named;                         // symbols the body names already
    std::map<int, std::vector<ExprNode *>> registerNodes;   // register nodes by register
    std::map<int, std::vector<uint64_t>> registerSets;      // addresses that set a register
};

bool isRegisterValue(const ExprNode *node)
{
    return (node->op == OpLoc || node->op == OpParamLoc) && node->location &&
           node->location->kind == LocRegister && !(node->location->flags & LocInMemory);
}

void collectNodes(ExprNode *node, uint64_t address, TempDefinitions &out, int depth)
{
    if (!node || depth > 4096)
        return;
    if (node->op == OpAssign && node->left && node->left->op == OpSymbol)
        out.sets.emplace_back(node->left->symbol, address);
    if (node->op == OpAssign && node->left && isRegisterValue(node->left))
        out.registerSets[node->left->location->reg].push_back(address);
    if (node->op == OpSymbol)
        out.named.insert(node->symbol);
    if (isRegisterValue(node))
        out.registerNodes[node->location->reg].push_back(node);
    if (node->left != node)
        collectNodes(node->left, address, out, depth + 1);
    if (node->right != node)
        collectNodes(node->right, address, out, depth + 1);
}

void collectStmt(Stmt *s, TempDefinitions &out);

void collectList(StmtList *list, TempDefinitions &out)
{
    for (int i = 0; list && i < list->items.count(); i++)
        collectStmt(list->items.data()[i], out);
}

void collectStmt(Stmt *s, TempDefinitions &out)
{
    if (!s)
        return;
    uint64_t address = s->address.value();
    for (Statement *e : {s->expr, s->initExpr, s->step})
        if (e && s->kind != StmtComment)
            collectNodes(e->root, address, out, 0);
    collectList(s->body, out);
    collectList(s->elseBody, out);
}

const Symbol *renamedFrom;
Variable *renamedTo;

ExprNode *renameSymbol(ExprNode *node)
{
    if (!node)
        return node;
    if (node->left != node)
        renameSymbol(node->left);
    if (node->right != node)
        renameSymbol(node->right);
    if (node->op == OpSymbol && node->symbol == renamedFrom) {
        node->symbol = renamedTo;
        node->type = renamedTo->type;
    }
    return node;
}

// How the entry block's straight-line start (up to the first statement that
// is no plain expression) reads a parameter: each read is the whole value
// assigned, cast or not.
struct EntryUses {
    const Symbol *parameter = nullptr;
    const Symbol *copy = nullptr;
    int width = 0;              // the parameter's width in bytes
    int parameterReads = 0;     // plain reads of the parameter
    int otherUses = 0;          // any other appearance of it
    bool copyMentioned = false;
};

// The variable a node stands for: its symbol, or the frame variable that
// its dereference reads (through casts of its address), in at least the
// parameter's width.
const Symbol *variableOf(const ExprNode *node, int width)
{
    if (node && node->op == OpDeref) {
        if (node->size < width)
            return nullptr;
        node = node->left;
        for (int depth = 0; node && node->op == OpCast && depth < 8; depth++)
            node = node->left;
        if (node && node->op == OpAddrOf)
            node = node->left;
    }
    return node && node->op == OpSymbol ? node->symbol : nullptr;
}

void countUses(const ExprNode *node, EntryUses &uses, bool plainRead, int depth)
{
    if (!node || depth > 4096)
        return;
    if (plainRead && variableOf(node, uses.width) == uses.parameter) {
        uses.parameterReads++;
        return;
    }
    if (node->op == OpSymbol && node->symbol == uses.parameter)
        uses.otherUses++;
    if (node->op == OpSymbol && node->symbol == uses.copy)
        uses.copyMentioned = true;
    bool assign = node->op == OpAssign;
    bool cast = node->op == OpCast && plainRead;
    if (node->left && node->left != node)
        countUses(node->left, uses, cast, depth + 1);
    if (node->right && node->right != node)
        countUses(node->right, uses, assign || cast, depth + 1);
}

// Every appearance of the parameter in the procedure's statements.
int countAll(Proc *proc, const Symbol *parameter, int width)
{
    EntryUses uses;
    uses.parameter = parameter;
    uses.width = width;
    for (int i = 0; i < proc->blocks.count() && proc->blocks.data()[i]; i++) {
        BasicBlock *block = proc->blocks.data()[i];
        for (int j = 0; j < block->statements.count(); j++) {
            const Stmt *s = block->statements.data()[j];
            std::vector<const Stmt *> work{s};
            while (!work.empty() && work.size() < 100000) {
                const Stmt *t = work.back();
                work.pop_back();
                if (!t)
                    continue;
                for (Statement *e : {t->expr, t->initExpr, t->step})
                    if (e && t->kind != StmtComment)
                        countUses(e->root, uses, false, 0);
                for (StmtList *list : {t->body, t->elseBody})
                    for (int k = 0; list && k < list->items.count(); k++)
                        work.push_back(list->items.data()[k]);
            }
        }
    }
    return uses.parameterReads + uses.otherUses;
}

// The frame slot the debug information gives the parameter besides the
// place its caller passes it in, or null.
const Location *copySlot(const Variable *parameter)
{
    const Location *passed = firstLocationOf(parameter);
    for (int i = 1; i < parameter->locations.count(); i++) {
        const VariableLocation *entry = parameter->locations.data()[i];
        if (entry->location && entry->location->kind == LocFrameBase && entry->length < 0 &&
            !Location::equals(entry->location, passed))
            return entry->location;
    }
    return nullptr;
}

// A register that the body keeps as a register of its own (no temporary)
// and that the debug information places the local in: where the body sets
// the register only inside the local's ranges, uses it in the local's
// width only, and never reads it as an input, the register is that local
// throughout, a plain renaming.
bool nameRegisterLocal(Proc *proc, Processor *cpu, Variable *local, TempDefinitions &found,
                       CodeAt &code)
{
    Type *type = Type::skipTypedefs(local->type);
    int reg = -1;
    for (int i = 0; i < local->locations.count(); i++) {
        const Location *where = local->locations.data()[i]->location;
        int own = where && where->kind == LocRegister ? debugRegister(cpu, where->reg) : -1;
        if (own >= 0 && reg >= 0 && own != reg)
            return false;
        reg = own >= 0 ? own : reg;
    }
    RegisterDesc *desc = reg >= 0 ? cpu->registerAt(reg) : nullptr;
    auto sets = found.registerSets.find(reg);
    if (!desc || !type || desc->size != type->size * 8 || sets == found.registerSets.end() ||
        (proc->inputRegisterSet && reg < proc->inputRegisterSet->size && proc->inputRegisterSet->test(reg)))
        return false;
    for (const auto &other : found.registerNodes)
        if (other.first != reg && cpu->registersOverlap(other.first, reg))
            return false;
    for (uint64_t address : sets->second)
        if (!holdsAt(cpu, local, reg, address, code))
            return false;
    for (ExprNode *node : found.registerNodes[reg]) {
        node->op = OpSymbol;
        node->symbol = local;
        node->type = local->type;
    }
    found.registerNodes.erase(reg);
    found.named.insert(local);
    return true;
}

// Whether the local lives in registers: over the ranges of a location
// list, or in one register wherever it is in scope.
bool inRegisters(const Variable *local)
{
    const VariableLocation *first = local->locations.data()[0];
    if (first->length > 0)
        return true;
    return local->locations.count() == 1 && first->length < 0 && first->location &&
           first->location->kind == LocRegister;
}

} // namespace

int debugRegister(Processor *cpu, int number)
{
    for (const DebugNumbering &n : debugNumberings) {
        if (registerNamed(cpu, n.marker) < 0)
            continue;
        if (number < 0 || number >= n.count)
            return -1;
        return n.names ? registerNamed(cpu, n.names[number]) : number;
    }
    return -1;
}

// Unoptimised i386 code copies a short or char argument into a narrower
// frame slot, which the debug information gives the parameter's name. Where
// the entry block reads the argument only before it first touches that
// slot, and nothing else reads the argument, the slot takes over from it:
// the parameter is that local from there on, and the copy of itself that
// starts it goes.
void Proc::nameArgumentCopies()
{
    if (!prototype || !entryBlock)
        return;
    for (int i = 0; i < prototype->parameters.count(); i++) {
        Variable *parameter = prototype->parameters.data()[i];
        const Location *slot = parameter ? copySlot(parameter) : nullptr;
        Type *type = parameter ? Type::skipTypedefs(parameter->type) : nullptr;
        if (!slot || !type)
            continue;
        Variable *copy = nullptr;
        for (int k = 0; k < variables.count() && !copy; k++)
            if (Location::equals(firstLocationOf(variables.data()[k]), slot))
                copy = variables.data()[k];
        if (!copy || copy == parameter)
            continue;
        EntryUses uses;
        uses.parameter = parameter;
        uses.copy = copy;
        uses.width = type->size;
        Stmt *start = nullptr;
        for (int k = 0; k < entryBlock->statements.count() && !uses.copyMentioned; k++) {
            Stmt *s = entryBlock->statements.data()[k];
            if (!s || s->isEmpty() || (s->kind == StmtExpr && !s->expr->root))
                continue;
            if (s->kind != StmtExpr)
                break;
            const ExprNode *root = s->expr->root;
            countUses(root, uses, false, 0);
            if (!uses.copyMentioned)
                continue;
            // The first appearance of the slot is an assignment of the
            // parameter's width to it (types are not inferred yet).
            bool starts = root->op == OpAssign && variableOf(root->left, 0) == copy &&
                          root->left->size == type->size;
            EntryUses inside;
            inside.copy = copy;
            countUses(root->right, inside, false, 0);
            if (starts && !inside.copyMentioned)
                start = s;
        }
        if (!start || uses.otherUses || uses.parameterReads != countAll(this, parameter, type->size))
            continue;
        renamedFrom = copy;
        renamedTo = parameter;
        forEachStmt(renameSymbol);
        const ExprNode *root = start->expr->root;
        if (variableOf(root->right, type->size) == parameter) {
            start->expr->root = nullptr;
            entryBlock->removeStatement(start);
        }
    }
    renamedFrom = nullptr;
    renamedTo = nullptr;
}

bool Proc::startsListedLocal(const Stmt *statement, const BasicBlock *block, const Location *target)
{
    Processor *cpu = file ? file->processor() : nullptr;
    if (!prototype || !cpu || !statement || !target)
        return false;
    if (!localRangeStartsKnown) {
        localRangeStartsKnown = true;
        SymbolList symbols;
        prototype->collectLocals(symbols);
        for (int i = 0; i < symbols.count(); i++) {
            Symbol *local = symbols.data()[i];
            Variable *v = local->kind == SymVariable ? static_cast<Variable *>(local) : nullptr;
            if (!v || !v->type || prototype->parameters.indexOf(v) >= 0)
                continue;
            for (int k = 0; k < v->locations.count(); k++) {
                const VariableLocation *entry = v->locations.data()[k];
                if (entry->length > 0 && entry->location && entry->location->kind == LocRegister)
                    localRangeStarts.push_back({entry->start.value(), entry, v});
            }
        }
        std::sort(localRangeStarts.begin(), localRangeStarts.end(),
                  [](const LocalRangeStart &a, const LocalRangeStart &b) { return a.start < b.start; });
    }
    if (localRangeStarts.empty())
        return false;
    int reg = -1;
    if (target->kind == LocRegister && !(target->flags & LocInMemory))
        reg = target->reg;
    auto temp = target->kind == LocTemporary ? tempRegisters.find(target->value) : tempRegisters.end();
    if (temp != tempRegisters.end())
        reg = temp->second;
    RegisterDesc *desc = reg >= 0 ? cpu->registerAt(reg) : nullptr;
    if (!desc)
        return false;
    // The ranges that start a little past the address, a bounded few.
    uint64_t address = statement->address.value();
    auto next = std::upper_bound(localRangeStarts.begin(), localRangeStarts.end(), address,
                                 [](uint64_t at, const LocalRangeStart &r) { return at < r.start; });
    CodeAt code(this, block);
    for (int seen = 0; next != localRangeStarts.end() && next->start - address <= 320 && seen < 64;
         ++next, seen++) {
        Type *type = Type::skipTypedefs(next->local->type);
        if (type && desc->size == type->size * 8 && startsRange(cpu, next->entry, reg, address, code))
            return true;
    }
    return false;
}

void Proc::nameListedLocals()
{
    Processor *cpu = file ? file->processor() : nullptr;
    if (!prototype || !cpu)
        return;
    nameArgumentCopies();
    std::vector<Variable *> listed;
    SymbolList symbols;
    prototype->collectLocals(symbols);
    for (int i = 0; i < symbols.count(); i++) {
        Symbol *local = symbols.data()[i];
        Variable *v = local->kind == SymVariable ? static_cast<Variable *>(local) : nullptr;
        if (v && v->locations.count() > 0 && inRegisters(v) && v->type &&
            prototype->parameters.indexOf(v) < 0)
            listed.push_back(v);
    }
    if (listed.empty())
        return;
    TempDefinitions found;
    for (int i = 0; i < blocks.count() && blocks.data()[i]; i++) {
        BasicBlock *block = blocks.data()[i];
        for (int j = 0; j < block->statements.count(); j++)
            collectStmt(block->statements.data()[j], found);
    }
    std::map<const Symbol *, std::vector<uint64_t>> setsOf;
    for (const auto &set : found.sets)
        setsOf[set.first].push_back(set.second);
    std::set<const Variable *> taken;
    CodeAt code(this);
    // Whether a statement that sets the temporary sets the local.
    auto setsLocal = [&](const Variable *local, const Variable *temp, int reg, HoldsMode mode) {
        auto sets = setsOf.find(temp);
        for (size_t k = 0; sets != setsOf.end() && k < sets->second.size(); k++)
            if (holdsAt(cpu, local, reg, sets->second[k], code, mode))
                return true;
        return false;
    };
    for (Variable *local : listed) {
        if (found.named.count(local))
            continue;
        Type *type = Type::skipTypedefs(local->type);
        // The temporaries set where the local is in their register; where
        // several are, the one whose value the instruction leaves inside a
        // range, as the instruction that ends a range may set another.
        std::vector<std::pair<Variable *, int>> holding;
        for (int i = 0; i < variables.count() && holding.size() < 8; i++) {
            Variable *temp = variables.data()[i];
            const Location *where = temp && temp->locations.count() ? temp->locations.data()[0]->location
                                                                     : nullptr;
            if (!where || where->kind != LocTemporary || taken.count(temp))
                continue;
            auto reg = tempRegisters.find(where->value);
            RegisterDesc *desc = reg == tempRegisters.end() ? nullptr : cpu->registerAt(reg->second);
            if (!desc || !type || desc->size != type->size * 8)
                continue;
            if (setsLocal(local, temp, reg->second, HoldsAnywhere))
                holding.emplace_back(temp, reg->second);
        }
        if (holding.size() > 1) {
            std::vector<std::pair<Variable *, int>> leaving;
            for (const auto &temp : holding)
                if (setsLocal(local, temp.first, temp.second, HoldsLeft))
                    leaving.push_back(temp);
            if (leaving.size() == 1)
                holding = leaving;
        }
        Variable *chosen = holding.size() == 1 ? holding[0].first : nullptr;
        bool several = holding.size() > 1;
        if (!chosen && !several && nameRegisterLocal(this, cpu, local, found, code))
            continue;
        if (!chosen || several)
            continue;
        renamedFrom = chosen;
        renamedTo = local;
        forEachStmt(renameSymbol);
        found.named.insert(local);
        taken.insert(chosen);
    }
    renamedFrom = nullptr;
    renamedTo = nullptr;
}
