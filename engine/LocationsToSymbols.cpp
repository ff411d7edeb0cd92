// Giving the IR its names: absolute addresses become procedures, functions,
// variables, structure members and strings; calls through import slots
// become direct calls; calls of functions and procedures that return a
// value become assignments of the return register. Also the record of a
// newly found destination of an indirect call.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/CommandContext.h"
#include "core/Project.h"
#include "core/StampedCache.h"
#include "core/database/Function.h"
#include "core/database/Location.h"
#include "core/database/Type.h"
#include "engine/BasicBlock.h"
#include "engine/ExprNode.h"
#include "engine/FileAnalyzer.h"
#include "engine/FrameAnalysis.h"
#include "engine/Proc.h"
#include "engine/TypeAnalyzer.h"
#include "engine/Statement.h"
#include "engine/Stmt.h"
#include "engine/StmtSimplifier.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

namespace {

const char ImportPrefix[] = "__imp__";
const int ImportPrefixLength = sizeof ImportPrefix - 1;

bool isImportSlot(const Symbol *symbol)
{
    return symbol && symbol->kind == SymVariable &&
           std::strncmp(symbol->nameText(), ImportPrefix, ImportPrefixLength) == 0;
}

// The callee of a call: past a dereference, casts and an address-of.
ExprNode *calleeNode(ExprNode *call)
{
    ExprNode *n = call ? call->left : nullptr;
    if (n && n->op == OpDeref)
        n = n->left;
    while (n && n->op == OpCast)
        n = n->left;
    if (n && n->op == OpAddrOf)
        n = n->left;
    return n;
}

// The project under analysis: the current analyzer's, else the core's.
Project &currentProject()
{
    if (currentAnalyzer && currentAnalyzer->project)
        return *currentAnalyzer->project;
    return commandContext.project;
}

Symbol *librarySymbol(const char *name) { return currentProject().findLibrarySymbol(String(name)); }

// The detected string starting at the address, or null.
DataItem *stringAt(BinaryFile *file, const Address &address)
{
    AddrLocation *entry = file->symbols.dataItems.find(address);
    if (!entry)
        return nullptr;
    DataItem *item = static_cast<DataItem *>(entry->value);
    return item && item->kind == 0 ? item : nullptr;
}

} // namespace

Symbol *pickSymbol(AddrLocation *chain)
{
    Symbol *label = nullptr, *function = nullptr, *variable = nullptr, *procedure = nullptr;
    for (AddrLocation *e = chain; e; e = e->chain) {
        Symbol *s = static_cast<Symbol *>(e->value);
        if (!s)
            continue;
        switch (s->kind) {
        case SymLabel: label = s; break;
        case SymFunction: function = s; break;
        case SymVariable: variable = s; break;
        case SymProc: procedure = s; break;
        default: break;
        }
    }
    if (procedure)
        return procedure;
    if (variable)
        return variable;
    return function ? function : label;
}

namespace {

// What symbolAt finds at an address, before it makes a node of it.
struct AddressName {
    DataItem *string = nullptr;    // a string detected there
    Symbol *symbol = nullptr;      // the symbol there, or the structure variable holding it
    TypeMember *member = nullptr;  // the structure variable's member there
};

AddressName nameAt(BinaryFile *file, uint64_t value)
{
    AddressName name;
    // 0 is the null pointer in C even where the image maps address 0 (a
    // relocatable object, a shared object whose headers start at 0): no
    // symbol there names it.
    if (!file || value == 0)
        return name;
    Address address;
    address.setValue(value);
    if (!file->findSegmentByAddress(address))
        return name;
    SymbolTable &table = file->symbols;
    Symbol *s = pickSymbol(table.labelAt(address));
    if (DataItem *string = stringAt(file, address)) {
        name.string = string;
        return name;
    }
    if (s) {
        if (s->kind == SymProc || (s->kind == SymLabel && s->nameText()[0]))
            if (Symbol *imported = librarySymbol(s->nameText()))
                s = imported;
        name.symbol = s;
        return name;
    }
    AddrLocation *below = table.symbolAtOrBefore(address);
    Symbol *v = below ? pickSymbol(below) : nullptr;
    if (!v || v->kind != SymVariable || !v->type || v->type->kind != TypeStruct)
        return name;
    uint64_t start = v->location.address.value();
    if (value < start || value >= start + v->type->size)
        return name;
    if (TypeMember *member = v->type->memberAt((int32_t)(value - start), true)) {
        name.symbol = v;
        name.member = member;
    }
    return name;
}

// The node for the name, null for none.
ExprNode *nameNode(Proc *proc, const AddressName &name)
{
    if (name.string) {
        ExprNode *node = proc->newNode(OpString);
        node->address = &name.string->start;
        return node;
    }
    if (!name.symbol)
        return nullptr;
    ExprNode *object = proc->newNode(OpSymbol);
    object->symbol = name.symbol;
    object->type = name.symbol->type;
    if (!name.member)
        return object;
    ExprNode *node = proc->newNode(OpMember);
    node->left = object;
    node->member = name.member;
    node->type = name.member->type;
    return node;
}

} // namespace

ExprNode *Proc::symbolAt(uint64_t value)
{
    return nameNode(this, nameAt(file, value));
}

ExprNode *Proc::makeAddressOf(ExprNode *node, ExprNode *symbolNode, Type *type)
{
    Type *pointer = nullptr;
    if (type) {
        pointer = pointerTypeTo(type);
    } else if (file) {
        SymbolTable &table = file->symbols;
        pointer = table.findType("char *");
        if (!pointer) {
            Type *c = table.findType("char");
            if (!c) {
                c = new Type;
                c->kind = TypeInteger;
                c->size = 1;
                c->name = "char";
                table.addType(c);
            }
            pointer = new Type;
            pointer->kind = TypePointer;
            pointer->size = 4;
            pointer->target = c;
            pointer->name = "char *";
            table.addType(pointer);
        }
    }
    ExprNode *address = newNode(OpAddrOf);
    address->left = symbolNode;
    int16_t size = node->size;
    node->init(OpCast);
    node->size = size;
    node->type = pointer;
    node->left = address;
    return address;
}

// The table pointer an object stores points past the first two entries of
// its class's virtual table (the offset to the object's top and its type
// information), where the calls start: "(char*)&table + 8" on a 32-bit
// target.
bool Proc::tablePointer(ExprNode *node, uint64_t value)
{
    Processor *cpu = file ? file->processor() : nullptr;
    uint64_t skipped = cpu && cpu->pointerSize == 8 ? 16 : 8;
    if (!cpu || value < skipped)
        return false;
    Address start;
    start.setValue(value - skipped);
    Symbol *s = pickSymbol(file->symbols.labelAt(start));
    if (!s || std::strncmp(s->nameText(), "vtable for ", 11) != 0)
        return false;
    // The table is read as an array of pointer-sized entries: the
    // constant is the address of its third.
    ExprNode *table = newNode(OpSymbol);
    table->symbol = s;
    table->type = file->symbols.findType(basicTypeName(cpu->pointerSize == 8 ? 8 : 4));
    ExprNode *base = newNode(OpConst);
    base->size = node->size;
    makeAddressOf(base, table, table->type);
    ExprNode *offset = newNode(OpConst);
    offset->value = (int64_t)skipped;
    offset->size = node->size;
    int16_t size = node->size;
    node->init(OpAdd);
    node->size = size;
    node->type = base->type;
    node->left = base;
    node->right = offset;
    return true;
}

namespace {

// Arithmetic whose constant operand is a number, never an address, in an
// image mapped from address 0 (a relocatable object, or a position-
// independent image at base 0): there small offsets, masks and counts
// fall inside the mapped sections.
bool isArithmetic(int op)
{
    switch (op) {
    case OpAdd: case OpSub: case OpMul: case OpDiv: case OpMod: case OpAnd: case OpOr:
    case OpXor: case OpAsl: case OpAsr: case OpShl: case OpShr: case OpCompare:
    case OpEq: case OpNe: case OpGt: case OpLt: case OpGe: case OpLe:
        return true;
    default:
        return false;
    }
}

bool isConstantLocation(const ExprNode *node)
{
    return node && (node->op == OpLoc || node->op == OpParamLoc) && node->location &&
           node->location->kind == LocConstant;
}

// Whether a name symbolAt gave is data: a global or a member of one.
bool namesData(const ExprNode *r)
{
    return r && (r->op == OpMember || (r->op == OpSymbol && r->symbol &&
                                       (r->symbol->kind == SymVariable || r->symbol->kind == SymLabel)));
}

// The addresses from the lowest start to the highest end of the file's
// areas while locationsToSymbols runs: a constant outside lies in no
// segment, which findSegmentByAddress would tell only after trying every
// area. Outside that pass it holds every address.
struct ImageSpan {
    uint64_t first = 0, last = ~(uint64_t)0;

    bool holds(uint64_t value) const { return value >= first && value <= last; }
    void add(const Section *area, bool &any)
    {
        if (!area || area->size == 0)
            return;
        uint64_t start = area->address.value();
        uint64_t end = area->size - 1 > ~(uint64_t)0 - start ? ~(uint64_t)0 : start + (area->size - 1);
        first = any && first < start ? first : start;
        last = any && last > end ? last : end;
        any = true;
    }
    void cover(BinaryFile *file)
    {
        *this = ImageSpan();
        if (!file)
            return;
        bool any = false;
        // The file map's areas count where an address lookup finds them.
        const uint32_t mapped = SectRead | SectWrite | SectExecute | SectZeroFill;
        for (int i = 0; i < file->fileMap.count(); i++)
            if (file->fileMap.at(i) && (file->fileMap.at(i)->flags & mapped))
                add(file->fileMap.at(i), any);
        for (int i = 0; i < file->segments.count(); i++)
            add(file->segments.at(i), any);
        if (!any) {
            first = 1;
            last = 0;
        }
    }
};

thread_local ImageSpan imageSpan;

// The span of the file last covered, kept while its sections and segments
// stand: the procedures of a file are symbolized thousands of times, each
// time the same, and a large file has many areas to go through. The file is
// told by its serial, not its address, which a later file may take.
struct CoveredSpan {
    uint64_t file = 0;
    uint64_t edits = 0;
    int areas = -1, segments = -1;
    ImageSpan span;
};

thread_local CoveredSpan coveredSpan;

ImageSpan spanOf(BinaryFile *file)
{
    CoveredSpan &covered = coveredSpan;
    if (!file) {
        ImageSpan whole;
        whole.cover(nullptr);
        return whole;
    }
    if (covered.file != file->serial() || covered.edits != file->mapEdits() || covered.areas != file->fileMap.count() ||
        covered.segments != file->segments.count()) {
        covered.span.cover(file);
        covered.file = file->serial();
        covered.edits = file->mapEdits();
        covered.areas = file->fileMap.count();
        covered.segments = file->segments.count();
    }
    return covered.span;
}

// What the constants of the procedure locationsToSymbols passes over name,
// as far as it looked them up: the same sizes, counts, masks and addresses
// come back all over a procedure, and each look-up goes through the
// segment, label, string and symbol tables, which the pass only reads. A
// small table with one place per hash; a constant that loses its place is
// looked up again.
size_t constantPlace(uint64_t value) { return (size_t)(value ^ (value >> 9) ^ (value >> 21)); }
using ConstantNames = StampedCache<AddressName, 512, constantPlace>;

thread_local ConstantNames constantNames;

} // namespace

namespace {

// Whether symbolizeNode answers the node itself, untouched: a node without
// children that is no call and no location that can name a symbol (a
// register, a temporary, a constant node). Most operands are such leaves,
// and they take no call of their own.
inline bool staysAsItIs(const ExprNode *node)
{
    if (!node->hasNoChildren())
        return false;
    if (node->op == OpLoc || node->op == OpParamLoc) {
        const Location *where = node->location;
        return !where || (where->kind != LocAddress && where->kind != LocRegOffset && where->kind != LocConstant);
    }
    return node->op != OpCall;
}

} // namespace

namespace {

// symbolizeNode's step at a call: a call through an import slot calls the
// library's function by name.
[[gnu::noinline]] ExprNode *symbolizeCall(Proc *proc, ExprNode *node)
{
    ExprNode *callee = calleeNode(node);
    if (callee && callee->op == OpSymbol && isImportSlot(callee->symbol))
        if (Symbol *s = librarySymbol(callee->symbol->nameText() + ImportPrefixLength)) {
            ExprNode *direct = proc->newNode(OpSymbol);
            direct->symbol = s;
            node->left = direct;
        }
    return node;
}

// symbolizeNode's step at a location: an address or constant that names a
// procedure, a function or data becomes its symbol.
[[gnu::noinline]] ExprNode *symbolizeLocation(Proc *proc, ExprNode *node)
{
    Location *where = node->location;
    BinaryFile *file = proc->file;
    if (!where || !file)
        return node;
    if (where->kind == LocAddress) {
        if (where->address.value() == 0)
            return node;
        Proc *callee = file->symbols.procedures.findByEntry(where->address);
        Symbol *s = nullptr;
        if (callee && file->findSegmentByAddress(where->address)) {
            // The procedure's register sets fall back on its file's
            // processor: a callee not decompiled yet has none stored.
            if (!callee->file)
                callee->file = file;
            s = callee;
        }
        else if (!callee)
            s = file->symbols.findFunctionStartingAt(where->address);
        if (s) {
            ExprNode *named = proc->newNode(OpSymbol);
            named->symbol = s;
            named->type = s->type;
            return named;
        }
        return node;
    }
    if (where->kind == LocRegOffset || where->kind == LocConstant) {
        // A register plus offset names memory only through a
        // dereference, which the front made; what is left is a value.
        if (where->kind == LocRegOffset)
            return node;
        // A constant met before in the pass is no table pointer, and names
        // what it named then.
        uint64_t value = (uint64_t)where->value;
        const AddressName *known = constantNames.find(value);
        AddressName name;
        if (!known) {
            if (proc->tablePointer(node, value))
                return node;
            if (imageSpan.holds(value))
                name = nameAt(file, value);
            constantNames.add(value, name);
            known = &name;
        }
        ExprNode *r = nameNode(proc, *known);
        if (!r)
            return node;
        if (r->op == OpSymbol && r->symbol &&
            (r->symbol->kind == SymProc || r->symbol->kind == SymFunction))
            return r;
        proc->makeAddressOf(node, r, r->type);
        return node;
    }
    return node;
}

} // namespace

namespace {

// symbolizeNode's step at one node, below which the walk goes on through
// symbolizeNode. Inline at a statement's root: the pass asks it of every
// root of the procedure, and most roots have only leaves below them.
[[gnu::always_inline]] inline ExprNode *symbolizeAt(Proc *proc, ExprNode *node)
{
    if (!node)
        return nullptr;
    if (isArithmetic(node->op) && proc->mappedFromZero) {
        // Only the operands that are not plain constants are looked at.
        if (node->left && node->left != node && !isConstantLocation(node->left) && !staysAsItIs(node->left))
            node->left = proc->symbolizeNode(node->left);
        if (node->right && node->right != node && !isConstantLocation(node->right) && !staysAsItIs(node->right))
            node->right = proc->symbolizeNode(node->right);
        return node;
    }
    if (node->left && node->left != node && !staysAsItIs(node->left))
        node->left = proc->symbolizeNode(node->left);
    if (node->right && node->right != node && !staysAsItIs(node->right))
        node->right = proc->symbolizeNode(node->right);
    switch (node->op) {
    case OpCall:
        return symbolizeCall(proc, node);
    case OpParamLoc:
    case OpLoc:
        return symbolizeLocation(proc, node);
    default:
        return node;
    }
}

} // namespace

// The walk itself stays small: it passes over most nodes of the procedure,
// and the steps at calls and locations, which few nodes take, are apart.
ExprNode *Proc::symbolizeNode(ExprNode *node) { return symbolizeAt(this, node); }

void Proc::symbolizeFoldedAddress(ExprNode *deref)
{
    ExprNode *address = deref->left;
    while (address && address->op == OpCast && address->left != address)
        address = address->left;
    if (!address)
        return;
    ExprNode *parts[2] = {address, nullptr};
    if (address->op == OpAdd)
        parts[0] = address->left, parts[1] = address->right;
    for (ExprNode *part : parts) {
        if (!part || !isConstNode(part) ||
            (part->op != OpConst && part->op != OpLoc))
            continue;
        ExprNode *r = symbolAt((uint64_t)constValue(part));
        // Code and strings keep their numbers: only data is read through.
        if (namesData(r))
            makeAddressOf(part, r, r->type);
    }
}

void Proc::nameFoldedAddress(ExprNode *value)
{
    if (!value || value->op != OpConst || mappedFromZero)
        return;
    ExprNode *r = symbolAt((uint64_t)value->value);
    if (namesData(r))
        makeAddressOf(value, r, r->type);
}

void Proc::locationsToSymbols()
{
    deleteLocationUses();
    Address zero;
    zero.setValue(0);
    mappedFromZero = file && file->findSegmentByAddress(zero);
    imageSpan = spanOf(file);
    constantNames.newRound();
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            if (s && s->expr && s->expr->root)
                s->expr->root = symbolizeAt(this, s->expr->root);
        }
    }
    imageSpan = ImageSpan();
}

int arrayElementAt(const Variable *variable, const Location *where, int width)
{
    const Location *first = variable && variable->locations.count() && variable->locations.data()[0]
                                ? variable->locations.data()[0]->location
                                : nullptr;
    const Type *t = Type::skipTypedefs(variable ? variable->type : nullptr);
    if (!first || !where || !t || t->kind != TypeArray || t->dimCount != 1 || first->kind != LocFrameBase ||
        where->kind != LocFrameBase)
        return -1;
    const Type *element = Type::skipTypedefs(t->target);
    if (!element || !element->size || t->size < element->size || width != element->size)
        return -1;
    int64_t distance = where->value - first->value;
    if (distance < 0 || distance >= t->size || distance % element->size)
        return -1;
    return (int)(distance / element->size);
}

// Whether a variable of this type, starting there, has members whose
// addresses name slots inside it.
static bool namesMembers(const Type *t, const Location *first)
{
    return t && (t->kind == TypeStruct || t->kind == TypeClass) &&
           (first->kind == LocAddress || first->kind == LocRegOffset || first->kind == LocFrameBase);
}

int Proc::matchVariableAddress(ExprNode *node, Location *where, Variable *variable, int width)
{
    if (!variable->locations.count() || !variable->locations.data()[0])
        return 0;
    Location *first = variable->locations.data()[0]->location;
    if (!first)
        return 0;
    Type *t = Type::skipTypedefs(variable->type);
    if (namesMembers(t, first)) {
        int64_t start = first->kind == LocAddress ? (int64_t)first->address.value() : first->value;
        int64_t at = where->kind == LocAddress ? (int64_t)where->address.value() : where->value;
        // An access of known width names the member or element of that
        // width (corners[0].x, never the whole corners array); the bare
        // address of the start is the variable's own.
        ExprNode *part = at >= start && at < start + t->size && width
                             ? memberNode(this, variable, (int32_t)(at - start), width)
                             : nullptr;
        if (part && part->op != OpSymbol) {
            int16_t size = node->size;
            node->init(OpAddrOf);
            node->size = size;
            node->left = part;
            return 1;
        }
        if (at >= start && at < start + t->size && !(at == start && (!width || part))) {
            if (TypeMember *member = t->memberAt((int32_t)(at - start), true)) {
                ExprNode *object = newNode(OpSymbol);
                object->symbol = variable;
                object->type = variable->type;
                ExprNode *m = newNode(OpMember);
                m->left = object;
                m->member = member;
                m->type = member->type;
                int16_t size = node->size;
                node->init(OpAddrOf);
                node->size = size;
                node->left = m;
                return 1;
            }
        }
    }
    // A frame slot inside a declared array is one of its elements; the
    // first one too, so that a store to it assigns an element and never
    // the array.
    int index = arrayElementAt(variable, where, width);
    if (index >= 0) {
        ExprNode *array = newNode(OpSymbol);
        array->symbol = variable;
        array->type = variable->type;
        ExprNode *element = newNode(OpIndex);
        element->left = array;
        element->right = newNode(OpConst);
        element->right->value = index;
        element->right->size = 4;
        element->type = Type::skipTypedefs(variable->type)->target;
        element->size = (int16_t)Type::skipTypedefs(element->type)->size;
        int16_t size = node->size;
        node->init(OpAddrOf);
        node->size = size;
        node->left = element;
        return 1;
    }
    if (!Location::equals(first, where))
        return 0;
    ExprNode *named = newNode(OpSymbol);
    named->symbol = variable;
    named->type = variable->type;
    makeAddressOf(node, named, variable->type);
    return 1;
}

// The variables matchVariableAddress may take a frame slot's address to,
// in the order addressOfVariable tries them (variables from the last,
// then parameters from the last). A variable of scalar type can only
// name its own slot, so those are filed by slot; structures and arrays can
// name slots inside them and are tried at every slot. The rewrite of a
// large procedure's frame references asks once per reference, and a scan
// of every variable for each made it quadratic.
class FrameVariableIndex {
public:
    explicit FrameVariableIndex(const Proc *proc)
        : m_variables(proc->variables.data()), m_parameters(proc->parameters.data()),
          m_variableCount(proc->variables.count()), m_parameterCount(proc->parameters.count())
    {
        int order = 0;
        for (int i = m_variableCount - 1; i >= 0; i--)
            file(proc->variables.data()[i], order++);
        for (int i = m_parameterCount - 1; i >= 0; i--)
            file(proc->parameters.data()[i], order++);
    }
    // Whether the procedure's lists are still those indexed.
    bool holds(const Proc *proc) const
    {
        return proc->variables.data() == m_variables && proc->variables.count() == m_variableCount &&
               proc->parameters.data() == m_parameters && proc->parameters.count() == m_parameterCount;
    }
    // The first nonzero answer of match for the candidates of a frame
    // slot, tried in order; else 0.
    template <class Match> int firstMatch(int64_t slot, Match match) const
    {
        static const std::vector<Entry> none;
        auto found = m_bySlot.find(slot);
        const std::vector<Entry> &scalars = found == m_bySlot.end() ? none : found->second;
        size_t a = 0, b = 0;
        while (a < m_wide.size() || b < scalars.size()) {
            bool wide = b == scalars.size() || (a < m_wide.size() && m_wide[a].order < scalars[b].order);
            if (int result = match(wide ? m_wide[a++].variable : scalars[b++].variable))
                return result;
        }
        return 0;
    }

private:
    struct Entry {
        int order;
        Variable *variable;
    };
    void file(Variable *variable, int order)
    {
        if (!variable || !variable->locations.count() || !variable->locations.data()[0])
            return;
        const Location *first = variable->locations.data()[0]->location;
        if (!first)
            return;
        const Type *t = Type::skipTypedefs(variable->type);
        if (namesMembers(t, first) || (t && t->kind == TypeArray))
            m_wide.push_back({order, variable});
        else if (first->kind == LocFrameBase)
            m_bySlot[first->value].push_back({order, variable});
    }

    Variable *const *m_variables;
    Variable *const *m_parameters;
    int m_variableCount;
    int m_parameterCount;
    std::vector<Entry> m_wide;
    std::unordered_map<int64_t, std::vector<Entry>> m_bySlot;
};

void Proc::indexFrameVariables()
{
    dropFrameVariableIndex();
    frameVariableIndex = new FrameVariableIndex(this);
}

void Proc::dropFrameVariableIndex()
{
    delete frameVariableIndex;
    frameVariableIndex = nullptr;
}

int Proc::addressOfVariable(ExprNode *node, Location *where, int width)
{
    // Only a frame slot's own variable or a structure or array around it
    // can match a frame slot.
    if (frameVariableIndex && where && where->kind == LocFrameBase && frameVariableIndex->holds(this)) {
        return frameVariableIndex->firstMatch(where->value, [&](Variable *variable) {
            return matchVariableAddress(node, where, variable, width);
        });
    }
    int result = 0;
    for (int i = variables.count() - 1; i >= 0 && !result; i--)
        result = matchVariableAddress(node, where, variables.data()[i], width);
    for (int i = parameters.count() - 1; i >= 0 && !result; i--)
        result = matchVariableAddress(node, where, parameters.data()[i], width);
    return result;
}

static ExprNode *returnRegisterNode(Proc *proc, int reg)
{
    Location *where = proc->newLocation(LocRegister);
    where->reg = (uint16_t)reg;
    ExprNode *node = proc->newNode(OpLoc);
    node->location = where;
    return node;
}

static ExprNode *assignToRegister(Proc *proc, int reg, ExprNode *value)
{
    ExprNode *assign = proc->newNode(OpAssign);
    assign->left = returnRegisterNode(proc, reg);
    assign->right = value;
    return assign;
}

// The register the procedure's own value leaves in, from its output
// registers: the wider register of the return register r where the
// procedure writes that one last (a 64-bit value on x86-64), which then is
// the only one of the two it outputs; r where only r is an output; -1 where
// it returns no value.
static int ownValueRegister(Proc *proc, Processor *cpu, int r, BitSet &outputs)
{
    proc->outputRegisters(outputs);
    int wide = widerReturnRegister(cpu, r);
    int value = wide >= 0 && outputs.test(wide) ? wide : outputs.test(r) ? r : -1;
    if (value == wide && proc->outputRegisterSet && r < proc->outputRegisterSet->size)
        proc->outputRegisterSet->reset(r);
    RegisterDesc *desc = value >= 0 ? cpu->registerAt(value) : nullptr;
    proc->valueBits = desc ? desc->size : 0;
    return value;
}

// After "wide = call", the return register gets the low part as the
// processor's own copy gives it, for the reads of the narrow register that
// follow: the statement goes in after position k.
static void copyLowPart(Proc *proc, BasicBlock *block, int k, int r, int wide)
{
    Processor *cpu = proc->file ? proc->file->processor() : nullptr;
    RegisterDesc *narrow = cpu ? cpu->registerAt(r) : nullptr;
    Type *type = narrow ? proc->file->symbols.findType(integerTypeName(narrow->size / 8, true))
                        : nullptr;
    if (!type)
        return;
    ExprNode *cast = proc->newNode(OpCast);
    cast->type = type;
    cast->size = (int16_t)type->size;
    cast->left = returnRegisterNode(proc, wide);
    ExprNode *assign = assignToRegister(proc, r, cast);
    assign->size = (int16_t)type->size;
    Stmt *s = proc->newStmt(StmtExpr);
    s->address = block->statements.data()[k]->address;
    s->expr = proc->newExpr(assign);
    block->statements.append(nullptr);
    Stmt **items = block->statements.data();
    for (int i = block->statements.count() - 1; i > k + 1; i--)
        items[i] = items[i - 1];
    items[k + 1] = s;
}

// Whether the node reads a register that shares bits with reg, or with
// `exact`, reg itself.
static bool readsRegister(Processor *cpu, const ExprNode *node, int reg, int depth, bool exact = false)
{
    if (!node || depth > 4096)
        return false;
    if ((node->op == OpLoc || node->op == OpParamLoc) && node->location &&
        node->location->kind == LocRegister &&
        (node->location->reg == reg || (!exact && cpu->registersOverlap(node->location->reg, reg))))
        return true;
    return (node->left != node && readsRegister(cpu, node->left, reg, depth + 1, exact)) ||
           (node->right != node && readsRegister(cpu, node->right, reg, depth + 1, exact));
}

// What the assignment does with the register: 1 where it reads it (its
// value, or the address of a memory target), -1 where it writes it or a
// register sharing its bits, 0 where neither.
static int assignmentAccess(Processor *cpu, const ExprNode *assign, int reg, bool exact)
{
    if (readsRegister(cpu, assign->right, reg, 0, exact))
        return 1;
    const ExprNode *target = assign->left;
    bool registerTarget = target && target->op == OpLoc && target->location &&
                          target->location->kind == LocRegister &&
                          !(target->location->flags & LocInMemory);
    if (registerTarget)
        return readsRegister(cpu, target, reg, 0) ? -1 : 0;
    return readsRegister(cpu, target, reg, 0, exact) ? 1 : 0;
}

// Whether the block reads the return register after the call at index
// before anything writes it: a call through a pointer then hands back its
// value there, as the code after it reads nothing else in that register.
static bool readAfterCall(Processor *cpu, const BasicBlock *block, int index, int reg, bool exact = false)
{
    for (int k = index + 1; k < block->statements.count(); k++) {
        const Stmt *s = block->statements.data()[k];
        const ExprNode *root = s && s->expr ? s->expr->root : nullptr;
        if (!root)
            continue;
        if (root->op == OpCall)
            return false;
        if (root->op != OpAssign)
            return readsRegister(cpu, root, reg, 0, exact);
        if (int access = assignmentAccess(cpu, root, reg, exact))
            return access > 0;
    }
    return false;
}

// ---------------------------------------------------------------------------
// 64-bit results in a register pair

// An 8-byte constant location: it prints as a number of that width, as the
// lifters' constants do, where a literal like 0xffffffff would be 32 bits.
static ExprNode *wideConstant(Proc *proc, int64_t value)
{
    Location *where = proc->newLocation(LocConstant);
    where->value = value;
    where->size = 8;
    ExprNode *node = proc->newNode(OpLoc);
    node->location = where;
    node->size = 8;
    return node;
}

static ExprNode *constantNode(Proc *proc, int64_t value, int size)
{
    ExprNode *node = proc->newNode(OpConst);
    node->value = value;
    node->size = (int16_t)size;
    return node;
}

static ExprNode *castNode(Proc *proc, ExprNode *value, int size, bool isUnsigned)
{
    ExprNode *cast = proc->newNode(OpCast);
    cast->type = proc->file->symbols.findType(integerTypeName(size, isUnsigned));
    cast->size = (int16_t)size;
    cast->left = value;
    return cast;
}

static Stmt *expressionStatement(Proc *proc, ExprNode *root, const Address &address)
{
    Stmt *s = proc->newStmt(StmtExpr);
    s->expr = proc->newExpr(root);
    s->address = address;
    return s;
}

static ExprNode *binaryNode(Proc *proc, int op, ExprNode *left, ExprNode *right, int size)
{
    ExprNode *node = proc->newNode(op);
    node->left = left;
    node->right = right;
    node->size = (int16_t)size;
    return node;
}

static bool inSet(const BitSet *set, int reg) { return set && reg < set->size && set->test(reg); }

// Whether the procedure returns a 64-bit integer in the processor's
// register pair: its prototype says so, or it writes both registers and a
// caller reads the second one after the call.
static bool returnsRegisterPair(const Proc *proc, Processor *cpu, int &low, int &high)
{
    if (!cpu || !cpu->returnPairRegisters(low, high))
        return false;
    if (proc->prototype && isIntegerOfEightBytes(proc->prototype->returnType))
        return true;
    uint32_t pair = ProcPairResultRead | ProcWritesPair;
    return calleeFlags(proc, pair) == pair;
}

// A register's 32 bits zero-extended to 64, as the lifters widen a value:
// no later typing of the register can turn this into a sign extension.
static ExprNode *zeroExtended(Proc *proc, int reg)
{
    return binaryNode(proc, OpAnd, returnRegisterNode(proc, reg), wideConstant(proc, 0xffffffff), 8);
}

// The pair as one 64-bit value: (high & 0xffffffff) * 2^32 | (low &
// 0xffffffff). A product by a wide constant stays 64-bit in C where the
// high half folds to a plain constant: a shift of it by 32 would not.
static ExprNode *pairValue(Proc *proc, int low, int high)
{
    ExprNode *top = binaryNode(proc, OpMul, zeroExtended(proc, high), wideConstant(proc, 1LL << 32), 8);
    return binaryNode(proc, OpOr, top, zeroExtended(proc, low), 8);
}

// Whether the call's callee returns a 64-bit integer in the register pair:
// a procedure found so, or a function declared so.
static bool calleeReturnsPair(const ExprNode *call, Processor *cpu, int &low, int &high)
{
    Symbol *called = ExprNode::calledProc(call);
    if (called && called->kind == SymProc)
        return returnsRegisterPair(static_cast<Proc *>(called), cpu, low, high);
    return called && called->kind == SymFunction && cpu->returnPairRegisters(low, high) &&
           isIntegerOfEightBytes(static_cast<Function *>(called)->returnType);
}

// "t = call" where the callee returns a register pair, then each register
// of the pair gets its half of t: low = (int)t, high = (int)(t >> 32).
static void splitPairResult(Proc *proc, BasicBlock *block, int k, ExprNode *call, int low, int high)
{
    Location *temp = proc->newTemp();
    temp->size = 8;
    ExprNode *whole = proc->newNode(OpLoc);
    whole->location = temp;
    whole->size = 8;
    ExprNode *assign = proc->newNode(OpAssign);
    assign->left = whole;
    assign->right = call;
    assign->size = 8;
    call->size = 8;
    block->statements.data()[k]->expr->root = assign;
    ExprNode *lowCopy = assignToRegister(proc, low, castNode(proc, copyNode(proc, whole), 4, false));
    lowCopy->size = 4;
    ExprNode *shifted = binaryNode(proc, OpShr, copyNode(proc, whole), constantNode(proc, 32, 4), 8);
    ExprNode *highCopy = assignToRegister(proc, high, castNode(proc, shifted, 4, false));
    highCopy->size = 4;
    const Address &at = block->statements.data()[k]->address;
    insertAt(block->statements, k + 1, expressionStatement(proc, highCopy, at));
    insertAt(block->statements, k + 1, expressionStatement(proc, lowCopy, at));
}

// Whether one of the procedure's parameters is that register.
static bool hasRegisterParameter(const Proc *proc, int reg)
{
    for (int i = 0; i < proc->parameters.count(); i++) {
        const Variable *v = proc->parameters.data()[i];
        const Location *where = v && v->locations.count() ? v->locations.data()[0]->location : nullptr;
        if (where && where->kind == LocRegister && where->reg == reg)
            return true;
    }
    return false;
}

// Whether the statements after the one at index read the register before
// anything writes it, in the block; stores and pushes of arguments are
// looked through.
static bool readBeforeWritten(Processor *cpu, const BasicBlock *block, int index, int reg)
{
    for (int k = index + 1; k < block->statements.count(); k++) {
        const Stmt *s = block->statements.data()[k];
        const ExprNode *root = s && s->expr ? s->expr->root : nullptr;
        if (!root)
            continue;
        // A call that leaves the register alone passes the value on (gcc
        // knows which registers its own callees change); one that takes it
        // as an argument reads it. Other inputs do not count: the analysis
        // may take a register as an input where the callee only merges a
        // byte into it.
        if (root->op == OpCall) {
            Symbol *called = ExprNode::calledProc(root);
            Proc *callee = called && called->kind == SymProc ? static_cast<Proc *>(called) : nullptr;
            noteStoredSetsRead(callee);
            if (!callee || !callee->changedRegisterSet)
                return false;
            if (inSet(callee->inputRegisterSet, reg))
                return hasRegisterParameter(callee, reg);
            if (inSet(callee->changedRegisterSet, reg) || inSet(callee->outputRegisterSet, reg) ||
                calleeFlags(callee, ProcWritesPair))
                return false;
            continue;
        }
        // A pop writes its register (the stack pointer is read, not it).
        if (root->op == OpPop) {
            if (readsRegister(cpu, root->left, reg, 0))
                return false;
            continue;
        }
        if (root->op != OpAssign) {
            if (readsRegister(cpu, root, reg, 0, true))
                return true;
            continue;
        }
        if (int access = assignmentAccess(cpu, root, reg, true))
            return access > 0;
    }
    return false;
}

// Marks each procedure this one calls that leaves a value in both registers
// of the pair when the code after the call reads the second one: the two
// then make one 64-bit result.
void Proc::notePairResultReads()
{
    Processor *cpu = file ? file->processor() : nullptr;
    int low, high;
    Location ret;
    if (!cpu || !cpu->returnPairRegisters(low, high) || !cpu->returnValueLocation(ret))
        return;
    int second = ret.reg == low ? high : low;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        for (int k = 0; b && k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            ExprNode *root = s && s->expr ? s->expr->root : nullptr;
            Symbol *called = root && root->op == OpCall ? ExprNode::calledProc(root) : nullptr;
            Proc *callee = called && called->kind == SymProc ? static_cast<Proc *>(called) : nullptr;
            if (callee && calleeFlags(callee, ProcWritesPair) && readBeforeWritten(cpu, b, k, second))
                callee->flags |= ProcPairResultRead;
        }
    }
}

void Proc::assignCallResults()
{
    Processor *cpu = file ? file->processor() : nullptr;
    Location ret;
    if (!cpu || !cpu->returnValueLocation(ret) || ret.kind != LocRegister)
        return;
    int r = ret.reg;
    BitSet outputs;
    if (!outputs.init(cpu->registerCount()))
        return;
    int ownValue = -1;
    bool ownReturnKnown = false;
    int low = -1, high = -1;
    bool ownPair = false;
    for (int i = 0; i < blocks.count(); i++) {
        BasicBlock *b = blocks.data()[i];
        if (!b)
            continue;
        for (int k = 0; k < b->statements.count(); k++) {
            Stmt *s = b->statements.data()[k];
            ExprNode *root = s && s->expr ? s->expr->root : nullptr;
            if (!root)
                continue;
            if (root->op == OpReturn && !root->left) {
                if (!ownReturnKnown) {
                    ownValue = ownValueRegister(this, cpu, r, outputs);
                    ownReturnKnown = true;
                    ownPair = returnsRegisterPair(this, cpu, low, high);
                    if (ownPair)
                        valueBits = 64;
                }
                if (ownPair)
                    root->left = pairValue(this, low, high);
                else if (ownValue >= 0)
                    root->left = returnRegisterNode(this, ownValue);
                continue;
            }
            if (root->op != OpCall)
                continue;
            ExprNode *callee = calleeNode(root);
            bool tail = isPointerTailCall(b, k);
            if (tail) {
                // The return after it hands on the callee's value.
                ExprNode *ret = b->statements.data()[k + 1]->expr->root;
                if (!ret->left)
                    ret->left = returnRegisterNode(this, r);
                s->expr->root = assignToRegister(this, r, root);
                continue;
            }
            if (callsThroughValue(root)) {
                // A callee not known leaves its value in the wider register
                // (rax beside eax) where the code after the call reads that.
                int wide = widerReturnRegister(cpu, r);
                int value = wide >= 0 && readAfterCall(cpu, b, k, wide, true) ? wide : r;
                s->expr->root = assignToRegister(this, value, root);
                if (value != r) {
                    root->size = (int16_t)(cpu->registerAt(value)->size / 8);
                    copyLowPart(this, b, k, r, value);
                    k++;
                }
                continue;
            }
            if (!callee || callee->op != OpSymbol || !callee->symbol) {
                if (!ExprNode::calledProc(root) && readAfterCall(cpu, b, k, r))
                    s->expr->root = assignToRegister(this, r, root);
                continue;
            }
            if (isImportSlot(callee->symbol)) {
                const char *name = callee->symbol->nameText() + ImportPrefixLength;
                Symbol *found = nullptr;
                SymbolList candidates;
                if (file->symbols.findCodeSymbols(name, candidates))
                    for (int c = 0; c < candidates.count() && !found; c++)
                        if (candidates.data()[c]->kind == SymFunction)
                            found = candidates.data()[c];
                if (!found)
                    found = librarySymbol(name);
                if (!found)
                    continue;
                ExprNode *direct = newNode(OpSymbol);
                direct->symbol = found;
                root->left = direct;
            }
            Symbol *called = ExprNode::calledProc(root);
            if (called && called->kind == SymProc && !static_cast<Proc *>(called)->file)
                static_cast<Proc *>(called)->file = file;
            if (calleeReturnsPair(root, cpu, low, high)) {
                splitPairResult(this, b, k, root, low, high);
                k += 2;
                continue;
            }
            int value = callValueRegister(root, r, cpu);
            if (!callReturnsIn(root, value))
                continue;
            s->expr->root = assignToRegister(this, value, root);
            if (value != r) {
                copyLowPart(this, b, k, r, value);
                k++;
            }
        }
    }
    outputs.release();
}

int addCallDestination(const Address &callAddress, const Address &destination)
{
    BinaryFile *file = currentAnalyzer ? currentAnalyzer->file() : nullptr;
    if (!file)
        return 0;
    SymbolTable &table = file->symbols;
    // Every record chained at the call address counts: a destination
    // listed by any of them is not new, so a round never restarts for it.
    for (AddrLocation *e = table.indirectJumps.find(callAddress); e; e = e->chain) {
        if (!e->value || table.isJumpTargetLabel(e->value))
            continue;
        IndirectJump *record = static_cast<IndirectJump *>(e->value);
        for (int i = 0; i < record->targets.count(); i++)
            if (record->targets.at(i).equals(destination))
                return 0;
    }
    Address none;
    IndirectJump *record = new IndirectJump(callAddress, none);
    record->targets.append(destination);
    table.indirectJumps.insertIndirectJump(record);
    // formatAddress replaces a stream's text, so each address gets its own.
    String from, to;
    formatAddress(callAddress, from);
    formatAddress(destination, to);
    String line("add-proc-dest -z ");
    line << from.c_str() << " " << to.c_str();
    currentProject().addPhaseCommand("CallDest", line.c_str());
    return 1;
}
