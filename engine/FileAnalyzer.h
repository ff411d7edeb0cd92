// The whole-file analysis of the project's main binary, run as the last
// step of opening a file and again after every correction: library
// signatures, entry points, the code walk that tells code from data, jump
// tables, string constants, functions nothing reaches, the call tree with
// its depth-first numbers and the calling conventions, bottom-up. Its
// middle phases repeat until a pass adds nothing.
#ifndef KIV_ENGINE_FILEANALYZER_H
#define KIV_ENGINE_FILEANALYZER_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/CodeWalker.h"
#include "engine/Proc.h"
#include "engine/StringFinder.h"
#include "formats/Signature.h"

class BinaryFile;
class IndirectJump;
class Proc;
class Project;
class TargetTemplate;

// The walker blocks a procedure's entry reaches and the branch records in
// them, as its last convention fingerprint digested them: they hold until
// the walker notes a change within the addresses they span or starts a new
// generation.
struct WalkReach {
    uint64_t generation = 0;   // the walker's; 0 for none digested
    const WalkBlock *first = nullptr;
    uint64_t low = 0, high = 0;
    uint64_t digest = 0;
    // Where the branch records are, for the jump-table records there, and
    // the addresses they lead to, for the procedures there: both are read
    // afresh by every fingerprint.
    std::vector<uint64_t> branches;
    std::vector<uint64_t> targets;
    // Per branch: whether it is a call or a jump that names its target.
    std::vector<uint8_t> direct;
};

class FileAnalyzer {
public:
    // Makes this the process's current analyzer.
    FileAnalyzer();
    ~FileAnalyzer();
    FileAnalyzer(const FileAnalyzer &) = delete;
    FileAnalyzer &operator=(const FileAnalyzer &) = delete;

    // Resets the walker and forgets the signatures of the previous analysis.
    void reset();
    // The project's main binary; without one, the binary stored in
    // mainBinary (or null).
    BinaryFile *file() const;
    // The procedure of the main binary that starts at the address, or null.
    Proc *findProc(const Address &address) const;

    // The whole analysis of the project's main binary, with this analyzer
    // made the current one; 1 when it completes, 0 at once (with a status
    // text) when the project has no binary.
    int analyze(Project *project);
    // Code and data, constants and strings, call tree and conventions once
    // each, without the repetition.
    int reanalyze();
    void buildReferences() { walker.buildReferences(); }

    // The phases.
    void loadSignatures();
    // The walk from every symbol until it adds nothing, then the blocks.
    void separateCodeAndData();
    bool resolveIndirectJumps();
    int resolveJumpTable(IndirectJump *jump, BinaryFile *binary, IndirectJump *limit, int maxCount,
                         bool &changed);
    // Offers the constants of the walked code to the string finder, and
    // keeps the code addresses it takes as values in takenAddresses.
    void resolveConstants();
    bool findUnreachedFunctions();
    // Procedure entries at the taken code addresses that start code of
    // their own; true when any was added.
    bool addTakenProcedures();
    void computeCallTree();
    void numberProcs(Proc *proc);
    void computeCallingConventions();

    // The walker's tables, which the status line and the listings read.
    PagedAddrTable *labelTable() { return &walker.labels; }
    PagedAddrTable *branchTable() { return &walker.branches; }
    PagedAddrTable *referenceTable() { return &walker.references; }

    Project *project = nullptr;                 // not owned
    StringFinder stringFinder;
    AddressArray takenAddresses;                // from the last resolveConstants
    SignatureSet signatures;
    CodeWalker walker;
    TargetTemplate *targetTemplate = nullptr;   // the project's, not owned
    BinaryFile *mainBinary = nullptr;           // not owned; used without a project binary
    // The procedures the last computeCallingConventions inferred anew.
    int inferenceCount = 0;

private:
    void walkCode();
    void freshWalk();
    void runGroup(const char *group);
    void markEntryLabels(BinaryFile *binary);
    void inferConvention(Proc *proc);
    void inferWhenChanged(Proc *proc);
    // Forgets the reaches digested of every procedure whose blocks span a
    // change the walker noted since.
    void dropChangedReaches();

    // What a procedure's last inference read (its code, the procedures its
    // branches lead to, its own state) and the state it left, by entry
    // address. A later pass of one analysis infers again only where either
    // differs; every analysis starts without them.
    struct InferenceRecord {
        bool inferred = false;
        uint64_t inputs = 0;
        uint64_t result = 0;
        // What the statements' calls found where they lead.
        std::vector<uint64_t> calledAddresses;
        uint64_t called = 0;
        // The inputs as the inference left them, where it changed no more
        // of them than its own frameless flag and no turn it took depended
        // on that flag: an inference from them would come to the same
        // state again. Else 0.
        uint64_t settledInputs = 0;
        // What the other procedures' register sets answered it.
        CalleeReadList setReads;
        WalkReach reach;
    };
    std::unordered_map<uint64_t, InferenceRecord> inferences;

    // The calls the call tree added, each filed by its site: a later round
    // meets the same calls again and skips those it finds there with the
    // same caller and callee. An edge and its sites are never taken back,
    // and procedures live as long as the file's symbols, so the table is
    // only emptied where the analysis starts afresh. A site met with
    // another caller or callee is added and filed with them instead.
    struct KnownCall {
        uint64_t site = 0;
        const Proc *caller = nullptr;
        const Proc *callee = nullptr;
    };
    std::vector<KnownCall> knownCalls;
    const BinaryFile *knownCallsFile = nullptr;
    size_t knownCallsMet = 0;   // the calls the last tree met
    size_t knownCallsFilled = 0;   // the places taken
    void prepareKnownCalls(const BinaryFile *binary, size_t calls);
    void growKnownCalls(size_t size);
    KnownCall &knownCallAt(uint64_t site);
};

// The analyzer that ran last, else the most recently constructed one.
extern FileAnalyzer *currentAnalyzer;

// The counter that the call tree's depth-first numbering counts down from.
extern int procDfoCounter;

#endif
