// Where a value lives (Location), a small tagged value (Value) and the
// description of one processor register with its current value
// (RegisterDesc, RegisterValue). Processors describe operands with
// locations, the engine builds its expressions on them and every symbol of
// the program database carries one.
#ifndef KIV_CORE_DATABASE_LOCATION_H
#define KIV_CORE_DATABASE_LOCATION_H

#include <cstdint>

#include "core/AddrTable.h"
#include "core/TStream.h"

// Location kinds.
enum {
    LocNowhere = 0,
    LocRegister = 1,
    LocAddress = 2,
    LocRegOffset = 3,
    LocConstant = 4,
    LocExpression = 5,
    LocFrameBase = 6,
    LocGotSlot = 7,
    LocTemporary = 8
};

// Location flag bits.
enum {
    LocInMemory = 1,  // the memory at the place the other fields describe
    LocPointer = 2    // set by the engine on locations it treats as pointers
};

// A plain record, copied by value. Pools hand out zero-filled memory, which
// already is a valid location of kind nowhere.
class Location {
public:
    int kind;
    uint16_t reg;       // register number, kinds 1 and 3
    uint8_t size;       // width in bytes, 0 when unknown
    uint8_t flags;
    uint16_t auxSize;   // the engine's size before it widened to a pointer
    int64_t value;      // constant, offset, frame offset, slot or temporary number
    Address address;    // kind 2
    String name;        // kind 5

    // What init sets, written here: a location is made for nearly every
    // operand of every lifted instruction, and a new String holds no text
    // for init to drop.
    Location() : kind(LocNowhere), reg(0), size(0), flags(0), auxSize(0), value(0) {}
    Location(const Location &other) { init(); copyFrom(other); }
    // A copy of a location that holds no text: its fields are all there is
    // to copy, written once. Statement building copies most operands so.
    struct FieldsOnly {};
    Location(const Location &other, FieldsOnly)
        : kind(other.kind), reg(other.reg), size(other.size), flags(other.flags),
          auxSize(other.auxSize), value(other.value), address(other.address)
    {
    }
    Location &operator=(const Location &other) { return assign(other); }
    ~Location() { destroy(); }

    void init();
    void initAt(int kind, const Address &address);
    void copyFrom(const Location &other);
    Location &assign(const Location &other);
    void destroy();

    // Replaces the stream's content with the printed form, e.g. "_m[ r5+-8 ]".
    void print(TStream &out) const;

    // Kind by kind; nowhere (and any unknown kind) never equals anything.
    // Inline: the analysis compares and hashes millions of operands; only a
    // named expression's text is compared or hashed out of line.
    static bool equals(const Location *a, const Location *b);
    // A hash of the fields equals compares for the location's kind, so that
    // equal locations hash alike.
    static uint64_t hashOf(const Location *l);
    // qsort comparator over pointers to Location pointers, by signed value.
    static int compareOrder(const void *pa, const void *pb);

private:
    static bool namesEqual(const Location *a, const Location *b);
    static uint64_t nameHash(const Location *l);
};

inline bool Location::equals(const Location *a, const Location *b)
{
    if (!a || !b || a->kind != b->kind)
        return false;
    switch (a->kind) {
    case LocRegister:
        return a->reg == b->reg;
    case LocAddress:
        return a->address.equals(b->address);
    case LocRegOffset:
        return a->reg == b->reg && a->value == b->value;
    case LocConstant:
    case LocFrameBase:
    case LocGotSlot:
    case LocTemporary:
        return a->value == b->value;
    case LocExpression:
        return namesEqual(a, b);
    default:
        return false;
    }
}

inline uint64_t Location::hashOf(const Location *l)
{
    uint64_t key;
    switch (l->kind) {
    case LocRegister:
        key = l->reg;
        break;
    case LocAddress:
        key = l->address.value();
        break;
    case LocRegOffset:
        key = (uint64_t)l->value * 0x9E3779B97F4A7C15ull + l->reg;
        break;
    case LocExpression:
        key = nameHash(l);
        break;
    default:
        key = (uint64_t)l->value;
        break;
    }
    return key * 0xC2B2AE3D27D4EB4Full ^ ((uint64_t)l->kind << 56);
}

// Value kinds.
enum { ValueInt = 0, ValueReal = 1, ValueText = 2, ValueAddress = 3 };

// A tagged value, used for register contents in the debugger. Fields of the
// other kinds keep whatever they held.
struct Value {
    int kind;
    int32_t integer;
    double real;
    Address address;
    String text;
};

void initValue(Value &v);
void freeValue(Value &v);
void setValueInt(Value &v, int32_t n);
void setValueAddress(Value &v, const Address &address);
void valueToAddress(const Value &v, Address &out);
void copyValue(Value &dest, const Value &src);
void printValue(const Value &v, String &out);
void parseValue(Value &v, const char *text);
void convertValue(Value &v, int newKind, int width);

// Register flag bits.
enum {
    RegStackPointer = 1,
    RegFramePointer = 2,
    RegProgramCounter = 4,
    RegFloat = 8,
    RegFlags = 16
};

// One register of a processor. The processor's register-table builder
// makes it with init and then fills in the rest.
class RegisterDesc {
public:
    String name;
    int kind;              // 2 integer, 3 floating point, 0 until set
    uint16_t size;         // bits
    int number;            // position in the processor's register list
    uint32_t mask[2];      // register-set bit, low half first
    uint32_t flags;        // RegStackPointer ... RegFlags
    // A part of a wider register ("al" in "eax") links to it; the offset
    // of its bits counts from the most significant bit of the container.
    RegisterDesc *container;
    uint16_t bitOffset;
    // Bits 0 and 2 mark registers whose values are addresses; 0 for an
    // ordinary register (the debugger lists only those).
    uint32_t valueFlags;

    void init(const char *name, int size);
};

// A register with its current value as read from a debug target.
class RegisterValue {
public:
    RegisterDesc *desc;   // not owned
    Value value;
    uint8_t valid;        // 1 when read from the target
    uint8_t changed;      // the debugger's; cleared when a read value is stored

    void init(RegisterDesc *desc);
    void release();
};

#endif
