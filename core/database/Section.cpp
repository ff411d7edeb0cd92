#include "core/database/Section.h"

#include <cstring>

#include "formats/BinaryFile.h"

Section::Section(BinaryFile *file) : Section(file, 0, 0) {}

Section::Section(BinaryFile *file, uint32_t offset, uint32_t length)
    : owner(file), fileOffset(offset), size(length), flags(0), marks(nullptr)
{
}

Section::~Section()
{
    delete[] marks;
}

int Section::addressOf(uint32_t offset, Address &out) const
{
    int32_t delta = (int32_t)(offset - fileOffset);
    out.setValue(address.value() + (uint64_t)(int64_t)delta);
    return 1;
}

// Marks are kept for the bytes of the area that the file holds, the only
// ones the walker decodes: an area that a damaged header makes far larger
// than the file costs no more memory than the file.
void Section::setMarkAtOffset(uint32_t offset, uint8_t mark)
{
    if (!marks) {
        m_markCount = owner ? (uint32_t)owner->bytesInFile(fileOffset, size) : size;
        marks = new uint8_t[m_markCount ? m_markCount : 1]();
    }
    uint32_t i = offset - fileOffset;
    if (i < m_markCount) {
        m_covered += (mark & 0x1F) - (marks[i] & 0x1F);
        marks[i] = mark;
    }
}

// Kept up to date by setMarkAtOffset: the status line asks for it after
// every walked address, and summing every mark each time dominated the
// analysis of large programs.
int Section::coveredBytes() const
{
    return marks ? (int)m_covered : 0;
}

// ---- SectionMap ----

SectionMap::~SectionMap()
{
    for (int i = sections.count() - 1; i >= 0; i--)
        delete sections.data()[i];
    sections.release();
}

void SectionMap::insertAt(int index, Section *section)
{
    changes++;
    int n = sections.count();
    if (index < 0)
        index = 0;
    if (index > n)
        index = n;
    sections.append(section);
    if (sections.count() != n + 1)
        return;   // the array could not grow
    Section **items = sections.data();
    std::memmove(items + index + 1, items + index, (n - index) * sizeof(Section *));
    items[index] = section;
}

void SectionMap::append(Section *section)
{
    changes++;
    sections.append(section);
}

void SectionMap::insertSorted(Section *section)
{
    uint64_t a = section->address.value();
    int n = sections.count();
    int i = 0;
    while (i < n && sections.data()[i]->address.value() <= a)
        i++;
    insertAt(i, section);
}

void SectionMap::removeAt(int index)
{
    changes++;
    if (index < 0 || index >= sections.count())
        return;
    Section *s = sections.data()[index];
    sections.erase(index);
    delete s;
}

Section *SectionMap::findByAddress(const Address &at) const
{
    const uint32_t mapped = SectRead | SectWrite | SectExecute | SectZeroFill;
    for (int i = 0; i < sections.count(); i++) {
        Section *s = sections.data()[i];
        if ((s->flags & mapped) && s->contains(at))
            return s;
    }
    return nullptr;
}

Section *SectionMap::findByOffset(uint32_t offset) const
{
    for (int i = 0; i < sections.count(); i++) {
        Section *s = sections.data()[i];
        if (s->containsOffset(offset))
            return s;
    }
    return nullptr;
}

int SectionMap::offsetOfAddress(const Address &at) const
{
    Section *s = findByAddress(at);
    return s ? (int)s->offsetOf(at) : -1;
}

int SectionMap::addressOfOffset(uint32_t offset, Address &out) const
{
    Section *s = findByOffset(offset);
    return s ? s->addressOf(offset, out) : 0;
}

static int compareAddress(const void *pa, const void *pb)
{
    uint64_t a = (*static_cast<Section *const *>(pa))->address.value();
    uint64_t b = (*static_cast<Section *const *>(pb))->address.value();
    return a < b ? -1 : a > b ? 1 : 0;
}

static int compareOffset(const void *pa, const void *pb)
{
    uint32_t a = (*static_cast<Section *const *>(pa))->fileOffset;
    uint32_t b = (*static_cast<Section *const *>(pb))->fileOffset;
    return a < b ? -1 : a > b ? 1 : 0;
}

void SectionMap::sortByAddress()
{
    changes++;
    sections.sort(compareAddress);
}

void SectionMap::sortByOffset()
{
    changes++;
    sections.sort(compareOffset);
}

// Ends of areas are computed in 64 bits: an area read from a damaged header
// may reach past 4 GiB, and wrapped 32-bit ends would make the passes below
// split the same area forever.
static uint64_t endOf(const Section *s)
{
    return (uint64_t)s->fileOffset + s->size;
}

void SectionMap::cutRange(Section *n)
{
    changes++;
    if (n->size == 0)
        return;
    const uint64_t o = n->fileOffset;
    const uint64_t e = o + n->size;
    const uint32_t s = n->size;
    bool changed = true;
    while (changed) {
        changed = false;
        int i = 0;
        while (i < sections.count()) {
            Section *r = sections.data()[i];
            uint64_t rStart = r->fileOffset, rEnd = endOf(r);
            if (rStart == o) {
                if (r->size > s) {
                    r->fileOffset += s;
                    r->size -= s;
                    if (r->address.value())
                        r->address.add(s);
                } else {
                    removeAt(i);
                }
                changed = true;
                continue;
            }
            if (rStart < o && o < rEnd) {
                if (rEnd > e) {
                    Section *t = new Section(n->owner, (uint32_t)e, (uint32_t)(rEnd - e));
                    t->name.copyFrom(r->name);
                    t->flags = r->flags;
                    // The tail still holds r's bytes, so it keeps r's
                    // mapping, whatever n's address is (n may be unloaded).
                    if (r->address.value())
                        t->address = r->address.plus(e - rStart);
                    r->size = (uint32_t)(o - rStart);
                    insertSorted(t);
                } else {
                    r->size = (uint32_t)(o - rStart);
                }
                changed = true;
                continue;
            }
            if (o < rStart && rStart < e) {
                if (rEnd <= e) {
                    removeAt(i);
                } else {
                    if (r->address.value())
                        r->address.add(e - rStart);
                    r->size = (uint32_t)(rEnd - e);
                    r->fileOffset = (uint32_t)e;
                }
                changed = true;
                continue;
            }
            i++;
        }
    }
    insertSorted(n);
}

bool SectionMap::mergeAdjacent()
{
    changes++;
    if (sections.count() < 2)
        return false;
    bool joined = false;
    Section *q = sections.data()[0];
    int i = 1;
    while (i < sections.count()) {
        Section *r = sections.data()[i];
        if (endOf(q) == r->fileOffset) {
            q->size += r->size;
            removeAt(i);
            joined = true;
        } else {
            q = r;
            i++;
        }
    }
    return joined;
}
