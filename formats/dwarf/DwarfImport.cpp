// The import hooks: the reader calls one per entry of a handled tag once the
// entry's attributes are decoded, one per line-table row and one at the end
// of each unit. They build types (keyed by entry offset), functions with
// their ranges, parameters and locals, global variables, one module per unit
// with its source files, and line records in the program database of the
// file being loaded. Hooks of entries with children open a scope whose
// object is what they built, so that the children's hooks find their parent.
#include "formats/dwarf/DwarfImport.h"

#include <cstdio>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "formats/Demangler.h"
#include "formats/ELFFile.h"
#include "formats/dwarf/DwarfReader.h"
#include "processors/CallingConvention.h"
#include "processors/Processor.h"

Module *DwarfImport::currentModule;
int DwarfImport::currentLanguage = -1;
int DwarfImport::unitCounter;
int DwarfImport::memberCounter;

static BinaryFile *importFile()
{
    return DwarfReader::currentFile;
}

// The first max characters of text.
static void assignCut(String &out, const char *text, int max)
{
    char buffer[DwarfImport::MaxBaseNameLength + 1];
    if (max > DwarfImport::MaxBaseNameLength)
        max = DwarfImport::MaxBaseNameLength;
    std::snprintf(buffer, (size_t)max + 1, "%s", text ? text : "");
    out.assign(buffer);
}

static void typeText(const Type *type, String &out)
{
    Type::print(type, out, false, false);
}

void DwarfReader::openScope(void *object)
{
    if (!noChildren)
        pushScope(object);
}

// ---------------------------------------------------------------------------
// Lookups.

Type *DwarfReader::findOrCreateDwarfType(uint32_t offset)
{
    BinaryFile *file = importFile();
    if (!file)
        return nullptr;
    if (typesFile != file) {
        dwarfTypes.clear();
        typesFile = file;
    }
    auto known = dwarfTypes.find(offset);
    if (known != dwarfTypes.end())
        return known->second;
    Type *type = file->symbols.findTypeById((int)offset);
    if (!type) {
        type = new Type;
        type->id = (int)offset;
        file->symbols.addType(type);
    }
    dwarfTypes[offset] = type;
    return type;
}

bool DwarfReader::dieLocation(Location &out)
{
    // Only AT_location says where the entry lives; the slot of an absent
    // attribute may still hold what an earlier entry left there.
    if (!attrs.has(AT_location))
        return false;
    out.init();
    programLocation(attrs.location(AT_location), out);
    return true;
}

bool DwarfReader::programLocation(const DwarfLocation &d, Location &out) const
{
    BinaryFile *file = importFile();
    Processor *cpu = file ? file->cpu : nullptr;
    switch (d.kind) {
    case DwarfLocation::Register:
        out.kind = LocRegister;
        out.reg = (uint16_t)d.value;
        return true;
    case DwarfLocation::Value:
        out.kind = LocAddress;
        out.address.setValue(d.value);
        return true;
    case DwarfLocation::RegOffset:
        out.kind = LocRegOffset;
        out.reg = (uint16_t)d.value;
        out.value = d.extra;
        return true;
    case DwarfLocation::FrameBase: {
        // The call frame's address is the stack pointer before the call,
        // above the return address where the call pushes one.
        int64_t returnAddressSize = cpu ? cpu->returnAddressBytes() : 4;
        out.kind = LocFrameBase;
        out.reg = (uint16_t)(cpu ? cpu->spRegister() : 0);
        out.value = (int64_t)frameBaseOffset + (int64_t)d.value + returnAddressSize;
        return true;
    }
    default:
        return false;
    }
}

// The type object of the innermost scope when that scope is a type entry:
// aggregates and enumerations, and arrays unless aggregatesOnly.
Type *DwarfReader::enclosingType(bool aggregatesOnly) const
{
    if (scopes.empty() || !scopes.back().object)
        return nullptr;
    switch (scopes.back().tag) {
    case TAG_array_type:
        if (aggregatesOnly)
            return nullptr;
        return static_cast<Type *>(scopes.back().object);
    case TAG_structure_type:
    case TAG_class_type:
    case TAG_interface_type:
    case TAG_union_type:
    case TAG_enumeration_type:
        return static_cast<Type *>(scopes.back().object);
    default:
        return nullptr;
    }
}

// The function of the nearest scope outward past lexical blocks, when that
// scope is a subprogram that made one.
Function *DwarfReader::enclosingFunction() const
{
    for (size_t i = scopes.size(); i-- > 0;) {
        const DwarfScope &s = scopes[i];
        if (s.tag == TAG_lexical_block)
            continue;
        return s.tag == TAG_subprogram ? static_cast<Function *>(s.object) : nullptr;
    }
    return nullptr;
}

// The source file of a line-table file index: the first of any module with
// that name (or last path part), else a new one of the current module. The
// answer for an index cannot change within a unit (files made later come
// after the one found), so it is kept for the unit's other rows.
SourceFile *DwarfReader::sourceFileFor(uint32_t fileIndex)
{
    const char *name = fileName(fileIndex);
    BinaryFile *file = importFile();
    if (!name || !file)
        return nullptr;
    if (fileIndex < unitSourceFiles.size() && unitSourceFiles[fileIndex])
        return unitSourceFiles[fileIndex];
    SourceFile *found = nullptr;
    PtrArray<SourceFile> entries;
    if (file->symbols.findModuleEntries(name, entries))
        found = entries.at(0);
    else if (Module *module = DwarfImport::currentModule) {
        found = new SourceFile(module, name);
        module->sourceFiles.append(found);
    }
    if (found) {
        if (unitSourceFiles.size() <= fileIndex)
            unitSourceFiles.resize((size_t)fileIndex + 1, nullptr);
        unitSourceFiles[fileIndex] = found;
    }
    return found;
}

// ---------------------------------------------------------------------------
// Merging referenced entries into the current attribute record: attributes
// the record has keep their values, missing ones are added.

void DwarfReader::followReference(uint32_t attr)
{
    uint32_t offset = attrs.number(attr);
    attrs.clear(attr);
    readDieAt(offset);
}

void DwarfReader::mergeVariableReferences()
{
    if (!attrs.has(AT_abstract_origin))
        return;
    for (int step = 0; step < DwarfImport::MaxMergeSteps && attrs.has(AT_abstract_origin); step++) {
        followReference(AT_abstract_origin);
        if (attrs.has(AT_declaration_ref))
            followReference(AT_declaration_ref);
    }
}

void DwarfReader::mergeSubprogramReferences()
{
    if (attrs.has(AT_declaration_ref))
        followReference(AT_declaration_ref);
    if (attrs.has(AT_abstract_origin)) {
        followReference(AT_abstract_origin);
        if (attrs.has(AT_declaration_ref))
            followReference(AT_declaration_ref);
    }
}

// ---------------------------------------------------------------------------
// Units and line rows.

void DwarfReader::importCompileUnit()
{
    unitSourceFiles.clear();
    DwarfImport::currentModule = nullptr;
    DwarfImport::currentLanguage = attrs.has(AT_language) ? (int)attrs.number(AT_language) : -1;
    unitBaseAddress = attrs.has(AT_low_pc) ? attrs.address(AT_low_pc) : 0;
    String name;
    if (attrs.has(AT_name)) {
        assignCut(name, attrs.text(AT_name), DwarfImport::MaxNameLength);
    } else {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "MODULE_%d", ++DwarfImport::unitCounter);
        name.assign(buffer);
    }
    BinaryFile *file = importFile();
    if (!file)
        return;
    Module *module = new Module(file, name.c_str());
    module->sourceFiles.append(new SourceFile(module, name.c_str()));
    file->symbols.addModule(module);
    DwarfImport::currentModule = module;
}

static void sortLines(SourceFile *file)
{
    // Sorting appends to the ordered lists: empty them first, so that a
    // file that gets records from a later unit is sorted again whole.
    file->lines.byAddress.clear();
    file->lines.byLine.clear();
    file->lines.sortByAddress();
}

void DwarfReader::endDwarfUnit()
{
    if (Module *module = DwarfImport::currentModule)
        for (int i = module->sourceFiles.count() - 1; i >= 0; i--)
            sortLines(module->sourceFiles.data()[i]);
    DwarfImport::currentModule = nullptr;
    unitSourceFiles.clear();
}

// Rows can also land in a file of an earlier unit's module, which its own
// unit end sorted already. Such files are sorted again once, when the pass
// ends however it ends (the reader's destructor).
void DwarfReader::sortPendingLines()
{
    for (SourceFile *file : pendingLineFiles)
        sortLines(file);
    pendingLineFiles.clear();
}

void DwarfReader::importLineRow()
{
    SourceFile *file = sourceFileFor(lineState.file);
    if (!file)
        return;
    Address at;
    at.setValue(lineState.address);
    LineRecord *record = new LineRecord;
    record->init(file, at, (int32_t)lineState.line);
    file->lines.add(record);
    if (file->module != DwarfImport::currentModule)
        pendingLineFiles.insert(file);
}

// ---------------------------------------------------------------------------
// Types.

void DwarfReader::importBaseType()
{
    if (Type *t = findOrCreateDwarfType(dieOffset)) {
        t->kind = attrs.has(AT_encoding) && attrs.number(AT_encoding) == 4 ? TypeFloat : TypeInteger;
        t->classMask = 15;
        t->size = attrs.has(AT_byte_size) ? (uint16_t)attrs.number(AT_byte_size) : 0;
        if (attrs.has(AT_name))
            t->name.assign(attrs.text(AT_name));
    }
    openScope(nullptr);
}

void DwarfReader::importPointerType()
{
    if (Type *t = findOrCreateDwarfType(dieOffset)) {
        t->kind = TypePointer;
        t->target = nullptr;
        if (attrs.has(AT_type)) {
            t->target = findOrCreateDwarfType(attrs.number(AT_type));
            String text;
            typeText(t->target, text);
            text << "*";
            assignCut(t->name, text.c_str(), DwarfImport::MaxNameLength);
            t->classMask = 15;
        }
        if (attrs.has(AT_byte_size))
            t->size = (uint16_t)attrs.number(AT_byte_size);
    }
    openScope(nullptr);
}

void DwarfReader::importConstType()
{
    if (Type *t = findOrCreateDwarfType(dieOffset)) {
        if (attrs.has(AT_name))
            t->name << attrs.text(AT_name);
        t->kind = TypeTypedef;
        t->target = nullptr;
        if (attrs.has(AT_type)) {
            t->target = findOrCreateDwarfType(attrs.number(AT_type));
            String text;
            typeText(t->target, text);
            // A constant pointer is written with the qualifier after the
            // star: "const T*" would make the pointed-to object constant
            // (and "const const T*" for a constant pointer to a constant).
            if (t->target && t->target->kind == TypePointer) {
                t->name.assign(text.c_str());
                t->name << " const";
            } else {
                t->name.assign("const ");
                t->name.appendString(text);
            }
        }
        if (attrs.has(AT_byte_size))
            t->size = (uint16_t)attrs.number(AT_byte_size);
    }
    openScope(nullptr);
}

void DwarfReader::importTypedef()
{
    if (Type *t = findOrCreateDwarfType(dieOffset)) {
        t->kind = TypeTypedef;
        t->target = attrs.has(AT_type) ? findOrCreateDwarfType(attrs.number(AT_type)) : nullptr;
        t->classMask = 15;
        if (attrs.has(AT_name))
            scopedName(attrs.text(AT_name), t->name);
        if (attrs.has(AT_byte_size))
            t->size = (uint16_t)attrs.number(AT_byte_size);
    }
    openScope(nullptr);
}

void DwarfReader::importArrayType()
{
    Type *t = findOrCreateDwarfType(dieOffset);
    if (t) {
        t->kind = TypeArray;
        if (attrs.has(AT_byte_size))
            t->size = (uint16_t)attrs.number(AT_byte_size);
        t->dimCount = 0;
        t->classMask = 15;
        t->target = attrs.has(AT_type) ? findOrCreateDwarfType(attrs.number(AT_type)) : nullptr;
    }
    openScope(t);
}

void DwarfReader::importSubrangeType()
{
    if (!scopes.empty() && scopes.back().tag == TAG_array_type && attrs.has(AT_upper_bound)) {
        Type *array = enclosingType(false);
        if (array && array->dimCount < TypeMaxDims)
            array->dims[array->dimCount++] = (int32_t)(attrs.number(AT_upper_bound) + 1);
    }
    openScope(nullptr);
}

// The C identifier of a type or namespace called name in the current scope:
// the namespaces and classes around it come first, joined with "__" as
// qualified procedure names are in C ("geo::Box" is "geo__Box"). Only the
// entry's parent is looked at, whose own name holds the scopes above it, so
// that a deeply nested entry costs no walk; a class local to a function
// keeps its own name.
void DwarfReader::scopedName(const char *name, String &out) const
{
    String qualified;
    if (!scopes.empty()) {
        const DwarfScope &parent = scopes.back();
        const Type *owner = parent.tag == TAG_structure_type || parent.tag == TAG_class_type ||
                                    parent.tag == TAG_interface_type || parent.tag == TAG_union_type
                                ? static_cast<const Type *>(parent.object)
                                : nullptr;
        if (parent.tag == TAG_namespace && !namespacePrefixes.empty())
            qualified.assign(namespacePrefixes.back().c_str());
        else if (owner && owner->name.length())
            qualified << owner->name.c_str() << "__";
    }
    qualified.appendIdentifier(name);
    assignCut(out, qualified.c_str(), DwarfImport::MaxNameLength);
}

void DwarfReader::importNamespace()
{
    if (!noChildren) {
        // An anonymous namespace adds nothing to the names inside it.
        String prefix;
        if (attrs.has(AT_name)) {
            scopedName(attrs.text(AT_name), prefix);
            prefix << "__";
        } else if (!namespacePrefixes.empty()) {
            prefix.assign(namespacePrefixes.back().c_str());
        }
        namespacePrefixes.push_back(prefix.c_str());
    }
    openScope(nullptr);
}

void DwarfReader::endNamespace()
{
    if (!namespacePrefixes.empty())
        namespacePrefixes.pop_back();
}

// The type an aggregate entry completes. A definition that links back to
// its declaration (a class declared inside a namespace or class and
// defined outside it) completes the declaration's own type, so
// that the type prints under the declaration's name and the base-class
// entries and pointers that reach it through the declaration see its
// members. When the definition's own offset was used before it was read,
// it keeps a type of its own and takes the declaration's name.
Type *DwarfReader::aggregateType()
{
    if (!attrs.has(AT_declaration_ref) || attrs.number(AT_declaration_ref) == dieOffset)
        return findOrCreateDwarfType(dieOffset);
    uint32_t declaration = attrs.number(AT_declaration_ref);
    Type *declared = findOrCreateDwarfType(declaration);
    if (!declared)
        return nullptr;
    Type *own = dwarfTypes.count(dieOffset) ? dwarfTypes[dieOffset] : nullptr;
    // A declaration not read yet gives its name here, in the definition's
    // scope. A reference past the section ends the pass inside the merge.
    if (!declared->name.length())
        followReference(AT_declaration_ref);
    else if (own)
        own->name = declared->name;
    if (own)
        return own;
    dwarfTypes[dieOffset] = declared;
    return declared;
}

// Structures (also classes and interfaces), unions and enumerations. A
// declaration only names the type: it never undoes a definition read
// before it.
void DwarfReader::importAggregate(int kind)
{
    Type *t = aggregateType();
    if (t) {
        bool declaration = attrs.has(AT_declaration) && !attrs.has(AT_byte_size);
        if (!declaration || t->size == 0)
            t->kind = kind;
        t->classMask = 15;
        if (attrs.has(AT_name))
            scopedName(attrs.text(AT_name), t->name);
        if (attrs.has(AT_byte_size))
            t->size = (uint16_t)attrs.number(AT_byte_size);
    }
    DwarfImport::memberCounter = 0;
    openScope(t);
}

void DwarfReader::importStructureType() { importAggregate(TypeStruct); }
void DwarfReader::importUnionType() { importAggregate(TypeUnion); }
void DwarfReader::importEnumerationType() { importAggregate(TypeEnum); }

// A member of the enclosing aggregate, or (for an enumerator) a value of the
// enclosing enumeration kept in the member's offset.
static void addMember(DwarfReader &reader, Type *owner, bool enumerator)
{
    const DieAttributes &attrs = reader.attrs;
    TypeMember *member = new TypeMember;
    if (attrs.has(AT_name)) {
        // gcc names the table pointer "_vptr.Base": a member prints under
        // a C identifier, the same in the declaration and every use.
        String name;
        name.appendIdentifier(attrs.text(AT_name));
        assignCut(member->name, name.c_str(), DwarfImport::MaxNameLength);
    } else {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "field_%d", ++DwarfImport::memberCounter);
        member->name.assign(buffer);
    }
    if (enumerator)
        member->offset = attrs.has(AT_const_value) ? (int32_t)attrs.number(AT_const_value) : 0;
    else if (attrs.has(AT_data_member_location))
        member->offset = (int32_t)(uint32_t)attrs.location(AT_data_member_location).value;
    member->type = attrs.has(AT_type) ? reader.findOrCreateDwarfType(attrs.number(AT_type)) : nullptr;
    owner->addMember(member);
}

void DwarfReader::importMember()
{
    // A static data member is declared inside the class but stored apart:
    // it takes no place in the object's layout.
    bool stored = !(attrs.has(AT_declaration) && attrs.has(AT_external));
    Type *owner = enclosingType(true);
    if (owner && stored)
        addMember(*this, owner, false);
    openScope(nullptr);
}

void DwarfReader::importEnumerator()
{
    if (Type *owner = enclosingType(true))
        addMember(*this, owner, true);
    openScope(nullptr);
}

void DwarfReader::importInheritance()
{
    Type *owner = enclosingType(true);
    if (owner && (owner->kind == TypeStruct || owner->kind == TypeClass) && attrs.has(AT_type)) {
        Type *base = findOrCreateDwarfType(attrs.number(AT_type));
        char name[DwarfImport::MaxBaseNameLength + 1];
        std::snprintf(name, sizeof name, "_base_%s", base ? base->name.c_str() : "");
        for (char *c = name; *c; c++)
            if (*c == ' ')
                *c = '_';
        TypeMember *entry = new TypeMember;
        entry->name.assign(name);
        if (attrs.has(AT_data_member_location))
            entry->offset = (int32_t)(uint32_t)attrs.location(AT_data_member_location).value;
        entry->type = base;
        owner->bases.append(entry);
    }
    openScope(nullptr);
}

// Entries that make nothing. An entry of these tags with children (which
// producers do not write) still opens a scope, so that its null entry closes
// that scope and not its parent's.
void DwarfReader::importSubroutineType() { openScope(nullptr); }
void DwarfReader::importLexicalBlock() { openScope(nullptr); }
void DwarfReader::importInlinedSubroutine() { openScope(nullptr); }
void DwarfReader::importLabel() { openScope(nullptr); }
void DwarfReader::importPtrToMemberType() { openScope(nullptr); }
void DwarfReader::importVolatileType() { openScope(nullptr); }
void DwarfReader::importRestrictType() { openScope(nullptr); }
void DwarfReader::importUnspecifiedType() { openScope(nullptr); }
void DwarfReader::importMutableType() { openScope(nullptr); }
// Called before the entry's attributes are read; the reader opens its scope.
void DwarfReader::importUnspecifiedParameters() {}

void DwarfReader::endArrayType() {}
void DwarfReader::endStructureType() {}
void DwarfReader::endUnionType() {}
void DwarfReader::endInlinedSubroutine() {}
void DwarfReader::endSubprogram() {}

// The rows of the call-frame pass build nothing in this system; a caller
// may watch them through frameRowObserver.
void DwarfReader::frameEntryBegin() {}
void DwarfReader::frameEntryEnd() {}
void DwarfReader::frameRowHook()
{
    if (frameRowObserver)
        frameRowObserver(*this);
}

// ---------------------------------------------------------------------------
// Functions and variables.

static CallingConvention *dwarfConvention(Processor *cpu)
{
    if (!cpu)
        return nullptr;
    if (CallingConvention *c = cpu->findCallingConvention("__linux"))
        return c;
    return cpu->findCallingConvention(
        DwarfImport::currentLanguage == DwarfImport::LanguageCPlusPlus ? "__gccthiscall" : "_cdecl");
}

void DwarfReader::importSubprogram()
{
    BinaryFile *file = importFile();
    if (!file) {
        openScope(nullptr);
        return;
    }
    SymbolTable &table = file->symbols;
    // A reference past the section ends the pass inside the merge: nothing
    // is made before it.
    mergeSubprogramReferences();
    Function *function = new Function;

    bool named = attrs.has(AT_name);
    if (named) {
        if (attrs.has(AT_MIPS_linkage_name)) {
            const char *linkage = attrs.text(AT_MIPS_linkage_name);
            function->linkName = table.addName(linkage, function);
            String demangled;
            demangleGcc(String(linkage), demangled);
            function->name = table.addName(demangled.c_str(), function);
        } else {
            function->name = function->linkName = table.addName(attrs.text(AT_name), function);
        }
        function->callingConvention = dwarfConvention(file->cpu);
    }

    bool listed = false;
    if (attrs.has(AT_low_pc) && attrs.address(AT_low_pc) != 0) {
        Address low;
        low.setValue(attrs.address(AT_low_pc));
        function->location.initAt(LocAddress, low);
        if (attrs.has(AT_high_pc)) {
            Scope *scope = new Scope;
            scope->base = low;
            scope->size = (int32_t)((uint32_t)attrs.address(AT_high_pc) - low.low);
            function->scopes.append(scope);
            table.addFunction(function);
            listed = true;
        }
        table.newLabel(low, named ? attrs.text(AT_name) : "");
    }

    if (attrs.has(AT_decl_file)) {
        if (SourceFile *source = sourceFileFor(attrs.number(AT_decl_file))) {
            function->sourceFile = source;
            if (attrs.has(AT_decl_line))
                function->declLine = (int)attrs.number(AT_decl_line);
        }
    }
    function->returnType = attrs.has(AT_type) ? findOrCreateDwarfType(attrs.number(AT_type)) : nullptr;

    if (attrs.has(AT_frame_base)) {
        // Any other frame base (the call frame's address of optimised
        // code) is the entry's stack pointer past the return address: no
        // offset, and none left over from the function before.
        frameBaseOffset = 0;
        const DwarfLocation &base = attrs.location(AT_frame_base);
        // The list's first entry is esp plus k at the entry; the reader
        // adds 4 to k. Frame-base locations count from esp at the entry
        // and add the return address themselves, so the offset is k less
        // the return address: 0 for the usual "esp + 4".
        if (base.kind == DwarfLocation::LocList && base.value == 4)
            frameBaseOffset = base.extra - 4 - 4;
    }

    // A function without a name that is not in the function list could
    // never be found again: nothing refers to it, so it is not kept, and
    // its children have no function to join.
    if (!named && !listed) {
        delete function;
        function = nullptr;
    }
    openScope(function);
}

// Whether [begin, end] lies inside the function's code. A DWARF 2 unit
// whose code spans several sections has one low address for all of them,
// and its producer writes the ranges of location lists as addresses rather
// than offsets from it: a range with no base address of its own that only
// fits the function unbased is one.
static bool inFunction(const Function *function, uint64_t begin, uint64_t end)
{
    if (!function || function->scopes.count() == 0 || !function->scopes.data()[0])
        return false;
    const Scope *code = function->scopes.data()[0];
    uint64_t low = code->base.value();
    return begin >= low && end >= begin && end <= low + (uint32_t)code->size;
}

// The ranges of the entry's location list in a register, at an offset
// from one or in the frame (a parameter at the entry of optimised code is
// where its caller put it), each as a location of the variable from its first address;
// false where the entry has no such list.
bool DwarfReader::addListedLocations(Variable &v)
{
    if (!attrs.has(AT_location) || attrs.location(AT_location).kind != DwarfLocation::LocList)
        return false;
    uint32_t following = 0;
    const LocListEntry *e = findLocList((uint32_t)attrs.location(AT_location).value, &following);
    if (!e || !e->inRange)
        return false;
    const Function *function = enclosingFunction();
    for (uint32_t i = 0; i <= following; i++, e++) {
        Location where;
        where.init();
        if (e->location.kind == DwarfLocation::Value || !programLocation(e->location, where))
            continue;
        if (e->end < e->begin)
            continue;
        uint64_t base = e->baseAddress == ~0ull ? unitBaseAddress : e->baseAddress;
        if (e->baseAddress == ~0ull && base && !inFunction(function, base + e->begin, base + e->end) &&
            inFunction(function, e->begin, e->end))
            base = 0;
        uint64_t span = e->end - e->begin + 1;
        Address start;
        start.setValue(base + e->begin);
        v.addLocation(where, start, span > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)span);
    }
    return v.locations.count() > 0;
}

// A Variable of the current entry's name and type with one location entry
// for every address.
static Variable *newVariable(DwarfReader &reader, SymbolTable &table, const Location *where)
{
    Variable *v = new Variable;
    v->type = reader.attrs.has(AT_type) ? reader.findOrCreateDwarfType(reader.attrs.number(AT_type))
                                        : nullptr;
    v->name = table.addName(reader.attrs.text(AT_name), v);
    if (reader.addListedLocations(*v))
        return v;
    if (where) {
        Address start;
        v->addLocation(*where, start, -1);
    } else {
        VariableLocation *entry = new VariableLocation;
        entry->length = -1;
        v->locations.append(entry);
    }
    return v;
}

void DwarfReader::importFormalParameter()
{
    mergeVariableReferences();
    BinaryFile *file = importFile();
    Function *function = enclosingFunction();
    if (file && function && attrs.has(AT_name)) {
        // The names are kept in a set for the function at hand, so that a
        // function with very many parameter entries costs no quadratic time.
        if (parameterOwner != function) {
            parameterOwner = function;
            parameterNames.clear();
            for (int i = 0; i < function->parameters.count(); i++)
                parameterNames.insert(function->parameters.data()[i]->nameText());
        }
        if (parameterNames.insert(attrs.text(AT_name)).second) {
            Location where;
            bool located = dieLocation(where);
            function->parameters.append(newVariable(*this, file->symbols, located ? &where : nullptr));
        }
    }
    openScope(nullptr);
}

// Whether a global of that name is known already (the same global declared
// in several units). Parameters and locals of that name do not count: a
// local named like a later global must not hide it.
static bool hasGlobal(SymbolTable &table, const char *name)
{
    StringSetEntry *entry = findInStringSet(table.names, name);
    for (int i = 0; entry && i < entry->values.count(); i++) {
        const Symbol *s = entry->values.data()[i];
        if (s->kind == SymVariable && s->location.kind == LocAddress)
            return true;
    }
    return false;
}

void DwarfReader::importVariable()
{
    mergeVariableReferences();
    auto build = [this]() {
        BinaryFile *file = importFile();
        Location where;
        if (!file || !attrs.has(AT_name) || !dieLocation(where))
            return;
        SymbolTable &table = file->symbols;
        if (where.kind == LocAddress) {
            // A static local is a global as well.
            if (hasGlobal(table, attrs.text(AT_name)))
                return;
            Variable *v = newVariable(*this, table, &where);
            v->location.initAt(LocAddress, where.address);
            table.addVariable(v);
            return;
        }
        Function *function = enclosingFunction();
        if (!function)
            return;
        Variable *v = newVariable(*this, table, &where);
        v->location.assign(where);
        if (function->scopes.count() == 0)
            function->scopes.append(new Scope);
        function->scopes.data()[0]->addSymbol(v);
    };
    build();
    openScope(nullptr);
}
