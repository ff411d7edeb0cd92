/*
 * Resets, copies, prints and orders locations, and does the same groundwork for tagged values and
 * the registers that hold them. In both types the kind field decides which other fields count, so
 * printing and parsing switch on it. Location's special members rest on init, copyFrom and
 * destroy, while namesEqual and nameHash serve the inline equals and hashOf. convertValue is built
 * on printValue and parseValue and depends on when the kind changes.
 */
#include "core/database/Location.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

// Drops a String's text so that it holds none at all. The empty source is
// a local: locations are also destroyed at exit, after function statics.
// Most locations never hold a name, and a million of them are made and
// dropped per file: those have nothing to drop.
static void clearText(String &s)
{
    if (!s.hasText())
        return;
    const String none;
    s.copyFrom(none);
}

void Location::init()
{
    kind = LocNowhere;
    reg = 0;
    size = 0;
    flags = 0;
    auxSize = 0;
    value = 0;
    address.clear();
    clearText(name);
}

// The address passed in must not be this location's own field, since init clears that before it is
// copied.
void Location::initAt(int newKind, const Address &at)
{
    init();
    kind = newKind;
    address.assign(at);
}

void Location::copyFrom(const Location &other)
{
    if (this == &other)
        return;
    kind = other.kind;
    reg = other.reg;
    size = other.size;
    flags = other.flags;
    auxSize = other.auxSize;
    value = other.value;
    address.assign(other.address);
    name.copyFrom(other.name);
}

Location &Location::assign(const Location &other)
{
    copyFrom(other);
    return *this;
}

// Drops only the text and the address; kind, register and value keep what they held, so call init
// before using the location again.
void Location::destroy()
{
    clearText(name);
    address.clear();
}

void Location::print(TStream &out) const
{
    char buf[64];
    String text;
    switch (kind) {
    case LocNowhere:
        text = "<nowhere>";
        break;
    case LocRegister:
        std::snprintf(buf, sizeof buf, "r%u", (unsigned)reg);
        text = buf;
        break;
    case LocAddress:
        formatAddress(address, text);
        break;
    case LocRegOffset:
        // The plus sign is literal and the offset signed, so register 5 with offset -8 prints as
        // "r5+-8".
        std::snprintf(buf, sizeof buf, "r%u+%" PRId64, (unsigned)reg, value);
        text = buf;
        break;
    case LocConstant:
        std::snprintf(buf, sizeof buf, "%" PRId64 "%s", value, size == 8 ? "L" : "");
        text = buf;
        break;
    case LocExpression:
        text = name.length() ? name.c_str() : "<expr>";
        break;
    case LocFrameBase:
        // Only the low 32 bits are shown, as unsigned hex: offset -8 prints as "_cfa_fffffff8".
        std::snprintf(buf, sizeof buf, "_cfa_%x", (unsigned)(uint32_t)value);
        text = buf;
        break;
    case LocGotSlot:
        std::snprintf(buf, sizeof buf, "_got[0x%x]", (unsigned)(uint32_t)value);
        text = buf;
        break;
    case LocTemporary:
        std::snprintf(buf, sizeof buf, "_t%d", (int)(int32_t)value);
        text = buf;
        break;
    default:
        text = "<unknown-location>";
        break;
    }
    // The flag applies to whichever kind was printed above, so the wrapping is done once, after
    // the switch.
    if (flags & LocInMemory) {
        String wrapped("_m[ ");
        wrapped.appendString(text);
        wrapped << " ]";
        out.assign(wrapped.c_str());
    } else {
        out.assign(text.c_str());
    }
}

bool Location::namesEqual(const Location *a, const Location *b)
{
    // An expression without text equals nothing, not even itself, so two unnamed expressions are
    // never taken for the same one.
    return a->name.hasText() && a->name.equals(b->name);
}

uint64_t Location::nameHash(const Location *l)
{
    uint64_t key = 0;
    // Each step depends on the key so far, so the order of the characters matters. A name without
    // text hashes to 0.
    for (const char *c = l->name.c_str(); c && *c; c++)
        key = key * 0x100000001B3ull ^ (unsigned char)*c;
    return key;
}

int Location::compareOrder(const void *pa, const void *pb)
{
    const Location *a = *static_cast<const Location *const *>(pa);
    const Location *b = *static_cast<const Location *const *>(pb);
    // Compared rather than subtracted, because a 64-bit difference may not fit the int result.
    // Kinds are ignored, so a register offset of 4 ties with a constant 4.
    if (a->value < b->value)
        return -1;
    return a->value > b->value ? 1 : 0;
}

// ---- Value ----

void initValue(Value &v)
{
    // Value has no constructor that sets its numbers, so kind, integer and real are indeterminate
    // until this runs.
    v.kind = ValueInt;
    v.integer = 0;
    v.real = 0.0;
    v.address.clear();
    clearText(v.text);
}

void freeValue(Value &v)
{
    clearText(v.text);
    v.address.clear();
}

void setValueInt(Value &v, int32_t n)
{
    v.integer = n;
    v.kind = ValueInt;
}

void setValueAddress(Value &v, const Address &address)
{
    v.address.assign(address);
    v.kind = ValueAddress;
}

void valueToAddress(const Value &v, Address &out)
{
    // Reads the integer field whatever the kind is. The cast keeps the bit pattern, so -1 becomes
    // 0xffffffff.
    out.set((uint32_t)v.integer, 0);
}

void copyValue(Value &dest, const Value &src)
{
    if (&dest == &src)
        return;
    dest.kind = src.kind;
    dest.integer = src.integer;
    dest.real = src.real;
    dest.address.assign(src.address);
    // For other kinds the destination keeps its old text, which its new kind does not use.
    if (src.kind == ValueText)
        dest.text.copyFrom(src.text);
}

void printValue(const Value &v, String &out)
{
    char buf[64];
    switch (v.kind) {
    case ValueInt:
        std::snprintf(buf, sizeof buf, "%ld", (long)v.integer);
        out = buf;
        break;
    case ValueReal:
        std::snprintf(buf, sizeof buf, "%e", v.real);
        out = buf;
        break;
    case ValueText:
        // The caller may pass the value's own text as the output; it already holds the result
        // then.
        if (&out != &v.text)
            out = v.text.c_str();
        break;
    case ValueAddress:
        formatAddress(v.address, out);
        break;
    default:
        break;
    }
}

// The caller sets v.kind first, as it selects how the text is read. Base 0 lets the prefix choose
// the radix for integers: "0x10" gives 16 and "010" gives 8.
void parseValue(Value &v, const char *text)
{
    switch (v.kind) {
    case ValueInt:
        v.integer = (int32_t)std::strtol(text, nullptr, 0);
        break;
    case ValueReal:
        v.real = std::atof(text);
        break;
    case ValueText:
        v.text = text;
        break;
    case ValueAddress:
        // A negative number stands for the top of the 64-bit space.
        v.address.setValue((uint64_t)std::strtoll(text, nullptr, 0));
        break;
    default:
        break;
    }
}

// Keeps the low width bits of an integer result when width is below 32.
static void cutToWidth(Value &v, int width)
{
    // Shifting a 32-bit 1 by 32 or more is undefined, so such widths return early. The cut does
    // not extend the sign: -1 at width 8 becomes 255.
    if (width >= 32)
        return;
    if (width <= 0)
        v.integer = 0;
    else
        v.integer = (int32_t)((uint32_t)v.integer & ((1u << width) - 1));
}

// Truncates toward zero; values beyond the 64-bit range saturate instead of
// being undefined.
static int32_t realToInt(double r)
{
    // Only a NaN differs from itself; it converts to 0.
    if (!(r == r))
        return 0;
    if (r >= 9.2e18)
        return (int32_t)INT64_MAX;
    if (r <= -9.2e18)
        return (int32_t)INT64_MIN;
    // The low 32 bits of the 64-bit integer are kept, so 4294967297.0 gives 1.
    return (int32_t)(int64_t)r;
}

// Works in place. Pairs without a branch here, such as any conversion from an address, leave the
// value and its kind unchanged, so check v.kind afterwards.
void convertValue(Value &v, int newKind, int width)
{
    switch (v.kind) {
    case ValueInt:
        if (newKind == ValueInt) {
            cutToWidth(v, width);
        } else if (newKind == ValueReal) {
            // The integer counts as unsigned here: -1 becomes 4294967295.0.
            v.real = (double)(uint32_t)v.integer;
            v.kind = ValueReal;
        } else if (newKind == ValueText) {
            // Printing comes before the kind changes, because printValue picks the number to
            // format by the old kind.
            printValue(v, v.text);
            v.kind = ValueText;
        }
        break;
    case ValueReal:
        if (newKind == ValueInt) {
            // The fraction goes first, then the high bits: 300.7 at width 8 becomes 300, then 44.
            v.integer = realToInt(v.real);
            v.kind = ValueInt;
            cutToWidth(v, width);
        } else if (newKind == ValueText) {
            printValue(v, v.text);
            v.kind = ValueText;
        }
        break;
    case ValueText:
        if (newKind == ValueInt || newKind == ValueReal) {
            // Here the new kind must be set first, since parseValue chooses its parser by it.
            v.kind = newKind;
            String copy(v.text);
            parseValue(v, copy.c_str());
            if (newKind == ValueInt)
                cutToWidth(v, width);
        } else if (newKind == ValueAddress) {
            v.kind = ValueAddress;
        }
        break;
    default:
        break;
    }
}

// ---- Registers ----

void RegisterDesc::init(const char *regName, int regSize)
{
    name = regName;
    kind = 0;
    size = (uint16_t)regSize;
    number = 0;
    mask[0] = mask[1] = 0;
    flags = 0;
    container = nullptr;
    bitOffset = 0;
    valueFlags = 0;
}

void RegisterValue::init(RegisterDesc *d)
{
    desc = d;
    initValue(value);
    // Not valid until a value has been read from the target; the zero stored above is only a
    // placeholder.
    valid = 0;
    changed = 0;
}

void RegisterValue::release()
{
    // Frees the value's text only; the descriptor is left alone, as it belongs to others.
    freeValue(value);
}
