#include "core/CommandContext.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Command.h"
#include "core/Host.h"
#include "core/TolvarApp.h"
#include "core/TolvarEvent.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

CommandContext commandContext;

// Where the transcript of execute goes when the application object makes no
// "cmd" view (the console program): a plain TStream, which ignores its text.
static TStream discardStream;

static const char commandViewSpec[] = "cmd:CommandView";

CommandContext::CommandContext()
{
    output = nullptr;
    recentCount = 0;
    for (int i = 0; i < MaxRecentProjects; i++)
        recentProjects[i] = nullptr;
    plainOutput = false;
    // The processors, in the order files are matched against them.
    addProcessor(getX64Processor());
    addProcessor(getX86Processor());
    addProcessor(createMIPSProcessorBE());
    addProcessor(createMIPSProcessorLE());
    addProcessor(getPPCProcessor());
    addProcessor(getM68kProcessor());
    addProcessor(getSparcProcessor());
    addProcessor(getARMProcessor());
}

CommandContext::~CommandContext()
{
    for (int i = 0; i < MaxRecentProjects; i++) {
        delete recentProjects[i];
        recentProjects[i] = nullptr;
    }
    recentCount = 0;
    for (int i = commandQueue.count() - 1; i >= 0; i--)
        delete commandQueue.data()[i];
    commandQueue.release();
}

int CommandContext::init(int argc, char **argv)
{
    hostInit(argc, argv);
    storeArguments(argc, argv);
    // A second start-up (the console program with the server application
    // object) replaces the list; the views listed in the old one forget it,
    // so that none of them later takes itself out of a freed list.
    if (views) {
        for (int i = 0; i < views->count(); i++)
            views->at(i)->setViewList(nullptr);
        delete views;
    }
    views = new ViewList;
    supportDir.copyFrom(binaryDirectory());
    supportDir << "/../support";
    // The project reads its target templates and prototypes from there.
    project.setSupportDirectory(supportDir.c_str());
    outputDir.copyFrom(binaryDirectory());
    outputDir << "/../output/";
    return 1;
}

static bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char *splitViewSpec(const char *spec, char *kind, int size)
{
    const char *colon = std::strchr(spec, ':');
    const char *name = colon ? colon + 1 : spec;
    int length = colon ? int(colon - spec) : int(std::strlen(spec));
    if (length > size - 1)
        length = size - 1;
    std::memcpy(kind, spec, length);
    kind[length] = 0;
    return name;
}

BaseView *CommandContext::viewForSpec(const char *spec)
{
    char kind[KindSize];
    const char *name = splitViewSpec(spec, kind, sizeof kind);
    if (!views)
        views = new ViewList;
    if (BaseView *view = views->findByName(name))
        return view;
    if (BaseView *view = views->findByName(spec))
        return view;
    if (!tolvarApp)
        return nullptr;
    BaseView *view = tolvarApp->openView(kind, name);
    if (view) {
        views->addUnique(view);
        view->setContext(this);
    }
    return view;
}

int CommandContext::executeIn(const char *line, TStream *stream)
{
    if (!stream)
        stream = &discardStream;
    const char *p = line ? line : "";
    while (isBlank(*p))
        p++;
    if (*p == '#')
        return 1;

    // The command word; a longer word than the buffer holds names no command.
    char word[WordSize];
    int length = 0;
    while (*p && !isBlank(*p)) {
        if (length < WordSize - 1)
            word[length++] = *p;
        p++;
    }
    word[length] = 0;

    Command *command = findCommand(word);
    if (!command) {
        *stream << word << ": command not found.\n";
        return 0;
    }
    while (isBlank(*p))
        p++;
    const char *args = p;

    BaseView *view = nullptr;
    if (command->viewSpec().length() > 0)
        view = viewForSpec(command->viewSpec().c_str());
    if (!view) {
        output = stream;
        return command->execute(args, *this);
    }
    output = view;
    projectRef = &project;
    int result = command->execute(args, *this);
    view->endOutput();
    return result;
}

int CommandContext::execute(const char *line)
{
    BaseView *view = views ? views->findByName(commandViewSpec) : nullptr;
    if (!view)
        view = findOrOpenView(commandViewSpec);
    return executeIn(line, view ? static_cast<TStream *>(view) : &discardStream);
}

void CommandContext::postCommand(const char *line)
{
    commandQueue.append(new String(line));
}

void CommandContext::idle()
{
    eventDispatcher.dispatch();
    if (commandQueue.count() == 0)
        return;
    String *line = commandQueue.at(0);
    commandQueue.erase(0);
    execute(line->c_str());
    delete line;
}

BaseView *CommandContext::createView(const char *spec)
{
    char kind[KindSize];
    const char *name = splitViewSpec(spec, kind, sizeof kind);
    if (!views)
        views = new ViewList;
    if (BaseView *view = views->findByName(name))
        return view;
    BaseView *view = tolvarApp ? tolvarApp->createView(kind, name) : nullptr;
    if (view)
        views->addUnique(view);
    return view;
}

BaseView *CommandContext::findOrOpenView(const char *spec)
{
    char kind[KindSize];
    const char *name = splitViewSpec(spec, kind, sizeof kind);
    if (views)
        if (BaseView *view = views->findByName(name))
            return view;
    return tolvarApp ? tolvarApp->openView(kind, name) : nullptr;
}

void CommandContext::closeView(BaseView *view)
{
    if (views)
        views->remove(view);
    if (tolvarApp)
        tolvarApp->closeView(view);
}

void CommandContext::registerView(BaseView *view)
{
    if (!views)
        views = new ViewList;
    views->addUnique(view);
}

BaseView *CommandContext::findCommandView()
{
    return views ? views->findByName(commandViewSpec) : nullptr;
}

void CommandContext::addProcessor(Processor *processor)
{
    if (processor)
        processors.append(processor);
}

Processor *CommandContext::findProcessor(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < processors.count(); i++)
        if (processors.at(i)->name.compare(name) == 0)
            return processors.at(i);
    return nullptr;
}

void CommandContext::startTimer()
{
    startTime = std::time(nullptr);
}

int CommandContext::elapsedSeconds()
{
    return int(std::time(nullptr) - startTime);
}

static void setStatus(int field, const char *text)
{
    if (tolvarApp)
        tolvarApp->setStatus(field, text);
}

// The text is formatted only when the count of seconds moves: the analysis
// shows a progress line, and this with it, for every procedure of every
// pass.
static void showElapsed(CommandContext &context)
{
    static thread_local char text[64];
    static thread_local int shown = INT_MIN;
    int seconds = context.elapsedSeconds();
    if (seconds != shown || !text[0]) {
        std::snprintf(text, sizeof text, "Elapsed time: %d sec.", seconds);
        shown = seconds;
    }
    setStatus(3, text);
}

void CommandContext::showStatistics(const char *text)
{
    if (text)
        setStatus(1, text);
    if (BinaryFile *binary = project.firstBinary()) {
        // Covered and total kilobytes of the code segments. The walker marks
        // an instruction in the section an address lookup gives, which is
        // the file map's area when one holds it: the marks of both count.
        uint64_t covered = 0, total = 0;
        for (int i = 0; i < binary->segments.count(); i++) {
            Section *section = binary->segments.at(i);
            if (section->flags & SectExecute) {
                covered += section->coveredBytes();
                total += section->size;
            }
        }
        for (int i = 0; i < binary->fileMap.count(); i++)
            if (binary->segments.indexOf(binary->fileMap.at(i)) < 0)
                covered += binary->fileMap.at(i)->coveredBytes();
        char counts[160];
        std::snprintf(counts, sizeof counts, "%d Procs, %d Labels, %d Branches, %d / %d kB covered",
                      binary->symbols.procedures.count(), project.analyzer.labelTable()->count(),
                      project.analyzer.branchTable()->count(), (int)(covered >> 10), (int)(total >> 10));
        setStatus(2, counts);
    }
    showElapsed(*this);
}

void CommandContext::showProgress(const char *text)
{
    setStatus(2, text);
    showElapsed(*this);
}

void trace(const char *text)
{
    if (BaseView *view = commandContext.project.traceView)
        view->append(text);
}

bool isTracing()
{
    return commandContext.project.isTracing();
}

void projectChangedHook() {}
