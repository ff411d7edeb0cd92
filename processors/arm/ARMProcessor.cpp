#include "processors/arm/ARMProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/database/Location.h"
#include "engine/MicroOp.h"
#include "formats/BinaryFile.h"
#include "processors/arm/ARMCallingConvention.h"
#include "processors/arm/ARMDisassembler.h"
#include "processors/arm/ARMLifter.h"

// The descriptor table: the row index is the register number.
static RegisterDescRow armDescriptorTable[] = {
    {0, "r0", 32, 0, 0, {-1}, {-1}},   {0, "r1", 32, 1, 0, {-1}, {-1}},
    {0, "r2", 32, 2, 0, {-1}, {-1}},   {0, "r3", 32, 3, 0, {-1}, {-1}},
    {0, "r4", 32, 4, 0, {-1}, {-1}},   {0, "r5", 32, 5, 0, {-1}, {-1}},
    {0, "r6", 32, 6, 0, {-1}, {-1}},   {0, "r7", 32, 7, 0, {-1}, {-1}},
    {0, "r8", 32, 8, 0, {-1}, {-1}},   {0, "r9", 32, 9, 0, {-1}, {-1}},
    {0, "r10", 32, 10, 0, {-1}, {-1}}, {0, "r11", 32, 11, 0, {-1}, {-1}},
    {0, "ip", 32, 12, 0, {-1}, {-1}},
    {0, "sp", 32, 13, RegStackPointer, {-1}, {-1}},
    {0, "lr", 32, 14, 0, {-1}, {-1}},
    {0, "pc", 32, 15, RegProgramCounter, {-1}, {-1}},
    {0, "_flags", 32, 16, RegFlags, {-1}, {-1}},
    {0, "_carry", 32, 17, RegFlags, {-1}, {-1}},
    {0, nullptr, 0, 0, 0, {-1}, {-1}},
};

static const char *const armOperandNames[16] = {"r0", "r1", "r2", "r3", "r4",  "r5",
                                                "r6", "r7", "r8", "r9", "r10", "r11",
                                                "ip", "sp", "lr", "pc"};

// A blank follows every comma; the names are the descriptor table's.
static const ArmDisasmOptions armOptions = {ArmBlankAfterComma, armOperandNames};

ARMProcessor::ARMProcessor()
    : littleEndian(0), cdeclConvention(nullptr), thisCallConvention(nullptr), helperAddress()
{
    name = "ARM";
    config[0] = 1;
    config[1] = 4;
    config[2] = 1;
    config[3] = 4;
    pointerSize = 4;
}

ARMProcessor::~ARMProcessor()
{
    for (int n = 0; n < registers.count(); n++)
        delete registers.at(n);
    registers.release();
    delete cdeclConvention;
    delete thisCallConvention;
}

// The registry name stays "ARM".
void ARMProcessor::setName(const char *) {}

bool ARMProcessor::returnValueLocation(Location &out)
{
    out.init();
    out.kind = LocRegister;
    out.reg = 0;
    return true;
}

// A 64-bit result comes back in r0 and r1, the low word first in memory
// order: r0 holds the low half on a little-endian file.
bool ARMProcessor::returnPairRegisters(int &low, int &high)
{
    low = littleEndian ? 0 : 1;
    high = 1 - low;
    return true;
}

int ARMProcessor::buildRegisters(PtrArray<RegisterDesc> &list)
{
    return buildRegistersFromTable(armDescriptorTable, list);
}

int ARMProcessor::pcRegister() { return ArmRegPc; }

int ARMProcessor::spRegister() { return ArmRegSp; }

int ARMProcessor::fpRegister() { return ArmRegFp; }
// A call leaves its return address in a register.
int ARMProcessor::returnAddressBytes() { return 0; }

void ARMProcessor::buildCallingConventions()
{
    if (!cdeclConvention)
        cdeclConvention = new ARMCdeclCallingConvention;
    if (!thisCallConvention)
        thisCallConvention = new ARMThisCallCallingConvention;
}

int ARMProcessor::listCallingConventions(PtrArray<CallingConvention> &list)
{
    buildCallingConventions();
    list.clear();
    if (cdeclConvention)
        list.append(cdeclConvention);
    if (thisCallConvention)
        list.append(thisCallConvention);
    return 1;
}

// Arguments come in r0 to r3.
CallingConvention *ARMProcessor::registerArgumentConvention()
{
    buildCallingConventions();
    return cdeclConvention;
}

// The division helpers the compiler calls, by kind.
static const char *const divisionHelperNames[ArmHelperCount] = {
    nullptr, "__aeabi_idiv", "__aeabi_idivmod", "__aeabi_uidiv", "__aeabi_uidivmod"};

// The processor meets the file it decodes only here: the file's byte order
// decides how the following words are read, and the addresses of its
// division helpers which calls are divisions. Only addresses are kept: the
// processor outlives the file.
void ARMProcessor::noteByteOrder(BinaryFile *file)
{
    if (!file)
        return;
    littleEndian = file->bigEndian ? 0 : 1;
    for (int kind = ArmHelperDivide; kind < ArmHelperCount; kind++) {
        helperAddress[kind] = 0;
        SymbolList found;
        if (file->symbols.findCodeSymbols(divisionHelperNames[kind], found) && found.count())
            helperAddress[kind] = (uint32_t)found.at(0)->location.address.value();
        found.release();
    }
}

bool ARMProcessor::readConstantWord(uint32_t address, uint32_t &value)
{
    BinaryFile *file = liftedFile;
    Address at;
    at.setValue(address);
    Section *section = file ? file->findSegmentByAddress(at) : nullptr;
    if (!section || (section->flags & (SectWrite | SectZeroFill)) || !section->contains(at))
        return false;
    Address last;
    last.setValue(address + 3);
    uint64_t offset = section->offsetOf(at);
    if (!section->contains(last) || file->bytesInFile(offset, 4) != 4)
        return false;
    uint8_t bytes[4];
    file->seek(offset);
    if (file->read(bytes, 4) != 4)
        return false;
    value = readWord32(bytes, 4, littleEndian != 0);
    return true;
}

int ARMProcessor::divisionHelperAt(uint32_t address) const
{
    for (int kind = ArmHelperDivide; kind < ArmHelperCount; kind++)
        if (helperAddress[kind] && helperAddress[kind] == address)
            return kind;
    return ArmHelperNone;
}

bool ARMProcessor::findFunctionStart(Address &, BinaryFile *file)
{
    noteByteOrder(file);
    return false;
}

int ARMProcessor::selectCompiler(const Address &, BinaryFile *file)
{
    noteByteOrder(file);
    return 0;
}

int ARMProcessor::maxInsnLength() { return 8; }

uint32_t ARMProcessor::wordAt(const uint8_t *bytes) const
{
    return readWord32(bytes, 4, littleEndian != 0);
}

int ARMProcessor::disassemble(const uint8_t *bytes, const Address *address, char *text, int size,
                              int count)
{
    uint32_t pc = address ? (uint32_t)address->value() : 0;
    const char *result =
        disassembleArm(readWord32(bytes, count, littleEndian != 0), pc, armOptions);
    if (text && size > 0)
        snprintf(text, size, "%s", result);
    return 4;
}

enum { ConditionAlways = 14 };

// Classification works on the word: the text's mnemonics run the condition
// into the name ("BLE" is B with LE, "BXNE" is BX with NE).
void ARMProcessor::classify(InsnInfo &insn, uint32_t word)
{
    uint32_t condition = word >> 28;
    bool conditional = condition != ConditionAlways;
    uint32_t conditionalJump = conditional ? InsnConditional : 0;
    uint32_t address = (uint32_t)insn.address.value();
    int rd = (word >> 12) & 15;
    int rn = (word >> 16) & 15;

    if ((word & 0x0E000000) == 0x0A000000) {
        int32_t offset = (int32_t)(word << 8) >> 6;
        insn.target.setValue((uint32_t)(address + 8 + offset));
        insn.flags |= InsnTargetKnown;
        // A call under a condition the lifter can test (not the overflow
        // ones) is conditional: the walker gives it a block of its own.
        bool testable = condition != 6 && condition != 7;
        insn.flags |= (word & 0x01000000) ? InsnCall | (testable ? conditionalJump : 0)
                                          : InsnJump | conditionalJump;
        return;
    }
    // A return taken only under a condition is marked conditional: the walk
    // goes on behind it and makes it a jump to a plain return.
    uint32_t returnFlags = InsnReturn | conditionalJump;
    if ((word & 0x0FFFFFF0) == 0x012FFF10) {          // BX
        if ((word & 15) == ArmRegLr)
            insn.flags |= returnFlags;
        else
            insn.flags |= InsnJump | InsnIndirect | conditionalJump;
        return;
    }
    if ((word & 0x0FFFFFF0) == 0x012FFF30) {          // BLX register
        insn.flags |= InsnCall | InsnIndirect;
        return;
    }
    if ((word & 0x0E108000) == 0x08108000) {          // LDM with pc in the list
        if (rn == ArmRegSp)
            insn.flags |= returnFlags;
        else
            insn.flags |= InsnJump | InsnIndirect | conditionalJump;
        return;
    }
    if ((word & 0x0C100000) == 0x04100000 && rd == ArmRegPc) {   // LDR pc
        if (rn == ArmRegSp && !(word & 0x01000000))
            insn.flags |= returnFlags;                   // pop {pc}
        else
            insn.flags |= InsnJump | InsnIndirect | conditionalJump;
        return;
    }
    // Data processing that writes pc; "MOV pc, lr" is the return.
    bool dataProcessing = (word & 0x0C000000) == 0 && rd == ArmRegPc &&
                          ((word >> 21) & 0xC) != 0x8 && strncmp(insn.text, "Undef", 5) != 0 &&
                          strncmp(insn.text, "MUL", 3) != 0 && strncmp(insn.text, "MLA", 3) != 0 &&
                          strncmp(insn.text, "MRS", 3) != 0 && strncmp(insn.text, "SWP", 3) != 0 &&
                          strncmp(insn.text, "LDR", 3) != 0 && strncmp(insn.text, "STR", 3) != 0 &&
                          strncmp(insn.text, "MSR", 3) != 0;
    if (dataProcessing) {
        if ((word & 0x0FFFFFFF) == 0x01A0F00E)
            insn.flags |= returnFlags;
        else
            insn.flags |= InsnJump | InsnIndirect | conditionalJump;
    }
}

int ARMProcessor::decodeInsn(InsnInfo &insn)
{
    insn.mode = 32;
    insn.text[0] = 0;
    insn.flags = 0;
    uint32_t word = wordAt(insn.bytes);
    snprintf(insn.text, sizeof insn.text, "%s",
             disassembleArm(word, (uint32_t)insn.address.value(), armOptions));
    insn.length = 4;
    insn.splitMnemonic();
    classify(insn, word);
    return (insn.flags & (InsnJump | InsnCall | InsnReturn)) ? 1 : 0;
}

// The register list is made here on first use, so that the register
// numbers of the micro-operations have descriptors.
int ARMProcessor::liftInsn(MicroOpList &list, const uint8_t *bytes, int count,
                           PoolAllocator *microOps, PoolAllocator *locations)
{
    microOpPool = microOps;
    locationPool = locations;
    if (registers.count() == 0)
        buildRegisters(registers);
    list.lifted = 0;
    list.length = 4;
    if (!microOps || !locations)
        return 0;
    ARMLifter lifter(*this, list);
    uint32_t next[8];
    int known = 0;
    for (; known < 8 && count >= 4 * (known + 2); known++)
        next[known] = readWord32(bytes + 4 * (known + 1), count - 4 * (known + 1), littleEndian != 0);
    lifter.setNextWords(next, known);
    uint32_t previous;
    if (liftedInsideBlock && readConstantWord((uint32_t)list.address.value() - 4, previous))
        lifter.setPreviousWord(previous);
    lifter.lift(readWord32(bytes, count, littleEndian != 0), (uint32_t)list.address.value());
    return 1;
}

int armRegisterNumber(const char *name)
{
    if (!name)
        return 0;
    if (strcmp(name, "pc") == 0)
        return ArmRegPc;
    if (strcmp(name, "lr") == 0)
        return ArmRegLr;
    if (strcmp(name, "sp") == 0)
        return ArmRegSp;
    if (strcmp(name, "ip") == 0)
        return ArmRegIp;
    return (int)strtol(name, nullptr, 10);
}

int lookupArmRegister(const char *name)
{
    if (!name)
        return -1;
    if (*name == '%')
        name++;
    for (int n = 0; armDescriptorTable[n].name; n++)
        if (strcmp(armDescriptorTable[n].name, name) == 0)
            return n;
    return -1;
}

Processor *getARMProcessor()
{
    static ARMProcessor instance;
    return &instance;
}

// The instance exists before main, as the registry expects.
static const bool armProcessorBuilt = (getARMProcessor(), true);
