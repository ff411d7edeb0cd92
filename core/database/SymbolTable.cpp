/*
 * Registers symbols under their text and under their address, answers lookups both ways, and at
 * the end frees what it holds. The name index hashes a text to a bucket, and symbols with equal
 * text share one entry, which their name fields point to. The address tables chain the values
 * filed at one address. Variables also get an index by location address, and those filed without a
 * location are read again at each lookup. One object may be filed in several places, so the
 * destructor gathers distinct pointers while everything is still alive and only then deletes.
 */
#include "core/database/SymbolTable.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/database/Function.h"
#include "core/database/LineTable.h"
#include "core/database/Type.h"

// ---- Symbols ----

Symbol::Symbol() : kind(0), name(nullptr), linkName(nullptr), type(nullptr) {}

Symbol::Symbol(int symbolKind, const Address &address)
    : kind(symbolKind), name(nullptr), linkName(nullptr), type(nullptr)
{
    location.initAt(LocAddress, address);
}

Symbol::~Symbol()
{
    // The scopes are deleted by the table's destructor, which collects them from every symbol it
    // reaches, so a symbol only lets go of its list.
    scopes.release();
}

const char *Symbol::nameText() const
{
    return name ? name->name.c_str() : "";
}

Label::Label(const Address &address, uint32_t labelFlags) : Symbol(SymLabel, address), flags(labelFlags) {}

Label::~Label()
{
    references.clear();
}

// ---- The name index ----

StringSetEntry::StringSetEntry(const char *text, Symbol *value) : name(text)
{
    values.append(value);
}

StringSetEntry::~StringSetEntry()
{
    // An entry refers to its symbols without owning them, and by the time the table deletes its
    // entries the symbols are already gone.
    values.release();
}

void StringSet::clear()
{
    for (int i = 0; i < StringSetBuckets; i++)
        buckets[i] = nullptr;
}

void StringSet::destroy()
{
    for (int i = 0; i < StringSetBuckets; i++) {
        delete buckets[i];
        buckets[i] = nullptr;
    }
}

unsigned stringHash573(const char *text)
{
    uint32_t h = 0;
    // Multiplies by 65599 and adds the byte, modulo 2^32. For "ab", h is 97, then 97 * 65599 + 98
    // = 6363201, which lands in bucket 36. Reading bytes as unsigned gives the same bucket whether
    // or not the platform's char is signed.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        h = *p + (h << 6) + (h << 16) - h;
    return h % StringSetBuckets;
}

StringSetEntry *findInStringSet(const StringSet &set, const char *text)
{
    const PtrArray<StringSetEntry> *bucket = set.buckets[stringHash573(text)];
    if (!bucket)
        return nullptr;
    for (int i = 0; i < bucket->count(); i++)
        if (std::strcmp(bucket->data()[i]->name.c_str(), text) == 0)
            return bucket->data()[i];
    return nullptr;
}

StringSetEntry *insertInStringSet(StringSet &set, const char *text, Symbol *value)
{
    // A text already present gains one more value instead of a second entry, so entries can be
    // compared and shared by pointer.
    if (StringSetEntry *entry = findInStringSet(set, text)) {
        entry->addValue(value);
        return entry;
    }
    // A reference to the slot, so that the array made below is stored in the set itself.
    PtrArray<StringSetEntry> *&bucket = set.buckets[stringHash573(text)];
    if (!bucket)
        bucket = new PtrArray<StringSetEntry>;
    StringSetEntry *entry = new StringSetEntry(text, value);
    bucket->append(entry);
    return entry;
}

const char *baseName(const char *path)
{
    // "C:\src\a.c" yields "a.c", a path without separators yields itself, and one ending in a
    // separator yields an empty string. The result points into the argument and lives no longer
    // than it does.
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == ':' || *p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// ---- Destruction ----

// Everything the table reaches: symbols by name and address, parameters,
// scope symbols, and the scopes themselves. The table owns it all.
namespace {
struct Reachable {
    std::unordered_set<Symbol *> symbols;
    std::unordered_set<Scope *> scopes;
    std::vector<Symbol *> pending;

    void addSymbol(Symbol *s)
    {
        // Only the first sighting is queued, which keeps cyclic references from looping and each
        // symbol from being deleted twice.
        if (s && symbols.insert(s).second)
            pending.push_back(s);
    }

    void addScope(Scope *scope)
    {
        // An explicit work list replaces recursion, so deep nesting does not use up the stack.
        // Parents are followed as well as children, so any one scope leads to its whole tree.
        std::vector<Scope *> work{scope};
        while (!work.empty()) {
            Scope *sc = work.back();
            work.pop_back();
            if (!sc || !scopes.insert(sc).second)
                continue;
            for (int i = 0; i < sc->symbols.count(); i++)
                addSymbol(sc->symbols.data()[i]);
            for (int i = 0; i < sc->children.count(); i++)
                work.push_back(sc->children.data()[i]);
            work.push_back(sc->parent);
        }
    }

    void addTable(PagedAddrTable &table)
    {
        for (AddrLocation *e = table.first(); e; e = table.next(e))
            for (AddrLocation *c = e; c; c = c->chain)
                addSymbol(static_cast<Symbol *>(c->value));
    }

    // Follows symbols to their scopes and parameters until nothing new turns up; the queue grows
    // while it is drained. It reads the objects themselves, so it has to finish before the first
    // delete.
    void close()
    {
        while (!pending.empty()) {
            Symbol *s = pending.back();
            pending.pop_back();
            for (int i = 0; i < s->scopes.count(); i++)
                addScope(s->scopes.data()[i]);
            if (Variable *v = dynamic_cast<Variable *>(s))
                addScope(v->scope);
            if (Function *f = dynamic_cast<Function *>(s))
                for (int i = 0; i < f->parameters.count(); i++)
                    addSymbol(f->parameters.data()[i]);
        }
    }
};
} // namespace

SymbolTable::~SymbolTable()
{
    Reachable reach;
    for (int i = 0; i < functions.count(); i++)
        reach.addSymbol(functions.data()[i]);
    for (int i = 0; i < procedures.count(); i++)
        reach.addSymbol(procedures.symbolAt(i));
    for (int i = 0; i < m_jumpTargetLabels.count(); i++)
        reach.addSymbol(m_jumpTargetLabels.data()[i]);
    for (PtrArray<StringSetEntry> *bucket : names.buckets)
        if (bucket)
            for (int i = 0; i < bucket->count(); i++)
                for (int j = 0; j < bucket->data()[i]->values.count(); j++)
                    reach.addSymbol(bucket->data()[i]->values.data()[j]);
    reach.addTable(symbols);
    reach.addTable(variables);
    reach.addTable(walkLabels);
    reach.close();

    // Collected before the modules that list them are deleted; the set keeps a file shared by two
    // modules from being freed twice.
    std::unordered_set<SourceFile *> sourceFiles;
    for (int i = 0; i < modules.count(); i++)
        for (int j = 0; j < modules.data()[i]->sourceFiles.count(); j++)
            sourceFiles.insert(modules.data()[i]->sourceFiles.data()[j]);

    for (int i = functions.count() - 1; i >= 0; i--) {
        // Functions and procedures are deleted through their own lists, so they leave the
        // reachable set first; otherwise the sweep over that set would delete them again.
        reach.symbols.erase(functions.data()[i]);
        delete functions.data()[i];
    }
    for (int i = types.count() - 1; i >= 0; i--)
        delete types.data()[i];
    for (int i = modules.count() - 1; i >= 0; i--)
        delete modules.data()[i];
    for (int i = 0; i < procedures.count(); i++)
        reach.symbols.erase(procedures.symbolAt(i));
    procedures.deleteAll();

    // The jump table mixes labels with IndirectJump objects. Labels are in the reachable set and
    // go with it, so their pointers are gathered here to keep them from being deleted as the wrong
    // type.
    std::unordered_set<void *> labels(m_jumpTargetLabels.data(),
                                      m_jumpTargetLabels.data() + m_jumpTargetLabels.count());
    for (AddrLocation *e = indirectJumps.first(); e; e = indirectJumps.next(e))
        for (AddrLocation *c = e; c; c = c->chain)
            if (!labels.count(c->value))
                delete static_cast<IndirectJump *>(c->value);

    for (Symbol *s : reach.symbols)
        delete s;
    for (Scope *s : reach.scopes)
        delete s;
    for (SourceFile *f : sourceFiles)
        delete f;

    // An item filed under several addresses still appears once in the set.
    std::unordered_set<DataItem *> items;
    for (AddrLocation *e = dataItems.first(); e; e = dataItems.next(e))
        for (AddrLocation *c = e; c; c = c->chain)
            items.insert(static_cast<DataItem *>(c->value));
    for (DataItem *d : items)
        delete d;

    for (PtrArray<StringSetEntry> *bucket : names.buckets)
        if (bucket)
            for (int i = 0; i < bucket->count(); i++)
                delete bucket->data()[i];
    names.destroy();
    // These lists still hold pointers to deleted objects, so they are released before their own
    // destructors run.
    functions.release();
    types.release();
    modules.release();
    m_jumpTargetLabels.release();
}

// ---- Names and addresses ----

StringSetEntry *SymbolTable::addName(const char *text, Symbol *symbol)
{
    return text ? insertInStringSet(names, text, symbol) : nullptr;
}

void SymbolTable::addSymbolAt(const Address &address, Symbol *symbol)
{
    symbols.insert(address, symbol);
}

void SymbolTable::addVariable(Variable *variable)
{
    variables.insert(variable->location.address, variable);
    symbols.insert(variable->location.address, variable);
    // The running number breaks ties between variables filed at the same address: the earlier one
    // walks first.
    indexVariable({variable, variable->location.address.value(), m_variablesFiled++});
}

// The address of a location entry, or false when it is no address.
static bool addressOf(const VariableLocation *entry, uint64_t &address)
{
    if (!entry->location || entry->location->kind != LocAddress)
        return false;
    address = entry->location->address.value();
    return true;
}

void SymbolTable::indexVariable(const FiledVariable &filed)
{
    const VariableLocationList &list = filed.variable->locations;
    bool placed = false;
    for (int i = 0; i < list.count(); i++) {
        // Any location counts as placed, even one that is no address, such as a register. Only a
        // variable with no location at all goes to the list that is read again later.
        placed = placed || list.data()[i]->location;
        uint64_t address;
        if (!addressOf(list.data()[i], address))
            continue;
        auto slot = m_variableAt.emplace(address, filed);
        // Filing order alone does not decide. If a variable filed at 0x2000 holds the slot for
        // 0x5000, one filed later at 0x1000 with the same location replaces it, because a walk by
        // address meets it first.
        if (!slot.second && filed.walksBefore(slot.first->second))
            slot.first->second = filed;
    }
    if (!placed)
        m_unplacedVariables.push_back(filed);
}

Label *SymbolTable::newLabel(const Address &address, const char *text)
{
    Label *label = new Label(address, 0);
    // Null or empty text leaves both names null; the label is then found by address only.
    if (text && *text)
        label->name = label->linkName = addName(text, label);
    addSymbolAt(address, label);
    return label;
}

AddrLocation *SymbolTable::labelAt(const Address &address)
{
    return symbols.find(address);
}

// The entry at the address, else the nearest below it. The table's own
// lastBelow answers nothing above its highest entry, which is the nearest
// one there.
static AddrLocation *atOrBelow(PagedAddrTable &table, const Address &address)
{
    // With entries at 0x10 and 0x20, 0x18 gives 0x10 through lastBelow, 0x30 gives 0x20 through
    // the last entry, and 0x08 gives null because the last entry is not below it.
    if (AddrLocation *e = table.find(address))
        return e;
    if (AddrLocation *e = table.lastBelow(address))
        return e;
    AddrLocation *last = table.last();
    return last && last->address.less(address) ? last : nullptr;
}

AddrLocation *SymbolTable::symbolAtOrBefore(const Address &address)
{
    return atOrBelow(symbols, address);
}

Label *SymbolTable::addWalkLabel(const Address &address)
{
    Label *label = new Label(address, 0);
    // Kept out of the symbol table and the name index, so lookups by name or symbol address do not
    // return walker labels.
    walkLabels.insert(address, label);
    return label;
}

void SymbolTable::addJumpTargetLabel(const Address &key, const Address &address)
{
    Label *label = new Label(address, 0);
    indirectJumps.insertLabel(key, label);
    // Recorded a second time because the jump table alone cannot tell a label from an
    // IndirectJump; isJumpTargetLabel and the destructor depend on this list.
    m_jumpTargetLabels.append(label);
}

bool SymbolTable::isJumpTargetLabel(const void *value) const
{
    return m_jumpTargetLabels.indexOf(static_cast<const Label *>(value)) >= 0;
}

DataItem *SymbolTable::addDataItem(const Address &address, int kind)
{
    DataItem *item = new DataItem;
    item->start = address;
    // One byte until the caller sets the real extent; findDataItemAt uses the length to match
    // addresses inside the item.
    item->length = 1;
    item->kind = kind;
    dataItems.insert(address, item);
    return item;
}

DataItem *SymbolTable::findDataItemAt(const Address &address)
{
    // An exact start matches whatever the item's length is.
    if (AddrLocation *e = dataItems.find(address))
        return static_cast<DataItem *>(e->value);
    AddrLocation *e = atOrBelow(dataItems, address);
    if (!e)
        return nullptr;
    DataItem *item = static_cast<DataItem *>(e->value);
    // For an item at 0x1000 of length 8, 0x1007 has offset 7 and matches, while 0x1008 has offset
    // 8 and does not. Only the nearest item below is tried, so a longer one starting earlier is
    // not considered.
    uint64_t offset = address.value() - item->start.value();
    return item->length > 0 && offset < (uint64_t)item->length ? item : nullptr;
}

bool SymbolTable::findSymbols(const char *text, SymbolList &out)
{
    StringSetEntry *entry = findInStringSet(names, text);
    if (!entry)
        return false;
    for (int i = 0; i < entry->values.count(); i++)
        out.append(entry->values.data()[i]);
    // Matches are appended to what the list already held, so pass an empty list if the answer is
    // to mean a match.
    return out.count() > 0;
}

bool SymbolTable::findCodeSymbols(const char *text, SymbolList &out)
{
    StringSetEntry *entry = findInStringSet(names, text);
    if (!entry)
        return false;
    for (int i = 0; i < entry->values.count(); i++) {
        Symbol *s = entry->values.data()[i];
        if (s->kind == SymLabel || s->kind == SymFunction)
            out.append(s);
    }
    return out.count() > 0;
}

Variable *SymbolTable::findVariable(const char *text)
{
    StringSetEntry *entry = findInStringSet(names, text);
    if (!entry)
        return nullptr;
    for (int i = 0; i < entry->values.count(); i++) {
        Symbol *s = entry->values.data()[i];
        Variable *v = s->kind == SymVariable ? dynamic_cast<Variable *>(s) : nullptr;
        if (!v || v->locations.count() == 0)
            continue;
        // Prefers the variable filed first in the table entry at that start address, which may
        // differ from the one found by name, and falls back to the latter when nothing is filed
        // there.
        AddrLocation *filed = variables.find(v->locations.data()[0]->start);
        return filed ? static_cast<Variable *>(filed->value) : v;
    }
    return nullptr;
}

Variable *SymbolTable::findVariableAt(const Address &address)
{
    uint64_t want = address.value();
    auto indexed = m_variableAt.find(want);
    const FiledVariable *first = indexed == m_variableAt.end() ? nullptr : &indexed->second;
    for (const FiledVariable &filed : m_unplacedVariables) {
        // A late-placed variable can win only if it walks before the best one so far, so the
        // others are skipped without reading their locations.
        if (first && !filed.walksBefore(*first))
            continue;
        const VariableLocationList &list = filed.variable->locations;
        for (int i = 0; i < list.count(); i++) {
            uint64_t at;
            if (addressOf(list.data()[i], at) && at == want) {
                first = &filed;
                break;
            }
        }
    }
    return first ? first->variable : nullptr;
}

bool SymbolTable::findModuleEntries(const char *text, PtrArray<SourceFile> &out)
{
    bool found = false;
    for (int i = 0; i < modules.count(); i++) {
        const Module *m = modules.data()[i];
        for (int j = 0; j < m->sourceFiles.count(); j++) {
            SourceFile *f = m->sourceFiles.data()[j];
            // Asking for "a.c" finds "src/a.c" by its base name. A file listed by two modules is
            // appended twice.
            if (f->name.equals(text) || std::strcmp(baseName(f->name.c_str()), text) == 0) {
                out.append(f);
                found = true;
            }
        }
    }
    return found;
}

LineRecord *SymbolTable::findLineAt(const Address &address)
{
    LineRecordList found;
    // Both loops run backwards, so the last module and its last source file with a range at the
    // address win.
    for (int i = modules.count() - 1; i >= 0; i--) {
        const Module *m = modules.data()[i];
        for (int j = m->sourceFiles.count() - 1; j >= 0; j--)
            if (collectRanges(m->sourceFiles.data()[j]->lines.byAddress, found, address))
                return found.data()[0];
    }
    return nullptr;
}
