// Placeholder import hooks and call-frame pass of the DWARF reader until the
// import into the program database replaces this file. The hooks import
// nothing, but those whose entries own children open a scope as the real
// hooks will, so that the reader's walk closes every scope where it should.
#include "formats/dwarf/DwarfReader.h"

void DwarfReader::importArrayType() { if (!noChildren) pushScope(nullptr); }
void DwarfReader::importStructureType() { if (!noChildren) pushScope(nullptr); }
void DwarfReader::importEnumerationType() { if (!noChildren) pushScope(nullptr); }
void DwarfReader::importUnionType() { if (!noChildren) pushScope(nullptr); }
void DwarfReader::importSubroutineType() { if (!noChildren) pushScope(nullptr); }
void DwarfReader::importSubprogram() { if (!noChildren) pushScope(nullptr); }
void DwarfReader::importLexicalBlock() { if (!noChildren) pushScope(nullptr); }
void DwarfReader::importInlinedSubroutine() { if (!noChildren) pushScope(nullptr); }

void DwarfReader::importFormalParameter() {}
void DwarfReader::importLabel() {}
void DwarfReader::importMember() {}
void DwarfReader::importPointerType() {}
void DwarfReader::importTypedef() {}
void DwarfReader::importInheritance() {}
void DwarfReader::importPtrToMemberType() {}
void DwarfReader::importSubrangeType() {}
void DwarfReader::importBaseType() {}
void DwarfReader::importConstType() {}
void DwarfReader::importEnumerator() {}
void DwarfReader::importVariable() {}
void DwarfReader::importVolatileType() {}
void DwarfReader::importRestrictType() {}
void DwarfReader::importUnspecifiedType() {}
void DwarfReader::importMutableType() {}
void DwarfReader::importCompileUnit() {}
void DwarfReader::importUnspecifiedParameters() {}

void DwarfReader::endArrayType() {}
void DwarfReader::endStructureType() {}
void DwarfReader::endUnionType() {}
void DwarfReader::endInlinedSubroutine() {}
void DwarfReader::endSubprogram() {}
void DwarfReader::endDwarfUnit() {}
void DwarfReader::importLineRow() {}

void DwarfReader::frameEntryBegin() {}
void DwarfReader::frameEntryEnd() {}
void DwarfReader::frameRowHook() {}
void DwarfReader::readCallFrameInfo() {}
