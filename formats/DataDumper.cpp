/*
 * Prints a variable's contents, read from the file, in the style of a C initialiser. dumpValue
 * chooses the form by type and hands aggregates and arrays to helpers that call it back for each
 * member or element, so nesting follows the type. All reads share the source's one position;
 * dumpValue sets it from the address before each value, so no value depends on where the last read
 * stopped.
 */
#include "formats/DataDumper.h"

#include <cstdio>
#include <cstring>

#include "core/TStream.h"
#include "core/database/Function.h"
#include "core/database/Section.h"
#include "core/database/Type.h"
#include "formats/BinaryFile.h"

void DataDumper::dumpVariable(Variable *variable, bool links)
{
    if (!variable || !variable->type)
        return;
    Type::printDeclarator(variable->type, variable->nameText(), *out, links);
    *out << " = ";
    dumpValue(variable->location.address, variable->type);
    *out << ";\n";
}

uint64_t DataDumper::readValue(int size, bool zeroFilled)
{
    // Zero-filled sections have no bytes in the file to read, so the value is known without
    // touching the stream.
    if (zeroFilled)
        return 0;
    switch (size) {
    case 1: return (uint8_t)source->readByte();
    case 2: return source->read16();
    case 4: return source->read32();
    // Any size other than 1, 2 or 4 consumes eight bytes.
    default: return source->read64();
    }
}

void DataDumper::dumpValue(const Address &address, Type *type)
{
    // Looked up for each value, so a member that falls outside the sections gets the message while
    // its neighbours still print.
    Section *segment = source->findSegmentByAddress(address);
    if (!segment) {
        *out << "Not in a section!";
        return;
    }
    source->seek(segment->offsetOf(address));
    bool zeroFilled = (segment->flags & SectZeroFill) != 0;
    // A typedef shows as the type it names.
    Type *t = Type::skipTypedefs(type);
    if (!t)
        return;
    char text[64];
    // Stays empty for a kind or size that has no case below, and then nothing is printed for the
    // value.
    text[0] = 0;
    switch (t->kind) {
    case TypeInteger:
        switch (t->size) {
        case 1: std::snprintf(text, sizeof text, "0x%02x", (unsigned)readValue(1, zeroFilled)); break;
        case 2: std::snprintf(text, sizeof text, "0x%04x", (unsigned)readValue(2, zeroFilled)); break;
        case 4: std::snprintf(text, sizeof text, "0x%08x", (unsigned)readValue(4, zeroFilled)); break;
        case 8: {
            uint64_t v = readValue(8, zeroFilled);
            // Two 32-bit halves, the high one first. The low half needs its leading zeros:
            // 0x100000002 prints as 0x0000000100000002.
            std::snprintf(text, sizeof text, "0x%08x%08X", (unsigned)(v >> 32), (unsigned)v);
            break;
        }
        }
        break;
    case TypeFloat:
        if (t->size == 4) {
            uint32_t bits = (uint32_t)readValue(4, zeroFilled);
            float f;
            // Copies the bit pattern instead of converting the number: 0x3F800000 prints as
            // 1.000000, not as 1065353216.
            std::memcpy(&f, &bits, sizeof f);
            std::snprintf(text, sizeof text, "%f", f);
        } else if (t->size == 8) {
            uint64_t bits = readValue(8, zeroFilled);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            std::snprintf(text, sizeof text, "%g", d);
        } else if (t->size == 10 || t->size == 12 || t->size == 16) {
            std::snprintf(text, sizeof text, "size %d not supported for real", t->size);
        }
        break;
    case TypeStruct:
    case TypeClass:
    case TypeUnion:
        dumpAggregate(address, t);
        // The helper has already written its own output, so the shared print at the end is
        // skipped.
        return;
    case TypeArray:
        dumpArray(address, t, 0);
        return;
    }
    *out << text;
}

void DataDumper::dumpAggregate(const Address &address, Type *type)
{
    *out << "{\n";
    for (int i = 0; i < type->members.count(); i++) {
        TypeMember *m = type->members.at(i);
        *out << "  ." << m->name.c_str() << " = ";
        // Each member is found from its own offset, so union members that share an offset show the
        // same bytes, each in its own type.
        dumpValue(address.plus((uint64_t)(int64_t)m->offset), m->type);
        *out << ",\n";
    }
    *out << "};\n";
}

// An array as designated elements, "[i] = value", in the braces of an
// aggregate; each dimension nests one level. Only the elements that lie in
// the segment holding the array's start are shown, so a damaged bound
// cannot make the dump run on for billions of elements.
void DataDumper::dumpArray(const Address &address, Type *type, int dimension)
{
    Type *element = Type::skipTypedefs(type->target);
    // The stride is the size of everything one index step covers. For int a[2][3][4] with 4-byte
    // elements it is 48 bytes at dimension 0, 16 at dimension 1 and 4 at dimension 2. An inner
    // bound of 0 or less makes it 0, which the check below catches before dividing by it.
    uint64_t stride = element ? element->size : 0;
    for (int d = dimension + 1; d < type->dimCount; d++)
        stride *= type->dims[d] > 0 ? (uint64_t)type->dims[d] : 0;
    Section *segment = source->findSegmentByAddress(address);
    int64_t count = type->dims[dimension] > 0 ? type->dims[dimension] : 0;
    if (stride == 0 || !segment) {
        count = 0;
    } else {
        // For a segment at 0x1000 of 0x100 bytes, an array at 0x10F0 has 16 bytes of room: at most
        // four 4-byte elements, and none with a stride of 48.
        uint64_t room = segment->address.value() + segment->size - address.value();
        if ((uint64_t)count > room / stride)
            count = (int64_t)(room / stride);
    }
    *out << "{\n";
    for (int64_t i = 0; i < count; i++) {
        char index[32];
        std::snprintf(index, sizeof index, "  [%lld] = ", (long long)i);
        *out << index;
        Address at = address.plus(i * stride);
        // Inner dimensions belong to the same type, so only the dimension number changes. An
        // element that is itself an array through a typedef goes to dumpValue, which starts it
        // again at dimension 0.
        if (dimension + 1 < type->dimCount)
            dumpArray(at, type, dimension + 1);
        else
            dumpValue(at, type->target);
        *out << ",\n";
    }
    *out << "};\n";
}
