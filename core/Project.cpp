#include "core/Project.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "core/AddrTable.h"
#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/database/Function.h"
#include "core/database/SymbolTable.h"
#include "engine/DataFlow.h"
#include "engine/Proc.h"
#include "formats/BinaryFile.h"
#include "processors/m68k/M68kDisassembler.h"

Processor *currentProcessor;

static void deleteLines(StringList &lines)
{
    for (int i = lines.count() - 1; i >= 0; i--)
        delete lines.at(i);
    lines.release();
}

PhaseGroup::~PhaseGroup()
{
    deleteLines(commands);
}

TargetTemplate::~TargetTemplate()
{
    deleteLines(signatures);
    deleteLines(prototypes);
}

bool readLine(String &out, FILE *file)
{
    out = "";
    int c = std::getc(file);
    if (c == EOF)
        return false;
    char chunk[256];
    int used = 0, kept = 0;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        // A NUL cannot be part of a line's text.
        if (c == 0 || kept == MaxLineLength)
            continue;
        chunk[used++] = (char)c;
        kept++;
        if (used == (int)sizeof chunk - 1) {
            chunk[used] = 0;
            out.append(chunk);
            used = 0;
        }
    }
    chunk[used] = 0;
    out.append(chunk);
    int n = out.length();
    if (n && out.c_str()[n - 1] == '\r')
        out.keepRange(0, n - 1);
    return true;
}

Project::Project()
{
    reset();
}

Project::~Project()
{
    reset();
    forgetTrees();
}

void Project::reset()
{
    // The core's current binary must not outlive the binary it names.
    if (binaries.indexOf(commandContext.currentBinary) >= 0)
        commandContext.currentBinary = nullptr;
    // The main binary first: its procedures may hold parameters declared
    // by the libraries and types files after it.
    for (int i = 0; i < binaries.count(); i++)
        delete binaries.at(i);
    binaries.release();
    for (int i = groups.count() - 1; i >= 0; i--)
        delete groups.at(i);
    groups.release();
    deleteLines(m_fileLines);
    path = "Untitled";
    name = "Untitled";
    currentProcessor = nullptr;
    // Nothing of the previous binaries may reach the next analysis: the
    // walker's tables and the procedure being decompiled refer to them.
    analyzer.reset();
    analyzer.mainBinary = nullptr;
    currentProc = nullptr;
    currentDataFlowAnalyzer = nullptr;
    if (analyzer.targetTemplate == targetTemplate)
        analyzer.targetTemplate = nullptr;
    delete targetTemplate;
    targetTemplate = nullptr;
}

void Project::setName(const char *text)
{
    name = baseName(text);
}

void Project::setSupportDirectory(const char *text)
{
    String converted("");
    for (const char *p = text; *p; p++)
        converted.appendChar(*p == '\\' ? '/' : *p);
    m_supportDirectory.copyFrom(converted);
}

void Project::addBinary(BinaryFile *binary)
{
    if (binaries.indexOf(binary) < 0)
        binaries.append(binary);
}

BinaryFile *Project::firstBinary() const
{
    return binaries.count() ? binaries.at(0) : nullptr;
}

// ---- Phase groups ----

PhaseGroup *Project::findGroup(const char *group) const
{
    for (int i = 0; i < groups.count(); i++)
        if (groups.at(i)->name.equals(group))
            return groups.at(i);
    return nullptr;
}

void Project::addPhaseCommand(const char *group, const char *line)
{
    PhaseGroup *found = findGroup(group);
    if (!found) {
        found = new PhaseGroup(group);
        groups.append(found);
    }
    found->commands.append(new String(line));
}

void Project::runPhaseCommands(const char *group)
{
    PhaseGroup *found = findGroup(group);
    if (!found)
        return;
    // The count is read again for each line: a replayed line may record more.
    for (int i = 0; i < found->commands.count(); i++) {
        // A copy: the line list may grow (and move) while the line runs.
        String line(*found->commands.at(i));
        commandContext.execute(line.c_str());
    }
}

// ---- Analysis sequence ----

static void formatText(String &out, const char *format, const char *a, const char *b = "",
                       const char *c = "", const char *d = "")
{
    int size = std::snprintf(nullptr, 0, format, a, b, c, d) + 1;
    char *text = new char[size];
    std::snprintf(text, size, format, a, b, c, d);
    out = text;
    delete[] text;
}

// Library names come from the file being analysed: only a regular file is
// opened (a device or a pipe could block the reader), and a missing one is
// reported and listed as a plain binary without segments.
void Project::openLibraries(BinaryFile *binary)
{
    for (int i = 0; i < binary->libraries.count(); i++) {
        const char *libraryPath = binary->libraries.at(i)->c_str();
        struct stat info;
        BinaryFile *library = nullptr;
        if (::stat(libraryPath, &info) == 0 && S_ISREG(info.st_mode)) {
            library = commandContext.openBinary(libraryPath);
        } else {
            String text;
            formatText(text, "Cannot open shared library '%s'.", libraryPath);
            commandContext.showStatistics(text.c_str());
            text << "\n";
            trace(text.c_str());
        }
        if (library) {
            library->loadSegments();
            runPhaseCommands("Segments");
            library->loadLibraries();
        } else {
            library = new BinaryFile(libraryPath);
        }
        addBinary(library);
    }
}

void Project::analyze(BinaryFile *binary)
{
    addBinary(binary);
    commandContext.startTimer();
    runPhaseCommands("Init");

    String text;
    formatText(text, "Analyzing '%s' as a %s %s %s binary file.\n", binary->path.c_str(), binary->cpuName(),
               binary->modelName(), binary->formatName());
    commandContext.showStatistics(text.c_str());
    if (isTracing())
        trace(text.c_str());

    formatText(text, "%s-%s-%s.kte", binary->formatName(), binary->modelName(), binary->cpuName());
    readEnvironment(text.c_str());
    runPhaseCommands("Target");

    binary->loadSegments();
    binary->sortSegments();
    runPhaseCommands("Segments");

    binary->loadLibraries();
    runPhaseCommands("SharedLibraryList");
    openLibraries(binary);

    if (targetTemplate)
        for (int i = 0; i < targetTemplate->prototypes.count(); i++) {
            // The path already holds the support directory: "load-types"
            // would put that before a relative one a second time.
            String line("load-types -z ");
            const String &path = *targetTemplate->prototypes.at(i);
            char here[4096];
            if (path.c_str()[0] != '/' && getcwd(here, sizeof here))
                line << here << "/";
            line.appendString(path);
            commandContext.execute(line.c_str());
        }

    binary->buildFileMap();
    runPhaseCommands("FileMap");
    runPhaseCommands("JumpTables");

    analyzer.project = this;
    analyzer.analyze(this);
}

// ---- Target templates ----

static bool takeValue(const char *line, const char *key, const char *&value)
{
    size_t n = std::strlen(key);
    if (std::strncmp(line, key, n))
        return false;
    value = line + n;
    return true;
}

static void appendPath(StringList &list, const String &directory, const char *middle, const char *rest)
{
    String *full = new String(directory);
    *full << middle << rest;
    list.append(full);
}

// The m68k trap-name files a template names ("ALineTraps: ", "FLineTraps: ",
// "NoReturnTraps: ", each a file of the support directory); a template
// without them configures none.
static const char *const trapKeys[] = {"ALineTraps: ", "FLineTraps: ", "NoReturnTraps: "};

void Project::readEnvironment(const char *fileName)
{
    String file(m_supportDirectory);
    file << "/" << fileName;
    String text;
    FILE *in = openRegularFile(file.c_str(), "r");
    if (!in) {
        formatText(text, "Environment file '%s' not found.\n", file.c_str());
        trace(text.c_str());
        return;
    }
    formatText(text, "Reading environment file '%s'.\n", file.c_str());
    trace(text.c_str());

    TargetTemplate *fresh = new TargetTemplate;
    for (int kind = 0; kind < 3; kind++)
        setM68kTrapFile(kind, nullptr);
    String line;
    while (readLine(line, in)) {
        const char *l = line.c_str();
        const char *value;
        if (l[0] == '#')
            continue;
        if (takeValue(l, "Name: ", value))
            fresh->name = value;
        else if (takeValue(l, "Cpu: ", value))
            fresh->cpu = value;
        else if (takeValue(l, "OS: ", value))
            fresh->os = value;
        else if (takeValue(l, "Signature: ", value))
            appendPath(fresh->signatures, m_supportDirectory, "/", value);
        else if (takeValue(l, "Type: ", value))
            appendPath(fresh->prototypes, m_supportDirectory, "/Prototypes/", value);
        for (int kind = 0; kind < 3; kind++)
            if (takeValue(l, trapKeys[kind], value)) {
                String path(m_supportDirectory);
                path << "/" << value;
                setM68kTrapFile(kind, path.c_str());
            }
    }
    std::fclose(in);

    if (analyzer.targetTemplate == targetTemplate)
        analyzer.targetTemplate = fresh;
    delete targetTemplate;
    targetTemplate = fresh;
}

// ---- Project files ----

static const char *skipBlanks(const char *text, bool tabsToo)
{
    while (*text == ' ' || (tabsToo && *text == '\t'))
        text++;
    return text;
}

static bool identify(int fd, unsigned long long &device, unsigned long long &inode)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

bool Project::mayLoad(const char *file, String &why) const
{
    FILE *in = openRegularFile(file, "r");
    if (!in)
        return true;   // the load itself reports that it cannot open it
    unsigned long long device = 0, inode = 0;
    bool known = identify(fileno(in), device, inode);
    std::fclose(in);
    for (int i = 0; known && i < m_loadDepth; i++)
        if (m_loading[i].device == device && m_loading[i].inode == inode) {
            formatText(why, "Project file %s is being loaded already; it is not loaded again.\n", file);
            return false;
        }
    if (m_loadDepth == MaxLoadDepth) {
        formatText(why, "Project file %s is not loaded: project files load each other too deeply.\n", file);
        return false;
    }
    return true;
}

int Project::load(const String &file)
{
    String why;
    if (!mayLoad(file.c_str(), why))
        return 0;
    FILE *in = openRegularFile(file.c_str(), "r");
    if (!in)
        return 0;
    LoadingFile &loading = m_loading[m_loadDepth++];
    if (!identify(fileno(in), loading.device, loading.inode))
        loading.device = loading.inode = ~0ull;

    // First pass: record the groups of every "Patches {" block.
    String line;
    bool inPatches = false;
    while (readLine(line, in)) {
        if (!inPatches) {
            inPatches = line.equals("Patches {");
            continue;
        }
        if (line.equals("}")) {
            inPatches = false;
            continue;
        }
        if (std::strncmp(line.c_str(), "  At ", 5))
            continue;
        String group(line.c_str() + 5);
        if (const char *blank = std::strchr(group.c_str(), ' '))
            group.keepRange(0, (int)(blank - group.c_str()));
        while (readLine(line, in) && !line.equals("  }"))
            addPhaseCommand(group.c_str(), skipBlanks(line.c_str(), false));
    }
    path.copyFrom(file);

    // Second pass: run the "Files {" block, whose "open -z" line opens the
    // main binary and replays the groups at their phases.
    std::rewind(in);
    while (readLine(line, in)) {
        if (line.equals("Files {")) {
            while (readLine(line, in) && !line.equals("}")) {
                const char *command = skipBlanks(line.c_str(), true);
                m_fileLines.append(new String(command));
                commandContext.execute(command);
            }
        } else if (line.equals("JumpTables {")) {
            while (readLine(line, in) && !line.equals("}")) {
            }
        }
    }
    std::fclose(in);
    m_loadDepth--;
    return 1;
}

bool Project::holdsBinary(const char *binaryPath) const
{
    for (int i = 0; i < binaries.count(); i++)
        if (binaries.at(i)->path.equals(binaryPath))
            return true;
    return false;
}

void Project::writeFiles(FILE *out)
{
    std::fprintf(out, "Files {\n");
    if (BinaryFile *main = firstBinary()) {
        std::fprintf(out, "open -z %s\n", main->path.c_str());
        for (int i = 1; i < binaries.count(); i++)
            std::fprintf(out, "#  %s\n", binaries.at(i)->path.c_str());
    } else {
        for (int i = 0; i < m_fileLines.count(); i++)
            std::fprintf(out, "%s\n", m_fileLines.at(i)->c_str());
    }
    std::fprintf(out, "}\n\n");
}

// The jump tables of the binaries' program databases, and the recorded
// ones of binaries the project does not hold (one that could not be
// opened), which would otherwise be lost.
void Project::writeJumpTables(FILE *out)
{
    String jump, table;
    for (int b = 0; b < binaries.count(); b++) {
        BinaryFile *binary = binaries.at(b);
        SymbolTable &symbols = binary->symbols;
        IndirectJumpTable &jumps = symbols.indirectJumps;
        for (AddrLocation *entry = jumps.first(); entry; entry = jumps.next(entry))
            for (AddrLocation *value = entry; value; value = value->chain) {
                // The table also files the labels of jump targets.
                if (symbols.isJumpTargetLabel(value->value))
                    continue;
                const IndirectJump *record = static_cast<const IndirectJump *>(value->value);
                // The command has no word for a base other than the table
                // nor for slots of code: such a jump is found again by
                // every analysis.
                if (record->base.value() || record->kind == JumpSlots4)
                    continue;
                formatAddress(record->jump, jump);
                formatAddress(record->table, table);
                std::fprintf(out, "     jumptbls -z -j %s -t %s -m %s -n %d -f %s\n", jump.c_str(), table.c_str(),
                             jumpTableKindName(record), record->count > 0 ? record->count : record->targets.count(),
                             binary->path.c_str());
            }
    }
    if (PhaseGroup *recorded = findGroup("JumpTables"))
        for (int i = 0; i < recorded->commands.count(); i++) {
            const char *line = recorded->commands.at(i)->c_str();
            const char *binaryPath = std::strstr(line, " -f ");
            if (!binaryPath || !holdsBinary(binaryPath + 4))
                std::fprintf(out, "     %s\n", line);
        }
}

void Project::writeProject(FILE *out)
{
    // An empty project is an empty file.
    if (!firstBinary() && groups.count() == 0 && m_fileLines.count() == 0)
        return;
    writeFiles(out);
    std::fprintf(out, "Patches {\n");
    for (int i = 0; i < groups.count(); i++) {
        PhaseGroup *group = groups.at(i);
        // The jump tables are written afresh below from the program
        // database, which the recorded group has already filled.
        if (group->name.equals("JumpTables"))
            continue;
        std::fprintf(out, "  At %s {\n", group->name.c_str());
        for (int j = 0; j < group->commands.count(); j++)
            std::fprintf(out, "    %s\n", group->commands.at(j)->c_str());
        std::fprintf(out, "  }\n");
    }
    std::fprintf(out, "  At JumpTables {\n");
    writeJumpTables(out);
    std::fprintf(out, "  }\n\n}\n\n");
}

// The file a save replaces: the target of a symbolic link, so that the link
// stays, else the path itself.
static void resolveSaveTarget(const String &file, String &out)
{
    char *resolved = realpath(file.c_str(), nullptr);
    out = resolved ? resolved : file.c_str();
    std::free(resolved);
}

// The permissions of the file replaced, or those a new file would get.
static mode_t savedFileMode(const char *target)
{
    struct stat info;
    if (::stat(target, &info) == 0)
        return info.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The project is written to a new file beside the old one, which it
// replaces only once it is complete: a save that fails half-way (a full
// disk, a file size limit) leaves the old file as it was.
int Project::save(const String &file)
{
    String target;
    resolveSaveTarget(file, target);
    String temporary(target);
    temporary << ".XXXXXX";
    std::vector<char> name(temporary.c_str(), temporary.c_str() + temporary.length() + 1);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return 0;
    FILE *out = fchmod(fd, savedFileMode(target.c_str())) == 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        close(fd);
        unlink(name.data());
        return 0;
    }
    writeProject(out);
    bool written = std::fflush(out) == 0 && !std::ferror(out) && fsync(fd) == 0;
    written = std::fclose(out) == 0 && written;
    if (!written || std::rename(name.data(), target.c_str()) != 0) {
        unlink(name.data());
        return 0;
    }
    return 1;
}

// ---- Project tree ----

static TreeStream *addNode(TreeStream *parent, const char *label, void *data)
{
    TreeStream *node = new TreeStream(label);
    node->setData(data);
    parent->addChild(node);
    return node;
}

static void setKivCommand(TreeStream *node, const Address &address)
{
    String text;
    formatAddress(address, text);
    node->command = "kiv ";
    node->command.appendString(text);
}

static void deleteTree(TreeStream *node)
{
    for (int i = 0; i < node->childCount(); i++)
        deleteTree(node->child(i));
    delete node;
}

void Project::forgetTrees()
{
    for (int i = 0; i < m_trees.count(); i++) {
        deleteTree(m_trees.at(i)->root);
        delete m_trees.at(i);
    }
    m_trees.release();
}

void Project::buildTree(BaseView *view)
{
    TreeView *treeView = dynamic_cast<TreeView *>(view);
    if (!treeView)
        return;
    TreeStream *root = new TreeStream(name.c_str());
    root->setData(this);
    TreeStream *files = addNode(root, "Binary Files", nullptr);
    addNode(root, "Artifacts", nullptr);
    TreeStream *sources = addNode(root, "Sources", nullptr);

    if (BinaryFile *main = firstBinary()) {
        TreeStream *mainNode = addNode(files, main->path.c_str(), main);
        mainNode->command = "filemap";
        ProcList &procs = main->symbols.procedures;
        for (int i = 0; i < procs.count(); i++) {
            Symbol *proc = procs.symbolAt(i);
            String location;
            proc->location.print(location);
            String label(location.length() > 2 ? location.c_str() + 2 : "");
            if (*proc->nameText())
                label << "  " << proc->nameText();
            setKivCommand(addNode(mainNode, label.c_str(), proc), proc->location.address);
        }

        SymbolTable &symbols = main->symbols;
        for (int m = 0; m < symbols.modules.count(); m++) {
            Module *module = symbols.modules.at(m);
            TreeStream *moduleNode = addNode(sources, module->name.c_str(), nullptr);
            for (int s = 0; s < module->sourceFiles.count(); s++) {
                SourceFile *source = module->sourceFiles.at(s);
                TreeStream *sourceNode = addNode(moduleNode, source->name.c_str(), nullptr);
                for (int f = 0; f < symbols.functions.count(); f++) {
                    Function *function = symbols.functions.at(f);
                    if (function->sourceFile != source)
                        continue;
                    String prototype("");
                    function->printPrototype(prototype, false);
                    setKivCommand(addNode(sourceNode, prototype.c_str(), nullptr), function->location.address);
                }
            }
        }
    }
    for (int i = 1; i < binaries.count(); i++)
        addNode(files, binaries.at(i)->path.c_str(), binaries.at(i));

    treeView->setTree(root);

    // The view now shows the new tree; the one it showed before is freed.
    for (int i = 0; i < m_trees.count(); i++)
        if (m_trees.at(i)->view == view) {
            deleteTree(m_trees.at(i)->root);
            m_trees.at(i)->root = root;
            return;
        }
    m_trees.append(new ProjectTree{view, root});
}

// ---- Shared-library lookup ----

Symbol *Project::findLibrarySymbol(const String &symbolName)
{
    for (int i = 1; i < binaries.count(); i++) {
        SymbolList found;
        if (!binaries.at(i)->symbols.findSymbols(symbolName.c_str(), found))
            continue;
        for (int j = 0; j < found.count(); j++)
            if (found.at(j)->kind == SymFunction)
                return found.at(j);
    }
    return nullptr;
}

Symbol *Project::findLibrarySymbolFor(Symbol *symbol)
{
    String text(symbol->nameText());
    return findLibrarySymbol(text);
}
