#include "engine/FileAnalyzer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CommandContext.h"
#include "core/GlobalNew.h"
#include "core/Host.h"
#include "core/Project.h"
#include "core/PtrMap.h"
#include "core/StampedCache.h"
#include "core/database/Function.h"
#include "core/database/IndirectJump.h"
#include "engine/BitSet.h"
#include "engine/DataFlow.h"
#include "engine/ExprNode.h"
#include "engine/IndirectJump.h"
#include "engine/Proc.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

FileAnalyzer *currentAnalyzer;
int procDfoCounter;

FileAnalyzer::FileAnalyzer()
{
    currentAnalyzer = this;
}

FileAnalyzer::~FileAnalyzer()
{
    if (currentAnalyzer == this)
        currentAnalyzer = nullptr;
}

void FileAnalyzer::reset()
{
    walker.reset();
    signatures.clear();
    inferences.clear();
    knownCalls.clear();
    knownCallsMet = 0;
    stringFinder.forgetScans();
}

BinaryFile *FileAnalyzer::file() const
{
    BinaryFile *first = project ? project->firstBinary() : nullptr;
    return first ? first : mainBinary;
}

Proc *FileAnalyzer::findProc(const Address &address) const
{
    BinaryFile *binary = file();
    return binary ? binary->symbols.procedures.findByEntry(address) : nullptr;
}

// The first code symbol (label or function) of that name, or null.
static Symbol *firstCodeSymbol(BinaryFile *binary, const char *name)
{
    SymbolList found;
    if (!binary->symbols.findCodeSymbols(name, found) || found.count() == 0)
        return nullptr;
    return found.at(0);
}

// Every address's first entry in the symbols-by-address table, in address
// order, taken before a phase that may file new symbols while it goes. The
// walk takes them on every pass, a large library's hundreds of thousands
// each time: room for all is made at once. An address's first entry is
// what labelAt answers for it from then on: symbols filed later at the
// address join its chain, and none is taken out while the file is walked.
static void collectSymbolAddresses(BinaryFile *binary, std::vector<AddrLocation *> &out)
{
    PagedAddrTable *table = binary->symbols.addressTable();
    out.clear();
    out.reserve((size_t)table->count());
    for (AddrLocation *e = table->first(); e; e = table->next(e))
        out.push_back(e);
}

static void traceFormatted(const char *format, const Address &address)
{
    if (!isTracing())
        return;
    char text[128];
    std::snprintf(text, sizeof text, format, (unsigned long long)address.value());
    trace(text);
}

static void releaseScanRecords();

int FileAnalyzer::analyze(Project *target)
{
    // Another analyzer (another project's) may have been made since this
    // one; the phases and the decompiler look this one up.
    currentAnalyzer = this;
    reset();
    // The scan's records serve the passes of one analysis only.
    releaseScanRecords();
    forgetSystemCallAnswers();
    project = target;
    stringFinder.project = target;
    targetTemplate = target ? target->targetTemplate : nullptr;
    BinaryFile *binary = file();
    if (!binary) {
        commandContext.showStatistics("No binary file to analyze.");
        return 0;
    }
    commandContext.showStatistics("Matching signatures...");
    binary->symbols.addBasicTypes(binary->longSize());
    walker.setFile(binary);
    // No phase moves a section; a correction that adds a segment remakes
    // the table.
    bool indexed = binary->indexSectionsByAddress(true);

    // The processor outlives the file: what the previous file set is not
    // this one's.
    Processor *cpu = binary->processor();
    if (cpu)
        cpu->positionIndependent = firstCodeSymbol(binary, "_DYNAMIC") || binary->hasGlobalPointer ? 1 : 0;
    // A library without an entry point meets the processor here too: ARM
    // reads the file's byte order then, and the walk decodes by it.
    Symbol *entry = firstCodeSymbol(binary, "_entry_");
    if (cpu)
        cpu->selectCompiler(entry ? entry->location.address : Address(), binary);

    loadSignatures();
    runGroup("CodeLabels");
    commandContext.showStatistics(nullptr);
    runGroup("TypeFiles");
    runGroup("CallDest");
    markEntryLabels(binary);

    // Whether the walk has grown from jump-table targets since it was last
    // made fresh.
    bool extended = false;
    for (;;) {
        commandContext.showStatistics("Separating code and data...");
        // The blocks wait until the walk stands: a pass that ends in a
        // fresh walk drops them unread.
        walkCode();
        runGroup("ConstRanges");
        commandContext.showStatistics("Resolving indirect jumps...");
        if (resolveIndirectJumps()) {
            // The new targets are walked on from the walk as it stands, the
            // code and the tables they lead to as well; the fresh walk they
            // are owed waits until no-return procedures have been looked for
            // in all that code, so that one fresh walk serves both.
            walker.walkTableTargets();
            extended = true;
            commandContext.showStatistics(nullptr);
            continue;
        }
        if (walker.findNoReturnProcedures() || extended) {
            // Their callers' paths end at the calls only in a fresh walk;
            // the walk from the table targets becomes the one every walk
            // from the symbols makes.
            freshWalk();
            extended = false;
            continue;
        }
        walker.computeExtents();
        commandContext.showStatistics("Resolving constants and strings...");
        resolveConstants();
        commandContext.showStatistics("Discovering unreached functions...");
        bool found = findUnreachedFunctions();
        if (addTakenProcedures())
            found = true;
        runGroup("ProcInfo");
        commandContext.showStatistics("Computing call tree...");
        computeCallTree();
        int addresses = binary->symbols.addressTable()->count();
        computeCallingConventions();
        if (binary->symbols.addressTable()->count() == addresses && !found)
            break;
    }

    commandContext.showStatistics("Computing label cross-references...");
    walker.buildReferences();
    binary->indexSectionsByAddress(indexed);
    releaseScanRecords();
    commandContext.showStatistics("File analysis complete.");
    return 1;
}

// Drops the walk's records; the procedures forget the blocks they pointed
// at until the next extents are computed.
void FileAnalyzer::freshWalk()
{
    walker.reset();
    ProcList &procs = file()->symbols.procedures;
    for (int i = 0; i < procs.count(); i++) {
        procs.at(i)->firstWalkerBlock = nullptr;
        procs.at(i)->lastWalkerBlock = nullptr;
    }
}

int FileAnalyzer::reanalyze()
{
    if (!file())
        return 0;
    inferences.clear();
    knownCalls.clear();
    knownCallsMet = 0;
    releaseScanRecords();
    bool indexed = file()->indexSectionsByAddress(true);
    separateCodeAndData();
    resolveConstants();
    computeCallTree();
    computeCallingConventions();
    file()->indexSectionsByAddress(indexed);
    releaseScanRecords();
    return 1;
}

void FileAnalyzer::runGroup(const char *group)
{
    if (project)
        project->runPhaseCommands(group);
}

// Labels of shared-library functions, of the usual main functions and of
// the entry point are procedure entries: a program whose only symbol is
// its entry point still gets that procedure as the root of its call tree.
void FileAnalyzer::markEntryLabels(BinaryFile *binary)
{
    static const char *const mainNames[] = {"main", "_main", "WinMain", "DllMain", "_entry_"};
    PagedAddrTable *table = binary->symbols.addressTable();
    for (AddrLocation *e = table->first(); e; e = table->next(e)) {
        Symbol *symbol = static_cast<Symbol *>(e->value);
        if (!symbol || symbol->kind != SymLabel || !symbol->name)
            continue;
        const char *name = symbol->nameText();
        bool entry = project && project->findLibrarySymbol(String(name));
        for (const char *mainName : mainNames)
            entry = entry || std::strcmp(name, mainName) == 0;
        if (entry)
            static_cast<Label *>(symbol)->flags |= LabelProcEntry;
    }
}

void FileAnalyzer::loadSignatures()
{
    if (!targetTemplate)
        return;
    for (int i = 0; i < targetTemplate->signatures.count(); i++) {
        String *name = targetTemplate->signatures.at(i);
        signatures.load(name ? name->c_str() : "");
    }
    signatures.match(file());
}

// Whether the walker keeps away from an address: a variable, a symbol of
// another kind than label, function or procedure, or a data label there.
static bool holdsData(AddrLocation *entry)
{
    for (; entry; entry = entry->chain) {
        Symbol *symbol = static_cast<Symbol *>(entry->value);
        if (!symbol)
            continue;
        if (symbol->kind != SymLabel && symbol->kind != SymFunction && symbol->kind != SymProc)
            return true;
        if (symbol->kind == SymLabel && (static_cast<Label *>(symbol)->flags & LabelData))
            return true;
    }
    return false;
}

void FileAnalyzer::separateCodeAndData()
{
    walkCode();
    walker.computeExtents();
}

void FileAnalyzer::walkCode()
{
    BinaryFile *binary = file();
    Section *last = nullptr;
    bool changed = true;
    std::vector<AddrLocation *> symbols;
    while (changed) {
        changed = false;
        collectSymbolAddresses(binary, symbols);
        for (size_t i = 0; i < symbols.size(); i++) {
            Address address = symbols[i]->address;
            if (holdsData(symbols[i]))
                continue;
            Section *section = last && last->contains(address) ? last : binary->findSegmentByAddress(address);
            if (!section) {
                traceFormatted("Symbol at 0x%08llX lies outside every section.\n", address);
                continue;
            }
            last = section;
            if (!(section->flags & SectExecute)) {
                traceFormatted("Symbol at 0x%08llX lies outside the code sections.\n", address);
            } else if (walker.walkFrom(address, symbols[i])) {
                changed = true;
            }
            // The counts take a look at every section: a large library
            // has tens of thousands of symbols, and the status needs no
            // update for each.
            if (i % 256 == 255)
                commandContext.showStatistics(nullptr);
        }
        if (walker.addProcedures())
            changed = true;
        commandContext.showStatistics(nullptr);
    }
}

int FileAnalyzer::resolveJumpTable(IndirectJump *jump, BinaryFile *binary, IndirectJump *limit, int maxCount,
                                   bool &changed)
{
    return ::resolveJumpTable(walker, jump, binary, limit, maxCount, changed);
}

bool FileAnalyzer::resolveIndirectJumps()
{
    BinaryFile *binary = file();
    SymbolTable &symbols = binary->symbols;
    // Keyed by table address; a second record of the same table is chained
    // to the first and not read.
    PagedAddrTable byTable;
    for (AddrLocation *e = symbols.indirectJumps.first(); e; e = symbols.indirectJumps.next(e))
        for (AddrLocation *entry = e; entry; entry = entry->chain)
            if (entry->value && !symbols.isJumpTargetLabel(entry->value)) {
                IndirectJump *record = static_cast<IndirectJump *>(entry->value);
                byTable.insert(record->table, record);
            }
    bool changed = false;
    for (AddrLocation *e = byTable.first(); e; e = byTable.next(e)) {
        AddrLocation *next = byTable.next(e);
        resolveJumpTable(static_cast<IndirectJump *>(e->value), binary,
                         next ? static_cast<IndirectJump *>(next->value) : nullptr, 0, changed);
    }
    return changed;
}

namespace {

// What the scan for constants reads from one instruction's text: its
// length, its hexadecimal numbers in order and the address it takes, if
// any. The text is a function of the instruction's bytes and address, so
// the records of one pass serve the next: the file analysis scans the
// whole code again after each round of new procedures, and the
// disassembly was most of the scan's time. The records stay where they
// are from pass to pass; a pass notes which of them it reached and makes
// records only for the code they did not cover, and its close merges the
// two, where every pass used to copy every record it reached.
class ScannedCode {
public:
    // The bytes read at an instruction: the bytes themselves when they fit
    // two words (the longest x86 instruction does), else a digest of them.
    // Their count, at most the scan's 64, tells the two kinds apart.
    struct Bytes {
        uint64_t first, second;
        uint8_t count;
    };

    // The bytes read into a buffer of `size` bytes, `count` of them good.
    // With at least two words' room the two words are copied whole and the
    // bytes past `count` cleared, which spares the copy of a length known
    // only as the scan runs.
    static Bytes bytesIn(const uint8_t *bytes, int size, int count)
    {
        const int wordBytes = (int)(2 * sizeof(uint64_t));
        Bytes read = {0, 0, (uint8_t)count};
        if (count > wordBytes) {
            uint64_t h = 0xcbf29ce484222325ULL ^ (uint64_t)(uint32_t)count;
            for (int i = 0; i < count; i++)
                h = (h ^ bytes[i]) * 0x100000001b3ULL;
            read.first = h;
            return read;
        }
        uint8_t words[2 * sizeof(uint64_t)];
        if (size >= wordBytes)
            std::memcpy(words, bytes, sizeof words);
        else if (count > 0)
            std::memcpy(words, bytes, (size_t)count);
        for (int i = count < 0 ? 0 : count; i < wordBytes; i++)
            words[i] = 0;
        std::memcpy(&read.first, words, sizeof read.first);
        std::memcpy(&read.second, words + sizeof read.first, sizeof read.second);
        return read;
    }

    // The numbers follow one another in one array for all records, the
    // address taken after them: a large file has a record for each of
    // hundreds of thousands of instructions, so the bytes read there are
    // kept field by field, in 32 bytes a record.
    enum {
        TakesAddress = 1,   // the text takes an address, kept after the numbers
        NoString = 2        // no number of the text started a string
    };
    struct Insn {
        uint64_t address;
        uint64_t first, second;
        uint32_t firstNumber;
        uint8_t length;
        uint8_t flags;
        uint8_t numberCount;
        uint8_t count;
        bool read(const Bytes &bytes) const
        {
            return first == bytes.first && second == bytes.second && count == bytes.count;
        }
        void setRead(const Bytes &bytes)
        {
            first = bytes.first;
            second = bytes.second;
            count = bytes.count;
        }
    };

    // What the string finder's answers rest on: the file it reads, held
    // in memory, and its sections and segments. No file stands for a
    // state no other equals.
    struct FinderState {
        const BinaryFile *binary = nullptr;
        uint64_t edits = 0;
        int sections = -1, segments = -1;
        bool same(const FinderState &other) const
        {
            return binary && binary == other.binary && edits == other.edits && sections == other.sections &&
                   segments == other.segments;
        }
    };
    static FinderState finderState(BinaryFile *file)
    {
        FinderState state;
        if (!file || !file->holdsImage())
            return state;
        state.binary = file;
        state.edits = file->mapEdits();
        state.sections = file->fileMap.sections.count();
        state.segments = file->segments.count();
        return state;
    }

    // Whether a pass for the analyzer, file and processor has records of
    // the last one to go by.
    static bool holdsRecords(const void *analyzer, const BinaryFile *binary, const Processor *cpu)
    {
        const ScannedCode &kept = store();
        return kept.m_analyzer == analyzer && kept.m_binary == binary && kept.m_cpu == cpu &&
               !kept.m_records.empty();
    }

    // The records of the last pass, when they were made for the same
    // analyzer, file and processor; else none.
    static ScannedCode &open(const void *analyzer, const BinaryFile *binary, const Processor *cpu,
                             size_t codeBytes, const FinderState &finder)
    {
        ScannedCode &kept = store();
        if (kept.m_analyzer != analyzer || kept.m_binary != binary || kept.m_cpu != cpu) {
            ScannedCode().swap(kept);
            kept.m_analyzer = analyzer;
            kept.m_binary = binary;
            kept.m_cpu = cpu;
        }
        kept.m_cursor = 0;
        kept.m_offersStand = finder.same(kept.m_closedFinder);
        kept.m_openedFinder = finder;
        kept.m_reached.clear();
        kept.m_fresh.clear();
        // A pass with no records to go by makes one for each instruction:
        // its code's bytes, at three an instruction and four a number,
        // give the room, made once. Later passes make few.
        if (kept.m_records.empty()) {
            kept.m_fresh.reserve(codeBytes / 3);
            kept.m_numbers.reserve(kept.m_numbers.size() + codeBytes / 4);
        }
        return kept;
    }

    // Frees the records: they serve the passes of one analysis only, and
    // a large file's take megabytes.
    static void release() { ScannedCode().swap(store()); }

    // The last pass's record of the instruction at the address with the
    // same bytes, or null. Passes go up the addresses, so the
    // search goes on from the last record found.
    const Insn *find(uint64_t address, const Bytes &bytes)
    {
        while (m_cursor < m_records.size() && m_records[m_cursor].address < address)
            m_cursor++;
        if (m_cursor == m_records.size() || m_records[m_cursor].address != address)
            return nullptr;
        const Insn &insn = m_records[m_cursor];
        return insn.read(bytes) ? &insn : nullptr;
    }
    const uint64_t *numbersOf(const Insn &insn) const { return m_numbers.data() + insn.firstNumber; }
    uint64_t takenOf(const Insn &insn) const
    {
        return (insn.flags & TakesAddress) ? numbersOf(insn)[insn.numberCount] : 0;
    }
    // Whether the last pass's NoString flags hold in this one: the string
    // finder answers from the file's bytes and its sections alone, so with
    // the bytes held in memory and the sections as they were, a number
    // that started no string then starts none now.
    bool offersStand() const { return m_offersStand; }

    // Whether the last pass's records, from the one at `start` on, follow
    // one another over the whole block of `size` bytes with no string
    // started; `end` is then past the last of them. While the offers
    // stand, the bytes they were read from stand too (the file's image
    // and its sections are as they were): the block's instructions need
    // not be read again.
    bool coversQuietly(uint64_t start, int size, size_t &end, uint64_t &final)
    {
        if (!m_offersStand)
            return false;
        while (m_cursor < m_records.size() && m_records[m_cursor].address < start)
            m_cursor++;
        uint64_t at = start, stop = start + (uint64_t)(uint32_t)size;
        size_t i = m_cursor;
        for (; at < stop; i++) {
            if (i == m_records.size() || m_records[i].address != at || !(m_records[i].flags & NoString))
                return false;
            final = at;
            at += m_records[i].length;
        }
        end = i;
        return i > m_cursor;
    }
    // Keeps the records up to `end` for the next pass as they are, and
    // hands every address one takes to `take`; returns the last of them.
    template <class Take> const Insn &keepQuietRun(size_t end, Take take)
    {
        reach(m_cursor, end);
        for (; m_cursor < end; m_cursor++)
            if (m_records[m_cursor].flags & TakesAddress)
                take(takenOf(m_records[m_cursor]));
        return m_records[end - 1];
    }

    // Keeps the record find gave for the next pass, with the flags this
    // pass found.
    void keepKnown(const Insn *known, uint8_t flags)
    {
        size_t i = (size_t)(known - m_records.data());
        m_records[i].flags = flags;
        reach(i, i + 1);
    }
    // Whether a new record with `count` numbers fits: a record finds its
    // numbers by a 32-bit index.
    bool holdsNumbers(int count) const { return m_numbers.size() + (size_t)count + 1 <= UINT32_MAX; }
    // Keeps a new record, with its numbers and the address taken, for the
    // next pass.
    void keep(Insn &insn, const uint64_t *numbers, uint64_t taken)
    {
        insn.firstNumber = (uint32_t)m_numbers.size();
        m_fresh.push_back(insn);
        // An instruction has a number or two, if any: a range insert's
        // work around the copy cost more than the copy.
        for (int i = 0; i < insn.numberCount; i++)
            m_numbers.push_back(numbers[i]);
        if (insn.flags & TakesAddress)
            m_numbers.push_back(taken);
    }
    // Makes the records this pass reached or made the ones the next pass
    // reads; their NoString flags serve it when the finder's state stays
    // as it was through this pass and until then.
    void close(const FinderState &finder)
    {
        m_closedFinder = finder.same(m_openedFinder) ? finder : FinderState();
        merge();
    }

private:
    static ScannedCode &store()
    {
        static thread_local ScannedCode kept;
        return kept;
    }
    void swap(ScannedCode &other)
    {
        std::swap(m_analyzer, other.m_analyzer);
        std::swap(m_binary, other.m_binary);
        std::swap(m_cpu, other.m_cpu);
        m_records.swap(other.m_records);
        m_merged.swap(other.m_merged);
        m_fresh.swap(other.m_fresh);
        m_numbers.swap(other.m_numbers);
        m_reached.swap(other.m_reached);
        std::swap(m_cursor, other.m_cursor);
        std::swap(m_openedFinder, other.m_openedFinder);
        std::swap(m_closedFinder, other.m_closedFinder);
        std::swap(m_offersStand, other.m_offersStand);
    }

    // Notes the records from `begin` up to `end` as reached. The cursor
    // only goes up, so a run starts at or after the last one's start.
    void reach(size_t begin, size_t end)
    {
        if (!m_reached.empty() && begin <= m_reached.back().second) {
            if (end > m_reached.back().second)
                m_reached.back().second = end;
            return;
        }
        m_reached.push_back({begin, end});
    }
    static bool byAddress(const Insn &a, const Insn &b) { return a.address < b.address; }
    // The first record from `at` up to `end` whose address is not below
    // `address`, else `end`. The new records of a pass come in stretches
    // of code read for the first time, most of them right after the one
    // before: the search steps out from `at` by doubling strides and
    // searches only the last stride.
    size_t firstNotBelow(size_t at, size_t end, uint64_t address) const
    {
        if (at == end || m_records[at].address >= address)
            return at;
        size_t low = at, high = end;
        for (size_t stride = 1;; stride *= 2) {
            size_t probe = low + stride;
            if (probe >= end)
                break;
            if (m_records[probe].address >= address) {
                high = probe;
                break;
            }
            low = probe;
        }
        Insn key{};
        key.address = address;
        return (size_t)(std::lower_bound(m_records.begin() + low + 1, m_records.begin() + high, key, byAddress) -
                        m_records.begin());
    }
    // Appends a new record unless one at its address is there already: a
    // pass may make two for an address (blocks that overlap), and either
    // serves.
    void appendFresh(const Insn &insn)
    {
        if (m_merged.empty() || m_merged.back().address != insn.address)
            m_merged.push_back(insn);
    }
    // The records reached and the new ones, in one list in address order
    // with one record an address, as find and coversQuietly go by. Most
    // passes after the first reach every record and make none: they leave
    // the list as it is.
    void merge()
    {
        size_t reached = 0;
        for (const std::pair<size_t, size_t> &run : m_reached)
            reached += run.second - run.first;
        if (m_fresh.empty() && reached == m_records.size())
            return;
        bool ordered = true;
        for (size_t i = 1; i < m_fresh.size() && ordered; i++)
            ordered = m_fresh[i - 1].address < m_fresh[i].address;
        if (!ordered)
            std::stable_sort(m_fresh.begin(), m_fresh.end(), byAddress);
        else if (reached == 0) {
            m_records.swap(m_fresh);
            m_fresh.clear();
            return;
        }
        m_merged.clear();
        m_merged.reserve(reached + m_fresh.size());
        size_t f = 0;
        for (const std::pair<size_t, size_t> &run : m_reached) {
            size_t at = run.first;
            while (at < run.second) {
                if (f == m_fresh.size()) {
                    m_merged.insert(m_merged.end(), m_records.begin() + at, m_records.begin() + run.second);
                    break;
                }
                // The reached records below the next new one go whole.
                uint64_t next = m_fresh[f].address;
                size_t below = firstNotBelow(at, run.second, next);
                if (below > at)
                    m_merged.insert(m_merged.end(), m_records.begin() + at, m_records.begin() + below);
                at = below;
                if (at < run.second && m_records[at].address == next)
                    f++;
                else
                    appendFresh(m_fresh[f++]);
            }
        }
        for (; f < m_fresh.size(); f++)
            appendFresh(m_fresh[f]);
        m_records.swap(m_merged);
        // The old list's room goes back: a pass that merges is rare after
        // the first few, and a large file's list takes megabytes.
        UnclearedVector<Insn>().swap(m_merged);
    }

    const void *m_analyzer = nullptr;
    const BinaryFile *m_binary = nullptr;
    const Processor *m_cpu = nullptr;
    // The records in address order, the list a merge makes next, and the
    // records this pass made.
    UnclearedVector<Insn> m_records, m_merged, m_fresh;
    // Every record's numbers, in the order the records were made: a
    // record that is dropped leaves its numbers behind until the
    // analysis ends.
    UnclearedVector<uint64_t> m_numbers;
    // The runs of records this pass reached, as index ranges going up.
    std::vector<std::pair<size_t, size_t>> m_reached;
    size_t m_cursor = 0;
    FinderState m_openedFinder, m_closedFinder;
    bool m_offersStand = false;
};

// Offers the numbers to the string finder in order, until one is taken;
// whether one was.
bool offerNumbers(StringFinder &finder, const uint64_t *numbers, int count, const Address &insn)
{
    for (int i = 0; i < count; i++) {
        Address value;
        value.setValue(numbers[i]);
        if (addStringLabel(&finder, value, insn))
            return true;
    }
    return false;
}

} // namespace

static void releaseScanRecords() { ScannedCode::release(); }

// The first "0x" at or after p, or null: strstr's setup cost more than the
// search itself over an instruction's short text, and a byte-by-byte loop
// more than strchr's search for the zero.
static const char *nextHexNumber(const char *p)
{
    for (p = std::strchr(p, '0'); p; p = std::strchr(p + 1, '0'))
        if (p[1] == 'x')
            return p;
    return nullptr;
}

// The number that the "0x" at p starts, as parseNumber reads it (wrapping
// past 64 bits), read in place: the scan reads one or two of every
// instruction's text.
static uint64_t hexNumberAt(const char *p)
{
    uint64_t value = 0;
    for (p += 2;; p++) {
        unsigned c = (unsigned char)*p, digit;
        if (c - '0' < 10)
            digit = c - '0';
        else if ((c | 0x20) - 'a' < 6)
            digit = (c | 0x20) - 'a' + 10;
        else
            return value;
        value = value * 16 + digit;
    }
}

void FileAnalyzer::resolveConstants()
{
    BinaryFile *binary = file();
    Processor *cpu = binary->processor();
    int maxLength = cpu ? cpu->maxInsnLength() : 0;
    // Every round takes about as many addresses as the last: the array
    // keeps its room, where it grew again from nothing each time.
    takenAddresses.clearCount();
    if (maxLength > 0) {
        if (maxLength > 64)
            maxLength = 64;
        // The executable sections' size gives the first pass its room;
        // later passes make few records.
        size_t codeBytes = 0;
        if (!ScannedCode::holdsRecords(this, binary, cpu)) {
            for (int i = 0; i < binary->segments.count(); i++) {
                const Section *section = binary->segments.at(i);
                if ((section->flags & SectExecute) && !(section->flags & SectZeroFill))
                    codeBytes += section->size;
            }
            // The scan reads only the bytes the file holds: a hostile file's
            // sections may claim gigabytes of code past its end.
            codeBytes = std::min(codeBytes, (size_t)binary->fileSize);
        }
        ScannedCode &scanned =
            ScannedCode::open(this, binary, cpu, codeBytes, ScannedCode::finderState(stringFinder.binary()));
        std::vector<uint64_t> numbers;
        // The last instruction's offer, when it was spared: an offer leaves
        // the file's position where the finder's last look did, and the
        // scan's last one is made after all so that the position does not
        // depend on the sparing.
        const uint64_t *spared = nullptr;
        int sparedCount = 0;
        Address sparedInsn;
        // The section of the last instruction, when its block's records
        // stood and its read was spared: the scan's last read is made
        // after all, for the file's position.
        Section *sparedRead = nullptr;
        Section *last = nullptr;
        for (AddrLocation *e = walker.blocks.first(); e; e = walker.blocks.next(e)) {
            WalkBlock *block = static_cast<WalkBlock *>(e->value);
            Section *section = last && last->contains(block->start) ? last
                                                                     : binary->findSegmentByAddress(block->start);
            if (!section || !(section->flags & SectExecute))
                continue;
            last = section;
            size_t quietEnd;
            uint64_t finalAt;
            if (scanned.coversQuietly(block->start.value(), block->size, quietEnd, finalAt)) {
                Address finalInsn;
                finalInsn.setValue(finalAt);
                uint64_t finalOffset = (uint64_t)section->fileOffset + (finalAt - section->address.value());
                // The reads would have stopped at the section's end and the
                // file's: a block that runs past them is scanned as before.
                if (section->contains(finalInsn) && binary->bytesInFile(finalOffset, 1)) {
                    const ScannedCode::Insn &final = scanned.keepQuietRun(quietEnd, [this](uint64_t value) {
                        Address address;
                        address.setValue(value);
                        takenAddresses.append(address);
                    });
                    spared = scanned.numbersOf(final);
                    sparedCount = final.numberCount;
                    sparedInsn = finalInsn;
                    sparedRead = section;
                    continue;
                }
            }
            Address insn = block->start;
            for (int done = 0; done < block->size;) {
                // A block runs up to the next label, which need not lie in
                // its section: its code ends where the section's bytes in the
                // file do (the offset in 64 bits, where offsetOf's would wrap).
                uint64_t offset = (uint64_t)section->fileOffset + (insn.value() - section->address.value());
                if (!section->contains(insn) || !binary->bytesInFile(offset, 1))
                    break;
                uint8_t bytes[64];
                int count = binary->readAt(section->offsetOf(insn), bytes, maxLength);
                sparedRead = nullptr;
                ScannedCode::Bytes read = ScannedCode::bytesIn(bytes, (int)sizeof bytes, count);
                const uint64_t *offered;
                int length, offeredCount;
                bool taken;
                uint64_t takenValue = 0;
                spared = nullptr;
                if (const ScannedCode::Insn *known = scanned.find(insn.value(), read)) {
                    offered = scanned.numbersOf(*known);
                    offeredCount = known->numberCount;
                    length = known->length;
                    taken = (known->flags & ScannedCode::TakesAddress) != 0;
                    takenValue = scanned.takenOf(*known);
                    // Numbers that started no string last pass start none
                    // now, and such an offer changes nothing but the
                    // file's position, which the next read sets.
                    bool noString = known->flags & ScannedCode::NoString;
                    if (noString && scanned.offersStand()) {
                        spared = offered;
                        sparedCount = offeredCount;
                        sparedInsn = insn;
                    } else {
                        noString = !offerNumbers(stringFinder, offered, offeredCount, insn);
                    }
                    scanned.keepKnown(known, (uint8_t)((known->flags & ScannedCode::TakesAddress) |
                                                       (noString ? ScannedCode::NoString : 0)));
                } else {
                    // Every processor ends the text it writes.
                    char text[256];
                    text[0] = 0;
                    length = cpu->disassemble(bytes, &insn, text, sizeof text, count);
                    if (length <= 0)
                        length = 1;
                    numbers.clear();
                    for (const char *p = nextHexNumber(text); p; p = nextHexNumber(p + 2))
                        numbers.push_back(hexNumberAt(p));
                    taken = cpu->addressTaken(text, takenValue);
                    offered = numbers.data();
                    offeredCount = (int)numbers.size();
                    bool noString = !offerNumbers(stringFinder, offered, offeredCount, insn);
                    // Longer texts are not kept: their fields do not fit.
                    if (length <= 255 && offeredCount <= 255 && scanned.holdsNumbers(offeredCount)) {
                        ScannedCode::Insn record;
                        record.address = insn.value();
                        record.setRead(read);
                        record.length = (uint8_t)length;
                        record.flags = (uint8_t)((taken ? ScannedCode::TakesAddress : 0) |
                                                 (noString ? ScannedCode::NoString : 0));
                        record.numberCount = (uint8_t)offeredCount;
                        scanned.keep(record, offered, takenValue);
                    }
                }
                if (taken) {
                    Address address;
                    address.setValue(takenValue);
                    takenAddresses.append(address);
                }
                insn.add(length);
                done += length;
            }
        }
        if (sparedRead) {
            uint8_t bytes[64];
            binary->readAt(sparedRead->offsetOf(sparedInsn), bytes, maxLength);
        }
        if (spared)
            offerNumbers(stringFinder, spared, sparedCount, sparedInsn);
        scanned.close(ScannedCode::finderState(stringFinder.binary()));
    }
    addStringLabels(&stringFinder);
}

bool FileAnalyzer::findUnreachedFunctions()
{
    BinaryFile *binary = file();
    Processor *cpu = binary->processor();
    if (!cpu)
        return false;
    bool found = false;
    for (int i = binary->segments.count() - 1; i >= 0; i--) {
        Section *section = binary->segments.at(i);
        if (!(section->flags & SectExecute))
            continue;
        Address start = section->address;
        while (cpu->findFunctionStart(start, binary)) {
            if (binary->symbols.findFunctionStartingAt(start) || binary->symbols.labelAt(start))
                continue;
            binary->symbols.newLabel(start, nullptr);
            found = true;
        }
    }
    return found;
}

// Whether a walked block holds the address: code of another procedure, at
// its start or inside it.
static bool insideWalkedCode(CodeWalker &walker, const Address &address)
{
    AddrLocation *e = walker.blocks.find(address);
    if (!e)
        e = walker.blocks.lastBelow(address);
    if (!e)
        return false;
    WalkBlock *block = static_cast<WalkBlock *>(e->value);
    return block->size > 0 && address.value() - block->start.value() < (uint64_t)block->size;
}

// A code address taken as a value (a pointer to a procedure that nothing
// calls directly) becomes a procedure entry when it lies in the file's
// bytes of an executable section, outside every walked block and every
// data symbol, and its first instruction decodes.
bool FileAnalyzer::addTakenProcedures()
{
    BinaryFile *binary = file();
    Processor *cpu = binary->processor();
    bool found = false;
    for (int i = 0; cpu && i < takenAddresses.count(); i++) {
        Address address = takenAddresses.at(i);
        // The code of an unlinked object starts at 0: its constants become
        // addresses only when it is relocated.
        Section *section = binary->findSegmentByAddress(address);
        if (!section || !(section->flags & SectExecute) || (section->flags & SectZeroFill) ||
            section->address.value() == 0)
            continue;
        if (binary->symbols.procedures.findByEntry(address) || holdsData(binary->symbols.labelAt(address)))
            continue;
        uint64_t offset = (uint64_t)section->fileOffset + (address.value() - section->address.value());
        if (!binary->bytesInFile(offset, 1) || offset < binary->headerEnd || binary->isDataInCode(address.value()) ||
            insideWalkedCode(walker, address))
            continue;
        uint8_t bytes[64];
        int want = cpu->maxInsnLength();
        binary->seek(offset);
        int count = binary->read(bytes, want > 0 && want < (int)sizeof bytes ? want : (int)sizeof bytes);
        char text[256] = "";
        if (count <= 0 || cpu->disassemble(bytes, &address, text, sizeof text, count) <= 0)
            continue;
        AddrLocation *e = binary->symbols.labelAt(address);
        Symbol *symbol = e ? static_cast<Symbol *>(e->value) : nullptr;
        if (symbol && symbol->kind != SymLabel)
            continue;
        Label *label = symbol ? static_cast<Label *>(symbol) : binary->symbols.newLabel(address, nullptr);
        if (!(label->flags & LabelProcEntry)) {
            label->flags |= LabelProcEntry;
            found = true;
        }
    }
    return found;
}

namespace {

// Which procedure holds an address, as ProcList::findContaining answers
// (the hint, else the last procedure in the list with a block holding the
// address), found through the blocks in address order rather than by asking
// each procedure in turn, which made the call tree quadratic in the number
// of procedures. Blocks that overlap (code read at two offsets) leave the
// answer to a search of each procedure's blocks. A procedure is known by its
// index in the list, and its blocks by their walker blocks in address order.
class BlockOwners {
public:
    BlockOwners(ProcList &procs, const std::vector<std::vector<WalkBlock *>> &reached, PagedAddrTable &table)
        : procs(procs), reached(reached), ranges(keptRanges())
    {
        // Every round of the analysis asks about as many blocks as the
        // last: the arrays keep their room from round to round, where a
        // large library's megabytes were allocated, and cleared, anew.
        static thread_local std::vector<Held> keptHeld;
        std::vector<Held> &held = keptHeld;
        held.clear();
        ranges.clear();
        if (!ownersInTableOrder(table, held))
            ownersBySort(held);
        int home = -1;
        for (size_t k = 0; k < held.size(); k++) {
            if (k == 0 || held[k - 1].block != held[k].block ||
                closerHome(held[k].home, home, held[k].block->start.value()))
                home = held[k].home;
            if (k + 1 < held.size() && held[k + 1].block == held[k].block)
                continue;
            // A block holds the bytes its size (taken unsigned) covers.
            uint64_t start = held[k].block->start.value();
            uint64_t end = start + (uint32_t)held[k].block->size;
            if (end < start)
                overlapping = true;
            if (end != start)
                ranges.push_back({start, end, held[k].owner, home});
        }
        for (size_t k = 1; k < ranges.size(); k++)
            if (ranges[k - 1].end > ranges[k].start)
                overlapping = true;
    }

    // The index of the procedure, or -1.
    int find(const Address &address, int hint) const
    {
        uint64_t want = address.value();
        if (hint >= 0 && (startsAt(hint, address) || holds(hint, want)))
            return hint;
        if (overlapping) {
            for (int i = (int)reached.size() - 1; i >= 0; i--)
                if (holds(i, want))
                    return i;
            return -1;
        }
        const Range *range = rangeAt(want);
        return range ? range->owner : -1;
    }

    // The index of the procedure whose own code holds the address, or -1:
    // of the procedures that reach it, the one whose entry is nearest at or
    // below it. Shared code, such as a stub that several procedures
    // tail-jump into, so belongs to the same procedure whatever the order
    // of the questions, rather than to whichever of them was asked last.
    int home(const Address &address) const
    {
        uint64_t want = address.value();
        if (overlapping) {
            int best = -1;
            for (int i = 0; i < (int)reached.size(); i++)
                if (holds(i, want) && (best < 0 || closerHome(i, best, want)))
                    best = i;
            return best;
        }
        const Range *range = rangeAt(want);
        return range ? range->home : -1;
    }

private:
    struct Range {
        uint64_t start, end;
        int owner; // the last procedure in list order that reaches the block
        int home;  // the procedure whose code it is
    };
    static std::vector<Range> &keptRanges()
    {
        static thread_local std::vector<Range> kept;
        return kept;
    }
    // The range that holds the address, or null.
    const Range *rangeAt(uint64_t address) const
    {
        auto above = std::upper_bound(ranges.begin(), ranges.end(), address,
                                      [](uint64_t a, const Range &r) { return a < r.start; });
        if (above == ranges.begin() || address >= (above - 1)->end)
            return nullptr;
        return &*(above - 1);
    }
    // Whether procedure i has a better claim than procedure j to code at
    // `at`: an entry at or below it, and nearer; on a tie the later one in
    // the list, as for find().
    bool closerHome(int i, int j, uint64_t at) const
    {
        uint64_t ei = procs.at(i)->entry().value(), ej = procs.at(j)->entry().value();
        bool iBelow = ei != 0 && ei <= at, jBelow = ej != 0 && ej <= at;
        if (iBelow != jBelow)
            return iBelow;
        return !iBelow || ei >= ej;
    }
    bool startsAt(int i, const Address &address) const
    {
        const WalkBlock *first = procs.at(i)->firstWalkerBlock;
        return first && first->start.equals(address);
    }
    bool holds(int i, uint64_t want) const
    {
        const std::vector<WalkBlock *> &blocks = reached[i];
        return findHolder(blocks.data(), (int)blocks.size(), want, [](const WalkBlock *w) { return w; }) >= 0;
    }
    // A walker block belongs to the last procedure that holds it, and is
    // the code of its home.
    struct Held {
        WalkBlock *block;
        int owner, home;
    };
    // Every (block, procedure) pair ordered by block start, block and
    // procedure.
    void ownersBySort(std::vector<Held> &held) const
    {
        for (int i = 0; i < (int)reached.size(); i++)
            for (WalkBlock *w : reached[i])
                held.push_back({w, i, i});
        std::sort(held.begin(), held.end(), [](const Held &a, const Held &b) {
            return a.block->start.value() != b.block->start.value() ? a.block->start.value() < b.block->start.value()
                   : a.block != b.block                            ? a.block < b.block
                                                                   : a.owner < b.owner;
        });
    }
    // The same answer without a sort: each block with bytes gets its last
    // owner in list order, and the walker's table, which holds one block per
    // start in address order, gives the order. Blocks without bytes make no
    // range and are left out. False, with nothing kept, when a reached block
    // is not the table's block at its start: the sort decides then.
    bool ownersInTableOrder(PagedAddrTable &table, std::vector<Held> &held) const
    {
        static thread_local PtrMap<std::pair<int, int>> owners;
        owners.clear();
        int distinct = 0;
        for (int i = 0; i < (int)reached.size(); i++)
            for (WalkBlock *w : reached[i]) {
                if ((uint32_t)w->size == 0)
                    continue;
                if (std::pair<int, int> *owner = owners.find(w)) {
                    owner->first = i;
                    if (closerHome(i, owner->second, w->start.value()))
                        owner->second = i;
                } else if (owners.insert(w, {i, i}))
                    distinct++;
                else
                    return false;
            }
        held.reserve((size_t)distinct);
        for (AddrLocation *e = table.first(); e && (int)held.size() < distinct; e = table.next(e)) {
            WalkBlock *w = static_cast<WalkBlock *>(e->value);
            if (const std::pair<int, int> *owner = owners.find(w))
                held.push_back({w, owner->first, owner->second});
        }
        if ((int)held.size() == distinct)
            return true;
        held.clear();
        return false;
    }
    ProcList &procs;
    const std::vector<std::vector<WalkBlock *>> &reached;
    std::vector<Range> &ranges;
    bool overlapping = false;
};

} // namespace

// Room for twice the calls the last round's tree met, with the calls filed
// so far kept; another file's calls are forgotten.
void FileAnalyzer::prepareKnownCalls(const BinaryFile *binary, size_t calls)
{
    if (knownCallsFile != binary) {
        knownCalls.clear();
        knownCallsFile = binary;
    }
    if (knownCalls.empty())
        knownCallsFilled = 0;
    size_t want = 1024;
    while (want < calls * 2)
        want *= 2;
    if (knownCalls.size() < want)
        growKnownCalls(want);
}

// Files the calls again in a table of `size` places.
void FileAnalyzer::growKnownCalls(size_t size)
{
    std::vector<KnownCall> old;
    old.swap(knownCalls);
    knownCalls.resize(size);
    for (const KnownCall &call : old)
        if (call.caller)
            knownCallAt(call.site) = call;
}

// The place of the call filed at the site, else the empty place where it
// goes. Every filed call has a caller, so a place without one is empty.
FileAnalyzer::KnownCall &FileAnalyzer::knownCallAt(uint64_t site)
{
    size_t mask = knownCalls.size() - 1;
    size_t i = (size_t)((site * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
    while (knownCalls[i].caller && knownCalls[i].site != site)
        i = (i + 1) & mask;
    return knownCalls[i];
}

void FileAnalyzer::computeCallTree()
{
    BinaryFile *binary = file();
    ProcList &procs = binary->symbols.procedures;
    if (isTracing())
        trace("********** Computing Call Tree *************\n\n");
    // Every procedure with an entry is inferred after the call tree, which
    // makes its blocks afresh: the tree reads only the walker blocks they
    // would be made of. The others keep their blocks, as does a trace,
    // which shows them.
    static thread_local std::vector<std::vector<WalkBlock *>> reached;
    reached.resize(procs.count());
    for (int i = 0; i < procs.count(); i++) {
        Proc *proc = procs.at(i);
        proc->reset();
        if (proc->entry().value() != 0 && !isTracing()) {
            proc->collectWalkerBlocks(reached[i]);
            continue;
        }
        proc->buildBlocks(false);
        reached[i].clear();
        for (int k = 0; k < proc->blocksByAddress.count(); k++)
            reached[i].push_back(proc->blocksByAddress.data()[k]->walkerBlock);
    }

    BlockOwners owners(procs, reached, walker.blocks);
    prepareKnownCalls(binary, knownCallsMet);
    size_t calls = 0;
    int hint = -1;
    // The other records (returns, jumps to known targets) change neither
    // the tree nor the hint.
    for (const std::pair<uint64_t, WalkBranch *> &record : walker.callTreeBranches()) {
        WalkBranch *branch = record.second;
        if (branch->flags & BranchReturn)
            continue;
        bool known = (branch->flags & BranchTargetKnown) != 0;
        if (branch->flags & BranchCall) {
            hint = owners.find(branch->from, hint);
            Proc *caller = hint < 0 ? nullptr : procs.at(hint);
            if (!caller)
                continue;
            if (known) {
                if (Proc *callee = procs.findByEntry(branch->target)) {
                    calls++;
                    KnownCall &filed = knownCallAt(branch->from.value());
                    if (filed.site != branch->from.value() || filed.caller != caller || filed.callee != callee) {
                        caller->addCall(callee, branch->from);
                        if (!filed.caller)
                            knownCallsFilled++;
                        filed = {branch->from.value(), caller, callee};
                        // At most half the places are taken, so that a
                        // search soon meets an empty one.
                        if (knownCallsFilled * 2 > knownCalls.size())
                            growKnownCalls(knownCalls.size() * 2);
                    }
                }
            } else {
                caller->flags |= ProcIndirectCalls;
            }
        } else if ((branch->flags & BranchJump) && !known) {
            // The hint still follows the branches, for the calls after it.
            hint = owners.find(branch->from, hint);
            // The jump is a fault of the code that holds it, not of a
            // procedure that only tail-jumps into that code.
            int home = owners.home(branch->from);
            if (home >= 0)
                procs.at(home)->flags |= ProcIndirectJumps;
        }
    }

    knownCallsMet = calls;
    for (int i = 0; i < procs.count(); i++)
        procs.at(i)->mark = 0;

    static const char *const rootNames[] = {"main", "_main", "WinMain", "_entry_"};
    Proc *root = nullptr;
    for (const char *name : rootNames)
        if (Symbol *symbol = firstCodeSymbol(binary, name)) {
            root = procs.findByEntry(symbol->location.address);
            break;
        }
    procDfoCounter = procs.count();
    if (root) {
        if (isTracing())
            trace("*************** Assigning Procs DFO ids *****************\n\n");
        numberProcs(root);
    }
}

// Callees first, so that they get higher numbers than their callers. The
// walk keeps its own stack: call chains of large programs are deep.
void FileAnalyzer::numberProcs(Proc *root)
{
    // Each frame: a procedure and the index of the callee to look at next.
    std::vector<std::pair<Proc *, int>> stack;
    root->mark = 1;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        Proc *proc = stack.back().first;
        int &next = stack.back().second;
        if (next < proc->callees.count()) {
            Proc *callee = proc->callees.at(next++);
            if (!callee->mark) {
                callee->mark = 1;
                stack.emplace_back(callee, 0);
            }
            continue;
        }
        proc->dfoId = procDfoCounter--;
        stack.pop_back();
    }
}

void FileAnalyzer::inferConvention(Proc *proc) { proc->computeCallingConvention(); }

// A 64-bit digest of a sequence of values; every step mixes fully, so
// that equal digests stand for equal sequences.
class Fingerprint {
public:
    void add(uint64_t v)
    {
        h += v + 0x9e3779b97f4a7c15ULL;
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
        h ^= h >> 31;
    }
    void addText(const char *text)
    {
        uint64_t t = 0xcbf29ce484222325ULL;
        for (; text && *text; text++)
            t = (t ^ (unsigned char)*text) * 0x100000001b3ULL;
        add(t);
    }
    void addBits(const BitSet *set)
    {
        if (!set) {
            add(~0ULL);
            return;
        }
        add((uint64_t)set->size);
        for (int i = 0; i < set->wordCount; i++)
            add(set->words[i]);
    }
    void addLocation(const Location *l)
    {
        if (!l) {
            add(~0ULL);
            return;
        }
        add((uint64_t)l->kind << 48 | (uint64_t)l->reg << 32 | (uint64_t)l->size << 24 |
            (uint64_t)l->flags << 16 | l->auxSize);
        add((uint64_t)l->value);
        add(l->address.value());
        addText(l->name.c_str());
    }
    void addVariables(const PtrArray<Variable> &list)
    {
        add((uint64_t)list.count());
        for (int i = 0; i < list.count(); i++) {
            const Variable *v = list.data()[i];
            addText(v->nameText());
            add((uint64_t)(uintptr_t)v->type);
            add((uint64_t)v->locations.count());
            for (int k = 0; k < v->locations.count(); k++) {
                const VariableLocation *entry = v->locations.data()[k];
                addLocation(entry->location);
                add(entry->start.value());
                add((uint64_t)entry->length);
            }
        }
    }
    // Independent of the order, which an unordered map does not keep.
    template <class Map> void addMap(const Map &map)
    {
        uint64_t sum = 0;
        for (const auto &item : map) {
            Fingerprint one;
            one.add((uint64_t)item.first);
            one.add((uint64_t)item.second);
            sum += one.value();
        }
        add(map.size());
        add(sum);
    }
    void addRange(const StackRange &range)
    {
        add((uint64_t)range.set << 32 | range.length);
        add((uint64_t)(int64_t)range.offset);
    }
    uint64_t value() const { return h; }

private:
    uint64_t h = 0;
};

// What the analysis knows of a procedure's convention: what its callers'
// inference reads of it and what its own inference leaves. The returns'
// flags stay out: nothing reads them, and an inference sets them from the
// byte count the one before it left.
static uint64_t conventionState(Proc *proc)
{
    Fingerprint f;
    f.add(proc->entry().value());
    f.addText(proc->nameText());
    f.add(proc->flags & ~(uint32_t)(ProcReturnsDisagree | ProcPlainReturn));
    f.add((uint64_t)(uintptr_t)proc->convention);
    f.add((uint64_t)(uintptr_t)proc->prototype);
    f.add((uint64_t)(uint32_t)proc->deallocOnReturn << 32 | (uint32_t)proc->localsSize);
    f.add((uint64_t)(uint32_t)proc->releasedOnReturn);
    f.add((uint64_t)(uint32_t)proc->valueBits << 32 | proc->codeSize);
    f.addBits(proc->changedRegisterSet);
    f.addBits(proc->savedRegisterSet);
    f.addBits(proc->inputRegisterSet);
    f.addBits(proc->outputRegisterSet);
    f.addVariables(proc->parameters);
    f.addVariables(proc->variables);
    f.addVariables(proc->retiredVariables);
    if (proc->prototype)
        f.addVariables(proc->prototype->parameters);
    f.addMap(proc->frameArrayStarts);
    f.addMap(proc->frameSlotWidths);
    for (const StackRange *range : {&proc->inputRange, &proc->outputRange,
                                    &proc->savedRegistersRange, &proc->localsRange})
        f.addRange(*range);
    return f.value();
}

// The part of a procedure's convention state that the inference of a
// procedure calling or jumping to it reads, but for its register sets and
// flags: callers ask about those through the queries that CalleeReads
// notes. Its locals, frame maps and saved registers only its own analysis
// reads. The bytes it removes on return are read apart (calleeState):
// its callers' inferences set them.
static uint64_t calleeStateKept(Proc *proc)
{
    Fingerprint f;
    f.add(proc->entry().value());
    f.addText(proc->nameText());
    f.add((uint64_t)(uintptr_t)proc->convention);
    f.add((uint64_t)(uintptr_t)proc->prototype);
    f.add((uint64_t)(uint32_t)proc->releasedOnReturn);
    f.addVariables(proc->parameters);
    if (proc->prototype)
        f.addVariables(proc->prototype->parameters);
    return f.value();
}

// The part of its own state that a procedure's inference reads before it
// writes it: the name that finds a library prototype, the declared
// convention, and the flags an earlier inference or its callers set that
// the call binding and the parameter and result rules look at; the
// result pair only counts where a caller reads it and the last inference
// found the body writing it. The register sets, parameters and frame maps
// are made afresh; where the procedure calls itself, its whole state
// counts as a callee's.
static const uint32_t kFlagsInferenceReads = ProcFrameless | ProcIndirectCalls | ProcIndirectJumps;

static uint64_t stateInferenceReads(Proc *proc, uint32_t flagsRead = kFlagsInferenceReads)
{
    Fingerprint f;
    f.addText(proc->nameText());
    f.add((uint64_t)(uintptr_t)proc->convention);
    f.add((uint64_t)(uintptr_t)proc->prototype);
    f.add(proc->flags & flagsRead);
    uint32_t pair = ProcPairResultRead | ProcWritesPair;
    f.add((proc->flags & pair) == pair);
    return f.value();
}

// The convention states the fingerprints read, each worked out once while
// no procedure's state changes: between two inferences every procedure is
// read by each of its callers' fingerprints, and a large one's variables
// take long to digest. Whatever infers a procedure forgets them all, since
// an inference also sets flags of the procedures it calls.
template <uint64_t (*stateOf)(Proc *)> class StateCache {
public:
    uint64_t of(Proc *proc)
    {
        if (!proc)
            return 0;
        if (const uint64_t *found = states.find(proc)) {
            return *found;
        }
        uint64_t state = stateOf(proc);
        states.insert(proc, state);
        return state;
    }
    // In constant time: every inference forgets them, and a map that once
    // held every procedure's state would be swept whole each time.
    void forget() { states.clear(); }
    // The procedure's state is worked out again, if it was kept.
    void refresh(Proc *proc)
    {
        if (uint64_t *found = states.find(proc))
            *found = stateOf(proc);
    }

private:
    PtrMap<uint64_t> states;
};

static StateCache<conventionState> conventionStates;

// What a procedure's callers read of its state: the part kept while no
// procedure's state changes, and the bytes it removes on return, which its
// callers' inferences set and which are read afresh. The digest of the two
// is kept with the bytes it was made with: most reads find them the same.
class CalleeStates {
public:
    uint64_t of(Proc *proc)
    {
        Entry *entry = states.find(proc);
        if (!entry) {
            Entry fresh;
            fresh.kept = calleeStateKept(proc);
            fresh.dealloc = proc->deallocOnReturn;
            fresh.state = digest(fresh.kept, fresh.dealloc);
            // Without room the state is simply not kept: it is worked out
            // again when read.
            states.insert(proc, fresh);
            return fresh.state;
        }
        if (entry->dealloc != proc->deallocOnReturn) {
            entry->dealloc = proc->deallocOnReturn;
            entry->state = digest(entry->kept, entry->dealloc);
        }
        return entry->state;
    }
    // In constant time, as the convention states.
    void forget() { states.clear(); }
    // The procedure's state is worked out again, if it was kept.
    void refresh(Proc *proc)
    {
        if (Entry *entry = states.find(proc)) {
            entry->kept = calleeStateKept(proc);
            entry->dealloc = proc->deallocOnReturn;
            entry->state = digest(entry->kept, entry->dealloc);
        }
    }

private:
    struct Entry {
        uint64_t kept = 0;
        int32_t dealloc = 0;
        uint64_t state = 0;
    };
    static uint64_t digest(uint64_t kept, int32_t dealloc)
    {
        Fingerprint f;
        f.add(kept);
        f.add((uint64_t)(uint32_t)dealloc);
        return f.value();
    }
    PtrMap<Entry> states;
};

static CalleeStates calleeStates;

// The procedures' entries as one bit each in a table by a hash of the
// address: the fingerprints look up every branch target of every procedure
// each pass, and most targets start no procedure, which a clear bit tells
// without searching the list. A set bit may be another entry's, so the list
// is searched then. Filled again where the list grew (procedures are only
// added while they are kept) and before every pass.
class EntryFilter {
public:
    void forget() { m_count = -1; }
    // False where no procedure of the list starts at the address.
    bool mayStart(uint64_t address, ProcList &procs)
    {
        if (m_count != procs.count())
            fill(procs);
        size_t bit = slotOf(address);
        return m_bits[bit >> 6] >> (bit & 63) & 1;
    }

private:
    size_t slotOf(uint64_t address) const { return (size_t)((address * 0x9e3779b97f4a7c15ULL) >> m_shift); }
    void fill(ProcList &procs)
    {
        m_count = procs.count();
        // About 16 bits an entry: one in 16 of the other addresses finds its
        // bit set.
        int order = 10;
        while (order < 40 && ((uint64_t)1 << order) < (uint64_t)m_count * 16)
            order++;
        m_shift = 64 - order;
        m_bits.assign((size_t)1 << (order - 6), 0);
        for (int i = 0; i < m_count; i++) {
            size_t bit = slotOf(procs.at(i)->entry().value());
            m_bits[bit >> 6] |= (uint64_t)1 << (bit & 63);
        }
    }
    std::vector<uint64_t> m_bits;
    int m_count = -1;
    int m_shift = 54;
};

static thread_local EntryFilter entryFilter;

// The procedure of the list that starts at the address, or null.
static inline Proc *procStartingAt(uint64_t address, ProcList &procs)
{
    if (!entryFilter.mayStart(address, procs))
        return nullptr;
    Address entry;
    entry.setValue(address);
    return procs.findByEntry(entry);
}

// After the inference of `inferred`, else after any other change. The
// kept answers and callee states of the other procedures stay: an
// inference changes no procedure's register sets, declared convention,
// prototype or parameters but its own (the call binding forgets all
// answers where it rewrites a declared function, which the count of
// forgettings tells). The flags and removed bytes it sets on its callees
// are read afresh each time; a procedure's own convention state holds its
// flags, and every inference forgets those states.
static void forgetStates(Proc *inferred = nullptr, uint64_t forgettings = 0)
{
    conventionStates.forget();
    if (inferred && CalleeReads::forgettings() == forgettings) {
        calleeStates.refresh(inferred);
        CalleeReads::forgetAnswersOf(inferred);
        return;
    }
    calleeStates.forget();
    CalleeReads::forgetAnswers();
    if (!inferred)
        entryFilter.forget();
}

static inline uint64_t calleeState(Proc *proc) { return calleeStates.of(proc); }

// What a procedure's inference reads of another procedure it leads to: a
// callee's state but for its register sets and flags, whose reads are
// noted one by one. Its own state counts whole where it calls itself: its
// sets are then read before its inference makes them afresh.
static inline uint64_t stateReadBy(const Proc *reader, Proc *proc)
{
    if (!proc)
        return 0;
    return proc == reader ? conventionStates.of(proc) : calleeState(proc);
}

// The state read of the procedure starting at the target, 0 where none
// does: most branches lead within their procedure.
static inline uint64_t stateAtTarget(const Proc *reader, const Address &target, ProcList &procs)
{
    Proc *proc = procStartingAt(target.value(), procs);
    return proc ? stateReadBy(reader, proc) : 0;
}

enum { DirectCall = 1, DirectJump = 2 };

// Whether an inference reads the jump-table records at the reach's i-th
// branch. The lift and the call binding look for a record only at a
// transfer that does not name its target, and 32-bit call binding at a
// plain jump too, where a record tells a table that could not be read.
// The records the call binding itself files at direct calls (the
// function a linkage stub leads to) are read by none: digesting them made
// every procedure calling through a stub infer again in the next pass, to
// the same result.
static bool recordsRead(const WalkReach &reach, size_t i, const BinaryFile *binary)
{
    uint8_t direct = reach.direct[i];
    if (direct == DirectCall)
        return false;
    return direct != DirectJump || (binary->cpu && binary->cpu->pointerSize == 4);
}

// The branch record, with the addresses it leads to. The flags and the
// count of targets share one value: a large file's fingerprints digest
// hundreds of thousands of branches.
static void addBranch(Fingerprint &f, const WalkBranch *branch, WalkReach &reach)
{
    f.add(branch->from.value());
    f.add(branch->next.value());
    f.add((uint64_t)branch->flags << 32 | (uint64_t)(uint32_t)branch->targets.count());
    reach.branches.push_back(branch->from.value());
    reach.direct.push_back(branch->flags & BranchIndirect ? 0
                           : branch->flags & BranchCall ? DirectCall
                           : branch->flags & BranchJump ? DirectJump : 0);
    for (int i = -1; i < branch->targets.count(); i++) {
        uint64_t target = (i < 0 ? branch->target : branch->targets.at(i)).value();
        f.add(target);
        reach.targets.push_back(target);
    }
}

// The first branch record at or after a block's start, for one walk of a
// procedure's blocks. Most blocks start where another ended, and the scan
// of that block's records stopped at just this record: a table search per
// block cost more than digesting the block.
class FirstBranches {
public:
    void begin() { m_firsts.newRound(); }
    // The first record at or after the address.
    AddrLocation *find(const Address &start, PagedAddrTable &branches)
    {
        if (AddrLocation *const *first = m_firsts.find(start.value()))
            return *first;
        AddrLocation *e = branches.find(start);
        return e ? e : branches.firstAbove(start);
    }
    // The scan of the records below `end` stopped at `first`: the first
    // record at or after it, null when there is none.
    void note(uint64_t end, AddrLocation *first) { m_firsts.add(end, first); }

private:
    static size_t slotOf(uint64_t address) { return (size_t)((address * 0x9e3779b97f4a7c15ULL) >> 54); }
    StampedCache<AddrLocation *, 1024, slotOf> m_firsts;
};

// The walker blocks the procedure's entry reaches, each block's start,
// size and successors and each branch record in them but for the
// jump-table records, which others than the walker make and fill.
static void digestReach(Proc *proc, CodeWalker &walker, WalkReach &reach)
{
    Fingerprint f;
    reach.branches.clear();
    reach.targets.clear();
    reach.direct.clear();
    reach.low = UINT64_MAX;
    reach.high = 0;
    // Kept from call to call: the fingerprints of a large file walk
    // millions of blocks, and the marks are cleared behind each walk.
    static thread_local std::vector<WalkBlock *> stack, reached;
    static thread_local FirstBranches firstBranches;
    stack.clear();
    reached.clear();
    firstBranches.begin();
    auto visit = [](WalkBlock *block) {
        if (block->fingerprinted)
            return;
        block->fingerprinted = 1;
        reached.push_back(block);
        stack.push_back(block);
    };
    if (proc->firstWalkerBlock)
        visit(proc->firstWalkerBlock);
    while (!stack.empty()) {
        WalkBlock *block = stack.back();
        stack.pop_back();
        f.add(block->start.value());
        f.add((uint64_t)(uint32_t)block->size << 32 | (uint32_t)block->successors.count());
        for (int i = 0; i < block->successors.count(); i++) {
            WalkBlock *next = block->successors.data()[i];
            f.add(next ? next->start.value() : ~0ULL);
            if (next)
                visit(next);
        }
        uint64_t end = block->start.value() + (uint64_t)(uint32_t)block->size;
        reach.low = std::min(reach.low, block->start.value());
        reach.high = std::max(reach.high, end);
        AddrLocation *e = firstBranches.find(block->start, walker.branches);
        for (; e && e->address.value() < end; e = walker.branches.next(e))
            addBranch(f, static_cast<const WalkBranch *>(e->value), reach);
        firstBranches.note(end, e);
    }
    for (WalkBlock *block : reached)
        block->fingerprinted = 0;
    reach.digest = f.value();
    reach.generation = walker.generation();
    reach.first = proc->firstWalkerBlock;
}

void FileAnalyzer::dropChangedReaches()
{
    std::vector<uint64_t> &changes = walker.reachChanges;
    if (changes.empty())
        return;
    std::sort(changes.begin(), changes.end());
    for (auto &item : inferences) {
        WalkReach &reach = item.second.reach;
        if (!reach.generation)
            continue;
        auto at = std::lower_bound(changes.begin(), changes.end(), reach.low);
        if (at != changes.end() && *at <= reach.high)
            reach.generation = 0;
    }
    changes.clear();
}

// Calls visit(i, record) for each jump-table record at the reach's i-th
// branch, in order.
template <class Visit> static void forEachJumpRecord(BinaryFile *binary, const WalkReach &reach, Visit visit)
{
    IndirectJumpTable &jumps = binary->symbols.indirectJumps;
    size_t withRecords = jumps.count() ? reach.branches.size() : 0;
    for (size_t i = 0; i < withRecords; i++) {
        Address from;
        from.setValue(reach.branches[i]);
        for (AddrLocation *jump = jumps.find(from); jump; jump = jump->chain)
            visit(i, static_cast<const IndirectJump *>(jump->value));
    }
}

// Everything a procedure's inference reads that a pass of the whole-file
// analysis may change: what it reads of its own state, the walker blocks
// its entry reaches with the branches in them and the jump-table records
// at those, and the state of every procedure those branches and its
// call-tree edges lead to. The blocks and branches are digested again only
// where the walker changed them; a record or procedure found is digested
// with its place in the list, and ~0, which no place is, ends each list.
static uint64_t conventionInputs(Proc *proc, BinaryFile *binary, CodeWalker &walker, WalkReach &reach)
{
    Fingerprint f;
    f.add(stateInferenceReads(proc));
    f.add(proc->lastWalkerBlock ? proc->lastWalkerBlock->start.value() : 0);
    if (reach.generation != walker.generation() || reach.first != proc->firstWalkerBlock)
        digestReach(proc, walker, reach);
    f.add(reach.digest);
    ProcList &procs = binary->symbols.procedures;
    forEachJumpRecord(binary, reach, [&](size_t i, const IndirectJump *record) {
        if (!recordsRead(reach, i, binary))
            return;
        f.add(i);
        f.add(record->table.value());
        f.add(record->base.value());
        f.add((uint64_t)record->kind << 32 | (uint32_t)record->count);
        f.add((uint64_t)record->targets.count());
        for (int k = 0; k < record->targets.count(); k++) {
            f.add(record->targets.at(k).value());
            f.add(stateAtTarget(proc, record->targets.at(k), procs));
        }
    });
    f.add(~0ULL);
    for (size_t i = 0; i < reach.targets.size(); i++) {
        if (Proc *to = procStartingAt(reach.targets[i], procs)) {
            f.add(i);
            f.add(stateReadBy(proc, to));
        }
    }
    f.add(~0ULL);
    f.add((uint64_t)proc->callees.count());
    for (int i = 0; i < proc->callees.count(); i++)
        f.add(stateReadBy(proc, proc->callees.at(i)));
    return f.value();
}

// The procedures other than its callees whose states the procedure's
// inference reads, as conventionInputs finds them: those its branches enter
// at their entries (its tail jumps) and those its jump tables lead to. Each
// is listed once; the procedure itself is not.
static void collectEnteredProcedures(Proc *proc, BinaryFile *binary, CodeWalker &walker, WalkReach &reach,
                                     std::vector<Proc *> &out)
{
    out.clear();
    if (reach.generation != walker.generation() || reach.first != proc->firstWalkerBlock)
        digestReach(proc, walker, reach);
    ProcList &procs = binary->symbols.procedures;
    auto note = [&](uint64_t target) {
        Proc *to = procStartingAt(target, procs);
        if (to && to != proc)
            out.push_back(to);
    };
    for (uint64_t target : reach.targets)
        note(target);
    forEachJumpRecord(binary, reach, [&](size_t, const IndirectJump *record) {
        for (int k = 0; k < record->targets.count(); k++)
            note(record->targets.at(k).value());
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The addresses of the symbols the procedure's statements call that its
// call-tree edges do not lead to: the lifter makes calls of its own (x86's
// "rep stos" calls the file's memset). A call is a statement's root or the
// value it assigns.
static void collectCalledAddresses(Proc *proc, std::vector<uint64_t> &out)
{
    for (int b = 0; b < proc->blocks.count() && proc->blocks.data()[b]; b++) {
        const PtrArray<Stmt> &statements = proc->blocks.data()[b]->statements;
        for (int i = 0; i < statements.count(); i++) {
            const Stmt *s = statements.data()[i];
            const ExprNode *root = s && s->kind == StmtExpr && s->expr ? s->expr->root : nullptr;
            const ExprNode *call = !root ? nullptr : root->op == OpCall ? root : root->right;
            // Most statements call nothing: only calls are asked for
            // their target.
            if (!call || call->op != OpCall)
                continue;
            Symbol *called = ExprNode::calledProc(call);
            if (!called || called->location.kind != LocAddress)
                continue;
            uint64_t at = called->location.address.value();
            bool edge = false;
            for (int k = 0; k < proc->callees.count() && !edge; k++)
                edge = proc->callees.at(k)->entry().value() == at;
            if (!edge && std::find(out.begin(), out.end(), at) == out.end())
                out.push_back(at);
        }
    }
}

// What the statements find at the called addresses: the symbols filed
// there and the convention state of a procedure starting there.
static uint64_t calledState(const Proc *reader, const std::vector<uint64_t> &addresses, BinaryFile *binary)
{
    Fingerprint f;
    PagedAddrTable *symbols = binary->symbols.addressTable();
    for (uint64_t at : addresses) {
        Address address;
        address.setValue(at);
        for (AddrLocation *e = symbols->find(address); e; e = e->chain) {
            const Symbol *symbol = static_cast<const Symbol *>(e->value);
            f.add((uint64_t)(uintptr_t)symbol);
            f.add(symbol ? (uint64_t)symbol->kind : 0);
        }
        Proc *callee = binary->symbols.procedures.findByEntry(address);
        f.add(stateReadBy(reader, callee));
    }
    return f.value();
}

// Infers the procedure's convention unless its last inference in this
// analysis read the same inputs and the state it left is still there: it
// would only come to that state again.
void FileAnalyzer::inferWhenChanged(Proc *proc)
{
    BinaryFile *binary = file();
    dropChangedReaches();
    InferenceRecord &record = inferences[proc->entry().value()];
    uint64_t inputs = conventionInputs(proc, binary, walker, record.reach);
    bool sameInputs = record.inputs == inputs || (record.settledInputs && record.settledInputs == inputs);
    if (!record.inferred || !sameInputs || record.result != conventionStates.of(proc) ||
        record.called != calledState(proc, record.calledAddresses, binary) ||
        !CalleeReads::unchanged(record.setReads)) {
        uint32_t frameless = proc->flags & ProcFrameless;
        uint64_t otherReads = stateInferenceReads(proc, kFlagsInferenceReads & ~ProcFrameless);
        CalleeReads reads(proc);
        // The reads go into the storage of the last inference's: a large
        // procedure notes thousands, and a list grown afresh each pass
        // allocated and copied them over and over.
        reads.reads.swap(record.setReads);
        reads.reads.clear();
        uint64_t forgettings = CalleeReads::forgettings();
        inferConvention(proc);
        reads.stop();
        record.setReads.swap(reads.reads);
        inferenceCount++;
        record.inferred = true;
        record.calledAddresses.clear();
        collectCalledAddresses(proc, record.calledAddresses);
        proc->reset();
        forgetStates(proc, forgettings);
        record.inputs = inputs;
        record.result = conventionStates.of(proc);
        record.called = calledState(proc, record.calledAddresses, binary);
        // An inference that sets the frameless flag changes its own
        // inputs, yet the next pass need not infer again for that alone:
        // the parameter rule reads the flag only after the inference has
        // set it, and the call binding's turn that reads it earlier is
        // noted in framelessDecided.
        record.settledInputs = 0;
        if ((proc->flags & ProcFrameless) != frameless && !proc->framelessDecided &&
            stateInferenceReads(proc, kFlagsInferenceReads & ~ProcFrameless) == otherReads) {
            dropChangedReaches();
            record.settledInputs = conventionInputs(proc, binary, walker, record.reach);
        }
    } else {
        // The record already holds what this inference would leave: reset
        // touches none of the state it fingerprints.
        proc->reset();
    }
    proc->mark = 1;
}

namespace {

// The order of the passes over the procedures waiting for an inference:
// each pass goes through those left in list order and infers every one
// whose callees are all inferred, counting those inferred earlier in the
// same pass; a pass that infers none breaks a recursion (see breakAt). A
// procedure waits in the same way for the procedures it enters by a jump
// (`entered`, one list per procedure of the work list) unless they wait
// for it: its inference reads their states as it reads its callees', and
// one made before theirs in the last pass of the analysis was never made
// again, so that a tail call's result was lost. Testing every procedure left on every
// pass made this quadratic where long chains of callers wait on each
// other, so each procedure counts those it waits for not yet inferred
// instead, and the last of them to be inferred puts it in the running pass
// when it stands further on, else in the next one.
class ConventionOrder {
public:
    ConventionOrder(const std::vector<Proc *> &work, const std::vector<std::vector<Proc *>> &entered)
        : work(work), waiting(work.size(), 0), callersOf(work.size()), inferred(work.size(), 0),
          left(work.size() + 1, 0), waitsOn(work.size())
    {
        static thread_local PtrMap<int> position;
        position.clear();
        position.reserve((int)work.size());
        for (size_t i = 0; i < work.size(); i++)
            position.insert(work[i], (int)i);
        // Each procedure's callees, then the procedures it enters that are
        // not among them.
        std::vector<std::vector<int>> waitsFor(work.size());
        std::vector<int> enteredFrom(work.size(), 0);
        for (size_t i = 0; i < work.size(); i++) {
            const PtrArray<Proc> &callees = work[i]->callees;
            waiting[i] = callees.count();
            for (int k = 0; k < callees.count(); k++)
                if (const int *at = position.find(callees.data()[k]))
                    waitsFor[i].push_back(*at);
            enteredFrom[i] = (int)waitsFor[i].size();
            for (Proc *to : entered[i]) {
                const int *at = position.find(to);
                if (at && callees.indexOf(to) < 0)
                    waitsFor[i].push_back(*at);
            }
        }
        // Procedures that wait for each other through a jump (a cycle of
        // entries, or a jump into a caller) cannot each come after the
        // other: there the jump is not waited for, and only recursions of
        // calls break cycles, as before the jumps were waited for at all.
        std::vector<int> group = cycleGroups(waitsFor);
        for (size_t i = 0; i < work.size(); i++)
            for (size_t k = 0; k < waitsFor[i].size(); k++) {
                int at = waitsFor[i][k];
                if ((int)k >= enteredFrom[i]) {
                    if (group[at] == group[(int)i])
                        continue;
                    waiting[i]++;
                }
                callersOf[at].push_back((int)i);
                waitsOn[i].push_back(at);
            }
        groupOf.swap(group);
        for (size_t i = 0; i < work.size(); i++) {
            if ((size_t)groupOf[i] >= members.size())
                members.resize((size_t)groupOf[i] + 1);
            members[(size_t)groupOf[i]].push_back((int)i);
        }
        groupLeft.resize(members.size());
        for (size_t g = 0; g < members.size(); g++)
            groupLeft[g] = (int)members[g].size();
        broken.assign(members.size(), 0);
        held.resize(members.size());
        for (size_t i = 0; i < work.size(); i++)
            leave((int)i, 1);
    }

    // Calls infer(proc, i, n) in the order the passes take them, where n
    // counts the procedures left at the start of the pass and i is the
    // procedure's place among them from 1, or 0 for a recursion's first
    // and its settling rounds; infer tells whether it inferred.
    template <class Infer> void run(Infer infer)
    {
        for (size_t i = 0; i < work.size(); i++)
            if (waiting[i] == 0)
                now.push((int)i);
        int remaining = (int)work.size();
        size_t first = 0;
        std::vector<int> taken;
        while (remaining > 0) {
            taken.clear();
            while (!now.empty()) {
                int at = now.top();
                now.pop();
                infer(work[at], placeOf(at), remaining);
                taken.push_back(at);
                finish(at, at);
                settleGroups(infer, remaining, at);
            }
            if (taken.empty()) {
                while (inferred[first])
                    first++;
                int at = breakAt((int)first);
                broken[(size_t)groupOf[at]] = 1;
                infer(work[at], 0, remaining);
                taken.push_back(at);
                finish(at, -1);
                settleGroups(infer, remaining, -1);
            }
            for (int at : taken)
                leave(at, -1);
            remaining -= (int)taken.size();
            for (int at : next)
                now.push(at);
            next.clear();
        }
    }

private:
    enum { SettleRounds = 2 };

    // A recursion broken by inferring one of its procedures first had that
    // one read the others before their inference. Once the whole group is
    // inferred its procedures go again, those whose inputs changed, for at
    // most SettleRounds rounds while any does, and only then do the
    // procedures outside the group that wait for it go: they read the
    // group's settled states, where their inference from the first ones
    // was made again in the next pass of the whole-file analysis, and
    // their callers' after them (libc 4,485 inferences, now 4,063).
    template <class Infer> void settleGroups(Infer &infer, int remaining, int after)
    {
        while (!settled.empty()) {
            int group = settled.back();
            settled.pop_back();
            for (int round = 0; round < SettleRounds; round++) {
                bool again = false;
                for (int member : members[(size_t)group])
                    again |= infer(work[(size_t)member], 0, remaining);
                if (!again)
                    break;
            }
            std::vector<int> callers;
            callers.swap(held[(size_t)group]);
            for (int caller : callers)
                if (!inferred[caller])
                    release(caller, after);
        }
    }

    // Where a pass that infers none goes on: in the first group of
    // procedures waiting for each other that waits for no other procedure
    // left, found by following the waits out of the group of `at` (the
    // first left). The groups waited for form no cycle, so this ends. The
    // first left might only wait for a recursion's group without being in
    // one; inferred first, it read callees not inferred yet, and the next
    // pass of the analysis inferred it again (libc: 4,637 inferences, now
    // 4,485; gtk 25,002, now 22,995).
    int breakAt(int at) const
    {
        for (size_t steps = 0; steps < work.size(); steps++) {
            int group = groupOf[at], outside = -1;
            for (size_t m = 0; m < members[group].size() && outside < 0; m++) {
                int member = members[group][m];
                if (inferred[member])
                    continue;
                for (int to : waitsOn[member])
                    if (!inferred[to] && groupOf[to] != group) {
                        outside = to;
                        break;
                    }
            }
            if (outside < 0)
                break;
            at = outside;
        }
        // The group's first left in list order, as before the groups.
        int first = at;
        for (int member : members[groupOf[at]])
            if (!inferred[member] && member < first)
                first = member;
        return first;
    }

    // The strongly connected groups of the graph, by Tarjan's method without
    // recursion: a chain of waits may be thousands of procedures long.
    static std::vector<int> cycleGroups(const std::vector<std::vector<int>> &edges)
    {
        int n = (int)edges.size(), counter = 0, groups = 0;
        std::vector<int> index(n, -1), low(n, 0), group(n, -1), stack;
        std::vector<char> onStack(n, 0);
        std::vector<std::pair<int, size_t>> frames;
        for (int root = 0; root < n; root++) {
            if (index[root] >= 0)
                continue;
            frames.push_back({root, 0});
            while (!frames.empty()) {
                int v = frames.back().first;
                size_t next = frames.back().second;
                if (next == 0 && index[v] < 0) {
                    index[v] = low[v] = counter++;
                    stack.push_back(v);
                    onStack[v] = 1;
                }
                if (next < edges[v].size()) {
                    frames.back().second = next + 1;
                    int w = edges[v][next];
                    if (index[w] < 0)
                        frames.push_back({w, 0});
                    else if (onStack[w])
                        low[v] = std::min(low[v], index[w]);
                    continue;
                }
                if (low[v] == index[v]) {
                    int w;
                    do {
                        w = stack.back();
                        stack.pop_back();
                        onStack[w] = 0;
                        group[w] = groups;
                    } while (w != v);
                    groups++;
                }
                frames.pop_back();
                if (!frames.empty())
                    low[frames.back().first] = std::min(low[frames.back().first], low[v]);
            }
        }
        return group;
    }

    // Its callers that no longer wait go to this pass when they stand
    // after `after`, else to the next; those outside a broken recursion
    // wait until it has settled.
    void finish(int at, int after)
    {
        inferred[at] = 1;
        size_t group = (size_t)groupOf[at];
        groupLeft[group]--;
        for (int caller : callersOf[at]) {
            if (inferred[caller])
                continue;
            if (broken[group] && (size_t)groupOf[caller] != group)
                held[group].push_back(caller);
            else
                release(caller, after);
        }
        if (broken[group] && groupLeft[group] == 0)
            settled.push_back((int)group);
    }
    void release(int caller, int after)
    {
        if (--waiting[caller] != 0)
            return;
        if (after >= 0 && caller > after)
            now.push(caller);
        else
            next.push_back(caller);
    }
    // The procedures left are counted in a Fenwick tree over the positions.
    void leave(int at, int change)
    {
        for (size_t i = (size_t)at + 1; i < left.size(); i += i & (0 - i))
            left[i] += change;
    }
    int placeOf(int at) const
    {
        int place = 0;
        for (size_t i = (size_t)at + 1; i > 0; i -= i & (0 - i))
            place += left[i];
        return place;
    }

    const std::vector<Proc *> &work;
    std::vector<int> waiting;
    std::vector<std::vector<int>> callersOf;
    std::vector<char> inferred;
    std::vector<int> left;
    // The procedures each waits for, its group of procedures waiting for
    // each other, and each group's procedures.
    std::vector<std::vector<int>> waitsOn;
    std::vector<int> groupOf;
    std::vector<std::vector<int>> members;
    // Per group: its procedures not inferred yet, whether a pass broke it,
    // and the callers outside it that wait for it to settle; the groups
    // whose last procedure was just inferred.
    std::vector<int> groupLeft;
    std::vector<char> broken;
    std::vector<std::vector<int>> held;
    std::vector<int> settled;
    std::priority_queue<int, std::vector<int>, std::greater<int>> now;
    std::vector<int> next;
};

} // namespace

static char *writeDecimal(char *p, int value)
{
    char digits[12];
    int count = 0;
    unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    do {
        digits[count++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        *p++ = '-';
    while (count)
        *p++ = digits[--count];
    return p;
}

static char *writeHexWord(char *p, uint32_t value)
{
    BinaryFile::formatHex(value, p, false);
    return p + 8;
}

// The status line shown before each procedure: "Computing Calling
// Convention: i/n  0x0040A1B0", with "xx" for a recursion's first and the
// address as formatAddress writes it. Written by hand: the line is set for
// every procedure at every pass, and formatting it cost more than checking
// whether most of them need an inference.
static void conventionProgress(char *text, int i, int n, const Address &entry)
{
    static const char prefix[] = "Computing Calling Convention: ";
    char *p = text;
    std::memcpy(p, prefix, sizeof prefix - 1);
    p += sizeof prefix - 1;
    if (i > 0) {
        p = writeDecimal(p, i);
    } else {
        *p++ = 'x';
        *p++ = 'x';
    }
    *p++ = '/';
    p = writeDecimal(p, n);
    for (char c : {' ', ' ', '0', 'x'})
        *p++ = c;
    if (entry.high)
        p = writeHexWord(p, entry.high);
    p = writeHexWord(p, entry.low);
    *p = 0;
}

void FileAnalyzer::computeCallingConventions()
{
    BinaryFile *binary = file();
    ProcList &procs = binary->symbols.procedures;
    targetTemplate = project ? project->targetTemplate : targetTemplate;
    commandContext.showStatistics("Computing calling conventions...");
    inferenceCount = 0;
    for (int i = 0; i < procs.count(); i++)
        procs.at(i)->mark = 0;
    // The phases before this one change the procedures too.
    forgetStates();

    std::vector<Proc *> work;
    for (int i = 0; i < procs.count(); i++) {
        Proc *proc = procs.at(i);
        if (proc->entry().value() == 0)
            continue;
        proc->file = binary;
        if (proc->prototype && proc->prototype->callingConvention && !proc->convention)
            proc->convention = proc->prototype->callingConvention;
        work.push_back(proc);
    }

    dropChangedReaches();
    std::vector<std::vector<Proc *>> entered(work.size());
    for (size_t i = 0; i < work.size(); i++)
        collectEnteredProcedures(work[i], binary, walker, inferences[work[i]->entry().value()].reach, entered[i]);

    char text[128];
    ConventionOrder order(work, entered);
    order.run([&](Proc *proc, int i, int n) {
        conventionProgress(text, i, n, proc->entry());
        commandContext.showProgress(text);
        int before = inferenceCount;
        inferWhenChanged(proc);
        return inferenceCount != before;
    });
    // The set storage the inferences handed from one procedure to the next
    // is of no use to the phases after them.
    releaseKeptSetStorage();

    for (int i = 0; i < procs.count(); i++)
        procs.at(i)->mark = 0;
}
