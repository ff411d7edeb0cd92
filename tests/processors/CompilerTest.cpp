#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "processors/CallingConvention.h"
#include "processors/x86/X86Compiler.h"
#include "processors/x86/X86Processor.h"
#include "tests/engine/WalkerTestKit.h"

// Every start the search gives from the section's address on.
static std::vector<uint64_t> searchStarts(BinaryFile *file, uint64_t from)
{
    std::vector<uint64_t> found;
    Address a = addr(from);
    while (getX86Processor()->findFunctionStart(a, file) && found.size() < 100)
        found.push_back(a.value());
    return found;
}

TEST(Compiler, PrologueSearchFindsTheAssembledStarts)
{
    std::string path = fixtureFile("prologues");
    std::unique_ptr<ELFFile> file(openFixture("prologues"));
    ASSERT_TRUE(file);
    std::vector<uint64_t> expected;
    for (const char *name : { "start_sub_imm32", "start_after_int3", "start_add_neg", "start_hotpatch",
                              "start_single_int3" })
        expected.push_back(nmAddress(path, name));
    EXPECT_EQ(searchStarts(file.get(), nmAddress(path, "_start")), expected);
}

TEST(Compiler, PrologueSearchStopsAtTheSectionEnd)
{
    // A prologue whose last bytes lie beyond the section is still read from
    // the file; the search ends where the section's bytes end.
    RawImage image({ 0x00, 0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x55, 0x8B, 0xEC, 0x83, 0xC4 });
    image.section(0x1000, 0, 6, SectRead | SectExecute);
    EXPECT_EQ(searchStarts(&image.binary, 0x1000), std::vector<uint64_t>{ 0x1001 });
    Address outside = addr(0x5000);
    EXPECT_FALSE(getX86Processor()->findFunctionStart(outside, &image.binary));
    // Fewer bytes left in the file than the pattern needs: false.
    RawImage shortFile({ 0x00, 0x55, 0x8B, 0xEC });
    shortFile.section(0x1000, 0, 4, SectRead | SectExecute);
    EXPECT_TRUE(searchStarts(&shortFile.binary, 0x1000).empty());
}

// A small Visual Basic program image at 0x400000 (one section of 0x1000
// bytes): entry code, header, project information, object table, one
// object with three controls, the first with an event table.
class VBImage {
public:
    Bytes bytes = Bytes(0x1000, 0);

    VBImage()
    {
        put8(0x000, 0x68);
        put(0x001, 0x400100);
        put8(0x005, 0xE8);
        memcpy(&bytes[0x100], "VB5!", 4);
        put(0x130, 0x400200);
        put(0x204, 0x400300);   // object table
        put(0x20C, 0x400010);   // code start
        put(0x210, 0x400050);   // code end
        put(0x220, 0x400060);   // data start
        put(0x330, 0x400400);   // object descriptors
        put(0x400, 0x400500);   // object information
        put(0x418, 0x400600);   // object name
        strcpy((char *)&bytes[0x600], "Form1");
        strcpy((char *)&bytes[0x610], "Cmd");
        put(0x558, 3);          // controls
        put(0x55C, 0x400700);
        put(0x720, 0x400610);   // first control: named, with events
        put(0x718, 0x400800);
        put(0x818, 0x400030);   // event word 6
        put(0x824, 0x400040);   // event word 9
    }
    void put(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes[at + i] = (uint8_t)(v >> (8 * i));
    }
    void put8(size_t at, uint8_t v) { bytes[at] = v; }
};

static std::vector<std::pair<uint64_t, uint32_t>> labelsNamed(BinaryFile &file, const char *name)
{
    std::vector<std::pair<uint64_t, uint32_t>> found;
    SymbolList list;
    file.symbols.findSymbols(name, list);
    for (int i = 0; i < list.count(); i++)
        found.push_back({ list.at(i)->location.address.value(), static_cast<Label *>(list.at(i))->flags });
    list.release();
    return found;
}

TEST(Compiler, VisualBasicProgramIsRecognisedAndLabelled)
{
    VBImage vb;
    RawImage image(vb.bytes);
    image.section(0x400000, 0, 0x1000, SectRead | SectWrite | SectExecute);
    Label *entry = image.binary.symbols.newLabel(addr(0x400000), "_entry_");
    X86Processor *cpu = static_cast<X86Processor *>(getX86Processor());
    EXPECT_EQ(cpu->selectCompiler(addr(0x400000), &image.binary), 1);
    ASSERT_NE(cpu->currentCompiler, nullptr);
    EXPECT_EQ(cpu->currentCompiler->name.compare("msvb6"), 0);
    EXPECT_EQ(entry->flags & LabelData, (uint32_t)LabelData);

    typedef std::vector<std::pair<uint64_t, uint32_t>> Found;
    struct Case { const char *name; Found want; } cases[] = {
        { "_vb_code_start_", { { 0x400020, LabelProcEntry } } },
        { "_vb_code_end_", { { 0x400050, LabelData } } },
        { "_vb_exc_handler_", {} },
        { "_vb_data_start_", { { 0x400060, LabelData } } },
        { "_vb_project_root_", { { 0x400300, LabelData } } },
        { "_vb_tree_root_", { { 0x400300, LabelData } } },
        { "_vb_Module_Info_Form1_", { { 0x400400, LabelData } } },
        { "_vb_Module_Descr_Form1_", { { 0x400500, LabelData } } },
        { "_vb_For_Descr_Form1_", { { 0x400500, LabelData } } },
        { "_vb_Form1.Cmd_", { { 0x400700, LabelData } } },
        { "_vb_Form1._1_", { { 0x400728, LabelData } } },
        { "_vb_Form1._2_", { { 0x400750, LabelData } } },
        { "_vb_Form1.Cmd_._6_", { { 0x400030, LabelProcEntry } } },
        { "_vb_Form1.Cmd_._9_", { { 0x400040, LabelProcEntry } } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(labelsNamed(image.binary, c.name), c.want) << c.name;
}

TEST(Compiler, VisualBasicCountsStayInsideTheirSection)
{
    VBImage vb;
    vb.put(0x558, 0x7FFFFFFF);
    vb.put(0x55C, 0x400F00);   // room for six controls before the end
    RawImage image(vb.bytes);
    image.section(0x400000, 0, 0x1000, SectRead | SectExecute);
    X86VBCompiler compiler("msvb6");
    EXPECT_TRUE(compiler.recognise(addr(0x400000), &image.binary));
    EXPECT_EQ(labelsNamed(image.binary, "_vb_Form1._5_").size(), 1u);
    EXPECT_TRUE(labelsNamed(image.binary, "_vb_Form1._6_").empty());
}

TEST(Compiler, OtherProgramsAreNotVisualBasic)
{
    struct Case { const char *what; size_t at; uint8_t byte; } cases[] = {
        { "no call after the push", 0x005, 0x90 },
        { "no push", 0x000, 0x90 },
        { "another signature", 0x103, '6' },
    };
    for (const Case &c : cases) {
        VBImage vb;
        vb.put8(c.at, c.byte);
        RawImage image(vb.bytes);
        image.section(0x400000, 0, 0x1000, SectRead | SectExecute);
        X86Processor *cpu = static_cast<X86Processor *>(getX86Processor());
        EXPECT_EQ(cpu->selectCompiler(addr(0x400000), &image.binary), 1);
        EXPECT_EQ(cpu->currentCompiler->name.compare("msvc6"), 0) << c.what;
        EXPECT_TRUE(labelsNamed(image.binary, "_vb_code_start_").empty()) << c.what;
    }
    // An entry outside any code section is not recognised either.
    VBImage vb;
    RawImage image(vb.bytes);
    image.section(0x400000, 0, 0x1000, SectRead);
    X86VBCompiler compiler("msvb6");
    EXPECT_FALSE(compiler.recognise(addr(0x400000), &image.binary));
}

TEST(Compiler, DemangleCopiesTheName)
{
    X86Compiler compiler("msvc6");
    String out("old");
    compiler.demangle(String("_main"), out);
    EXPECT_STREQ(out.c_str(), "_main");
    compiler.demangle(String(), out);
    EXPECT_STREQ(out.c_str(), "");
}

// Programs linked by Microsoft's linker (lld-link writes its version) take
// a method's object in ecx; the GNU linker's do not, nor do ELF programs or
// x86-64 ones, whose methods take it as an ordinary first argument.
TEST(Compiler, MicrosoftProgramsPassTheObjectInEcx)
{
    struct Case { const char *fixture; bool microsoft; } cases[] = {
        { "msvcpp.exe", true }, { "msvc6.exe", true }, { "framespe32_O2.exe", false },
        { "framespe64_O2.exe", false }, { "prologues", false },
    };
    for (const Case &c : cases) {
        std::unique_ptr<BinaryFile> file(openBinaryFile(fixtureFile(c.fixture).c_str()));
        ASSERT_TRUE(file) << c.fixture;
        file->loadSegments();
        file->loadLibraries();
        bool wide = std::string(file->cpuName()) == "x86_64";
        Processor *cpu = wide ? getX64Processor() : getX86Processor();
        CallingConvention *methods = cpu->methodConvention(file.get());
        EXPECT_EQ(methods != nullptr, c.microsoft) << c.fixture;
        if (methods) {
            EXPECT_STREQ(methods->name.c_str(), "__thiscall");
        }
    }
}
