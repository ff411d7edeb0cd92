// "pe-dump" through the command executor with the recording application
// object, checked against objdump -p and llvm-readobj on the mingw fixtures.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "formats/ELFFile.h"
#include "formats/PeDumpCommand.h"
#include "tests/formats/FormatTestKit.h"
#include "tests/support/RecordingApp.h"

namespace {

// Session that opens a fixture with the reader the test needs and runs command lines on it. The
// tests then read the page three ways: as lines, as shown text and as html.
class PeDumpSession : public DumpSession {
public:
    // The elf flag picks an ELFFile instead of a PECoffFile, so that a test can give the command a
    // binary it must refuse.
    explicit PeDumpSession(const std::string &path, bool elf = false) : DumpSession("PE Dump")
    {
        if (elf)
            open(new ELFFile(path.c_str()));
        else
            open(new PECoffFile(path.c_str()));
    }
    // Null when the session holds an ELFFile, since the cast then fails. The tests call it on PE
    // sessions and use the result without a check.
    PECoffFile *pe() { return dynamic_cast<PECoffFile *>(file()); }
};

}


namespace {

// One header field as the dump printed it: the file offset from the start of the line, and the
// digits as text, so that tests can check their width as well as their value.
struct PeDumpValue {
    unsigned long position;
    std::string value;
};

// The header dump's fields by label, the label cut before " (".
std::map<std::string, PeDumpValue> peDumpHeaderFields(const std::vector<std::string> &lines)
{
    // Two 16-bit values shown as a pair contain a blank themselves. This form is tried first
    // because it accepts a single blank before the label, where the plain form needs at least two
    // to end the value.
    static const std::regex pair("^([0-9A-F]{8}):  ([0-9A-F]{4} [0-9A-F]{4}) +(\\S.*)$");
    static const std::regex plain("^([0-9A-F]{8}):  (.+?)  +(\\S.*)$");
    std::map<std::string, PeDumpValue> fields;
    for (const std::string &l : lines) {
        std::smatch m;
        // Headings and other lines that fit neither form are passed over. A field that is missing
        // from the page therefore shows up later, when a lookup by its label yields an empty
        // value.
        if (!std::regex_match(l, m, pair) && !std::regex_match(l, m, plain))
            continue;
        std::string label = m[3];
        // "Machine (I386)" becomes "Machine". Without " (" the search gives npos and substr keeps
        // the whole label.
        label = label.substr(0, label.find(" ("));
        // The offset is printed in hexadecimal, hence base 16. emplace keeps the first line with a
        // given label and ignores later ones.
        fields.emplace(label, PeDumpValue{ std::stoul(m[1], nullptr, 16), m[2] });
    }
    return fields;
}

// Returns the first word after the key on the first line that starts with it, or an empty string
// if there is none. A value of several words, such as a date, is cut after its first word.
std::string objdumpField(const std::vector<std::string> &out, const std::string &key)
{
    for (const std::string &l : out)
        if (l.rfind(key, 0) == 0 && l.size() > key.size() && (l[key.size()] == '\t' || l[key.size()] == ' ')) {
            std::istringstream in(l.substr(key.size()));
            std::string v;
            in >> v;
            return v;
        }
    return "";
}

// Base 16 accepts an optional 0x, so "0102" from the dump and "0x102" from a tool both give 258.
// An empty string makes stoull throw, so a missing field fails the test instead of counting as
// zero.
uint64_t peHex(const std::string &s) { return std::stoull(s, nullptr, 16); }

}

TEST(PeDump, HeadersEqualObjdump)
{
    for (const char *fixture : { "pe32.exe", "pe64.exe", "pe32.dll", "petiny64.exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        PeDumpSession s(path);
        ASSERT_EQ(s.run("pe-dump -h"), 1);
        std::map<std::string, PeDumpValue> f = peDumpHeaderFields(s.lines);
        std::vector<std::string> o = toolOutput("objdump -p " + path);
        bool pe32 = s.pe()->isPe32();
        // H is the file offset of the 20-byte COFF header. Machine is its first field,
        // Characteristics its last at 18, and the optional header with Magic follows at 20.
        unsigned long H = s.pe()->coffHeaderOffset;

        EXPECT_EQ(f["Machine"].position, H);
        EXPECT_NE(s.shown.find(pe32 ? "Machine (I386)" : "Machine (AMD64)"), std::string::npos);
        EXPECT_EQ(peHex(f["Characteristics"].value), peHex(objdumpField(o, "Characteristics")));
        EXPECT_EQ(f["Characteristics"].position, H + 18);
        EXPECT_EQ(peHex(f["Magic"].value), peHex(objdumpField(o, "Magic")));
        EXPECT_EQ(f["Magic"].position, H + 20);
        // The dump's label on the left, objdump's key on the right. The dump's plain "Alignment"
        // is the section alignment. Both tools print these values in hexadecimal, so one loop can
        // compare them.
        const std::pair<const char *, const char *> hex[] = {
            { "Size of Code", "SizeOfCode" },
            { "Size of Initialized Data", "SizeOfInitializedData" },
            { "Size of Uninitialized Data", "SizeOfUninitializedData" },
            { "Address of Entry Point", "AddressOfEntryPoint" },
            { "Base of Code", "BaseOfCode" },
            { "Image Base", "ImageBase" },
            { "Alignment", "SectionAlignment" },
            { "File Alignment", "FileAlignment" },
            { "Win32 Version", "Win32Version" },
            { "Size of Image", "SizeOfImage" },
            { "Size of Headers", "SizeOfHeaders" },
            { "Checksum", "CheckSum" },
            { "Subsystem", "Subsystem" },
            { "DLL Characteristics", "DllCharacteristics" },
            { "Size of Stack Reserve", "SizeOfStackReserve" },
            { "Size of Stack Commit", "SizeOfStackCommit" },
            { "Size of Heap Reserve", "SizeOfHeapReserve" },
            { "Size of Heap Commit", "SizeOfHeapCommit" },
            { "Loader Flags", "LoaderFlags" },
            { "Number of RVAs and Sizes", "NumberOfRvaAndSizes" },
        };
        for (const auto &h : hex)
            EXPECT_EQ(peHex(f[h.first].value), peHex(objdumpField(o, h.second))) << h.first;
        // Base of Data exists in the PE32 optional header but not in PE32+, where the wider Image
        // Base takes its place.
        if (pe32) {
            EXPECT_EQ(peHex(f["Base of Data"].value), peHex(objdumpField(o, "BaseOfData")));
        }
        // PE32+ shows the stack and heap sizes in 16 digits and pads the others.
        EXPECT_EQ(f["Size of Stack Reserve"].value.size(), pe32 ? 8u : 16u);
        // Size of Stack Reserve is at 72 in both layouts, and three size fields precede Heap
        // Commit from there: 72 + 3 * 4 = 84 for PE32, 72 + 3 * 8 = 96 for PE32+.
        EXPECT_EQ(f["Size of Heap Commit"].position, H + 20 + (pe32 ? 84 : 96));
        EXPECT_NE(s.shown.find(pe32 ? "  Alignment" : "          Alignment"), std::string::npos);
        // The value is two groups of four hexadecimal digits with a blank between, so the minor
        // number starts at index 5. objdump prints versions in decimal, which is why its side goes
        // through stoul.
        std::string versions = f["Major and Minor OS Version"].value;
        EXPECT_EQ(peHex(versions.substr(0, 4)), std::stoul(objdumpField(o, "MajorOSystemVersion")));
        EXPECT_EQ(peHex(versions.substr(5)), std::stoul(objdumpField(o, "MinorOSystemVersion")));
        // Two digits, a separator, two digits. A minor version shown as 1E equals objdump's
        // decimal 30.
        std::string linker = f["Major and minor Linker version"].value;
        EXPECT_EQ(peHex(linker.substr(0, 2)), std::stoul(objdumpField(o, "MajorLinkerVersion")));
        EXPECT_EQ(peHex(linker.substr(3, 2)), std::stoul(objdumpField(o, "MinorLinkerVersion")));
        std::string stamp = objdumpField(o, "Time/Date");
        EXPECT_NE(s.shown.find("Timestamp (" + stamp), std::string::npos);

        // The data directories, one line each, with their option links.
        static const std::regex dir("^([0-9A-F]{8}):  ([0-9A-F]{8})  ([0-9A-F]{8}).*  ([A-Za-z][A-Za-z ]*)$");
        static const std::regex entry("^Entry ([0-9a-f]) ([0-9a-f]+) ([0-9a-f]+) .*$");
        // A smatch holds iterators into the string it matched, not a copy. s.lines and o must
        // therefore stay alive and unchanged until the comparison below is done, so no further run
        // may come in between.
        std::vector<std::smatch> ours, theirs;
        for (const std::string &l : s.lines) {
            std::smatch m;
            if (std::regex_match(l, m, dir))
                ours.push_back(m);
        }
        for (const std::string &l : o) {
            std::smatch m;
            // The dump lists 15 directories while the PE format has 16 slots, so collecting stops
            // before the last, reserved entry.
            if (std::regex_match(l, m, entry) && theirs.size() < 15)
                theirs.push_back(m);
        }
        ASSERT_EQ(ours.size(), 15u);
        ASSERT_EQ(theirs.size(), 15u);
        // Entries are paired by index: group 2 is the address and group 3 the size on both sides.
        // Names and links come from peDirectories, whose order must match the order of the
        // directories in the image.
        for (size_t i = 0; i < 15; i++) {
            EXPECT_EQ(peHex(ours[i][2]), peHex(theirs[i][2])) << i;
            EXPECT_EQ(peHex(ours[i][3]), peHex(theirs[i][3])) << i;
            EXPECT_EQ(ours[i][4].str(), peDirectories[i].name) << i;
            EXPECT_NE(s.html.find("<a href=\"" + std::string(peDirectories[i].link) + "\">"), std::string::npos);
        }
    }
}

TEST(PeDump, SymbolsEqualObjdump)
{
    for (const char *fixture : { "pe32.exe", "petiny64.exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        PeDumpSession s(path);
        ASSERT_EQ(s.run("pe-dump -t"), 1);
        // Groups: file offset, index, value, section number, section column, type, storage class,
        // number of auxiliary records, name. The dump prints the type, class and count in
        // hexadecimal.
        static const std::regex ours("^([0-9A-F]{8}):  \\[ *(\\d+)\\]  ([0-9A-F]{8}) +(-?\\d+) \\[(.{10,})\\]  "
                                     "([0-9A-F]{4})   ([0-9A-F]{2})  ([0-9A-F]{2})  (.*)$");
        // objdump's groups come in another order: index, section, type, class, auxiliary count,
        // value, name. Class and count are decimal here, so the comparisons below convert the two
        // sides with different bases.
        static const std::regex theirs("^\\[ *(\\d+)\\]\\(sec +(-?\\d+)\\)\\(fl 0x..\\)\\(ty +([0-9a-f]+)\\)"
                                       "\\(scl +(\\d+)\\) \\(nx (\\d+)\\) 0x([0-9a-f]+) (.*)$");
        std::vector<std::smatch> got, expected;
        for (const std::string &l : s.lines) {
            std::smatch m;
            if (std::regex_match(l, m, ours))
                got.push_back(m);
        }
        // The table needs a name of its own because the matches in expected point into its
        // strings. Looping over the call's result directly would destroy them at the end of the
        // loop.
        std::vector<std::string> table = toolOutput("objdump -t " + path);
        for (const std::string &l : table) {
            std::smatch m;
            if (std::regex_match(l, m, theirs))
                expected.push_back(m);
        }
        // Without a lower bound, a change in objdump's format that matched nothing could leave two
        // empty lists that compare as equal.
        ASSERT_GT(expected.size(), 10u);
        ASSERT_EQ(got.size(), expected.size());
        const PECoffFile *pe = s.pe();
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i][2].str(), expected[i][1].str());
            EXPECT_EQ(std::stoi(got[i][4]), std::stoi(expected[i][2]));
            EXPECT_EQ(peHex(got[i][6]), peHex(expected[i][3]));
            EXPECT_EQ(std::stoul(got[i][7], nullptr, 16), std::stoul(expected[i][4]));
            EXPECT_EQ(std::stoul(got[i][8], nullptr, 16), std::stoul(expected[i][5]));
            // objdump names a file symbol after the file its auxiliary record holds.
            bool file = expected[i][4] == "103";
            EXPECT_EQ(got[i][9].str(), file ? std::string(".file") : expected[i][7].str());
            // A symbol record is 18 bytes, and auxiliary records take up index numbers too, so the
            // index alone gives the place: the symbol with index 3 starts 54 bytes into the table.
            EXPECT_EQ(peHex(got[i][1]), pe->fileHeader.symbolTableOffset + 18 * std::stoul(got[i][2]));
            // The section column: the section's name, "?" for any other number.
            int section = std::stoi(got[i][4]);
            std::string column = got[i][5];
            // The column is padded to at least ten characters. If it held nothing but blanks, the
            // search would give npos, npos + 1 wraps to 0 and the whole string is erased.
            column.erase(column.find_last_not_of(' ') + 1);
            // Section numbers in symbols count from 1, so number 1 is sections[0]. Zero and the
            // negative numbers mark undefined, absolute and debugging symbols and have no section
            // to name.
            bool named = section >= 1 && section <= (int)pe->sectionHeaderCount;
            EXPECT_EQ(column, named ? pe->sections[section - 1].name.c_str() : "?");
        }
    }
}

namespace {

// Lines of the page that match the pattern, as their captured groups.
std::vector<std::vector<std::string>> peDumpRows(const std::vector<std::string> &lines, const char *pattern)
{
    // regex_match must cover the whole line, so a pattern has to describe everything on it,
    // padding included.
    std::regex form(pattern);
    std::vector<std::vector<std::string>> rows;
    for (const std::string &l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, form)) {
            std::vector<std::string> row;
            // Group 0, the whole line, is left out, so row[0] is the pattern's first group. The
            // row holds copies and stays valid when the lines change, unlike a kept smatch.
            for (size_t i = 1; i < m.size(); i++)
                row.push_back(m[i]);
            rows.push_back(row);
        }
    }
    return rows;
}

// "  Key: value" lines of llvm-readobj, in order.
std::vector<std::string> readobjValues(const std::vector<std::string> &out, const std::string &key)
{
    std::vector<std::string> values;
    for (const std::string &l : out) {
        size_t at = l.find_first_not_of(' ');
        // The key must stand at the first non-blank character, so a longer key that merely ends in
        // it is not taken. For key "RVA" and line "  RVA: 0x1410", at is 2, five characters are
        // compared and the value starts at 7.
        if (at != std::string::npos && l.compare(at, key.size() + 2, key + ": ") == 0)
            values.push_back(l.substr(at + key.size() + 2));
    }
    return values;
}

}

TEST(PeDump, ExportsEqualReadobj)
{
    for (const char *fixture : { "pe32.dll", "pe64.dll" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        PeDumpSession s(path);
        ASSERT_EQ(s.run("pe-dump -e"), 1);
        std::vector<std::string> out = toolOutput("llvm-readobj --coff-exports " + path);
        std::vector<std::string> ordinals = readobjValues(out, "Ordinal");
        std::vector<std::string> names = readobjValues(out, "Name");
        std::vector<std::string> rvas = readobjValues(out, "RVA");
        // A fixed count, so that the loops below cannot pass on empty output.
        ASSERT_EQ(names.size(), 3u);
        // The summary: index, ordinal, the export's address, the name.
        auto summary = peDumpRows(s.lines, "^\\[ *(\\d+)\\]   ([0-9A-F]{4})   \\{([0-9A-F]+)\\}   (.*)$");
        ASSERT_EQ(summary.size(), names.size());
        uint64_t base = s.pe()->optionalHeader.imageBase;
        for (size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(summary[i][3], names[i]);
            // The summary shows the index into the address table, while llvm-readobj adds the
            // ordinal base. That base is 1 in these fixtures, so 0000 in the dump stands for
            // ordinal 1.
            EXPECT_EQ(peHex(summary[i][1]) + 1, std::stoul(ordinals[i]));
            // The braces hold the loaded address, image base included; taking the base away gives
            // the RVA that llvm-readobj prints.
            EXPECT_EQ(peHex(summary[i][2]) - base, peHex(rvas[i]));
        }
        auto addresses = peDumpRows(s.lines, "^([0-9A-F]{8}):  \\[ *(\\d+)\\]  ([0-9A-F]{8})   \\{([0-9A-F]+)\\}$");
        ASSERT_EQ(addresses.size(), 3u);
        EXPECT_NE(s.shown.find("Name RVA           " + std::string(fixture)), std::string::npos);
    }
    // An image without exports.
    PeDumpSession none(fixtureFile("pe32.exe"));
    ASSERT_EQ(none.run("pe-dump -e"), 1);
    EXPECT_NE(none.shown.find("No export table."), std::string::npos);
}

TEST(PeDump, ImportsEqualObjdump)
{
    for (const char *fixture : { "pe32.exe", "pe64.exe", "peres32.exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        PeDumpSession s(path);
        ASSERT_EQ(s.run("pe-dump -i"), 1);
        // objdump -p: a descriptor row, then per library the hint/name rows.
        std::vector<std::string> out = toolOutput("objdump -p " + path);
        // After the descriptor's own address come the lookup table, time stamp, forwarder chain,
        // library name and address table. Groups 2, 5 and 6 are the RVAs that the dump shows too.
        static const std::regex descriptor("^ ([0-9a-f]{8})\\t([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8})$");
        static const std::regex member("^\\t([0-9a-f]+)\\t +(\\d+)  (\\S+)$");
        std::vector<std::vector<std::string>> descriptors, members;
        for (const std::string &l : out) {
            std::smatch m;
            // The list of descriptors ends with one full of zeros, which objdump prints as a row
            // as well. Its address table is zero, and this test keeps it out of the count.
            if (std::regex_match(l, m, descriptor) && m[6] != "00000000")
                descriptors.push_back({ m[2], m[5], m[6] });
            else if (std::regex_match(l, m, member))
                members.push_back({ m[1], m[2], m[3] });
        }
        auto lookup = peDumpRows(s.lines, "^([0-9A-F]{8}):  ([0-9A-F]{8})   Import Lookup Table RVA$");
        auto nameRva = peDumpRows(s.lines, "^([0-9A-F]{8}):  ([0-9A-F]{8})   Name RVA +(.*)$");
        auto iat = peDumpRows(s.lines, "^([0-9A-F]{8}):  ([0-9A-F]{8})   Import Address Table RVA$");
        ASSERT_GE(descriptors.size(), 2u);
        ASSERT_EQ(lookup.size(), descriptors.size());
        ASSERT_EQ(nameRva.size(), descriptors.size());
        ASSERT_EQ(iat.size(), descriptors.size());
        for (size_t i = 0; i < descriptors.size(); i++) {
            EXPECT_EQ(peHex(lookup[i][1]), peHex(descriptors[i][0]));
            EXPECT_EQ(peHex(nameRva[i][1]), peHex(descriptors[i][1]));
            EXPECT_EQ(peHex(iat[i][1]), peHex(descriptors[i][2]));
        }
        // Membership is tested by name, so the order in which the linker placed the libraries does
        // not matter.
        std::set<std::string> libraries;
        for (const auto &n : nameRva)
            libraries.insert(n[2]);
        EXPECT_TRUE(libraries.count("KERNEL32.dll"));
        EXPECT_TRUE(libraries.count("msvcrt.dll"));
        // A lookup slot has 8 digits in PE32 and 16 in PE32+. The row gives its offset, its value,
        // the hint and the name.
        auto slots = peDumpRows(s.lines, "^([0-9A-F]{8}):  ([0-9A-F]{8,16})  ([0-9A-F]{4})  (\\S+)$");
        ASSERT_EQ(slots.size(), members.size());
        for (size_t i = 0; i < slots.size(); i++) {
            // For an import by name the slot's value is the RVA of the hint and name, the first
            // number in objdump's row. The hint is hexadecimal in the dump and decimal in objdump.
            EXPECT_EQ(peHex(slots[i][1]), peHex(members[i][0]));
            EXPECT_EQ(peHex(slots[i][2]), std::stoul(members[i][1]));
            EXPECT_EQ(slots[i][3], members[i][2]);
        }
    }
}

TEST(PeDump, ResourcesEqualReadobj)
{
    for (const char *fixture : { "peres32.exe", "peres64.exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        PeDumpSession s(path);
        ASSERT_EQ(s.run("pe-dump -r"), 1);
        // llvm-readobj lists every data entry; the dump follows numbered
        // entries only, so those below a named entry are left out.
        std::vector<std::string> out = toolOutput("llvm-readobj --coff-resources " + path);
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        std::vector<std::string> named;
        // Indentation of the named entry being skipped, or npos outside of one. Lines indented
        // deeper than it belong to that entry.
        size_t namedIndent = std::string::npos;
        uint64_t rva = 0;
        for (const std::string &l : out) {
            size_t indent = l.find_first_not_of(' ');
            // A blank line has no indentation to compare, and substr would throw on npos.
            if (indent == std::string::npos)
                continue;
            // This has to come before the other checks: a line indented no deeper than the named
            // entry ends the skipping and must itself be read normally, as it may open the next
            // entry.
            if (namedIndent != std::string::npos && indent <= namedIndent)
                namedIndent = std::string::npos;
            std::string body = l.substr(indent);
            // Numbered entries carry "(ID" after the name, named ones do not. In "Name: GREETING
            // [" the " [" is at 14, so substr(6, 8) gives GREETING.
            if (body.rfind("Name: ", 0) == 0 && body.find("(ID") == std::string::npos) {
                named.push_back(body.substr(6, body.find(" [") - 6));
                namedIndent = indent;
            }
            if (namedIndent != std::string::npos)
                continue;
            // The address comes before the size in an entry, so it is kept until the size line
            // completes the pair. The address is hexadecimal, the size decimal.
            if (body.rfind("DataRVA: ", 0) == 0)
                rva = peHex(body.substr(9));
            else if (body.rfind("DataSize: ", 0) == 0)
                expected.push_back({ rva, std::stoull(body.substr(10)) });
        }
        ASSERT_EQ(expected.size(), 3u);
        ASSERT_EQ(named, std::vector<std::string>{ "GREETING" });
        auto data = peDumpRows(s.lines, "^ *([0-9A-F]{8}):  ([0-9A-F]{8})   \\{([0-9A-F]{8})\\}   ([0-9A-F]{8})   "
                                        "([0-9A-F]{8})   ([0-9A-F]{8})$");
        ASSERT_EQ(data.size(), expected.size());
        for (size_t i = 0; i < data.size(); i++) {
            EXPECT_EQ(peHex(data[i][1]), expected[i].first);
            EXPECT_EQ(peHex(data[i][3]), expected[i].second);
        }
        // The named entry is listed with its length and name, nothing below it.
        EXPECT_NE(s.shown.find("   0x0008  GREETING\n"), std::string::npos);
        // Each level of subdirectories is indented by four more blanks.
        EXPECT_NE(s.shown.find("\n        ID Directory Entries\n"), std::string::npos);
        EXPECT_NE(s.html.find("<a href=\"hd -a 0x"), std::string::npos);
    }
}

TEST(PeDump, DebugDirectoryAndRelocationsEqualReadobj)
{
    for (const char *fixture : { "petiny32.exe", "petiny64.exe", "pe32.exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        PeDumpSession s(path);
        ASSERT_EQ(s.run("pe-dump -d"), 1);
        std::vector<std::string> debug = toolOutput("llvm-readobj --coff-debug-directory " + path);
        std::vector<std::string> types = readobjValues(debug, "Type");
        auto ourTypes = peDumpRows(s.lines, "^[0-9A-F]{8}:   ([0-9A-F]{8})   Type  \\((.*)\\)$");
        // When an image has no debug entries both lists are empty and the loops below compare
        // nothing.
        ASSERT_EQ(ourTypes.size(), types.size());
        const struct {
            const char *label, *key;
        } fields[] = { { "Size of Data", "SizeOfData" }, { "Address of Raw Data", "AddressOfRawData" },
                       { "Pointer to Raw Data", "PointerToRawData" } };
        for (const auto &f : fields) {
            // The temporary string lives until the call returns, which is enough because
            // peDumpRows builds its regex from the pattern and does not keep the pointer.
            auto ours = peDumpRows(s.lines, ("^[0-9A-F]{8}:   ([0-9A-F]{8})   " + std::string(f.label) + "$").c_str());
            std::vector<std::string> theirs = readobjValues(debug, f.key);
            ASSERT_EQ(ours.size(), theirs.size()) << f.label;
            for (size_t i = 0; i < ours.size(); i++)
                EXPECT_EQ(peHex(ours[i][0]), peHex(theirs[i])) << f.label;
        }
        for (size_t i = 0; i < types.size(); i++)
            EXPECT_NE(types[i].find("(0x" + std::to_string(peHex(ourTypes[i][0])) + ")"), std::string::npos);

        // The second run replaces the page, so the checks of the debug directory have to be
        // finished before it.
        ASSERT_EQ(s.run("pe-dump -b"), 1);
        std::vector<std::string> relocs = toolOutput("llvm-readobj --coff-basereloc " + path);
        std::vector<std::string> kinds = readobjValues(relocs, "Type");
        std::vector<std::string> places = readobjValues(relocs, "Address");
        std::vector<std::pair<std::string, uint64_t>> expected, got;
        for (size_t i = 0; i < kinds.size(); i++)
            expected.push_back({ kinds[i], peHex(places[i]) });
        // Relocation entries hold an offset within their block's page, so the last Page RVA seen
        // is carried along. Page 1000 with entry offset 0234 gives 1234, the full address that
        // llvm-readobj prints.
        uint64_t page = 0;
        for (const std::string &l : s.lines) {
            std::smatch m;
            static const std::regex block("^[0-9A-F]{8}:   ([0-9A-F]{8})   Page RVA  \\{[0-9A-F]+\\}$");
            static const std::regex entry("^[0-9A-F]{8}:      ([0-9A-F]{4}) +(\\d+)  ([0-9A-F]{4})   (\\S+)$");
            if (std::regex_match(l, m, block))
                page = peHex(m[1]);
            else if (std::regex_match(l, m, entry))
                got.push_back({ m[4], page + peHex(m[3]) });
        }
        EXPECT_EQ(got, expected);
        // Of these fixtures petiny64.exe is the one without relocations. Requiring the others to
        // have some keeps two empty lists from passing as equal.
        EXPECT_EQ(expected.empty(), std::string(fixture) == "petiny64.exe");
    }
}

namespace {

// The file offset of an image's RVA, through the reader's segments.
uint64_t peDumpOffsetOf(const std::string &path, uint32_t rva)
{
    // Opens a reader of its own, so it needs just a path. The segments must be loaded before an
    // address can be looked up.
    PECoffFile pe(path.c_str());
    pe.open();
    pe.loadSegments();
    Section *seg = pe.findSegmentByAddress(pe.addressOfRva(rva));
    // Zero means that no segment holds the address. It cannot be mistaken for a table, because
    // offset 0 of an image is the start of its DOS header.
    return seg ? seg->offsetOf(pe.addressOfRva(rva)) : 0;
}

// Writes v in little-endian order, lowest byte first: 0x80000005 becomes 05 00 00 80. The four
// bytes from at must lie within b.
void peDumpPut32(Bytes &b, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

}

TEST(PeDump, OptionsAndMessages)
{
    PeDumpSession s(fixtureFile("pe32.exe"));
    EXPECT_EQ(s.run("pe-dump"), 1);
    // Without options the command succeeds and leaves an empty page.
    EXPECT_EQ(s.html, "<html><body><pre>\n</pre></body></html>\n");
    // A known letter before an unknown one still gives its output and the result 1, whereas -x
    // alone gives 0 in the table below.
    EXPECT_EQ(s.run("pe-dump -hx"), 1);
    EXPECT_NE(s.shown.find("PE COFF File header"), std::string::npos);
    const struct {
        const char *line;
        int result;
        const char *text;
    } cases[] = {
        { "pe-dump -s", 1, "Not implemented.\n" },
        { "pe-dump -c", 1, "ERROR: Certificate table not mapped to any segment.\n" },
        { "pe-dump -f", 1, "ERROR: Load configuration table not mapped to any segment.\n" },
        { "pe-dump -x", 0, "" },
        { "pe-dump -I", 0, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(s.run(c.line), c.result);
        // The shown text has a newline at both ends of the page, so a command that prints nothing
        // shows as two newlines. Comparing the whole text also proves that nothing is left from
        // the run before.
        EXPECT_EQ(s.shown, std::string("\n") + c.text + "\n");
    }
    DumpLogView view;
    // The command is called directly here, with a view that records what is logged. The context is
    // global and view is local, so the pointer is cleared again below, before view goes out of
    // scope.
    commandContext.output = &view;
    EXPECT_EQ(peDumpCommand.execute("-x", commandContext), 0);
    EXPECT_EQ(view.logged, "Unknown option");
    commandContext.output = nullptr;

    PeDumpSession elf(fixtureFile("elf32_O2"), true);
    EXPECT_EQ(elf.run("pe-dump -h"), 0);
    EXPECT_EQ(elf.shown, "\nThis command only applies to PE COFF binary files.\n"
                         "The currently active file is a ELF32 file.\n\n");
    // With no current binary the command has a message of its own, different from the one for a
    // binary of the wrong format.
    commandContext.currentBinary = nullptr;
    EXPECT_EQ(elf.run("pe-dump -h"), 0);
    EXPECT_NE(elf.shown.find("No active binary file."), std::string::npos);
}

TEST(PeDump, NameTables)
{
    const struct {
        uint32_t value;
        const char *names;
    } characteristics[] = {
        { 0x0102, "(EXECUTABLE_IMAGE|32BIT_MACHINE" },
        { 0x0040, "(" },
        { 0xA000, "(DLL|BYTES_REVERSED_HI" },
    };
    for (const auto &c : characteristics) {
        // The names are appended to the text already in the buffer, so it must hold a terminated
        // string beforehand. The bar goes between names, not after the opening bracket, and no
        // closing bracket is added.
        char buffer[64] = "(";
        formatFlagNames(buffer, sizeof buffer, peCharacteristicNames, c.value);
        EXPECT_STREQ(buffer, c.names);
    }
    // Twelve bytes less the bracket and the terminator leave room for ten characters. 0xFFFF also
    // includes the flag of the short name DLL, yet that is not added either: output stops at the
    // first name that does not fit.
    char small[12] = "(";
    formatFlagNames(small, sizeof small, peCharacteristicNames, 0xFFFF);
    EXPECT_STREQ(small, "(");   // the first name does not fit whole
    EXPECT_STREQ(lookupName(peMachineNames, 0x8664), "AMD64");
    // A value that is not in the table gives "?" instead of a null pointer, so callers can print
    // the result directly.
    EXPECT_STREQ(lookupName(peMachineNames, 0x1234), "?");
    EXPECT_STREQ(lookupName(peBaseRelocationNames, 10), "DIR64");
}

TEST(PeDump, DamagedAndUnusualImages)
{
    // An import by ordinal is printed raw, and the slots after it still are.
    std::string tiny = fixtureFile("petiny32.exe");
    Bytes bytes = fileContents(tiny);
    PeDumpSession original(tiny);
    uint32_t lookupRva = 0;
    {
        PECoffFile pe(tiny.c_str());
        pe.open();
        pe.loadSegments();
        // Directory 1 is the import directory. The reader is moved to its first descriptor, and
        // the lookup table found there is the one whose first slot gets changed.
        uint64_t d = peDumpOffsetOf(tiny, pe.optionalHeader.dataDirectories[1].rva);
        pe.seek(d);
        ImportDescriptor desc;
        pe.readImportDescriptor(desc);
        lookupRva = desc.importLookupTableRva;
    }
    uint64_t slot = peDumpOffsetOf(tiny, lookupRva);
    ASSERT_NE(slot, 0u);
    // In a 32-bit slot the top bit marks an import by ordinal and the low 16 bits hold the
    // ordinal, here 5.
    peDumpPut32(bytes, slot, 0x80000005);
    // The scratch file is declared before the session that reads it, so it is destroyed after it.
    ScratchFile ordinal(bytes);
    PeDumpSession s(ordinal.path());
    ASSERT_EQ(s.run("pe-dump -i"), 1);
    char raw[32];
    // The line ends after the value and two blanks, because an import by ordinal has neither hint
    // nor name.
    std::snprintf(raw, sizeof raw, "\n%08llX:  80000005  \n", (unsigned long long)slot);
    EXPECT_NE(s.shown.find(raw), std::string::npos);
    EXPECT_EQ(peDumpRows(s.lines, "^[0-9A-F]{8}:  [0-9A-F]{8}  [0-9A-F]{4}  (\\S+)$").size(), 1u);

    // A relocation block of size 8: its two lines and no entries.
    bytes = fileContents(tiny);
    // The session's image differs from the original in one import slot; the headers are the same,
    // so its directory 5, the base relocations, can be used to find the place in the fresh copy.
    uint64_t relocs = peDumpOffsetOf(tiny, s.pe()->optionalHeader.dataDirectories[5].rva);
    ASSERT_NE(relocs, 0u);
    // A block starts with the page RVA and, at 4, its size, which includes these 8 header bytes. A
    // size of 8 thus leaves (8 - 8) / 2 = 0 entries.
    peDumpPut32(bytes, relocs + 4, 8);
    ScratchFile block(bytes);
    PeDumpSession b(block.path());
    ASSERT_EQ(b.run("pe-dump -b"), 1);
    std::vector<std::string> lines(b.lines.begin() + 1, b.lines.end());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[1].find("00000008   Block Size"), std::string::npos);
    // A Page RVA line directly after the Block Size line means that the next block follows with no
    // entry printed between them.
    EXPECT_NE(lines[2].find("Page RVA"), std::string::npos);

    // A resource subdirectory that leads back to the root is not followed.
    std::string res = fixtureFile("peres32.exe");
    bytes = fileContents(res);
    PeDumpSession r0(res);
    uint64_t root = peDumpOffsetOf(res, r0.pe()->optionalHeader.dataDirectories[2].rva);
    ASSERT_NE(root, 0u);
    // A resource directory has a 16-byte header, and its entries hold a name or ID and then, at 4,
    // an offset. The top bit marks a subdirectory and the rest counts from the root, so 0x80000000
    // makes the first entry lead back to the root.
    peDumpPut32(bytes, root + 16 + 4, 0x80000000);
    ScratchFile cycle(bytes);
    PeDumpSession c(cycle.path());
    ASSERT_EQ(c.run("pe-dump -r"), 1);
    size_t tables = 0;
    for (const std::string &l : c.lines)
        tables += l.find("Resource Table") != std::string::npos;
    EXPECT_EQ(tables, 5u);   // the root, and the two other types with two levels each
    // The closing tag shows that the command reached the end of the page.
    EXPECT_NE(c.html.find("</html>"), std::string::npos);
}

TEST(PeDump, LoadConfigAndCertificateLayouts)
{
    // Point the load configuration and certificate directories of each
    // image at its import directory, whose bytes are known, and read the
    // fields back at the offsets of each layout.
    for (const char *fixture : { "pe32.exe", "pe64.exe" }) {
        SCOPED_TRACE(fixture);
        std::string path = fixtureFile(fixture);
        PeDumpSession original(path);
        PECoffFile *pe = original.pe();
        bool pe32 = pe->isPe32();
        uint32_t rva = pe->optionalHeader.dataDirectories[1].rva;
        uint64_t at = peDumpOffsetOf(path, rva);
        ASSERT_NE(at, 0u);
        Bytes bytes = fileContents(path);
        // The directories follow 96 bytes of optional header in PE32 and 112 in PE32+. An entry is
        // 8 bytes, RVA then size, so the load configuration, number 10, is at dirs + 80 and the
        // certificates, number 4, at dirs + 32.
        uint64_t dirs = pe->coffHeaderOffset + 20 + (pe32 ? 96 : 112);
        peDumpPut32(bytes, dirs + 8 * 10, rva);
        // 0x70 is 112 bytes, which covers the furthest field checked below, the PE32+ cookie at
        // 88.
        peDumpPut32(bytes, dirs + 8 * 10 + 4, 0x70);
        peDumpPut32(bytes, dirs + 8 * 4, rva);
        peDumpPut32(bytes, dirs + 8 * 4 + 4, 20);
        ScratchFile patched(bytes);
        PeDumpSession s(patched.path());
        // Expected values are read from the same patched bytes that go into the file. The cast
        // comes before the shift because a byte would otherwise be promoted to int, and shifting a
        // large one by 24 would reach the sign bit.
        auto u32 = [&](uint64_t o) {
            return (uint32_t)bytes[o] | (uint32_t)bytes[o + 1] << 8 | (uint32_t)bytes[o + 2] << 16
                   | (uint32_t)bytes[o + 3] << 24;
        };
        auto u64 = [&](uint64_t o) { return (uint64_t)u32(o) | (uint64_t)u32(o + 4) << 32; };

        ASSERT_EQ(s.run("pe-dump -f"), 1);
        EXPECT_NE(s.shown.find("Load Configuration Table\n"), std::string::npos);
        char line[128];
        std::snprintf(line, sizeof line, "\n%08X:   %08X   Global Flags Set\n", (unsigned)(at + 16), u32(at + 16));
        EXPECT_NE(s.shown.find(line), std::string::npos) << line;
        // Five pointer-sized fields start at 24 and end at 24 + 5 * 4 = 44 in PE32 and 24 + 5 * 8
        // = 64 in PE32+. There PE32 has the heap flags and then the mask, while PE32+ has the
        // 8-byte mask first and the flags at 72.
        uint64_t heap = at + (pe32 ? 44 : 72), mask = at + (pe32 ? 48 : 64), cookie = at + (pe32 ? 60 : 88);
        std::snprintf(line, sizeof line, "\n%08X:   %08X   Process Heap Flags\n", (unsigned)heap, u32(heap));
        EXPECT_NE(s.shown.find(line), std::string::npos) << line;
        // The mask is printed with 16 digits in both layouts; for PE32 its 4 bytes are widened
        // with zeros.
        std::snprintf(line, sizeof line, "\n%08X:   %016llX   Process Affinity Mask\n", (unsigned)mask,
                      (unsigned long long)(pe32 ? u32(mask) : u64(mask)));
        EXPECT_NE(s.shown.find(line), std::string::npos) << line;
        std::snprintf(line, sizeof line, "\n%08X:   %08X   Security Cookie\n", (unsigned)cookie, u32(cookie));
        EXPECT_NE(s.shown.find(line), std::string::npos) << line;

        ASSERT_EQ(s.run("pe-dump -c"), 1);
        auto certificates = peDumpRows(s.lines, "^([0-9A-F]{8}):   ([0-9A-F]{8})   ([0-9A-F]{8})$");
        ASSERT_EQ(certificates.size(), 2u);   // only complete 8-byte records of the 20
        // The second record is checked because its place, 8 bytes after the first, also proves the
        // step from one record to the next.
        EXPECT_EQ(peHex(certificates[1][0]), at + 8);
        EXPECT_EQ(peHex(certificates[1][1]), u32(at + 8));
        EXPECT_EQ(peHex(certificates[1][2]), u32(at + 12));
    }
}
