// The import of DWARF entries into the program database of the ELF file
// being loaded. The hooks themselves are operations of DwarfReader (one per
// tag, defined in DwarfImport.cpp); this header holds the state they share
// across units and files.
#ifndef KIV_FORMATS_DWARF_DWARFIMPORT_H
#define KIV_FORMATS_DWARF_DWARFIMPORT_H

class Module;

// Single copies, like the reader's own state: one pass at a time.
struct DwarfImport {
    // The module of the unit being read, from its compile-unit entry to the
    // end of the unit; null outside a unit.
    static Module *currentModule;
    // The unit's AT_language, -1 when it has none.
    static int currentLanguage;
    // Units without a name so far ("MODULE_%d"); never reset, so the count
    // goes on from one file to the next.
    static int unitCounter;
    // Members without a name in the current aggregate ("field_%d"); reset by
    // the structure, union and enumeration hooks.
    static int memberCounter;

    enum {
        LanguageCPlusPlus = 4,
        // Abstract-origin and out-of-line declaration links merged for one entry
        // at most: a crafted file can make them form a cycle.
        MaxMergeSteps = 16,
        MaxNameLength = 255,
        MaxBaseNameLength = 1023
    };
};

#endif
