// Statement records of a procedure's code (Stmt): one C-level statement each
// (a label, a goto, an expression, an instruction kept as assembly, an if or
// a loop with nested lists, ...), with the IR Statement it evaluates. A
// basic block holds its top-level statements; nested ones live in StmtLists
// hanging off their parent.
//
// This holds the record, its lists, the predicates the statement passes
// share, the walk over every expression and the C printer.
#ifndef KIV_ENGINE_STMT_H
#define KIV_ENGINE_STMT_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/TStream.h"

class BasicBlock;
class BinaryFile;
class BlockList;
class ExprNode;
class Proc;
struct SystemCallRegisters;
class Statement;
class Stmt;
struct InsnInfo;

// A rewrite of one expression tree: receives the root, answers the new root.
typedef ExprNode *(*ExprRewrite)(ExprNode *root);

enum StmtKind {
    StmtAsm = 0,
    StmtExpr = 1,
    StmtLabel = 2,
    StmtGoto = 3,
    StmtReturn = 4,
    StmtIf = 5,
    StmtDoWhile = 6,
    StmtWhile = 7,
    StmtFor = 8,
    StmtSwitch = 9,
    StmtCase = 10,
    StmtBreak = 11,
    StmtContinue = 12,
    StmtBlock = 13,
    StmtComment = 15
};

// A nested statement list: the then-list or body, or the else-list, of its
// parent statement.
class StmtList {
public:
    void init(Stmt *parentStmt)
    {
        owner = nullptr;
        parent = parentStmt;
        items.release();
    }
    void release() { items.release(); }

    // The first statement that is neither a label nor an empty expression
    // statement, with its index; (null, count) when there is none.
    Stmt *firstReal(int &index) const;
    Stmt *lastReal() const;

    // Each element in order at the level; a null list prints nothing.
    static void print(const StmtList *list, TStream &out, int level);

    // Simplification of a structured tree (engine/StmtSimplifier.cpp): the
    // label table filled from the list, then the goto rules applied.
    static void simplifyAll(StmtList *list);
    static void collectLabels(StmtList *list);
    static void unregisterGoto(Stmt *statement);
    static void dropUnreferencedLabel(int labelNumber);
    static void dropUnreferencedLabel(Stmt *statement);
    static void convertLoopExits(StmtList *list, Stmt *exitLabel, Stmt *headLabel);
    // In every switch of the list: a goto to the label after the switch
    // becomes a break, and one at the end of a case to the label that
    // starts the next case goes (the case falls through). `follow` is the
    // label control reaches after the list's last statement, or null.
    static void convertSwitchExits(StmtList *list, Stmt *follow);
    static void simplify(StmtList *list);

    Proc *owner;
    Stmt *parent;
    PtrArray<Stmt> items;
};

// A switch whose cases take every value that reaches it: a range check
// before it lets only the indices of its table through, and each has a case.
enum { StmtExhaustive = 1 };

// Taken from the procedure's "proc.stmts" pool and never freed singly.
class Stmt {
public:
    // Sets the kind and clears the address, the flags, the three
    // expressions and both lists. The stack offset is left as it was.
    // Inline: statement building makes one per tree of every instruction.
    void init(int stmtKind)
    {
        kind = (uint32_t)stmtKind;
        flags = 0;
        address.clear();
        expr = initExpr = step = nullptr;
        body = elseBody = nullptr;
    }

    // An empty statement: an expression statement without expression.
    bool isEmpty() const { return kind == StmtExpr && !expr; }
    // Neither a label nor an empty statement.
    bool isReal() const { return kind != StmtLabel && !isEmpty(); }

    // A goto statement with an expression whose label number is the block's
    // number.
    bool jumpsTo(const BasicBlock *block) const;
    // A goto statement with an expression that names the same block as the
    // other label or goto statement.
    bool sameTarget(const Stmt *other) const;

    // Replaces the root of every expression of this statement (the init and
    // step of a for too) by the rewrite's answer, then does the same in the
    // body and the else-list. Labels, gotos and case values are left alone.
    void forEachExpr(ExprRewrite rewrite);

    // Writes the statement and everything nested in it as C text, one piece
    // per call. Labels count in the Labels statistics of currentProc.
    void print(TStream &out, int level) const;

    uint32_t kind;             // a StmtKind
    uint16_t flags;            // StmtSwitch: StmtExhaustive or 0
    Address address;           // the instruction it came from; zero when unknown
    int32_t stackOffset;       // stack depth before the statement
    Statement *expr;           // condition, target, selector, value or expression
    Statement *initExpr;       // StmtFor: the initialisation; StmtComment: the C text
    Statement *step;           // StmtFor: the step
    StmtList *body;            // then-list or body
    StmtList *elseBody;        // else-list
};

// Every statement of every block of a procedure, blocks in list order and
// each block's statements first to last; blocks without statements are
// passed over.
class StmtIterator {
public:
    explicit StmtIterator(BlockList *list);
    ~StmtIterator() {}

    Stmt *first();
    Stmt *next();
    // Takes the current statement out of its block and answers the next.
    Stmt *removeCurrent();
    BasicBlock *currentBlock() const { return m_block; }

private:
    BlockList *m_list;
    BasicBlock *m_block;
    int m_blockIndex;
    int m_stmtIndex;
};

// The same blocks in list order, each block's statements last to first.
class StmtReverseIterator {
public:
    explicit StmtReverseIterator(BlockList *list);
    ~StmtReverseIterator() {}

    Stmt *first();
    Stmt *previous();
    BasicBlock *currentBlock() const { return m_block; }

private:
    BlockList *m_list;
    BasicBlock *m_block;
    int m_blockIndex;
    int m_stmtIndex;
};

// While set, every printed statement starts with 'L', its address, ':' and
// a tab.
extern bool printStatementAddresses;

// Appends 4 x min(level, 63) blanks.
void indentText(TStream &out, int level);

// Decodes the instruction at the address from the file; false outside
// every segment.
bool decodeInstructionAt(BinaryFile *file, const Address &at, InsnInfo &insn);
// The registers the system call at `at` reads, as the processor tells from
// the code of its block up to it; false when the instruction is no system
// call.
bool systemCallRegistersAt(Proc *proc, const Address &at, SystemCallRegisters &out);
// Drops the answers kept for the file last asked about; each analysis starts with it.
void forgetSystemCallAnswers();

#endif
