// DWARF import into the program database: the fixtures compared with
// readelf and gdb, and small crafted units for the hooks' rules and for
// references that a damaged file makes loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "formats/Demangler.h"
#include "formats/ELFFile.h"
#include "formats/dwarf/DwarfImport.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"
#include "tests/formats/DwarfTestUtil.h"

namespace {

// A fixture opened as the project opens it: processor first, then the file
// map, whose step runs the DWARF pass.
struct ImportedElf {
    BinaryFile *file = nullptr;
    explicit ImportedElf(const std::string &path, Processor *cpu = getX86Processor())
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
        file = openBinaryFile(path.c_str());
        if (file) {
            file->setProcessor(cpu);
            file->loadSegments();
            file->buildFileMap();
        }
        fflush(stdout);
        testing::internal::GetCapturedStdout();
    }
    ~ImportedElf() { delete file; }
    SymbolTable &table() { return file->symbols; }
};

// Crafted ".debug_info" and ".debug_abbrev" of units with address size 4.
// Entries are labelled; FORM_ref4 references to labels are patched in when
// the sections are built, so they may point forward.
struct CraftedDwarf {
    Bytes abbrevs, body;
    uint32_t nextCode = 1;
    std::map<std::string, uint32_t> labels;
    std::vector<std::pair<size_t, std::string>> fixups;
    std::vector<size_t> unitStarts;

    uint32_t abbrev(uint32_t tag, bool children, std::vector<std::pair<uint32_t, uint32_t>> attributes)
    {
        uint32_t code = nextCode++;
        abbrevs.uleb(code).uleb(tag).u8(children ? 1 : 0);
        for (auto &a : attributes)
            abbrevs.uleb(a.first).uleb(a.second);
        abbrevs.u8(0).u8(0);
        return code;
    }
    CraftedDwarf &unit()
    {
        unitStarts.push_back(body.size());
        body.u32(0).u16(2).u32(0).u8(4);
        return *this;
    }
    CraftedDwarf &die(uint32_t code, const char *label = nullptr)
    {
        if (label)
            labels[label] = (uint32_t)body.size();
        body.uleb(code);
        return *this;
    }
    CraftedDwarf &ref(const char *label)
    {
        fixups.push_back({body.size(), label});
        body.u32(0);
        return *this;
    }
    CraftedDwarf &end()
    {
        body.u8(0);
        return *this;
    }
    std::vector<uint8_t> info()
    {
        std::vector<uint8_t> out = body.v;
        auto put32 = [&](size_t at, uint32_t x) {
            for (int i = 0; i < 4; i++)
                out[at + i] = (uint8_t)(x >> (8 * i));
        };
        // References are unit-relative; every unit here is read alone, so
        // a label's unit is the one it lies in.
        for (auto &f : fixups) {
            uint32_t target = labels.at(f.second);
            size_t unitStart = 0;
            for (size_t s : unitStarts)
                if (s <= target)
                    unitStart = s;
            put32(f.first, target - (uint32_t)unitStart);
        }
        for (size_t i = 0; i < unitStarts.size(); i++) {
            size_t end = i + 1 < unitStarts.size() ? unitStarts[i + 1] : out.size();
            put32(unitStarts[i], (uint32_t)(end - unitStarts[i] - 4));
        }
        return out;
    }
};

// Runs the DWARF pass over crafted sections into a file object of our own
// with the given processor, as the ELF reader would.
struct CraftedImport {
    ELFFile target{"crafted"};
    int result = 0;

    CraftedImport(CraftedDwarf &dwarf, Processor *cpu, std::vector<ElfSection> extra = {})
    {
        std::vector<ElfSection> sections = {{".debug_info", dwarf.info()},
                                            {".debug_abbrev", dwarf.abbrevs.v}};
        for (auto &s : extra)
            sections.push_back(s);
        TempFile elf(buildElf32(sections));
        target.setProcessor(cpu);
        DwarfReader::currentFile = &target;
        fflush(stdout);
        testing::internal::CaptureStdout();
        result = runDwarfReader(elf.path);
        fflush(stdout);
        testing::internal::GetCapturedStdout();
        DwarfReader::currentFile = nullptr;
    }
    SymbolTable &table() { return target.symbols; }

    Type *type(const char *label, CraftedDwarf &dwarf)
    {
        return table().findTypeById((int)dwarf.labels.at(label));
    }
    Function *function(const char *name)
    {
        SymbolList found;
        if (table().findSymbols(name, found))
            for (int i = 0; i < found.count(); i++)
                if (found.at(i)->kind == SymFunction)
                    return static_cast<Function *>(found.at(i));
        return nullptr;
    }
};

std::string printed(const Type *t)
{
    String text;
    Type::print(t, text, false, false);
    return text.c_str();
}

Bytes block(std::vector<uint8_t> ops)
{
    Bytes b;
    b.u8((unsigned)ops.size());
    b.raw(ops);
    return b;
}

// ---------------------------------------------------------------------------
// readelf's view of a fixture's ".debug_info": entries with their tag and
// the attributes this test needs.

struct ToolEntry {
    std::string tag;
    std::map<std::string, std::string> attrs;
};

std::map<uint32_t, ToolEntry> readelfEntries(const std::string &path)
{
    std::map<uint32_t, ToolEntry> entries;
    std::istringstream in(runTool("readelf --debug-dump=info '" + path + "' 2>/dev/null"));
    std::regex entryLine(R"(^ *<\d+><([0-9a-f]+)>: Abbrev Number: \d+ \((DW_TAG_\w+)\))");
    std::regex attrLine(R"(^ *<[0-9a-f]+> +(DW_AT_\w+) *: (.*)$)");
    std::string line;
    ToolEntry *current = nullptr;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, entryLine)) {
            current = &entries[(uint32_t)std::stoul(m[1], nullptr, 16)];
            current->tag = m[2];
        } else if (current && std::regex_search(line, m, attrLine)) {
            std::string value = m[2];
            size_t cut = value.find("): ");
            if (value.rfind("(indirect string", 0) == 0 && cut != std::string::npos)
                value = value.substr(cut + 3);
            while (!value.empty() && isspace((unsigned char)value.back()))
                value.pop_back();
            current->attrs[m[1]] = value;
        }
    }
    return entries;
}

uint32_t refOf(const std::string &value)
{
    return (uint32_t)std::stoul(value.substr(value.find("0x")), nullptr, 16);
}

// Whether a readelf attribute refers to another subprogram entry: a
// definition's link to its declaration or to its abstract instance. The
// sibling link is no such reference.
bool isSubprogramLink(const std::map<uint32_t, ToolEntry> &entries, const std::string &name,
                      const std::string &value)
{
    if (name == "DW_AT_sibling" || value.rfind("<0x", 0) != 0)
        return false;
    auto target = entries.find(refOf(value));
    return target != entries.end() && target->second.tag == "DW_TAG_subprogram";
}

// gdb's member offsets of a structure: name -> offset.
std::map<std::string, int> gdbMemberOffsets(const std::string &path, const std::string &type)
{
    std::map<std::string, int> members;
    std::istringstream in(runTool("gdb -nx -batch -ex 'ptype/o " + type + "' '" + path + "' 2>/dev/null"));
    std::regex memberLine(R"(^/\* +(\d+) +\| +\d+ \*/ +(.*)$)");
    std::regex nameAtEnd(R"((\w+)(\[\d+\])*;$)");
    std::string line;
    int depth = 0, pending = -1;
    std::smatch m;
    while (std::getline(in, line)) {
        if (depth == 1 && std::regex_search(line, m, memberLine)) {
            std::string rest = m[2];
            int offset = std::stoi(m[1]);
            std::smatch n;
            if (rest.back() == '{')
                pending = offset;
            else if (std::regex_search(rest, n, nameAtEnd))
                members[n[1]] = offset;
        } else if (depth == 2 && pending >= 0 && line.find('}') != std::string::npos) {
            std::smatch n;
            if (std::regex_search(line, n, nameAtEnd))
                members[n[1]] = pending;
            pending = -1;
        }
        for (char c : line)
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    }
    return members;
}

} // namespace

// ---------------------------------------------------------------------------
// Fixtures.

// Every subprogram with a pc range is a listed function of that name (the
// linkage name where the entry or the one it completes has one) over the
// same range; every unit is one module of its name.
TEST(DwarfImport, FunctionsAndModulesMatchReadelf)
{
    for (const char *name : {"dwarf2_c_O0", "dwarf3_c_O2", "dwarf2_cpp_O0", "dwarf3_cpp_O2"}) {
        SCOPED_TRACE(name);
        std::string path = fixturePath(name);
        std::map<uint32_t, ToolEntry> entries = readelfEntries(path);
        ASSERT_FALSE(entries.empty());

        std::map<uint64_t, std::pair<std::string, uint64_t>> expected;   // low -> (name, size)
        std::vector<std::string> units;
        for (auto &e : entries) {
            const ToolEntry &entry = e.second;
            if (entry.tag == "DW_TAG_compile_unit")
                units.push_back(entry.attrs.at("DW_AT_name"));
            if (entry.tag != "DW_TAG_subprogram" || !entry.attrs.count("DW_AT_low_pc") ||
                !entry.attrs.count("DW_AT_high_pc"))
                continue;
            std::map<std::string, std::string> merged = entry.attrs;
            // The entries it completes or was made from: its declaration,
            // its abstract instance and that one's declaration.
            for (int step = 0; step < 3; step++) {
                auto link = std::find_if(merged.begin(), merged.end(), [&](const auto &a) {
                    return isSubprogramLink(entries, a.first, a.second);
                });
                if (link == merged.end())
                    break;
                uint32_t target = refOf(link->second);
                merged.erase(link);
                for (auto &a : entries.at(target).attrs)
                    merged.insert(a);
            }
            uint64_t low = std::stoull(merged["DW_AT_low_pc"], nullptr, 16);
            uint64_t high = std::stoull(merged["DW_AT_high_pc"], nullptr, 16);
            std::string text = merged.count("DW_AT_MIPS_linkage_name") ? merged["DW_AT_MIPS_linkage_name"]
                                                                       : merged["DW_AT_name"];
            if (low != 0)
                expected[low] = {text, high - low};
        }

        ImportedElf elf(path);
        ASSERT_NE(elf.file, nullptr);
        std::map<uint64_t, std::pair<std::string, uint64_t>> actual;
        for (int i = 0; i < elf.table().functions.count(); i++) {
            Function *f = elf.table().functions.data()[i];
            ASSERT_EQ(f->scopes.count(), 1);
            actual[f->location.address.value()] = {f->linkName->name.c_str(), (uint64_t)f->scopes.data()[0]->size};
            EXPECT_TRUE(f->scopes.data()[0]->base.equals(f->location.address));
        }
        EXPECT_EQ(actual, expected);

        for (const std::string &unit : units) {
            int modules = 0;
            for (int i = 0; i < elf.table().modules.count(); i++)
                modules += elf.table().modules.data()[i]->name.equals(unit.c_str());
            EXPECT_EQ(modules, 1) << unit;
        }
    }
}

// Member offsets as gdb prints them, for both the expression form (DWARF 2)
// and the constant form (DWARF 3) of the offsets; enumerators keep their
// values, arrays their dimensions and, once resolved, their size.
TEST(DwarfImport, TypesMatchGdb)
{
    for (const char *name : {"dwarf2_c_O0", "dwarf3_c_O2"}) {
        SCOPED_TRACE(name);
        std::string path = fixturePath(name);
        ImportedElf elf(path);
        ASSERT_NE(elf.file, nullptr);
        for (const char *structName : {"shape", "point"}) {
            std::map<std::string, int> expected = gdbMemberOffsets(path, std::string("struct ") + structName);
            ASSERT_FALSE(expected.empty()) << structName;
            Type *t = elf.table().findType(structName);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->kind, TypeStruct);
            std::map<std::string, int> actual;
            for (int i = 0; i < t->members.count(); i++)
                actual[t->members.data()[i]->name.c_str()] = t->members.data()[i]->offset;
            EXPECT_EQ(actual, expected) << structName;
        }
        Type *shape = elf.table().findType("shape");
        TypeMember *corners = shape->findMember("corners", false);
        ASSERT_NE(corners, nullptr);
        ASSERT_EQ(corners->type->kind, TypeArray);
        EXPECT_EQ(corners->type->dimCount, 1);
        EXPECT_EQ(corners->type->dims[0], 4);
        EXPECT_EQ(corners->type->size, 32);
        EXPECT_EQ(printed(shape->findMember("next", false)->type), "struct shape*");

        Type *colour = elf.table().findType("colour");
        ASSERT_NE(colour, nullptr);
        ASSERT_EQ(colour->members.count(), 3);
        EXPECT_EQ(colour->members.data()[1]->offset, 5);
        EXPECT_EQ(colour->members.data()[2]->offset, 6);
        Type *ratio = elf.table().findVariable("ratio")->type;
        EXPECT_EQ(ratio->kind, TypeFloat);
        EXPECT_EQ(ratio->size, 8);
    }
}

// Parameters and locals of the unoptimised fixture: the frame base is a
// location list starting with esp + 4 at the entry, so the frame-base
// offset is 8 and a DW_OP_fbreg n becomes n + 8 + 4 (the return address).
// Globals and static locals are data symbols at their addresses; line
// records answer the lines of the line program.
TEST(DwarfImport, VariablesAndLinesOfTheUnoptimisedFixture)
{
    std::string path = fixturePath("dwarf2_c_O0");
    std::map<uint32_t, ToolEntry> entries = readelfEntries(path);
    ImportedElf elf(path);
    ASSERT_NE(elf.file, nullptr);
    SymbolTable &table = elf.table();
    int sp = getX86Processor()->spRegister();

    int checked = 0;
    Function *function = nullptr;
    for (auto &e : entries) {
        const ToolEntry &entry = e.second;
        if (entry.tag == "DW_TAG_subprogram") {
            SymbolList found;
            function = nullptr;
            if (table.findCodeSymbols(entry.attrs.at("DW_AT_name").c_str(), found))
                for (int i = 0; i < found.count(); i++)
                    if (found.at(i)->kind == SymFunction)
                        function = static_cast<Function *>(found.at(i));
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(function->callingConvention, getX86Processor()->findCallingConvention("_cdecl"));
            EXPECT_EQ(function->declLine, std::stoi(entry.attrs.at("DW_AT_decl_line")));
            ASSERT_NE(function->sourceFile, nullptr);
            EXPECT_TRUE(function->sourceFile->name.equals(entries.begin()->second.attrs.at("DW_AT_name").c_str()));
            continue;
        }
        if (entry.tag != "DW_TAG_formal_parameter" && entry.tag != "DW_TAG_variable")
            continue;
        const std::string &where = entry.attrs.at("DW_AT_location");
        std::smatch m;
        const std::string name = entry.attrs.at("DW_AT_name");
        if (std::regex_search(where, m, std::regex(R"(DW_OP_addr: ([0-9a-f]+))"))) {
            Variable *v = table.findVariable(name.c_str());
            ASSERT_NE(v, nullptr) << name;
            EXPECT_EQ(v->location.kind, LocAddress);
            EXPECT_EQ(v->location.address.value(), std::stoull(m[1], nullptr, 16)) << name;
            continue;
        }
        if (!std::regex_search(where, m, std::regex(R"(DW_OP_fbreg: (-?\d+))")))
            continue;
        ASSERT_NE(function, nullptr);
        Variable *v = nullptr;
        if (entry.tag == "DW_TAG_formal_parameter") {
            for (int i = 0; i < function->parameters.count(); i++)
                if (!strcmp(function->parameters.data()[i]->nameText(), name.c_str()))
                    v = function->parameters.data()[i];
        } else {
            v = static_cast<Variable *>(function->scopes.data()[0]->findSymbol(name.c_str()));
        }
        ASSERT_NE(v, nullptr) << name;
        ASSERT_EQ(v->locations.count(), 1);
        const Location *l = v->locations.data()[0]->location;
        EXPECT_EQ(l->kind, LocFrameBase) << name;
        EXPECT_EQ(l->reg, sp);
        // The frame base is esp + 4 at the entry: 4 above the engine's
        // frame offsets, which count from esp at the entry.
        EXPECT_EQ(l->value, std::stoi(m[1]) + 4) << name;
        EXPECT_EQ(v->type, table.findTypeById((int)refOf(entry.attrs.at("DW_AT_type"))));
        checked++;
    }
    EXPECT_EQ(checked, 8);   // 2 + 2 + 2 parameters, total and i

    // Addresses with a single row in the line program.
    std::istringstream lines(runTool("readelf --debug-dump=decodedline '" + path + "' 2>/dev/null"));
    std::regex rowLine(R"(^dwarf\.c +(\d+) +0x([0-9a-f]+))");
    std::map<uint64_t, std::vector<int>> rows;
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, rowLine))
            rows[std::stoull(m[2], nullptr, 16)].push_back(std::stoi(m[1]));
    ASSERT_GT(rows.size(), 20u);
    // The last record has no length: no address maps to it.
    rows.erase(std::prev(rows.end()));
    for (auto &r : rows) {
        if (r.second.size() != 1)
            continue;
        Address a;
        a.setValue(r.first);
        LineRecord *record = table.findLineAt(a);
        ASSERT_NE(record, nullptr) << std::hex << r.first;
        EXPECT_EQ(record->line, r.second[0]) << std::hex << r.first;
    }
}

// ---------------------------------------------------------------------------
// Crafted units.

// Types by entry offset: a pointer read before its target names itself from
// the target's empty form and keeps the very object the target's hook
// completes; unnamed members count from 1 per aggregate; arrays get their
// dimensions from subranges and their size from the resolving pass;
// enumerators keep their value in the offset; bases are named after their
// type; unnamed units are numbered on across units and files.
TEST(DwarfImport, TypesOfACraftedUnit)
{
    CraftedDwarf d;
    uint32_t cu = d.abbrev(TAG_compile_unit, true, {});
    uint32_t base = d.abbrev(TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}, {AT_encoding, FORM_data1}});
    uint32_t pointer = d.abbrev(TAG_pointer_type, false, {{AT_byte_size, FORM_data1}, {AT_type, FORM_ref4}});
    uint32_t structure = d.abbrev(TAG_structure_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}});
    uint32_t classType = d.abbrev(TAG_class_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}});
    uint32_t unnamedMember = d.abbrev(TAG_member, false, {{AT_type, FORM_ref4}, {AT_data_member_location, FORM_block1}});
    uint32_t member = d.abbrev(TAG_member, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_data_member_location, FORM_block1}});
    uint32_t array = d.abbrev(TAG_array_type, true, {{AT_type, FORM_ref4}});
    uint32_t subrange = d.abbrev(TAG_subrange_type, false, {{AT_upper_bound, FORM_data1}});
    uint32_t enumeration = d.abbrev(TAG_enumeration_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}});
    uint32_t enumerator = d.abbrev(TAG_enumerator, false, {{AT_name, FORM_string}, {AT_const_value, FORM_sdata}});
    uint32_t typedefType = d.abbrev(TAG_typedef, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}});
    uint32_t constType = d.abbrev(TAG_const_type, false, {{AT_type, FORM_ref4}});
    uint32_t inheritance = d.abbrev(TAG_inheritance, false, {{AT_type, FORM_ref4}, {AT_data_member_location, FORM_block1}});
    uint32_t memberOutside = d.abbrev(TAG_member, false, {{AT_name, FORM_string}});

    d.unit().die(cu);
    d.die(pointer, "pointer").body.u8(4);
    d.ref("S");
    d.die(memberOutside).body.str("stray");
    d.die(structure, "S").body.str("S").u8(8);
    d.die(unnamedMember).ref("int").body.raw(block({0x23, 0}).v);
    d.die(unnamedMember).ref("int").body.raw(block({0x23, 4}).v);
    d.end();
    d.die(structure, "T").body.str("T").u8(4);
    d.die(unnamedMember).ref("int").body.raw(block({0x23, 0}).v);
    d.end();
    d.die(base, "int").body.str("int").u8(4).u8(5);
    d.die(base, "float").body.str("float").u8(4).u8(4);
    d.die(array, "array").ref("int");
    d.die(subrange).body.u8(9);
    d.end();
    d.die(enumeration, "E").body.str("E").u8(4);
    d.die(enumerator).body.str("A").sleb(0);
    d.die(enumerator).body.str("B").sleb(-3);
    d.end();
    d.die(typedefType, "myint").body.str("myint");
    d.ref("int");
    d.die(constType, "constS").ref("S");
    d.die(pointer, "toConstS").body.u8(4);
    d.ref("constS");
    d.die(constType, "constPointer").ref("toConstS");
    d.die(classType, "D").body.str("D").u8(12);
    d.die(inheritance).ref("S").body.raw(block({0x23, 0}).v);
    d.die(member).body.str("d");
    d.ref("int").body.raw(block({0x23, 8}).v);
    d.end();
    d.end();
    d.unit().die(cu).end();

    int before = DwarfImport::unitCounter;
    CraftedImport run(d, getX86Processor());
    ASSERT_EQ(run.result, 0);

    Type *s = run.type("S", d), *ptr = run.type("pointer", d), *intType = run.type("int", d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ptr->kind, TypePointer);
    EXPECT_EQ(ptr->target, s);
    EXPECT_STREQ(ptr->name.c_str(), "_None*");
    EXPECT_EQ(printed(ptr), "struct S*");
    // C++'s "this" in a const method: a constant pointer to a constant.
    EXPECT_EQ(printed(run.type("constPointer", d)), "const struct S* const");

    struct MemberCase { const char *type; int index; const char *name; int offset; };
    for (const MemberCase &c : std::vector<MemberCase>{{"S", 0, "field_1", 0}, {"S", 1, "field_2", 4},
                                                      {"T", 0, "field_1", 0}, {"E", 0, "A", 0},
                                                      {"E", 1, "B", -3}, {"D", 0, "d", 8}}) {
        Type *t = run.type(c.type, d);
        ASSERT_GT(t->members.count(), c.index) << c.type;
        EXPECT_STREQ(t->members.data()[c.index]->name.c_str(), c.name) << c.type;
        EXPECT_EQ(t->members.data()[c.index]->offset, c.offset) << c.type;
    }
    EXPECT_EQ(s->members.count(), 2);   // the stray member joined nothing
    EXPECT_EQ(s->members.data()[0]->type, intType);
    EXPECT_EQ(run.type("E", d)->kind, TypeEnum);
    EXPECT_EQ(run.type("T", d)->classMask, 15);
    EXPECT_EQ(intType->kind, TypeInteger);
    EXPECT_EQ(run.type("float", d)->kind, TypeFloat);

    Type *typedefT = run.type("myint", d);
    EXPECT_EQ(typedefT->kind, TypeTypedef);
    EXPECT_EQ(typedefT->target, intType);
    EXPECT_STREQ(typedefT->name.c_str(), "myint");
    Type *constS = run.type("constS", d);
    EXPECT_EQ(constS->kind, TypeTypedef);
    EXPECT_STREQ(constS->name.c_str(), "const struct S");

    Type *derived = run.type("D", d);
    EXPECT_EQ(derived->kind, TypeStruct);
    ASSERT_EQ(derived->bases.count(), 1);
    EXPECT_STREQ(derived->bases.data()[0]->name.c_str(), "_base_S");
    EXPECT_EQ(derived->bases.data()[0]->type, s);

    Type *arrayT = run.type("array", d);
    EXPECT_EQ(arrayT->kind, TypeArray);
    EXPECT_EQ(arrayT->dimCount, 1);
    EXPECT_EQ(arrayT->dims[0], 10);
    EXPECT_EQ(arrayT->size, 0);
    run.table().resolveIncompleteTypes();
    EXPECT_EQ(arrayT->size, 40);

    auto moduleNamed = [](SymbolTable &table, const std::string &name) {
        for (int i = 0; i < table.modules.count(); i++)
            if (table.modules.data()[i]->name.equals(name.c_str()))
                return true;
        return false;
    };
    EXPECT_EQ(DwarfImport::unitCounter, before + 2);
    EXPECT_TRUE(moduleNamed(run.table(), "MODULE_" + std::to_string(before + 1)));
    EXPECT_TRUE(moduleNamed(run.table(), "MODULE_" + std::to_string(before + 2)));
    CraftedDwarf next;
    next.abbrev(TAG_compile_unit, true, {});
    next.unit().die(1).end();
    CraftedImport again(next, getX86Processor());
    EXPECT_TRUE(moduleNamed(again.table(), "MODULE_" + std::to_string(before + 3)));
}

// C++ types: a type inside namespaces and classes is named by its C
// identifier with the scopes joined by "__" (an anonymous namespace adds
// nothing); a definition that links back to its declaration
// completes the declaration's own type, read before or after it, so that
// base entries and pointers that reach it either way see one named type
// with members; member names become identifiers.
TEST(DwarfImport, CppTypesOfACraftedUnit)
{
    CraftedDwarf d;
    uint32_t cu = d.abbrev(TAG_compile_unit, true, {});
    uint32_t base = d.abbrev(TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}, {AT_encoding, FORM_data1}});
    uint32_t pointer = d.abbrev(TAG_pointer_type, false, {{AT_byte_size, FORM_data1}, {AT_type, FORM_ref4}});
    uint32_t space = d.abbrev(TAG_namespace, true, {{AT_name, FORM_string}});
    uint32_t anonymous = d.abbrev(TAG_namespace, true, {});
    uint32_t classType = d.abbrev(TAG_class_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}});
    uint32_t declared = d.abbrev(TAG_structure_type, false, {{AT_name, FORM_string}, {AT_declaration, FORM_flag}});
    uint32_t completing = d.abbrev(TAG_structure_type, true, {{AT_declaration_ref, FORM_ref4}, {AT_byte_size, FORM_data1}});
    uint32_t member = d.abbrev(TAG_member, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_data_member_location, FORM_block1}});
    uint32_t inheritance = d.abbrev(TAG_inheritance, false, {{AT_type, FORM_ref4}, {AT_data_member_location, FORM_block1}});
    uint32_t typedefType = d.abbrev(TAG_typedef, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}});

    d.unit().die(cu);
    d.die(base, "int").body.str("int").u8(4).u8(5);
    d.die(space).body.str("geo");
    d.die(declared, "BaseDecl").body.str("Base").u8(1);
    d.die(classType, "Box").body.str("Box").u8(16);
    d.die(inheritance).ref("BaseDecl").body.raw(block({0x23, 0}).v);
    d.die(member).body.str("w");
    d.ref("int").body.raw(block({0x23, 8}).v);
    d.die(classType, "Inner").body.str("Inner").u8(4);
    d.end();
    d.end();
    d.die(space).body.str("detail");
    d.die(typedefType, "length").body.str("length");
    d.ref("int");
    d.die(anonymous);
    d.die(classType, "Hidden").body.str("Hidden").u8(4);
    d.end();
    d.end();
    d.end();
    d.die(declared, "LateDecl").body.str("Late").u8(1);
    d.end();
    d.die(completing, "BaseDef").ref("BaseDecl").body.u8(8);
    d.die(member).body.str("_vptr.Base");
    d.ref("int").body.raw(block({0x23, 0}).v);
    d.die(member).body.str("id");
    d.ref("int").body.raw(block({0x23, 4}).v);
    d.end();
    d.die(pointer, "toBase").body.u8(4);
    d.ref("BaseDef");
    // Used before it is read: it keeps its own type and takes the name.
    d.die(pointer, "toLate").body.u8(4);
    d.ref("LateDef");
    d.die(completing, "LateDef").ref("LateDecl").body.u8(4);
    d.end();
    d.end();

    CraftedImport run(d, getX86Processor());
    ASSERT_EQ(run.result, 0);

    struct NameCase { const char *label; const char *printed; };
    for (const NameCase &c : std::vector<NameCase>{{"BaseDecl", "struct geo__Base"},
                                                   {"Box", "struct geo__Box"},
                                                   {"Inner", "struct geo__Box__Inner"},
                                                   {"length", "geo__detail__length"},
                                                   {"Hidden", "struct geo__detail__Hidden"},
                                                   {"toBase", "struct geo__Base*"},
                                                   {"toLate", "struct geo__Late*"}})
        EXPECT_EQ(printed(run.type(c.label, d)), c.printed) << c.label;

    Type *baseType = run.type("BaseDecl", d);
    EXPECT_EQ(run.type("toBase", d)->target, baseType);
    EXPECT_EQ(baseType->size, 8);
    ASSERT_EQ(baseType->members.count(), 2);
    EXPECT_STREQ(baseType->members.data()[0]->name.c_str(), "_vptr_Base");
    // The derived class finds the base's members through its base entry.
    TypeMember *table = run.type("Box", d)->memberAt(0, true);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->name.c_str(), "_vptr_Base");
}

// Functions: an out-of-line member function takes its name, linkage name
// and type from its declaration; an out-of-line instance takes its
// parameters from the origin once per name; parameters and locals of an
// inlined body are not the function's; locals of lexical blocks join the
// function's first scope; a frame-base offset comes from the frame-base
// list; a static local is a global; a subprogram needs both pc bounds to
// be listed and its low pc to get a label. A global is imported once,
// whatever locals share its name.
TEST(DwarfImport, FunctionsOfACraftedUnit)
{
    CraftedDwarf d;
    uint32_t cu = d.abbrev(TAG_compile_unit, true, {{AT_language, FORM_data1}});
    uint32_t base = d.abbrev(TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}, {AT_encoding, FORM_data1}});
    uint32_t structure = d.abbrev(TAG_structure_type, true, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}});
    uint32_t declaration = d.abbrev(TAG_subprogram, false, {{AT_name, FORM_string}, {AT_MIPS_linkage_name, FORM_string}, {AT_type, FORM_ref4}, {AT_declaration, FORM_flag}});
    uint32_t outOfLine = d.abbrev(TAG_subprogram, true, {{AT_declaration_ref, FORM_ref4}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}, {AT_frame_base, FORM_data4}});
    uint32_t parameter = d.abbrev(TAG_formal_parameter, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_location, FORM_block1}});
    uint32_t variable = d.abbrev(TAG_variable, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}, {AT_location, FORM_block1}});
    uint32_t lexicalBlock = d.abbrev(TAG_lexical_block, true, {});
    uint32_t inlined = d.abbrev(TAG_inlined_subroutine, true, {});
    uint32_t abstractFunction = d.abbrev(TAG_subprogram, true, {{AT_name, FORM_string}, {AT_type, FORM_ref4}});
    uint32_t abstractParameter = d.abbrev(TAG_formal_parameter, false, {{AT_name, FORM_string}, {AT_type, FORM_ref4}});
    uint32_t instance = d.abbrev(TAG_subprogram, true, {{AT_abstract_origin, FORM_ref4}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}});
    uint32_t instanceParameter = d.abbrev(TAG_formal_parameter, false, {{AT_abstract_origin, FORM_ref4}, {AT_location, FORM_block1}});
    uint32_t lowOnly = d.abbrev(TAG_subprogram, false, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}});
    uint32_t noPc = d.abbrev(TAG_subprogram, false, {{AT_name, FORM_string}});
    uint32_t unnamed = d.abbrev(TAG_subprogram, true, {});
    uint32_t memberDeclaration = d.abbrev(TAG_variable, false, {{AT_name, FORM_string}, {AT_declaration, FORM_flag}});
    uint32_t definition = d.abbrev(TAG_variable, false, {{AT_declaration_ref, FORM_ref4}, {AT_location, FORM_block1}});

    d.unit().die(cu).body.u8(DwarfImport::LanguageCPlusPlus);
    d.die(base, "int").body.str("int").u8(4).u8(5);
    d.die(structure).body.str("K").u8(4);
    d.die(declaration, "get").body.str("get").str("_ZN1K3getEv");
    d.ref("int").body.u8(1);
    d.die(memberDeclaration, "count").body.str("count").u8(1);
    d.end();
    d.die(outOfLine).ref("get").body.u32(0x1000).u32(0x1010).u32(0);
    d.die(parameter).body.str("p");
    d.ref("int").body.raw(block({0x91, 0x00}).v);
    d.die(variable).body.str("v");
    d.ref("int").body.raw(block({0x91, 0x6c}).v);   // fbreg -20
    d.die(variable).body.str("s");
    d.ref("int").body.raw(block({0x03, 0x00, 0x20, 0x00, 0x00}).v);
    d.die(lexicalBlock);
    d.die(variable).body.str("w");
    d.ref("int").body.raw(block({0x91, 0x68}).v);
    d.end();
    d.die(inlined);
    d.die(parameter).body.str("q");
    d.ref("int").body.raw(block({0x91, 0x00}).v);
    d.die(variable).body.str("r");
    d.ref("int").body.raw(block({0x91, 0x78}).v);
    d.end();
    d.end();
    d.die(abstractFunction, "inl").body.str("inl");
    d.ref("int");
    d.die(abstractParameter, "a").body.str("a");
    d.ref("int");
    d.end();
    d.die(instance).ref("inl").body.u32(0x1100).u32(0x1120);
    d.die(instanceParameter).ref("a").body.raw(block({0x91, 0x04}).v);
    d.die(instanceParameter).ref("a").body.raw(block({0x91, 0x08}).v);
    d.end();
    d.die(lowOnly).body.str("lowonly").u32(0x1200);
    d.die(noPc).body.str("nopc");
    d.die(unnamed);
    d.die(parameter).body.str("z");
    d.ref("int").body.raw(block({0x91, 0x00}).v);
    d.end();
    d.die(definition).ref("count").body.raw(block({0x03, 0x00, 0x30, 0x00, 0x00}).v);
    d.die(variable).body.str("v");   // a global named like an earlier local
    d.ref("int").body.raw(block({0x03, 0x00, 0x50, 0x00, 0x00}).v);
    d.die(variable).body.str("v");   // and the same global again
    d.ref("int").body.raw(block({0x03, 0x00, 0x60, 0x00, 0x00}).v);
    d.end();

    Bytes loc;   // the frame-base list: esp + 8, then the end
    loc.u32(0x1000).u32(0x1010).u16(2).u8(0x74).u8(0x08).u32(0).u32(0);
    CraftedImport run(d, getX86Processor(), {{".debug_loc", loc.v}});
    ASSERT_EQ(run.result, 0);
    SymbolTable &table = run.table();
    Type *intType = run.type("int", d);

    String demangled;
    demangleGcc(String("_ZN1K3getEv"), demangled);
    Address at;
    at.setValue(0x1000);
    Function *get = table.findFunctionStartingAt(at);
    ASSERT_NE(get, nullptr);
    EXPECT_STREQ(get->nameText(), demangled.c_str());
    EXPECT_STREQ(get->linkName->name.c_str(), "_ZN1K3getEv");
    EXPECT_EQ(get->returnType, intType);
    EXPECT_EQ(get->callingConvention, getX86Processor()->findCallingConvention("__gccthiscall"));
    EXPECT_EQ(get->scopes.data()[0]->size, 0x10);
    ASSERT_NE(table.labelAt(at), nullptr);

    ASSERT_EQ(get->parameters.count(), 1);
    EXPECT_STREQ(get->parameters.data()[0]->nameText(), "p");
    // The frame base esp + 8 lies 8 above esp at the entry.
    EXPECT_EQ(get->parameters.data()[0]->locations.data()[0]->location->value, 8 + 0);
    Scope *locals = get->scopes.data()[0];
    ASSERT_EQ(locals->symbols.count(), 2);   // v and w; not s, q or r
    Variable *v = static_cast<Variable *>(locals->findSymbol("v"));
    ASSERT_NE(v, nullptr);
    const Location *where = v->locations.data()[0]->location;
    EXPECT_EQ(where->kind, LocFrameBase);
    EXPECT_EQ(where->reg, getX86Processor()->spRegister());
    EXPECT_EQ(where->value, -12);   // 8 - 20
    EXPECT_EQ(v->type, intType);
    EXPECT_NE(locals->findSymbol("w"), nullptr);
    Variable *s = table.findVariable("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->location.address.value(), 0x2000u);
    EXPECT_EQ(table.findVariable("q"), nullptr);

    at.setValue(0x1100);
    Function *instanceFunction = table.findFunctionStartingAt(at);
    ASSERT_NE(instanceFunction, nullptr);
    EXPECT_STREQ(instanceFunction->nameText(), "inl");
    EXPECT_EQ(instanceFunction->returnType, intType);
    ASSERT_EQ(instanceFunction->parameters.count(), 1);
    EXPECT_STREQ(instanceFunction->parameters.data()[0]->nameText(), "a");
    EXPECT_EQ(instanceFunction->parameters.data()[0]->type, intType);

    at.setValue(0x1200);
    Function *low = run.function("lowonly");
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->location.address.value(), 0x1200u);
    EXPECT_EQ(table.functions.indexOf(low), -1);
    ASSERT_NE(table.labelAt(at), nullptr);
    Function *none = run.function("nopc");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->location.kind, LocNowhere);
    EXPECT_EQ(table.functions.indexOf(none), -1);

    // The out-of-class definition of a static member imports nothing.
    at.setValue(0x3000);
    EXPECT_EQ(table.findVariableAt(at), nullptr);
    EXPECT_EQ(table.findVariable("count"), nullptr);
    EXPECT_EQ(table.findVariable("z"), nullptr);
    at.setValue(0x5000);
    EXPECT_NE(table.findVariableAt(at), nullptr);
    at.setValue(0x6000);
    EXPECT_EQ(table.findVariableAt(at), nullptr);
    EXPECT_EQ(table.functions.count(), 2);
}

// The calling convention by processor and unit language, and the frame-base
// location by pointer size: "__linux" where the processor has it, else
// "__gccthiscall" for C++ and "_cdecl" for the rest; a processor without
// any of them gives none. A frame-base offset of 0 (no frame-base list)
// leaves DW_OP_fbreg -20 plus the return-address size.
TEST(DwarfImport, ConventionsAndReturnAddressSizeByProcessor)
{
    UnknownCPU unknown;
    struct Case {
        Processor *cpu;
        int language;
        const char *convention;
        int64_t local;
    };
    for (const Case &c : std::vector<Case>{{getX86Processor(), 1, "_cdecl", -16},
                                           {getX86Processor(), DwarfImport::LanguageCPlusPlus, "__gccthiscall", -16},
                                           {getX64Processor(), 1, "__linux", -12},
                                           {getX64Processor(), DwarfImport::LanguageCPlusPlus, "__linux", -12},
                                           {&unknown, 1, nullptr, -16}}) {
        SCOPED_TRACE(c.cpu->name.c_str());
        SCOPED_TRACE(c.language);
        CraftedDwarf d;
        uint32_t cu = d.abbrev(TAG_compile_unit, true, {{AT_language, FORM_data1}});
        uint32_t function = d.abbrev(TAG_subprogram, true, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}});
        uint32_t variable = d.abbrev(TAG_variable, false, {{AT_name, FORM_string}, {AT_location, FORM_block1}});
        d.unit().die(cu).body.u8((unsigned)c.language);
        d.die(function).body.str("f").u32(0x1000).u32(0x1008);
        d.die(variable).body.str("x").raw(block({0x91, 0x6c}).v);
        d.end().end();
        CraftedImport run(d, c.cpu);
        Function *f = run.function("f");
        ASSERT_NE(f, nullptr);
        if (c.convention) {
            ASSERT_NE(f->callingConvention, nullptr);
            EXPECT_STREQ(f->callingConvention->name.c_str(), c.convention);
        } else {
            EXPECT_EQ(f->callingConvention, nullptr);
        }
        Symbol *x = f->scopes.data()[0]->findSymbol("x");
        ASSERT_NE(x, nullptr);
        const Location *where = static_cast<Variable *>(x)->locations.data()[0]->location;
        EXPECT_EQ(where->kind, LocFrameBase);
        EXPECT_EQ(where->value, c.local);
    }
}

// References that form cycles (a crafted file) are followed a bounded number
// of times; a reference past the section ends the pass, and what was
// imported before it stays.
TEST(DwarfImport, ReferenceCyclesAndBadReferences)
{
    CraftedDwarf d;
    uint32_t cu = d.abbrev(TAG_compile_unit, true, {});
    uint32_t origin = d.abbrev(TAG_variable, false, {{AT_abstract_origin, FORM_ref4}, {AT_location, FORM_block1}});
    uint32_t named = d.abbrev(TAG_variable, false, {{AT_name, FORM_string}, {AT_abstract_origin, FORM_ref4}, {AT_declaration_ref, FORM_ref4}});
    uint32_t function = d.abbrev(TAG_subprogram, true, {{AT_declaration_ref, FORM_ref4}, {AT_abstract_origin, FORM_ref4}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}});
    uint32_t parameter = d.abbrev(TAG_formal_parameter, false, {{AT_abstract_origin, FORM_ref4}});
    uint32_t base = d.abbrev(TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}, {AT_encoding, FORM_data1}});
    uint32_t pointer = d.abbrev(TAG_pointer_type, false, {{AT_type, FORM_ref4}});
    d.unit().die(cu);
    d.die(origin, "x").ref("y").body.raw(block({0x03, 0x00, 0x40, 0x00, 0x00}).v);
    d.die(named, "y").body.str("cyc");
    d.ref("x").ref("y");
    d.die(function, "f").ref("f").ref("f").body.u32(0x1000).u32(0x1010);
    d.die(parameter, "p").ref("p");
    d.end();
    d.die(base, "int").body.str("int").u8(4).u8(5);
    d.die(pointer, "self").ref("self");
    d.end();
    d.unit().die(cu);
    d.die(base).body.str("kept").u8(2).u8(5);
    d.die(function).body.u32(0x7FFFFF00).u32(0x7FFFFF00).u32(0x1100).u32(0x1110);
    d.die(base).body.str("lost").u8(2).u8(5);
    d.end();

    {
        CraftedImport run(d, getX86Processor());
        EXPECT_EQ(run.result, -1);   // ended by the reference past the section
        Variable *cyc = run.table().findVariable("cyc");
        ASSERT_NE(cyc, nullptr);
        EXPECT_EQ(cyc->location.address.value(), 0x4000u);
        EXPECT_EQ(run.table().functions.count(), 1);
        EXPECT_EQ(printed(run.type("self", d)).rfind("_Recursive*", 0), 0u);
        EXPECT_NE(run.table().findType("kept"), nullptr);
        EXPECT_EQ(run.table().findType("lost"), nullptr);
    }
    // The pass above ended inside a unit, and its file is gone: the next
    // pass, whose unit has no compile-unit entry, must not end that unit.
    CraftedDwarf next;
    uint32_t lone = next.abbrev(TAG_base_type, false, {{AT_name, FORM_string}, {AT_byte_size, FORM_data1}, {AT_encoding, FORM_data1}});
    next.unit().die(lone).body.str("lone").u8(4).u8(5);
    CraftedImport again(next, getX86Processor());
    EXPECT_EQ(again.result, 0);
    EXPECT_NE(again.table().findType("lone"), nullptr);
    EXPECT_EQ(again.table().modules.count(), 0);
}

// A line program (version 2, opcode base 13) over one file "h.h" with a row
// at each of the addresses, lines from first on, and the sequence's end
// (which makes no row: the last row has no length).
static Bytes craftedLines(const std::vector<uint32_t> &addresses, int first)
{
    Bytes header;
    header.u8(1).u8(1).u8(0xFB).u8(14).u8(13);
    for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
        header.u8(n);
    header.u8(0).str("h.h").uleb(0).uleb(0).uleb(0).u8(0);
    Bytes program;
    for (size_t i = 0; i < addresses.size(); i++)
        program.u8(0).uleb(5).u8(2).u32(addresses[i]).u8(3).sleb(i ? 1 : first - 1).u8(1);
    program.u8(2).uleb(4).u8(0).uleb(1).u8(1);
    Bytes unit;
    unit.u16(2).u32((uint32_t)header.size()).raw(header.v).raw(program.v);
    Bytes out;
    out.u32((uint32_t)unit.size()).raw(unit.v);
    return out;
}

// Rows of a later unit that land in a source file of an earlier unit's
// module are found by address like the earlier rows; a subprogram's
// declaring file is that same source file.
TEST(DwarfImport, LineRecordsAcrossUnits)
{
    Bytes one = craftedLines({0x100, 0x104}, 3), two = craftedLines({0x200, 0x204}, 10);
    Bytes lines;
    lines.raw(one.v).raw(two.v);
    CraftedDwarf d;
    uint32_t cu = d.abbrev(TAG_compile_unit, true, {{AT_name, FORM_string}, {AT_stmt_list, FORM_data4}});
    uint32_t function = d.abbrev(TAG_subprogram, false, {{AT_name, FORM_string}, {AT_decl_file, FORM_data1}, {AT_decl_line, FORM_data1}});
    d.unit().die(cu).body.str("one.c").u32(0);
    d.end();
    d.unit().die(cu).body.str("two.c").u32((uint32_t)one.size());
    d.die(function).body.str("f").u8(1).u8(7);
    d.end();
    CraftedImport run(d, getX86Processor(), {{".debug_line", lines.v}});
    ASSERT_EQ(run.result, 0);
    SymbolTable &table = run.table();
    ASSERT_EQ(table.modules.count(), 2);
    Module *first = table.modules.data()[0];
    ASSERT_EQ(first->sourceFiles.count(), 2);   // "one.c" and "h.h"
    SourceFile *header = first->sourceFiles.data()[1];
    EXPECT_STREQ(header->name.c_str(), "h.h");
    EXPECT_EQ(table.modules.data()[1]->sourceFiles.count(), 1);

    for (auto row : std::vector<std::pair<uint32_t, int>>{{0x100, 3}, {0x102, 3}, {0x104, 4}, {0x200, 10}, {0x203, 10}}) {
        Address a;
        a.setValue(row.first);
        LineRecord *record = table.findLineAt(a);
        ASSERT_NE(record, nullptr) << std::hex << row.first;
        EXPECT_EQ(record->module, header);
        EXPECT_EQ(record->line, row.second) << std::hex << row.first;
    }
    Function *f = run.function("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sourceFile, header);
    EXPECT_EQ(f->declLine, 7);
}
