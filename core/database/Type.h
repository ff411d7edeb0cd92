// C types of a loaded file (Type, TypeMember), the basic-type table and the
// printer of C declarations.
#ifndef KIV_CORE_DATABASE_TYPE_H
#define KIV_CORE_DATABASE_TYPE_H

#include <cstdint>

#include "core/PtrArray.h"
#include "core/TStream.h"

// Type kinds; 5 is not used.
enum {
    TypeNamed = 0,   // printed by its name; intOrPtr is one
    TypeVoid = 1,
    TypeInteger = 2,
    TypeFloat = 3,
    TypePointer = 4,
    TypeStruct = 6,
    TypeClass = 7,
    TypeUnion = 8,
    TypeEnum = 9,
    TypeTypedef = 10,
    TypeArray = 11,
    TypeFunction = 12,
    TypeTemplate = 13,
    TypeLabel = 14
};

enum { TypeMaxDims = 16 };

class Type;

// A member, base entry or enumerator (offset = the enumerator's value).
class TypeMember {
public:
    TypeMember() { init(); }
    void init();

    String name;
    int32_t offset;
    Type *type;   // not owned; may be null
};

typedef PtrArray<TypeMember> TypeMemberList;

// Owned by the SymbolTable that lists it; owns its members and bases.
class Type {
public:
    Type();
    ~Type();
    Type(const Type &) = delete;
    Type &operator=(const Type &) = delete;

    void addMember(TypeMember *member) { members.append(member); }

    // Writes the C text into out. With definition the full declaration with
    // members; with links the names of aggregates and typedefs become
    // "type-tree" links when no definition is printed. A null type prints
    // "_Null".
    static void print(const Type *t, TStream &out, bool definition, bool links);
    void print(TStream &out, bool definition, bool links) const { print(this, out, definition, links); }
    // Writes the C declaration of name as this type: "int n", "int a[4]",
    // "int (*p)[4]", "char *v[2]". A null type prints "_Null name".
    static void printDeclarator(const Type *t, const char *name, TStream &out, bool links);

    TypeMember *findMember(const char *name, bool searchBases) const;
    TypeMember *memberAt(int32_t offset, bool searchBases) const;
    TypeMember *memberCovering(int32_t offset, bool searchBases) const;
    // Follows typedef targets; null stays null.
    static Type *skipTypedefs(Type *t);
    // Both print to the same non-empty text (no definition, no links).
    bool compareText(const Type *other) const;

    int kind;
    String name;
    uint16_t size;
    uint16_t dimCount;
    int32_t dims[TypeMaxDims];   // element counts, outermost first
    Type *target;                // pointee, aliased, element or result type
    TypeMemberList bases;        // "_base_<name>" entries of base classes
    TypeMemberList members;      // ascending offsets
    int id;                      // the reader's identifier, 0 when none
    uint16_t classMask;          // classes of the table-driven type analysis
    uint16_t signedness;         // 4 signed, 8 unsigned: set by the type analyzers

private:
    TypeMember *memberAtDepth(int32_t offset, bool searchBases, bool covering, int depth) const;
    TypeMember *findMemberDepth(const char *name, bool searchBases, int depth) const;
};

struct BasicTypeRow {
    const char *name;
    int size;          // the size on a 32-bit target
    bool mayTakeInt;   // the declaration parser then takes a following "int" as part of the name
    bool isLong;       // "long": as wide as a pointer on a 64-bit target other than Windows
};

enum { BasicTypeCount = 16 };
extern const BasicTypeRow basicTypeTable[BasicTypeCount];

// 1 "char", 2 "short", 4 "intOrPtr", 8 "long long", any other "void".
const char *basicTypeName(int sizeCode);
// The basic integer type of that many bytes (4 for any other size), signed
// or unsigned: "signed char", "unsigned short", "int", ...
const char *integerTypeName(int size, bool isUnsigned);

#endif
