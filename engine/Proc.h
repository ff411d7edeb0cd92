// One procedure of a loaded file: the symbol the procedure list keeps for
// every procedure the whole-file analysis finds, and the owner of what its
// decompilation builds. It carries what the whole-file analysis learns (the
// extent, callers and callees, register sets, convention, flags), the
// user's stack ranges, the analysis state of one round (blocks, statements,
// locations, the dominator and data-flow analyses) and the pools every IR
// object of a round comes from.
//
// Proc.cpp holds the record, its pools and factories, lookups and the
// call-graph lists; ProcFront.cpp the analysis front that turns the walker's
// blocks into basic blocks of IR statements; ProcOutput.cpp the printer;
// Decompiler.cpp the pipeline that runs the phases of an analysis level;
// IfStatements.cpp the control statements at the ends of the blocks.
#ifndef KIV_ENGINE_PROC_H
#define KIV_ENGINE_PROC_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/AddrTable.h"
#include "core/GlobalNew.h"
#include "core/PoolAllocator.h"
#include "core/PtrArray.h"
#include "core/PtrMap.h"
#include "core/TStream.h"
#include "core/database/SymbolTable.h"
#include "engine/BasicBlock.h"
#include "engine/Statistics.h"
#include "engine/Stmt.h"

class BinaryFile;
struct BitSet;
class BitSetArena;
class CallingConvention;
class DataFlowAnalyzer;
class DominatorAnalysis;
class ExprNode;
class Function;
class Location;
class LocationUseIndex;
class MicroOpList;
class FrameVariableIndex;
class Processor;
class Statement;
class BodyNames;
class Stmt;
class StmtList;
struct StructRecord;
class Type;
class Variable;
class VariableLocation;
struct WalkBlock;

class Proc;

// Procedure flag bits.
enum {
    ProcIndirectCalls = 0x1,
    ProcIndirectJumps = 0x2,
    ProcDeallocOnRet = 0x4,       // deallocOnReturn is known
    ProcAssembly = 0x8,
    ProcFrameless = 0x10,
    ProcCallBehavior = 0x20,
    ProcHasConvention = 0x40,
    ProcPlainReturn = 0x80,       // a return without a released-bytes count
    ProcReturnsDisagree = 0x100,  // returns release different byte counts
    ProcRestart = 0x200,          // a new round of the pipeline is asked for
    ProcFramePointerFree = 0x400, // no frame pointer set up: its register holds ordinary values
    ProcPairResultRead = 0x800,   // a caller reads both registers of the 64-bit result pair
    ProcWritesPair = 0x1000,      // the body writes both registers of that pair
    ProcFramePointerData = 0x2000 // no frame set up from the stack: frame-pointer offsets name no slot
};

// One distinct location the statements use, with its use count.
// Records come and go by the tens of thousands in every round: freed ones
// are kept for the next instead of going back to the heap.
struct LocationUse {
    Location *location;
    int32_t count;

    static void *operator new(size_t size);
    static void operator delete(void *record);
};

// A stack range given by the user ("proc-range").
struct StackRange {
    uint8_t set;
    int32_t offset;
    uint32_t length;
};

// The procedure being decompiled or printed.
extern Proc *currentProc;

// The counter numberBlocksDepthFirst hands out from (set by the caller).
extern int32_t blockNumberCounter;

// Print options shared by every procedure.
extern bool optAllBlocks;     // every block in list order, not the reachable ones
extern bool optBlockLabels;   // "L%d:" before every block
extern bool optFrameUsage;    // the frame-usage comments after the header
extern bool optProcHeader;    // the header comments

// The index of the entry, in a list sorted by the start of its walker
// block, whose bytes hold the address: the one starting there, else the
// first holder from two entries before where it would stand; -1 when none.
template <class T, class WalkerOf> int findHolder(T *const *list, int n, uint64_t want, WalkerOf walkerOf)
{
    int low = 0, high = n;
    while (low < high) {
        int mid = (low + high) / 2;
        uint64_t start = walkerOf(list[mid])->start.value();
        if (start == want)
            return mid;
        if (start < want)
            low = mid + 1;
        else
            high = mid;
    }
    for (int i = low - 2 < 0 ? 0 : low - 2; i < n; i++) {
        auto w = walkerOf(list[i]);
        uint64_t start = w->start.value();
        if (start > want)
            return -1;
        if (want - start < (uint64_t)(uint32_t)w->size)
            return i;
    }
    return -1;
}

class Proc : public Symbol {
public:
    // Kind 6 with an address location at the entry, and the seven pools.
    // ProcList::add is the only creator.
    explicit Proc(const Address &entry);
    ~Proc() override;

    const Address &entry() const { return location.address; }

    // Frees the analysis state of a round: the data-flow analyzer, every
    // block and everything in the pools. What the whole-file analysis
    // learnt, the variables and the dominator analysis stay.
    void reset();
    // Removes the variables made for temporaries (and those without storage).
    void dropTempVariables();

    // Factories; each object comes from the procedure's pools.
    // Inline: statement building takes one per tree of every instruction.
    Stmt *newStmt(int kind)
    {
        Stmt *s = static_cast<Stmt *>(stmtPool->allocObject());
        s->init(kind);
        return s;
    }
    StmtList *newBranch(Stmt *owner);
    Statement *newExpr(ExprNode *root);
    Statement *newStatementFromMicroOps(MicroOpList &list);
    ExprNode *newNode(int op);
    Location *newLocation(int kind);
    Location *newLocationAt(int kind, const Address &address);
    Stmt *newGoto(int blockNumber);
    Location *newTemp();
    BasicBlock *newBlock(WalkBlock *walker);

    // Call graph; each list holds a procedure or an address once, the call
    // sites in ascending order.
    void addCaller(Proc *caller, const Address &callSite);
    void addCallee(Proc *callee, const Address &callSite);
    // This procedure calls the callee at the site: both ends of the edge.
    void addCall(Proc *callee, const Address &callSite);
    void addExtraAddress(const Address &address);

    // Each clears the set, then copies in the convention's registers (when
    // the procedure has one), else the stored set, else every register of
    // the file's processor; bits beyond the set's size are left out. The
    // answer is the number of bits considered.
    int inputRegisters(BitSet &out);
    int changedRegisters(BitSet &out);
    int outputRegisters(BitSet &out);   // no convention is asked
    // Every bit the three above can set lies below this: the sizes of the
    // stored and convention sets and the processor's register count. A
    // caller gathering the answer for a wider set (registers and
    // temporaries) needs a scratch set only this wide.
    int registerSetBits() const;

    // The type "T *" of the file's type table, made when missing.
    Type *pointerTypeTo(Type *target);

    // Lookups and collectors.
    BasicBlock *blockByNumber(int number) const;
    BasicBlock *blockStartingAt(const Address &address) const;
    BasicBlock *findBlockAt(const Address &address) const;
    WalkBlock *findWalkBlockAt(const Address &address) const;
    void numberBlocksDepthFirst(BasicBlock *block);
    void computeCodeSize();
    int collectStmts(PtrArray<Stmt> &out) const;
    int collectNodes(PtrArray<ExprNode> &out) const;
    int memoryUse() const;

    // Names a procedure the walker just found and binds its prototype: a
    // debug-information function starting at the entry gives both (answer
    // 0); else a label there gives the name, and the procedure is filed by
    // address unless that symbol is a procedure already (answer 1 when it
    // was filed) and prototyped by a shared-library function of that name;
    // with neither it is only filed by address (answer 1).
    int bindSymbol(BinaryFile *file, const Address &entry);

    // The analysis front: blocks, instructions, statements, locations, list
    // splitting, branch targets and dominators, each traced.
    void analyzeFront();
    // Without edges the blocks only tell which code the procedure holds
    // (its size and the address lookups), at a fraction of the memory:
    // the call tree needs no more for all procedures at once.
    void buildBlocks(bool withEdges = true);
    bool collectBlocks(PtrMap<BasicBlock *> &made);
    bool reachWalkerBlocks(std::vector<WalkBlock *> &order) const;
    void collectWalkerBlocks(std::vector<WalkBlock *> &byAddress);
    void liftInstructions(BinaryFile *binary);
    void makeStatements();
    void collectLocations();
    // The index, when given, finds a location's use without a scan; it must
    // hold every entry of locationUses.
    void memoryOperandToDeref(ExprNode *node, LocationUseIndex *index = nullptr);
    void countNodeUses(const ExprNode *node, LocationUseIndex *index = nullptr);
    void countLocationUse(Location *where, LocationUseIndex *index = nullptr);
    void releaseLocationUse(const Location *where);
    void forgetLocation(const Location *where);
    // What forgetLocation does for each location in turn, in one walk of
    // the variables.
    void forgetLocations(const std::vector<const Location *> &places);
    // The use of a location equal to the one given, the first or the last
    // filed; null when none.
    LocationUse *findLocationUse(const Location *where, bool last);
    void deleteLocationUses();
    void resolveBranchTargets();
    void computeDominators();

    // Helpers of naming: addresses to symbols, import calls to direct
    // calls.
    ExprNode *symbolizeNode(ExprNode *node);
    // Whether address 0 lies in a section of the file, found once for a
    // pass of symbolizeNode.
    bool mappedFromZero = false;
    // A new node naming the address (symbol, string or structure member),
    // or null when no segment holds it or nothing is known there.
    ExprNode *symbolAt(uint64_t address);
    // Rewrites the node into a cast of &symbolNode; the address-of node.
    ExprNode *makeAddressOf(ExprNode *node, ExprNode *symbolNode, Type *type);
    // Rewrites a constant that points past the first two entries of a
    // known virtual table into the table's address plus those bytes;
    // false, and the node unchanged, for any other value.
    bool tablePointer(ExprNode *node, uint64_t value);
    // Names the data a dereference reads or writes at an address that
    // folding put together from parts (a high and a low half), as lifted
    // immediates are named.
    void symbolizeFoldedAddress(ExprNode *deref);
    // Names a value that folding put together from parts as the global
    // whose address it is (&x), as a whole immediate is named.
    void nameFoldedAddress(ExprNode *value);
    int matchVariableAddress(ExprNode *node, Location *where, Variable *variable, int width);
    // width: the bytes the code reads or writes there, 0 for an address
    // taken or not known.
    int addressOfVariable(ExprNode *node, Location *where, int width = 0);
    // While the frame references are rewritten, the variables a frame
    // slot's address may name, by slot (see LocationsToSymbols.cpp).
    void indexFrameVariables();
    void dropFrameVariableIndex();
    FrameVariableIndex *frameVariableIndex = nullptr;   // owned

    // The SSA set-up of the data-flow analysis, and two rewrites the
    // pipeline does not run.
    void propagateSSA();
    void rewriteCharPointers();
    void simplifyAllDerefAddr();

    // Output.
    int print(TStream &out);
    // The declaration block of print: what the printed blocks use; answers
    // the number of lines written.
    int printDeclarations(TStream &out, const BodyNames &used);
    // The hypertext link that names the procedure: "@kiv name@name@". In C
    // text the name shown is a C identifier; the link still leads to the
    // symbol.
    void writeLink(TStream &out, bool inC = false) const;
    void printHeader(TStream &out) const;
    void collectReachableBlocks(PtrArray<BasicBlock> &out);
    // The title and the whole procedure to the trace, when tracing is on.
    void traceStep(const char *title);

    // Decompiles the procedure from the file's bytes up to the analysis
    // level (the info file's "level" key overrides it); 1. The caller prints
    // the result and then resets the procedure. currentProc and
    // nextTempNumber are put back and the data-flow analyzer is gone
    // however the run ends; an exception of a phase passes on.
    int decompile(BinaryFile *binary, int level);
    // Counts the expression nodes, labels and gotos into the statistics.
    void computeStatistics();
    // The rewrite applied to the root of every statement's expressions.
    void forEachStmt(ExprRewrite rewrite);

    // Phases of the levels above 0, in pipeline order.
    void translateIdioms();
    // Whether an indirect jump of the procedure is still unresolved.
    bool hasUnresolvedJumpTables();
    void locationsToSymbols();
    void assignCallResults();
    // Marks the callees whose second result register the code after the
    // call reads (ProcPairResultRead).
    void notePairResultReads();
    void propagateTemps();
    void removeFrameReferences();
    void copyReturns();
    // Register use and frame analysis (FrameAnalysis.cpp).
    void computeRegisterUsage();
    void findReturnOnAnyExit(Processor *cpu, int count);
    void propagateStackOffsets(BasicBlock *block);
    bool removeFramePointerPrologue(PtrArray<BasicBlock> &exits);
    void removeStackAllocation(PtrArray<BasicBlock> &exits);
    bool removeRegisterSaves(BasicBlock *block, PtrArray<BasicBlock> &exits);
    void printFrameUsage(TStream &out);
    // Calling-convention inference (ConventionInference.cpp).
    bool computeCallingConvention();
    void computeAllCallingConventions();
    void addRegisterParameters();
    void addConventionParameters(CallingConvention *convention);
    // A register that carries a declared parameter and that the body uses
    // in the parameter's width only becomes the parameter.
    void nameRegisterParameters();
    // A temporary of a register that the debug information places a local
    // in, over the address range where the temporary is set, becomes that
    // local.
    // A frame slot the debug information gives a parameter that the
    // entry fills from the argument is that parameter.
    void nameArgumentCopies();
    void nameListedLocals();
    // Whether the assignment of the statement to the register or temporary
    // starts the value of a local that the debug information places in
    // that register from there: the value stays in its variable, which
    // then takes the local's name, rather than travel into its uses.
    bool startsListedLocal(const Stmt *statement, const BasicBlock *block, const Location *target);
    void insertRegisterParameter(int reg, int position);
    // Deletes the parameters and locals the inference made.
    void dropFrameVariables();
    // Single-assignment temporaries (TempSubstitution.cpp).
    bool substituteSingleTemps();
    void propagateExpressions(int level);
    void foldConstantsAndStrings();
    Proc *procedureAt(const ExprNode *constant) const;
    void nameProcedureEntry(ExprNode *&slot);
    void bindCallParameters();
    void simplifyConditions();
    void structureStatements();
    // Statement structuring (Structurer.cpp): the pattern sweeps fold
    // short-circuit conditions, diamonds, triangles and chains; each answers
    // whether it changed the graph. The merges take the block's one
    // successor into it, or the block into the branch of its one
    // predecessor's last if.
    bool tryIfAndOr(BasicBlock *block);
    bool tryIfElse(BasicBlock *block);
    bool tryIfThen(BasicBlock *block);
    bool mergeWithSuccessor(BasicBlock *block);
    bool mergeIntoBranch(BasicBlock *block);
    bool tryWhileLoop(BasicBlock *block);
    bool tryDoWhileLoop(BasicBlock *block);
    // Scope structuring (ScopeStructurer.cpp): the work loop and its handlers.
    void structureScopes();
    void structureLinear(StructRecord *record);
    void structureTwoWay(StructRecord *record);
    void structureMultiway(StructRecord *record);
    void structureLoop(StructRecord *record);
    void structureDoWhile(StructRecord *record);
    bool referencePendingBlock(BasicBlock *block, StructRecord *record);
    // Statement simplification of the structured tree (StmtSimplifier.cpp).
    void simplifyStatements(BlockList &list);
    // Block-pattern rules (StructRecords.cpp).
    bool returnForGoto(BasicBlock *block);
    bool inlineIfTargets(BasicBlock *block);
    int inlineCaseTargets(BasicBlock *block);
    bool mergeElseSuccessor(BasicBlock *block);
    void inlineWhileTargets();
    void removeUnusedLabels();
    void inferTypes();
    // Every temporary still used becomes a local variable "_t<n>".
    void tempsToLocals();

    // Every block starts with its label and ends with a goto, an if on two
    // gotos or a switch of gotos wherever its last statement allows.
    void createIfStatements();
    void dropDispatchTemporaries(const std::vector<int64_t> &dropped);
    // The block the last real statement of the then-list (else-list) of an
    // if statement jumps to, or null.
    BasicBlock *trueTarget(const Stmt *ifStatement) const;
    BasicBlock *falseTarget(const Stmt *ifStatement) const;
    // Takes the block out of the graph and out of every block's dominator
    // and loop lists; it stays in the block list.
    void unlinkBlock(BasicBlock *block);
    // The same but for the dominator and post-dominator lists and trees, for
    // folds after which the dominator analysis runs afresh before anything
    // reads those lists again.
    void unlinkFoldedBlock(BasicBlock *block);
    // The block at the index; an index outside the count is reported and
    // answers null.
    static BasicBlock *blockAt(const PtrArray<BasicBlock> &list, int count, int index);
    // "<step>: <message>" and the procedure to the trace while tracing is
    // on; the step number goes up at every call.
    void traceStructuringStep(const char *message);

    // Queries of the procedure commands.
    bool hasIndirectCalls() const { return (flags & ProcIndirectCalls) != 0; }
    bool hasIndirectJumps() const { return (flags & ProcIndirectJumps) != 0; }
    bool isAssembly() const { return (flags & ProcAssembly) != 0; }
    // With a debug-information prototype, whether its convention pops the
    // arguments (the byte count is copied from it first); else the flag.
    bool hasDeallocOnReturn();
    int32_t releasedBytes();
    CallingConvention *callingConvention() const { return convention; }

    Function *prototype = nullptr;             // null when none
    PtrArray<Variable> parameters;             // not owned
    PtrArray<Variable> variables;              // not owned
    PtrArray<Variable> retiredVariables;       // locals the type analysis folded into members
    int32_t deallocOnReturn = 0;               // bytes removed from the stack on return
    // What the returns themselves remove ("ret 4"), which the inference
    // does not overwrite with the parameters' extent: a procedure returning
    // a structure through a hidden pointer removes only the pointer.
    int32_t releasedOnReturn = 0;
    int32_t localsSize = 0;
    // The starts of a local array the code indexes from several offsets
    // (stack[sp], stack[sp - 1] through sp * 4 - 72 and sp * 4 - 76): each
    // later start with the array's first, which alone has a variable.
    std::unordered_map<int64_t, int64_t> frameArrayStarts;
    // The width the code accesses each frame slot with; -1 where it uses
    // several, 0 where it only takes the address.
    std::unordered_map<int64_t, int> frameSlotWidths;
    BitSet *changedRegisterSet = nullptr;      // owned; null when unknown
    BitSet *savedRegisterSet = nullptr;
    BitSet *inputRegisterSet = nullptr;
    BitSet *outputRegisterSet = nullptr;
    int32_t valueBits = 0;                     // width of the register the value returns in; 0 unknown
    uint32_t flags = 0;                        // ProcIndirectCalls ...
    int32_t dfoId = 0;                         // depth-first number in the call tree
    CallingConvention *convention = nullptr;   // valid with ProcHasConvention
    WalkBlock *firstWalkerBlock = nullptr;     // the walker block at the entry
    bool jumpsAwayLeave = false;               // 32-bit: direct jumps to other procedures are their calls
    WalkBlock *lastWalkerBlock = nullptr;      // the walker block the exit block comes from
    PtrArray<Proc> callees;
    PtrArray<Proc> callers;
    AddressArray calleeCallSites;
    AddressArray callerCallSites;
    AddressArray extraAddresses;
    uint8_t mark = 0;                          // visited mark of the whole-file walks

    BlockList blocks;                          // entry first, then by address, exit last
    PtrArray<BasicBlock> blocksByAddress;      // blocks with a walker block, by start
    // The blocks by number while the statements are structured: the list and
    // the numbers stay fixed then, and every sweep looks up the targets of
    // every if. Empty at other times, when blockByNumber searches the list.
    std::unordered_map<int, BasicBlock *> blocksByNumber;
    PtrArray<BasicBlock> printOrder;
    PtrArray<LocationUse> locationUses;        // owned entries
    // Positions in locationUses by location hash, brought up to date on each
    // lookup: the list only grows until deleteLocationUses empties it.
    std::unordered_map<uint64_t, std::vector<int>> locationUsePositions;
    int indexedLocationUses = 0;
    int highestTemp = 0;
    // The register each temporary of the SSA renaming stands for a version of.
    std::unordered_map<int64_t, int> tempRegisters;
    // Where the debug information's locals start to live in registers, by
    // address, found on first need (startsListedLocal).
    struct LocalRangeStart {
        uint64_t start;
        const VariableLocation *entry;
        const Variable *local;
    };
    std::vector<LocalRangeStart> localRangeStarts;
    bool localRangeStartsKnown = false;
    int lowestTemp = 0;
    BasicBlock *entryBlock = nullptr;
    BasicBlock *exitBlock = nullptr;
    uint32_t codeSize = 0;
    BinaryFile *file = nullptr;                // the file being decompiled
    DominatorAnalysis *dominators = nullptr;   // made on first use
    DataFlowAnalyzer *dataFlow = nullptr;
    uint8_t conventionBusy = 0;
    // Set when the last inference took a turn that the procedure's own
    // frameless flag decided: without it the flag it sets changes nothing
    // an inference after it does.
    uint8_t framelessDecided = 0;
    StackRange inputRange{};
    StackRange outputRange{};
    StackRange savedRegistersRange{};
    StackRange localsRange{};
    PtrArray<BasicBlock> allBlocks;            // owned: every block since the last reset
    PtrArray<StmtList> branchLists;            // owned: the records of newBranch

    PoolAllocator *nodePool = nullptr;         // "proc.nodes"
    PoolAllocator *exprPool = nullptr;         // "proc.exprs"
    PoolAllocator *locationPool = nullptr;     // "proc.locs"
    PoolAllocator *microOpPool = nullptr;      // "proc.instrs"
    PoolAllocator *stmtPool = nullptr;         // "proc.stmts"
    PoolAllocator *stmtBlockPool = nullptr;    // "proc.stmtblock"
    PoolAllocator *liveSetPool = nullptr;      // set words of the data-flow analysis
    PoolAllocator *bitSetPool = nullptr;       // "proc.bitset": set records
    BitSetArena *statementSets = nullptr;      // the statements' sparse data-flow sets
    PtrArray<ExprNode> firstAccess;           // per register: the first access's node
    PtrArray<ExprNode> lastAccess;            // per register: the last access's node
    Statistics statistics;

private:
    void runRounds(int level);
    void addBlockLabel(BasicBlock *block);
    void endBlockWithGoto(BasicBlock *block);
    void endBlockWithSwitch(BasicBlock *block, Stmt *last);
    void noteUnreadTable(BasicBlock *block, Stmt *last);
    // A case of a switch that jumps to the block; the default for a value below 0.
    Stmt *newCase(int64_t value, int blockNumber);
    void endBlockWithIf(BasicBlock *block, Stmt *last);
};

// One answer that a procedure gave to the convention inference of
// another: the query, the width of the set asked for (the flags asked
// about) and a digest of the answer.
struct CalleeRead {
    Proc *proc;
    int32_t query;
    int32_t bits;
    uint64_t digest;
};
// Written before read: a large procedure's list grows to thousands.
using CalleeReadList = UnclearedVector<CalleeRead>;

// What other procedures' register sets and flags answer while one
// procedure's convention is inferred. The whole-file analysis keeps the
// answers to tell, at its next pass, whether the inference would read the
// same again: a callee's sets and flags change from pass to pass in bits
// many of its callers never ask about. Every read of another procedure's
// sets goes through the three queries and the width, or notes the stored
// sets it looks at; every read of its flags goes through calleeFlags.
class CalleeReads {
public:
    enum { Inputs, Changed, Outputs, Width, Stored, Flags };
    // The record being kept, null when none is.
    static thread_local CalleeReads *active;
    // Keeps the reads of the reader's inference from now on; its own sets
    // are not noted.
    explicit CalleeReads(Proc *reader);
    ~CalleeReads();
    void stop()
    {
        if (active == this)
            active = nullptr;
    }

    Proc *reader;
    CalleeReadList reads;

    void noteAnswer(Proc *proc, int query, const BitSet &out, int count);
    void noteStoredSets(Proc *proc);
    void note(Proc *proc, int query, int bits, uint64_t digest);
    // Whether every procedure would answer each read as it did. The
    // answers are kept from call to call until forgetAnswers, which must
    // follow every change to a procedure's state, or forgetAnswersOf where
    // one procedure's own inference changed its sets, flags and
    // convention: no other procedure's answers read those.
    static bool unchanged(const CalleeReadList &reads);
    static void forgetAnswers();
    static void forgetAnswersOf(Proc *proc);
    // How many times forgetAnswers has run: what it follows may have
    // changed any procedure.
    static uint64_t forgettings() { return forgetCount; }

private:
    static thread_local uint64_t forgetCount;
    void noteNew(const CalleeRead &read, size_t slot);
    void growSeen(const CalleeRead &read);
    // An open-addressed table of the reads noted, by their place in
    // `reads` (-1 for an empty slot), with the count of those filed.
    UnclearedVector<int32_t> seen;
    size_t seenCount = 0;
    // The slots filed, to empty them again for the next inference.
    std::vector<size_t> filed;
};

// Notes that the call site looks at the callee's stored sets themselves.
inline void noteStoredSetsRead(Proc *callee)
{
    if (CalleeReads::active && callee)
        CalleeReads::active->noteStoredSets(callee);
}

// The callee's flags of the mask, as a caller's analysis reads them.
inline uint32_t calleeFlags(const Proc *callee, uint32_t mask)
{
    uint32_t value = callee->flags & mask;
    if (CalleeReads::active)
        CalleeReads::active->note(const_cast<Proc *>(callee), CalleeReads::Flags, (int32_t)mask, value);
    return value;
}

// The size of the widest of the convention's register sets; 0 for none.
int conventionSetBits(const CallingConvention *convention);

// Exchanges the then-list and the else-list and negates the condition.
void invertBranch(Stmt *ifStatement);
// Removes the entry at the index; an index outside the list changes nothing.
void removeStatementAt(PtrArray<Stmt> &list, int index);

// A fresh instruction record: cleared address, no micro-operations, lifted
// flag 0, length 1.
MicroOpList *newMicroOpList();

// Replaces global-offset-table slot operands by the words the table holds.
void resolveGotSlots(MicroOpList &list, BinaryFile *file);

// The preferred symbol of an address's chain: a procedure, else a
// variable, else a function, else a label.
Symbol *pickSymbol(AddrLocation *chain);

// The index of the element of the variable, a one-dimensional array in the
// frame, that an access of width bytes at the frame slot where reads or
// writes; -1 when it is none.
int arrayElementAt(const Variable *variable, const Location *where, int width);

// Records a destination of the indirect call at the call address in the
// file's call-destination table and the project's "CallDest" group; 1 when
// no record at that address listed it yet.
int addCallDestination(const Address &callAddress, const Address &destination);

// The processor of the procedure's file, else that of the file being
// analysed; null when neither has one.
Processor *analysisProcessor(const Proc *proc);

// The location of the variable's first storage entry; null when it has
// none.
Location *firstLocationOf(const Variable *v);

// The offset from the entry's stack pointer that an address names:
// &variable or &variable.member (casts allowed) of a variable in a frame
// slot. Frame analysis leaves stack-pointer adjustments in this form where
// a variable lives at the new depth; false for any other value.
bool frameSlotOffset(const ExprNode *value, int64_t &offset);

// Sort order of blocks by the start of their walker blocks (unsigned).
int compareBlockAddress(const void *a, const void *b);

// One declaration line of a parameter or local: prefix, type, blank, name
// and suffix padded to column 40, then the storage comments and the trailer.
void printDeclaration(const Variable *variable, TStream &out, const char *prefix,
                      const char *suffix, const char *trailer);

#endif
