#include "commands/OpenCommand.h"

#include <cstring>

#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

FileOpenCommand fileOpenCommand;
CloseCommand closeCommand;
UpdateProjectCommand updateProjectCommand;

static const char *const projectViewSpec = "tree:Project";

void setFileExtension(String &path, const char *extension)
{
    char buffer[512];
    std::strncpy(buffer, path.c_str(), sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    size_t length = std::strlen(buffer);
    size_t end = length;   // where the extension's dot goes
    for (size_t i = length; i > 0; i--) {
        char c = buffer[i - 1];
        if (c == ':' || c == '/' || c == '\\')
            break;
        if (c == '.') {
            end = i - 1;
            break;
        }
    }
    buffer[end] = 0;
    String result(buffer);
    result << "." << extension;
    path.copyFrom(result);
}

// A CPU without a description of its own gets this one; it is never freed,
// like the registered processors.
static Processor *unknownProcessor()
{
    static UnknownCPU *cpu = new UnknownCPU;
    return cpu;
}

void FileOpenCommand::dropUnlistedBinary(CommandContext &context)
{
    if (!m_unlisted)
        return;
    if (context.project.binaries.indexOf(m_unlisted) < 0) {
        if (context.currentBinary == m_unlisted)
            context.currentBinary = nullptr;
        if (binary == m_unlisted)
            binary = nullptr;
        delete m_unlisted;
    }
    m_unlisted = nullptr;
}

// A file that no format reader accepts. Its "RawFile" group may define
// segments and a processor; without any symbol afterwards the file is shown
// as a hexadecimal dump and the open ends there (answer 1). Otherwise the
// answer is 0 and the open goes on like for a recognised file.
int FileOpenCommand::openRaw(CommandContext &context, BaseView *&treeView)
{
    context.project.addBinary(binary);
    context.currentBinary = binary;
    context.project.runPhaseCommands("RawFile");
    if (binary->symbols.addressTable()->count() != 0)
        return 0;
    treeView = context.createView(projectViewSpec);
    context.project.buildTree(treeView);
    context.execute("hd 0");
    return 1;
}

void FileOpenCommand::bindProcessor(CommandContext &context)
{
    Processor *cpu = context.findProcessor(binary->cpuName());
    binary->setProcessor(cpu ? cpu : unknownProcessor());
}

// "dis" at the first of the usual entry names that the binary has, else at
// its lowest symbol address.
void FileOpenCommand::openFirstDisassembly(CommandContext &context)
{
    static const char *const entryNames[] = {"main", "_entry_", "WinMain", "DllMain"};
    SymbolTable &symbols = binary->symbolsTable();
    String line;
    for (const char *name : entryNames) {
        SymbolList found;
        if (symbols.findCodeSymbols(name, found) && found.count() > 0) {
            String address;
            formatAddress(found.at(0)->location.address, address);
            line = "dis ";
            line << address.c_str();
            break;
        }
    }
    if (line.length() == 0) {
        String address;
        formatAddress(symbols.addressTable()->firstAddress(), address);
        line = "dis -a ";
        line << address.c_str();
    }
    context.execute(line.c_str());
}

FileOpenCommand *FileOpenCommand::runAnalysis()
{
    project->analyze(binary);
    analysing = 0;
    return this;
}

int FileOpenCommand::execute(const char *args, CommandContext &context)
{
    // Nested command lines change the context's output: keep this one's.
    TStream *out = context.output;
    const char *path = args ? args : "";
    bool replay = takeOption(path, "-z");
    analyse = takeOption(path, "-n") ? 0 : 1;

    // The info file's trace log replaces the one the previous open made;
    // that one is closed. A trace view set by other means is only dropped.
    BaseView *previousTrace = context.project.traceView;
    context.openTraceFromInfo();
    if (context.project.traceView != previousTrace) {
        if (previousTrace && previousTrace == m_traceLog)
            delete previousTrace;
        m_traceLog = context.project.traceView;
    }

    BinaryFile *plain = new BinaryFile(path);
    if (!plain->open()) {
        delete plain;
        *out << path << ": cannot open file\n";
        return 0;
    }

    dropUnlistedBinary(context);
    Project &proj = context.project;
    if (!replay)
        proj.reset();
    context.addRecentProject(path);
    proj.setSupportDirectory(context.supportDir.c_str());
    proj.setName(path);
    String projectFile(context.outputDir);
    projectFile << proj.name.c_str();
    setFileExtension(projectFile, "kpj");
    proj.path.copyFrom(projectFile);

    project = &proj;
    BinaryFile *reader = context.openBinary(path);
    BaseView *treeView = nullptr;
    bool raw = reader == nullptr;
    if (raw) {
        binary = plain;
        if (openRaw(context, treeView))
            return 1;
    } else {
        delete plain;
        binary = reader;
    }

    context.currentBinary = binary;
    bindProcessor(context);
    // A processor recorded by "def-cpu" replaces the one just bound. A raw
    // file has had its group replayed already: a second replay would apply
    // its segment definitions twice.
    if (!raw)
        proj.runPhaseCommands("RawFile");

    treeView = context.createView(projectViewSpec);
    proj.buildTree(treeView);

    if (analyse) {
        analysing = 1;
        runAnalysis();
    } else {
        String environment;
        environment << binary->formatName() << "-" << binary->modelName() << "-" << binary->cpuName()
                    << ".kte";
        proj.readEnvironment(environment.c_str());
        binary->loadSegments();
        binary->sortSegments();
        binary->buildFileMap();
        if (proj.binaries.indexOf(binary) < 0)
            m_unlisted = binary;
    }

    context.execute("targetmap");
    proj.buildTree(treeView);
    openFirstDisassembly(context);
    proj.buildTree(treeView);
    context.output = out;
    return 1;
}

int CloseCommand::execute(const char *args, CommandContext &context)
{
    fileOpenCommand.dropUnlistedBinary(context);
    context.project.reset();
    context.currentBinary = nullptr;
    context.project.buildTree(dynamic_cast<BaseView *>(context.output));
    return 1;
}

int UpdateProjectCommand::execute(const char *args, CommandContext &context)
{
    if (TreeView *view = dynamic_cast<TreeView *>(context.output))
        view->setTree(view->root());
    return 1;
}
