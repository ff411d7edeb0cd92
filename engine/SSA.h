// Static single assignment form of a procedure's registers: phi
// definitions at the iterated dominance frontiers of the blocks that assign
// each register, then a walk of the dominator tree that gives every
// register definition a fresh temporary and every register read the
// temporary of the definition that reaches it. The passes are operations of
// DataFlowAnalyzer (engine/SSA.cpp); the renaming state below lives from the
// first renameBlock of a run to freeRenameState.
#ifndef KIV_ENGINE_SSA_H
#define KIV_ENGINE_SSA_H

class Location;

// One register definition in SSA form.
class VersionRecord {
public:
    int reg;              // the register number
    int version;          // the register's definition number, from 0
    Location *location;   // the temporary standing for that version
};

// One entry of a register's stack of reaching versions.
class VersionStackNode {
public:
    VersionStackNode *previous;
    int version;
};

// The first record whose temporary equals the location by value, or none.
VersionRecord *findVersionRecord(const Location *location);
// Frees the per-register counters and stacks and empties the records.
void freeRenameState();
// How many records the current run holds.
int versionRecordCount();

#endif
