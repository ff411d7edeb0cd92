// Types built by hand for tests: the fields every test type sets.
#ifndef KIV_TESTS_SUPPORT_TYPEKIT_H
#define KIV_TESTS_SUPPORT_TYPEKIT_H

#include <cstdint>

#include "core/database/Type.h"

// A new type of the kind, name and size over the target; the caller owns
// it or hands it to a symbol table.
inline Type *newTestType(int kind, const char *name, int size, Type *target = nullptr)
{
    Type *t = new Type;
    t->kind = kind;
    t->name = name;
    t->size = (uint16_t)size;
    t->target = target;
    return t;
}

#endif
