/*
 * Maps between code addresses and source lines, and fetches a line's text from disk. Records are
 * added first; sortByAddress then fills the two ordered lists and the lengths, without which range
 * tests match nothing. Lookups walk a list to the first match and gather its neighbours, while
 * printSourceLine reads the file named by the record's module and keeps the line's offset in the
 * record for the next print.
 */
#include "core/database/LineTable.h"

#include <cstdio>
#include <cstdlib>

#include "core/TStream.h"
#include "core/database/Function.h"

void LineRecord::init(SourceFile *file, const Address &at, int32_t lineNumber)
{
    address.assign(at);
    length = 0;
    module = file;
    line = lineNumber;
    fileOffset = -1;
}

bool LineRecord::contains(const Address &a) const
{
    uint64_t v = a.value(), start = address.value();
    // The first test keeps the unsigned subtraction from wrapping. Start 0x100 with length 4 holds
    // 0x100 to 0x103; length 0 holds nothing.
    return v >= start && v - start < (uint32_t)length;
}

LineRecord *LineTable::addLine(SourceFile *module, const Address &address, int32_t line)
{
    LineRecord *record = new LineRecord;
    record->init(module, address, line);
    add(record);
    return record;
}

static int compareAddress(const void *pa, const void *pb)
{
    const Address &a = (*static_cast<LineRecord *const *>(pa))->address;
    const Address &b = (*static_cast<LineRecord *const *>(pb))->address;
    return a.less(b) ? -1 : b.less(a) ? 1 : 0;
}

static int compareLine(const void *pa, const void *pb)
{
    int32_t a = (*static_cast<LineRecord *const *>(pa))->line;
    int32_t b = (*static_cast<LineRecord *const *>(pb))->line;
    return a < b ? -1 : a > b ? 1 : 0;
}

void LineTable::sortByAddress()
{
    for (int i = 0; i < all.count(); i++) {
        byAddress.append(all.data()[i]);
        byLine.append(all.data()[i]);
    }
    byAddress.sort(compareAddress);
    byLine.sort(compareLine);
    // The last record has no successor and keeps length 0, so it contains no address; the same
    // goes for a record followed by one at an equal address.
    for (int i = 0; i + 1 < byAddress.count(); i++) {
        LineRecord *r = byAddress.data()[i];
        r->length = (int32_t)(byAddress.data()[i + 1]->address.low - r->address.low);
    }
}

bool LineTable::findLine(LineRecordList &out, SourceFile *module, int32_t line) const
{
    int i = 0, n = byLine.count();
    LineRecord *const *items = byLine.data();
    // Stops at the module's first record on or after the line, which is enough for true: with
    // records on 10 and 12, asking for 11 returns true and appends nothing.
    while (i < n && !(items[i]->module == module && items[i]->line >= line))
        i++;
    if (i == n)
        return false;
    for (; i < n && items[i]->module == module && items[i]->line == line; i++)
        out.append(items[i]);
    return true;
}

bool collectRanges(const LineRecordList &records, LineRecordList &out, const Address &address)
{
    int i = 0, n = records.count();
    LineRecord *const *items = records.data();
    while (i < n && !items[i]->contains(address))
        i++;
    if (i == n)
        return false;
    for (; i < n && items[i]->contains(address); i++)
        out.append(items[i]);
    return true;
}

void printSourceLine(LineRecord *record, TStream &out)
{
    const char *path = record->module ? record->module->name.c_str() : "";
    FILE *f = std::fopen(path, "r");
    if (!f) {
        String message("Cannot open ");
        message << path;
        out.assign(message.c_str());
        return;
    }
    if (record->fileOffset == -1) {
        int c = 0;
        // Line n starts after n - 1 newlines. In a shorter file EOF ends both loops, and the text
        // comes out empty.
        for (int32_t skipped = 0; skipped < record->line - 1 && c != EOF; skipped++)
            while ((c = std::fgetc(f)) != EOF && c != '\n')
                ;
        record->fileOffset = (int32_t)std::ftell(f);
    } else {
        std::fseek(f, record->fileOffset, SEEK_SET);
    }
    char text[256];
    int n = 0, c;
    while (n < 255 && (c = std::fgetc(f)) != EOF && c != '\n')
        text[n++] = (char)c;
    text[n] = 0;
    out.assign(text);
    std::fclose(f);
}
