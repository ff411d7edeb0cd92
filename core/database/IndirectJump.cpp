/*
 * Builds indirect-jump records and files them in a paged address table under the jump's own
 * address; a new record starts with no targets, an unknown bound and 4-byte absolute entries.
 */
#include "core/database/IndirectJump.h"

IndirectJump::IndirectJump(const Address &jumpAddress, const Address &tableAddress)
    : jump(jumpAddress), table(tableAddress), kind(JumpAbs4), count(0)
{
}

IndirectJump::~IndirectJump()
{
    targets.clear();
}

const char *jumpTableKindName(const IndirectJump *jump)
{
    static const char *const names[] = {"a4", "a8", "o2", "o4", "o8"};
    // JumpSlots4 is 5, past the last name, so it gives "?".
    return jump->kind >= 0 && jump->kind <= JumpOff8 ? names[jump->kind] : "?";
}

IndirectJump *PagedAddrTable::insertRange(const Address &jumpAddress, const Address &tableAddress)
{
    IndirectJump *record = new IndirectJump(jumpAddress, tableAddress);
    insert(jumpAddress, record);
    return record;
}

void PagedAddrTable::insertIndirectJump(IndirectJump *record)
{
    insert(record->jump, record);
}
