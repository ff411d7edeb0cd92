/*
 * Checks byte-pattern signatures from text to label: pattern lines become literals, wildcards and
 * numbered placeholders, a set collects entries from a file, and matching turns the bytes under
 * placeholders into labels in a binary's symbol table. The parsing tests compare a textual dump of
 * each entry. The matching tests write a small raw image to a temporary file, lay segments over
 * it, run a set on it and then look up labels by address. The last test runs a real 32-bit program
 * and takes its expected addresses from nm.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/CommandContext.h"
#include "core/database/Section.h"
#include "core/database/SymbolTable.h"
#include "formats/BinaryFile.h"
#include "formats/Signature.h"
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// A temporary file with the given contents, removed with the object.
class TempFile {
public:
    TempFile(const void *data, size_t size)
    {
        // mkstemp replaces the X's in this array with the actual name, so the path is copied only
        // after the call. The array must be writable for the same reason.
        char name[] = "/tmp/kivsigXXXXXX";
        int fd = mkstemp(name);
        m_path = name;
        if (fd >= 0) {
            if (size && ::write(fd, data, size) != (ssize_t)size)
                m_path.clear();
            ::close(fd);
        }
    }
    explicit TempFile(const Bytes &bytes) : TempFile(bytes.data(), bytes.size()) {}
    ~TempFile() { unlink(m_path.c_str()); }
    const char *path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// nm's symbol addresses by name.
std::map<std::string, uint32_t> nmAddresses(const std::string &path)
{
    std::map<std::string, uint32_t> out;
    FILE *p = popen(("nm " + path).c_str(), "r");
    char line[512];
    // If nm could not be started the loop is skipped and the map stays empty, which the caller
    // notices by the missing names.
    while (p && std::fgets(line, sizeof line, p)) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        // A 32-bit line looks like "08049010 T name": eight hex digits, a blank, the type letter
        // and a blank, so the name starts at column 11. Undefined symbols have blanks instead of
        // an address and are skipped.
        if (text.size() > 11 && text[0] != ' ')
            out[text.substr(11)] = (uint32_t)std::stoul(text.substr(0, 8), nullptr, 16);
    }
    if (p)
        pclose(p);
    return out;
}

// The pattern of an entry as text: L<hex> literal, P<n> placeholder, ? wildcard.
std::string describe(const Signature &s)
{
    std::string out;
    char buf[16];
    for (int i = 0; i < s.length; i++) {
        // A wildcard is expected to hold the byte 0. Any other value prints as "?!", so a
        // comparison with a plain "?" fails on it.
        if (s.kinds[i] == SigLiteral)
            std::snprintf(buf, sizeof buf, "L%02X ", s.bytes[i]);
        else if (s.kinds[i] == SigPlaceholder)
            std::snprintf(buf, sizeof buf, "P%d ", s.bytes[i]);
        else
            std::snprintf(buf, sizeof buf, "%s", s.bytes[i] ? "?! " : "? ");
        out += buf;
    }
    return out;
}

// Gives a placeholder without a name a visible text, since a std::string must not be built from a
// null pointer.
std::string nameOf(const Signature &s, int n)
{
    const char *name = s.placeholderName(n);
    return name ? name : "<none>";
}

// A trace view that keeps what the core traces.
struct TraceLog : BaseView {
    std::string text;
    void append(const char *t) override { text += t; }
};

// Diverts the project's trace output into a log for the lifetime of the object. The member
// initializer saves the old view before the constructor body replaces it, and the destructor body
// puts it back before the log is destroyed.
struct TraceCapture {
    TraceLog log;
    BaseView *previous = commandContext.project.traceView;
    TraceCapture() { commandContext.project.setTraceView(&log); }
    ~TraceCapture() { commandContext.project.setTraceView(previous); }
};

struct SignatureFile {
    TempFile file;
    explicit SignatureFile(const std::string &text) : file(text.data(), text.size()) {}
};

} // namespace

TEST(SignatureParse, PatternLinesGivePositionsAndPlaceholders)
{
    // A run of the same placeholder character is one position, so "XXXX" gives one P0 while "X X X
    // X" gives four positions sharing number 0. A placeholder's number follows the first
    // appearance of its character.
    struct Case { const char *line; const char *pattern; int placeholders; } cases[] = {
        {"55 8B EC", "L55 L8B LEC ", 0},
        {"68 ?? ?? ?? ?? E8 YYYY", "L68 ? ? ? ? LE8 P0 ", 1},
        {"X X X X", "P0 P0 P0 P0 ", 1},
        {"XXXX", "P0 ", 1},
        {"1234 0a", "L34 L0A ", 0},                 // the low 8 bits of a hex number
        {"E8XX", "LE8 P0 ", 1},
        {"X Y X   ZZ", "P0 P1 P0 ", 2},              // three blanks end the pattern
        {"X  Y", "P0 P1 P2 ", 3},                  // one extra blank is a placeholder itself
        {"?", "? ", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        // A new entry for each case, because addPatternLine appends to what the entry already
        // holds.
        Signature s;
        s.addPatternLine(c.line);
        EXPECT_EQ(describe(s), c.pattern) << c.line;
        EXPECT_EQ(s.placeholderCount, c.placeholders) << c.line;
    }
}

TEST(SignatureParse, AnnotationsNameThePlaceholdersOfTheirLine)
{
    Signature s;
    // Q does not occur in this pattern, so its annotation names nothing. The "(pcrel)" prefix
    // stays part of the stored name.
    s.addPatternLine("E8 XX XX XX XX   {X=(pcrel)init} {Q=nothere} {Yskip");
    // Numbering goes on from the first line, so X is 1 here and Y is 2. Free text before the
    // annotations is ignored, and the "=" may be left out.
    s.addPatternLine("68 X X X X Y Y Y Y   text {Yother} {X=table}");
    EXPECT_EQ(describe(s), "LE8 P0 P0 P0 P0 L68 P1 P1 P1 P1 P2 P2 P2 P2 ");
    EXPECT_EQ(s.placeholderCount, 3);
    EXPECT_EQ(nameOf(s, 0), "(pcrel)init");
    EXPECT_EQ(nameOf(s, 1), "table");   // the same character on a second line is another placeholder
    EXPECT_EQ(nameOf(s, 2), "other");
}

TEST(SignatureParse, FieldsStayInsideTheirArrays)
{
    // 300 literal bytes: the entry keeps 256 positions.
    std::string longLine;
    for (int i = 0; i < 300; i++)
        longLine += "90 ";
    Signature bytes;
    bytes.addPatternLine(longLine.c_str());
    EXPECT_EQ(bytes.length, 256);

    // 20 distinct characters on one line: 16 placeholders, the rest wildcards.
    Signature chars;
    // G to V take the numbers 0 to 15, so V is the sixteenth. W at position 16 is the first to
    // become a wildcard, and the name given for Z has nothing to attach to.
    chars.addPatternLine("G H I J K L M N O P Q R S T U V W X Y Z   {Z=last} {V=sixteenth}");
    EXPECT_EQ(chars.placeholderCount, 16);
    EXPECT_EQ(chars.kinds[15], SigPlaceholder);
    EXPECT_EQ(chars.kinds[16], SigWildcard);
    EXPECT_EQ(nameOf(chars, 15), "sixteenth");

    // 17 lines of 16 placeholders: numbers stop at 255.
    Signature many;
    // 17 times 16 would be 272 positions and as many placeholders. Both stop at 256 after the
    // sixteenth line, whose V is number 255, the largest a byte can hold.
    for (int i = 0; i < 17; i++)
        many.addPatternLine("G H I J K L M N O P Q R S T U V   {V=v}");
    EXPECT_EQ(many.placeholderCount, 256);
    EXPECT_EQ(many.kinds[255], SigPlaceholder);
    EXPECT_EQ(many.bytes[255], 255);
    EXPECT_EQ(nameOf(many, 255), "v");
    EXPECT_EQ(many.length, 256);
}

TEST(SignatureLoad, ReadsEntriesCommentsAndEnds)
{
    // Covers the line forms in one file: comments before, inside and between entries, a blank
    // line, a title ending in CR LF, text after the closing semicolon, and a last entry closed
    // only by the end of the file.
    SignatureFile f("# header comment\n"
                    "\n"
                    "first entry\r\n"
                    "# a comment inside\n"
                    "55 8B EC\n"
                    "; end, with text\n"
                    "second entry\n"
                    " # 90\n"
                    ";\n"
                    "# between\n"
                    "third, left open\n"
                    "90 90\n");
    TraceCapture trace;
    SignatureSet set;
    ASSERT_EQ(set.load(f.file.path()), 1);
    ASSERT_EQ(set.count(), 3);
    EXPECT_STREQ(set.at(0)->title.c_str(), "first entry");
    EXPECT_EQ(describe(*set.at(0)), "L55 L8B LEC ");
    EXPECT_STREQ(set.at(1)->title.c_str(), "second entry");
    // The leading blank is placeholder 0 and "#" is placeholder 1, as a comment needs its "#" in
    // the first column.
    EXPECT_EQ(describe(*set.at(1)), "P0 P1 L90 ");   // a blank first: no comment
    EXPECT_EQ(describe(*set.at(2)), "L90 L90 ");
    // The whole log is compared here, before the further loads below add their own lines to it.
    EXPECT_EQ(trace.log.text, std::string("Reading signatures from '") + f.file.path() + "'\n");

    // A second file adds to the set; a missing one changes nothing.
    ASSERT_EQ(set.load(f.file.path()), 1);
    // Entries are not merged by title or pattern: loading the same three again gives six.
    EXPECT_EQ(set.count(), 6);
    EXPECT_EQ(set.load("/nonexistent/x.sig"), 0);
    EXPECT_EQ(set.count(), 6);
    EXPECT_NE(trace.log.text.find("Failed to open signature file '/nonexistent/x.sig'\n"), std::string::npos);
}

namespace {

// A raw file with hand-made segments: the matcher only needs bytes, areas
// and the symbol table.
struct Image {
    // The file is declared before the binary because members are constructed in that order: the
    // binary takes its path, and is destroyed before the file is removed.
    TempFile file;
    BinaryFile binary;
    explicit Image(const Bytes &bytes) : file(bytes), binary(file.path()) { binary.open(); }

    void segment(uint32_t offset, uint32_t size, uint32_t address, uint32_t flags)
    {
        Section *s = new Section(&binary, offset, size);
        s->address.set(address, 0);
        s->flags = flags;
        binary.addSegment(s);
    }
    // Tells an address without a label ("<no label>") from a label whose name is empty (""), which
    // the matcher creates for placeholders without an annotation.
    std::string labelAt(uint32_t address)
    {
        Address a;
        a.set(address, 0);
        AddrLocation *e = binary.symbols.labelAt(a);
        return e ? static_cast<Symbol *>(e->value)->nameText() : "<no label>";
    }
    // The set and its file are gone when this returns, so the tests read the labels after the
    // signatures have been destroyed. A failed assertion leaves only this helper, not the calling
    // test.
    void match(const std::string &signatures)
    {
        SignatureFile f(signatures);
        SignatureSet set;
        ASSERT_EQ(set.load(f.file.path()), 1);
        set.match(&binary);
    }
};

// Builds an image of 0xCC filler with the parts copied to their offsets. Each part must end within
// size, since std::copy does not check. The filler is nonzero, so an entry that starts with a
// wildcard is not tried on it.
Bytes bytesAt(size_t size, std::initializer_list<std::pair<size_t, Bytes>> parts)
{
    Bytes b(size, 0xCC);
    for (auto &p : parts)
        std::copy(p.second.begin(), p.second.end(), b.begin() + p.first);
    return b;
}

} // namespace

TEST(SignatureMatch, LabelsAbsoluteAndRelativePlaceholders)
{
    // At offset 0x10: push imm32, call rel32 (-16), an unnamed absolute word.
    Image img(bytesAt(0x100, {{0x10, {0x68, 0x00, 0x20, 0x40, 0x00, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF,
                                       0x78, 0x56, 0x34, 0x12}}}));
    img.segment(0, 0x100, 0x401000, 5);
    // Four positions of one placeholder form a little-endian 32-bit value: 00 20 40 00 gives
    // 0x402000. With the pcrel prefix the value counts from the end of the field, so 0x40101A - 16
    // labels 0x40100A, and the prefix is left out of the label's name.
    img.match("entry\n"
              "68 TT TT TT TT E8 XX XX XX XX W W W W   {T=table}{X=(pcrel)init}\n");
    EXPECT_EQ(img.labelAt(0x402000), "table");
    // The displacement sits at 0x401016; 0x40101A - 16 is 12 below it.
    EXPECT_EQ(img.labelAt(0x401016 - 12), "init");
    EXPECT_EQ(img.labelAt(0x12345678), "");   // no annotation: a label without a name
}

TEST(SignatureMatch, KeepsExistingLabelsAndSkipsWhatIsNotCode)
{
    Bytes code = {0x55, 0x68, 0x00, 0x10, 0x00, 0x00};
    // Both copies push 0x1000, so a match in either segment would put a label at that one address.
    Image img(bytesAt(0x40, {{0x00, code}, {0x20, code}}));
    img.segment(0x00, 0x20, 0x1000, 1);       // readable only: never scanned
    img.segment(0x20, 0x20, 0x2000, 4 | 32);  // a zero-filled tail: no bytes of its own
    img.match("e\n55 68 XX XX XX XX   {X=never}\n");
    EXPECT_EQ(img.labelAt(0x1000), "<no label>");

    Image kept(bytesAt(0x40, {{0x00, code}}));
    kept.segment(0, 0x40, 0x1000, 4);
    Address a;
    a.set(0x1000, 0);
    // The pushed value is again 0x1000, so the match meets an address that already has a label.
    kept.binary.symbols.newLabel(a, "before");
    kept.match("e\n55 68 XX XX XX XX   {X=after}\n");
    EXPECT_EQ(kept.labelAt(0x1000), "before");
}

TEST(SignatureMatch, ScanOrderAndWindows)
{
    Bytes hit = {0x55, 0x8B, 0xEC, 0xB8, 0x11, 0x00, 0x00, 0x00};
    Bytes inWindow = {0x55, 0x8B, 0xEC, 0xB8, 0x44, 0x00, 0x00, 0x00};
    Bytes other = {0x55, 0x31, 0xC0, 0xB8, 0x22, 0x00, 0x00, 0x00};
    Bytes zeroStart = {0x00, 0x90, 0xB8, 0x33, 0x00, 0x00, 0x00};
    // Each block's operand is a different small number (0x11, 0x44, 0x22, 0x33), so the label
    // found there shows which block matched and which entry did it. The second entry would fit the
    // block at 0x00 too.
    Image img(bytesAt(0x400, {{0x00, hit}, {0x80, inWindow}, {0x100, other}, {0x280, zeroStart}}));
    img.segment(0, 0x400, 0, 4);
    img.match("first\n55 8B EC B8 X X X X   {X=a}\n;\n"
              "second, same first byte\n55 ? ? B8 X X X X   {X=b}\n;\n"
              "wildcard first\n?? 90 B8 X X X X   {X=c}\n");
    // At 0x00 the earlier entry wins, and nothing starts inside its
    // 256-byte window (0x80). The later entry is tried where the earlier
    // fails; the entry beginning with a wildcard only where the byte is 0.
    EXPECT_EQ(img.labelAt(0x11), "a");
    EXPECT_EQ(img.labelAt(0x44), "<no label>");
    EXPECT_EQ(img.labelAt(0x22), "b");
    EXPECT_EQ(img.labelAt(0x33), "c");
    // Exactly one label per expected match, so no entry has hit the filler or matched a second
    // time.
    EXPECT_EQ(img.binary.symbols.symbols.count(), 3);
}

TEST(SignatureMatch, MatchAtMovesTheFilePosition)
{
    Image img(bytesAt(0x300, {{0x10, {0x55, 0x8B}}, {0x2FF, {0x55}}}));
    Signature s;
    s.addPatternLine("55 8B");
    SignatureSet set;
    // matchAt works at the current file position. A hit returns the pattern's length and moves 256
    // bytes on from the start, 0x10 to 0x110; a miss returns 0 and moves one byte on, 0x11 to
    // 0x12. The scan's windows come from these steps.
    img.binary.seek(0x10);
    EXPECT_EQ(set.matchAt(&img.binary, &s), 2);
    EXPECT_EQ(img.binary.tell(), 0x110u);
    img.binary.seek(0x11);
    EXPECT_EQ(set.matchAt(&img.binary, &s), 0);
    EXPECT_EQ(img.binary.tell(), 0x12u);
    // A pattern does not match past the end of the file.
    img.binary.seek(0x2FF);
    // The last byte of the 0x300-byte file fits the 55, but nothing is left for the 8B.
    EXPECT_EQ(set.matchAt(&img.binary, &s), 0);
}

TEST(SignatureMatch, LabelsTheAddressesNmGivesInACompiledProgram)
{
    std::string path = std::string(KIV_FIXTURE_DIR) + "/sigsample32";
    BinaryFile *elf = openBinaryFile(path.c_str());
    ASSERT_NE(elf, nullptr);
    elf->loadSegments();
    // The pattern spells out a whole function: the frame setup, a push of the table's address, a
    // call to the helper, then leave and ret. The names start with "found_" so that they differ
    // from the program's own symbols and can only come from the match.
    SignatureFile f("sig_caller\n"
                    "55 89 E5 68 TT TT TT TT E8 HH HH HH HH C9 C3   {T=found_table}{H=(pcrel)found_helper}\n"
                    ";\n");
    SignatureSet set;
    ASSERT_EQ(set.load(f.file.path()), 1);
    set.match(elf);

    std::map<std::string, uint32_t> nm = nmAddresses(path);
    // Checked before the lookups below, because operator[] would insert a missing name with
    // address 0.
    ASSERT_TRUE(nm.count("sig_helper") && nm.count("sig_table"));
    Address helper, table;
    helper.set(nm["sig_helper"], 0);
    table.set(nm["sig_table"], 0);
    AddrLocation *h = elf->symbols.labelAt(helper);
    AddrLocation *t = elf->symbols.labelAt(table);
    ASSERT_TRUE(h && t);
    EXPECT_STREQ(static_cast<Symbol *>(h->value)->nameText(), "found_helper");
    EXPECT_STREQ(static_cast<Symbol *>(t->value)->nameText(), "found_table");
    delete elf;
}
