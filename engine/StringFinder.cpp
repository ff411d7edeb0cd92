#include "engine/StringFinder.h"

#include <climits>
#include <vector>

#include "core/Project.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"

BinaryFile *StringFinder::binary() const
{
    return project ? project->firstBinary() : file;
}

static bool isPrintable(int c)
{
    return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126);
}

static bool holdsStrings(const Section *section)
{
    return section && (section->flags & (SectRead | SectWrite | SectExecute)) &&
           !(section->flags & SectZeroFill);
}

// Walks the printable bytes at the address up to a NUL inside the section,
// at most limit of them, keeping them in text when asked.
// moved, when given, tells whether the file's position was set.
static bool scanPrintable(BinaryFile *file, const Address &address, int &count, std::string *text,
                          int limit, bool *moved = nullptr)
{
    count = 0;
    Section *section = file ? file->findSegmentByAddress(address) : nullptr;
    if (!holdsStrings(section))
        return false;
    if (moved)
        *moved = true;
    uint32_t offset = section->offsetOf(address);
    uint64_t end = (uint64_t)section->fileOffset + section->size;
    file->seek(offset);
    uint64_t available = 0;
    if (const uint8_t *bytes = file->imageAtPosition(available)) {
        // The bytes readByte would give, read from the image: at most
        // `steps` of them, each printable one counted, zeros past the
        // image's end, where the position stays.
        uint64_t steps = offset < end ? end - offset : 0;
        if (limit < 0)
            steps = 0;
        else if (steps > (uint64_t)limit + 1)
            steps = (uint64_t)limit + 1;
        uint64_t readable = steps < available ? steps : available;
        uint64_t printable = 0;
        while (printable < readable && isPrintable(bytes[printable]))
            printable++;
        count = (int)printable;
        if (text)
            text->append(reinterpret_cast<const char *>(bytes), (size_t)printable);
        if (printable < readable) {
            // Stopped by a byte of the image: a NUL ends a string.
            file->skipRead(printable + 1);
            return bytes[printable] == 0;
        }
        file->skipRead(printable);
        // Past the image's end readByte gives a zero, which ends a string.
        return printable < steps;
    }
    for (uint64_t at = offset; at < end && count <= limit; at++) {
        int c = file->readByte();
        if (!isPrintable(c))
            return c == 0;
        if (text)
            *text += (char)c;
        count++;
    }
    return false;
}

bool countPrintable(StringFinder *finder, const Address &address, int &count)
{
    BinaryFile *file = finder->binary();
    // Without an image the bytes are read through a stream, left uncached.
    if (!file || !file->holdsImage())
        return scanPrintable(file, address, count, nullptr, INT_MAX);
    StringFinder::ScanKey &key = finder->scansKey;
    if (key.binary != file || key.edits != file->mapEdits() || key.sections != file->fileMap.sections.count() ||
        key.segments != file->segments.count()) {
        finder->scans.clear();
        key.binary = file;
        key.edits = file->mapEdits();
        key.sections = file->fileMap.sections.count();
        key.segments = file->segments.count();
    }
    auto kept = finder->scans.find(address.value());
    if (kept != finder->scans.end()) {
        const StringFinder::Scan &scan = kept->second;
        // The position the scan left, as callers may read on from there.
        if (scan.moved)
            file->seek(scan.end);
        count = scan.count;
        return scan.found;
    }
    StringFinder::Scan scan;
    scan.moved = false;
    scan.found = scanPrintable(file, address, count, nullptr, INT_MAX, &scan.moved);
    scan.count = count;
    scan.end = file->tell();
    finder->scans.emplace(address.value(), scan);
    return scan.found;
}

bool readStringAt(BinaryFile *file, const Address &address, std::string &text, int limit)
{
    int count;
    text.clear();
    return scanPrintable(file, address, count, &text, limit);
}

// The label that carries the string's references: the Label filed at the
// address, or a new data label when nothing is filed there. A function or
// variable there has no reference list, so it gets no label.
static Label *stringLabel(SymbolTable &table, const Address &address)
{
    AddrLocation *entry = table.labelAt(address);
    if (!entry) {
        Label *label = new Label(address, LabelData);
        table.addSymbolAt(address, label);
        return label;
    }
    for (AddrLocation *e = entry; e; e = e->chain) {
        Symbol *symbol = static_cast<Symbol *>(e->value);
        if (symbol->kind == SymLabel)
            return static_cast<Label *>(symbol);
    }
    return nullptr;
}

bool addStringLabel(StringFinder *finder, const Address &address, const Address &referrer)
{
    int count = 0;
    if (!countPrintable(finder, address, count) || count < 6)
        return false;
    SymbolTable &table = finder->binary()->symbols;
    if (!table.findDataItemAt(address))
        table.addDataItem(address, 0)->length = count + 1;
    Label *label = stringLabel(table, address);
    if (!label || referrer.value() == 0)
        return true;
    for (int i = label->references.count() - 1; i >= 0; i--)
        if (label->references.at(i).equals(referrer))
            return true;
    label->references.append(referrer);
    return true;
}

int addStringLabels(StringFinder *finder)
{
    BinaryFile *file = finder->binary();
    if (!file)
        return 1;
    SymbolTable &table = file->symbols;
    // The pairs are taken from the items present at the start: the items
    // made here fall between them.
    std::vector<DataItem *> items;
    for (AddrLocation *e = table.dataItems.first(); e; e = table.dataItems.next(e))
        items.push_back(static_cast<DataItem *>(e->value));
    for (size_t i = 0; i + 1 < items.size(); i++) {
        DataItem *r = items[i], *s = items[i + 1];
        if (r->kind != 0)
            continue;
        Address pos = r->start.plus((uint64_t)(int64_t)r->length);
        Section *section = file->findSegmentByAddress(pos);
        if (!holdsStrings(section))
            continue;
        file->seek(section->offsetOf(pos));
        while (pos.less(s->start) && section->contains(pos)) {
            if (file->readByte() == 0) {
                pos.add(1);
                continue;
            }
            int count = 0;
            if (!countPrintable(finder, pos, count) || count < 1)
                break;
            if (!table.findDataItemAt(pos))
                table.addDataItem(pos, 0)->length = count + 1;
            if (!table.labelAt(pos))
                table.addSymbolAt(pos, new Label(pos, LabelData));
            pos.add(count);
            file->seek(section->offsetOf(pos));
        }
    }
    return 1;
}
