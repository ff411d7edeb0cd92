// Records of the DWARF call-frame information: the rule that says where a
// register's value of the caller is kept. The CIE/FDE walk, the instruction
// interpreter and the rule tables belong to DwarfReader (DwarfFrame.cpp).
#ifndef KIV_FORMATS_DWARF_DWARFFRAME_H
#define KIV_FORMATS_DWARF_DWARFFRAME_H

#include <cstdint>

// Rule kinds.
enum {
    FrameRuleUndefined = 0,
    FrameRuleRegister = 1,   // in the register named by value, or a known value
    FrameRuleOffset = 3,     // saved at the factored offset value from the CFA
    FrameRuleSameValue = 8
};

struct FrameRule {
    uint32_t kind;
    uint32_t value;
};

// Bounds that keep crafted call-frame programs from allocating without end:
// the highest register number a rule may name (real register files stay far
// below it) and the depth of the remember_state stack.
enum { MaxFrameRegister = 2047, MaxSavedFrameStates = 64, InitialFrameRules = 32 };

#endif
