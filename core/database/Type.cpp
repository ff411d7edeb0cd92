/*
 * Prints C types as text, finds members by name or offset, and holds the symbol table operations
 * that add, look up and complete types. Printing recurses through target and member types with a
 * depth count that cuts off cyclic types. The table keeps its types in one list and finds them
 * through two indexes, by name and by identifier, which store positions in that list. Names and
 * identifiers can change after a type is added, so a lookup checks the entry it hits and rebuilds
 * the index when it is stale. Basic types must be added before lookups by size code can find them.
 */
#include "core/database/Type.h"

#include <cstdio>
#include <cstring>

#include "core/database/SymbolTable.h"

// The columns are name, size, mayTakeInt and isLong. The number of rows must stay equal to
// BasicTypeCount: with a row too few, the last entry would have a null name, which addBasicTypes
// would then use.
const BasicTypeRow basicTypeTable[BasicTypeCount] = {
    {"void", 0, false, false},
    {"char", 1, false, false},
    {"signed char", 1, false, false},
    {"unsigned char", 1, false, false},
    {"short", 2, true, false},
    {"signed short", 2, true, false},
    {"unsigned short", 2, true, false},
    {"int", 4, false, false},
    {"signed int", 4, false, false},
    {"unsigned int", 4, false, false},
    {"long", 4, true, true},
    {"signed long", 4, true, true},
    {"unsigned long", 4, true, true},
    {"long long", 8, true, false},
    {"signed long long", 8, true, false},
    {"unsigned long long", 8, true, false},
};

// Types from damaged debug information can refer to themselves (a typedef
// or pointer whose target is itself, a class that is its own base); walks
// give up beyond this depth instead of recursing without end.
enum { MaxTypeDepth = 64 };

// Doubles as the constructor's body and as a reset of a used entry. The type pointer is simply
// dropped because the member does not own it.
void TypeMember::init()
{
    static const String none;
    name.copyFrom(none);
    offset = 0;
    type = nullptr;
}

Type::Type()
    : kind(TypeNamed), size(0), dimCount(0), dims(), target(nullptr), id(0), classMask(0),
      signedness(0)
{
}

Type::~Type()
{
    // Only the TypeMember entries are deleted here. The types they point to, and target, are left
    // alone because they belong to the symbol table's list.
    for (int i = members.count() - 1; i >= 0; i--)
        delete members.data()[i];
    for (int i = bases.count() - 1; i >= 0; i--)
        delete bases.data()[i];
}

// ---- Printing ----

static void printDepth(const Type *t, TStream &out, bool definition, bool links, int depth);

// printDepth starts its output with assign, which would wipe what is already in out. The nested
// type is therefore printed into a string of its own and then appended, one level deeper.
static void appendNested(const Type *t, TStream &out, bool definition, bool links, int depth)
{
    String nested;
    printDepth(t, nested, definition, links, depth + 1);
    out.append(nested.c_str());
}

static void appendLinkedName(const Type *t, TStream &out, bool definition, bool links)
{
    // A type named Foo becomes "@type-tree Foo@Foo@" when links are wanted. The heading of a
    // definition keeps the plain name.
    if (!definition && links) {
        out.append("@type-tree ");
        out.append(t->name.c_str());
        out.append("@");
        out.append(t->name.c_str());
        out.append("@");
    } else {
        out.append(t->name.c_str());
    }
}

static void printAggregate(const Type *t, TStream &out, bool definition, bool links, int depth)
{
    // Indexed by kind minus TypeStruct, so the order must follow the consecutive values 6, 7 and 8
    // of the enum. A union gives 8 - 6 = 2.
    static const char *const keywords[] = {"struct ", "class ", "union "};
    char buf[80];
    out.assign(keywords[t->kind - TypeStruct]);
    appendLinkedName(t, out, definition, links);
    // Bases and members are printed without definition, so they stop here after keyword and name.
    // That keeps a struct holding a pointer to itself finite.
    if (!definition)
        return;
    if (t->bases.count()) {
        out.append(" :\n");
        for (int i = 0; i < t->bases.count(); i++) {
            const TypeMember *b = t->bases.data()[i];
            if (b->type) {
                appendNested(b->type, out, false, links, depth);
                // The buffer only ever receives numbers and fixed text. Names go to out directly,
                // so their length is not limited by it.
                std::snprintf(buf, sizeof buf, "   // offset: 0x%x", (unsigned)b->offset);
                out.append(buf);
            } else {
                out.append("?");
            }
            out.append("\n");
        }
    }
    std::snprintf(buf, sizeof buf, " {    // Size: %d bytes (0x%x)\n", t->size, t->size);
    out.append(buf);
    for (int i = 0; i < t->members.count(); i++) {
        const TypeMember *m = t->members.data()[i];
        out.append("    ");
        if (!m->type)
            continue;
        appendNested(m->type, out, false, links, depth);
        out.append(" ");
        out.append(m->name.c_str());
        std::snprintf(buf, sizeof buf, ";  /* byte offset: %d */\n", m->offset);
        out.append(buf);
    }
    out.append("} ");
}

// Every enumerator is printed: readers give enumerators no type, so a
// printer that required one would never show any.
static void printEnum(const Type *t, TStream &out, bool definition, bool links)
{
    char buf[32];
    out.assign("enum ");
    // An unnamed enum prints as "enum " alone, or as "enum  {" and its enumerators when the
    // definition is wanted.
    if (t->name.length())
        appendLinkedName(t, out, definition, links);
    if (!definition)
        return;
    out.append(" {\n");
    for (int i = 0; i < t->members.count(); i++) {
        const TypeMember *m = t->members.data()[i];
        out.append("    ");
        out.append(m->name.c_str());
        std::snprintf(buf, sizeof buf, " = %d,\n", m->offset);
        out.append(buf);
    }
    out.append("} ");
}

// Central printer behind print() and the declarator code. It replaces the content of out, so a
// caller that has already written something must go through a temporary string.
static void printDepth(const Type *t, TStream &out, bool definition, bool links, int depth)
{
    if (!t) {
        out.assign("_Null");
        return;
    }
    // Depths 0 to 64 are printed normally. A pointer whose target is itself therefore ends as
    // "_Recursive" followed by 65 stars, one from each level on the way back.
    if (depth > MaxTypeDepth) {
        out.assign("_Recursive");
        return;
    }
    char buf[32];
    switch (t->kind) {
    case TypeNamed:
        out.assign(t->name.length() ? t->name.c_str() : "_None");
        break;
    case TypeVoid:
        out.assign("void");
        break;
    case TypeInteger:
    case TypeFloat:
        out.assign(t->name.c_str());
        break;
    case TypePointer:
        // Nothing precedes the pointee, so the recursion can write straight into out and the star
        // follows it: a pointer to a pointer to int gives "int**".
        if (t->target)
            printDepth(t->target, out, false, links, depth + 1);
        else
            out.assign(t->name.equals("intOrPtr") ? "intOrPtr" : "_Unknown_base");
        out.append("*");
        break;
    case TypeStruct:
    case TypeClass:
    case TypeUnion:
        printAggregate(t, out, definition, links, depth);
        break;
    case TypeEnum:
        printEnum(t, out, definition, links);
        break;
    case TypeTypedef:
        // The target is printed with its definition, so a typedef of a struct shows the struct's
        // whole body before the new name.
        if (definition) {
            out.assign("typedef ");
            if (t->target)
                appendNested(t->target, out, true, links, depth);
            else
                out.append("_Unknown_base");
            out.append(" ");
            out.append(t->name.c_str());
        } else if (links) {
            // appendLinkedName only appends, so the old content of out has to be cleared first.
            out.assign("");
            appendLinkedName(t, out, false, true);
        } else {
            out.assign(t->name.c_str());
        }
        break;
    case TypeArray:
    case TypeFunction:
        out.assign("");
        if (t->target)
            appendNested(t->target, out, false, links, depth);
        else
            out.append("_Unknown_base");
        // A function has no dimensions to print: one returning int gives "int(*)()" and leaves the
        // switch here.
        if (t->kind == TypeFunction) {
            out.append("(*)()");
            break;
        }
        // The second test keeps a dimCount larger than the array from reading past dims. An int
        // array with dims 2 and 3 prints "int[2][3]".
        for (int i = 0; i < t->dimCount && i < TypeMaxDims; i++) {
            std::snprintf(buf, sizeof buf, "[%d]", t->dims[i]);
            out.append(buf);
        }
        break;
    case TypeTemplate:
        out.assign("template <TODO> ");
        break;
    case TypeLabel:
        out.assign("Label <TODO> ");
        break;
    // A kind without a case, such as the unused 5, leaves out as it was.
    default:
        break;
    }
}

void Type::print(const Type *t, TStream &out, bool definition, bool links)
{
    printDepth(t, out, definition, links, 0);
}

// Whether C writes a declaration of the type around the name rather than
// as "type name": arrays and functions, directly or behind pointers.
static bool wrapsName(const Type *t, int depth)
{
    // Only pointers are followed. A typedef ends the walk with false even when it names an array,
    // because its own name can stand before the declared name.
    for (; t && depth <= MaxTypeDepth; t = t->target, depth++) {
        if (t->kind == TypeArray || t->kind == TypeFunction)
            return true;
        if (t->kind != TypePointer)
            return false;
    }
    return false;
}

// Builds the declaration from the name outwards: inner is the text so far, and each array,
// function or pointer level wraps it before passing it to its target. For a pointer to int[4]
// named p, inner goes from "p" to "(*p)" to "(*p)[4]", and then int is written in front: "int
// (*p)[4]". Text already in out is kept.
static void printDeclaratorDepth(const Type *t, const String &inner, TStream &out, bool links, int depth)
{
    // Once no array or function remains below, the rest is an ordinary type text and can be put
    // before the name. Null and too deep types also end here, as "_Null" and "_Recursive".
    if (!t || depth > MaxTypeDepth || !wrapsName(t, depth)) {
        String text;
        printDepth(t, text, false, links, depth);
        out.append(text.c_str());
        out.append(" ");
        out.append(inner.c_str());
        return;
    }
    String wrapped;
    char buf[32];
    switch (t->kind) {
    case TypeArray:
        wrapped << inner.c_str();
        for (int i = 0; i < t->dimCount && i < TypeMaxDims; i++) {
            std::snprintf(buf, sizeof buf, "[%d]", t->dims[i]);
            wrapped << buf;
        }
        break;
    case TypeFunction:
        // A function type stands for a pointer to the function.
        wrapped << "(*" << inner.c_str() << ")()";
        break;
    default:
        // A pointer to an array binds the star before the dimensions.
        if (t->target && t->target->kind == TypeArray)
            wrapped << "(*" << inner.c_str() << ")";
        else
            wrapped << "*" << inner.c_str();
        break;
    }
    // The wrapped name is still written when the target is missing, so an array a of 4 unknown
    // elements shows as "_Unknown_base a[4]".
    if (!t->target) {
        out.append("_Unknown_base ");
        out.append(wrapped.c_str());
        return;
    }
    printDeclaratorDepth(t->target, wrapped, out, links, depth + 1);
}

void Type::printDeclarator(const Type *t, const char *name, TStream &out, bool links)
{
    printDeclaratorDepth(t, String(name ? name : ""), out, links, 0);
}

bool Type::compareText(const Type *other) const
{
    // Equality rests on the short text alone: two structs of the same name match even if their
    // members differ. Types that print as nothing, such as an unnamed typedef, match no other
    // type, not even themselves.
    String mine, theirs;
    print(mine, false, false);
    print(other, theirs, false, false);
    return mine.length() > 0 && mine.equals(theirs);
}

// ---- Members ----

TypeMember *Type::findMember(const char *text, bool searchBases) const
{
    return findMemberDepth(text, searchBases, 0);
}

TypeMember *Type::findMemberDepth(const char *text, bool searchBases, int depth) const
{
    // Own members are searched before the bases, so a member of the derived type hides one of the
    // same name in a base. The bases then follow in list order, each searched to its full depth.
    for (int i = 0; i < members.count(); i++)
        if (members.data()[i]->name.equals(text))
            return members.data()[i];
    if (!searchBases || depth > MaxTypeDepth)
        return nullptr;
    for (int i = 0; i < bases.count(); i++) {
        const TypeMember *b = bases.data()[i];
        if (!b->type)
            continue;
        if (TypeMember *m = b->type->findMemberDepth(text, true, depth + 1))
            return m;
    }
    return nullptr;
}

TypeMember *Type::memberAt(int32_t offset, bool searchBases) const
{
    return memberAtDepth(offset, searchBases, false, 0);
}

TypeMember *Type::memberCovering(int32_t offset, bool searchBases) const
{
    return memberAtDepth(offset, searchBases, true, 0);
}

TypeMember *Type::memberAtDepth(int32_t offset, bool searchBases, bool covering, int depth) const
{
    // Offsets are compared as unsigned numbers, so a negative one counts as very large: -4 becomes
    // 0xfffffffc.
    uint32_t want = (uint32_t)offset;
    for (int i = 0; i < members.count(); i++) {
        TypeMember *m = members.data()[i];
        uint32_t at = (uint32_t)m->offset;
        // Members are kept in ascending offsets, so none after this one can match. Adding members
        // out of order would make the search stop too early.
        if (at > want)
            break;
        if (at == want)
            return m;
        // A member at 8 with a size of 4 covers 8 to 11: 11 - 8 = 3 is below 4, while 12 - 8 = 4
        // is not. A type of size 0 is found only by its exact offset.
        if (covering && m->type && want - at < m->type->size)
            return m;
    }
    if (!searchBases || depth > MaxTypeDepth)
        return nullptr;
    for (int i = 0; i < bases.count(); i++) {
        const TypeMember *b = bases.data()[i];
        Type *base = skipTypedefs(b->type);
        if (!base)
            continue;
        // The search continues relative to the start of the base: offset 12 with a base at 8 looks
        // for 4 inside it. The offset of the member returned is likewise relative to the base that
        // holds it, not to this type.
        if (TypeMember *m = base->memberAtDepth(offset - b->offset, true, covering, depth + 1))
            return m;
    }
    return nullptr;
}

// The step limit ends a cycle of typedefs, and the result is then still a typedef. Callers cannot
// assume that the returned kind is never TypeTypedef.
Type *Type::skipTypedefs(Type *t)
{
    for (int steps = 0; t && t->kind == TypeTypedef && steps <= MaxTypeDepth; steps++)
        t = t->target;
    return t;
}

// ---- The table's type operations ----

void SymbolTable::addType(Type *type)
{
    types.append(type);
    // The index stores list positions, so it is updated only once the new type is confirmed as the
    // last entry.
    if (types.count() && types.data()[types.count() - 1] == type)
        indexType(types.count() - 1);
}

// Of several types with one name the highest position wins, the same choice that scanTypes makes
// by walking backwards. Nameless types with an identifier are put aside, since they may be given a
// name later; findType tries them again.
void SymbolTable::indexType(int position)
{
    const Type *type = types.data()[position];
    if (type->name.c_str()[0]) {
        int &slot = m_typeIndex.emplace(type->name.c_str(), position).first->second;
        if (slot < position)
            slot = position;
    } else if (type->id) {
        m_unnamedTypes.push_back(position);
    }
}

// The last type of the name, walking the whole list.
Type *SymbolTable::scanTypes(const char *text)
{
    for (int i = types.count() - 1; i >= 0; i--)
        if (types.data()[i]->name.equals(text))
            return types.data()[i];
    return nullptr;
}

// Returns the type added last under the name, or null. Empty names are not indexed, so they take
// the slow scan.
Type *SymbolTable::findType(const char *text)
{
    if (!text)
        return nullptr;
    if (!text[0])
        return scanTypes(text);
    // indexType puts types that are still nameless back into m_unnamedTypes. The list is swapped
    // out first so that the loop does not run over a vector that is growing.
    if (!m_unnamedTypes.empty()) {
        std::vector<int> waiting;
        waiting.swap(m_unnamedTypes);
        for (int position : waiting)
            indexType(position);
    }
    auto known = m_typeIndex.find(text);
    if (known == m_typeIndex.end())
        return nullptr;
    Type *type = types.data()[known->second];
    if (type->name.equals(text))
        return type;
    // The type was renamed after it was indexed: index the list afresh.
    m_typeIndex.clear();
    // The loop below adds every nameless type with an identifier again, so positions left here
    // would be listed twice.
    m_unnamedTypes.clear();
    for (int i = 0; i < types.count(); i++)
        indexType(i);
    return scanTypes(text);
}

// Indexes the types added since the last lookup by identifier.
void SymbolTable::indexTypeIds()
{
    // m_idIndexed marks how far the list has been indexed, so each call handles only newer
    // entries. A later type with the same identifier replaces the earlier one.
    for (; m_idIndexed < types.count(); m_idIndexed++)
        m_idIndex[types.data()[m_idIndexed]->id] = m_idIndexed;
}

Type *SymbolTable::findTypeById(int id)
{
    indexTypeIds();
    auto known = m_idIndex.find(id);
    // The stored position is trusted only while the type there still has the wanted identifier.
    // Clearing the map invalidates the iterator, which is why the lookup is repeated after the
    // rebuild.
    if (known != m_idIndex.end() && types.data()[known->second]->id != id) {
        // An identifier was changed after it was indexed: index the list afresh.
        m_idIndex.clear();
        m_idIndexed = 0;
        indexTypeIds();
        known = m_idIndex.find(id);
    }
    return known == m_idIndex.end() ? nullptr : types.data()[known->second];
}

static Type *newBasicType(int kind, const char *name, int size, int classMask)
{
    Type *t = new Type;
    t->kind = kind;
    t->name = name;
    t->size = (uint16_t)size;
    t->classMask = (uint16_t)classMask;
    return t;
}

// longSize replaces the table's 4 bytes in the three "long" rows only. The row of size 0 becomes
// the void type and the others integers.
void SymbolTable::addBasicTypes(int longSize)
{
    for (const BasicTypeRow &row : basicTypeTable)
        addType(newBasicType(row.size ? TypeInteger : TypeVoid, row.name, row.isLong ? longSize : row.size, 15));
    addType(newBasicType(TypeFloat, "float", 4, 15));
    addType(newBasicType(TypeFloat, "double", 8, 15));
    // findBasicType(4) looks this type up by name, so the spelling must agree with basicTypeName.
    addType(newBasicType(TypeNamed, "intOrPtr", 4, 8));
}

// These spellings all occur in basicTypeTable, so the result can be handed to findType.
const char *integerTypeName(int size, bool isUnsigned)
{
    switch (size) {
    case 1: return isUnsigned ? "unsigned char" : "signed char";
    case 2: return isUnsigned ? "unsigned short" : "short";
    case 8: return isUnsigned ? "unsigned long long" : "long long";
    default: return isUnsigned ? "unsigned int" : "int";
    }
}

const char *basicTypeName(int sizeCode)
{
    switch (sizeCode) {
    case 1:
        return "char";
    case 2:
        return "short";
    case 4:
        return "intOrPtr";
    case 8:
        return "long long";
    default:
        return "void";
    }
}

Type *SymbolTable::findBasicType(int sizeCode)
{
    return findType(basicTypeName(sizeCode));
}

// Finds the pointer type by its name or creates it once; the table then owns it and later calls
// return the same object. Codes other than 1, 2, 4 and 8 give "void *".
Type *SymbolTable::pointerType(int sizeCode)
{
    static const char *const names[] = {"char *", "short *", "intOrPtr *", "long long *", "void *"};
    int row = sizeCode == 1 ? 0 : sizeCode == 2 ? 1 : sizeCode == 4 ? 2 : sizeCode == 8 ? 3 : 4;
    if (Type *found = findType(names[row]))
        return found;
    Type *target = findBasicType(sizeCode);
    Type *t = newBasicType(TypePointer, names[row], 4, target ? target->classMask : 0);
    t->target = target;
    addType(t);
    return t;
}

// Turns a named aggregate of size 0 into a typedef of a complete type with the same name, and
// computes missing array sizes. The object is changed in place, so pointers that other types hold
// to it stay valid.
void SymbolTable::resolveIncompleteTypes()
{
    for (int i = 0; i < types.count(); i++) {
        Type *t = types.data()[i];
        if (t->kind >= TypeStruct && t->kind <= TypeUnion && t->size == 0) {
            if (!t->name.length())
                continue;   // a nameless aggregate matches nothing
            for (int j = 0; j < types.count(); j++) {
                Type *full = types.data()[j];
                // The size test also keeps the type from matching itself. With two incomplete
                // entries ahead of the full one, the second finds the first, by now a typedef with
                // a size, and reaches the full type through it.
                if (full->size != 0 && full->name.equals(t->name)) {
                    t->kind = TypeTypedef;
                    t->size = full->size;
                    t->target = full;
                    // The base entries are owned by the type and have no use in a typedef.
                    // Emptying the list afterwards keeps the destructor from deleting them again.
                    for (int k = t->bases.count() - 1; k >= 0; k--)
                        delete t->bases.data()[k];
                    t->bases.release();
                    break;
                }
            }
        } else if (t->kind == TypeArray && t->size == 0 && t->target) {
            // The size is the product of all dimensions times the element size: dims 2 and 3 with
            // 4-byte elements give 24.
            uint16_t product = 1;
            for (int d = 0; d < t->dimCount && d < TypeMaxDims; d++)
                product = (uint16_t)(product * (uint16_t)t->dims[d]);
            t->size = (uint16_t)(product * t->target->size);
        }
    }
}
