// The procedures that the whole-file analysis found in one loaded file, in
// ascending order of their entry addresses.
//
// The list stores the procedures as their Symbol base (kind 6, location of
// kind 2 at the entry), so that the program database does not depend on the
// engine's Proc. ProcListOf<P> adds the operations that construct or look
// into a procedure; they compile where P is complete. P provides
// P(const Address &entry), P::firstWalkerBlock (a block whose first field
// `start` is its start Address, or null), P::mark (byte) and
// P::findBlockAt(const Address &) (a block holding the address, or null).
#ifndef KIV_CORE_DATABASE_PROCLIST_H
#define KIV_CORE_DATABASE_PROCLIST_H

#include "core/AddrTable.h"
#include "core/PtrArray.h"
#include "core/PtrMap.h"

class Symbol;
class Proc;

class ProcListBase {
public:
    ProcListBase() {}
    ~ProcListBase() { items.release(); }
    ProcListBase(const ProcListBase &) = delete;
    ProcListBase &operator=(const ProcListBase &) = delete;

    int count() const { return items.count(); }
    int capacity() const { return items.capacity(); }
    Symbol *symbolAt(int index) const { return items.at(index); }

    // Inserts before the first procedure with a greater entry, so after all
    // with an equal or smaller one. It does not look for one already there.
    void insert(Symbol *proc);
    // From the last procedure to the first: the index of the first whose
    // entry equals the address, or -1.
    int indexOfEntry(const Address &entry) const;
    // The last procedure whose entry equals the address, or null.
    Symbol *lastWithEntry(const Address &entry) const;
    // The index of that procedure object, searched from the end, or -1.
    int indexOf(const Symbol *proc) const { return items.indexOf(proc); }
    // Deletes every procedure, from the last to the first, and frees the list.
    void deleteAll();

protected:
    PtrArray<Symbol> items;

private:
    // The last procedure inserted at each entry, which insert places after
    // the others there: the whole-file analysis looks up a procedure by
    // entry for every branch of every procedure it fingerprints, and a
    // search by halves through the list reads a procedure object at each
    // step. The zero entry, and every entry once a filing failed, are
    // searched in the list.
    PtrMap<Symbol *> byEntry;
    bool entriesFiled = true;
};

template <class P> class ProcListOf : public ProcListBase {
public:
    P *at(int index) const { return static_cast<P *>(symbolAt(index)); }

    P *add(const Address &entry)
    {
        P *proc = new P(entry);
        insert(proc);
        return proc;
    }

    P *findByEntry(const Address &entry) const { return static_cast<P *>(lastWithEntry(entry)); }

    // A hint is the answer when its first block starts at the address or one
    // of its blocks holds it; else the list is searched from the end.
    P *findContaining(const Address &address, P *hint) const
    {
        if (hint && (startsAt(hint, address) || hint->findBlockAt(address)))
            return hint;
        for (int i = count() - 1; i >= 0; i--)
            if (at(i)->findBlockAt(address))
                return at(i);
        return nullptr;
    }

    P *findAt(const Address &address) const
    {
        for (int i = count() - 1; i >= 0; i--)
            if (startsAt(at(i), address))
                return at(i);
        for (int i = count() - 1; i >= 0; i--)
            if (at(i)->findBlockAt(address))
                return at(i);
        return nullptr;
    }

    void clearMarks()
    {
        for (int i = 0; i < count(); i++)
            at(i)->mark = 0;
    }

private:
    static bool startsAt(P *proc, const Address &address)
    {
        return proc->firstWalkerBlock && proc->firstWalkerBlock->start.equals(address);
    }
};

typedef ProcListOf<Proc> ProcList;

#endif
