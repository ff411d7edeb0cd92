/*
 * Prints one page of a file's bytes as hexadecimal values with their characters. The options are
 * parsed into the command's fields, a page view is given its paging commands, and the file is then
 * read row by row into one string. In the human form a row is one line; in the plain form it is
 * split wherever the section changes, with an info record ahead of the bytes that follow. The row
 * writers read fields such as wordSize, bigEndian and plainOutput and share one record counter, so
 * these must be settled before the first row.
 */
#include "commands/HexDumpCommand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/Disassembler.h"
#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/database/Section.h"
#include "formats/BinaryFile.h"

HexDumpCommand hexDumpCommand;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One of these bits is enough for a row to show an address; without any, it shows only its file
// offset.
const uint32_t mappedFlags = SectRead | SectWrite | SectExecute;

// The text of one absent value: a blank and two dots per byte.
const char *placeholder(int wordSize)
{
    switch (wordSize) {
    case 1: return " ..";
    case 2: return " ....";
    case 4: return " ........";
    case 8: return " ................";
    default: return "";
    }
}

// Takes the bytes from the most significant down, which for little endian means from the end: 12
// 34 becomes 3412, or 1234 with bigEndian set. The caller makes sure that size bytes are there.
uint64_t wordAt(const uint8_t *bytes, int size, bool bigEndian)
{
    uint64_t value = 0;
    for (int i = 0; i < size; i++) {
        int index = bigEndian ? i : size - 1 - i;
        value = value << 8 | bytes[index];
    }
    return value;
}

void appendValue(uint64_t value, int wordSize, String &out)
{
    char text[24];
    switch (wordSize) {
    case 1: std::snprintf(text, sizeof text, " %02X", (unsigned)value); break;
    case 2: std::snprintf(text, sizeof text, " %04X", (unsigned)value); break;
    case 4: std::snprintf(text, sizeof text, " %08X", (unsigned)value); break;
    default: std::snprintf(text, sizeof text, " %016llX", (unsigned long long)value); break;
    }
    out << text;
}

// The section flags of the row's first 16 positions in steps of the word
// size, as runs: "rx*4 . rw*2".
void appendFlagSummary(BinaryFile *file, uint32_t rowOffset, int a, int b, int wordSize,
                       String &out)
{
    static const struct {
        uint32_t bit;
        char letter;
    } letters[] = {{SectRead, 'r'}, {SectWrite, 'w'}, {SectExecute, 'x'}, {SectFileOnly, 'i'},
                   {SectData, 'd'}};
    int runFlags = -1, runLength = 0;
    bool firstRun = true;
    auto flush = [&]() {
        if (runLength == 0)
            return;
        if (!firstRun)
            out << " ";
        firstRun = false;
        bool any = false;
        for (const auto &l : letters)
            if (runFlags & l.bit) {
                out.appendChar(l.letter);
                any = true;
            }
        if (!any)
            out << ".";
        if (runLength >= 2) {
            char count[16];
            std::snprintf(count, sizeof count, "*%d", runLength);
            out << count;
        }
    };
    // Positions outside [a, b) count as flags 0 and print as a full stop: 4-byte words with a = 0
    // and b = 8 in an rx section give "rx*2 .*2". Whole flag words are compared, so neighbouring
    // runs can show the same letters when they differ in a bit that has none.
    for (int pos = 0; pos < 16; pos += wordSize) {
        int flags = 0;
        if (pos >= a && pos < b)
            if (Section *s = file->findSegmentByOffset(rowOffset + pos))
                flags = (int)s->flags;
        if (flags != runFlags) {
            flush();
            runFlags = flags;
            runLength = 0;
        }
        runLength++;
    }
    // A run is written only when the next one begins, so the last one needs this call.
    flush();
    out << "\n";
}

} // namespace

// The offset is widened as unsigned because the field is signed and a position of 2 GB or more
// would count as negative. A target outside the file falls back to the current offset, not to the
// nearest end: at offset 0x80, a page up of 0x100 bytes stays at 0x80.
void HexDumpCommand::navigation(int64_t distance, int pageRows, String &out)
{
    int64_t target = (int64_t)(uint32_t)offset + distance;
    if (target < 0 || (uint64_t)target > file->fileSize)
        target = (uint32_t)offset;
    char text[160];
    std::snprintf(text, sizeof text, "hd  -w %d -x %d -c %d -s %d -l %d -o 0x%lx", width, wordSize,
                  cFlag, sFlag, pageRows, (unsigned long)target);
    out = text;
}

void HexDumpCommand::dataLine(const uint8_t *bytes, int count, int a, int b, uint32_t rowOffset,
                              bool lastRow, String &out)
{
    char text[64];
    Section *section = sectionWithBytesAt(file, rowOffset);
    bool mapped = section && (section->flags & mappedFlags);
    String at;
    if (mapped) {
        Address where;
        section->addressOf(rowOffset, where);
        formatAddress(where, at);
    }
    if (plainOutput) {
        std::snprintf(text, sizeof text, "line: %d\noffset: 0x%08lX\n", ++m_record,
                      (unsigned long)rowOffset);
        out << text;
        if (mapped)
            out << "address: " << at.c_str() << "\n";
        out << "data:";
    } else {
        std::snprintf(text, sizeof text, "%08lX:  ", (unsigned long)rowOffset);
        out << text;
        if (mapped)
            out << at.c_str() << ":  ";
        else
            out << "             ";
    }

    // Values: placeholders before the part, the part's words, placeholders
    // to complete 16 bytes. A word that runs past the bytes read is absent.
    int pos = 0;
    for (; pos < a; pos += wordSize)
        out << placeholder(wordSize);
    // A word belongs to the part in which it starts. With 4-byte words and a section change at
    // byte 6 of 16, the first record prints the words at 0 and 4, the second those at 8 and 12.
    for (; pos < b; pos += wordSize) {
        if (pos + wordSize > count)
            out << placeholder(wordSize);
        else
            appendValue(wordAt(bytes + pos, wordSize, bigEndian != 0), wordSize, out);
    }
    for (; pos < 16; pos += wordSize)
        out << placeholder(wordSize);
    if (plainOutput)
        out << "\n";

    out << (plainOutput ? "ascii: " : "  |");
    for (int i = 0; i < 16; i++) {
        if (i < a || i >= b || i >= count) {
            out.appendChar(' ');
            continue;
        }
        // The top bit is dropped before the test, so C1 shows as A.
        char c = (char)(bytes[i] & 0x7F);
        if (c < 32 || c > 126)
            c = '.';
        // An at sign delimits links in hypertext, so a literal one is written twice.
        if (c == '@')
            out.appendChar('@');
        out.appendChar(c);
    }
    if (plainOutput) {
        out << "flags: ";
        appendFlagSummary(file, rowOffset, a, b, wordSize, out);
    } else {
        out << "|";
        if (!lastRow)
            out << "\n";
    }
}

void HexDumpCommand::infoRecord(Section *section, String &out)
{
    char text[32];
    std::snprintf(text, sizeof text, "line: %d\n", ++m_record);
    out << text << "info: ";
    enum { Columns = 69 };
    char line[Columns + 2];
    std::memset(line, ' ', Columns);
    line[Columns] = '\n';
    line[Columns + 1] = 0;
    if (!section) {
        out << line;
        return;
    }
    // The name centred on column 35, cut to the line, its at signs doubled;
    // with a command line it is a link from its first to its last
    // non-blank character.
    const char *name = section->name.c_str();
    int length = (int)std::strlen(name);
    if (length > Columns)
        length = Columns;
    // A name of 5 characters starts at column 33 and one of 68 at column 1. The full 69 would also
    // start at 1 and run one over, so the next test moves it to 0.
    int start = 35 - length / 2;
    if (start + length > Columns)
        start = Columns - length;
    // Blanks around the name stay outside the link but keep their columns: the head ends at start
    // + first and the rest of the line resumes at start + last.
    int first = 0, last = length;
    while (first < last && name[first] == ' ')
        first++;
    while (last > first && name[last - 1] == ' ')
        last--;
    String head(line);
    head.keepRange(0, start + first);
    out << head.c_str();
    String label(name);
    label.keepRange(first, last);
    String safe;
    escapeAtSigns(label.c_str(), safe);
    if (section->linkCommand.length())
        out << "@" << section->linkCommand.c_str() << "@" << safe.c_str() << "@";
    else
        out << safe.c_str();
    out << (line + start + last);
}

int HexDumpCommand::execute(const char *args, CommandContext &context)
{
    width = 16;
    wordSize = 1;
    cFlag = sFlag = 0;
    offset = 0;
    address.clear();
    m_record = 0;
    plainOutput = context.plainOutput;
    HyperTextView *view = dynamic_cast<HyperTextView *>(context.output);
    lines = view ? view->linesPerPage() : HexDumpDefaultRows;
    if (view)
        view->beginPage();
    auto writeLine = [&](const char *text) {
        if (view)
            view->writeLine(text);
        else if (context.output)
            *context.output << text << "\n";
    };

    file = context.currentBinary;
    if (!file) {
        writeLine("No active file.");
        writeLine("Open a file before using this command.");
        return 0;
    }
    // The file's own byte order is the default, so it is set before the options are read, where -e
    // may replace it.
    bigEndian = file->bigEndian;

    bool widthGiven = false, sizeGiven = false;
    const char *p = args ? args : "";
    // Options apply from left to right, so the last -a or -o decides the offset, and a bare number
    // after them overrides both.
    while (*p == '-') {
        char letter = p[1];
        const char *value = p + 2;
        char *end = const_cast<char *>(value);
        switch (letter) {
        case 'a': {
            const char *stop = value;
            address.setValue((uint64_t)parseNumber(value, &stop, 0));
            end = const_cast<char *>(stop);
            Section *section = file->findSegmentByAddress(address);
            // The zero-filled part of a segment has no bytes in the file.
            if (!section || (section->flags & SectZeroFill)) {
                writeLine("Invalid address (check file map).");
                return 0;
            }
            offset = (int32_t)section->offsetOf(address);
            break;
        }
        case 'o': offset = (int32_t)std::strtoul(value, &end, 0); break;
        case 'l': lines = (int32_t)std::strtol(value, &end, 0); break;
        case 'w': width = (int32_t)std::strtol(value, &end, 0); widthGiven = true; break;
        case 'x': wordSize = (int32_t)std::strtol(value, &end, 0); sizeGiven = true; break;
        case 'c': cFlag = std::strtoul(value, &end, 0) != 0; break;
        case 's': sFlag = std::strtoul(value, &end, 0) != 0; break;
        case 'e':
            while (isBlank(*end))
                end++;
            if (*end) {
                bigEndian = (*end == 'b' || *end == 'B');
                end++;
            }
            break;
        default:
            end = nullptr;
            break;
        }
        if (!end)
            break;
        p = end;
        while (isBlank(*p))
            p++;
    }
    if (*p)
        offset = (int32_t)std::strtoul(p, nullptr, 0);

    if (wordSize != 1 && wordSize != 2 && wordSize != 4 && wordSize != 8) {
        char text[80];
        std::snprintf(text, sizeof text, "Invalid word size %d: use 1, 2, 4 or 8.", wordSize);
        writeLine(text);
        return 0;
    }
    // Keeps a row at 16 bytes when only the word size is given: -x 4 makes 4 values per row.
    if (sizeGiven && !widthGiven)
        width = 16 / wordSize;
    // A row holds at least one value and is read 256 bytes at most.
    if (width < 1)
        width = 1;
    if (width > HexDumpMaxRowBytes)
        width = HexDumpMaxRowBytes;

    file->open();
    int rowBytes = width * wordSize;
    // The loop below counts lines down and moves offset, so the row count is saved and the paging
    // commands are built before it starts.
    int pageRows = lines;
    if (view) {
        String url;
        navigation(0, pageRows, url);
        view->setPageURL(url.c_str());
        navigation(-rowBytes, pageRows, url);
        view->setLineUpURL(url.c_str());
        navigation(rowBytes, pageRows, url);
        view->setLineDownURL(url.c_str());
        navigation((int64_t)pageRows * rowBytes, pageRows, url);
        view->setPageDownURL(url.c_str());
        navigation(-(int64_t)pageRows * rowBytes, pageRows, url);
        view->setPageUpURL(url.c_str());
    }

    String text;
    uint8_t bytes[HexDumpMaxRowBytes];
    // Kept from row to row so that an info record appears only where the section changes. It
    // starts null, so leading bytes outside any section get none.
    Section *previous = nullptr;
    int toRead = rowBytes < HexDumpMaxRowBytes ? rowBytes : HexDumpMaxRowBytes;
    while (lines > 0) {
        file->seek((uint32_t)offset);
        int count = file->read(bytes, toRead);
        if (count <= 0)
            break;
        uint32_t rowOffset = (uint32_t)offset;
        // lines is counted down first so that zero marks the page's last row, which dataLine
        // leaves without a newline.
        if (!plainOutput) {
            lines--;
            dataLine(bytes, count, 0, count, rowOffset, lines == 0, text);
        } else {
            int start = 0;
            for (int i = 0; i < count && lines > 0; i++) {
                Section *section = file->fileMap.findByOffset(rowOffset + i);
                if (section == previous)
                    continue;
                // The bytes before the change are written first. A new section at byte 6 of a
                // 16-byte row gives a data record for [0, 6), an info record and a data record for
                // [6, 16), which use up three of the page's lines.
                if (i > start) {
                    dataLine(bytes, count, start, i, rowOffset, false, text);
                    start = i;
                    if (--lines == 0)
                        break;
                }
                infoRecord(section, text);
                lines--;
                previous = section;
            }
            if (lines > 0 && start < count) {
                dataLine(bytes, count, start, count, rowOffset, false, text);
                lines--;
            }
        }
        // Moves on by what was really read, so a short last row is followed by an empty read that
        // ends the loop.
        offset += count;
    }

    if (view)
        view->append(text.c_str());
    else if (context.output)
        *context.output << text.c_str();
    return 1;
}
