// "elf-dump" through the command executor with the recording application
// object, checked against readelf on the gcc fixtures and on small images
// written for the damaged and unusual cases.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "commands/PageWriter.h"
#include "formats/ElfDumpCommand.h"
#include "formats/ELFFile.h"
#include "formats/PECoffFile.h"
#include "tests/formats/FormatTestKit.h"
#include "tests/support/RecordingApp.h"

namespace {

// Adds a plain line view to the base session, so that tests can compare the dump line by line.
// With pe set it opens the file as a PE image, which is how the refusal of other formats is
// tested.
class ElfDumpSession : public DumpSession {
public:
    explicit ElfDumpSession(const std::string &path, bool pe = false) : DumpSession("ELF Dump")
    {
        if (pe)
            open(new PECoffFile(path.c_str()));
        else
            open(new ELFFile(path.c_str()));
    }

    // The page's opening "<pre>" ends a line, and so does its closing tag:
    // neither is a line of the dump.
    int run(const char *line)
    {
        int result = DumpSession::run(line);
        if (!shown.empty() && shown[0] == '\n')
            shown.erase(0, 1);
        // A page that was not ended keeps its last character, since no closing tag added one. The
        // test looks at html, because shown holds the text without markup.
        if (html.size() >= 8 && html.compare(html.size() - 8, 8, "</html>\n") == 0 && !shown.empty())
            shown.pop_back();
        // Split only after both ends are trimmed, so that lines[0] is the first line of the dump
        // itself. The result replaces that of the previous run.
        lines = textLines(shown);
        return result;
    }
    // Gives null when the session was opened on a PE file.
    ELFFile *elf() { return dynamic_cast<ELFFile *>(file()); }
};

// "POSITION:  VALUE    LABEL" lines of the header dump.
struct ElfDumpField {
    unsigned long position;
    std::string value, label;
};

// Lines of any other form, such as headings and blank lines, are skipped without notice, so
// callers that need a certain number of fields have to check it themselves.
std::vector<ElfDumpField> elfDumpFields(const std::vector<std::string> &lines)
{
    // The value is matched as short as possible and ends at the first run of four blanks; further
    // padding falls to the label and is trimmed below. "00000018:  08048360    Entry Point" gives
    // position 0x18, that value and the label "Entry Point".
    static const std::regex form("^([0-9A-F]{8}):  (.*?)    (.*)$");
    std::vector<ElfDumpField> fields;
    for (const std::string &l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, form)) {
            std::string value = m[2];
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            std::string label = m[3];
            size_t first = label.find_first_not_of(' ');
            fields.push_back({ std::stoul(m[1], nullptr, 16), value,
                               first == std::string::npos ? "" : label.substr(first) });
        }
    }
    return fields;
}

// Reads both the dump's bare digits and the "0x" form that readelf prints. It stops at the first
// other character and throws when there is no digit, so a missing field cannot pass as 0.
uint64_t elfDumpHex(const std::string &s) { return std::stoull(s, nullptr, 16); }

// Value of the first readelf line "  Label:   value".
std::string readelfField(const std::vector<std::string> &out, const std::string &label)
{
    for (const std::string &l : out) {
        size_t at = l.find(label + ":");
        if (at != std::string::npos) {
            std::string v = l.substr(at + label.size() + 1);
            size_t first = v.find_first_not_of(' ');
            return first == std::string::npos ? "" : v.substr(first);
        }
    }
    return "";
}

// Covers both classes, MIPS, and a static executable, which has no dynamic symbol table and so
// takes the branch for a missing table in the symbol test.
const char *const elfDumpFixtures[] = { "elf32_O2", "elf64", "elf_mips", "elf32_static" };

}

TEST(ElfDump, HeaderFieldsEqualReadelf)
{
    for (const char *name : elfDumpFixtures) {
        SCOPED_TRACE(name);
        std::string path = fixtureFile(name);
        ElfDumpSession s(path);
        ASSERT_EQ(s.run("elf-dump -h"), 1);
        std::vector<ElfDumpField> fields = elfDumpFields(s.lines);
        std::map<std::string, ElfDumpField> first;
        // Labels such as "Flags ()" come back in later blocks. emplace does not overwrite, so each
        // label keeps its earliest field, which for the shared ones is that of the file header.
        for (const ElfDumpField &f : fields)
            first.emplace(f.label, f);

        std::vector<std::string> h = toolOutput("readelf -hW " + path);
        bool wide = readelfField(h, "Class") == "ELF64";
        // A label missing from the dump makes operator[] create a blank field with position 0, so
        // a wrong class text fails here by its position.
        EXPECT_EQ(first["Class (" + std::string(wide ? "CLASS64" : "CLASS32") + ")"].position, 4u);
        EXPECT_EQ(elfDumpHex(first["Entry Point"].value), elfDumpHex(readelfField(h, "Entry point address")));
        // Addresses are printed at the full width of the class: 16 digits in a 64-bit file and 8
        // in a 32-bit one.
        EXPECT_EQ(first["Entry Point"].value.size(), wide ? 16u : 8u);
        EXPECT_EQ(elfDumpHex(first["Program Header Offset"].value),
                  std::stoull(readelfField(h, "Start of program headers")));
        EXPECT_EQ(first["Program Header Offset"].position, wide ? 32u : 28u);
        EXPECT_EQ(elfDumpHex(first["Section Header Offset"].value),
                  std::stoull(readelfField(h, "Start of section headers")));
        EXPECT_EQ(elfDumpHex(first["Flags ()"].value), elfDumpHex(readelfField(h, "Flags")));
        // The first text of each pair has to equal the dump's label letter for letter; any other
        // spelling finds no field. The second is readelf's wording. The dump prints these counts
        // in hex and readelf in decimal, so each side is parsed in its own base.
        const std::pair<const char *, const char *> counts[] = {
            { "Header Size", "Size of this header" },
            { "Program Header Entry Size", "Size of program headers" },
            { "Number of Progran Headers", "Number of program headers" },
            { "Section Header Entry Size", "Size of section headers" },
            { "Number of Section Headers", "Number of section headers" },
            { "String Section Header Index", "Section header string table index" },
        };
        for (const auto &c : counts)
            EXPECT_EQ(elfDumpHex(first[c.first].value), std::stoull(readelfField(h, c.second))) << c.first;
        EXPECT_EQ(first["Header Size"].position, wide ? 52u : 40u);
        // Translates the dump's EM_ name into a fragment of readelf's description. An unknown
        // machine becomes "?", which is not found there, so the check fails.
        std::string machine = first.count("Machine (EM_X86_64)") ? "X86-64"
                              : first.count("Machine (EM_386)") ? "80386"
                              : first.count("Machine (EM_MIPS)") ? "MIPS" : "?";
        EXPECT_NE(readelfField(h, "Machine").find(machine), std::string::npos);

        // Program headers: one block of eight fields each, in table order.
        std::vector<std::string> l = toolOutput("readelf -lW " + path);
        // The groups are type, offset, virtual address, physical address, file size, memory size,
        // flags and alignment. The flags are exactly three characters with blanks for missing
        // ones, as in "R E".
        static const std::regex phLine("^\\s+([A-Z_]+)\\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) "
                                       "0x([0-9a-f]+) 0x([0-9a-f]+) (...) 0x([0-9a-f]+)$");
        std::vector<std::smatch> ph;
        std::vector<std::string> keep(l.begin(), l.end());
        std::vector<std::vector<std::string>> rows;
        for (const std::string &line : keep) {
            std::smatch m;
            if (std::regex_match(line, m, phLine)) {
                std::vector<std::string> row;
                for (size_t i = 1; i < m.size(); i++)
                    row.push_back(m[i]);
                rows.push_back(row);
            }
        }
        // Collects the first field of each program header block. File header and section blocks
        // also have a "Type (" label, so those with ET_ or SHT_ are left out. The pointers refer
        // to fields, which must not change from here on.
        std::vector<const ElfDumpField *> types;
        for (const ElfDumpField &f : fields)
            if (f.label.rfind("Type (", 0) == 0 && f.label.find("SHT_") == std::string::npos
                && f.label.find("ET_") == std::string::npos && &f < &fields.back())
                types.push_back(&f);
        // The rows matched must equal the count in the file header, which shows that the pattern
        // above missed none.
        ASSERT_EQ(rows.size(), std::stoul(readelfField(h, "Number of program headers")));
        ASSERT_GE(types.size(), rows.size());
        for (size_t i = 0; i < rows.size(); i++) {
            const ElfDumpField *t = types[i];
            const std::vector<std::string> &row = rows[i];
            const char *known[] = { "NULL", "LOAD", "DYNAMIC", "INTERP", "NOTE", "SHLIB", "PHDR" };
            // Only these seven types are compared by name; rows with other types, such as the GNU
            // ones, are checked by their values alone.
            for (const char *k : known)
                if (row[0] == k) {
                    EXPECT_EQ(t->label, "Type (PT_" + row[0] + ")");
                }
            const ElfDumpField *b = t;
            // A fresh map for each block, filled with the seven fields after the type. Looking
            // them up by label avoids a mix-up with equal labels in other blocks.
            std::map<std::string, uint64_t> v;
            for (int k = 1; k < 8; k++)
                v[b[k].label] = elfDumpHex(b[k].value);
            EXPECT_EQ(v["File Offset"], elfDumpHex(row[1]));
            EXPECT_EQ(v["Virtual Address"], elfDumpHex(row[2]));
            EXPECT_EQ(v["Physical Address"], elfDumpHex(row[3]));
            EXPECT_EQ(v["File Size"], elfDumpHex(row[4]));
            EXPECT_EQ(v["Memory Size"], elfDumpHex(row[5]));
            EXPECT_EQ(v["Align"], elfDumpHex(row[7]));
            // The dump shows the raw bits of the file, with read 4, write 2 and execute 1, so "R
            // E" must come out as 5.
            uint64_t flags = (row[6][0] == 'R' ? 4 : 0) | (row[6][1] == 'W' ? 2 : 0) | (row[6][2] == 'E' ? 1 : 0);
            EXPECT_EQ(v["Flags ()"], flags);
            // Field positions: flags before the offset in 64-bit files.
            EXPECT_EQ(b[6].position, wide ? t->position + 4 : t->position + 24);
        }

        // Section headers: name, address, offset, size, link, info, alignment, entry size.
        std::vector<std::string> sh = toolOutput("readelf -SW " + path);
        // Index, name, type, address, offset, size, entry size, flags, link, info and alignment,
        // in this order. The name may be empty, as it is for the null section, and the flags may
        // be too.
        static const std::regex shLine("^\\s*\\[\\s*(\\d+)\\]\\s(.*?)\\s+(\\S+)\\s+([0-9a-f]+)\\s([0-9a-f]+)\\s"
                                       "([0-9a-f]+)\\s([0-9a-f]+)\\s+([A-Za-z]*)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)$");
        std::vector<const ElfDumpField *> names;
        for (const ElfDumpField &f : fields)
            if (f.label.rfind("Name (", 0) == 0)
                names.push_back(&f);
        size_t matched = 0;
        for (const std::string &line : sh) {
            std::smatch m;
            if (!std::regex_match(line, m, shLine))
                continue;
            // The index printed by readelf picks the block, so a row that did not match cannot
            // shift the comparison of those after it.
            size_t i = std::stoul(m[1]);
            ASSERT_LT(i, names.size());
            const ElfDumpField *b = names[i];
            std::string expectedName = m[2];
            while (!expectedName.empty() && expectedName[0] == ' ')
                expectedName.erase(0, 1);
            EXPECT_EQ(b->label, "Name (" + expectedName + ")");
            // The numbers are fixed places after the name field: 3 address, 4 offset, 5 size, 6
            // link, 7 info, 8 alignment and 9 entry size. readelf prints link, info and alignment
            // in decimal and the others in hex, hence the two parsers.
            EXPECT_EQ(elfDumpHex(b[3].value), elfDumpHex(m[4])) << expectedName;
            EXPECT_EQ(elfDumpHex(b[4].value), elfDumpHex(m[5])) << expectedName;
            EXPECT_EQ(elfDumpHex(b[5].value), elfDumpHex(m[6])) << expectedName;
            EXPECT_EQ(elfDumpHex(b[9].value), elfDumpHex(m[7])) << expectedName;
            EXPECT_EQ(elfDumpHex(b[6].value), std::stoul(m[9])) << expectedName;
            EXPECT_EQ(elfDumpHex(b[7].value), std::stoul(m[10])) << expectedName;
            EXPECT_EQ(elfDumpHex(b[8].value), std::stoul(m[11])) << expectedName;
            matched++;
        }
        // Every name field of the dump must have had its row, so neither side may hold a section
        // that the other lacks. The next check makes sure that the pattern matched a real table.
        EXPECT_EQ(matched, names.size());
        EXPECT_GT(matched, 10u);
    }
}

namespace {

// readelf -sW rows of one table: value, size, Ndx and name.
struct ElfDumpReadelfSymbol {
    uint64_t value, size;
    std::string type, ndx, name;
};

// Returns the rows of the one table asked for, in file order. An empty result means that the file
// has no such table, and the symbol test relies on that.
std::vector<ElfDumpReadelfSymbol> readelfSymbols(const std::string &path, const std::string &table)
{
    static const std::regex row("^\\s*\\d+: ([0-9a-f]+)\\s+(\\d+|0x[0-9a-f]+)\\s+(\\S+)\\s+\\S+\\s+\\S+\\s+(\\S+) ?(.*)$");
    std::vector<ElfDumpReadelfSymbol> out;
    bool inside = false;
    for (const std::string &l : toolOutput("readelf -sW " + path)) {
        if (l.rfind("Symbol table", 0) == 0) {
            // Searching with the quotes keeps one table's name from matching as part of another's.
            // Each heading sets the flag anew, so the rows of other tables are passed over.
            inside = l.find("'" + table + "'") != std::string::npos;
            continue;
        }
        std::smatch m;
        // Large sizes are printed as "0x" numbers and others in decimal; base 0 lets the prefix
        // decide.
        if (inside && std::regex_match(l, m, row))
            out.push_back({ elfDumpHex(m[1]), std::stoull(m[2], nullptr, 0), m[3], m[4], m[5] });
    }
    return out;
}

// Symbol lines of the dump: position, name offset, value, size, info, other,
// shndx and the shown name.
struct ElfDumpSymbolLine {
    uint64_t position, value, size;
    unsigned shndx;
    std::string name;
};

// The pattern insists on the column widths and the spacing, so a change in the layout gives fewer
// rows, which the callers' counts then catch. Name offset, info and other are matched but not
// kept.
std::vector<ElfDumpSymbolLine> elfDumpSymbolLines(const std::vector<std::string> &lines, size_t prefix = 0)
{
    static const std::regex row("^([0-9A-F]{8}):  ([0-9A-F]{8})  ([0-9A-F]{8,16})  ([0-9A-F]{8,16})   "
                                "([0-9A-F]{2})     ([0-9A-F]{2})    ([0-9A-F]{4})  (.*)$");
    std::vector<ElfDumpSymbolLine> out;
    for (const std::string &l : lines) {
        if (l.size() < prefix)
            continue;
        std::string rest = l.substr(prefix);
        std::smatch m;
        if (std::regex_match(rest, m, row))
            out.push_back({ elfDumpHex(m[1]), elfDumpHex(m[3]), elfDumpHex(m[4]),
                            (unsigned)elfDumpHex(m[7]), m[8] });
    }
    return out;
}

// Turns the special names back into the numbers stored in the file, since the dump prints the raw
// index. Any other text must be a decimal number, or stoul throws.
unsigned readelfNdx(const std::string &ndx)
{
    if (ndx == "UND") return 0;
    if (ndx == "ABS") return 0xFFF1;
    if (ndx == "COM") return 0xFFF2;
    return (unsigned)std::stoul(ndx);
}

// The name readelf shows without the version it adds from the version tables.
std::string elfDumpBareName(std::string name)
{
    size_t cut = name.find(" (");
    if (cut != std::string::npos)
        name.erase(cut);
    return name;
}

}

TEST(ElfDump, SymbolTablesEqualReadelf)
{
    for (const char *fixture : elfDumpFixtures) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        ElfDumpSession s(path);
        ELFFile *elf = s.elf();
        const struct {
            const char *line, *table;
            bool dynamic;
        } cases[] = { { "elf-dump -t", ".symtab", false }, { "elf-dump -ty", ".dynsym", true } };
        for (const auto &c : cases) {
            std::vector<ElfDumpReadelfSymbol> expected = readelfSymbols(path, c.table);
            int result = s.run(c.line);
            EXPECT_EQ(result, 1);
            // Without a table the command still returns 1 and puts its complaint on the page, so
            // the text is checked instead of the result.
            if (expected.empty()) {
                // The static executable has no dynamic table: offset 0 is the null section's.
                EXPECT_NE(s.shown.find("Linked section is out of bounds."), std::string::npos);
                continue;
            }
            std::vector<ElfDumpSymbolLine> got = elfDumpSymbolLines(s.lines);
            ASSERT_EQ(got.size(), expected.size()) << c.table;
            uint64_t first = c.dynamic ? elf->dynamicSymbols.symbolOffset : elf->staticSymbols.symbolOffset;
            for (size_t i = 0; i < got.size(); i++) {
                // Entries follow one another without gaps, 16 bytes each in a 32-bit file and 24
                // in a 64-bit one, starting where the loader found the table.
                EXPECT_EQ(got[i].position, first + i * (elf->is32 ? 16 : 24));
                EXPECT_EQ(got[i].value, expected[i].value) << i;
                EXPECT_EQ(got[i].size, expected[i].size) << i;
                EXPECT_EQ(got[i].shndx, readelfNdx(expected[i].ndx)) << i;
                // The shown name is the section's name and "." before the symbol's.
                std::string name = c.dynamic ? elfDumpBareName(expected[i].name) : expected[i].name;
                size_t at = name.find('@');
                // Only dynamic names are cut: there the version is added by readelf, whereas in
                // the static table it is part of the stored name and has to appear in the dump.
                if (c.dynamic && at != std::string::npos)
                    name.erase(at);
                std::string prefix;
                // Undefined symbols have index 0 and absolute ones 0xFFF1, which is beyond the
                // section count, so both are shown without a prefix.
                if (got[i].shndx && got[i].shndx < elf->sectionHeaderCount)
                    prefix = elf->sectionHeaders[got[i].shndx].name.c_str() + std::string(".");
                // readelf names a section symbol after its section; its own name is empty.
                if (expected[i].type == "SECTION" && prefix == name + ".")
                    name = "";
                EXPECT_EQ(got[i].name, prefix + name) << i;
            }
        }
    }
}

TEST(ElfDump, RelocationsEqualReadelf)
{
    for (const char *fixture : { "elf32_O2", "elf64" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        ElfDumpSession s(path);
        // readelf -rW: a heading per section with its offset, then rows.
        static const std::regex heading("^Relocation section '(.*)' at offset 0x([0-9a-f]+) contains.*$");
        // The groups are offset, info, symbol value and the remaining text. The type is matched
        // but not kept, as it is checked through the info word.
        static const std::regex row("^([0-9a-f]+)\\s+([0-9a-f]+)\\s+\\S+\\s+([0-9a-f]+)?\\s*(.*)$");
        std::map<uint64_t, std::vector<std::smatch>> bySection;
        // The matches stored in bySection point into these strings, so out has to stay alive and
        // unchanged for as long as they are read.
        std::vector<std::string> out = toolOutput("readelf -rW " + path);
        uint64_t current = 0;
        int sections = 0;
        for (size_t i = 0; i < out.size(); i++) {
            std::smatch m;
            if (std::regex_match(out[i], m, heading)) {
                current = elfDumpHex(m[2]);
                sections++;
                // Creates the entry even if no row follows, so that a section without readable
                // rows is still dumped and compared.
                bySection[current];
            } else if (current && std::regex_match(out[i], m, row)) {
                bySection[current].push_back(m);
            }
        }
        ASSERT_GT(sections, 0);
        bool wide = !s.elf()->is32;
        for (auto &entry : bySection) {
            char line[64];
            // The command picks the section by its file offset, which is also the key of the map.
            std::snprintf(line, sizeof line, "elf-dump -r 0x%llx", (unsigned long long)entry.first);
            ASSERT_EQ(s.run(line), 1);
            static const std::regex ours("^([0-9A-F]{8,16}):  ([0-9A-F]{8,16})  ([0-9A-F]{2})  ([0-9A-F]{4})  (.*)$");
            // These matches point into s.lines and hold only until the next run of the session.
            std::vector<std::smatch> got;
            for (const std::string &l : s.lines) {
                std::smatch m;
                if (std::regex_match(l, m, ours))
                    got.push_back(m);
            }
            ASSERT_EQ(got.size(), entry.second.size()) << line;
            for (size_t i = 0; i < got.size(); i++) {
                const std::smatch &e = entry.second[i];
                uint64_t info = elfDumpHex(e[2]);
                EXPECT_EQ(elfDumpHex(got[i][2]), elfDumpHex(e[1]));
                // The info word holds type and symbol. In a 32-bit file the low 8 bits are the
                // type, so 0x0207 is type 7 and symbol 2; in a 64-bit file the low 32 bits are the
                // type and the high 32 the symbol.
                EXPECT_EQ(elfDumpHex(got[i][3]), wide ? (info & 0xFFFFFFFF) : (info & 0xFF));
                EXPECT_EQ(elfDumpHex(got[i][4]), wide ? info >> 32 : info >> 8);
                // The symbol line that follows names the relocated symbol.
                std::string symbolLine = got[i][5];
                std::vector<ElfDumpSymbolLine> sym = elfDumpSymbolLines({ symbolLine });
                ASSERT_EQ(sym.size(), 1u) << symbolLine;
                std::string name = e[4];
                // Cuts the version, and below also an addend such as " + 0". The dump puts a
                // section name before the symbol, so the name is searched for and not compared. An
                // empty name is found in any text, so relocations without one pass here.
                name = name.substr(0, name.find('@'));
                name = name.substr(0, name.find(' '));
                EXPECT_NE(sym[0].name.find(name), std::string::npos) << symbolLine;
            }
        }
    }
}

TEST(ElfDump, DynamicTableEqualsReadelf)
{
    for (const char *fixture : { "elf32_O2", "elf64", "elf_mips" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        ElfDumpSession s(path);
        ASSERT_EQ(s.run("elf-dump -y"), 1);
        // The dynamic dump begins its own page: no link line above it.
        EXPECT_EQ(s.shown.find("Section Headers"), std::string::npos);
        // Position, tag, value and name, with an optional note on the GOT. The note is a group of
        // its own, so its absence can be checked as well.
        static const std::regex ours("^([0-9A-F]{8}): ([0-9A-F]{8,16}) ([0-9A-F]{8,16}) - (\\S+)( \\[GOT top 0x([0-9A-F]+)\\])?$");
        static const std::regex theirs("^\\s*0x([0-9a-f]+) \\((\\S+)\\)\\s+(.*)$");
        std::vector<std::smatch> got, expected;
        for (const std::string &l : s.lines) {
            std::smatch m;
            if (std::regex_match(l, m, ours))
                got.push_back(m);
        }
        std::vector<std::string> out = toolOutput("readelf -d " + path);
        for (const std::string &l : out) {
            std::smatch m;
            // readelf also prints the closing NULL entry, which the dump leaves out.
            if (std::regex_match(l, m, theirs) && m[2] != "NULL")
                expected.push_back(m);
        }
        ASSERT_EQ(got.size(), expected.size());
        bool mips = std::string(fixture) == "elf_mips";
        for (size_t i = 0; i < got.size(); i++) {
            uint64_t tag = elfDumpHex(expected[i][1]);
            EXPECT_EQ(elfDumpHex(got[i][2]), tag);
            std::string name = got[i][4];
            // The dump knows the tags up to 33 and, in MIPS files only, one range of processor
            // tags. Any other tag, such as the GNU ones, must read "DT_?".
            bool named = tag <= 33 || (mips && tag >= 0x70000001 && tag <= 0x70000031);
            EXPECT_EQ(name, named ? "DT_" + expected[i][2].str() : std::string("DT_?"));
            std::string value = expected[i][3];
            // Only values that readelf prints as hex can be compared. Library names, counts and
            // sizes in words are skipped.
            if (value.rfind("0x", 0) == 0) {
                EXPECT_EQ(elfDumpHex(got[i][3]), elfDumpHex(value)) << name;
            }
            // Only a MIPS file's DT_PLTGOT carries the GOT top.
            bool note = got[i][5].matched;
            EXPECT_EQ(note, mips && tag == 3) << name;
            if (note) {
                // The same offset of 0x7FF0 that the loader adds to DT_PLTGOT to get the global
                // pointer.
                EXPECT_EQ(elfDumpHex(got[i][6]), elfDumpHex(got[i][3]) + 0x7FF0);
            }
        }
        // Address-valued tags link to the hex dump, DT_INIT to the disassembly.
        if (!mips) {
            EXPECT_NE(s.html.find("<a href=\"dis 0x"), std::string::npos);
            EXPECT_NE(s.html.find("<a href=\"hd -a 0x"), std::string::npos);
        }
        // The dynamic table by tag: DT_STRSZ is the string table's size.
        PageWriter page(nullptr);
        ElfDumper dumper(*s.elf(), page);
        uint64_t value = 0;
        EXPECT_TRUE(dumper.findDynamicEntry(10, value));
        EXPECT_EQ(value, s.elf()->dynamicSymbols.stringSize);
        // A tag that the table does not hold must be reported as missing.
        EXPECT_FALSE(dumper.findDynamicEntry(0x7FFFFF00, value));
        // Without a number, -r lists the dynamic string table.
        ASSERT_EQ(s.run("elf-dump -r"), 1);
        char first[32];
        // The first line of the listing starts with the offset of the dynamic string table in
        // eight digits, which tells it from a listing of relocations.
        std::snprintf(first, sizeof first, "%08X:  ", s.elf()->dynamicSymbols.stringOffset);
        EXPECT_NE(s.shown.find(first), std::string::npos);
        EXPECT_NE(s.shown.find(":  libc.so.6\n"), std::string::npos);
    }
}

namespace {

// A small 32-bit image: a symbol table whose string table holds "", "a" and
// "bc", a relocation section, and whatever the test adds.
struct ElfDumpImage {
    ElfWriter w{ false, false, 3 };
    // The three tables are kept apart by fixed offsets: 6 bytes of strings, then 48 bytes for
    // three symbols, then one relocation of 8 bytes. Tests repeat these offsets in their commands.
    uint64_t strtab = 0x200, symtab = 0x240, rel = 0x280;
    int symIndex = 0, strIndex = 0;

    // Without withSymtab the two tables are still there, with the same type and content, but under
    // other names. The options without a number then find no table, which shows that their lookup
    // goes by name.
    ElfDumpImage(bool withSymtab, const std::string &strangeName = "text")
    {
        w.put(strtab, 0, 1);
        w.text(strtab + 1, "a");
        w.text(strtab + 3, "bc");
        int text = w.section(strangeName, 1, 6, 0x1000, 0x100, 0x10);
        strIndex = w.section(withSymtab ? ".strtab" : ".names", 3, 0, 0, strtab, 6);
        // Symbol 0 is left unwritten as the null symbol. This one belongs to the text section and
        // the next is absolute, so the dump has to show a section prefix for the first and none
        // for the second.
        w.symbol(symtab + 16, 1, 0x1004, 0x12, (uint16_t)text);
        w.symbol(symtab + 32, 3, 0x1008, 0x11, 0xFFF1);
        symIndex = w.section(withSymtab ? ".symtab" : ".syms", 2, 0, 0, symtab, 48, strIndex, 16);
        w.relocation(rel, 0x1000, 2, 1);
        w.section(".rel.text", 9, 0, 0, rel, 8, symIndex, 8);
    }
};

}

TEST(ElfDump, OptionsAndMessages)
{
    ElfDumpImage image(false, "co@de");
    ScratchFile file(image.w.build());
    ElfDumpSession s(file.path());
    // Result 0 is kept for the unknown option; a missing table still counts as handled and gives
    // 1. The last column tells whether the page is closed, which differs between the messages and
    // has to be kept as it is.
    const struct {
        const char *line;
        int result;
        const char *message;   // null: the page holds no message line
        bool ended;
    } cases[] = {
        { "elf-dump", 1, nullptr, false },
        { "elf-dump -t", 1, "Linked section is out of bounds.", false },    // offset 0: the null section
        { "elf-dump -s 1", 1, "Not a section offset.", true },
        { "elf-dump -s", 1, "No string table.", false },
        { "elf-dump -r", 1, "No string table.", false },
        { "elf-dump -r 0x123", 1, "Not a section offset.", true },
        { "elf-dump -t 0x777", 1, "Not a section offset.", false },
        { "elf-dump -ys", 1, "No symbol table.", true },
        { "elf-dump -yx", 1, nullptr, true },
        { "elf-dump -q", 0, nullptr, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(s.run(c.line), c.result);
        ASSERT_FALSE(s.lines.empty());
        EXPECT_EQ(s.lines[0], "Section Headers");
        EXPECT_NE(s.html.find("<a href=\"elf-dump -h\">Section Headers</a>"), std::string::npos);
        // The link line at the top appears in each of these cases, so the remaining lines are
        // either nothing or exactly the one message.
        std::vector<std::string> rest(s.lines.begin() + 1, s.lines.end());
        if (c.message) {
            ASSERT_EQ(rest.size(), 1u);
            EXPECT_EQ(rest[0], c.message);
        } else {
            EXPECT_TRUE(rest.empty());
        }
        EXPECT_EQ(s.html.find("</html>") != std::string::npos, c.ended);
    }

    // The unknown option goes to the log.
    DumpLogView view;
    // The context is global and view is local, so the pointer has to be taken back before the test
    // ends. Here the command gets its arguments without its own name.
    commandContext.output = &view;
    EXPECT_EQ(elfDumpCommand.execute("-q", commandContext), 0);
    EXPECT_EQ(view.logged, "Unknown option");
    // The page is ended once even though the option was refused.
    EXPECT_EQ(view.ended, 1);
    EXPECT_EQ(elfDumpCommand.execute("-h", commandContext), 1);
    EXPECT_NE(view.text.find("ELF File header"), std::string::npos);
    commandContext.output = nullptr;
}

TEST(ElfDump, OtherFormatsAndNoFile)
{
    ElfDumpSession pe(fixtureFile("pe32.exe"), true);
    EXPECT_EQ(pe.run("elf-dump -h"), 0);
    ASSERT_EQ(pe.lines.size(), 2u);
    EXPECT_EQ(pe.lines[0], "This command only applies to ELF binary files.");
    EXPECT_EQ(pe.lines[1], "The currently active file is a PE COFF file.");

    // Takes the file away from the command while the session lives on, which leads to the other
    // refusal. Both refusals return 0 and print two lines.
    commandContext.currentBinary = nullptr;
    EXPECT_EQ(pe.run("elf-dump -h"), 0);
    ASSERT_EQ(pe.lines.size(), 2u);
    EXPECT_EQ(pe.lines[0], "No active binary file.");
    EXPECT_EQ(pe.lines[1], "Open a binary file before using this command.");
}

TEST(ElfDump, TablesOfAWrittenImage)
{
    ElfDumpImage image(true);
    ScratchFile file(image.w.build());
    ElfDumpSession s(file.path());

    // Strings: the empty text, "a" and "bc" at their offsets.
    ASSERT_EQ(s.run("elf-dump -s 0x200"), 1);
    // The first line is the link to the section headers and is skipped. The listing then has a
    // heading and one line per string, where the empty one still gets its offset.
    std::vector<std::string> strings(s.lines.begin() + 1, s.lines.end());
    EXPECT_EQ(strings, (std::vector<std::string>{ "  Offset   String", "00000200:  ", "00000201:  a",
                                                  "00000203:  bc" }));
    ASSERT_EQ(s.run("elf-dump -s"), 1);
    // Without a number the static string table is taken, giving the same five lines: link, heading
    // and three strings.
    EXPECT_EQ(s.lines.size(), 5u);
    EXPECT_EQ(s.run("elf-dump -ys"), 1);
    // Unlike the image without tables, this one has a static symbol table, so there is no message.
    // It has no dynamic strings either, and only the link line remains.
    EXPECT_EQ(s.lines.size(), 1u);

    // Symbols: section name and "." before the name; an absolute one has none.
    ASSERT_EQ(s.run("elf-dump -t"), 1);
    std::vector<ElfDumpSymbolLine> syms = elfDumpSymbolLines(s.lines);
    ASSERT_EQ(syms.size(), 3u);
    EXPECT_EQ(syms[1].name, "text.a");
    EXPECT_EQ(syms[1].value, 0x1004u);
    EXPECT_EQ(syms[2].name, "bc");
    // The third entry starts at 0x240 + 2 * 16 = 0x260.
    EXPECT_EQ(syms[2].position, 0x260u);
    EXPECT_EQ(s.lines[1], "");
    EXPECT_EQ(s.lines[2], " Offset      Name     Value      Size    Info  Other  Shndx");

    // Relocations: the entry, then its symbol's line.
    ASSERT_EQ(s.run("elf-dump -r 280"), 1);
    // Read from the left: the entry's position, the address 0x1000, type 1 and symbol 2, and then
    // the line of that symbol at 0x260, with name offset 3 and value 0x1008.
    EXPECT_NE(s.shown.find("00000280:  00001000  01  0002  00000260:  00000003  00001008"), std::string::npos);

    // Section names link to their table's dump by offset.
    ASSERT_EQ(s.run("elf-dump -h"), 1);
    EXPECT_NE(s.html.find("<a href=\"elf-dump -t 0x240\">.symtab</a>"), std::string::npos);
    EXPECT_NE(s.html.find("<a href=\"elf-dump -s 0x200\">.strtab</a>"), std::string::npos);
    EXPECT_NE(s.html.find("<a href=\"elf-dump -r 0x280\">.rel.text</a>"), std::string::npos);
    // The text section's address links to the disassembly; the link takes the address with "0x"
    // while the shown text has the bare digits.
    EXPECT_NE(s.html.find("<a href=\"dis -a 0x00001000\">00001000</a>        Address"), std::string::npos);
}

TEST(ElfDump, NamesFromTheFileStayText)
{
    // A section named with at signs and a symbol name with markup.
    ElfDumpImage image(true, "@hd -o 0@x@");
    // Has to come before build. The three characters take the places 1 to 3 and so overwrite the
    // start of "bc" as well; that symbol's name changes too, but only the first one is checked.
    image.w.text(image.strtab + 1, "<b>");
    ScratchFile file(image.w.build());
    ElfDumpSession s(file.path());
    ASSERT_EQ(s.run("elf-dump -h"), 1);
    EXPECT_NE(s.shown.find("Name (@hd -o 0@x@)"), std::string::npos);
    // The section name has the shape that would make a link if its at signs were taken as page
    // markup. It has to reach the page as text.
    EXPECT_EQ(s.html.find("href=\"hd -o 0\""), std::string::npos);
    ASSERT_EQ(s.run("elf-dump -t"), 1);
    // Section prefix and symbol name are joined, and the angle brackets are escaped in the markup
    // while the at signs remain.
    EXPECT_NE(s.html.find("@hd -o 0@x@.&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(s.html.find("<b>"), std::string::npos);
}

TEST(ElfDump, DamagedTablesEnd)
{
    // A symbol table of entry size 0 and a size far past the file, and a
    // relocation section whose symbol table links past the section count.
    ElfWriter w(false, false, 3);
    // Sixteen zero bytes serve both tables, since .strtab and .symtab start at the same offset.
    // All names are therefore empty and the first symbol reads as zero.
    w.put(0x200, 0, 8);
    w.put(0x208, 0, 8);
    int strings = w.section(".strtab", 3, 0, 0, 0x200, 4);
    int symbols = w.section(".symtab", 2, 0, 0, 0x200, 0xFFFFFFF0, strings, 0);
    // Link 99 is beyond the section count, so this table has no strings. The relocation section
    // after it refers to this table and also has entry size 0.
    int orphan = w.section(".dynsym", 11, 0, 0, 0x210, 32, 99, 16);
    w.section(".rel.a", 9, 0, 0, 0x220, 0x7FFFFFFF, orphan, 0);
    w.section(".rel.b", 9, 0, 0, 0x230, 16, symbols, 8);
    ScratchFile file(w.build());
    ElfDumpSession s(file.path());
    ELFFile *elf = s.elf();
    ASSERT_EQ(s.run("elf-dump -t 0x200"), 1);
    // With an entry size of 0 the rows still have to advance by a real symbol's size. At 16 bytes
    // each, the file cannot hold more than this many, whatever the section claims; at least one
    // must be shown.
    EXPECT_LE(elfDumpSymbolLines(s.lines).size(), elf->fileSize / 16 + 1);
    EXPECT_GT(elfDumpSymbolLines(s.lines).size(), 0u);
    ASSERT_EQ(s.run("elf-dump -r 0x220"), 1);
    // The closing tag shows that the dump ran to its end; the rows themselves are not compared.
    EXPECT_NE(s.html.find("</html>"), std::string::npos);
    ASSERT_EQ(s.run("elf-dump -t 0x210"), 1);
    EXPECT_NE(s.shown.find("Linked section is out of bounds."), std::string::npos);
}
