// Simplification of a structured statement tree: gotos to the next
// statement, gotos after a return or goto, gotos out of a loop or back to its
// head, both branches of an if ending in the same goto, and while(1) loops
// with their test inside are turned into plain C (break, continue, inverted
// conditions, while and do-while conditions); labels that no goto names any
// more print nothing.
//
// The rules are StmtList members (engine/Stmt.h); the table of labels and
// gotos of the tree being simplified is here.
#ifndef KIV_ENGINE_STMTSIMPLIFIER_H
#define KIV_ENGINE_STMTSIMPLIFIER_H

#include <cstdint>
#include <unordered_map>

#include "core/PtrArray.h"

class Stmt;

// One label number of the tree: its label statement (until one is met, the
// first goto that named it) and the gotos that jump to it.
struct StmtLabelEntry {
    int32_t number;
    Stmt *label;
    PtrArray<Stmt> gotos;
};

// The entries in the order their numbers were first met; emptied and
// refilled at the start of every run.
class StmtLabelTable {
public:
    StmtLabelEntry *find(int number) const;
    StmtLabelEntry *findOrAdd(int number, Stmt *statement);
    void clear();

    PtrArray<StmtLabelEntry> entries;

private:
    // The entry of each number: long procedures have thousands of labels,
    // and a scan of the entries per look-up made them quadratic.
    std::unordered_map<int32_t, StmtLabelEntry *> byNumber;
};

extern StmtLabelTable stmtLabelTable;

// Puts the statement at the index of the list, the later ones moving down.
void insertAt(PtrArray<Stmt> &list, int index, Stmt *s);

#endif
