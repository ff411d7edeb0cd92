// The decompilation pipeline of one procedure: the rounds with their level
// rules and restart checks, the statistics pass, the walk over every
// statement's expressions and the temporaries-to-local-variables phase.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "core/CommandContext.h"
#include "core/RecentProjects.h"
#include "core/database/Function.h"
#include "engine/BasicBlock.h"
#include "engine/ComparedOperands.h"
#include "engine/FlagWrites.h"
#include "engine/ExprNode.h"
#include "engine/FrameAnalysis.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "engine/ValueTables.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/NarrowRegisters.h"
#include "processors/CallingConvention.h"

namespace {

// What a decompilation changes in the process-wide state, put back however
// the run ends: a phase that throws must not leave currentProc pointing at
// this procedure, the temporaries' counter moved on, or the data-flow
// analyzer of the failed round attached.
class DecompileScope {
public:
    explicit DecompileScope(Proc *proc)
        : m_proc(proc), m_savedProc(currentProc), m_savedTemp(nextTempNumber)
    {
        currentProc = proc;
        nextTempNumber = 0;
    }
    ~DecompileScope()
    {
        if (currentDataFlowAnalyzer == m_proc->dataFlow)
            currentDataFlowAnalyzer = nullptr;
        delete m_proc->dataFlow;
        m_proc->dataFlow = nullptr;
        nextTempNumber = m_savedTemp;
        currentProc = m_savedProc;
    }
    DecompileScope(const DecompileScope &) = delete;
    DecompileScope &operator=(const DecompileScope &) = delete;

private:
    Proc *m_proc;
    Proc *m_savedProc;
    int32_t m_savedTemp;
};

// A local variable made for a temporary. Its name entry is its own (it is
// in no symbol table), so it goes with the variable.
class TempVariable : public Variable {
public:
    explicit TempVariable(const char *text) { name = new StringSetEntry(text, this); }
    ~TempVariable() override { delete name; }
};

} // namespace

int Proc::decompile(BinaryFile *binary, int level)
{
    file = binary;
    commandContext.openTraceFromInfo();
    String text;
    if (readInfoString("level", text))
        level = (int)std::strtol(text.c_str(), nullptr, 10);

    DecompileScope scope(this);
    // The debug information may have changed since the last decompilation.
    localRangeStarts.clear();
    localRangeStartsKnown = false;
    trace("***************** Decompiling *******************\n\n");
    runRounds(level);
    computeStatistics();
    return 1;
}

// A round that records a new call destination asks for another; each
// recorded destination is new only once, but a cap keeps a procedure from
// restarting forever whatever the tables say.
enum { MaxRestarts = 16 };

void Proc::runRounds(int level)
{
    int restarts = 0;
    for (;;) {
        flags &= ~(uint32_t)ProcRestart;
        analyzeFront();
        if (blocks.count() == 0) {
            tempsToLocals();
            return;
        }
        if (level <= 0)
            break;

        translateIdioms();
        traceStep("------- Translate Idioms --------\n");
        locationsToSymbols();
        traceStep("------- Locations to Symbols --------\n");
        assignCallResults();
        traceStep("------- Assign Call Results --------\n");
        if (level == 1)
            break;

        propagateTemps();
        if ((flags & ProcRestart) && ++restarts <= MaxRestarts)
            continue;
        removeFrameReferences();
        traceStep("------- Removed Frame References --------\n");
        copyReturns();
        traceStep("------- Fill Stack Holes --------\n");
        if (level == 2)
            break;

        propagateExpressions(level);
        if ((flags & ProcRestart) && ++restarts <= MaxRestarts)
            continue;
        dropUnreadHighParts(this);
        carryComparisonsToTests(this);
        removeUnreadFlagWrites(this);
        foldConstantsAndStrings();
        if (level == 3)
            break;

        bindCallParameters();
        removeStackPlumbing(this);
        traceStep("------- Calls Parameters --------\n");
        createIfStatements();
        traceStep("------- Created if Statements --------\n");
        if (level == 4) {
            tempsToLocals();
            return;
        }
        simplifyConditions();
        structureStatements();
        traceStep("------- Statements Structuring --------\n");
        tempsToLocals();
        traceStep("------- Temps to Local Vars --------\n");
        nameRegisterParameters();
        nameListedLocals();
        if (level != 5)
            inferTypes();
        inlineValueTables(this);
        return;
    }
    // The closing phases of the levels that stop before if statements.
    createIfStatements();
    tempsToLocals();
}

// ---------------------------------------------------------------------------
// Statistics

namespace {

void countLocation(Statistics &stats, const Location *where)
{
    if (!where)
        return;
    if (where->kind == LocRegister)
        stats.registerNodes++;
    else if (where->kind == LocTemporary)
        stats.temporaryNodes++;
}

void countNodeStatistics(Statistics &stats, const ExprNode *node)
{
    stats.nodes++;
    switch (node->op) {
    case OpParamLoc:
    case OpLoc:
        countLocation(stats, node->location);
        return;
    case OpSymbol: {
        const Variable *v = node->symbol && node->symbol->kind == SymVariable
                                ? dynamic_cast<const Variable *>(node->symbol)
                                : nullptr;
        if (v && v->locations.count() > 0)
            countLocation(stats, v->locations.data()[0]->location);
        return;
    }
    case OpAsm:
        stats.assemblyNodes++;
        return;
    case OpCast:
        stats.casts++;
        break;
    default:
        break;
    }
    if (node->left && node->left != node)
        countNodeStatistics(stats, node->left);
    if (node->right && node->right != node)
        countNodeStatistics(stats, node->right);
}

ExprNode *countTree(ExprNode *root)
{
    if (currentProc)
        countNodeStatistics(currentProc->statistics, root);
    return root;
}

void countLabelsAndGotos(Statistics &stats, const PtrArray<Stmt> &list)
{
    for (int i = 0; i < list.count(); i++) {
        const Stmt *s = list.data()[i];
        if (!s)
            continue;
        if (s->kind == StmtLabel) {
            stats.labels++;
        } else if (s->kind == StmtGoto) {
            stats.gotos++;
        } else {
            if (s->elseBody)
                countLabelsAndGotos(stats, s->elseBody->items);
            if (s->body)
                countLabelsAndGotos(stats, s->body->items);
        }
    }
}

} // namespace

void Proc::computeStatistics()
{
    statistics.reset();
    currentProc = this;
    forEachStmt(countTree);
    if (entryBlock)
        countLabelsAndGotos(statistics, entryBlock->statements);
}

void Proc::forEachStmt(ExprRewrite rewrite)
{
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *block = blocks.data()[i];
        if (!block)
            break;
        for (int j = 0; j < block->statements.count(); j++) {
            Stmt *s = block->statements.data()[j];
            if (!s)
                break;
            s->forEachExpr(rewrite);
        }
    }
}

// ---------------------------------------------------------------------------
// Temporaries to local variables

namespace {

// The variable of each temporary tempsToLocals declares, by number.
const std::unordered_map<int64_t, Variable *> *tempVariables;

// Calls the visit on every temporary's location node of the tree, children
// first.
void visitTemps(ExprNode *node, void (*visit)(ExprNode *))
{
    if (!node)
        return;
    if (node->left != node)
        visitTemps(node->left, visit);
    if (node->right != node)
        visitTemps(node->right, visit);
    if (node->op == OpLoc && node->location && node->location->kind == LocTemporary)
        visit(node);
}

void replaceTemp(ExprNode *node)
{
    auto found = tempVariables->find(node->location->value);
    if (found != tempVariables->end()) {
        node->op = OpSymbol;
        node->symbol = found->second;
    }
}

void countTemp(ExprNode *node) { currentProc->countLocationUse(node->location); }

ExprNode *replaceTempsOfTree(ExprNode *root)
{
    visitTemps(root, replaceTemp);
    return root;
}

ExprNode *countTempsOfTree(ExprNode *root)
{
    visitTemps(root, countTemp);
    return root;
}

} // namespace

void Proc::tempsToLocals()
{
    // The counts taken when the blocks were built miss the temporaries that
    // later phases made or kept; every one still in a statement is declared.
    forEachStmt(countTempsOfTree);
    // Each temporary's nodes become its variable in one walk over the trees
    // after every variable is made; a temporary listed twice keeps the
    // variable of its first use, which took all its nodes.
    std::unordered_map<int64_t, Variable *> replacements;
    // The first variable of each name, as a search of the list from its
    // start finds it; a procedure with many temporaries would otherwise
    // scan the whole list for each one.
    std::unordered_map<std::string, Variable *> firstByName;
    for (int j = 0; j < variables.count(); j++) {
        Variable *v = variables.data()[j];
        if (v)
            firstByName.emplace(v->nameText(), v);
    }
    for (int i = 0; i < locationUses.count(); i++) {
        LocationUse *use = locationUses.data()[i];
        if (!use || !use->location || use->location->kind != LocTemporary || use->count == 0)
            continue;
        char text[32];
        std::snprintf(text, sizeof text, "_t%lld", (long long)use->location->value);

        auto named = firstByName.find(text);
        Variable *variable = named == firstByName.end() ? nullptr : named->second;
        if (variable && variable->locations.count() == 1 && variable->locations.data()[0]->location) {
            variable->locations.data()[0]->location->assign(*use->location);
        } else {
            variable = new TempVariable(text);
            variable->addLocation(*use->location, Address(), 0);
            variables.append(variable);
            firstByName.emplace(text, variable);
        }
        replacements.emplace(use->location->value, variable);
    }
    if (replacements.empty())
        return;
    tempVariables = &replacements;
    forEachStmt(replaceTempsOfTree);
    tempVariables = nullptr;
}

// ---------------------------------------------------------------------------
// Queries of the procedure commands

bool Proc::hasDeallocOnReturn()
{
    if (!prototype)
        return (flags & ProcDeallocOnRet) != 0;
    deallocOnReturn = prototype->argBytes;
    return prototype->callingConvention && prototype->callingConvention->calleePops() == 1;
}

// The bytes a return removes, which for a declared procedure are its
// arguments' and otherwise what its returns release.
int32_t Proc::releasedBytes()
{
    if (!hasDeallocOnReturn())
        return 0;
    return prototype ? deallocOnReturn : releasedOnReturn;
}
