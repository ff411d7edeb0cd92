// The names a procedure's printed statements use, and whether the printed C
// assigns each before it reads it.
#include "engine/BodyNames.h"

#include <cstdio>

#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/CPrinter.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

// The name a node prints under when it is a register or a temporary of its
// own (as the C printer writes them), with the width and kind of its value.
static bool ownName(const ExprNode *node, std::string &text, int &bits, bool &floating,
                    bool &machineFlags)
{
    char buffer[48];
    floating = machineFlags = false;
    if (node->op == OpTemp) {
        std::snprintf(buffer, sizeof buffer, "_t%d", (int)(int32_t)node->value);
        text = buffer;
        // Zero means the width is unknown; typeOfWidth falls to its default for it, so an untyped
        // temporary is taken as "int".
        bits = 0;
        return true;
    }
    const Location *where = node->location;
    // A location in memory prints under no register or temporary name, so such a node is left to
    // its caller as having no name.
    if ((node->op != OpLoc && node->op != OpParamLoc) || !where || (where->flags & LocInMemory))
        return false;
    if (where->kind == LocTemporary) {
        // The same text as for an OpTemp node with that number, so both forms of temporary 3 meet
        // under the one name "_t3".
        std::snprintf(buffer, sizeof buffer, "_t%d", (int)(int32_t)where->value);
        text = buffer;
        bits = where->size * 8;
        return true;
    }
    Processor *cpu = currentProc && currentProc->file ? currentProc->file->processor() : nullptr;
    RegisterDesc *desc = where->kind == LocRegister && cpu ? cpu->registerAt(where->reg) : nullptr;
    if (!desc)
        return false;
    text = registerPrefix(currentProc, where->reg);
    text += desc->name.c_str();
    bits = desc->size;
    floating = desc->kind == 3 || (desc->flags & RegFloat);
    // x86 names its flags register without marking it.
    machineFlags = (desc->flags & RegFlags) || desc->name.equals("eflags");
    return true;
}

// Widths without a case of their own, 0 and 32 among them, give "int"; a floating width other than
// 32 or 64 gives "long double".
const char *typeOfWidth(int bits, bool floating)
{
    if (floating)
        return bits == 32 ? "float" : bits == 64 ? "double" : "long double";
    switch (bits) {
    case 8: return "char";
    case 16: return "short";
    case 64: return "long long";
    default: return "int";
    }
}

// The key a followed variable is indexed under: no printed name has it.
static std::string variableKey(const Symbol *symbol)
{
    char text[32];
    std::snprintf(text, sizeof text, "@%p", (const void *)symbol);
    return text;
}

// Gives the node's position in names, or -1 when it is neither a followed variable nor a register
// or temporary, or when addNames never met it. Callers take -1 to mean that the operands are to be
// walked instead.
int BodyNames::nameOf(const ExprNode *node) const
{
    std::string text;
    int bits;
    bool floating, machineFlags;
    if (node->op == OpSymbol && node->symbol && flowVariables.count(node->symbol))
        text = variableKey(node->symbol);
    else if (!ownName(node, text, bits, floating, machineFlags))
        return -1;
    auto found = index.find(text);
    return found == index.end() ? -1 : found->second;
}

// Returns the position of the name, making it on first sight. A text seen again keeps the
// location, width and kind of its first node; only the types gathered in addNames grow.
int BodyNames::addName(const std::string &text, const ExprNode *node, int bits, bool floating,
                       bool machineFlags)
{
    auto found = index.find(text);
    if (found != index.end())
        return found->second;
    Name name;
    name.text = text;
    name.variable = nullptr;
    if (node->location) {
        String shown;
        node->location->print(shown);
        name.where = shown.c_str();
    } else {
        name.where = text;
    }
    name.bits = bits;
    name.floating = floating;
    name.machineFlags = machineFlags;
    name.escapes = name.assigned = name.readFirst = name.assignedFirst = false;
    // Stored before the push, while the size is still the position the new name will get.
    index[text] = (int)names.size();
    names.push_back(name);
    return (int)names.size() - 1;
}

void BodyNames::addNames(const ExprNode *node)
{
    if (!node)
        return;
    // A node may be its own operand; following it would recurse without end.
    if (node->left != node)
        addNames(node->left);
    if (node->right != node)
        addNames(node->right);
    if (node->op == OpSymbol && node->symbol) {
        symbols.insert(node->symbol);
        // Followed variables get their name here but no type text, as the return comes before the
        // types are filled in. Their assignedFirst therefore stays false, and readFirst is what
        // answers for them.
        if (flowVariables.count(node->symbol))
            names[addName(variableKey(node->symbol), node, 0, false, false)].variable = node->symbol;
        return;
    }
    std::string text;
    int bits;
    bool floating, machineFlags;
    if (!ownName(node, text, bits, floating, machineFlags))
        return;
    // The reference points into a growing vector; it holds because nothing below adds another
    // name.
    Name &name = names[addName(text, node, bits, floating, machineFlags)];
    // The printer reads a node without a type as C's signed int of its
    // width; a declaration must give every node the type it prints for.
    String type;
    if (node->type)
        Type::print(node->type, type, false, true);
    else
        type = typeOfWidth(bits, floating);
    // Each distinct text counts. A 32-bit register seen once without a type ("int") and once with
    // a type that prints otherwise has two texts, and collect then refuses it assignedFirst.
    name.types.insert(type.c_str());
}


// Set while collect gathers names and null otherwise: the callback is a plain function and has no
// other way to reach the object.
BodyNames *BodyNames::collecting;

ExprNode *BodyNames::addNamesOfRoot(ExprNode *root)
{
    collecting->addNames(root);
    return root;
}

bool BodyNames::readFirst(const Variable *variable, const String &name) const
{
    // The variable's own entry is asked first. If it is not followed, escapes or has no early
    // read, the register or temporary printing under the same text may still have one.
    auto found = index.find(variableKey(variable));
    if (found != index.end() && names[found->second].readFirst && !names[found->second].escapes)
        return true;
    found = index.find(name.c_str());
    return found != index.end() && names[found->second].readFirst;
}

bool BodyNames::uses(const Variable *variable, const String &name) const
{
    if (symbols.count(variable))
        return true;
    return index.count(name.c_str()) != 0;
}

// Keeps what is assigned on both sides: {1,0,1} joined with {1,1,0} gives {1,0,0}. other must be
// at least as long as into, which is why states are sized by names.size().
void BodyNames::join(State &into, const State &other)
{
    for (size_t i = 0; i < into.size(); i++)
        into[i] = into[i] && other[i];
}

void BodyNames::read(int name)
{
    // After a jump the state is all true, so a read in code that no path reaches marks nothing.
    if (name >= 0 && !state[name])
        names[name].readFirst = true;
}

// Called at each return as the walk meets it. "return 0" and then "return v & 0xffffffff" ends
// with returnsZeroExtended true; two constants leave it false for want of a masked value. A return
// without a value, or with a plain one, makes it false for good, since zeroExtendable can't come
// back once anyReturn is set.
void BodyNames::noteReturn(const ExprNode *value)
{
    if (!returned)
        returned = value;
    bool masked = value && value->op == OpAnd && value->right && value->right != value &&
                  isConstNode(value->right) && constValue(value->right) == 0xffffffffLL;
    bool small = value && isConstNode(value) && constValue(value) >= 0 && constValue(value) <= 0xffffffffLL;
    // Constants alone may be anything (a null pointer): one masked value
    // tells that the procedure returns a 32-bit value.
    zeroExtendable = (masked || small) && (zeroExtendable || !anyReturn);
    anyMasked = anyMasked || masked;
    anyReturn = true;
    returnsZeroExtended = zeroExtendable && anyMasked;
}

void BodyNames::jumpTo(int label)
{
    if (label < 0)
        return;
    if ((size_t)label >= pending.size())
        pending.resize(label + 1);
    // An empty entry means that no jump to the label was seen yet. It starts as all true, so the
    // first join leaves just the state of this jump.
    if (pending[label].empty())
        pending[label].assign(names.size(), true);
    join(pending[label], state);
}

// Reads before writes, as C evaluates them: the value of an assignment
// before its target, the left operand of && and || before the right one,
// which may not run, and the condition of ?: before the arm that runs.
void BodyNames::expression(const ExprNode *node)
{
    if (!node)
        return;
    // A name met here is being read. Targets of assignments do not come this way, as the cases
    // below look them up themselves.
    int name = nameOf(node);
    if (name >= 0) {
        read(name);
        return;
    }
    switch (node->op) {
    case OpAssign:
    case OpPreInc:
    case OpPreDec:
    case OpPostInc:
    case OpPostDec: {
        if (node->op == OpAssign)
            expression(node->right);
        int target = node->left ? nameOf(node->left) : -1;
        // The target is no followed name, such as a store through a pointer: the expressions that
        // make up its address are read, and no name becomes assigned.
        if (target < 0) {
            expression(node->left);
            return;
        }
        // x++ needs the old value, so with x unset it counts as read first although it also
        // assigns.
        if (node->op != OpAssign)
            read(target);
        // Marked after the right side was walked, so "a = a + 1" with a unset still counts as a
        // read before the assignment.
        state[target] = true;
        names[target].assigned = true;
        return;
    }
    case OpLogicalAnd:
    case OpLogicalOr: {
        expression(node->left);
        State before = state;
        expression(node->right);
        // Assignments in the right operand are dropped because it may be skipped, while reads
        // found there stay noted. In "c && (a = 1)" a is not assigned afterwards.
        state = before;
        return;
    }
    // The condition is on the left, and the node on the right holds the two arms as its own
    // operands. Both arms start from the state after the condition, and a name is assigned
    // afterwards only if both assign it.
    case OpSelect: {
        expression(node->left);
        State before = state;
        if (node->right)
            expression(node->right->left);
        State taken = state;
        state = before;
        if (node->right)
            expression(node->right->right);
        join(state, taken);
        return;
    }
    case OpAddrOf:
    case OpMember:
    case OpIndex: {
        // Storage reached by address, member or element is not followed:
        // the variable counts as set wherever that happens.
        int whole = node->left ? nameOf(node->left) : -1;
        if (whole >= 0 && names[whole].variable) {
            const Type *type = Type::skipTypedefs(names[whole].variable->type);
            // Indexing an array reaches into the variable's storage, but indexing a pointer reads
            // the pointer's value, so that falls through to the ordinary read below. An index on a
            // variable without a type is treated as a read too.
            if (node->op != OpIndex || (type && type->kind == TypeArray)) {
                // The variable itself is not walked as a read; only the index or other right
                // operand is. The mark also makes readFirst disregard early reads of the variable
                // found elsewhere.
                names[whole].escapes = true;
                expression(node->right);
                return;
            }
        }
        expression(node->left);
        expression(node->right);
        return;
    }
    case OpIfGoto:
        expression(node->left);
        expression(node->right);
        // The state is recorded for the label and also kept for the code below, since the branch
        // may not be taken.
        if (node->target && node->target->op == OpLabel)
            jumpTo((int)node->target->value);
        return;
    case OpGoto:
        if (!node->right && node->left && node->left->op == OpLabel) {
            jumpTo((int)node->left->value);
        } else {
            // The target is computed, so this state is held for all labels the walk meets from
            // here on, not for one.
            expression(node->left);
            if (!anyLabel)
                anyLabelState.assign(names.size(), true);
            anyLabel = true;
            join(anyLabelState, state);
        }
        unreached();
        return;
    case OpReturn:
        expression(node->left);
        noteReturn(node->left);
        unreached();
        return;
    default:
        if (node->left != node)
            expression(node->left);
        if (node->right != node)
            expression(node->right);
        return;
    }
}

void BodyNames::statements(const StmtList *list, const State *switchHead)
{
    if (!list)
        return;
    for (int i = 0; i < list->items.count(); i++)
        if (const Stmt *s = list->items.data()[i])
            statement(s, switchHead);
}

void BodyNames::statement(const Stmt *s, const State *switchHead)
{
    const ExprNode *root = s->expr ? s->expr->root : nullptr;
    switch (s->kind) {
    case StmtExpr:
    case StmtReturn:
        expression(root);
        if (s->kind == StmtReturn) {
            noteReturn(root);
            unreached();
        }
        break;
    case StmtLabel: {
        int label = Statement::labelId(s->expr);
        // Joins what falls into the label with what jumps to it. Right after a goto the falling
        // state is all true, so the jumps alone decide.
        if (label >= 0 && (size_t)label < pending.size() && !pending[label].empty())
            join(state, pending[label]);
        if (anyLabel)
            join(state, anyLabelState);
        break;
    }
    case StmtGoto:
        jumpTo(Statement::labelId(s->expr));
        unreached();
        break;
    // Both branches start from the state after the condition. "if (c) a = 1; else a = 2;" leaves a
    // assigned; without the else the state before it is joined in, and a is not.
    case StmtIf: {
        expression(root);
        State before = state;
        statements(s->body, nullptr);
        State taken = state;
        state = before;
        statements(s->elseBody, nullptr);
        join(state, taken);
        break;
    }
    case StmtWhile:
    case StmtFor:
    case StmtSwitch: {
        // The body may not run: what follows sees the state before it, and
        // every break or continue inside has at least that state.
        if (s->kind == StmtFor)
            expression(s->initExpr ? s->initExpr->root : nullptr);
        expression(root);
        State before = state;
        // Both states start as all true, the neutral value for join, so they end as what the
        // breaks and continues have in common.
        scopes.push_back(Scope{s->kind == StmtSwitch, State(names.size(), true),
                               State(names.size(), true)});
        statements(s->body, s->kind == StmtSwitch ? &before : nullptr);
        if (s->kind == StmtFor) {
            // A continue in a for loop goes to the step, so the step may rely only on names set
            // both at the end of the body and at each continue.
            join(state, scopes.back().continues);
            expression(s->step ? s->step->root : nullptr);
        }
        // A loop whose condition is always true ("while(1)") is left only
        // through its breaks; a switch that takes every value leaves through
        // its breaks or the end of its body, never past it untouched.
        bool endless = s->kind == StmtWhile && root && isConstNode(root) && constValue(root) != 0;
        // "while (1) { a = 1; if (c) break; }" leaves a assigned, which "while (c) a = 1;" does
        // not. With no break at all the state stays all true: the code after the loop is not
        // reached.
        if (endless)
            state = scopes.back().breaks;
        else if (s->kind == StmtSwitch && (s->flags & StmtExhaustive))
            join(state, scopes.back().breaks);
        else
            state = before;
        scopes.pop_back();
        break;
    }
    // The body runs before the condition is tested, so its assignments hold afterwards. Continues
    // are joined before the condition, which they still reach, and breaks after it, as they skip
    // it: in "do { if (c) break; a = 1; } while (a);" the condition reads a set, yet a is unset
    // after the loop.
    case StmtDoWhile: {
        scopes.push_back(Scope{false, State(names.size(), true), State(names.size(), true)});
        statements(s->body, nullptr);
        join(state, scopes.back().continues);
        expression(root);
        join(state, scopes.back().breaks);
        scopes.pop_back();
        break;
    }
    case StmtCase:
        // A case is entered from the head of the switch as well as from the case above. With "case
        // 1: a = 1; case 2: b = a;" the join takes a away again at case 2, so its read counts as
        // first.
        if (switchHead)
            join(state, *switchHead);
        statements(s->body, switchHead);
        break;
    case StmtBreak:
    case StmtContinue:
        for (int i = (int)scopes.size() - 1; i >= 0; i--) {
            // A continue inside a switch belongs to the loop around it, while a break takes the
            // innermost scope of either kind.
            if (s->kind == StmtContinue && scopes[i].isSwitch)
                continue;
            join(s->kind == StmtBreak ? scopes[i].breaks : scopes[i].continues, state);
            break;
        }
        unreached();
        break;
    case StmtBlock:
        // The head is passed on so that cases within braces are still joined with it.
        statements(s->body, switchHead);
        break;
    default:
        break;
    }
}

// Works in two passes: the first finds all names, the second follows the assignments. The order
// matters because every state is a vector with one entry per name and must not be outgrown.
// flowVariables has to be filled before the call, as variables not in it get no entry to follow.
void BodyNames::collect(const PtrArray<BasicBlock> &blocks)
{
    collecting = this;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        for (int j = 0; j < b->statements.count(); j++)
            if (Stmt *s = b->statements.data()[j])
                s->forEachExpr(addNamesOfRoot);
    }
    collecting = nullptr;

    // The printed blocks follow each other as one statement list.
    state.assign(names.size(), false);
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        for (int j = 0; j < b->statements.count(); j++)
            if (Stmt *s = b->statements.data()[j])
                statement(s, nullptr);
    }
    // Settled last, since a read on a later path can still spoil a name. A single type text is
    // required so that one declaration suits all the nodes.
    for (Name &name : names)
        name.assignedFirst = name.assigned && !name.readFirst && !name.machineFlags &&
                             name.types.size() == 1;
}
