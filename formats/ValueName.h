// Names of values as tables of {value, name} pairs, as the dumps and the
// file maps show them.
#ifndef KIV_FORMATS_VALUENAME_H
#define KIV_FORMATS_VALUENAME_H

#include <cstdint>

// {value, name} pairs ended by a null name.
struct ValueName {
    uint32_t value;
    const char *name;
};

// The name of the value in the table, "?" when the table does not hold it.
inline const char *lookupName(const ValueName *table, uint32_t value)
{
    for (; table->name; table++)
        if (table->value == value)
            return table->name;
    return "?";
}

#endif
