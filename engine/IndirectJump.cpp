#include "engine/IndirectJump.h"

#include "engine/CodeWalker.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

static bool appendOnce(AddressArray &list, const Address &address)
{
    for (int i = list.count() - 1; i >= 0; i--)
        if (list.at(i).equals(address))
            return false;
    list.append(address);
    return true;
}

int resolveJumpTable(CodeWalker &walker, IndirectJump *record, BinaryFile *file,
                     IndirectJump *limit, int maxCount, bool &changed)
{
    int entrySize = file->cpu && file->cpu->pointerSize == 8 ? 8 : 4;
    Address pos = record->table;
    if (pos.value() == 0)
        return 1;
    int read = 0;
    for (;;) {
        Section *section = file->findSegmentByAddress(pos);
        if (!section || !(section->flags & (SectRead | SectWrite | SectExecute)))
            break;
        file->seek(section->offsetOf(pos));
        Address value;
        value.setValue(entrySize == 8 ? file->read64() : file->read32());
        Section *holder = file->findSegmentByAddress(value);
        if (!holder || !(holder->flags & SectExecute))
            break;
        if (appendOnce(record->targets, value))
            changed = true;
        if (WalkBranch *branch = walker.findBranch(record->jump))
            if (appendOnce(branch->targets, value))
                changed = true;
        pos.add(entrySize);
        if (limit && pos.greaterEqual(limit->table))
            break;
        if (maxCount && ++read >= maxCount)
            break;
    }
    return 1;
}

bool resolveIndirectJumps(CodeWalker &walker, BinaryFile *file)
{
    PagedAddrTable byTable;
    IndirectJumpTable &records = file->symbols.indirectJumps;
    for (AddrLocation *e = records.first(); e; e = records.next(e)) {
        IndirectJump *record = static_cast<IndirectJump *>(e->value);
        byTable.insert(record->table, record);
    }
    bool changed = false;
    for (AddrLocation *e = byTable.first(); e; e = byTable.next(e)) {
        AddrLocation *next = byTable.next(e);
        resolveJumpTable(walker, static_cast<IndirectJump *>(e->value), file,
                         next ? static_cast<IndirectJump *>(next->value) : nullptr, 0, changed);
    }
    return changed;
}
