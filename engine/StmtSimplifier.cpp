#include "engine/StmtSimplifier.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/StructRecords.h"

StmtLabelTable stmtLabelTable;

StmtLabelEntry *StmtLabelTable::find(int number) const
{
    auto found = byNumber.find(number);
    return found == byNumber.end() ? nullptr : found->second;
}

StmtLabelEntry *StmtLabelTable::findOrAdd(int number, Stmt *statement)
{
    StmtLabelEntry *entry = find(number);
    if (entry)
        return entry;
    entry = new StmtLabelEntry();
    entry->number = number;
    entry->label = statement;
    entries.append(entry);
    byNumber.emplace(number, entry);
    return entry;
}

void StmtLabelTable::clear()
{
    for (int i = 0; i < entries.count(); i++) {
        entries.data()[i]->gotos.release();
        delete entries.data()[i];
    }
    entries.release();
    byNumber.clear();
}

void insertAt(PtrArray<Stmt> &list, int index, Stmt *s)
{
    list.append(s);
    Stmt **items = list.data();
    for (int i = list.count() - 1; i > index; i--)
        items[i] = items[i - 1];
    items[index] = s;
}

namespace {

// The top-level working list and the blocks its statements belong to: a goto
// moved into the working list goes into its block's array too.
StmtList *topLevelList;
BlockList *topLevelBlocks;

int labelOf(const Stmt *s) { return Statement::labelId(s ? s->expr : nullptr); }

void neutralize(Stmt *s)
{
    s->kind = StmtExpr;
    s->expr = nullptr;
    s->body = nullptr;
    s->elseBody = nullptr;
}

bool isReturn(const Stmt *s)
{
    if (s->kind == StmtReturn)
        return true;
    return s->kind == StmtExpr && s->expr && s->expr->root && s->expr->root->op == OpReturn;
}

bool hasRealStatement(const StmtList *list)
{
    return list && list->lastReal();
}

Stmt *firstRealOf(const StmtList *list)
{
    int index;
    return list ? list->firstReal(index) : nullptr;
}

bool isConstOne(const Statement *e)
{
    return e && e->root && e->root->op == OpConst && e->root->value == 1;
}


void removeStmt(StmtList *list, const Stmt *s)
{
    int at = list->items.indexOf(s);
    if (at >= 0)
        list->items.erase(at);
}

// Whether a label statement lies anywhere inside: such a statement may be
// jumped into and is never unreachable code.
bool containsLabel(const Stmt *s)
{
    if (!s)
        return false;
    if (s->kind == StmtLabel)
        return true;
    const StmtList *lists[] = {s->body, s->elseBody};
    for (const StmtList *list : lists) {
        if (!list)
            continue;
        for (int i = 0; i < list->items.count(); i++)
            if (containsLabel(list->items.data()[i]))
                return true;
    }
    return false;
}

// A label lets control back into a run of dead statements, and a loop may
// be entered at its head; an empty loop has nothing to enter, so behind a
// goto or return it is as dead as the rest ("goto L7; do { } while(1); L7:").
bool endsUnreachableRun(const Stmt *s)
{
    bool loop = s->kind == StmtDoWhile || s->kind == StmtWhile || s->kind == StmtFor;
    return s->kind == StmtLabel || (loop && hasRealStatement(s->body)) || containsLabel(s);
}

// Whether control never leaves the statement at its end: a return, a goto,
// or an if whose branches both end so.
bool neverFallsThrough(const Stmt *s, int depth = 0)
{
    if (!s || depth > 64)
        return false;
    if (isReturn(s) || s->kind == StmtGoto)
        return true;
    if (s->kind != StmtIf || !s->body || !s->elseBody)
        return false;
    return neverFallsThrough(s->body->lastReal(), depth + 1) &&
           neverFallsThrough(s->elseBody->lastReal(), depth + 1);
}

// The statements after the one at the index, up to the next place one can
// jump to, are never reached: a return of a register nothing set after
// if-else branches that both return, for one.
void dropUnreachableAfter(PtrArray<Stmt> &items, int index)
{
    for (int k = index + 1; k < items.count(); k++) {
        Stmt *s = items.data()[k];
        if (s && endsUnreachableRun(s))
            break;
        if (s) {
            StmtList::unregisterGoto(s);
            neutralize(s);
        }
    }
}

// The goto moved behind an if of the top-level list follows that if in its
// block's own array as well.
void mirrorInsertAfter(const Stmt *anchor, Stmt *moved)
{
    if (!topLevelBlocks)
        return;
    for (int i = 0; i < topLevelBlocks->count(); i++) {
        BasicBlock *b = topLevelBlocks->data()[i];
        int at = b ? b->statements.indexOf(anchor) : -1;
        if (at >= 0) {
            insertAt(b->statements, at + 1, moved);
            return;
        }
    }
}

} // namespace

void StmtList::collectLabels(StmtList *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            break;
        switch (s->kind) {
        case StmtLabel:
            stmtLabelTable.findOrAdd(labelOf(s), s)->label = s;
            break;
        case StmtGoto:
            stmtLabelTable.findOrAdd(labelOf(s), s)->gotos.append(s);
            break;
        case StmtIf:
            collectLabels(s->elseBody);
            collectLabels(s->body);
            break;
        case StmtDoWhile:
        case StmtWhile:
        case StmtFor:
        case StmtSwitch:
        case StmtCase:
            collectLabels(s->body);
            break;
        default:
            break;
        }
    }
}

void StmtList::unregisterGoto(Stmt *statement)
{
    if (!statement || statement->kind != StmtGoto || !statement->expr || !statement->expr->root)
        return;
    StmtLabelEntry *entry = stmtLabelTable.find((int)statement->expr->root->value);
    if (!entry)
        return;
    int at = entry->gotos.indexOf(statement);
    if (at >= 0)
        entry->gotos.erase(at);
}

void StmtList::dropUnreferencedLabel(int labelNumber)
{
    StmtLabelEntry *entry = stmtLabelTable.find(labelNumber);
    // Until a label is met the entry holds a goto in its place; that one is
    // never removed as if it were the label.
    if (entry && !entry->gotos.count() && entry->label && entry->label->kind == StmtLabel) {
        entry->label->kind = StmtExpr;
        entry->label->expr = nullptr;
    }
}

void StmtList::dropUnreferencedLabel(Stmt *statement)
{
    if (statement && statement->kind == StmtLabel)
        dropUnreferencedLabel(labelOf(statement));
}

void StmtList::convertLoopExits(StmtList *list, Stmt *exitLabel, Stmt *headLabel)
{
    if (!list)
        return;
    for (int i = 0; i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        if (s->kind == StmtIf) {
            convertLoopExits(s->elseBody, exitLabel, headLabel);
            convertLoopExits(s->body, exitLabel, headLabel);
        } else if (s->kind == StmtSwitch) {
            convertLoopExits(s->body, nullptr, headLabel);
        } else if (s->kind == StmtCase) {
            // A break there would leave the switch; the switch passed no
            // exit label down.
            convertLoopExits(s->body, exitLabel, headLabel);
        } else if (s->kind == StmtGoto) {
            if (s->sameTarget(exitLabel)) {
                unregisterGoto(s);
                dropUnreferencedLabel(exitLabel);
                s->kind = StmtBreak;
                s->expr = nullptr;
            } else if (s->sameTarget(headLabel)) {
                unregisterGoto(s);
                dropUnreferencedLabel(headLabel);
                s->kind = StmtContinue;
                s->expr = nullptr;
            }
        }
    }
}

namespace {

// The gotos to the label in the list, ifs and cases included, become
// breaks; a loop or switch inside binds a break of its own and is skipped.
void breakOutOfSwitch(StmtList *list, Stmt *label)
{
    if (!list || !label)
        return;
    for (int i = 0; i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        if (s->kind == StmtIf) {
            breakOutOfSwitch(s->body, label);
            breakOutOfSwitch(s->elseBody, label);
        } else if (s->kind == StmtCase) {
            breakOutOfSwitch(s->body, label);
        } else if (s->kind == StmtGoto && s->sameTarget(label)) {
            StmtList::unregisterGoto(s);
            s->kind = StmtBreak;
            s->expr = nullptr;
        }
    }
}

// The label that starts the list, past empty statements.
Stmt *leadingLabel(const StmtList *list)
{
    for (int i = 0; list && i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (s && s->kind == StmtLabel)
            return s;
        if (s && !s->isEmpty())
            return nullptr;
    }
    return nullptr;
}

// The goto that is all a case does (its body may also hold a label), else
// null.
Stmt *onlyJumpOf(const Stmt *c)
{
    Stmt *jump = nullptr;
    for (int i = 0; c->body && i < c->body->items.count(); i++) {
        Stmt *s = c->body->items.data()[i];
        if (!s || s->isEmpty() || s->kind == StmtLabel)
            continue;
        if (jump || s->kind != StmtGoto)
            return nullptr;
        jump = s;
    }
    return jump;
}

// A case that only jumps to the label starting another case's body shares
// that body: it moves, empty, right before that case and falls into it
// ("case 1: case 2: ..."). A case whose own body is such a jump stays the
// target, so no case is moved next to one that moves as well.
void shareCaseBodies(Stmt *sw)
{
    PtrArray<Stmt> &cases = sw->body->items;
    int n = cases.count();
    std::unordered_map<int, int> caseByLabel;
    std::vector<Stmt *> jumps(n, nullptr);
    for (int i = 0; i < n; i++) {
        Stmt *c = cases.data()[i];
        if (!c || c->kind != StmtCase || !c->body)
            continue;
        jumps[i] = onlyJumpOf(c);
        if (Stmt *label = leadingLabel(c->body))
            caseByLabel.emplace(labelOf(label), i);
    }
    std::vector<int> target(n, -1);
    bool any = false;
    for (int i = 0; i < n; i++) {
        auto found = jumps[i] ? caseByLabel.find(labelOf(jumps[i])) : caseByLabel.end();
        if (found == caseByLabel.end() || found->second == i || jumps[found->second])
            continue;
        target[i] = found->second;
        any = true;
    }
    if (!any)
        return;
    std::vector<std::vector<Stmt *>> sharing(n);
    for (int i = 0; i < n; i++)
        if (target[i] >= 0)
            sharing[target[i]].push_back(cases.data()[i]);
    std::vector<Stmt *> order;
    for (int i = 0; i < n; i++) {
        if (target[i] >= 0)
            continue;
        if (sharing[i].empty()) {
            order.push_back(cases.data()[i]);
            continue;
        }
        // The group's values in ascending order, a default last: the body
        // stays with the group's last case.
        std::vector<Stmt *> group = sharing[i];
        group.push_back(cases.data()[i]);
        std::vector<Statement *> values;
        for (Stmt *c : group)
            values.push_back(c->expr);
        std::stable_sort(values.begin(), values.end(), [](const Statement *a, const Statement *b) {
            bool constA = a && isConstNode(a->root), constB = b && isConstNode(b->root);
            if (constA != constB)
                return constA;
            return constA && constValue(a->root) < constValue(b->root);
        });
        for (size_t k = 0; k < group.size(); k++)
            group[k]->expr = values[k];
        order.insert(order.end(), group.begin(), group.end());
    }
    for (int i = 0; i < n; i++)
        if (target[i] >= 0) {
            Stmt *jump = jumps[i];
            int label = labelOf(jump);
            StmtList::unregisterGoto(jump);
            neutralize(jump);
            StmtList::dropUnreferencedLabel(label);
        }
    cases.clear();
    for (Stmt *c : order)
        cases.append(c);
}

void fallIntoNextCases(Stmt *sw)
{
    PtrArray<Stmt> &cases = sw->body->items;
    for (int i = 0; i + 1 < cases.count(); i++) {
        Stmt *c = cases.data()[i], *next = cases.data()[i + 1];
        if (!c || !next || c->kind != StmtCase || next->kind != StmtCase || !c->body)
            continue;
        Stmt *last = c->body->lastReal();
        Stmt *label = leadingLabel(next->body);
        if (last && last->kind == StmtGoto && last->sameTarget(label)) {
            StmtList::unregisterGoto(last);
            neutralize(last);
            StmtList::dropUnreferencedLabel(label);
        }
    }
}

} // namespace

// The label control reaches first when it enters the statement: the
// leading label of a loop's body, through loops nested first in it; a
// while loop's only when its condition is the constant 1.
static Stmt *loopEntryLabel(Stmt *s)
{
    for (int depth = 0; s && depth < 64; depth++) {
        if (s->kind == StmtLabel)
            return s;
        bool entered = s->kind == StmtDoWhile || (s->kind == StmtWhile && isConstOne(s->expr));
        if (!entered || !s->body)
            return nullptr;
        Stmt *first = nullptr;
        for (int i = 0; i < s->body->items.count() && !first; i++) {
            Stmt *item = s->body->items.data()[i];
            if (item && (item->kind == StmtLabel || !item->isEmpty()))
                first = item;
        }
        s = first;
    }
    return nullptr;
}

// Whether a break in the list leaves the loop that holds it: loops and
// switches inside bind their own.
static bool hasLoopBreak(const StmtList *list)
{
    for (int i = 0; list && i < list->items.count(); i++) {
        const Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        if (s->kind == StmtBreak)
            return true;
        if (s->kind == StmtIf && (hasLoopBreak(s->body) || hasLoopBreak(s->elseBody)))
            return true;
    }
    return false;
}

// Control never goes on behind the statement: a transfer, an if whose
// branches both end in one, or an endless loop that nothing breaks.
static bool endsControl(const Stmt *s)
{
    if (!s)
        return false;
    if (isReturn(s) || s->kind == StmtGoto || s->kind == StmtBreak || s->kind == StmtContinue)
        return true;
    if (s->kind == StmtIf)
        return s->body && s->elseBody && endsControl(s->body->lastReal()) &&
               endsControl(s->elseBody->lastReal());
    if ((s->kind == StmtWhile || s->kind == StmtDoWhile) && isConstOne(s->expr))
        return !hasLoopBreak(s->body);
    return false;
}

namespace {

// The statement a label stands right before, when a goto there can be
// that statement instead: a return anywhere, a continue or a break only
// where it leaves the same loop or switch (`context`).
struct LabelledJump {
    Stmt *statement;
    const Stmt *context;
};
typedef std::unordered_map<int, LabelledJump> LabelledJumps;

// The innermost loop a continue leaves, and the innermost loop or switch a
// break leaves, for the statements of a list.
struct JumpContext {
    const Stmt *loop;
    const Stmt *breakable;

    JumpContext inside(const Stmt *s) const
    {
        if (s->kind == StmtWhile || s->kind == StmtDoWhile || s->kind == StmtFor)
            return JumpContext{s, s};
        if (s->kind == StmtSwitch)
            return JumpContext{loop, s};
        return *this;
    }
};

void collectLabelledJumps(StmtList *list, JumpContext context, LabelledJumps &jumps)
{
    for (int i = 0; list && i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        if (s->kind == StmtLabel) {
            Stmt *next = nullptr;
            for (int k = i + 1; k < list->items.count() && !next; k++) {
                Stmt *t = list->items.data()[k];
                if (t && t->kind != StmtLabel && !t->isEmpty())
                    next = t;
            }
            if (next && isReturn(next))
                jumps[labelOf(s)] = LabelledJump{next, nullptr};
            else if (next && next->kind == StmtContinue)
                jumps[labelOf(s)] = LabelledJump{next, context.loop};
            else if (next && next->kind == StmtBreak)
                jumps[labelOf(s)] = LabelledJump{next, context.breakable};
        }
        JumpContext inner = context.inside(s);
        collectLabelledJumps(s->body, inner, jumps);
        collectLabelledJumps(s->elseBody, inner, jumps);
    }
}

// A goto to a return is that return: the machine state at the goto is the
// state at the label. A goto to a continue or break of the same loop or
// switch is that continue or break.
void jumpInPlace(StmtList *list, JumpContext context, const LabelledJumps &jumps)
{
    for (int i = 0; list && i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        auto found = s->kind == StmtGoto ? jumps.find(labelOf(s)) : jumps.end();
        if (found != jumps.end()) {
            const LabelledJump &jump = found->second;
            int kind = jump.statement->kind;
            bool leaves = isReturn(jump.statement) ||
                          (kind == StmtContinue && jump.context == context.loop) ||
                          (kind == StmtBreak && jump.context == context.breakable);
            if (!leaves)
                continue;
            int label = labelOf(s);
            StmtList::unregisterGoto(s);
            if (isReturn(jump.statement)) {
                becomeReturn(s, jump.statement);
            } else {
                s->kind = kind;
                s->expr = nullptr;
            }
            StmtList::dropUnreferencedLabel(label);
            continue;
        }
        JumpContext inner = context.inside(s);
        jumpInPlace(s->body, inner, jumps);
        jumpInPlace(s->elseBody, inner, jumps);
    }
}

} // namespace

// The only statement of the list besides empty ones, or null.
static Stmt *onlyStatement(const StmtList *list)
{
    Stmt *only = nullptr;
    for (int i = 0; list && i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s || (s->kind != StmtLabel && s->isEmpty()))
            continue;
        if (only)
            return nullptr;
        only = s;
    }
    return only;
}

// Whether the range check `condition` sends every value that no case of the
// switch names, and only such values, elsewhere: it tests the switch's own
// value against a bound above every case.
static bool checksRange(const ExprNode *condition, const Stmt *sw, bool switchOnTrue)
{
    const ExprNode *limit = condition ? skipCasts(condition->right) : nullptr;
    if (!condition || !condition->left || !isConstNode(limit) || !sw->expr ||
        !ExprNode::equals(condition->left, sw->expr->root))
        return false;
    int64_t bound = constValue(limit);
    int op = condition->op;
    // The values past the bound: above it for >, from it on for >=; the
    // switch's branch tests the opposite.
    int64_t firstOutside;
    if ((!switchOnTrue && op == OpGt) || (switchOnTrue && op == OpLe))
        firstOutside = bound + 1;
    else if ((!switchOnTrue && op == OpGe) || (switchOnTrue && op == OpLt))
        firstOutside = bound;
    else
        return false;
    for (int i = 0; i < sw->body->items.count(); i++) {
        const Stmt *c = sw->body->items.data()[i];
        if (c && c->kind == StmtCase && c->expr &&
            (!isConstNode(c->expr->root) || constValue(c->expr->root) < 0 ||
             constValue(c->expr->root) >= firstOutside))
            return false;
    }
    return true;
}

// "if (x > n) { L: d } else switch (x) { ... default: goto L; }" is the
// switch with d as its default, when nothing else jumps to L and d holds no
// break that the switch would take for its own. True when the if became
// that switch.
static bool foldRangeCheck(Stmt *ifs)
{
    for (int side = 0; side < 2; side++) {
        StmtList *withSwitch = side ? ifs->body : ifs->elseBody;
        StmtList *outside = side ? ifs->elseBody : ifs->body;
        Stmt *sw = onlyStatement(withSwitch);
        if (!sw || sw->kind != StmtSwitch || !sw->body || !outside || hasLoopBreak(outside) ||
            !checksRange(ifs->expr ? ifs->expr->root : nullptr, sw, side == 1))
            continue;
        Stmt *label = nullptr;
        for (int i = 0; i < outside->items.count() && !label; i++) {
            Stmt *s = outside->items.data()[i];
            if (s && s->kind == StmtLabel)
                label = s;
            else if (s && !s->isEmpty())
                break;
        }
        Stmt *fallback = nullptr;
        for (int i = 0; i < sw->body->items.count(); i++) {
            Stmt *c = sw->body->items.data()[i];
            if (c && c->kind == StmtCase && !c->expr)
                fallback = c;
        }
        Stmt *jump = fallback ? onlyStatement(fallback->body) : nullptr;
        StmtLabelEntry *entry = label ? stmtLabelTable.find(labelOf(label)) : nullptr;
        if (!jump || jump->kind != StmtGoto || !jump->sameTarget(label) || !entry || entry->gotos.count() != 1)
            continue;
        StmtList::unregisterGoto(jump);
        StmtList::dropUnreferencedLabel(label);
        fallback->body = outside;
        outside->parent = fallback;
        // The if itself becomes the switch: the lists that hold it, a
        // block's own array among them, then hold the switch.
        ifs->kind = StmtSwitch;
        ifs->expr = sw->expr;
        ifs->body = sw->body;
        ifs->body->parent = ifs;
        ifs->elseBody = nullptr;
        return true;
    }
    return false;
}

// No statement and no label.
static bool isEmptyList(const StmtList *list)
{
    for (int i = 0; list && i < list->items.count(); i++) {
        const Stmt *s = list->items.data()[i];
        if (s && (s->kind == StmtLabel || !s->isEmpty()))
            return false;
    }
    return true;
}

// A branch of the if that ends with a goto to where control goes after the
// if anyway loses that goto; an if left with an empty then-branch tests the
// opposite and keeps its else-branch only.
static void fallIntoNext(Stmt *ifs, Stmt *next)
{
    Stmt *target = loopEntryLabel(next);
    StmtList *branches[] = {ifs->body, ifs->elseBody};
    for (StmtList *branch : branches) {
        Stmt *last = branch ? branch->lastReal() : nullptr;
        if (last && last->kind == StmtGoto && last->sameTarget(target)) {
            StmtList::unregisterGoto(last);
            neutralize(last);
            StmtList::dropUnreferencedLabel(target);
        }
    }
    if (ifs->elseBody && ifs->elseBody->lastReal() && isEmptyList(ifs->body)) {
        invertBranch(ifs);
        ifs->elseBody = nullptr;
    }
}

// What follows a return, goto, break or continue in its list up to the next
// place one can jump to is never reached; the passes before can leave such
// statements behind when they turn gotos into other transfers.
static void dropUnreachable(StmtList *list)
{
    if (!list)
        return;
    bool dead = false;
    for (int i = 0; i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        if (dead && !endsUnreachableRun(s)) {
            StmtList::unregisterGoto(s);
            neutralize(s);
            continue;
        }
        dead = false;
        // A goto to the label that starts the loop right behind it jumps
        // where control goes anyway.
        Stmt *next = i + 1 < list->items.count() ? list->items.data()[i + 1] : nullptr;
        if (s->kind == StmtGoto && next && s->sameTarget(loopEntryLabel(next))) {
            StmtList::unregisterGoto(s);
            StmtList::dropUnreferencedLabel(labelOf(s));
            neutralize(s);
            continue;
        }
        if (s->kind == StmtIf)
            foldRangeCheck(s);
        if (s->kind == StmtIf && next)
            fallIntoNext(s, next);
        dropUnreachable(s->body);
        dropUnreachable(s->elseBody);
        dead = endsControl(s);
    }
}

// A label printed twice does not compile. Where the structuring placed one
// block's label twice, both places start the same code, so the first one
// serves every goto.
static void dropRepeatedLabels(StmtList *list, std::unordered_set<int> &seen)
{
    if (!list)
        return;
    for (int i = 0; i < list->items.count(); i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        if (s->kind == StmtLabel && !seen.insert(labelOf(s)).second) {
            neutralize(s);
            continue;
        }
        dropRepeatedLabels(s->body, seen);
        dropRepeatedLabels(s->elseBody, seen);
    }
}

void StmtList::convertSwitchExits(StmtList *list, Stmt *follow)
{
    if (!list)
        return;
    int count = list->items.count();
    for (int i = 0; i < count; i++) {
        Stmt *s = list->items.data()[i];
        if (!s)
            continue;
        // What control reaches after s: the label behind it, or for the
        // last statement whatever follows the list.
        Stmt *after = nullptr;
        int k = i + 1;
        while (k < count && list->items.data()[k] && list->items.data()[k]->isEmpty())
            k++;
        if (k < count && list->items.data()[k] && list->items.data()[k]->kind == StmtLabel)
            after = list->items.data()[k];
        else if (k >= count)
            after = follow;
        switch (s->kind) {
        case StmtIf:
            convertSwitchExits(s->body, after);
            convertSwitchExits(s->elseBody, after);
            break;
        case StmtSwitch:
            if (!s->body)
                break;
            for (int c = 0; c < s->body->items.count(); c++) {
                Stmt *cs = s->body->items.data()[c];
                if (cs && cs->body)
                    convertSwitchExits(cs->body, nullptr);
            }
            shareCaseBodies(s);
            fallIntoNextCases(s);
            if (after) {
                breakOutOfSwitch(s->body, after);
                dropUnreferencedLabel(after);
            }
            break;
        case StmtDoWhile:
        case StmtWhile:
        case StmtFor:
        case StmtCase:
            convertSwitchExits(s->body, nullptr);
            break;
        default:
            break;
        }
    }
}

void StmtList::simplifyAll(StmtList *list)
{
    stmtLabelTable.clear();
    collectLabels(list);
    simplify(list);
    convertSwitchExits(list, nullptr);
    LabelledJumps jumps;
    collectLabelledJumps(list, JumpContext{nullptr, nullptr}, jumps);
    jumpInPlace(list, JumpContext{nullptr, nullptr}, jumps);
    dropUnreachable(list);
    std::unordered_set<int> seen;
    dropRepeatedLabels(list, seen);
    // Nothing reads the table after the run.
    stmtLabelTable.clear();
}

namespace {

// The rules of an if statement q at index i of the list; answers the index
// the walk goes on at.
namespace {

// Whether a path through the list's end jumps to the label: its last
// statement is that goto, or an if with such a branch.
bool endsWithJumpTo(const StmtList *list, const Stmt *label, int depth = 0)
{
    const Stmt *last = list && depth < 64 ? list->lastReal() : nullptr;
    if (!last)
        return false;
    if (last->kind == StmtGoto)
        return last->sameTarget(label);
    return last->kind == StmtIf &&
           (endsWithJumpTo(last->body, label, depth + 1) || endsWithJumpTo(last->elseBody, label, depth + 1));
}

// The gotos to the label at the ends of the list's paths go, for control
// falls into the label there; an if left with an empty branch keeps the
// other only.
void dropTailJumps(StmtList *list, Stmt *label, int depth = 0)
{
    Stmt *last = list && depth < 64 ? list->lastReal() : nullptr;
    if (!last)
        return;
    if (last->kind == StmtGoto && last->sameTarget(label)) {
        StmtList::unregisterGoto(last);
        neutralize(last);
        return;
    }
    if (last->kind != StmtIf)
        return;
    dropTailJumps(last->body, label, depth + 1);
    dropTailJumps(last->elseBody, label, depth + 1);
    if (last->elseBody && !hasRealStatement(last->elseBody))
        last->elseBody = nullptr;
    if (last->body && !hasRealStatement(last->body) && last->elseBody) {
        invertBranch(last);
        last->elseBody = nullptr;
    }
}

// if (c) { T } else { L: E } where T never runs on past its end and jumps
// to L at some of its ends: E follows the if, and those jumps fall into
// it. True when E moved.
bool hoistElseEntered(StmtList *list, int i, Stmt *q)
{
    Stmt *label = leadingLabel(q->elseBody);
    if (!label || !neverFallsThrough(q->body->lastReal()) || !endsWithJumpTo(q->body, label))
        return false;
    PtrArray<Stmt> &moved = q->elseBody->items;
    const Stmt *anchor = q;
    int at = i + 1;
    for (int k = 0; k < moved.count(); k++) {
        Stmt *s = moved.data()[k];
        if (!s)
            continue;
        insertAt(list->items, at++, s);
        if (list == topLevelList)
            mirrorInsertAfter(anchor, s);
        anchor = s;
    }
    q->elseBody = nullptr;
    dropTailJumps(q->body, label);
    StmtList::dropUnreferencedLabel(label);
    return true;
}

} // namespace

int simplifyIf(StmtList *list, int i, Stmt *q)
{
    PtrArray<Stmt> &items = list->items;
    Stmt *next = i + 1 < items.count() ? items.data()[i + 1] : nullptr;

    if (q->elseBody) {
        q->elseBody->parent = q;
        StmtList::simplify(q->elseBody);
        if (!hasRealStatement(q->elseBody))
            q->elseBody = nullptr;
    }
    bool toStep5 = false;
    if (q->body) {
        q->body->parent = q;
        StmtList::simplify(q->body);
        if (!hasRealStatement(q->body)) {
            q->body = nullptr;
            toStep5 = true;
        }
    } else if (q->elseBody) {
        invertBranch(q);
    } else {
        toStep5 = true;
    }

    bool toStep6 = false;
    if (!toStep5) {
        // 3: if (c) goto next; else ...; next: inverts to the else branch.
        if (next && next->kind == StmtLabel && q->elseBody) {
            Stmt *first = firstRealOf(q->body);
            if (first && first->kind == StmtGoto && first->sameTarget(next)) {
                invertBranch(q);
                StmtList::unregisterGoto(first);
                q->elseBody = nullptr;
                StmtList::dropUnreferencedLabel(next);
            }
        }
        if (q->elseBody && q->body && hoistElseEntered(list, i, q))
            return i;
        if (!q->elseBody)
            toStep6 = true;
    }

    if (!toStep5 && !toStep6 && q->body && q->elseBody) {
        // 4: both branches end with a goto to the same label: one goto
        // after the if.
        Stmt *a = q->body->lastReal();
        Stmt *b = q->elseBody->lastReal();
        if (a && b && a->kind == StmtGoto && b->kind == StmtGoto && a->expr && b->expr &&
            labelOf(a) == labelOf(b)) {
            StmtList::unregisterGoto(b);
            removeStmt(q->elseBody, b);
            removeStmt(q->body, a);
            insertAt(items, i + 1, a);
            if (list == topLevelList)
                mirrorInsertAfter(q, a);
            // A branch left without code goes, so no empty branch prints.
            if (!hasRealStatement(q->elseBody))
                q->elseBody = nullptr;
            if (!hasRealStatement(q->body)) {
                q->body = nullptr;
                if (q->elseBody)
                    invertBranch(q);
            }
            return i + 1;
        }
    }

    if (!toStep6 && q->elseBody) {
        // 5: an else-list ending in a goto to the label that follows.
        q->elseBody->parent = q;
        if (next && next->kind == StmtLabel && q->elseBody->items.count()) {
            PtrArray<Stmt> &e = q->elseBody->items;
            Stmt *last = e.data()[e.count() - 1];
            if (last && last->kind == StmtGoto && last->sameTarget(next)) {
                e.erase(e.count() - 1);
                if (!e.count())
                    q->elseBody = nullptr;
                StmtList::unregisterGoto(last);
            }
            StmtList::dropUnreferencedLabel(next);
        }
    }

    // 6: a then-list ending in a goto to what follows.
    if (next && q->body) {
        Stmt *last = q->body->lastReal();
        if (last && last->kind == StmtGoto && last->sameTarget(next)) {
            StmtList::unregisterGoto(last);
            removeStmt(q->body, last);
            StmtList::dropUnreferencedLabel(next);
            neutralize(last);
            if (!hasRealStatement(q->body)) {
                invertBranch(q);
                q->elseBody = nullptr;
            }
            return i + 1;
        }
    }

    // 7: a branch ending in a goto to where the following goto goes.
    if (next && next->kind == StmtGoto && next->expr) {
        int n = labelOf(next);
        if (q->body) {
            Stmt *last = q->body->lastReal();
            if (last && last->kind == StmtGoto && labelOf(last) == n) {
                StmtList::unregisterGoto(last);
                if (q->body->items.count() == 1) {
                    q->body = q->elseBody;
                    q->elseBody = nullptr;
                    if (q->expr && q->expr->root)
                        negateCondition(q->expr->root);
                } else {
                    removeStmt(q->body, last);
                }
                StmtList::dropUnreferencedLabel(n);
            }
        }
        if (q->elseBody) {
            Stmt *last = q->elseBody->lastReal();
            if (last && last->kind == StmtGoto && labelOf(last) == n) {
                StmtList::unregisterGoto(last);
                removeStmt(q->elseBody, last);
                if (!q->elseBody->items.count())
                    q->elseBody = nullptr;
                StmtList::dropUnreferencedLabel(n);
            }
        }
        if (!q->elseBody)
            return i + 1;
    }

    // 8
    if (q->elseBody && !q->body)
        invertBranch(q);
    return i + 1;
}

void simplifyDoWhile(Stmt *q, Stmt *next)
{
    q->body->parent = q;
    StmtList::simplify(q->body);
    if (!q->body->items.count())
        return;
    Stmt *exitLabel = next && next->kind == StmtLabel ? next : nullptr;
    Stmt *first = q->body->items.data()[0];
    // A continue in a do-while tests the condition first; a goto to the
    // body's first label does not, so it is a continue only while the
    // condition is the constant 1.
    Stmt *headLabel = first && first->kind == StmtLabel && isConstOne(q->expr) ? first : nullptr;
    StmtList::convertLoopExits(q->body, exitLabel, headLabel);
    PtrArray<Stmt> &body = q->body->items;
    Stmt *last = body.data()[body.count() - 1];
    if (isConstOne(q->expr) && last && last->kind == StmtIf && last->body &&
        last->body->items.count() && last->body->items.data()[0]->kind == StmtContinue &&
        last->elseBody && last->elseBody->items.count() &&
        last->elseBody->items.data()[0]->kind == StmtBreak) {
        q->expr = last->expr;
        neutralize(last);
    }
}

void simplifyWhile(StmtList *list, int i, Stmt *q, Stmt *next)
{
    q->body->parent = q;
    StmtList::simplify(q->body);
    PtrArray<Stmt> &body = q->body->items;
    if (!body.count())
        return;
    Stmt *first = body.data()[0];
    Stmt *before = i > 0 ? list->items.data()[i - 1] : nullptr;
    if (before && before->kind != StmtLabel)
        before = nullptr;
    Stmt *exitLabel = next && next->kind == StmtLabel ? next : nullptr;
    // A continue tests the condition again; a goto to the body's first label
    // skips the test, so that label is the head only of a while(1). The
    // label before the loop is a head in every case.
    if (first && first->kind == StmtLabel && isConstOne(q->expr)) {
        StmtList::convertLoopExits(q->body, exitLabel, first);
        if (before)
            StmtList::convertLoopExits(q->body, nullptr, before);
    } else {
        StmtList::convertLoopExits(q->body, exitLabel, before);
    }

    if (isConstOne(q->expr)) {
        int k = 0;
        while (k < body.count() && body.data()[k] && body.data()[k]->isEmpty())
            k++;
        Stmt *e = k < body.count() ? body.data()[k] : nullptr;
        bool done = false;
        if (e && e->kind == StmtIf) {
            if (!e->body)
                return;
            if (e->body->items.count() && e->body->items.data()[0]->kind == StmtBreak &&
                !e->elseBody) {
                q->expr = e->expr;
                if (q->expr && q->expr->root)
                    negateCondition(q->expr->root);
                neutralize(e);
                done = true;
            }
        }
        if (!done) {
            Stmt *last = q->body->lastReal();
            if (last && last->kind == StmtContinue)
                neutralize(last);
            last = q->body->lastReal();
            Stmt *a = last && last->kind == StmtIf ? firstRealOf(last->body) : nullptr;
            Stmt *b = last && last->kind == StmtIf ? firstRealOf(last->elseBody) : nullptr;
            if (a && b) {
                if (a->kind == StmtBreak && b->kind == StmtContinue) {
                    q->kind = StmtDoWhile;
                    q->expr = last->expr;
                    if (q->expr && q->expr->root)
                        negateCondition(q->expr->root);
                    removeStmt(q->body, last);
                } else if (a->kind == StmtContinue && b->kind == StmtBreak) {
                    q->kind = StmtDoWhile;
                    q->expr = last->expr;
                    removeStmt(q->body, last);
                }
            }
        }
    }
    Stmt *last = q->body->lastReal();
    if (last && last->kind == StmtContinue)
        removeStmt(q->body, last);
}

} // namespace

void StmtList::simplify(StmtList *list)
{
    if (!list)
        return;
    PtrArray<Stmt> &items = list->items;
    int i = 0;
    while (i < items.count()) {
        Stmt *q = items.data()[i];
        Stmt *next = i + 1 < items.count() ? items.data()[i + 1] : nullptr;
        if (!q) {
            i++;
            continue;
        }
        if (isReturn(q)) {
            // A goto after a return is never reached; nor is a second one,
            // so the return is looked at again.
            if (next && next->kind == StmtGoto) {
                unregisterGoto(next);
                dropUnreferencedLabel(labelOf(next));
                neutralize(next);
                items.erase(i + 1);
                continue;
            }
            dropUnreachableAfter(items, i);
            i++;
            continue;
        }
        switch (q->kind) {
        case StmtLabel:
            dropUnreferencedLabel(q);
            i++;
            break;
        case StmtGoto:
            if (!next) {
                i++;
                break;
            }
            if (q->sameTarget(next)) {
                unregisterGoto(q);
                dropUnreferencedLabel(next);
                neutralize(q);
                items.erase(i);
                break;
            }
            if ((next->kind == StmtWhile && next->body && next->body->items.count() &&
                 isConstNode(next->expr ? next->expr->root : nullptr) &&
                 constValue(next->expr->root) == 1 &&
                 next->body->items.data()[0]->kind == StmtLabel &&
                 q->sameTarget(next->body->items.data()[0])) ||
                (next->kind == StmtDoWhile && next->body && next->body->items.count() &&
                 next->body->items.data()[0]->kind == StmtLabel &&
                 q->sameTarget(next->body->items.data()[0]))) {
                Stmt *label = next->body->items.data()[0];
                unregisterGoto(q);
                dropUnreferencedLabel(label);
                neutralize(q);
                items.erase(i);
                break;
            }
            // What follows a goto up to the next place one can jump to is
            // never reached.
            i++;
            while (i < items.count()) {
                Stmt *s = items.data()[i];
                if (s && endsUnreachableRun(s))
                    break;
                if (s) {
                    unregisterGoto(s);
                    neutralize(s);
                }
                i++;
            }
            break;
        case StmtIf: {
            int at = i;
            i = simplifyIf(list, i, q);
            if (at < items.count() && items.data()[at] == q && neverFallsThrough(q))
                dropUnreachableAfter(items, at);
            break;
        }
        case StmtDoWhile:
            if (q->body)
                simplifyDoWhile(q, next);
            i++;
            break;
        case StmtWhile:
            if (q->body)
                simplifyWhile(list, i, q, next);
            i++;
            break;
        case StmtFor:
        case StmtSwitch:
        case StmtCase:
            if (q->body) {
                q->body->parent = q;
                simplify(q->body);
            }
            i++;
            break;
        default:
            i++;
            break;
        }
    }
}

void Proc::simplifyStatements(BlockList &list)
{
    StmtList *work = new StmtList;
    work->init(nullptr);
    work->owner = this;
    for (int b = 0; b < list.count(); b++) {
        BasicBlock *block = list.data()[b];
        if (!block || !block->statements.count())
            continue;
        Stmt *p = block->statements.data()[0];
        bool labelled = p && p->kind == StmtLabel;
        if (p && p->kind == StmtDoWhile && p->body && p->body->items.count() &&
            p->body->items.data()[0]->kind == StmtLabel)
            labelled = true;
        if (!labelled) {
            Stmt *label = newStmt(StmtLabel);
            ExprNode *node = newNode(OpLabel);
            node->value = block->number;
            label->expr = newExpr(node);
            if (p)
                label->address = p->address;
            insertAt(block->statements, 0, label);
        }
        for (int i = 0; i < block->statements.count(); i++)
            work->items.append(block->statements.data()[i]);
    }
    topLevelList = work;
    topLevelBlocks = &list;
    StmtList::simplifyAll(work);
    topLevelList = nullptr;
    topLevelBlocks = nullptr;
    work->release();
    delete work;
}
