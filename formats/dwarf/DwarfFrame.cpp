// The call-frame pass: after the units, the reader walks the CIEs and FDEs
// of ".debug_frame" (or ".eh_frame"), interprets their instructions into
// the table of register rules, hands every address row of an FDE to the
// frame hooks and writes the instructions to the dump.
//
// Each instruction reads at least one byte, so a program ends with its
// entry; rule tables grow only up to MaxFrameRegister and the
// remember_state stack only to MaxSavedFrameStates, whatever the file says.
#include "formats/dwarf/DwarfReader.h"


namespace {
// Keeps the dump quiet while an expression is evaluated for its value only,
// and turns it back on however the evaluation ends.
struct QuietDump {
    // The earlier setting is restored rather than true, so a dump that was already off stays off.
    bool saved;
    QuietDump() : saved(DwarfReader::dumpEnabled) { DwarfReader::dumpEnabled = false; }
    ~QuietDump() { DwarfReader::dumpEnabled = saved; }
};
}

void (*DwarfReader::frameRowObserver)(const DwarfReader &reader);

// Returns the index of the register's rule, growing the table when needed, or -1 for a register
// above MaxFrameRegister. Growing may move the table, so references into rules do not survive this
// call.
int DwarfReader::cfaRuleSlot(uint32_t reg)
{
    if (reg > MaxFrameRegister)
        return -1;
    if (reg >= rules.size()) {
        // The spare entries save a resize for each slightly higher register: with 20 rules,
        // register 25 grows the table to 35. The saved tables grow along with it, so a later
        // popCfaState does not bring back a shorter one.
        size_t capacity = (size_t)reg + 10;
        rules.resize(capacity, FrameRule());
        for (std::vector<FrameRule> &saved : savedRules)
            saved.resize(capacity, FrameRule());
    }
    return (int)reg;
}

// Saves a copy of the register rules only. At the limit the request is ignored and the stack stays
// as it is.
void DwarfReader::pushCfaState()
{
    if (savedRules.size() < MaxSavedFrameStates)
        savedRules.push_back(rules);
}

void DwarfReader::popCfaState()
{
    if (savedRules.empty())
        return;
    // The swap brings the saved table back without copying it, and the table it replaces is
    // discarded by the pop.
    rules.swap(savedRules.back());
    savedRules.pop_back();
}

// Closes the current row and moves to the next address. The hook runs between the two assignments,
// so it sees the row as location up to nextLocation with the rules that hold for it: going from
// 0x1000 to 0x1010 reports 0x1000 to 0x1010, and only then does location become 0x1010.
void DwarfReader::frameAdvance(uint64_t next, bool emitRows)
{
    // Addresses of a 4-byte target wrap at 4 GiB, as they would on the target.
    if (addressSize == 4)
        next &= 0xFFFFFFFFu;
    nextLocation = next;
    if (emitRows)
        frameRowHook();
    location = nextLocation;
}

namespace {
// The instructions' operand readers and rule changes over the reader.
struct CfaInterpreter {
    DwarfReader &r;
    DebugStream *s;
    bool emitRows;
    bool changed = false;   // a rule or the CFA changed since the last advance

    // The meaning of value depends on kind: an offset for FrameRuleOffset, another register's
    // number for FrameRuleRegister. Offsets are stored as read; dataAlignment is not applied here.
    // False means that the register is out of range and no rule was stored.
    bool setRule(uint32_t reg, uint32_t kind, uint32_t value)
    {
        int slot = r.cfaRuleSlot(reg);
        if (slot >= 0)
            r.rules[slot] = FrameRule{kind, value};
        changed = true;
        return slot >= 0;
    }

    void restoreRule(uint32_t reg)
    {
        // While a CIE's own instructions run there is nothing to go back to.
        if (!emitRows)
            return;
        int slot = r.cfaRuleSlot(reg);
        if (slot < 0)
            return;
        // cieRules is a snapshot and does not grow with rules, so a register first named by the
        // FDE may lie beyond it and gets the default rule.
        r.rules[slot] = (size_t)slot < r.cieRules.size() ? r.cieRules[slot] : FrameRule();
        changed = true;
    }

    // Reads an address of the target's size. For a size other than 4 or 8 it consumes nothing and
    // gives 0.
    uint64_t readAddress()
    {
        if (r.addressSize == 4)
            return s->read32(s);
        if (r.addressSize == 8)
            return s->read64(s);
        return 0;
    }

    // delta counts code alignment units: from 0x1000, a delta of 3 with codeAlignment 4 leads to
    // 0x100C.
    void advance(uint64_t delta)
    {
        uint64_t next = r.location + delta * r.codeAlignment;
        // frameAdvance masks its own copy; this one keeps the logged address equal to the one it
        // will use.
        if (r.addressSize == 4)
            next &= 0xFFFFFFFFu;
        logDwarfDump(" - new address: ");
        logDwarfDump("0x%08llX", (unsigned long long)next);
        logDwarfDump("\n");
        r.frameAdvance(next, emitRows);
        // The rules so far have gone out with the row just closed, so only later changes call for
        // another one.
        changed = false;
    }

    // An expression block of the program, evaluated by the location
    // evaluator; true with its value when it gives one.
    bool evaluate(uint64_t &value)
    {
        uint32_t length = s->readUleb128();
        // The length comes from the file, so it is checked against the range before the buffer is
        // grown for it.
        if (!s->fits(length))
            return false;
        if (r.blockBuffer.size() < (size_t)length + 16)
            r.blockBuffer.resize((size_t)length + 16);
        s->readBlock(r.blockBuffer.data(), length);
        r.blockLength = length;
        // printLocExpr takes its input from the reader's form, blockBuffer and blockLength, so
        // these are set up as for a block attribute.
        r.form = FORM_block;
        DwarfLocation result;
        {
            QuietDump quiet;
            result = r.printLocExpr();
        }
        // Keeps later code from taking the expression for a block that is still pending.
        r.blockLength = 0;
        value = result.value;
        // The block has been consumed in either case, so the caller can go on with the next
        // instruction even when the result is no plain value.
        return result.kind == DwarfLocation::Value;
    }

    // Decodes and applies one instruction. Each case must read exactly its operands, because the
    // next step takes the following byte as an opcode.
    void step()
    {
        logDwarfDump("%08lX:\t", (unsigned long)s->position);
        uint8_t op = s->readU8();
        uint32_t low = op & 0x3F;
        // The top two bits select three compact instructions whose operand is in the low six: 0x44
        // is an advance by 4 units, 0x85 an offset rule for register 5. With the top bits zero the
        // whole byte is the opcode.
        switch (op >> 6) {
        case 1:
            logDwarfDump("CFA_advance_loc: %d (0x%x)", (int)low, low);
            advance(low);
            return;
        case 2: {
            // The register is in the opcode itself, so only the offset follows in the stream.
            uint32_t offset = s->readUleb128();
            setRule(low, FrameRuleOffset, offset);
            logDwarfDump("CFA_offset: r%d + %ld\n", (int)low, (long)offset);
            return;
        }
        case 3:
            restoreRule(low);
            logDwarfDump("CFA_restore: r%d\n", (int)low);
            return;
        default:
            break;
        }
        switch (op) {
        case 0x00:
            logDwarfDump("CFA_nop\n");
            return;
        // The operand is an absolute address, so it goes straight to frameAdvance without being
        // scaled by codeAlignment.
        case 0x01: {
            uint64_t at = readAddress();
            logDwarfDump("CFA_set_loc: ");
            logDwarfDump("0x%08llX", (unsigned long long)at);
            logDwarfDump("\n");
            r.frameAdvance(at, emitRows);
            changed = false;
            return;
        }
        case 0x02: {
            uint32_t delta = s->readU8();
            logDwarfDump("CFA_advance_loc1: 0x%02lX", (unsigned long)delta);
            advance(delta);
            return;
        }
        case 0x03: {
            uint32_t delta = s->read16(s);
            logDwarfDump("CFA_advance_loc2: 0x%04lX", (unsigned long)delta);
            advance(delta);
            return;
        }
        case 0x04: {
            uint32_t delta = s->read32(s);
            logDwarfDump("CFA_advance_loc4: 0x%08lX", (unsigned long)delta);
            advance(delta);
            return;
        }
        case 0x05: {
            uint32_t reg = s->readUleb128();
            uint32_t offset = s->readUleb128();
            setRule(reg, FrameRuleOffset, offset);
            logDwarfDump("CFA_offset_extended: r%d + %ld\n", (int)reg, (long)offset);
            return;
        }
        // Same effect as the compact restore, for registers that do not fit in six bits.
        case 0x06: {
            uint32_t reg = s->readUleb128();
            restoreRule(reg);
            logDwarfDump("CFA_restore_extended: r%d\n", (int)reg);
            return;
        }
        case 0x07: {
            uint32_t reg = s->readUleb128();
            setRule(reg, FrameRuleUndefined, 0);
            logDwarfDump("CFA_undefined: r%d\n", (int)reg);
            return;
        }
        case 0x08: {
            uint32_t reg = s->readUleb128();
            setRule(reg, FrameRuleSameValue, 0);
            logDwarfDump("CFA_same_value: r%d\n", (int)reg);
            return;
        }
        case 0x09: {
            uint32_t reg = s->readUleb128();
            uint32_t other = s->readUleb128();
            setRule(reg, FrameRuleRegister, other);
            logDwarfDump("CFA_register: r%d r%ld\n", (int)reg, (long)other);
            return;
        }
        case 0x0A:
            r.pushCfaState();
            changed = true;
            logDwarfDump("CFA_remember_state\n");
            return;
        case 0x0B:
            r.popCfaState();
            changed = true;
            logDwarfDump("CFA_restore_state\n");
            return;
        case 0x0C: {
            // The operands are read in separate statements because their order in the stream
            // matters.
            r.cfaRegister = s->readUleb128();
            r.cfaOffset = s->readUleb128();
            changed = true;
            logDwarfDump("CFA_def_cfa: r%d + %ld\n", (int)r.cfaRegister, (long)r.cfaOffset);
            return;
        }
        case 0x0D:
            // The offset stays as it was; the next case does the reverse and keeps the register.
            r.cfaRegister = s->readUleb128();
            changed = true;
            logDwarfDump("CFA_def_cfa_register: r%d\n", (int)r.cfaRegister);
            return;
        case 0x0E:
            r.cfaOffset = s->readUleb128();
            changed = true;
            logDwarfDump("CFA_def_cfa_offset: %ld (0x%lx)\n", (long)r.cfaOffset,
                         (unsigned long)r.cfaOffset);
            return;
        case 0x0F: {
            uint64_t value;
            if (evaluate(value)) {
                r.cfaOffset = (uint32_t)value;
                changed = true;
                logDwarfDump("CFA_def_cfa_offset: %ld (0x%lx)\n", (long)r.cfaOffset,
                             (unsigned long)r.cfaOffset);
            } else {
                logDwarfDump("CFA_def_cfa_offset: (unsupported)\n");
            }
            return;
        }
        case 0x10: {
            uint32_t reg = s->readUleb128();
            uint64_t value;
            if (evaluate(value)) {
                setRule(reg, FrameRuleRegister, (uint32_t)value);
                logDwarfDump("CFA_offset: r%d + %ld\n", (int)reg, (long)(uint32_t)value);
            } else {
                logDwarfDump("CFA_offset: (unsupported)\n");
            }
            return;
        }
        // The signed forms keep the offset's bit pattern in an unsigned field: -8 is stored as
        // 0xFFFFFFF8, and users must convert it back.
        case 0x11: {
            uint32_t reg = s->readUleb128();
            int32_t offset = s->readSleb128();
            setRule(reg, FrameRuleOffset, (uint32_t)offset);
            logDwarfDump("CFA_offset_extended_sf (DWARF3) r%d + 0x%lx\n", (int)reg,
                         (unsigned long)(uint32_t)offset);
            return;
        }
        case 0x12: {
            r.cfaRegister = s->readUleb128();
            r.cfaOffset = (uint32_t)s->readSleb128();
            changed = true;
            logDwarfDump("CFA_def_cfa_sf (DWARF3) r%d + 0x%lx\n", (int)r.cfaRegister,
                         (unsigned long)r.cfaOffset);
            return;
        }
        case 0x13: {
            int32_t offset = s->readSleb128();
            r.cfaOffset = (uint32_t)offset;
            changed = true;
            logDwarfDump("CFA_def_cfa_offset_sf (DWARF3) %ld (0x%lx)\n", (long)offset,
                         (unsigned long)r.cfaOffset);
            return;
        }
        case 0x1D: {
            uint32_t high = s->read32(s);
            uint32_t lowWord = s->read32(s);
            logDwarfDump("CFA_MIPS_advance_loc8: 0x%08lX:", (unsigned long)high);
            logDwarfDump("%08lX\n", (unsigned long)lowWord);
            return;
        }
        case 0x2D:
            logDwarfDump("CFA_GNU_window_save: ?\n");
            return;
        // The size affects no rule but has to be read to reach the next instruction.
        case 0x2E: {
            uint32_t size = s->readUleb128();
            logDwarfDump("CFA_args_size: %ld (0x%lx)\n", (long)size, (unsigned long)size);
            return;
        }
        default:
            // Operands of other instructions are unknown: none are read.
            logDwarfDump("CFA_user: %d (0x%x)\n", (int)op, op);
            return;
        }
    }
};
} // namespace

// Runs the instructions from the current position up to section offset end. emitRows is false for
// a CIE, whose instructions only set up initial rules, and true for an FDE.
void DwarfReader::runCfaProgram(uint32_t end, bool emitRows)
{
    CfaInterpreter program{*this, frameStream, emitRows};
    while (frameStream->tell() < end)
        program.step();
    uint64_t fdeEnd = frameStart + range;
    // Rows are otherwise emitted only by an advance, so the last one needs closing here. For an
    // FDE at 0x1000 with range 0x40 whose last advance went to 0x1008, a rule change after it
    // gives the row 0x1008 to 0x1040.
    if (emitRows && program.changed && fdeEnd > location) {
        nextLocation = fdeEnd;
        frameRowHook();
    }
    // An instruction cut off by the end of its entry may have read into the next one; this puts
    // the stream back on the boundary.
    frameStream->seek(end);
}

// One CIE or FDE at section offset p; false when the pass must end.
bool DwarfReader::readFrameEntry(uint32_t p)
{
    DebugStream *s = frameStream;
    uint32_t sectionSize = s->size();
    uint64_t length = s->read32(s);
    uint32_t lengthSize = 4;
    // The all-ones length announces the 64-bit format: the real length follows in 8 bytes, which
    // makes the length field 12 bytes in total.
    if (length == 0xFFFFFFFFu) {
        length = s->read64(s);
        lengthSize = 12;
    }
    if (length > sectionSize) {
        printf("Invalid FDE length %lx at offset %x\n", (unsigned long)length, (unsigned)s->position);
        return false;
    }
    // The length does not count its own field: an entry at 0x20 with length 0x14 ends at 0x20 +
    // 0x14 + 4 = 0x38.
    uint64_t entryEnd = (uint64_t)p + length + lengthSize;
    uint32_t end = entryEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)entryEnd;
    // A zero length is the terminator that ".eh_frame" ends with (and
    // padding elsewhere): there is no entry to read in it.
    if (length == 0)
        return true;
    uint32_t afterLength = s->position;
    uint32_t id = s->read32(s);

    // An all-ones id marks a CIE; any other value makes the entry an FDE and refers to its CIE.
    if (id == 0xFFFFFFFFu) {
        // The position of each field is kept because the dump lines are written only after all the
        // fields have been read.
        uint32_t versionAt = s->position;
        uint32_t version = s->readU8();
        uint32_t augmenterAt = s->position;
        char augmenter[256];
        // A full buffer means that the terminator is still unread. The rest must be skipped, or
        // the alignment factors would be read out of the string.
        if (s->readString(augmenter, sizeof augmenter) == (int)sizeof augmenter - 1)
            while (s->readU8() != 0) {}
        uint32_t codeAt = s->position;
        codeAlignment = s->readUleb128();
        uint32_t dataAt = s->position;
        dataAlignment = s->readSleb128();
        uint32_t returnAt = s->position;
        returnAddressRegister = s->readUleb128();
        logDwarfDump("%08lX: CIE of %ld (0x%lX) bytes, (offs: %08lX)\n", (unsigned long)(s->base + p),
                     (long)length, (unsigned long)length, (unsigned long)p);
        logDwarfDump("%08lX:\tversion: %d (0x%x)\n", (unsigned long)versionAt, (int)version, version);
        logDwarfDump("%08lX:\taugmenter: \"%s\"\n", (unsigned long)augmenterAt, augmenter);
        logDwarfDump("%08lX:\tcode alignment factor: %ld (0x%lx)\n", (unsigned long)codeAt,
                     (long)codeAlignment, (unsigned long)codeAlignment);
        logDwarfDump("%08lX:\tdata alignment factor: %ld (0x%lx)\n", (unsigned long)dataAt,
                     (long)dataAlignment, (unsigned long)(uint32_t)dataAlignment);
        logDwarfDump("%08lX:\treturn address register: %ld (0x%lx)\n", (unsigned long)returnAt,
                     (long)returnAddressRegister, (unsigned long)returnAddressRegister);
        // The rules left by earlier entries must not leak into this CIE. An existing table is
        // cleared in place and keeps its size.
        if (rules.empty())
            rules.assign(InitialFrameRules, FrameRule());
        else
            std::fill(rules.begin(), rules.end(), FrameRule());
        savedRules.clear();
        runCfaProgram(end, false);
        // The rules as the CIE leaves them are the starting point for the FDEs up to the next CIE,
        // and what the restore instructions go back to.
        cieRules = rules;
        return true;
    }

    uint64_t cie = id;
    // Some files store the CIE reference as an address instead of a section offset. An id equal to
    // the section's own address reveals this, and from then on all ids are converted: with the
    // section at 0x8000, id 0x8040 becomes 0x40. For a section at address 0 the subtraction
    // changes nothing.
    if (cieAddresses || cie == context->frame.address) {
        cieAddresses = true;
        cie -= context->frame.address;
    }
    // This also catches an id below the section's address, since the unsigned subtraction wraps it
    // to a huge value.
    if (cie > sectionSize) {
        printf("Invalid FDE ID %lx at offset %x\n", (unsigned long)cie, (unsigned)afterLength);
        return false;
    }
    uint32_t rangeAt = s->position;
    // Used only for its readAddress; runCfaProgram makes an interpreter of its own.
    CfaInterpreter header{*this, s, true};
    location = header.readAddress();
    range = header.readAddress();
    frameStart = nextLocation = location;
    // States remembered by an earlier entry must not be restored in this one.
    savedRules.clear();
    if (rules.empty())
        rules.assign(InitialFrameRules, FrameRule());
    // Called once the address range is known and before the first row; frameEntryEnd follows after
    // the last row.
    frameEntryBegin();
    logDwarfDump("%08lX: FDE of %ld (0x%lx) bytes, CIE offset: 0x%08lX\n", (unsigned long)(s->base + p),
                 (long)length, (unsigned long)length, (unsigned long)cie);
    logDwarfDump("%08lX:\tAddress Range: 0x%08llX - 0x%08llX\n", (unsigned long)rangeAt,
                 (unsigned long long)location, (unsigned long long)(location + range));
    runCfaProgram(end, true);
    frameEntryEnd();
    // Undoes this FDE's changes so that the next one starts from the CIE's rules again. The table
    // is empty when no CIE has been read yet, hence the fallback.
    rules = cieRules;
    if (rules.empty())
        rules.assign(InitialFrameRules, FrameRule());
    return true;
}

// Needs infoStream, whose file it shares, and a context with the frame section's place and size.
void DwarfReader::readCallFrameInfo()
{
    // A pass that was ended by an exception never reached the clean-up at the bottom, so its
    // stream may still be here.
    DebugStream::destroy(frameStream);
    frameStream = sectionStream(infoStream->file, context->frame.offset, context->frame.size,
                                context->littleEndian);
    codeAlignment = 0;
    dataAlignment = 0;
    returnAddressRegister = 0;
    frameStart = range = location = nextLocation = 0;
    cfaRegister = cfaOffset = 0;
    rules.assign(InitialFrameRules, FrameRule());
    cieRules.clear();
    savedRules.clear();
    cieAddresses = false;

    logDwarfDump("\n===================================================\n\n");
    logDwarfDump("%08lX: .debug_frame: Call Frame Information length %d bytes (0x%x):\n",
                 (unsigned long)context->frame.offset, (int)context->frame.size,
                 (unsigned)context->frame.size);
    frameStream->seek(0);
    // Each entry leaves the stream at its own end, so tell() is the offset of the next one. A
    // false result stops the walk but not the clean-up below.
    while (frameStream->tell() < frameStream->size())
        if (!readFrameEntry(frameStream->tell()))
            break;
    logDwarfDump("\n%08lX: ======== End of Call Frame Information ========\n\n",
                 (unsigned long)frameStream->position);

    rules.clear();
    // clear alone keeps the memory, so this asks for it to be given back.
    rules.shrink_to_fit();
    cieRules.clear();
    savedRules.clear();
    DebugStream::destroy(frameStream);
    // Keeps the destroy at the start of the next pass from freeing the same stream twice.
    frameStream = nullptr;
}
