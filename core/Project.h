// The open project: the main binary, the shared libraries it names, the
// target template of its platform, the trace output, the whole-file
// analyzer and the user's corrections, recorded as command lines grouped by
// the analysis phase at which they are replayed. One project is embedded in
// the core. A project file ("kpj") is itself a command script: loading it
// records its groups and then runs its "open" line.
#ifndef KIV_CORE_PROJECT_H
#define KIV_CORE_PROJECT_H

#include <cstdio>

#include "core/PtrArray.h"
#include "core/TStream.h"
#include "engine/FileAnalyzer.h"

class BaseView;
class BinaryFile;
class Processor;
class Symbol;

typedef PtrArray<BinaryFile> BinaryFileList;

// The command lines recorded for one analysis phase, in recording order.
class PhaseGroup {
public:
    explicit PhaseGroup(const char *groupName) : name(groupName) {}
    ~PhaseGroup();   // deletes its lines
    PhaseGroup(const PhaseGroup &) = delete;
    PhaseGroup &operator=(const PhaseGroup &) = delete;

    String name;
    StringList commands;   // owned
};

// A platform description read from a "kte" file in the support directory:
// the signature files and types files of that platform.
class TargetTemplate {
public:
    TargetTemplate() {}
    virtual ~TargetTemplate();
    TargetTemplate(const TargetTemplate &) = delete;
    TargetTemplate &operator=(const TargetTemplate &) = delete;

    String name{""};
    String cpu{""};
    String os{""};
    StringList signatures;   // full paths, owned
    StringList prototypes;   // full paths, owned
};

// A tree handed to a view, kept so that it is freed when the view gets the
// next one (the nodes do not own their children).
struct ProjectTree {
    BaseView *view;
    TreeStream *root;
};

class Project {
public:
    Project();
    ~Project();
    Project(const Project &) = delete;
    Project &operator=(const Project &) = delete;

    // Deletes the binaries, the groups and the template; path and name
    // become "Untitled". The trace view, the support directory and the
    // analyzer stay.
    void reset();
    // The name is the part of the path after its last ':', '/' or '\\'.
    void setName(const char *path);
    // Every '\\' of the text becomes '/'.
    void setSupportDirectory(const char *text);
    const char *supportDirectory() const { return m_supportDirectory.c_str(); }

    // Appends the binary unless that object is listed already.
    void addBinary(BinaryFile *binary);
    BinaryFile *firstBinary() const;

    void addPhaseCommand(const char *group, const char *line);
    // Runs the group's lines in order; lines appended meanwhile run too.
    void runPhaseCommands(const char *group);
    // The first group of that name, or null.
    PhaseGroup *findGroup(const char *group) const;

    // The analysis sequence of a newly opened binary.
    void analyze(BinaryFile *binary);
    // Reads the target template of that file name in the support directory.
    void readEnvironment(const char *fileName);
    // Fills the view with the project tree.
    void buildTree(BaseView *view);

    // 1 on success, 0 when the file cannot be opened (or, for save, fully
    // written).
    int load(const String &file);
    int save(const String &file);
    int saveToOwnPath() { return save(path); }
    // Whether the file may be loaded now. A project file whose "Files {"
    // block loads itself, directly or through other project files, would
    // never end: a file that is being loaded is refused, and so is a nesting
    // deeper than MaxLoadDepth. Otherwise why receives the refusal.
    bool mayLoad(const char *file, String &why) const;

    // The first debug-information function of that name in a binary after
    // the main one, or null.
    Symbol *findLibrarySymbol(const String &symbolName);
    Symbol *findLibrarySymbolFor(Symbol *symbol);

    // Tracing is on exactly while a trace view is set; the project does not
    // own it.
    void setTraceView(BaseView *view) { traceView = view; }
    bool isTracing() const { return traceView != nullptr; }

    String path;   // the project file's path
    String name;
    BaseView *traceView = nullptr;
    TargetTemplate *targetTemplate = nullptr;   // owned
    BinaryFileList binaries;                     // owned; the first is the main binary
    PtrArray<PhaseGroup> groups;                 // owned, in creation order
    FileAnalyzer analyzer;

private:
    void openLibraries(BinaryFile *binary);
    void writeProject(FILE *file);
    void writeFiles(FILE *file);
    void writeJumpTables(FILE *file);
    bool holdsBinary(const char *binaryPath) const;
    void forgetTrees();

    enum { MaxLoadDepth = 8 };
    // The project files being loaded, outermost first, by device and inode
    // so that another path to the same file is recognised.
    struct LoadingFile {
        unsigned long long device, inode;
    };
    LoadingFile m_loading[MaxLoadDepth];
    int m_loadDepth = 0;

    // The lines of the "Files {" block loaded last. While the project has
    // no binary (its main binary could not be opened) a save writes them
    // back, so that the project keeps naming its binaries.
    StringList m_fileLines;   // owned

    String m_supportDirectory;
    PtrArray<ProjectTree> m_trees;   // the last tree given to each view
};

// The processor of the program being debugged; a reset clears it.
extern Processor *currentProcessor;

// One line of a text file without its newline and then one trailing
// carriage return. A line keeps at most MaxLineLength characters; the rest,
// up to its newline, is skipped, so that a file without line ends cannot
// fill the memory. False at the end of the file.
enum { MaxLineLength = 65536 };
bool readLine(String &out, FILE *file);

#endif
