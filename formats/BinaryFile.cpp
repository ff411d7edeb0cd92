/*
 * Gives the format readers their common base: byte access to an opened file, lookup of the section
 * holding an address or offset, and the choice of reader for a path. Opening tries to hold the
 * file in memory; reads then advance a position in that image, or the stream's own position when
 * there is none, so a seek must precede reads elsewhere. Address lookup goes through a sorted
 * index of stretches, built on demand from the file map and the segment list and rebuilt when
 * either is seen to have changed. Multi-byte reads follow the byte order flag.
 */
#include "formats/BinaryFile.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/database/Function.h"
#include "formats/COFFFile.h"
#include "formats/ELFFile.h"
#include "formats/MacFile.h"
#include "processors/Processor.h"
#include "formats/PECoffFile.h"

BinaryFile::BinaryFile(const char *p)
    : path(p ? p : "")
{
    // Shared by all instances and atomic, so objects made at the same time still get distinct
    // serials, starting at 1.
    static std::atomic<uint64_t> files{0};
    m_serial = ++files;
}

BinaryFile::~BinaryFile()
{
    BinaryFile::close();
    // Segments and libraries are owned by this object, so a pointer put in either list must not be
    // deleted elsewhere.
    for (int i = segments.count() - 1; i >= 0; i--)
        delete segments.at(i);
    segments.release();
    for (int i = libraries.count() - 1; i >= 0; i--)
        delete libraries.at(i);
    libraries.release();
}

bool BinaryFile::open()
{
    // Opening twice is harmless: the position and the image stay as they are.
    if (file)
        return true;
    // Only a regular file: a directory is no file to analyse, and a device
    // or a pipe could block the open or never end.
    file = openRegularFile(path.c_str(), "rb");
    if (!file)
        return false;
    std::fseek(file, 0, SEEK_END);
    long end = std::ftell(file);
    // Sizes are 32-bit throughout the readers; a larger file is seen only up
    // to its first 4 GB.
    fileSize = end < 0 ? 0 : (end > 0xFFFFFFFFL ? 0xFFFFFFFFu : (uint32_t)end);
    std::rewind(file);
    // The result is ignored on purpose of the fallback: without an image every read goes through
    // the stream.
    loadImage();
    return true;
}

// Files up to this size are held in memory; a larger one is read through the
// stream.
static const uint64_t MaxImageSize = 256u << 20;

bool BinaryFile::loadImage()
{
    if (fileSize == 0 || fileSize > MaxImageSize)
        return false;
    uint8_t *image = static_cast<uint8_t *>(std::malloc(fileSize));
    if (!image)
        return false;
    size_t got = std::fread(image, 1, fileSize, file);
    std::rewind(file);
    m_image = image;
    // After a short read only the bytes really obtained count; positions beyond them read as the
    // end of the file.
    m_imageSize = got;
    m_position = 0;
    return true;
}

// Can be called repeatedly, and the destructor relies on that: a null file is skipped and freeing
// a null image does nothing.
void BinaryFile::close()
{
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    std::free(m_image);
    m_image = nullptr;
    m_imageSize = m_position = 0;
}

int BinaryFile::longSize()
{
    // Windows keeps long at 4 bytes even on 64-bit processors, hence the exception for PECOFF.
    return cpu && cpu->pointerSize == 8 && std::strcmp(formatName(), "PECOFF") != 0 ? 8 : 4;
}

void BinaryFile::setBigEndian(int flag) { bigEndian = flag; }
const char *BinaryFile::cpuName() { return "unknown_cpu"; }
const char *BinaryFile::formatName() { return format.c_str(); }
const char *BinaryFile::modelName() { return "unknown_model"; }
void BinaryFile::loadSegments() {}
void BinaryFile::loadLibraries() {}
void BinaryFile::buildFileMap() {}

int BinaryFile::readByte()
{
    // The end of the data reads as 0, so a caller cannot tell it from a real zero byte and must
    // check sizes beforehand.
    if (m_image)
        return m_position < m_imageSize ? m_image[m_position++] : 0;
    if (!file)
        return 0;
    int c = std::fgetc(file);
    return c == EOF ? 0 : c;
}

uint16_t BinaryFile::read16()
{
    // Two separate initialisers fix the order of the reads. Bytes 12 34 (hex) give 0x1234
    // big-endian and 0x3412 little-endian.
    unsigned b0 = readByte(), b1 = readByte();
    return (uint16_t)(bigEndian ? (b0 << 8) | b1 : b0 | (b1 << 8));
}

uint32_t BinaryFile::read32()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        uint32_t b = (uint32_t)readByte();
        // Big-endian shifts earlier bytes up, little-endian places each new byte higher: 01 02 03
        // 04 gives 0x01020304 or 0x04030201.
        v = bigEndian ? (v << 8) | b : v | (b << (8 * i));
    }
    return v;
}

uint64_t BinaryFile::read64()
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        uint64_t b = (uint64_t)readByte();
        v = bigEndian ? (v << 8) | b : v | (b << (8 * i));
    }
    return v;
}

int BinaryFile::read(void *buffer, int count)
{
    if (!file || count <= 0)
        return 0;
    if (m_image) {
        // Computed without a plain subtraction, which would wrap to a huge count if the position
        // lay past a short image.
        uint64_t room = m_position < m_imageSize ? m_imageSize - m_position : 0;
        size_t n = (uint64_t)count < room ? (size_t)count : (size_t)room;
        std::memcpy(buffer, m_image + m_position, n);
        m_position += n;
        return (int)n;
    }
    return (int)std::fread(buffer, 1, (size_t)count, file);
}

int BinaryFile::readText(char *buffer, int count)
{
    int n = 0;
    if (count <= 0)
        return 0;
    // One place is kept for the terminator. With a count of 4, "abcdef" yields "abc" and returns
    // 3, and the next read starts at "d"; a zero byte that ends the text is consumed.
    while (n < count - 1) {
        int c = m_image ? (m_position < m_imageSize ? m_image[m_position++] : EOF)
                        : file ? std::fgetc(file) : EOF;
        if (c == EOF || c == 0)
            break;
        buffer[n++] = (char)c;
    }
    buffer[n] = 0;
    return n;
}

void BinaryFile::seek(uint64_t offset)
{
    if (!file)
        return;
    // An offset past the end is clamped to the file size, so later reads find no data there
    // instead of failing.
    if (offset > fileSize)
        offset = fileSize;
    if (m_image)
        m_position = offset;
    else
        std::fseek(file, (long)offset, SEEK_SET);
}

uint64_t BinaryFile::tell()
{
    if (!file)
        return 0;
    if (m_image)
        return m_position;
    long pos = std::ftell(file);
    return pos < 0 ? 0 : (uint64_t)pos;
}

char *BinaryFile::formatHex(uint64_t value, char *buffer, bool wide)
{
    // The buffer needs 17 characters when wide, otherwise 9. Digits are filled from the lowest up,
    // so 0x1A2B becomes "00001A2B"; the narrow form drops the upper 32 bits.
    static const char digits[] = "0123456789ABCDEF";
    int n = wide ? 16 : 8;
    for (int i = n - 1; i >= 0; i--) {
        buffer[i] = digits[value & 0xF];
        value >>= 4;
    }
    buffer[n] = 0;
    return buffer;
}

Variable *BinaryFile::addImportVariable(const Address &slot, const char *name, int size)
{
    String full("__imp__");
    full << name;
    Variable *v = new Variable;
    v->name = symbols.addName(full.c_str(), v);
    v->location.initAt(LocAddress, slot);
    Location where;
    where.initAt(LocAddress, slot);
    where.size = (uint8_t)size;
    // The slot is entered in the locations list as well, with its size; baseAddress in
    // engine/ValueTables.cpp takes a variable's address from that list's first entry.
    v->addLocation(where, Address(), -1);
    symbols.addVariable(v);
    return v;
}

void BinaryFile::addSegment(Section *section)
{
    segments.append(section);
    m_segmentEdits++;
    m_indexedSegmentCount = -1;
}

int compareSegmentsByAddress(const void *a, const void *b)
{
    // The sort passes pointers to the list's elements, which are themselves pointers.
    const Section *sa = *(Section *const *)a;
    const Section *sb = *(Section *const *)b;
    if (sa->address.equals(sb->address))
        return 0;
    return sa->address.less(sb->address) ? -1 : 1;
}

void BinaryFile::sortSegments()
{
    segments.sort(compareSegmentsByAddress);
    m_segmentEdits++;
    // Sorting can leave count and storage unchanged, so the impossible count -1 is what makes
    // sectionIndexCurrent fail and the index be rebuilt.
    m_indexedSegmentCount = -1;
}

Section *BinaryFile::findSegmentByAddress(const Address &address)
{
    if (!m_indexSections)
        return scanForAddress(address);
    if (!sectionIndexCurrent())
        buildSectionIndex();
    uint64_t a = address.value();
    size_t count = m_stretches.size();
    // Whether the stretch at k holds the address.
    auto holds = [&](size_t k) {
        // The bound check on k also covers remembered positions left from a longer, since rebuilt
        // index. The last stretch has no upper end.
        return k < count && m_stretches[k].start <= a && (k + 1 == count || a < m_stretches[k + 1].start);
    };
    // Tries the cheapest guesses first: the last stretch, the one before it, then the one
    // remembered for the address's granule. Two are kept so that lookups alternating between two
    // sections avoid the search.
    size_t last = m_lastStretch;
    if (holds(last))
        return m_stretches[last].section;
    size_t previous = m_previousStretch;
    if (holds(previous)) {
        m_previousStretch = last;
        m_lastStretch = previous;
        return m_stretches[previous].section;
    }
    // Held by reference so the search below can update the slot. Distant addresses share slots
    // through the mask, so its content is only a hint that must pass the check.
    size_t &granule = m_stretchByGranule[(a >> StretchGranuleBits) & (StretchGranules - 1)];
    size_t kept = granule;
    if (holds(kept)) {
        m_previousStretch = last;
        m_lastStretch = kept;
        return m_stretches[kept].section;
    }
    // Finds the first stretch starting above the address; the one before it holds it. With starts
    // 0x1000 and 0x3000, address 0x2FFF lands on the stretch at 0x1000. An address below the first
    // start has no section.
    auto after = std::upper_bound(m_stretches.begin(), m_stretches.end(), a,
                                  [](uint64_t v, const AddressStretch &s) { return v < s.start; });
    if (after == m_stretches.begin())
        return nullptr;
    m_previousStretch = last;
    m_lastStretch = (size_t)(after - 1 - m_stretches.begin());
    granule = m_lastStretch;
    return (after - 1)->section;
}

// Returns the earlier setting so a caller can restore it. Switching off frees the stretches and
// spoils the counts, which forces a rebuild at the next indexed lookup.
bool BinaryFile::indexSectionsByAddress(bool on)
{
    bool before = m_indexSections;
    m_indexSections = on;
    if (!on) {
        m_stretches.clear();
        m_stretches.shrink_to_fit();
        m_indexedSectionCount = m_indexedSegmentCount = -1;
    }
    return before;
}

bool BinaryFile::sectionIndexCurrent() const
{
    return m_indexedChanges == fileMap.changes && m_indexedSectionCount == fileMap.sections.count() &&
           m_indexedSections == fileMap.sections.data() &&
           m_indexedSegmentCount == segments.count() && m_indexedSegments == segments.data();
}

// Which section holds an address changes only where some section or
// segment starts or ends: between two such boundaries every address gets
// the answer of the stretch's first one.
void BinaryFile::buildSectionIndex()
{
    std::vector<uint64_t> bounds;
    auto addBounds = [&bounds](const Section *s) {
        uint64_t start = s->address.value();
        bounds.push_back(start);
        // False for an empty section and for an end that wraps past the top of the address space;
        // neither adds an end boundary.
        if (start + s->size > start)
            bounds.push_back(start + s->size);
    };
    for (int i = 0; i < fileMap.sections.count(); i++)
        addBounds(fileMap.sections.data()[i]);
    for (int i = 0; i < segments.count(); i++)
        addBounds(segments.at(i));
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    m_stretches.clear();
    for (uint64_t start : bounds) {
        Address at;
        at.setValue(start);
        // Asking the plain scan keeps its precedence among overlapping sections. Gaps get a null
        // stretch: a section at 0x1000 of size 0x200 with nothing after it gives null from 0x1200.
        Section *s = scanForAddress(at);
        if (m_stretches.empty() || m_stretches.back().section != s)
            m_stretches.push_back({start, s});
    }
    m_indexedChanges = fileMap.changes;
    m_indexedSections = fileMap.sections.data();
    m_indexedSectionCount = fileMap.sections.count();
    m_indexedSegments = segments.data();
    m_indexedSegmentCount = segments.count();
}

Section *BinaryFile::scanForAddress(const Address &address)
{
    if (Section *s = fileMap.findByAddress(address))
        return s;
    // The file map takes precedence; among overlapping segments the later one in the list wins.
    for (int i = segments.count() - 1; i >= 0; i--) {
        Section *s = segments.at(i);
        if (s->contains(address))
            return s;
    }
    return nullptr;
}

Section *BinaryFile::findSegmentByOffset(uint32_t offset)
{
    if (Section *s = fileMap.findByOffset(offset))
        return s;
    for (int i = segments.count() - 1; i >= 0; i--) {
        Section *s = segments.at(i);
        if (s->containsOffset(offset))
            return s;
    }
    return nullptr;
}

// The probe sequence, in the order the formats are tried. A format whose
// reader is not part of the build yet has no factory: such a file stays raw.
struct FormatProbe {
    bool (*accepts)(BinaryFile &candidate);
    BinaryFile *(*create)(const char *path);
};

static BinaryFile *createElf(const char *path) { return new ELFFile(path); }
static BinaryFile *createPe(const char *path) { return new PECoffFile(path); }
static BinaryFile *createMac(const char *path) { return new MacFile(path); }
static BinaryFile *createDjgpp(const char *path) { return new DJGPPFile(path); }
static BinaryFile *createCoff(const char *path) { return new COFFFile(path); }

// The first probe that accepts decides, so the order matters for a file several would accept.
static const FormatProbe formatProbes[] = {
    { isPeCoffFile, createPe },
    { ELFFile::probe, createElf },
    { MacFile::probe, createMac },
    { DJGPPFile::probe, createDjgpp },
    { COFFFile::probe, createCoff },
};

BinaryFile *openBinaryFile(const char *path)
{
    BinaryFile candidate(path);
    for (const FormatProbe &p : formatProbes) {
        if (!p.accepts(candidate))
            continue;
        // The probing object lets go of its handle and image before the reader opens the same
        // path.
        candidate.close();
        if (!p.create)
            return nullptr;
        BinaryFile *reader = p.create(path);
        reader->open();
        return reader;
    }
    return nullptr;
}

BinaryFile *CommandContext::openBinary(const char *path)
{
    return openBinaryFile(path);
}

bool BinaryFile::markedDataInCode(uint64_t address) const
{
    // A mark holds from its address up to the next one. With marks 0x1000 true and 0x1040 false,
    // 0x1020 is data, 0x1040 is not, and anything below 0x1000 is not.
    auto after = codeDataMarks.upper_bound(address);
    return after != codeDataMarks.begin() && std::prev(after)->second;
}

bool BinaryFile::findDataInCode(uint64_t from, uint64_t to, uint64_t &at) const
{
    if (codeDataMarks.empty() || from >= to)
        return false;
    // The range excludes its end. A start already inside data is itself the answer; otherwise the
    // first later mark that turns data on is, and on failure the output stays untouched.
    if (isDataInCode(from)) {
        at = from;
        return true;
    }
    for (auto mark = codeDataMarks.upper_bound(from); mark != codeDataMarks.end() && mark->first < to; ++mark)
        if (mark->second) {
            at = mark->first;
            return true;
        }
    return false;
}
