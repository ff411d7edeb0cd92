// The code walker: follows the control flow of one binary file from given
// addresses, decoding one instruction at a time through the file's
// processor. Every decoded instruction is marked in its section's per-byte
// marks, which is how code is told from data, and what the walk finds lands
// in four address-keyed tables: labels, branch records, blocks and cross
// references. Call targets become procedures of the file's procedure list.
#ifndef KIV_ENGINE_CODEWALKER_H
#define KIV_ENGINE_CODEWALKER_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/AddrTable.h"
#include "core/GlobalNew.h"
#include "core/PoolAllocator.h"
#include "core/PtrArray.h"
#include "core/PtrMap.h"

class BinaryFile;
class Function;
class MicroOpList;
class Proc;
struct InsnInfo;
class Section;
class Symbol;

// Walker label flags.
enum {
    WalkJumpTarget = 1,   // reached by a jump, a fall-through or a walk start
    WalkCallTarget = 2,   // a procedure entry
    WalkTentative = 4     // after a return or unconditional transfer; not walked yet
};

// Branch record flags.
enum {
    BranchJump = 0x1,
    BranchCall = 0x2,
    BranchReturn = 0x4,          // no successor at all
    BranchConditional = 0x8,     // the next instruction is a successor too
    BranchIndirect = 0x20000,    // the instruction does not give its target
    BranchTargetKnown = 0x40000, // target (direct) or targets (indirect) is valid
    BranchNoReturn = 0x200000,   // a call that does not return; alone, a trap
    BranchAnnulled = 0x400       // a conditional jump whose delay slot runs only when taken
};

// Section marks: the low five bits are the instruction length.
enum { MarkLengthBits = 0x1F, MarkTransfer = 0x80, MarkIndirectTransfer = 0xA0 };

struct WalkLabel {
    Address address;
    uint32_t flags;
    // Whether the address waits in the walker's queue: every queued
    // address has a label, so this answers "already queued" without a
    // search of the queue, which grows long in a large file.
    uint8_t queued;
    // Whether addProcedures found or made a procedure at the address. The
    // procedure list only grows while the file is analysed, so a label
    // that had one keeps it, and every later call skips the lookup.
    uint8_t hasProc;
};

struct WalkBranch {
    Address from;        // the instruction
    Address next;        // just after it
    Address target;      // zero unless set
    uint32_t flags;
    AddressArray targets;   // resolved targets of an indirect transfer
};

// A return taken on a condition, where the procedure has no plain return
// for it to jump to: its block goes on to the next instruction and to a
// block of its own that returns.
inline bool isOwnConditionalReturn(const WalkBranch *branch)
{
    return (branch->flags & (BranchReturn | BranchConditional)) == (BranchReturn | BranchConditional);
}

// A call made only where a condition holds (ARM's BLNE): its block ends
// with it and goes on to the next instruction and to a block of its own
// that makes the call.
inline bool isOwnConditionalCall(const WalkBranch *branch)
{
    return (branch->flags & (BranchCall | BranchConditional)) == (BranchCall | BranchConditional);
}

// An indirect jump taken only where a condition holds, whose targets a
// table gave (ARM's "ldrls pc, [pc, r3, lsl #2]"): its block goes on to the
// next instruction and to a block of its own that makes the jump.
inline bool isConditionalTableJump(const WalkBranch *branch)
{
    return (branch->flags & (BranchIndirect | BranchConditional | BranchCall | BranchReturn)) ==
               (BranchIndirect | BranchConditional) &&
           branch->targets.count() > 0;
}

// A conditional jump whose delay slot runs only on the taken path (SPARC's
// "bne,a"): its block goes on to the code after the slot and to a block of
// its own that holds the slot and goes on to the target.
inline bool isAnnulledJump(const WalkBranch *branch)
{
    return (branch->flags & (BranchAnnulled | BranchConditional | BranchTargetKnown)) ==
           (BranchAnnulled | BranchConditional | BranchTargetKnown);
}

// An instruction that always faults: its block ends, with no successor and
// no return.
inline bool isTrap(const WalkBranch *branch)
{
    return (branch->flags & (BranchNoReturn | BranchCall | BranchJump | BranchReturn)) == BranchNoReturn;
}

// Room for the links of the walker's blocks: a large file has hundreds of
// thousands of blocks, each with a list of successors and one of
// predecessors a few links long, and a heap allocation per list and per
// growth cost more than the links themselves. The room comes from large
// chunks and goes back all at once when the walker is reset; room a list
// outgrew waits on a list of its size for the next list that grows to it.
class LinkArena {
public:
    LinkArena() = default;
    ~LinkArena() { clear(); }
    LinkArena(const LinkArena &) = delete;
    LinkArena &operator=(const LinkArena &) = delete;

    // Room for `capacity` pointers (a power of two); null when out of memory.
    void **take(int capacity)
    {
        int size = sizeClass(capacity);
        if (void **room = m_free[size]) {
            m_free[size] = static_cast<void **>(room[0]);
            return room;
        }
        size_t bytes = (size_t)capacity * sizeof(void *);
        if (bytes > m_left)
            return takeFromNewChunk(bytes);
        void **room = reinterpret_cast<void **>(m_next);
        m_next += bytes;
        m_left -= bytes;
        return room;
    }
    // Takes back room of `capacity` pointers that take gave.
    void give(void **room, int capacity)
    {
        int size = sizeClass(capacity);
        room[0] = m_free[size];
        m_free[size] = room;
    }
    // Lets go of every chunk: all room handed out is gone.
    void clear();

private:
    enum { ChunkBytes = 64 * 1024 };
    struct Chunk {
        Chunk *next;
    };
    static int sizeClass(int capacity) { return __builtin_ctz((unsigned)capacity); }
    void **takeFromNewChunk(size_t bytes);
    Chunk *m_chunks = nullptr;
    char *m_next = nullptr;   // the unused rest of the newest small-room chunk
    size_t m_left = 0;
    void **m_free[32] = {};
};

// A pointer array for the few links of a block, which the walker keeps for
// every block of the file: its room comes from the walker's LinkArena,
// starting with two slots and doubling. The arena owns the room, so the
// array neither frees it nor points into it once destroyed: the arena
// lets all of it go at the walker's reset.
template <class T> class LinkArray : public PtrArray<T> {
public:
    LinkArray() = default;
    ~LinkArray() { forget(); }

    // The array's own storage calls would mix heap room with the arena's.
    void append(T *) = delete;
    void release() = delete;
    void reserve(int) = delete;
    void fillNull(int) = delete;
    void assign(T *const *, int) = delete;

    void append(T *element, LinkArena &arena)
    {
        if (this->m_count >= this->m_capacity && !grow(arena))
            return;
        this->m_items[this->m_count++] = element;
    }

private:
    void forget()
    {
        this->m_items = nullptr;
        this->m_count = 0;
        this->m_capacity = 0;
    }
    bool grow(LinkArena &arena)
    {
        // A capacity of 0 (past the largest) is reported as out of memory.
        int capacity = this->m_capacity < 2 ? 2 : (this->m_capacity <= INT_MAX / 2 ? this->m_capacity * 2 : 0);
        void **fresh = capacity ? arena.take(capacity) : nullptr;
        if (!fresh) {
            reportError("out of memory");
            return false;
        }
        if (this->m_count)
            std::memcpy(fresh, this->m_items, this->m_count * sizeof(T *));
        if (this->m_items)
            arena.give(reinterpret_cast<void **>(this->m_items), this->m_capacity);
        this->m_items = reinterpret_cast<T **>(fresh);
        this->m_capacity = capacity;
        return true;
    }
};

struct WalkBlock {
    Address start;
    int32_t size;                     // 1 when created
    WalkBranch *branch;               // null when a label ends the block
    LinkArray<WalkBlock> successors;  // each block at most once
    LinkArray<WalkBlock> predecessors;
    uint8_t visited;
    uint8_t fingerprinted;            // set only during one fingerprint's walk
    uint8_t reached;                  // set only during one procedure's reach walk
    uint32_t searchStamp = 0;         // the last findBlocks that took its start off its work list
};

// The exit block of every procedure starts here (28 bits set).
enum : uint32_t { WalkExitBlockStart = 0x0FFFFFFF };

class CodeWalker {
public:
    CodeWalker();
    ~CodeWalker();
    CodeWalker(const CodeWalker &) = delete;
    CodeWalker &operator=(const CodeWalker &) = delete;

    // Drops every label, branch record and block (their pools are cleared).
    // The references and the section marks stay.
    void reset();
    void setFile(BinaryFile *binary);

    // Walks from the address until the queue is empty; true when any label,
    // branch record, outside reference, symbol or jump-table record was
    // created or changed.
    bool walkFrom(const Address &start);
    // The same, given what the symbol table's labelAt answers for start.
    bool walkFrom(const Address &start, AddrLocation *symbols);
    // Walks on from the targets of the jump-table records of the indirect
    // transfers walked so far (tables read after the walk met them), as a
    // walk that met them with their records read would; true when anything
    // changed.
    bool walkTableTargets();
    // A procedure for every call-target label that has none; true when any
    // procedure entered the symbols.
    bool addProcedures();
    // Procedure entries from which no path returns (each ends in a call
    // that does not return, or loops for ever) join the entries whose
    // calls do not return; true when any joined, and a fresh walk then
    // ends its callers' paths at those calls.
    bool findNoReturnProcedures();
    // Blocks and edges of every procedure entry, and each procedure's
    // first and last walker blocks.
    void computeExtents();
    void buildReferences();
    // The branch records made as calls or as indirect transfers, in address
    // order: of all the records, only those can add to the call tree (a
    // record's kind is fixed at its making), and they are a fraction of a
    // file's jumps and returns.
    // Each record comes with its address, which orders the list without a
    // read of the records.
    const std::vector<std::pair<uint64_t, WalkBranch *>> &callTreeBranches();

    WalkBlock *findBlock(const Address &address);
    WalkLabel *findLabel(const Address &address);
    WalkBranch *findBranch(const Address &address);
    bool isTentative(const Address &address);
    void clearVisited();

    WalkLabel *newLabel(const Address &address, uint32_t flags);
    WalkBranch *newBranch(const Address &from, const Address &next, uint32_t flags);
    WalkBlock *newBlock(const Address &start);
    void insertLabel(WalkLabel *label)
    {
        labels.insert(label->address, label);
        noteSpanChange(label->address);
    }
    // The branch record at the address came or changed.
    void noteChange(const Address &address)
    {
        noteSpanChange(address);
        noteReachChange(address.value());
    }
    // Where the blocks and branch records that the convention fingerprints
    // read changed since the blocks were first computed after the last
    // reset: the address of a branch record that came or changed, or the
    // start of a block whose size or successors did. The reader empties
    // it. A reset starts a new generation instead, which tells every
    // fingerprint made before it apart.
    std::vector<uint64_t> reachChanges;
    uint64_t generation() const { return m_generation; }
    void insertBlock(WalkBlock *block) { blocks.insert(block->start, block); }

    // A label of the kind (1 jump, 2 call) at the address; a new or
    // tentative one is queued for walking.
    WalkLabel *addTarget(const Address &address, uint32_t kind, bool &changed);

    // Blocks reachable from a procedure entry, then their edges.
    void findBlocks(const Address &entry);
    void linkBlocks(WalkBlock *block);
    WalkBlock *conditionalReturnBlock(WalkBlock *block);
    WalkBlock *conditionalCallBlock(WalkBlock *block);
    WalkBlock *annulledSlotBlock(WalkBlock *block);
    WalkBlock *conditionalJumpBlock(WalkBlock *block);

    // Resolution of transfers whose target the instruction does not give,
    // from the instruction's micro-operations.
    bool resolveImportCall(MicroOpList &list);
    bool resolveIndirectJump(MicroOpList &list);

    BinaryFile *file;
    // A stack of the labels whose paths wait to be walked: the label rather
    // than its address, so that taking one off needs no search for the
    // label to clear its mark. The walks drain it before they return.
    std::vector<WalkLabel *> queue;
    PagedAddrTable branches;     // instruction address to WalkBranch
    PagedAddrTable labels;       // address to WalkLabel
    PagedAddrTable blocks;       // block start to WalkBlock
    PagedAddrTable references;   // target to an owned AddressArray of sources
    PagedAddrTable noReturn;     // procedure entries found never to return; kept by reset
    PoolAllocator *labelPool;
    PoolAllocator *branchPool;
    PoolAllocator *blockPool;

private:
    // The label or branch record at the address came or changed: the
    // blocks of every procedure whose code spans it are found anew by the
    // next computeExtents, and only theirs. Before the first blocks since
    // a reset there is nothing to find anew, and a fresh walk's hundreds of
    // thousands of records go unnoted.
    void noteSpanChange(const Address &address)
    {
        if (!m_spans.empty())
            m_changes.push_back(address.value());
    }
    void noteReachChange(uint64_t address)
    {
        if (m_noteReach)
            reachChanges.push_back(address);
    }
    uint64_t m_generation = 0;
    bool m_noteReach = false;
    // The call-target labels in address order: the procedure entries that
    // addProcedures, findNoReturnProcedures and computeExtents look at,
    // without stepping through every label of the file for them.
    const std::vector<WalkLabel *> &callTargets();
    void noteCallTarget(WalkLabel *label);
    void push(WalkLabel *label);
    Address pop();
    Section *sectionFor(const Address &address);
    bool walkPath(Address cur);
    void stepOverDecoded(Section *section, uint64_t alignment, Address &cur);
    bool takeTableTargets(WalkBranch *branch, uint32_t kind, bool &changed);
    bool resolveUnknownTarget(WalkBranch *branch, const Address &cur, uint32_t kind,
                              const uint8_t *bytes, int count, bool &changed);
    bool callDoesNotReturn(const Address &target);
    Function *libraryFunctionOf(const Symbol *symbol);
    int decodeAt(Section *section, const Address &at, InsnInfo &insn);
    int readInsnBytes(Section *section, const Address &at, InsnInfo &insn);
    int decodeTransferAt(Section *section, const Address &at, uint8_t mark, InsnInfo &insn);
    bool findReturnAfter(Address from, Address &found);
    bool scanForReturn(Address from, Address &found, Address &stretchEnd);
    bool mayReturn(const Address &entry);
    WalkBranch *pathEndingBranch(AddrLocation *&e);
    void clearReferences();

    void notePath(const Address &address);

    Section *m_lastSection;   // tried before a section lookup
    // The last segment a transfer's target was found in, during one walk.
    Section *m_targetSegment = nullptr;
    bool inFileSegment(const Address &target);
    // The last instructions of the path being walked, oldest first: what
    // leads up to an indirect jump tells where its table is. They sit at
    // the end of a buffer eight times their number, moved to its front
    // only when it fills, so that noting an instruction seldom copies any.
    // The buffer keeps at least PathLength - 1 behind a move, so the count
    // kept is the smaller of its end and PathLength.
    enum { PathLength = 12, PathRoom = 8 * PathLength };
    Address m_path[PathRoom];
    int m_pathEnd;     // one past the newest
    int pathCount() const { return m_pathEnd < PathLength ? m_pathEnd : PathLength; }
    const Address *pathStart() const { return m_path + m_pathEnd - pathCount(); }
    // The last scan for a plain return: from where to where it read, and
    // what it found. Any scan starting inside that stretch ends alike, so
    // a run of conditional returns is read once.
    Address m_scanFrom, m_scanEnd, m_scanReturn;
    bool m_scanFound;
    // What the decoder said of each transfer walked in this file, by its
    // address. Marks let a walk step over plain instructions, but a
    // transfer must be looked at every time a path meets it, and every
    // fresh walk meets them all again: this spares decoding them anew.
    struct DecodedTransfer {
        uint32_t flags;
        int32_t gotDisplacement;
        uint16_t length;   // at least 1; 0 marks a free slot of the map
        Address target;
    };
    // The transfers by address, open-addressed with linear probing: a
    // lookup is a hash and a probe or two, and an insert allocates nothing
    // but the doubled array now and then.
    class TransferMap {
    public:
        const DecodedTransfer *find(uint64_t address) const;
        // Files the transfer, replacing what the address had.
        void insert(uint64_t address, const DecodedTransfer &transfer);
        // Empties the map; its first array will have room for about the
        // transfers of `codeBytes` bytes of code.
        void clear(uint64_t codeBytes = 0);

    private:
        struct Slot {
            uint64_t address;
            DecodedTransfer transfer;
        };
        // A slot per 8 bytes of code in address order, as the first array
        // is sized: the walk meets the transfers of a stretch of code in
        // order, and their slots then lie side by side, where a scattering
        // hash sent nearly every lookup to memory. Code rarely holds more
        // than a transfer per 8 bytes, and the few that collide take the
        // slots next to theirs.
        static size_t slotOf(uint64_t address) { return (size_t)(address >> 3); }
        void grow();
        UnclearedVector<Slot> m_slots;
        size_t m_count = 0;
        size_t m_firstSize = 1024;
    };
    TransferMap m_transfers;
    // The library function each name of the file stands for, null for
    // none, by the name's entry in the symbol table's name index. Every
    // walk asks it at each call it meets, and the libraries' names do not
    // change while the file is analysed; an entry names one text for the
    // table's life.
    PtrMap<Function *> m_libraryFunctions;
    // The jumps through an import slot whose name's symbols were found
    // placed already: resolving them again, lift and all, changes nothing,
    // and every walk meets each of a library's many such jumps again.
    PtrMap<char> m_settledImportJumps;
    // The addresses from the first to the last end of the blocks the last
    // findBlocks went through; a block that ran on to the end of the tables
    // makes the span reach the end of the address space.
    uint64_t m_spanLow = 0, m_spanHigh = 0;
    // Counts the calls of findBlocks, which stamp the blocks they take.
    uint32_t m_searchStamp = 0;
    // What the blocks read from each procedure entry span: a procedure
    // whose span no change since its blocks were found falls in would find
    // the very same blocks again. Kept until reset.
    struct Span {
        uint64_t low, high;
    };
    std::unordered_map<const WalkLabel *, Span> m_spans;
    // The addresses noted by noteChange since the last computeExtents.
    std::vector<uint64_t> m_changes;
    bool spanChanged(const Span &span) const;
    // Each procedure's exit block, made once between resets.
    std::unordered_map<const Proc *, WalkBlock *> m_exitBlocks;
    // Every label that is a call target, each once; sorted on demand.
    std::vector<WalkLabel *> m_callTargets;
    // How many at the front are in address order.
    size_t m_sortedCallTargets = 0;
    // Set by resolveImportCall: the import the call goes through is a
    // library function that never returns (exit, abort).
    bool m_importNeverReturns = false;
    // Every branch record made indirect, each once: a record is indirect
    // from its making or never, and records go only at a reset. Sorted by
    // address on demand; how many at the front are.
    std::vector<WalkBranch *> m_indirectBranches;
    size_t m_sortedIndirectBranches = 0;
    // The same for the records callTreeBranches lists.
    std::vector<std::pair<uint64_t, WalkBranch *>> m_callTreeBranches;
    size_t m_sortedCallTreeBranches = 0;
    const std::vector<WalkBranch *> &indirectBranches();
    // The room of the blocks' links.
    LinkArena m_links;
    void link(WalkBlock *from, WalkBlock *to);
    void linkTo(WalkBlock *from, WalkBlock *to, PtrArray<WalkBlock> &stack);
};

// The debug-information function of that name in the project's shared
// libraries (its binaries after the first), or null.
Function *libraryFunctionNamed(const char *name);
// The library function a code symbol of the file stands for: the one of its
// name, or in a 32-bit PE file the one without the C convention's leading
// underscore.
Function *libraryFunctionFor(BinaryFile *file, const char *name);

#endif
