#include "engine/CodeWalker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <typeinfo>

#include "core/CommandContext.h"
#include "core/PtrMap.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/SymbolTable.h"
#include "engine/IndirectJump.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

Function *libraryFunctionNamed(const char *name)
{
    Symbol *symbol = commandContext.project.findLibrarySymbol(String(name));
    return symbol && symbol->kind == SymFunction ? static_cast<Function *>(symbol) : nullptr;
}

Function *libraryFunctionFor(BinaryFile *file, const char *name)
{
    if (!name || !*name)
        return nullptr;
    if (Function *function = libraryFunctionNamed(name))
        return function;
    Processor *cpu = file ? file->processor() : nullptr;
    if (name[0] == '_' && name[1] && cpu && cpu->pointerSize == 4 &&
        std::strcmp(file->formatName(), "PECOFF") == 0)
        return libraryFunctionNamed(name + 1);
    return nullptr;
}

// Unique across the walkers of the process: a fingerprint names the walker
// and its records by it.
static uint64_t newGeneration()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

CodeWalker::CodeWalker()
    : file(nullptr), labelPool(new PoolAllocator("walker.label", sizeof(WalkLabel))),
      branchPool(new PoolAllocator("walker.branch", sizeof(WalkBranch))),
      blockPool(new PoolAllocator("walker.block", sizeof(WalkBlock))), m_lastSection(nullptr),
      m_pathEnd(0), m_scanFound(false)
{
    // A walk files these by address as it goes and reads them in order
    // only once it is done.
    labels.deferOrder();
    branches.deferOrder();
    blocks.deferOrder();
    references.deferOrder();
    m_generation = newGeneration();
}

CodeWalker::~CodeWalker()
{
    reset();
    clearReferences();
    delete labelPool;
    delete branchPool;
    delete blockPool;
}

void CodeWalker::reset()
{
    // Every branch record came from its pool, which hands them back in the
    // order they were made and side by side in memory: a walk through the
    // table would wait for each entry and then its record to come from
    // memory. The blocks' links go with the arena that holds them.
    PoolCursor cursor;
    for (void *o = branchPool->firstObject(cursor); o; o = branchPool->nextObject(cursor))
        static_cast<WalkBranch *>(o)->targets.clear();
    branches.clear();
    m_indirectBranches.clear();
    m_sortedIndirectBranches = 0;
    m_callTreeBranches.clear();
    m_sortedCallTreeBranches = 0;
    // Every walk drains the queue: it holds no label here, and must not
    // once the labels' pool is cleared.
    queue.clear();
    labels.clear();
    m_libraryFunctions.clear();
    m_callTargets.clear();
    m_spans.clear();
    m_changes.clear();
    reachChanges.clear();
    m_noteReach = false;
    m_generation = newGeneration();
    m_exitBlocks.clear();
    m_sortedCallTargets = 0;
    blocks.clear();
    labelPool->clear();
    branchPool->clear();
    blockPool->clear();
    m_links.clear();
}

void CodeWalker::setFile(BinaryFile *binary)
{
    if (file)
        reset();
    noReturn.clear();
    m_libraryFunctions.clear();
    m_settledImportJumps.clear();
    file = binary;
    m_lastSection = nullptr;
    m_scanFrom = m_scanEnd = Address();
    // The code the file holds bounds what its segments claim.
    uint64_t codeBytes = 0;
    if (binary) {
        for (int i = 0; i < binary->segments.count(); i++) {
            Section *segment = binary->segments.at(i);
            if (segment->flags & SectExecute)
                codeBytes += segment->size;
        }
        codeBytes = std::min(codeBytes, (uint64_t)binary->fileSize);
    }
    m_transfers.clear(codeBytes);
}

// ---- Block links ----

void LinkArena::clear()
{
    while (Chunk *chunk = m_chunks) {
        m_chunks = chunk->next;
        std::free(chunk);
    }
    m_next = nullptr;
    m_left = 0;
    std::fill(std::begin(m_free), std::end(m_free), nullptr);
}

// Room that the newest chunk has too little of left. A large list (a block
// many jumps lead to) gets a chunk of its own, which leaves the newest
// chunk's rest to the small lists.
void **LinkArena::takeFromNewChunk(size_t bytes)
{
    bool own = bytes > ChunkBytes / 4;
    size_t size = sizeof(Chunk) + (own ? bytes : (size_t)ChunkBytes);
    Chunk *chunk = static_cast<Chunk *>(std::malloc(size));
    if (!chunk)
        return nullptr;
    chunk->next = m_chunks;
    m_chunks = chunk;
    char *room = reinterpret_cast<char *>(chunk + 1);
    if (!own) {
        m_next = room + bytes;
        m_left = ChunkBytes - bytes;
    }
    return reinterpret_cast<void **>(room);
}

// ---- Records ----

// The walker's lists of records read in address order: the records appended
// in that order keep the front sorted, and a read sorts only the others and
// merges them in. `sorted` counts the records at the front in order;
// `before` tells whether one entry's address is below another's.
template <class E, class Before>
static void appendInOrder(std::vector<E> &list, size_t &sorted, const E &entry, Before before)
{
    if (sorted == list.size() && (list.empty() || !before(entry, list.back())))
        sorted++;
    list.push_back(entry);
}

template <class E, class Before>
static const std::vector<E> &inAddressOrder(std::vector<E> &list, size_t &sorted, Before before)
{
    if (sorted < list.size()) {
        auto added = list.begin() + (std::ptrdiff_t)sorted;
        std::sort(added, list.end(), before);
        std::inplace_merge(list.begin(), added, list.end(), before);
        sorted = list.size();
    }
    return list;
}

static bool branchBefore(const WalkBranch *a, const WalkBranch *b) { return a->from.less(b->from); }
static bool labelBefore(const WalkLabel *a, const WalkLabel *b) { return a->address.less(b->address); }
// The call tree's entries carry their address, which orders them without a
// read of the records.
static bool keyBefore(const std::pair<uint64_t, WalkBranch *> &a, const std::pair<uint64_t, WalkBranch *> &b)
{
    return a.first < b.first;
}

WalkLabel *CodeWalker::newLabel(const Address &address, uint32_t flags)
{
    WalkLabel *label = new (*labelPool) WalkLabel;
    label->address = address;
    label->flags = flags;
    label->queued = 0;
    label->hasProc = 0;
    return label;
}

WalkBranch *CodeWalker::newBranch(const Address &from, const Address &next, uint32_t flags)
{
    WalkBranch *branch = new (*branchPool) WalkBranch;
    branch->from = from;
    branch->next = next;
    branch->flags = flags;
    if (flags & BranchIndirect)
        appendInOrder(m_indirectBranches, m_sortedIndirectBranches, branch, branchBefore);
    if (flags & (BranchCall | BranchIndirect))
        appendInOrder(m_callTreeBranches, m_sortedCallTreeBranches, std::make_pair(from.value(), branch), keyBefore);
    return branch;
}

WalkBlock *CodeWalker::newBlock(const Address &start)
{
    WalkBlock *block = new (*blockPool) WalkBlock;
    block->start = start;
    block->size = 1;
    return block;
}

WalkBlock *CodeWalker::findBlock(const Address &address)
{
    AddrLocation *e = blocks.find(address);
    return e ? static_cast<WalkBlock *>(e->value) : nullptr;
}

WalkLabel *CodeWalker::findLabel(const Address &address)
{
    AddrLocation *e = labels.find(address);
    return e ? static_cast<WalkLabel *>(e->value) : nullptr;
}

WalkBranch *CodeWalker::findBranch(const Address &address)
{
    AddrLocation *e = branches.find(address);
    return e ? static_cast<WalkBranch *>(e->value) : nullptr;
}

bool CodeWalker::isTentative(const Address &address)
{
    WalkLabel *label = findLabel(address);
    return label && (label->flags & WalkTentative);
}

void CodeWalker::clearVisited()
{
    for (AddrLocation *e = blocks.first(); e; e = blocks.next(e))
        static_cast<WalkBlock *>(e->value)->visited = 0;
}

// ---- The queue ----

void CodeWalker::push(WalkLabel *label)
{
    if (label->queued)
        return;
    label->queued = 1;
    queue.push_back(label);
}

Address CodeWalker::pop()
{
    WalkLabel *label = queue.back();
    queue.pop_back();
    label->queued = 0;
    return label->address;
}

// ---- The walk ----

WalkLabel *CodeWalker::addTarget(const Address &address, uint32_t kind, bool &changed)
{
    if (WalkLabel *label = findLabel(address)) {
        if (label->flags & WalkTentative)
            push(label);
        if ((kind & WalkCallTarget) && !(label->flags & WalkCallTarget))
            noteCallTarget(label);
        uint32_t flags = kind | (label->flags & ~(uint32_t)WalkTentative);
        if (flags != label->flags) {
            label->flags = flags;
            changed = true;
        }
        return label;
    }
    changed = true;
    WalkLabel *label = newLabel(address, kind);
    insertLabel(label);
    if (kind & WalkCallTarget)
        noteCallTarget(label);
    push(label);
    return label;
}

void CodeWalker::noteCallTarget(WalkLabel *label)
{
    appendInOrder(m_callTargets, m_sortedCallTargets, label, labelBefore);
}

const std::vector<WalkLabel *> &CodeWalker::callTargets()
{
    // Each round adds a few targets to many sorted ones.
    return inAddressOrder(m_callTargets, m_sortedCallTargets, labelBefore);
}

// Inline: the walk asks at every instruction it does not step over, and
// the remembered section nearly always answers.
inline Section *CodeWalker::sectionFor(const Address &address)
{
    if (m_lastSection && m_lastSection->contains(address))
        return m_lastSection;
    // Only sections of the file map are remembered: a segment found
    // behind them may overlap them, and the marks must always land in the
    // section a lookup gives.
    if (Section *section = file->fileMap.findByAddress(address)) {
        m_lastSection = section;
        return section;
    }
    return file->findSegmentByAddress(address);
}

// Whether a segment or section of the file holds the address, as
// findSegmentByAddress tells; inline, as the walk asks at every transfer,
// and most targets lie in the segment of the target before.
inline bool CodeWalker::inFileSegment(const Address &target)
{
    if (m_targetSegment && m_targetSegment->contains(target))
        return true;
    m_targetSegment = file->findSegmentByAddress(target);
    return m_targetSegment != nullptr;
}

bool CodeWalker::walkFrom(const Address &start)
{
    return walkFrom(start, file ? file->symbols.labelAt(start) : nullptr);
}

bool CodeWalker::walkFrom(const Address &start, AddrLocation *symbols)
{
    // A processor without a description decodes no instruction: following
    // its "code" would make every procedure run on to the end of its
    // section, and analysing those costs time quadratic in the file's size.
    if (!file || !file->cpu || typeid(*file->cpu) == typeid(UnknownCPU))
        return false;
    // The file's sections may have been made anew since the last walk.
    m_targetSegment = nullptr;
    bool changed = false;
    WalkLabel *label = findLabel(start);
    if (!label) {
        label = newLabel(start, WalkJumpTarget);
        insertLabel(label);
        changed = true;
    } else if (label->flags & WalkTentative) {
        label->flags &= ~(uint32_t)WalkTentative;
        changed = true;
    }
    for (AddrLocation *e = symbols; e; e = e->chain) {
        Symbol *symbol = static_cast<Symbol *>(e->value);
        bool entry = symbol->kind == SymFunction || symbol->kind == SymProc ||
                     (symbol->kind == SymLabel && (static_cast<Label *>(symbol)->flags & LabelProcEntry));
        if (!entry)
            continue;
        if (!(label->flags & WalkCallTarget)) {
            label->flags |= WalkCallTarget;
            noteCallTarget(label);
            changed = true;
        }
        break;
    }
    push(label);
    while (!queue.empty()) {
        Address cur = pop();
        if (isTracing()) {
            char line[64];
            snprintf(line, sizeof line, "Walking to 0x%08llX\n", (unsigned long long)cur.value());
            trace(line);
        }
        if (walkPath(cur))
            changed = true;
    }
    return changed;
}

const std::vector<WalkBranch *> &CodeWalker::indirectBranches()
{
    // A walk after the first adds a few records to many sorted ones.
    return inAddressOrder(m_indirectBranches, m_sortedIndirectBranches, branchBefore);
}

const std::vector<std::pair<uint64_t, WalkBranch *>> &CodeWalker::callTreeBranches()
{
    // Records at one address come only after a reset, which empties the
    // list: the addresses alone order it.
    return inAddressOrder(m_callTreeBranches, m_sortedCallTreeBranches, keyBefore);
}

bool CodeWalker::walkTableTargets()
{
    // In address order, as the walk would meet them in the table; taking
    // the targets makes labels only, no branch record.
    bool changed = false;
    m_targetSegment = nullptr;
    for (WalkBranch *branch : indirectBranches())
        takeTableTargets(branch, (branch->flags & BranchCall) ? WalkCallTarget : WalkJumpTarget, changed);
    while (!queue.empty())
        if (walkPath(pop()))
            changed = true;
    return changed;
}

// The mark of a decoded instruction. Lengths that do not fit the five bits
// get none, so that a later walk decodes them again instead of skipping by
// a wrong length.
static uint8_t markOf(int length, uint8_t transfer)
{
    return (uint8_t)((length < 32 ? length : 0) | transfer);
}

// Marks the instruction unless its mark, read as the walk met it, says so
// already: every fresh walk meets the transfers of the file again, marked
// as they were. An unmarked one is marked even so, which makes its
// section's marks.
static inline void markInstruction(Section *section, const Address &at, uint8_t old, uint8_t mark)
{
    if (old != mark || !old)
        section->setMarkAt(at, mark);
}

// Notes an instruction of the path being walked; inline, as the walk
// notes every instruction it meets.
inline void CodeWalker::notePath(const Address &address)
{
    if (m_pathEnd == PathRoom) {
        int keep = PathLength - 1;
        for (int i = 0; i < keep; i++)
            m_path[i] = m_path[m_pathEnd - keep + i];
        m_pathEnd = keep;
    }
    m_path[m_pathEnd++] = address;
}

// A mark without bit 7 was decoded before, and the walk steps over it; one
// whose length bits are 0 is decoded again, so every step advances.
static inline bool decodedBefore(uint8_t mark)
{
    return mark >= 1 && mark <= 127 && (mark & MarkLengthBits);
}

// Steps over the instructions decoded before from cur on, as walkPath's loop
// would, while they lie in the section just looked up; cur is left at the
// first address the loop has to look at itself. A walk from every symbol
// runs through code walked before, and the tests of the loop's head, made
// afresh per instruction, cost more there than the step.
void CodeWalker::stepOverDecoded(Section *section, uint64_t alignment, Address &cur)
{
    // Another section than the remembered one may answer for the next
    // address; only the remembered one is known to answer again.
    if (section != m_lastSection || !file->codeDataMarks.empty())
        return;
    uint64_t start = section->address.value();
    // The section's addresses whose bytes the file holds.
    uint64_t held = file->bytesInFile(section->fileOffset, section->size);
    for (;;) {
        if (cur.value() - start >= held || (alignment > 1 && cur.value() % alignment))
            return;
        uint8_t mark = section->markAt(cur);
        if (!decodedBefore(mark))
            return;
        notePath(cur);
        cur.add(mark & MarkLengthBits);
    }
}

// Follows one path from cur until it ends; true when anything changed.
bool CodeWalker::walkPath(Address cur)
{
    Processor *cpu = file->cpu;
    bool changed = false;
    m_pathEnd = 0;
    uint64_t alignment = (uint64_t)cpu->insnAlignment();
    for (;;) {
        Section *section = sectionFor(cur);
        if (!section || !(section->flags & SectExecute))
            return changed;
        // Instructions start at multiples of the processor's alignment (an
        // odd program counter on m68k is an address error). A path that
        // gets elsewhere, through a target read from data or the one-byte
        // step past bytes that decode to nothing, is no code: followed, it
        // runs through the instructions of the code around it misread.
        if (alignment > 1 && cur.value() % alignment)
            return changed;
        // Zero fill and the part of an area that a damaged header puts past
        // the end of the file hold no code: their bytes would all read as
        // zeros, and walking them could take as long as the area is big.
        // The offset is counted in 64 bits, where offsetOf's would wrap.
        uint64_t offset = (uint64_t)section->fileOffset + (cur.value() - section->address.value());
        if ((section->flags & SectZeroFill) || !file->bytesInFile(offset, 1))
            return changed;
        // Data the file marks inside code (a literal pool) is never decoded.
        if (file->isDataInCode(cur.value()))
            return changed;
        uint8_t old = section->markAt(cur);
        if (decodedBefore(old)) {
            notePath(cur);
            cur.add(old & MarkLengthBits);
            stepOverDecoded(section, alignment, cur);
            continue;
        }

        InsnInfo insn;
        int want = decodeTransferAt(section, cur, old, insn);
        notePath(cur);
        int length = insn.length ? insn.length : 1;
        Address next = cur.plus(length);

        if ((insn.flags & (InsnReturn | InsnConditional)) == (InsnReturn | InsnConditional)) {
            // Returning where a condition holds is jumping to a plain return
            // of the same code: that return's block is the exit the value
            // analysis sees. Without one the instruction stays plain.
            // Without one it ends its block as a return of its own, and the
            // walk goes on with the code that runs when the condition fails.
            insn.flags &= ~(InsnReturn | InsnConditional);
            if (findReturnAfter(next, insn.target)) {
                insn.flags |= InsnJump | InsnConditional | InsnTargetKnown;
            } else {
                markInstruction(section, cur, old, markOf(length, MarkTransfer));
                if (!findBranch(cur)) {
                    changed = true;
                    branches.insert(cur, newBranch(cur, next, BranchReturn | BranchConditional));
                    noteChange(cur);
                }
                if (!findLabel(next)) {
                    changed = true;
                    insertLabel(newLabel(next, WalkJumpTarget));
                }
                cur = next;
                continue;
            }
        }
        // A trap ends the path as a return does, but nothing comes back
        // through it.
        if (insn.flags & (InsnReturn | InsnTrap)) {
            markInstruction(section, cur, old, markOf(length, MarkTransfer));
            if (!findBranch(cur)) {
                changed = true;
                uint32_t kind = (insn.flags & InsnReturn) ? BranchReturn : BranchNoReturn;
                branches.insert(cur, newBranch(cur, next, kind));
                noteChange(cur);
                if (!findLabel(next))
                    insertLabel(newLabel(next, WalkTentative));
            }
            return changed;
        }
        if (!(insn.flags & (InsnJump | InsnCall))) {
            markInstruction(section, cur, old, markOf(length, 0));
            cur = next;
            continue;
        }
        bool isCall = (insn.flags & InsnCall) != 0;
        uint32_t kind = isCall ? WalkCallTarget : WalkJumpTarget;

        if (isCall && (insn.flags & InsnGotCall) && cpu->positionIndependent &&
            file->hasGlobalPointer) {
            Address slot = file->globalPointer.plus((uint64_t)(int64_t)insn.gotDisplacement);
            if (Section *holder = file->findSegmentByAddress(slot)) {
                uint64_t saved = file->tell();
                file->seek(holder->offsetOf(slot));
                uint32_t word = file->read32();
                file->seek(saved);
                insn.target.set(word, 0);
                if (word)
                    insn.flags |= InsnTargetKnown;
            }
        }

        uint32_t branchFlags = kind | (insn.flags & InsnConditional);
        if ((insn.flags & (InsnAnnulled | InsnConditional)) == (InsnAnnulled | InsnConditional))
            branchFlags |= BranchAnnulled;
        WalkBranch *branch = findBranch(cur);
        bool createdNow = false;
        bool targetUnknown = !(insn.flags & InsnTargetKnown);
        bool noReturn = false;
        uint32_t oldFlags = branch ? branch->flags : 0;
        Address oldTarget = branch ? branch->target : Address();
        int oldTargetCount = branch ? branch->targets.count() : 0;
        if (targetUnknown) {
            if (!branch) {
                changed = true;
                createdNow = true;
                branch = newBranch(cur, next, branchFlags | BranchIndirect);
                branches.insert(cur, branch);
            }
            markInstruction(section, cur, old, markOf(length, MarkIndirectTransfer));
            m_importNeverReturns = false;
            if (resolveUnknownTarget(branch, cur, kind, insn.bytes, want, changed))
                changed = true;
            // A call through the import slot of exit or abort ends the path
            // as a direct call to it does.
            if (isCall && !(insn.flags & InsnConditional) && m_importNeverReturns) {
                branch->flags |= BranchNoReturn;
                noReturn = true;
            }
        } else if (!inFileSegment(insn.target) && !(insn.flags & InsnGotCall)) {
            // A transfer out of the file: recorded as an outside reference
            // only, and the walk goes on behind it whatever its kind.
            if (!file->symbols.walkLabels.find(cur)) {
                file->symbols.addWalkLabel(cur);
                changed = true;
            }
            cur = next;
            continue;
        } else {
            if (!branch) {
                changed = true;
                createdNow = true;
                branch = newBranch(cur, next, branchFlags);
                branches.insert(cur, branch);
            }
            branch->target = insn.target;
            branch->flags |= BranchTargetKnown;
            addTarget(insn.target, kind, changed);
            if (isCall && !(insn.flags & InsnConditional) && callDoesNotReturn(insn.target)) {
                branch->flags |= BranchNoReturn;
                noReturn = true;
            }
            markInstruction(section, cur, old, markOf(length, MarkTransfer));
        }
        if (createdNow || branch->flags != oldFlags || !branch->target.equals(oldTarget) ||
            branch->targets.count() != oldTargetCount)
            noteChange(cur);

        // A conditional call ends its block: the code behind it starts one.
        if (isCall && (insn.flags & InsnConditional) && !findLabel(next)) {
            insertLabel(newLabel(next, WalkJumpTarget));
            changed = true;
        }
        if (isCall && !noReturn) {
            if (createdNow || targetUnknown) {
                cur = next;
                continue;
            }
            return changed;
        }
        // A jump, or a call that does not return.
        bool conditional = (insn.flags & InsnConditional) != 0;
        if (!findLabel(next)) {
            insertLabel(newLabel(next, conditional ? WalkJumpTarget : WalkTentative));
            changed = true;
        }
        if (!conditional || !(createdNow || targetUnknown))
            return changed;
        cur = next;
    }
}

// Decodes the instruction at `at` in `section`; the number of bytes read
// for it.
int CodeWalker::decodeAt(Section *section, const Address &at, InsnInfo &insn)
{
    int want = readInsnBytes(section, at, insn);
    file->cpu->decodeTransfer(insn);
    return want;
}

// An empty InsnInfo for `at` with the bytes there; the number of bytes read.
int CodeWalker::readInsnBytes(Section *section, const Address &at, InsnInfo &insn)
{
    insn.reset(at);
    int want = file->cpu->maxInsnLength();
    if (want > (int)sizeof insn.bytes)
        want = sizeof insn.bytes;
    file->readAt(section->offsetOf(at), insn.bytes, want);
    return want;
}

// decodeAt for the walk: a transfer whose mark shows it was decoded before
// is answered from what its first decode said, with its bytes read again
// for a lift; any other instruction is decoded, and a transfer remembered.
int CodeWalker::decodeTransferAt(Section *section, const Address &at, uint8_t mark, InsnInfo &insn)
{
    if ((mark & MarkTransfer) && (mark & MarkLengthBits)) {
        const DecodedTransfer *known = m_transfers.find(at.value());
        if (known && known->length == (mark & MarkLengthBits)) {
            // The walk reads the bytes only to lift a transfer whose target
            // is not known, which a call through a global-offset-table slot
            // may turn out to be.
            int want;
            if (!(known->flags & InsnTargetKnown) || (known->flags & InsnGotCall)) {
                want = readInsnBytes(section, at, insn);
            } else {
                want = file->cpu->maxInsnLength();
                if (want > (int)sizeof insn.bytes)
                    want = sizeof insn.bytes;
                insn.address = at;
            }
            insn.flags = known->flags;
            insn.gotDisplacement = known->gotDisplacement;
            insn.length = known->length;
            insn.target = known->target;
            return want;
        }
    }
    int want = decodeAt(section, at, insn);
    if (insn.flags & (InsnJump | InsnCall | InsnReturn | InsnTrap))
        m_transfers.insert(at.value(), {insn.flags, insn.gotDisplacement, insn.length, insn.target});
    return want;
}

const CodeWalker::DecodedTransfer *CodeWalker::TransferMap::find(uint64_t address) const
{
    if (m_slots.empty())
        return nullptr;
    size_t mask = m_slots.size() - 1;
    for (size_t i = slotOf(address) & mask; m_slots[i].transfer.length; i = (i + 1) & mask)
        if (m_slots[i].address == address)
            return &m_slots[i].transfer;
    return nullptr;
}

void CodeWalker::TransferMap::insert(uint64_t address, const DecodedTransfer &transfer)
{
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    size_t mask = m_slots.size() - 1;
    size_t i = slotOf(address) & mask;
    for (; m_slots[i].transfer.length; i = (i + 1) & mask)
        if (m_slots[i].address == address) {
            m_slots[i].transfer = transfer;
            return;
        }
    m_slots[i] = {address, transfer};
    m_count++;
}

void CodeWalker::TransferMap::clear(uint64_t codeBytes)
{
    UnclearedVector<Slot>().swap(m_slots);
    m_count = 0;
    // Compiled code has a transfer every 16 to 24 bytes, and the map is
    // at most half full: a first array of a slot per 8 bytes is about the
    // one the doublings would end at, made without their rehashing. Past
    // a few million slots it grows as it fills.
    m_firstSize = 1024;
    while (m_firstSize < codeBytes / 8 && m_firstSize < ((size_t)1 << 21))
        m_firstSize *= 2;
}

void CodeWalker::TransferMap::grow()
{
    UnclearedVector<Slot> kept;
    kept.swap(m_slots);
    m_slots.resize(kept.empty() ? m_firstSize : kept.size() * 2);
    size_t mask = m_slots.size() - 1;
    for (const Slot &slot : kept) {
        if (!slot.transfer.length)
            continue;
        size_t i = slotOf(slot.address) & mask;
        while (m_slots[i].transfer.length)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

// The first unconditional return that the code from `from` reaches, read
// straight on and through unconditional jumps, within a short distance. A
// conditional return may go to any plain return: both mean the same.
bool CodeWalker::findReturnAfter(Address from, Address &found)
{
    if (m_scanFrom.value() < m_scanEnd.value() && m_scanFrom.value() <= from.value() &&
        from.value() < m_scanEnd.value()) {
        found = m_scanReturn;
        return m_scanFound;
    }
    m_scanFrom = from;
    m_scanEnd = from;
    m_scanFound = scanForReturn(from, m_scanReturn, m_scanEnd);
    found = m_scanReturn;
    return m_scanFound;
}

// Reads forward from `from` for findReturnAfter, through unconditional
// jumps of known target; `stretchEnd` ends up where the reading first left
// straight-line code.
bool CodeWalker::scanForReturn(Address from, Address &found, Address &stretchEnd)
{
    bool straight = true;
    for (int step = 0; step < 256; step++) {
        if (straight)
            stretchEnd = from;
        Section *section = sectionFor(from);
        if (!section || !(section->flags & SectExecute) || (section->flags & SectZeroFill))
            return false;
        uint64_t offset = (uint64_t)section->fileOffset + (from.value() - section->address.value());
        if (!file->bytesInFile(offset, 1))
            return false;
        InsnInfo insn;
        decodeAt(section, from, insn);
        if ((insn.flags & InsnReturn) && !(insn.flags & InsnConditional)) {
            found = from;
            return true;
        }
        if (insn.flags & InsnTrap)
            return false;
        if ((insn.flags & InsnJump) && !(insn.flags & InsnConditional)) {
            if (!(insn.flags & InsnTargetKnown) || (insn.flags & InsnIndirect))
                return false;
            straight = false;
            from = insn.target;
            continue;
        }
        from.add(insn.length ? insn.length : 1);
    }
    return false;
}

// The first symbol at the target that is a function, or a named label that
// names a library function, decides. A function symbol of the file itself
// (a COFF symbol, an import stub) knows nothing of returning, so the
// library function of its name is asked as well: mingw's "abort" is such a
// stub.
bool CodeWalker::callDoesNotReturn(const Address &target)
{
    if (noReturn.find(target))
        return true;
    for (AddrLocation *e = file->symbols.labelAt(target); e; e = e->chain) {
        Symbol *symbol = static_cast<Symbol *>(e->value);
        if (symbol->kind != SymFunction && symbol->kind != SymLabel)
            continue;
        if (symbol->kind == SymFunction && (static_cast<Function *>(symbol)->flags & FunctionNoReturn))
            return true;
        Function *library = libraryFunctionOf(symbol);
        if (library)
            return (library->flags & FunctionNoReturn) != 0;
        if (symbol->kind == SymFunction)
            return false;
    }
    return false;
}

// libraryFunctionFor the symbol's name, kept by the name's entry; null for
// a symbol without a name.
Function *CodeWalker::libraryFunctionOf(const Symbol *symbol)
{
    if (!symbol->name)
        return nullptr;
    if (Function **kept = m_libraryFunctions.find(symbol->name))
        return *kept;
    Function *library = libraryFunctionFor(file, symbol->nameText());
    m_libraryFunctions.insert(symbol->name, library);
    return library;
}

// Destroys the locations a lift left in a temporary pool (a location may
// own a name), then the pool.
static void deleteLocationPool(PoolAllocator *pool)
{
    PoolCursor cursor;
    for (void *p = pool->firstObject(cursor); p; p = pool->nextObject(cursor))
        static_cast<Location *>(p)->destroy();
    delete pool;
}

// The targets of the transfer's jump-table record, if it has one, become
// labels of the kind and the branch's targets; false without a record.
bool CodeWalker::takeTableTargets(WalkBranch *branch, uint32_t kind, bool &changed)
{
    AddrLocation *e = file->symbols.indirectJumps.find(branch->from);
    if (!e)
        return false;
    IndirectJump *record = static_cast<IndirectJump *>(e->value);
    uint32_t oldFlags = branch->flags;
    int oldTargetCount = branch->targets.count();
    for (int i = 0; i < record->targets.count(); i++) {
        Address target = record->targets.at(i);
        addTarget(target, kind, changed);
        if (branch->targets.appendOnce(target))
            changed = true;
    }
    branch->flags |= BranchTargetKnown;
    if (branch->flags != oldFlags || branch->targets.count() != oldTargetCount)
        noteChange(branch->from);
    return true;
}

// A transfer whose target the instruction does not give: the targets of
// its jump-table record, else what its micro-operations tell.
bool CodeWalker::resolveUnknownTarget(WalkBranch *branch, const Address &cur, uint32_t kind,
                                      const uint8_t *bytes, int count, bool &changed)
{
    if (takeTableTargets(branch, kind, changed))
        return false;
    bool isCall = kind == WalkCallTarget;
    if (!isCall && m_settledImportJumps.contains(reinterpret_cast<const void *>((uintptr_t)cur.value())))
        return false;
    PoolAllocator *microOps =
        new PoolAllocator(isCall ? "disasm.micro.indir1" : "disasm.micro.indir", sizeof(MicroOp));
    PoolAllocator *locations =
        new PoolAllocator(isCall ? "disasm.micro.loc1" : "disasm.loc.indir", sizeof(Location));
    MicroOpList list;
    list.address = cur;
    file->cpu->liftInsn(list, bytes, count, microOps, locations);
    // A delay slot without semantics moves the list to the slot for its
    // text; the transfer itself stands where the walk met it.
    list.address = cur;
    bool result = isCall ? resolveImportCall(list) : resolveIndirectJump(list);
    list.ops.release();
    deleteLocationPool(locations);
    delete microOps;
    return result;
}

static MicroOp *firstOp(MicroOpList &list, int code, int *index)
{
    for (int i = 0; i < list.count(); i++)
        if (list.at(i)->op == code) {
            *index = i;
            return list.at(i);
        }
    return nullptr;
}

// The name an import slot's variable gives ("__imp__Name" gives "Name"),
// or null. A damaged file can give an empty name: it names no label, so a
// label made for it would never be found again and every walk would make
// one more.
static const char *importedName(SymbolTable &table, const Location *slot)
{
    Address address;
    address.setValue((uint64_t)slot->value);
    Variable *variable = table.findVariableAt(address);
    if (!variable)
        return nullptr;
    const char *name = variable->nameText();
    return strncmp(name, "__imp__", 7) == 0 && name[7] ? name + 7 : nullptr;
}

// Gives every code symbol in the list the slot's address, unless one of
// them already has an address; false then.
static bool placeAtSlot(SymbolList &symbols, const Location *slot)
{
    for (int i = 0; i < symbols.count(); i++)
        if (symbols.data()[i]->location.kind == LocAddress)
            return false;
    Address address;
    address.setValue((uint64_t)slot->value);
    for (int i = 0; i < symbols.count(); i++)
        symbols.data()[i]->location.initAt(LocAddress, address);
    return true;
}

static bool isMemoryConstant(const Location *loc)
{
    return loc && loc->kind == LocConstant && (loc->flags & LocInMemory);
}

bool CodeWalker::resolveImportCall(MicroOpList &list)
{
    int index = 0;
    MicroOp *call = firstOp(list, OpCall, &index);
    if (!call || !isMemoryConstant(call->dest))
        return false;
    const char *name = importedName(file->symbols, call->dest);
    if (!name)
        return false;
    Function *library = libraryFunctionFor(file, name);
    m_importNeverReturns = library && (library->flags & FunctionNoReturn);
    SymbolList found;
    if (file->symbols.findCodeSymbols(name, found))
        placeAtSlot(found, call->dest);
    found.release();
    return false;
}

bool CodeWalker::resolveIndirectJump(MicroOpList &list)
{
    int index = 0;
    MicroOp *jump = firstOp(list, OpGoto, &index);
    if (!jump || !jump->dest)
        return false;
    Location *operand = jump->dest;
    SymbolTable &table = file->symbols;
    if (operand->kind == LocConstant && (operand->flags & LocInMemory)) {
        const char *name = importedName(table, operand);
        if (!name)
            return false;
        SymbolList found;
        bool any = table.findCodeSymbols(name, found);
        // A symbol of the name with an address keeps it, and the table
        // only grows: every later walk would find the jump alike.
        if (any && !placeAtSlot(found, operand) && list.address.value())
            m_settledImportJumps.insert(reinterpret_cast<const void *>((uintptr_t)list.address.value()), 1);
        found.release();
        if (any)
            return false;
        table.newLabel(list.address, name);
        return true;
    }
    if (m_pathEnd == 0 || !list.address.equals(m_path[m_pathEnd - 1]) ||
        table.indirectJumps.find(list.address))
        return false;
    JumpTableShape shape;
    if (!recogniseJumpTable(file, pathStart(), pathCount(), shape))
        return false;
    IndirectJump *record = table.indirectJumps.insertRange(list.address, shape.table);
    record->kind = shape.kind;
    record->count = shape.count;
    record->base = shape.base;
    // Slots are code: no data label marks them.
    if (shape.kind == JumpSlots4)
        return true;
    Label *label = new Label(shape.table, LabelData);
    label->references.append(list.address);
    table.addSymbolAt(shape.table, label);
    return true;
}

// ---- Procedures and blocks ----

bool CodeWalker::addProcedures()
{
    bool changed = false;
    ProcList &procs = file->symbols.procedures;
    for (WalkLabel *label : callTargets()) {
        if (label->hasProc)
            continue;
        label->hasProc = 1;
        if (procs.findByEntry(label->address))
            continue;
        Proc *proc = procs.add(label->address);
        if (proc->bindSymbol(file, label->address))
            changed = true;
        if (isTracing()) {
            String text;
            formatAddress(label->address, text);
            String line("Adding proc at ");
            line.append(text.c_str());
            line.append("\n");
            trace(line.c_str());
        }
    }
    return changed;
}

// The first branch record at or after the address that ends a block: any
// but a call that returns.
// The same from the first record at or after the address, `e`; `e` is
// left at the record found.
static WalkBranch *blockEndingBranchFrom(PagedAddrTable &branches, AddrLocation *&e)
{
    while (e && (static_cast<WalkBranch *>(e->value)->flags &
                 (BranchCall | BranchNoReturn | BranchConditional)) == BranchCall)
        e = branches.next(e);
    return e ? static_cast<WalkBranch *>(e->value) : nullptr;
}

static WalkBranch *blockEndingBranch(PagedAddrTable &branches, const Address &address, AddrLocation *&e)
{
    e = branches.find(address);
    if (!e)
        e = branches.firstAbove(address);
    return blockEndingBranchFrom(branches, e);
}

// The addresses the running mayReturn asked the no-return entries about
// and found missing: its answer is a function of the walk's records, which
// findNoReturnProcedures leaves alone, and of those answers only, so it
// stands until one of them joins the no-return entries.
static thread_local std::vector<uint64_t> askedNoReturn;

// The first branch record from the table entry `e` on that ends a path
// from a procedure entry: a block-ending one, or a call to an entry
// already found never to return, which a fresh walk would end the path
// at. `e` is left at the record found.
WalkBranch *CodeWalker::pathEndingBranch(AddrLocation *&e)
{
    for (; e; e = branches.next(e)) {
        WalkBranch *branch = static_cast<WalkBranch *>(e->value);
        if ((branch->flags & (BranchCall | BranchNoReturn | BranchConditional)) != BranchCall)
            return branch;
        if ((branch->flags & (BranchIndirect | BranchTargetKnown)) == BranchTargetKnown) {
            if (noReturn.find(branch->target))
                return branch;
            askedNoReturn.push_back(branch->target.value());
        }
    }
    return nullptr;
}

// Takes addresses off the work stack until one not seen yet, which it
// marks seen; false when the stack runs out.
// The addresses one search of a procedure's paths has taken from its work
// list. The searches run once per procedure entry, tens of thousands in a
// large library: a map kept per thread and emptied in constant time spares
// a set built and freed node by node for each. Address zero, which the map
// cannot hold as a key, has a flag of its own.
class SeenAddresses {
public:
    static SeenAddresses &emptied(SeenAddresses &kept)
    {
        kept.m_map.clear();
        kept.m_zeroSeen = false;
        return kept;
    }
    // True when the address was not seen before.
    bool insert(uint64_t value)
    {
        if (value == 0) {
            bool fresh = !m_zeroSeen;
            m_zeroSeen = true;
            return fresh;
        }
        return m_map.insert(reinterpret_cast<const void *>((uintptr_t)value), 1);
    }

private:
    PtrMap<char> m_map;
    bool m_zeroSeen = false;
};

static bool nextUnseen(std::vector<Address> &work, SeenAddresses &seen, Address &a)
{
    while (!work.empty()) {
        a = work.back();
        work.pop_back();
        if (seen.insert(a.value()))
            return true;
    }
    return false;
}

// The work stack of one search of a procedure's paths, emptied: kept per
// thread like the seen addresses, since a large library has tens of
// thousands of procedures, each searched on every round.
static std::vector<Address> &emptiedWork(std::vector<Address> &kept)
{
    kept.clear();
    return kept;
}

// Whether a path from the procedure entry may return: it reaches a
// return, a transfer whose targets are not known, a jump to another
// procedure that may return, or runs on without a branch. Paths end at
// calls that do not return and at traps.
bool CodeWalker::mayReturn(const Address &entry)
{
    askedNoReturn.clear();
    static thread_local std::vector<Address> keptWork;
    std::vector<Address> &work = emptiedWork(keptWork);
    static thread_local SeenAddresses kept;
    SeenAddresses &seen = SeenAddresses::emptied(kept);
    work.push_back(entry);
    bool returns = false;
    Address a;
    // The record whose fall-through went on the work list last, and that
    // address: it is most often the next one taken off, and the records
    // from there on follow that record in the table, where a search for
    // the address would go through the table's pages.
    AddrLocation *fellFrom = nullptr;
    uint64_t fellTo = 0;
    while (!returns && nextUnseen(work, seen, a)) {
        AddrLocation *e;
        if (fellFrom && a.value() == fellTo) {
            e = branches.next(fellFrom);
            while (e && e->address.value() < fellTo)
                e = branches.next(e);
        } else {
            e = branches.find(a);
            if (!e)
                e = branches.firstAbove(a);
        }
        fellFrom = nullptr;
        WalkBranch *branch = pathEndingBranch(e);
        if (!branch || (branch->flags & BranchReturn)) {
            returns = true;
        } else if (isOwnConditionalCall(branch)) {
            // the code behind it follows
        } else if ((branch->flags & BranchCall) || isTrap(branch)) {
            continue;
        } else if (branch->flags & BranchIndirect) {
            returns = branch->targets.count() == 0;
            for (int i = 0; i < branch->targets.count(); i++)
                work.push_back(branch->targets.at(i));
        } else if (branch->flags & BranchTargetKnown) {
            WalkLabel *label = findLabel(branch->target);
            if (label && (label->flags & WalkCallTarget) && !branch->target.equals(entry)) {
                returns = !noReturn.find(branch->target);
                if (returns)
                    askedNoReturn.push_back(branch->target.value());
            } else
                work.push_back(branch->target);
        } else {
            returns = true;
        }
        if (branch && (branch->flags & BranchConditional)) {
            work.push_back(branch->next);
            if (branch->next.value() > branch->from.value()) {
                fellFrom = e;
                fellTo = branch->next.value();
            }
        }
    }
    return returns;
}

// Each pass after the first asks again only the entries whose last search
// asked about an entry found never to return since: any other search would
// take the very same steps to the very same answer.
bool CodeWalker::findNoReturnProcedures()
{
    const std::vector<WalkLabel *> &targets = callTargets();
    // What each entry's last search asked, as a range of one array.
    static thread_local std::vector<uint64_t> asked;
    static thread_local std::vector<std::pair<size_t, size_t>> askedBy;
    asked.clear();
    askedBy.assign(targets.size(), {0, 0});
    bool found = false;
    bool first = true;
    for (bool again = true; again; first = false) {
        again = false;
        for (size_t i = 0; i < targets.size(); i++) {
            const Address &entry = targets[i]->address;
            if (noReturn.find(entry))
                continue;
            if (!first) {
                bool stands = true;
                for (size_t k = askedBy[i].first; stands && k < askedBy[i].second; k++) {
                    Address target;
                    target.setValue(asked[k]);
                    stands = !noReturn.find(target);
                }
                if (stands)
                    continue;
            }
            bool returns = mayReturn(entry);
            askedBy[i] = {asked.size(), asked.size() + askedNoReturn.size()};
            asked.insert(asked.end(), askedNoReturn.begin(), askedNoReturn.end());
            if (returns)
                continue;
            noReturn.insert(entry, this);
            again = found = true;
        }
    }
    return found;
}

void CodeWalker::findBlocks(const Address &entry)
{
    static thread_local std::vector<Address> keptWork;
    std::vector<Address> &work = emptiedWork(keptWork);
    // The block at an address taken off the work list bears this search's
    // stamp: the address is passed over when it comes off again. The
    // block is looked up there anyway, where a set of the addresses seen
    // cost a search of its own. An address that makes no block is read
    // again, to the same end.
    uint32_t stamp = ++m_searchStamp;
    bool made = false;
    work.push_back(entry);
    m_spanLow = m_spanHigh = entry.value();
    Address a;
    // The fall-through address last put on the work list, and the first
    // label at or after it: the label search that ended the block before
    // it stopped there. It is most often the next address taken off.
    bool hinted = false;
    uint64_t hintAt = 0;
    AddrLocation *hintLabel = nullptr;
    AddrLocation *hintBranch = nullptr;
    while (!work.empty()) {
        a = work.back();
        work.pop_back();
        WalkBlock *taken = findBlock(a);
        if (taken && taken->searchStamp == stamp)
            continue;
        m_spanLow = std::min(m_spanLow, a.value());
        // The records are in address order: the first at or after the
        // fall-through address follows the record that ended the block
        // before it.
        bool fromHint = hinted && a.value() == hintAt;
        AddrLocation *be;
        WalkBranch *branch;
        if (fromHint) {
            be = branches.next(hintBranch);
            while (be && be->address.value() < hintAt)
                be = branches.next(be);
            branch = blockEndingBranchFrom(branches, be);
        } else {
            branch = blockEndingBranch(branches, a, be);
        }
        // Most blocks start at a label: the one after it is its successor
        // in the table, found through the table's hash rather than a search
        // of its pages.
        AddrLocation *le;
        if (fromHint) {
            le = hintLabel && hintLabel->address.equals(a) ? labels.next(hintLabel) : hintLabel;
        } else {
            le = labels.find(a);
            le = le ? labels.next(le) : labels.firstAbove(a);
        }
        bool firstPart = true;
        for (;;) {
            if (!branch && !le) {
                // A label or branch record anywhere further on would end
                // this block.
                m_spanHigh = UINT64_MAX;
                break;
            }
            bool atLabel = !branch || (le && le->address.less(branch->next));
            Address end = atLabel ? le->address : branch->next;
            m_spanHigh = std::max(m_spanHigh, end.value());
            // The block at the address taken off, then those the labels in
            // its stretch start.
            WalkBlock *block = firstPart ? taken : findBlock(a);
            if (!block) {
                block = newBlock(a);
                insertBlock(block);
            }
            if (firstPart) {
                block->searchStamp = stamp;
                firstPart = false;
            }
            made = true;
            // Code that runs on into data the file marks (a literal pool
            // behind a call that was to end it) ends there. Most files mark
            // none, which is told without the call.
            uint64_t data;
            bool inData = !file->codeDataMarks.empty() && file->findDataInCode(a.value(), end.value(), data);
            int32_t size = (int32_t)(inData ? data - a.value() : end.low - a.low);
            if (block->size != size)
                noteReachChange(a.value());
            block->size = size;
            if (inData)
                break;
            if (atLabel) {
                a = le->address;
                le = labels.next(le);
                continue;
            }
            block->branch = branch;
            // The procedure ends at a call that does not return; its callee
            // is a procedure of its own. A conditional call goes on.
            // No label lies between a and the end of the block, so `le` is
            // the first at or after the fall-through address.
            if (isOwnConditionalCall(branch) || (branch->flags & BranchConditional)) {
                hinted = true;
                hintAt = branch->next.value();
                hintLabel = le;
                hintBranch = be;
            }
            if (isOwnConditionalCall(branch))
                work.push_back(branch->next);
            if (branch->flags & BranchCall)
                break;
            if (branch->flags & BranchIndirect) {
                for (int i = 0; i < branch->targets.count(); i++)
                    work.push_back(branch->targets.at(i));
            } else if (branch->flags & BranchTargetKnown) {
                work.push_back(branch->target);
            }
            if (branch->flags & BranchConditional)
                work.push_back(branch->next);
            break;
        }
    }
    if (!made && !findBlock(entry))
        insertBlock(newBlock(entry));
}

// Makes `to` a successor of `from` and `from` a predecessor of `to`, once.
// The two lists only ever change together (and are released together), so
// `from` is among `to`'s predecessors exactly when `to` is among its
// successors: the short successor list answers for both, where a block
// many jumps lead to has a long list of predecessors.
void CodeWalker::link(WalkBlock *from, WalkBlock *to)
{
    if (from->successors.indexOf(to) >= 0)
        return;
    from->successors.append(to, m_links);
    to->predecessors.append(from, m_links);
}

// The block a conditional return without a plain return to jump to leads
// to when its condition holds: it holds no code, returns, and sits one byte
// past the instruction, where no instruction of these processors starts,
// so that no jump of the code finds it by address. Made once per block.
WalkBlock *CodeWalker::conditionalReturnBlock(WalkBlock *block)
{
    Address start = block->branch->from.plus(1);
    for (int i = 0; i < block->successors.count(); i++)
        if (block->successors.at(i)->start.equals(start))
            return block->successors.at(i);
    WalkBlock *taken = newBlock(start);
    taken->size = 0;
    taken->branch = block->branch;
    taken->visited = 1;
    return taken;
}

// The block a conditional call falls into when its condition holds: the
// same empty block one byte past the instruction as a conditional return's,
// which holds the call alone and goes on to the next instruction.
WalkBlock *CodeWalker::conditionalCallBlock(WalkBlock *block)
{
    WalkBlock *taken = conditionalReturnBlock(block);
    if (WalkBlock *next = findBlock(block->start.plus((uint32_t)block->size))) {
        link(taken, next);
        noteReachChange(taken->start.value());
    }
    return taken;
}

// The block an annulled conditional jump falls into when its condition
// holds: the same empty block one byte past the instruction, which holds
// the delay slot alone and goes on to the jump's target.
WalkBlock *CodeWalker::annulledSlotBlock(WalkBlock *block)
{
    WalkBlock *taken = conditionalReturnBlock(block);
    if (WalkBlock *target = findBlock(block->branch->target)) {
        link(taken, target);
        noteReachChange(taken->start.value());
    }
    return taken;
}

// The block a conditional table jump falls into when its condition holds:
// the same empty block one byte past the instruction, which holds the jump
// and goes on to each of its targets.
WalkBlock *CodeWalker::conditionalJumpBlock(WalkBlock *block)
{
    WalkBlock *taken = conditionalReturnBlock(block);
    const AddressArray &targets = block->branch->targets;
    for (int i = 0; i < targets.count(); i++)
        if (WalkBlock *target = findBlock(targets.at(i))) {
            link(taken, target);
            noteReachChange(taken->start.value());
        }
    return taken;
}

void CodeWalker::linkTo(WalkBlock *from, WalkBlock *to, PtrArray<WalkBlock> &stack)
{
    if (!to)
        return;
    link(from, to);
    if (!to->visited)
        stack.append(to);
}

void CodeWalker::linkBlocks(WalkBlock *start)
{
    if (!start)
        return;
    PtrArray<WalkBlock> stack;
    stack.append(start);
    while (stack.count() > 0) {
        WalkBlock *block = stack.at(stack.count() - 1);
        stack.erase(stack.count() - 1);
        if (block->visited)
            continue;
        // Its successors are linked now, once per generation.
        block->visited = 1;
        noteReachChange(block->start.value());
        WalkBranch *branch = block->branch;
        if (branch && isOwnConditionalReturn(branch)) {
            linkTo(block, conditionalReturnBlock(block), stack);
        } else if (branch && isOwnConditionalCall(branch)) {
            // The test jumps over the call where the condition fails and
            // falls into the call's block.
            linkTo(block, findBlock(block->start.plus((uint32_t)block->size)), stack);
            linkTo(block, conditionalCallBlock(block), stack);
            continue;
        } else if (branch && isAnnulledJump(branch)) {
            // The test jumps over the slot where the condition fails and
            // falls into the slot's block, as a conditional call's does.
            linkTo(block, findBlock(block->start.plus((uint32_t)block->size)), stack);
            linkTo(block, annulledSlotBlock(block), stack);
            // The slot block is born visited: its target is walked from here.
            WalkBlock *target = findBlock(branch->target);
            if (target && !target->visited)
                stack.append(target);
            continue;
        } else if (branch && isConditionalTableJump(branch)) {
            // The test jumps over the jump where the condition fails and
            // falls into the jump's block; that block is born visited, so
            // the targets are walked from here.
            linkTo(block, findBlock(block->start.plus((uint32_t)block->size)), stack);
            linkTo(block, conditionalJumpBlock(block), stack);
            for (int i = 0; i < branch->targets.count(); i++) {
                WalkBlock *target = findBlock(branch->targets.at(i));
                if (target && !target->visited)
                    stack.append(target);
            }
            continue;
        } else if (branch && (branch->flags & (BranchReturn | BranchNoReturn))) {
            continue;
        }
        if (branch && (branch->flags & BranchIndirect)) {
            for (int i = 0; i < branch->targets.count(); i++)
                linkTo(block, findBlock(branch->targets.at(i)), stack);
        } else if (branch && (branch->flags & BranchTargetKnown)) {
            linkTo(block, findBlock(branch->target), stack);
        }
        if (!branch || (branch->flags & BranchConditional))
            linkTo(block, findBlock(block->start.plus((uint32_t)block->size)), stack);
    }
    stack.release();
}

bool CodeWalker::spanChanged(const Span &span) const
{
    auto at = std::lower_bound(m_changes.begin(), m_changes.end(), span.low);
    return at != m_changes.end() && *at <= span.high;
}

// The blocks of an entry are a function of the labels and branch records
// its span covers (and of the file's data marks, which do not change): an
// entry whose span no change since the last pass touches keeps its blocks
// as they are, which spares most of a large file's procedures in each
// round of the analysis.
void CodeWalker::computeExtents()
{
    std::sort(m_changes.begin(), m_changes.end());
    for (WalkLabel *label : callTargets()) {
        auto known = m_spans.find(label);
        if (known == m_spans.end() || spanChanged(known->second)) {
            findBlocks(label->address);
            m_spans[label] = Span{m_spanLow, m_spanHigh};
        }
        linkBlocks(findBlock(label->address));
    }
    m_changes.clear();
    m_noteReach = true;
    ProcList &procs = file->symbols.procedures;
    for (int i = procs.count() - 1; i >= 0; i--) {
        Proc *proc = procs.at(i);
        proc->firstWalkerBlock = findBlock(proc->entry());
        // The exit block is only ever read, so the one this walker made for
        // the procedure since it was last reset serves again, rather than a
        // new one per procedure and pass.
        WalkBlock *&exit = m_exitBlocks[proc];
        if (!exit || proc->lastWalkerBlock != exit) {
            Address exitStart;
            exitStart.set(WalkExitBlockStart, 0);
            exit = newBlock(exitStart);
        }
        proc->lastWalkerBlock = exit;
    }
}

void CodeWalker::clearReferences()
{
    for (AddrLocation *e = references.first(); e; e = references.next(e))
        delete static_cast<AddressArray *>(e->value);
    references.clear();
}

// The branch records are read in address order, and a record names each
// target once (its targets are appended once each): every list gets its
// sources in rising order, none twice, and takes each one at its end.
void CodeWalker::buildReferences()
{
    clearReferences();
    auto refer = [this](const Address &target, const Address &from) {
        AddrLocation *e = references.find(target);
        AddressArray *list = e ? static_cast<AddressArray *>(e->value) : nullptr;
        if (!list) {
            list = new AddressArray;
            references.insert(target, list);
        }
        list->append(from);
    };
    for (AddrLocation *e = branches.first(); e; e = branches.next(e)) {
        WalkBranch *branch = static_cast<WalkBranch *>(e->value);
        if (!(branch->flags & BranchIndirect))
            refer(branch->target, branch->from);
        else
            for (int i = 0; i < branch->targets.count(); i++)
                refer(branch->targets.at(i), branch->from);
    }
}
