/*
 * Answers address questions about debug information and writes functions as declarations. Scopes
 * tie an address to a function and its symbols, location entries tie it to a variable's storage,
 * and frame rows adjust a register location for it. The lookups scan their lists from the front,
 * so where ranges overlap the order of adding decides. Parameter locations are filled in by a
 * separate pass, assignParameterLocations, which needs the parameters, their types, their location
 * entries and the calling convention to be in place.
 */
#include "core/database/Function.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "core/database/Type.h"
#include "processors/CallingConvention.h"

// ---- Variables ----

VariableLocation::~VariableLocation()
{
    if (ownsLocation)
        delete location;
}

bool VariableLocation::holds(const Address &address) const
{
    // The first test keeps a - s from wrapping below zero. As unsigned, length -1 is 0xFFFFFFFF,
    // so with start 0 the offsets 0 to 0xFFFFFFFE are held.
    uint64_t a = address.value(), s = start.value();
    return a >= s && a - s < (uint32_t)length;
}

void initVariableLocation(VariableLocation &entry)
{
    // An owned location is freed before the pointer is lost; a borrowed one is only let go.
    // Clearing the flag as well keeps the destructor from deleting anything until a new location
    // is owned.
    if (entry.ownsLocation)
        delete entry.location;
    entry.location = nullptr;
    entry.start.clear();
    entry.length = 0;
    entry.ownsLocation = false;
}

Variable::Variable() : scope(nullptr)
{
    kind = SymVariable;
}

Variable::~Variable()
{
    for (int i = 0; i < locations.count(); i++)
        delete locations.data()[i];
    locations.release();
}

Location *Variable::findLocation(const Address &address) const
{
    // The first entry that holds the address decides, even if its location is still null; later
    // entries are then not tried.
    for (int i = 0; i < locations.count(); i++)
        if (locations.data()[i]->holds(address))
            return locations.data()[i]->location;
    return nullptr;
}

VariableLocation *Variable::addLocation(const Location &where, const Address &start, int32_t length)
{
    VariableLocation *entry = new VariableLocation;
    // The entry gets its own copy, so the caller's location may change or go away afterwards.
    entry->location = new Location(where);
    entry->ownsLocation = true;
    entry->start = start;
    entry->length = length;
    locations.append(entry);
    return entry;
}

// ---- Functions ----

CfaRow::~CfaRow()
{
    for (int i = rules.count() - 1; i >= 0; i--)
        delete rules.data()[i];
    rules.release();
}

Function::Function()
    : sourceFile(nullptr), declLine(0), returnType(nullptr), callingConvention(nullptr),
      argBytes(0), flags(0)
{
    kind = SymFunction;
}

Function::~Function()
{
    for (int i = frameRows.count() - 1; i >= 0; i--)
        delete frameRows.data()[i];
    parameters.release();
    frameRows.release();
}

void Function::printPrototype(TStream &out, bool withNames) const
{
    String text;
    if (returnType) {
        Type::print(returnType, text, false, true);
        text << " ";
    }
    if (name) {
        // A demangled name carries its own parameter list.
        const char *full = name->name.c_str();
        const char *paren = std::strchr(full, '(');
        if (withNames && paren && parameters.count() > 0) {
            // Cut at the first '(': "f(int)" becomes "f", and the list written below, with
            // parameter names, takes the place of the demangled one.
            String head(full);
            head.keepRange(0, (int)(paren - full));
            text.appendString(head);
        } else {
            text << full;
        }
    } else {
        // An unnamed function is shown by its address: low part 0x2000 gives "L00002000", and with
        // high part 1 "L0000000100002000". The longest form needs 18 bytes with its NUL.
        char buf[24];
        const Address &a = location.address;
        if (a.high)
            std::snprintf(buf, sizeof buf, "L%08X%08X", a.high, a.low);
        else
            std::snprintf(buf, sizeof buf, "L%08X", a.low);
        text << buf;
    }
    text << "(";
    for (int i = 0; i < parameters.count(); i++) {
        const Variable *p = parameters.data()[i];
        if (i)
            text << ", ";
        if (p->type && withNames) {
            Type::printDeclarator(p->type, p->nameText(), text, true);
        } else if (p->type) {
            String typeText;
            Type::print(p->type, typeText, false, true);
            text.appendString(typeText);
        } else if (withNames) {
            text << " ";
            text << p->nameText();
        }
    }
    text << ")";
    out.append(text.c_str());
}

// A type and the blank after it, or the placeholder of an unknown type.
static void appendDeclaredType(const Type *type, TStream &out, bool links)
{
    if (!type) {
        out.append("_unknown_type_ ");
        return;
    }
    String text;
    Type::print(type, text, false, links);
    out.append(text.c_str());
    out.append(" ");
}

void Function::writeDeclaration(const Function *function, TStream &out, bool links)
{
    appendDeclaredType(function->returnType, out, links);
    out.append(function->nameText());
    out.append("(");
    for (int i = 0; i < function->parameters.count(); i++) {
        const Variable *p = function->parameters.data()[i];
        if (i)
            out.append(", ");
        if (p->type) {
            Type::printDeclarator(p->type, p->nameText(), out, links);
        } else {
            appendDeclaredType(p->type, out, links);
            out.append(p->nameText());
        }
    }
    // The dots need a comma only after a fixed parameter: "(int a, ...)" but "(...)".
    if (function->flags & FunctionVarArgs)
        out.append(function->parameters.count() ? ", ..." : "...");
    out.append(")");
}

void Function::collectLocals(SymbolList &out) const
{
    for (int i = 0; i < scopes.count(); i++) {
        const Scope *s = scopes.data()[i];
        for (int j = 0; j < s->symbols.count(); j++) {
            Symbol *sym = s->symbols.data()[j];
            // A symbol listed in two scopes, or already in the caller's list, is added once. The
            // test searches the whole list for every symbol, so the cost grows with the square of
            // their number.
            if (out.indexOf(sym) < 0)
                out.append(sym);
        }
    }
}

Symbol *findScopeSymbol(const Function *function, const Address &address, const char *text)
{
    for (int i = 0; i < function->scopes.count(); i++) {
        const Scope *s = function->scopes.data()[i];
        // A containing scope that lacks the name does not end the search. Scopes are tried in list
        // order, not from the innermost outwards.
        if (!s->contains(address))
            continue;
        if (Symbol *sym = s->findSymbol(text))
            return sym;
    }
    return nullptr;
}

bool findRangeAt(const Function *function, const Address &address, Address &out)
{
    // When no scope contains the address, out keeps the value it had.
    for (int i = 0; i < function->scopes.count(); i++) {
        const Scope *s = function->scopes.data()[i];
        if (s->contains(address)) {
            out = s->base;
            return true;
        }
    }
    return false;
}

static bool rowHolds(const CfaRow *row, const Address &address)
{
    // As in VariableLocation::holds, the order of the tests avoids wrapping; a row of length 0
    // holds nothing.
    uint64_t a = address.value(), s = row->start.value();
    return a >= s && a - s < row->length;
}

bool findVariableLocation(const Function *function, const Address &address, Location &location,
                          int spRegister)
{
    // The rules work on a copy, and the caller's location is written only if a rule applied.
    Location t(location);
    int64_t v = (int64_t)(int32_t)(uint32_t)location.value;
    bool applied = false;
    for (int i = 0; i < function->frameRows.count(); i++) {
        const CfaRow *row = function->frameRows.data()[i];
        if (!rowHolds(row, address))
            continue;
        for (int j = 0; j < row->rules.count(); j++) {
            const CfaRule *rule = row->rules.data()[j];
            // Rules apply only while the copy is still the register that came in. After a rule of
            // kind 2 or 3 has made it an offset from the stack pointer, the remaining rules are
            // passed over.
            if (t.kind != LocRegister || t.value != v)
                continue;
            applied = true;
            switch (rule->kind) {
            case 0:
                t.init();
                break;
            case 2:
            case 3:
                t.kind = LocRegOffset;
                t.value = rule->value;
                t.reg = (uint16_t)spRegister;
                break;
            case 4:
                // Only reg changes; kind and value stay, so a later rule can still apply.
                t.reg = rule->reg;
                break;
            // Such a rule leaves the copy as it is but still counts as applied, so the result is
            // true.
            default:
                break;
            }
        }
    }
    if (applied)
        location.assign(t);
    return applied;
}

// ---- Scopes and modules ----

bool Scope::contains(const Address &address) const
{
    // Tested before the cast below, which would turn a size of -1 into a range covering almost
    // every address.
    if (size <= 0)
        return false;
    uint64_t a = address.value(), b = base.value();
    return a >= b && a - b < (uint64_t)size;
}

void Scope::addChild(Scope *child)
{
    // Sets both directions of the link, so a child should be added through here and not straight
    // to children.
    child->parent = this;
    children.append(child);
}

Symbol *Scope::findSymbol(const char *text) const
{
    for (int i = 0; i < symbols.count(); i++) {
        Symbol *sym = symbols.data()[i];
        // Symbols without a name are passed over, as there is no text to compare.
        if (sym->name && sym->name->name.equals(text))
            return sym;
    }
    return nullptr;
}

Module::Module(BinaryFile *file, const char *text) : owner(file), name(text ? text : "") {}

SourceFile *Module::findSourceFile(const char *text) const
{
    for (int i = 0; i < sourceFiles.count(); i++)
        if (sourceFiles.data()[i]->name.equals(text))
            return sourceFiles.data()[i];
    return nullptr;
}

SourceFile::SourceFile(Module *owner, const char *text) : module(owner), name(text ? text : "") {}

SourceFile::~SourceFile()
{
    std::unordered_set<LineRecord *> deleted;   // a record added twice is deleted once
    for (int i = lines.all.count() - 1; i >= 0; i--)
        if (deleted.insert(lines.all.data()[i]).second)
            delete lines.all.data()[i];
}

// ---- The table's function and module operations ----

void SymbolTable::addFunction(Function *function)
{
    // The function is also entered at its address, so location.address has to be set before this
    // call.
    functions.append(function);
    addSymbolAt(function->location.address, function);
}

void SymbolTable::addModule(Module *module)
{
    modules.append(module);
}

Function *SymbolTable::findFunctionStartingAt(const Address &address)
{
    // Compares scope bases, not the function's own location: a function without scopes is never
    // found, and one with several ranges is found by the base of each.
    for (int i = 0; i < functions.count(); i++) {
        Function *f = functions.data()[i];
        for (int j = 0; j < f->scopes.count(); j++)
            if (f->scopes.data()[j]->base.equals(address))
                return f;
    }
    return nullptr;
}

Function *SymbolTable::findFunctionContaining(const Address &address)
{
    // Scopes of zero or negative size hold nothing, so a function with no others is not found.
    for (int i = 0; i < functions.count(); i++) {
        Function *f = functions.data()[i];
        for (int j = 0; j < f->scopes.count(); j++)
            if (f->scopes.data()[j]->contains(address))
                return f;
    }
    return nullptr;
}

// A parameter that already has a location keeps it: the convention places
// it into a scratch location so that the following parameters still come
// after it.
static void placeParameters(Function *f)
{
    CallingConvention *cc = f->callingConvention;
    ParamState state;
    Location scratch;
    uint32_t argBytes = 0;
    cc->nextParam(state, nullptr, nullptr);
    // The state runs through all the calls, so the parameters have to be passed in order.
    for (int i = 0; i < f->parameters.count(); i++) {
        Variable *p = f->parameters.data()[i];
        if (p->type)
            argBytes += p->type->size;
        // The first parameter without an entry ends the placing, since the state has not moved
        // past it; its size is already in the sum.
        if (p->locations.count() == 0)
            break;
        VariableLocation *entry = p->locations.data()[0];
        if (entry->location) {
            cc->nextParam(state, p->type, &scratch);
        } else {
            entry->location = new Location;
            // Marks the new location as the entry's own, so the entry's destructor frees it.
            entry->ownsLocation = true;
            cc->nextParam(state, p->type, entry->location);
        }
    }
    // The sum of the type sizes is kept only if the callee removes the arguments: two 4-byte
    // parameters give 8. Otherwise argBytes stays as it was.
    if (cc->calleePops() == 1)
        f->argBytes = (uint16_t)argBytes;
}

void SymbolTable::assignParameterLocations()
{
    // Functions without a calling convention are left alone. A second call keeps the locations set
    // by the first, because their entries are no longer empty.
    for (int i = 0; i < functions.count(); i++)
        if (functions.data()[i]->callingConvention)
            placeParameters(functions.data()[i]);
}
