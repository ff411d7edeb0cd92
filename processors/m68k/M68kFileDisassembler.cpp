// Whole-file disassembly of raw 68000-family code: an instruction is decoded
// at every candidate offset, validity passes decide which of them are real
// code, referenced offsets get label numbers, and one listing prints code as
// instructions and everything else as "DC" data lines.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processors/m68k/M68kDisassembler.h"

// Runs the decoder over a raw file using a table with one entry per byte offset, where a nonzero
// length means that an instruction starts there. The collecting pass fills the table, list files
// and validity passes then remove entries or mark them good, and a listing prints what is left.
// Every removal goes through removeInsn, which records the address to blame. Offsets, step size
// and maximum length are file-level statics set by disassembleM68kFile, so the helpers depend on
// its having set them first.
#define S m68kState

enum { FpuDataMarks = 0x4 | 0x8 | 0x10 | 0x20, DataBufferSize = 8192 };

// Runs parallel to S.table: the address blamed for the loss of the instruction at an offset.
// goodBecause likewise holds the start address of the walk that marked an offset good.
static uint32_t *deletedBecause;
static uint32_t *goodBecause;
// The highest even offset of the file, for example 6 for a size of 7 and also for a size of 8.
static long lastOffset;
static int stepSize;
static int maxLength;
static std::vector<long> breakList;
static size_t nextBreak;

static M68kFileEntry &entry(long o) { return S.table[o]; }
// The bounds test lets deletionPass probe offsets beyond lastOffset without reading outside the
// table.
static bool holdsInsn(long o) { return o >= 0 && o <= lastOffset && S.table[o].length; }
static bool isGood(long o) { return holdsInsn(o) && (S.table[o].flags & M68kKnownGood); }

// Length zero turns the offset into data, and clearing the flags drops a known-good mark as well.
// The target pointer is nulled because finishFileDisassembly later frees the targets of the whole
// table.
static void removeInsn(long o, uint32_t reason)
{
    M68kFileEntry &e = entry(o);
    e.length = 0;
    e.flags = 0;
    free(e.targets);
    e.targets = nullptr;
    deletedBecause[o] = reason;
}

static bool targetInside(uint32_t target, long &offset)
{
    // The offset is written even when the result is false, so a caller may use it only after a
    // true result. Odd targets pass this test too.
    offset = (long)target - (long)S.baseAddress;
    return target >= S.baseAddress && offset <= lastOffset;
}

// Decodes the instruction at `o` in the current pass; returns the valid flag.
static int decodeAt(long o)
{
    // The decoders OR their bits into the flags, so these must start at zero. fileOffset starts at
    // the instruction and has moved past it after a valid decode, which is how collectPass gets
    // the length.
    S.flags = 0;
    S.jmpJsr = 0;
    S.insnAddress = S.currentAddress = S.baseAddress + (uint32_t)o;
    S.fileOffset = o;
    fseek(S.file, o, SEEK_SET);
    return decodeM68kInsn();
}

// Each candidate offset is tried on its own, so entries may overlap at this stage: a 6-byte
// instruction at 0 can coexist with another at 2. The later passes settle which of them stays.
static void collectPass()
{
    S.pass = 1;
    S.quiet = 1;
    for (long o = 0; o <= lastOffset; o += stepSize) {
        if (!decodeAt(o)) {
            // An offset that does not decode is blamed on itself and becomes the root of the
            // reasons that deletionPass hands on.
            deletedBecause[o] = S.baseAddress + (uint32_t)o;
            continue;
        }
        M68kFileEntry &e = entry(o);
        e.length = (uint16_t)(S.fileOffset - o);
        e.flags = S.flags;
        int count = S.flags & M68kTargetCount;
        if (count) {
            e.targets = (uint32_t *)malloc(count * sizeof(uint32_t));
            // If the targets cannot be stored, the count bits are cleared as well, so that count
            // and pointer keep agreeing.
            if (e.targets)
                memcpy(e.targets, S.targets, count * sizeof(uint32_t));
            else
                e.flags &= ~M68kTargetCount;
        }
    }
    S.quiet = 0;
}

// JSR counts as a stop here, so undecodable bytes after a JSR do not remove it, whereas BSR gets
// no such exemption. markGoodFrom does go on behind a JSR.
static bool flowStops(uint16_t flags) { return flags & (M68kBra | M68kReturn | M68kJmp | M68kJsr); }

// Removes instructions that run into a dead offset or name a target inside the file where no
// instruction starts. Known-good entries are not exempt. One removal can cause others, so rounds
// repeat until one removes nothing; as entries are never added back, this ends. Returns the number
// removed.
static int deletionPass()
{
    int total = 0;
    for (;;) {
        int round = 0;
        // Going down, a removed instruction makes its own offset a dead end
        // for the instructions that fall through into it.
        for (long b = lastOffset + maxLength; b >= 0; b--) {
            // Unless linkFallThrough is set, a LINK may not be reached by falling through, so the
            // instruction ending right before it is removed while the LINK itself stays.
            bool isLink = holdsInsn(b) && (entry(b).flags & M68kLink) && !S.linkFallThrough;
            if (holdsInsn(b) && !isLink)
                continue;
            // Offsets past the end have no recorded reason to look up, so their own address is
            // used. Elsewhere the reason is inherited, and a whole chain of removals names its
            // first cause.
            uint32_t reason = isLink || b > lastOffset ? S.baseAddress + (uint32_t)b
                                                       : deletedBecause[b];
            // Looks for instructions that end exactly at b. With b = 8 and j = 4, the entry at 4
            // qualifies if its length is 4. Once removed, offset 4 is itself dead when the sweep
            // gets there.
            for (int j = stepSize; j <= maxLength && j <= b; j += stepSize) {
                long a = b - j;
                if (a > lastOffset || !holdsInsn(a) || entry(a).length != j)
                    continue;
                if (flowStops(entry(a).flags))
                    continue;
                removeInsn(a, reason);
                round++;
            }
        }
        for (long o = 0; o <= lastOffset; o++) {
            if (!holdsInsn(o))
                continue;
            M68kFileEntry &e = entry(o);
            int count = e.flags & M68kTargetCount;
            for (int k = 0; k < count && e.targets; k++) {
                long t;
                // Targets outside the file say nothing about validity and are ignored. After a
                // removal the target array is gone, so the loop has to be left.
                if (targetInside(e.targets[k], t) && !holdsInsn(t)) {
                    removeInsn(o, deletedBecause[t]);
                    round++;
                    break;
                }
            }
        }
        total += round;
        if (!round)
            return total;
    }
}

// The kinds whose first recorded target is a place where execution can continue.
static const uint16_t BranchKinds = M68kBra | M68kBsr | M68kBcc | M68kDbcc | M68kJmp | M68kJsr;

// Follows the flow from an instruction, marks what it reaches as good and removes whatever
// overlaps it. Branch targets wait on a work list while the current path runs on. Paths end at
// data or at code already good, which also stops loops in the analysed program. Everything marked
// in one call carries the same start address as its reason.
static void markGoodFrom(long start)
{
    if (!holdsInsn(start) || isGood(start))
        return;
    uint32_t reason = S.baseAddress + (uint32_t)start;
    std::vector<long> work;
    work.push_back(start);
    while (!work.empty()) {
        long o = work.back();
        work.pop_back();
        while (holdsInsn(o) && !isGood(o)) {
            // Removes instructions that begin earlier and reach over o. For o = 10, one at 6 with
            // length 6 goes since 6 > 4, but one at 8 with length 2 ends at o and stays.
            for (int j = stepSize; j < maxLength && j <= o; j += stepSize)
                if (holdsInsn(o - j) && entry(o - j).length > j)
                    removeInsn(o - j, reason);
            M68kFileEntry &e = entry(o);
            // Instructions starting inside the bytes of this one lose against it as well.
            for (int j = stepSize; j < e.length && o + j <= lastOffset; j += stepSize)
                if (holdsInsn(o + j))
                    removeInsn(o + j, reason);
            e.flags |= M68kKnownGood;
            goodBecause[o] = reason;
            int count = e.flags & M68kTargetCount;
            long target = -1;
            bool known = count && e.targets && targetInside(e.targets[0], target);
            // An unconditional transfer with a recorded target continues there and not behind
            // itself; a target outside the file ends the path.
            if ((e.flags & M68kBra) || ((e.flags & M68kJmp) && count)) {
                if (!known)
                    break;
                o = target;
                continue;
            }
            // Calls and conditional branches have two successors: the target is queued and the
            // walk goes on with the next instruction.
            if ((e.flags & BranchKinds) && known)
                work.push_back(target);
            if (e.flags & (M68kReturn | M68kJmp))
                break;
            o += e.length;
        }
    }
}

// True when a BRA, BSR or Bcc lies within the bytes of a general FPU instruction that is still in
// the table. Such a word may be an operand of that instruction, so the sweeps do not take it as
// evidence of code.
static bool overlappedByFpu(long o)
{
    if (!S.fpu || !holdsInsn(o) || !(entry(o).flags & (M68kBra | M68kBsr | M68kBcc)))
        return false;
    for (int i = 1; i < maxLength && i <= o; i++)
        if (holdsInsn(o - i) && (entry(o - i).flags & M68kFpuGeneral) && entry(o - i).length > i)
            return true;
    return false;
}

static long nextGoodOffset(long o)
{
    for (long n = o + stepSize; n <= lastOffset; n += stepSize)
        if (isGood(n))
            return n;
    return -1;
}

static bool isPrintable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// Prints the printable bytes at the start of the block and returns how many there were, or 0
// without printing. A run of 70 becomes lines of 30, 30 and 10 characters.
long printQuotedText(long length, const uint8_t *bytes)
{
    long run = 0;
    while (run < length && isPrintable(bytes[run]))
        run++;
    for (long done = 0; done < run;) {
        long n = run - done < 30 ? run - done : 30;
        // The worst case is 30 apostrophes, each doubled: 60 characters, two quotes and the ending
        // zero fit in 70.
        char text[70];
        char *p = text;
        *p++ = '\'';
        for (long i = 0; i < n; i++) {
            if (bytes[done + i] == '\'')
                *p++ = '\'';
            *p++ = (char)bytes[done + i];
        }
        *p++ = '\'';
        *p = 0;
        printInsnLine(M68kSizeB | M68K_OPS(1), "DC", text);
        // The print helpers advance the shared addresses themselves, so the caller sets them once
        // per block and consecutive lines follow on.
        S.currentAddress += (uint32_t)n;
        S.insnAddress = S.currentAddress;
        done += n;
    }
    return run;
}

static uint32_t suffixOfFloat(int size)
{
    return size == 8 ? M68kSizeS : size == 16 ? M68kSizeD : size == 32 ? M68kSizeX : M68kSizeP;
}

// With a size, prints floating-point items and returns their number, leaving an incomplete tail to
// the caller. With size 0, prints the whole block as integers and returns 0, so there the result
// does not tell how much was consumed.
int printDataItems(long length, const uint8_t *bytes, int size, int attempts)
{
    (void)attempts;
    int items = 0;
    if (size) {
        int bytesPerItem = m68kSizeCode(size);
        for (long at = 0; at + bytesPerItem <= length; at += bytesPerItem) {
            // Collects the item as big-endian 32-bit words. The array limits an item to 12 bytes.
            uint32_t words[3] = {0, 0, 0};
            for (int k = 0; k < bytesPerItem / 4; k++)
                for (int b = 0; b < 4; b++)
                    words[k] = words[k] << 8 | bytes[at + 4 * k + b];
            char text[128];
            int result = formatFloatImmediate(words, size, text);
            // A failing first item is still printed and counted, which guarantees progress. A
            // later failing item stays unprinted, and the caller continues from it.
            if (result < 0 && items > 0)
                break;
            printInsnLine(suffixOfFloat(size) | M68K_OPS(1), "DC", text);
            S.currentAddress += (uint32_t)bytesPerItem;
            S.insnAddress = S.currentAddress;
            items++;
            if (result < 0)
                break;
        }
        return items;
    }
    for (long at = 0; at < length;) {
        // Up to four bytes go on a line, as signed words if their number is even and as unsigned
        // bytes otherwise: 7 bytes give two words, then three bytes. A longer block at an odd
        // address first gives up one byte, which makes the rest aligned.
        long n = length - at < 4 ? length - at : 4;
        if (at == 0 && length > 4 && (S.currentAddress & 1))
            n = 1;
        char text[64] = "";
        char *p = text;
        if (n % 2 == 0) {
            for (long k = 0; k < n; k += 2)
                p += sprintf(p, "%s#%d", k ? "," : "", (int16_t)(bytes[at + k] << 8 | bytes[at + k + 1]));
        } else {
            for (long k = 0; k < n; k++)
                p += sprintf(p, "%s#%u", k ? "," : "", bytes[at + k]);
        }
        printInsnLine((n % 2 == 0 ? M68kSizeW : M68kSizeB) | M68K_OPS(1), "DC", text);
        S.currentAddress += (uint32_t)n;
        S.insnAddress = S.currentAddress;
        at += n;
    }
    return 0;
}

// The offset of the first run of at least five printable bytes, or -1.
static long findTextRun(long length, const uint8_t *bytes)
{
    for (long i = 0; i < length; i++) {
        long n = 0;
        while (i + n < length && isPrintable(bytes[i + n]))
            n++;
        if (n >= 5)
            return i;
        // The byte at i + n is known to be unprintable, so the loop's own increment may step over
        // it.
        i += n;
    }
    return -1;
}

// Splits a block into floating-point items, text and integers. The FPU marks apply only to the
// start of a referenced block, because the reference points there. S.currentAddress must already
// hold the block's address.
void printDataBlock(long length, const uint8_t *bytes, int flags)
{
    int size = 0;
    if (flags & M68kReferenced)
        size = fpuSizeFromMark(flags & FpuDataMarks);
    if (size < 0)
        size = 0;
    int itemBytes = m68kSizeCode(size);
    bool first = true;
    while (length > 0) {
        long run = findTextRun(length, bytes);
        if (size && first && itemBytes <= length) {
            // Items stop before the next text run, but at least one is printed even if text begins
            // within it, as the reference outweighs the look of the bytes.
            long before = run < 0 ? length : run;
            long items = before / itemBytes;
            if (items == 0)
                items = 1;
            int printed = printDataItems(items * itemBytes, bytes, size, 1);
            bytes += printed * itemBytes;
            length -= printed * itemBytes;
            first = false;
            if (printed)
                continue;
        }
        first = false;
        if (run < 0) {
            printDataItems(length, bytes, 0, 0);
            return;
        }
        if (run > 0)
            printDataItems(run, bytes, 0, 0);
        // The run found has at least five printable bytes, so each turn of the loop shortens the
        // block.
        long quoted = printQuotedText(length - run, bytes + run);
        bytes += run + quoted;
        length -= run + quoted;
    }
}

static void readBytes(long offset, uint8_t *out, long n)
{
    fseek(S.file, offset, SEEK_SET);
    long got = (long)fread(out, 1, (size_t)n, S.file);
    // A short read is filled up with zeros. In a 7-byte file, the two-byte read at offset 6 gets
    // one real byte and one zero.
    if (got < n)
        memset(out + got, 0, (size_t)(n - got));
}

// Plain listing of every decoded instruction, without the validity passes.
static void linearListing()
{
    static uint8_t data[DataBufferSize];
    long pending = 0;
    uint32_t dataAddress = 0;
    auto flush = [&]() {
        if (!pending)
            return;
        S.insnAddress = S.currentAddress = dataAddress;
        printDataBlock(pending, data, 0);
        pending = 0;
    };
    S.pass = 3;
    for (long o = 0; o <= lastOffset; o += stepSize) {
        if (!holdsInsn(o)) {
            bool inside = false;
            // Bytes covered by an instruction that starts earlier are not repeated as data.
            for (int j = stepSize; j < maxLength && j <= o; j += stepSize)
                if (holdsInsn(o - j) && entry(o - j).length > j)
                    inside = true;
            if (inside)
                continue;
            if (!pending)
                dataAddress = S.baseAddress + (uint32_t)o;
            readBytes(o, data + pending, stepSize);
            pending += stepSize;
            if (pending >= DataBufferSize)
                flush();
            continue;
        }
        flush();
        // The loop steps by stepSize and not by the instruction length, so overlapping
        // instructions are all listed.
        decodeAt(o);
    }
    flush();
    if (S.outputFile)
        fflush(S.outputFile);
}

// Prints the final listing, with pending data flushed ahead of each instruction and wherever a
// label or a break needs a line of its own. Instructions are skipped by their length, so their
// inner bytes do not show up again.
static void labelledListing()
{
    static uint8_t data[DataBufferSize];
    long pending = 0;
    uint32_t dataAddress = 0;
    int dataFlags = 0;
    auto flush = [&]() {
        if (!pending)
            return;
        S.insnAddress = S.currentAddress = dataAddress;
        printDataBlock(pending, data, dataFlags);
        pending = 0;
    };
    nextBreak = 0;
    S.pass = 2;
    // The bound of lastOffset + 1 picks up the last odd byte of an even-sized file; the size test
    // stops an odd-sized file earlier.
    for (long o = 0; o <= lastOffset + 1 && o < S.fileSize;) {
        // The cursor only moves forward, which is why the break list must be sorted. Breaks inside
        // an instruction are passed over.
        while (nextBreak < breakList.size() && breakList[nextBreak] < o)
            nextBreak++;
        bool isBreak = nextBreak < breakList.size() && breakList[nextBreak] == o;
        if (holdsInsn(o)) {
            flush();
            decodeAt(o);
            o += entry(o).length;
            continue;
        }
        if (pending && ((entry(o).flags & M68kReferenced) || isBreak || pending >= DataBufferSize))
            flush();
        if (!pending) {
            dataAddress = S.baseAddress + (uint32_t)o;
            dataFlags = entry(o).flags;
        }
        readBytes(o, data + pending, 1);
        pending++;
        o++;
    }
    flush();
    if (S.outputFile)
        fflush(S.outputFile);
}

static int compareOffsets(const void *a, const void *b)
{
    // Comparing instead of subtracting avoids squeezing a long difference into an int.
    long x = *(const long *)a, y = *(const long *)b;
    return x < y ? -1 : x > y;
}

// Reads the offsets of one list file; bad lines are reported and skipped.
static std::vector<long> loadList(const char *path)
{
    std::vector<long> offsets;
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "%s: %s\n", path, strerror(errno));
        return offsets;
    }
    char line[80];
    while (fgets(line, sizeof line, f)) {
        char *end;
        // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. The list holds
        // addresses, so the base address is taken off to get a table offset.
        unsigned long value = strtoul(line, &end, 0);
        long offset = (long)value - (long)S.baseAddress;
        if (end == line || ((value & 1) && !S.oddAddresses) || value < S.baseAddress ||
            offset > lastOffset) {
            line[strcspn(line, "\n")] = 0;
            fprintf(stderr, "File %s: bad pc: %s\n", path, line);
            continue;
        }
        offsets.push_back(offset);
    }
    fclose(f);
    return offsets;
}

// The order matters: data and non-instruction entries are removed first, so the code list, applied
// last, walks through what they left.
static void applyLists()
{
    if (S.listFiles[0] && breakList.empty()) {
        breakList = loadList(S.listFiles[0]);
        qsort(breakList.data(), breakList.size(), sizeof(long), compareOffsets);
    }
    if (S.listFiles[1])
        for (long o : loadList(S.listFiles[1])) {
            uint32_t reason = holdsInsn(o) ? S.baseAddress + (uint32_t)o : deletedBecause[o];
            // A data address removes the instruction starting there and also those reaching over
            // it. The non-instruction list below removes just the one that starts there.
            for (int j = 1; j < maxLength && j <= o; j++)
                if (holdsInsn(o - j) && entry(o - j).length > j)
                    removeInsn(o - j, reason);
            if (holdsInsn(o))
                removeInsn(o, S.baseAddress + (uint32_t)o);
        }
    if (S.listFiles[2])
        for (long o : loadList(S.listFiles[2]))
            if (holdsInsn(o))
                removeInsn(o, S.baseAddress + (uint32_t)o);
    if (S.listFiles[3])
        for (long o : loadList(S.listFiles[3]))
            markGoodFrom(o);
}

static bool recordedTargetInside(const M68kFileEntry &e, long &target)
{
    return (e.flags & M68kTargetCount) && e.targets && targetInside(e.targets[0], target);
}

// Repeats sweeps of `mark` over the instructions not yet good until one
// changes nothing.
template <class Rule> static void sweepUntilStable(Rule rule)
{
    // A hit is marked good by markGoodFrom and cannot match again, so the sweeps end. The walk may
    // also remove entries ahead of o, hence the fresh test at each offset.
    for (bool changed = true; changed;) {
        changed = false;
        for (long o = 0; o <= lastOffset; o++)
            if (holdsInsn(o) && !isGood(o) && rule(o)) {
                markGoodFrom(o);
                changed = true;
            }
    }
}

// Evidence is used from strong to weak: called LINKs, other LINKs, branches into good code,
// remaining branches and returns, and finally chains leading into good code. Since good code
// evicts what overlaps it, an earlier step wins over later ones. The deletion passes between them
// clear out instructions that now lead into removed ones.
static void validityPasses()
{
    for (long o = 0; o <= lastOffset; o++) {
        long t;
        if (holdsInsn(o) && (entry(o).flags & (M68kBsr | M68kJsr)) &&
            recordedTargetInside(entry(o), t) && holdsInsn(t) && (entry(t).flags & M68kLink))
            markGoodFrom(t);
    }
    deletionPass();
    for (long o = 0; o <= lastOffset; o++)
        if (holdsInsn(o) && (entry(o).flags & M68kLink) && !isGood(o))
            markGoodFrom(o);
    deletionPass();
    sweepUntilStable([](long o) {
        long t;
        return (entry(o).flags & BranchKinds) && recordedTargetInside(entry(o), t) && isGood(t) &&
               !overlappedByFpu(o);
    });
    deletionPass();
    sweepUntilStable([](long o) {
        return (entry(o).flags & (BranchKinds | M68kReturn)) && !overlappedByFpu(o);
    });
    deletionPass();
    deletionPass();
    // Chains of instructions that run exactly into good code are code too.
    long good = -1;
    for (long w = 0; w <= lastOffset;) {
        if (!holdsInsn(w)) {
            w += stepSize;
            continue;
        }
        if (isGood(w)) {
            w += entry(w).length;
            continue;
        }
        // The next good offset is kept until w reaches it, which saves a search from each
        // position.
        if (good <= w)
            good = nextGoodOffset(w);
        long g = w;
        // Follows the lengths from w. With entries of 4 bytes at 20 and 2 bytes at 24, good code
        // at 26 is hit exactly and the chain counts; good code at 25 or a gap at 24 rejects it.
        while (good >= 0 && g < good && holdsInsn(g))
            g += entry(g).length;
        if (good >= 0 && g == good)
            markGoodFrom(w);
        w += stepSize;
    }
    // Remaining overlaps are reported on stderr and not resolved here.
    long overlaps = 0;
    for (long idx = 0; idx <= lastOffset; idx++) {
        if (!holdsInsn(idx))
            continue;
        for (int j = stepSize; j < maxLength && j <= idx; j += stepSize)
            if (holdsInsn(idx - j) && entry(idx - j).length > j) {
                fprintf(stderr, "%s: Overlap at %lx\n", S.programName, idx);
                overlaps++;
            }
    }
    if (overlaps)
        fprintf(stderr, "%s: Number of overlaps = %ld\n", S.programName, overlaps);
    deletionPass();
}

static void finishFileDisassembly()
{
    if (S.table) {
        for (long o = 0; o <= lastOffset; o++) {
            if (!holdsInsn(o)) {
                if (S.deletionReport)
                    fprintf(stderr, "%s: Instruction %lx: deleted because of %lx\n",
                            S.programName, (unsigned long)(S.baseAddress + o),
                            (unsigned long)deletedBecause[o]);
            } else if (isGood(o) && deletedBecause[o]) {
                fprintf(stderr, "%s: Instruction %lx: assumed good because of %lx, deleted because "
                        "of %lx\n", S.programName, (unsigned long)(S.baseAddress + o),
                        (unsigned long)goodBecause[o], (unsigned long)deletedBecause[o]);
            }
        }
        // The target arrays must go before the table that points to them, and fileSize bounds this
        // loop, so it is reset last.
        for (long o = 0; o < S.fileSize; o++)
            free(S.table[o].targets);
    }
    free(deletedBecause);
    free(goodBecause);
    free(S.table);
    deletedBecause = goodBecause = nullptr;
    S.table = nullptr;
    S.fileSize = 0;
}

int disassembleM68kFile()
{
    if (!S.file)
        return -1;
    if (fseek(S.file, 0, SEEK_END) != 0) {
        perror("fseek");
        return -1;
    }
    long size = ftell(S.file);
    if (size < 0) {
        perror("ftell");
        return -1;
    }
    if (size < 2)
        return 0;
    S.fileSize = size;
    // Clears the low bit so that the last candidate is even for both odd and even sizes.
    lastOffset = (size - 1) & ~1L;
    stepSize = S.oddAddresses ? 1 : 2;
    // The longest instruction expected at this CPU level, in bytes. It limits how far the overlap
    // and fall-through searches look back.
    maxLength = S.cpuLevel == 1 || S.cpuLevel == 4 ? 10 : 20;
    S.table = (M68kFileEntry *)calloc((size_t)size, sizeof(M68kFileEntry));
    deletedBecause = (uint32_t *)calloc((size_t)size, sizeof(uint32_t));
    goodBecause = (uint32_t *)calloc((size_t)size, sizeof(uint32_t));
    if (!S.table || !deletedBecause || !goodBecause) {
        perror("malloc");
        finishFileDisassembly();
        return -1;
    }
    // Odd offsets are not decoded in this setting. Blaming them on themselves in advance gives a
    // branch to an odd address a proper reason when deletionPass removes it.
    if (!S.oddAddresses)
        for (long o = 1; o < size; o += 2)
            deletedBecause[o] = S.baseAddress + (uint32_t)o;
    int savedMode = S.mode;
    S.mode = 2;
    collectPass();
    // Mode 1 lists the raw decodes, mode 2 lists them after the list files and one deletion pass,
    // and other modes run the full analysis with labels.
    if (S.outputMode == 1) {
        linearListing();
    } else {
        applyLists();
        deletionPass();
        if (S.outputMode == 2) {
            linearListing();
        } else {
            validityPasses();
            // The surviving instructions are decoded once more, so that references are gathered
            // from accepted code and not from entries since removed.
            S.pass = 4;
            S.quiet = 1;
            for (long o = 0; o <= lastOffset;) {
                if (holdsInsn(o)) {
                    long length = entry(o).length;
                    decodeAt(o);
                    o += length;
                } else {
                    o += stepSize;
                }
            }
            S.quiet = 0;
            int label = 0;
            for (long o = 0; o <= lastOffset; o++) {
                M68kFileEntry &e = entry(o);
                if (!e.length)
                    continue;
                int count = e.flags & M68kTargetCount;
                for (int k = 0; k < count && e.targets; k++) {
                    long t;
                    if (targetInside(e.targets[k], t))
                        entry(t).flags |= M68kReferenced;
                }
            }
            // Labels are numbered from 1 in address order, after all references are marked; 0
            // remains for offsets without a label.
            for (long o = 0; o < size; o++)
                if (entry(o).flags & M68kReferenced)
                    entry(o).label = (uint16_t)++label;
            labelledListing();
        }
    }
    S.mode = savedMode;
    finishFileDisassembly();
    return 0;
}
