// The data-flow analysis of one procedure (DataFlowAnalyzer): registers and
// temporaries numbered as bits, liveness per block and per statement, and
// the order of the passes of one run. The passes themselves live next to
// it: expression propagation and dead-assignment removal in
// Propagation.cpp, register uncoloring in DefUse.cpp.
//
// The set builders of the expression code number variables through the
// current analyzer, so only one analyzer may compute statement sets at a
// time.
#ifndef KIV_ENGINE_DATAFLOW_H
#define KIV_ENGINE_DATAFLOW_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/PoolAllocator.h"
#include "core/PtrArray.h"
#include "core/database/Location.h"
#include "engine/BitSet.h"

class BasicBlock;
class CallingConvention;
class ExprNode;
class Function;
class Variable;
class Location;
class ParamState;
class Proc;
class Processor;
class LiveSetPool;
class Statement;
class Stmt;

// One pending definition: the value a register or temporary was assigned
// and the statement that assigned it. Taken from the analyzer's pool and
// never given back singly: nothing lists them.
class NodeDef {
public:
    Location *location;
    ExprNode *value;
    Stmt *statement;
    // The value reads the old value of its own target ("d0 = (d0 &
    // 0xffffff00) | y"): only a read that keeps just the other part may
    // take it.
    bool partOnly;
};

// One assignment statement to a register or temporary, as the
// dead-assignment removal lists them.
class Assignment : public TListItem<Assignment> {
public:
    Location *location;
    BasicBlock *block;
    Stmt *statement;
    ExprNode *node;   // the OpAssign root
};

// Modes of collectAssignments.
enum { CollectRegisters = 0, CollectRegistersAndTemps = 1, CollectTemps = 2 };

class DataFlowAnalyzer {
public:
    // Sizes the numbering from the procedure; only propagation is on.
    explicit DataFlowAnalyzer(Proc *proc);
    ~DataFlowAnalyzer();
    DataFlowAnalyzer(const DataFlowAnalyzer &) = delete;
    DataFlowAnalyzer &operator=(const DataFlowAnalyzer &) = delete;

    // The whole pass over the procedure, as the switches say.
    void run();

    // Register r has bit r; temporary t has bit registerCount + t -
    // firstTemporary. Readies the procedure's set-word pool.
    void sizeVariables();
    // A set of bitCount bits from the procedure's pools. Words from the
    // set-word pool are not cleared here: the caller clears them where the
    // pool's record says they may hold bits.
    BitSet *newBitSet();
    // Fresh set pools and four new sets per block: use, def, live-in, live-out.
    void allocBlockSets();
    // Sets every temporary's bit: every temporary dies at a return.
    void markTemporaries(BitSet &set);
    // Adds the procedure's output registers, read at its exit.
    void markExitUses(BitSet &set);
    // The bit of a register or temporary location, -1 for any other.
    int bitOf(const Location *location) const
    {
        if (!location)
            return -1;
        if (location->kind == LocRegister)
            return location->reg;
        if (location->kind == LocTemporary)
            return registerCount + (int)location->value - firstTemporary;
        return -1;
    }
    // Block and statement live sets; throws "mismatched bit sets" when two
    // sets of one step disagree in size.
    void computeLiveness();

    // One word of a statement's uses and defs in which either has a bit.
    using StatementWord = UseDefWord;
    // Collects the statement's uses and defs afresh: appends their words,
    // lowest first, and gives the statement sparse sets of them.
    void computeUsesDefs(Statement *e, std::vector<StatementWord> &words);

    // Expression propagation and dead assignments (Propagation.cpp).
    NodeDef *defAt(int bit) const;
    void recordDef(Location *location, ExprNode *value, Stmt *statement);
    NodeDef *newDef(Location *location, ExprNode *value, Stmt *statement);
    void dropDefsReading(int bit);
    void dropDefsOfBits(const std::vector<int> &bits);
    void dropDefsOfEither(const BitSet &a, const BitSet &b, const BitSet *except, int skip);
    void passAsm(const Stmt *s);
    // The registers, in order, whose pending values an instruction kept as
    // asm drops, and whether it drops those that read memory.
    struct AsmEffect {
        std::vector<int> dropped;
        bool memory = false;
    };
    // The effect of the instruction at the address, kept by the thread:
    // valid until the next call.
    const AsmEffect &asmEffectAt(uint64_t address);
    // The effects the loop of propagation passes met, by address.
    std::unordered_map<uint64_t, AsmEffect> asmEffects;
    void dropDef(int bit);
    // Every change of an entry to a value goes through here.
    void setDef(int bit, NodeDef *def);
    void clearDefs();
    void pruneDefs();
    ExprNode *substituteUse(ExprNode *node, Location *location, Stmt *statement);
    ExprNode *substituteUses(ExprNode *tree, Stmt *statement);
    ExprNode *substituteChild(ExprNode *child, Stmt *statement);
    ExprNode *maskedPartOfDef(ExprNode *tree);
    // The nodes from the root of the tree substituteUses walks down to the
    // node it is at: no value holding one of them may be put below it.
    std::vector<const ExprNode *> substitutionPath;
    bool holdsSubstitutionPath(const ExprNode *value) const;
    void propagateBlock(BasicBlock *block);
    ExprNode *propagateCallKnowingReads(ExprNode *call, Stmt *statement, BasicBlock *block, int index,
                                        bool assigned);
    void propagate();
    void forwardSingleUses();
    void collectAssignments(int mode);
    bool isLocationUsed(const Location *location);
    bool removeDeadAssignments(int mode);
    // A digest of the trees and callee facts propagation reads and writes:
    // equal before and after a propagation when it changed nothing.
    uint64_t propagationDigest() const;
    struct LaterAssignment {
        int order;   // in the pass's list of assignments
        const Location *location;
        Stmt *statement;
    };
    // An assignment of a temporary whose value reads no register or
    // temporary and calls nothing.
    static bool isFreeAssignment(const ExprNode *root);
    // Makes, without liveness and propagation, the passes after a quiet one
    // that would only take away the next free assignment of each temporary
    // whose first one went.
    void skipQuietPasses(std::vector<LaterAssignment> &later);
    // Set by a removal pass whose next pass may be one that only takes the
    // next of several assignments of unread temporaries away: that pass's
    // propagation is then watched, and quietPass says it changed nothing.
    bool watchNextPass = false;
    bool quietPass = false;
    bool removeUnreadFlagValues(const std::vector<Stmt *> &assigned);
    void listUses(Location *location, PoolAllocator &pool);
    // Drops every pending value that reads memory.
    void forgetMemoryValues();

    // Call binding (CallBinding.cpp). A call met during propagation; the
    // node that replaces it.
    ExprNode *propagateCall(ExprNode *call, Stmt *statement, BasicBlock *block, int index,
                            bool assigned);
    // The size of the register sets gathered for a call of p (or, without
    // p, of a function with g's convention).
    int callSetBits(Proc *p, Function *g) const;
    ExprNode *bindCallArguments(Proc *callee, ExprNode *call, Stmt *statement, BasicBlock *block,
                                PtrArray<Variable> &params, int index, int size, bool pops,
                                BitSet &results, bool assigned);
    void bindLibraryPushes(Function *function, ExprNode *call, Stmt *statement, BasicBlock *block,
                           int index);
    // Register arguments placed by the callees' conventions.
    void bindAllCalls();
    // bindAllCalls in steps: the set-ups noted first (true where stack
    // arguments are bound too), then each expression statement's calls,
    // the blocks from the last, each one's statements from the last.
    bool startBindingCalls();
    // The rest of bindAllCalls, once the set-ups are noted.
    void bindNotedCalls(bool stackToo);
    void bindStatementCalls(BasicBlock *block, int index, bool stackToo);
    void endBindingCalls();
    // Whether a noted call's binding may change what its callee tells.
    bool bindingMayChangeCallees() const;
    // Set where the liveness computed next binds the calls, in the order
    // bindAllCalls would, as its walk of each tree meets one: the walk that
    // gathers a tree's uses and defs tells that it holds no call, and the
    // binding need not look. Only where nothing rewrites the trees between
    // the binding and the liveness, and no binding changes a callee that
    // the liveness of another call reads.
    bool bindInLiveness = false;
    bool bindingStackToo = false;
    bool bindingInLiveness = false;
    bool calleeChangedWhileLive = false;
    void bindCallsInTree(ExprNode *tree);
    void bindCallsAlong(ExprNode *tree);
    // Binds the register arguments of a call met in a statement's tree.
    void bindCallAt(ExprNode *call);
    void bindConventionArguments(ExprNode *call, Function *function, Proc *callee);
    ExprNode *appendRegisterArgument(ExprNode *call, ExprNode *previous, CallingConvention *convention,
                                     ParamState &state, Variable *param);
    // The call-parameter phase: pushed arguments of calls to procedures
    // whose argument size is known.
    void walkBlocks();
    void bindBlockCalls(BasicBlock *block);
    ExprNode *bindPushedArguments(ExprNode *call, Stmt *statement, BasicBlock *block, int index);
    // "__imp__name" pointers to the function "name".
    Function *resolveImportSymbol(ExprNode *node, const char *name);
    bool resolveImportCallee(ExprNode *node);
    // Calls through registers whose target became a symbol: their
    // destinations are recorded; true when a restart was asked for.
    bool resolveRegisterCalls();

    // Static single assignment form of the registers (SSA.cpp): what run
    // does in SSA mode.
    void runSSA();
    void placePhis();
    void insertPhi(BasicBlock *block, int reg, int size);
    void renameBlock(BasicBlock *block);
    void renameStatements(BasicBlock *block);
    ExprNode *newVersion(ExprNode *node);
    ExprNode *renameUses(ExprNode *tree);
    void fillPhiOperands(BasicBlock *block);
    void popVersions(BasicBlock *block);

    // Register uncoloring (DefUse.cpp).
    void uncolorRegisters();
    void uncolorRegister(int reg);
    void buildRegisterRefs(int reg);
    // Per statement, in the order buildRegisterRefs walks them, a mask of
    // the registers its tree may refer to.
    void maskRegisterRefs();
    bool mayReferTo(size_t index, const Stmt *s, int reg) const;
    std::vector<const Stmt *> refStatements;
    std::vector<uint64_t> refMasks;
    // Every statement's mask united. An asm statement's mask holds the
    // registers it may read or write.
    std::vector<uint64_t> refUnion;
    bool namedNowhere(int reg) const;
    int refWords = 0;
    // From the masks: per register the places of the statements that may
    // name it, and the places every register's walk visits (jumps, calls
    // and returns), so that a register's walk passes over the
    // statements that make no entry for it.
    void listRegisterPlaces();
    bool visitPlaces(int reg, std::vector<uint32_t> &places) const;
    std::vector<std::vector<uint32_t>> refPlaces;
    std::vector<uint32_t> refStructural;
    // The registers an asm statement reads or writes, found once per
    // instruction address for all the registers' reference lists (a freed
    // statement's address may come back as another statement's); null when
    // the processor cannot tell or the statement is no asm.
    const std::vector<int> *asmRegisterList(const Stmt *s);
    bool asmTouches(const Stmt *s, int reg, Processor *cpu);
    void maskAsmRegisters(const Stmt *s, uint64_t *mask, Processor *cpu);
    bool readByAsm(int reg, std::vector<const Stmt *> &statements, bool &listed);
    struct AsmRegisterList {
        bool known = false;
        std::vector<int> registers;
        // A bit per register below registerCount that the instruction
        // touches or overlaps, for the processor maskedFor.
        std::vector<uint64_t> touches;
        const Processor *maskedFor = nullptr;
    };
    AsmRegisterList *asmRegisterEntry(const Stmt *s);
    std::unordered_map<uint64_t, AsmRegisterList> asmRegisters;
    bool renameWebs(int reg);

    // Blocks times live words from which the fixed point of the liveness
    // is computed a word at a time rather than in sweeps over every block.
    size_t wordWiseFrom = 1 << 14;
    uint8_t ssaMode = 0;
    uint8_t uncolor = 0;
    uint8_t propagateRegisters = 1;
    uint8_t removeDead = 0;
    // Set while substituting into a tree already at the propagation bound:
    // only single-node values, which add no paths, are taken in.
    uint8_t leavesOnly = 0;
    // The nodes the substitution walk of the statement may still visit;
    // only the block walk sets a bound (see Propagation.cpp).
    int64_t walkBudget = INT64_MAX;
    // Whether the statement last asked about has reached the bound of paths
    // past which it takes in no more values.
    const Stmt *boundCountedFor = nullptr;
    bool atBound = false;
    bool statementAtBound(const Stmt *statement);
    int bitCount = 0;
    int firstTemporary = 0;
    int registerCount = 0;
    PtrArray<NodeDef> defTable;
    // The bits whose defTable entry may be set, each listed once, so that
    // the walks over pending values visit those alone: a procedure has
    // thousands of bits and few pending values at any time.
    std::vector<int> defBits;
    std::vector<uint8_t> defListed;
    // While propagation walks a block, the bits that some value given an
    // entry since the block began reads (marked once each, and listed):
    // every pending value reads only marked bits, since substitution puts
    // pending values (or parts of them) in place of the variables it
    // rewrites, and a call's binding, which may rewrite trees otherwise,
    // marks them again after it. A bit no value reads drops nothing, and
    // most definitions are of a temporary read nowhere yet.
    std::vector<uint8_t> readMarks;
    std::vector<int> readMarked;
    bool readsKnown = false;
    // Set for the substitution walk of a value about to be recorded; the
    // tree the last such walk gave back has its reads marked.
    bool markingWalk = false;
    const ExprNode *walkedValue = nullptr;
    void markRead(int bit)
    {
        if (bit >= 0 && bit < (int)readMarks.size() && !readMarks[bit]) {
            readMarks[bit] = 1;
            readMarked.push_back(bit);
        }
    }
    void markReads(const ExprNode *value);
    void clearReadMarks();
    void relearnReads();
    PoolAllocator defPool{"defs", sizeof(NodeDef)};
    Proc *proc = nullptr;
    ListAllocator<Assignment> assignmentPool{"asgset"};
    PtrArray<ExprNode> boundCalls;

private:
    void setDefTableLength(int length);

    // The liveness of a pass of the propagation loop mostly equals the
    // last one's: the loop often only takes away an assignment or two. The
    // shape the sets were last computed over is kept, so that the next
    // computation redoes only the bits whose uses or defs changed.
    struct LiveShape {
        bool valid = false;
        int bits = 0;
        std::vector<BasicBlock *> blocks;
        // Per block, its successors' positions in the block list.
        std::vector<int> successorsEnd;
        std::vector<int> successors;
        std::vector<std::vector<int>> predecessors;
        // Each block's expression statements from the last to the first,
        // and the words in which each one's uses or defs have bits.
        std::vector<int> statementsEnd;
        std::vector<Statement *> statements;
        std::vector<int> wordsEnd;
        std::vector<StatementWord> words;
    };
    void computeLivenessAfresh();
    bool readyScratchSets();
    // The procedure's set-word pool for bitCount bits, emptied when the one
    // it has fits, else made anew under the name.
    void readyLiveSetPool(const char *name);
    LiveSetPool *liveSetPool() const;
    inline void collectStatementWords(Statement *e, std::vector<StatementWord> &words);
    inline void collectWordsBindingCalls(Statement *e, std::vector<StatementWord> &words, BasicBlock *block,
                                         int index, DataFlowAnalyzer *outside);
    // The words of a tree with a call or return, from whole sets.
    [[gnu::noinline]] void collectStatementSetWords(Statement *e, std::vector<StatementWord> &words);
    BitSetArena &statementSetArena();
    void giveStatementSets(Statement *e, const StatementWord *from, const StatementWord *to);
    struct LivenessScratch;
    class BlockPositions;
    void computeLiveInWords(LivenessScratch &scratch, const BlockPositions &position, int words);
    void recordLiveShape(const BlockPositions &position, std::vector<StatementWord> &words,
                         const std::vector<size_t> &wordsEnd);
    bool sameBlockShape() const;
    bool updateLiveness();
    void updateLiveBits(const std::vector<int> &bits, const std::vector<uint64_t> &statementUses,
                        const std::vector<uint64_t> &statementKills, const std::vector<uint8_t> &reworked);
    void updateLiveWords(const std::vector<int> &words);
    LiveShape shape;
    BitSet scratchUses{};
    BitSet scratchDefs{};
};

// The analyzer whose bit numbering the set builders use.
extern DataFlowAnalyzer *currentDataFlowAnalyzer;

// Whether a node is an OpLoc or OpParamLoc of a register or temporary.
bool isVariableNode(const ExprNode *node);

// Takes a procedure's data-flow set storage from it as it is reset: the
// set words' pool and the statements' set arena. Their memory is kept on
// the thread, within bounds, for the next procedure's analysis.
void giveBackSetStorage(Proc *proc);
// Frees the set storage kept on the thread, as a run of analyses ends:
// kept on, it would add to the memory of what follows.
void releaseKeptSetStorage();

#endif
