// The whole-file analysis of the project's main binary, run as the last
// step of opening a file: library signatures, then the recorded corrections
// at their phases. The code walk, the jump tables and the call tree join it
// between those phases.
#ifndef KIV_ENGINE_FILEANALYZER_H
#define KIV_ENGINE_FILEANALYZER_H

#include "formats/Signature.h"

class BinaryFile;
class Project;
class TargetTemplate;

class FileAnalyzer {
public:
    // Makes this the process's current analyzer.
    FileAnalyzer();
    ~FileAnalyzer();
    FileAnalyzer(const FileAnalyzer &) = delete;
    FileAnalyzer &operator=(const FileAnalyzer &) = delete;

    // Forgets the signatures of the previous analysis.
    void reset();
    // The project's main binary; without one, the binary the opening code
    // stored in mainBinary (or null).
    BinaryFile *file() const;
    // Analyses the project's main binary; 1 when it completes.
    int analyze(Project *project);
    // Loads the target template's signature files and matches them over
    // the main binary.
    void loadSignatures();

    Project *project = nullptr;          // not owned
    SignatureSet signatures;
    TargetTemplate *targetTemplate = nullptr;   // the project's, not owned
    BinaryFile *mainBinary = nullptr;           // not owned
};

// The most recently constructed analyzer.
extern FileAnalyzer *currentAnalyzer;

#endif
