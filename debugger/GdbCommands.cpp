/*
 * Carries out gdb-style commands, console words and machine-interface forms alike, for one input
 * channel. handleGdbCommand takes off a leading number as the token, has the channel split the
 * rest into arguments, and compares the first word with the command names it knows. What can be
 * told from state already held is answered on the channel at once and null is returned; work that
 * runs, unwinds or examines the target comes back as a new task for the caller to run. The
 * channel's current process and frame are the shared state: up and down move the frame, and later
 * commands start from it. Since either may be missing, handlers check them before use, many
 * through needProcess.
 */
#include "debugger/GdbCommands.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "core/AddrTable.h"
#include "core/Host.h"
#include "core/database/Function.h"
#include "core/database/LineTable.h"
#include "core/database/Type.h"
#include "formats/BinaryFile.h"
#include "debugger/ExpressionParser.h"
#include "debugger/StackFrame.h"
#include "debugger/TaskEval.h"
#include "debugger/TaskExec.h"
#include "processors/Processor.h"

// Non-zero until the first "info threads", which is refused with "No registers." even when a
// process exists and clears this flag.
int gdbFirstQuery = 1;

namespace {

// One counter for all channels that goes up for each generated name, so a number is not handed out
// twice: "var1", then "var2".
int varObjectCounter = 1;

// The most levels one "up" climbs.
enum { MaxUpLevels = 65536 };

// Writes a stream record or notice to standard output and to the trace.
void printRecord(const char *text)
{
    // The text is passed as an argument and not as the format, so a percent sign in a file or
    // function name prints as it stands.
    printf("%s", text);
    // Standard output is block-buffered when it is a pipe; without the flush a front end would
    // wait for a record still sitting in the buffer.
    fflush(stdout);
    globalDebugger.traceLog("gdb", text);
}

// Repeats the token of the command line so that the front end can match the notice to its request:
// "12-exec-next" gives "12^running". A line without a number has token 0.
void runningNotice(IOChannel *channel)
{
    char text[64];
    snprintf(text, sizeof text, "%d^running\n", channel->token);
    printRecord(text);
}

// The whole word has to match, in the same case; a prefix or an abbreviation does not count.
bool oneOf(const char *word, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (std::strcmp(word, name) == 0)
            return true;
    return false;
}

// Reports the refusal itself, so a caller has nothing to do but return null. After true, the
// caller may use currentFrame and its getThread() without testing them again.
bool needProcess(IOChannel *channel)
{
    // The commands below run on the current frame's thread, so a process
    // without a current frame is refused as well.
    if (channel->currentProcess && channel->currentFrame && channel->currentFrame->getThread())
        return true;
    channel->error("No process.");
    return false;
}

// Gives the execution task the current frame's target and thread and makes
// it the thread's pending task.
Task *startExec(IOChannel *channel, TaskExec *task)
{
    // Callers come through needProcess first, which is why neither the frame nor its thread is
    // tested here.
    TargetThread *thread = channel->currentFrame->getThread();
    task->target = channel->currentFrame->target();
    task->requester = nullptr;
    // The two statement-stepping tasks are constructed with a null argument, so this is where they
    // learn which thread to run.
    task->thread = thread;
    thread->pendingTask = task;
    return task;
}

// The current frame's process; "No process." is reported when there is none.
TargetProcess *frameProcess(IOChannel *channel)
{
    // The process is taken from the frame and not from the channel's currentProcess, so the
    // breakpoint commands act on the process the selected frame belongs to.
    TargetProcess *process = channel->currentFrame ? channel->currentFrame->process() : nullptr;
    if (!process)
        channel->error("No process.");
    return process;
}

// Null without a frame; registerList then stops before its first register and writes an empty
// list.
Processor *frameProcessor(IOChannel *channel)
{
    return channel->currentFrame ? channel->currentFrame->processor() : nullptr;
}

// "register-values", "changed-registers" and "register-names" lists.
void registerList(IOChannel *channel, const char *command)
{
    String answer;
    // Stays empty until an item has been written, so registers skipped at the start or in the
    // middle leave no stray comma.
    const char *separator = "";
    char item[512];
    // The three commands are told apart by one comparison and by the character at index 10, just
    // after "data-list-": 'c' in "data-list-changed-registers", 'r' in the other two. The command
    // must therefore be one of these three names, as the caller ensures.
    bool names = std::strcmp(command, "data-list-register-names") == 0;
    answer = names ? "register-names=[" : command[10] == 'c' ? "changed-registers=[" : "register-values=[";
    if (names) {
        Processor *cpu = frameProcessor(channel);
        for (int i = 0; cpu && i < cpu->registers.count(); i++) {
            RegisterDesc *desc = cpu->registers.at(i);
            // Registers whose flags are non-zero are left out here and in the value lists below.
            if (!desc || desc->flags)
                continue;
            snprintf(item, sizeof item, "%s\"%s\"", separator, desc->name.c_str());
            answer << item;
            separator = ",";
        }
    } else if (channel->currentFrame) {
        RegisterList &regs = channel->currentFrame->registers;
        for (int i = 0; i < regs.count(); i++) {
            RegisterValue *reg = regs.at(i);
            // A skipped register still uses up its index, so the numbers printed are positions in
            // the frame's register list and may have gaps.
            if (!reg || !reg->desc || reg->desc->flags)
                continue;
            // In the value form the cast to 32 bits comes before the widening to unsigned long;
            // without it a negative value would be sign-extended where long has 64 bits. So -1
            // prints as 0xffffffff.
            if (command[10] == 'c')
                snprintf(item, sizeof item, "%s\"%d\"", separator, i);
            else
                snprintf(item, sizeof item, "%s{number=\"%d %s\",value=\"0x%08lx\"}", separator, i,
                         reg->desc->name.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(reg->value.integer)));
            answer << item;
            separator = ",";
        }
    }
    answer << "]";
    channel->answer(answer.c_str());
}

// A command task answering on the channel, for its current frame.
template <typename T> T *newCommandTask(IOChannel *channel)
{
    // The caller owns the task and returns it to be run. The frame is stored now, so moving the
    // channel to another frame later does not change this field; callers have already made sure
    // that there is a frame.
    T *task = new T;
    task->channel = channel;
    task->frame = channel->currentFrame;
    return task;
}

// Every source file of every module of every binary of every process of
// every target, in list order.
template <typename Visit> void forEachSourceFile(Visit visit)
{
    // Neither a current process nor a frame is needed, as the walk starts from the global target
    // list. Nothing is filtered out: a source listed in two modules is visited twice.
    for (int t = 0; t < globalDebugger.targets.count(); t++) {
        PtrArray<TargetProcess> &processes = globalDebugger.targets.at(t)->processes;
        for (int p = 0; p < processes.count(); p++) {
            BinaryFileList &binaries = processes.at(p)->binaries;
            for (int b = 0; b < binaries.count(); b++) {
                PtrArray<Module> &modules = binaries.at(b)->symbolsTable().modules;
                for (int m = 0; m < modules.count(); m++)
                    for (int f = 0; f < modules.at(m)->sourceFiles.count(); f++)
                        visit(modules.at(m)->sourceFiles.at(f));
            }
        }
    }
}

// Handles the second word of "info". Only "locals" yields a task; the other topics are answered
// here and give null, as does an unknown topic, which is reported as an error.
Task *infoCommand(IOChannel *channel, const char *line)
{
    const char *what = channel->arguments[1].c_str();
    char text[512];
    if (std::strcmp(what, "threads") == 0) {
        // Echoes the command as a console stream record. It goes out before the checks, so it also
        // precedes the error.
        printRecord("~\"info threads\\n\"\n");
        TargetProcess *process = channel->currentProcess;
        // The flag is cleared on the refusal, even when there was no process, so a later query
        // with a process goes through to the list.
        if (!process || gdbFirstQuery) {
            gdbFirstQuery = 0;
            channel->error("No registers.");
            return nullptr;
        }
        for (int i = 0; i < process->threads.count(); i++) {
            TargetThread *thread = process->threads.at(i);
            Address pc;
            if (channel->currentFrame)
                channel->currentFrame->programCounter(pc);
            String where;
            formatAddress(pc, where);
            const char *function = channel->currentFrame && channel->currentFrame->function
                                       ? channel->currentFrame->function->nameText()
                                       : nullptr;
            // The function name is held to 200 characters so that a long one cannot crowd the rest
            // of the record out of the buffer.
            snprintf(text, sizeof text, "~\"* %d thread %d.0x%x %s in %.200s ()", 1, process->processId, thread->id,
                     where.c_str(), function ? function : "??");
            String record(text);
            LineRecordList lines;
            // The first record is read only when the lookup reports success; without line
            // information the record ends after the function name.
            if (process->findLineRecords(pc, lines)) {
                LineRecord *first = lines.at(0);
                snprintf(text, sizeof text, " at %.200s:%d", first->module ? first->module->name.c_str() : "",
                         first->line);
                record << text;
            }
            lines.release();
            // The closing part is appended outside the fixed buffer, so the record is ended
            // properly even if an earlier piece was cut. It holds a written-out backslash and n,
            // the closing quote, and then a real newline.
            record << "\\n\"\n";
            printRecord(record.c_str());
        }
        // The text has already gone out as stream records, so the result itself carries nothing.
        channel->answer("");
        return nullptr;
    }
    if (std::strcmp(what, "regs") == 0) {
        if (!needProcess(channel))
            return nullptr;
        String answer;
        RegisterList &regs = channel->currentFrame->registers;
        // Unlike registerList, this shows registers with flags too, and a null entry keeps its
        // numbered row with an empty name and value.
        for (int i = 0; i < regs.count(); i++) {
            RegisterValue *reg = regs.at(i);
            String value;
            if (reg)
                printValue(reg->value, value);
            snprintf(text, sizeof text, "%2d: %-8s %.200s\n", i, reg && reg->desc ? reg->desc->name.c_str() : "",
                     value.c_str());
            answer << text;
        }
        channel->answer(answer.c_str());
        return nullptr;
    }
    if (std::strcmp(what, "program") == 0) {
        if (!needProcess(channel))
            return nullptr;
        Address pc;
        channel->currentFrame->programCounter(pc);
        String where;
        formatAddress(pc, where);
        printRecord("~\"info program\\n\"\n");
        // The process id is decimal and the thread id hexadecimal: process 1200 with thread 26
        // reads "1200.0x1a".
        snprintf(text, sizeof text, "~\"\\tUsing the running image of child thread %d.0x%x.\\n\"\n",
                 channel->currentProcess->processId, channel->currentFrame->getThread()->id);
        printRecord(text);
        snprintf(text, sizeof text, "~\"Program stopped at %s.\\n\"\n", where.c_str());
        printRecord(text);
        printRecord("~\"It stopped at a breakpoint that has since been deleted.\\n\"\n");
        printRecord("~\"Type \\\"info stack\\\" or \\\"info registers\\\" for more information.\\n\"\n");
        channel->answer("");
        return nullptr;
    }
    if (std::strcmp(what, "sharedlibrary") == 0) {
        if (!needProcess(channel))
            return nullptr;
        printRecord("&\"info sharedlibrary\\n\"\n");
        printRecord("~\"From        To          Syms Read   Shared Object Library\\n\"\n");
        channel->answer("");
        return nullptr;
    }
    if (std::strcmp(what, "locals") == 0) {
        // The thread is not needed here, so needProcess is not used; what matters is that the
        // frame lies in a known function, and that case gets its own message.
        if (!channel->currentProcess) {
            channel->error("No process.");
            return nullptr;
        }
        StackFrame *frame = channel->currentFrame;
        if (!frame || !frame->function) {
            channel->error("Current frame does not belong to a function.");
            return nullptr;
        }
        return newCommandTask<TaskCmdInfoVars>(channel);
    }
    if (std::strcmp(what, "sources") == 0) {
        String answer;
        // A comma and a newline follow each name, the last one included. With no sources the
        // answer is empty.
        forEachSourceFile([&answer](SourceFile *file) { answer << file->name.c_str() << ",\n"; });
        channel->answer(answer.c_str());
        return nullptr;
    }
    // The quotes are written with a backslash before them so that the message can stand inside a
    // quoted string; the typed word is held to 200 characters to keep the hint after it.
    snprintf(text, sizeof text, "Undefined info CommandTask: \\\"%.200s\\\". Try \\\"help info\\\".", what);
    channel->error(text);
    return nullptr;
}

// "up": a frame the thread holds is selected at once; one beyond them is
// reached by unwinding.
Task *upCommand(IOChannel *channel, const char *count)
{
    // A missing process is an error, while a process with no current frame or thread gets an empty
    // answer.
    if (!channel->currentProcess) {
        channel->error("No process.");
        return nullptr;
    }
    StackFrame *frame = channel->currentFrame;
    if (!frame || !frame->getThread()) {
        channel->answer("");
        return nullptr;
    }
    // Without a count the step is one level. The sum below is formed in 64 bits, so adding the
    // bounded count to the frame's level does not overflow before it is narrowed.
    int64_t by = *count ? parseNumber(count, nullptr, 10) : 1;
    // Bounded so that a looping chain of saved frame pointers cannot make
    // the unwinding build frames without end.
    if (by > MaxUpLevels)
        by = MaxUpLevels;
    // A negative count moves inwards and stops at the innermost frame: from level 2, "up -5" gives
    // -3 and then 0.
    int level = static_cast<int>(frame->level + by);
    if (level < 0)
        level = 0;
    PtrArray<StackFrame> &frames = frame->getThread()->frames;
    // Relies on the thread's frames being stored in level order, so that the level serves as the
    // index.
    if (level < frames.count()) {
        channel->currentFrame = frames.at(level);
        String answer;
        channel->writeFrameLine(channel->currentFrame, answer, true);
        channel->answer(answer.c_str());
        return nullptr;
    }
    // Unwinding continues from the outermost frame held, not from the current one. With frames 0
    // to 2 held and level 1 selected, "up 2" wants level 3, so the task starts at frame 2 with
    // targetLevel 3.
    TaskCmdUnwindStack *task = new TaskCmdUnwindStack;
    task->channel = channel;
    task->frame = frames.at(frames.count() - 1);
    task->targetLevel = level;
    task->select = 1;
    task->startLine = 1;
    return task;
}

// "list" with one line expression (around it) or two ("first,last").
void listSource(IOChannel *channel, const char *text)
{
    // A copy, because the comma is overwritten below to end the first expression in place, and the
    // text passed in belongs to the channel.
    char first[IOChannel::WordSize];
    snprintf(first, sizeof first, "%s", text);
    char *comma = std::strchr(first, ',');
    if (comma)
        *comma = 0;
    SourceFile *file = nullptr;
    SourceFile *lastFile = nullptr;
    int start = 0, end = 0;
    // The part after the comma is a full line expression of its own and must lead to the same
    // file: "a.c:10,a.c:20" works, whereas in "a.c:10,20" the second part is looked up as a
    // function name.
    bool ok = channel->resolveLineExpression(first, file, start);
    if (ok && comma)
        ok = channel->resolveLineExpression(comma + 1, lastFile, end) && lastFile == file;
    if (!ok) {
        channel->error("Invalid line expression.");
        return;
    }
    if (!comma) {
        start = start - 4 < 1 ? 1 : start - 4;
        end = start + 10;
    }
    FILE *source = fopen(file->name.c_str(), "r");
    if (!source) {
        String message("Cannot open source file ");
        message << file->name.c_str() << ".";
        channel->error(message.c_str());
        return;
    }
    // Lines longer than the buffer are cut; a last line without a newline
    // is not listed.
    String answer;
    char buffer[512];
    char item[600];
    int number = 1;
    bool cut = false;
    // The number is tested before reading, so the file is not read beyond the last line asked for.
    // Running out of file ends the listing without an error.
    while (number <= end && fgets(buffer, sizeof buffer, source)) {
        size_t length = std::strlen(buffer);
        bool whole = length && buffer[length - 1] == '\n';
        // A complete line brings its own newline. The other branch prints the first piece of an
        // overlong line and adds one; its feof test is what drops an unterminated last line.
        if (!cut && whole && number >= start) {
            snprintf(item, sizeof item, "%-5d   %s", number, buffer);
            answer << item;
        } else if (!cut && !whole && number >= start && !feof(source)) {
            snprintf(item, sizeof item, "%-5d   %s\n", number, buffer);
            answer << item;
        }
        cut = !whole;
        if (whole)
            number++;
    }
    fclose(source);
    channel->answer(answer.c_str());
}

// "break-insert" options before the location: -t, -h, -r, -c condition,
// -i ignore count, -p thread.
void readBreakOptions(IOChannel *channel, TaskCmdSetBreak *task)
{
    // Ends one short of the array because each step also looks at the following argument. The
    // first word that is not an option becomes the location and ends the scan: in "-t -c x>3
    // a.c:12", -t marks the breakpoint temporary, "x>3" becomes the condition and "a.c:12" the
    // location.
    for (int i = 1; i < IOChannel::ArgumentCount - 1; i++) {
        const char *word = channel->arguments[i].c_str();
        const char *value = channel->arguments[i + 1].c_str();
        if (std::strcmp(word, "-t") == 0) {
            task->breakpoint->temporary = 1;
        } else if (std::strcmp(word, "-h") == 0) {
            task->breakpoint->flags[0] = 1;   // hardware
        } else if (std::strcmp(word, "-r") == 0) {
        } else if (std::strcmp(word, "-c") == 0) {
            task->breakpoint->secondText = value;   // the condition
            // Steps over the value; otherwise the next round would take the condition for the
            // location.
            i++;
        } else if (std::strcmp(word, "-i") == 0) {
            task->breakpoint->words[0] = static_cast<int>(parseNumber(value, nullptr, 10));   // ignore count
            i++;
        } else if (std::strcmp(word, "-p") == 0) {
            // The thread value is passed over without being stored. This branch and the empty one
            // for -r keep those words from being taken as the location.
            i++;
        } else {
            task->locationText = word;
            return;
        }
    }
}

// "data-read-memory [-o offset] [--] address format word-size rows columns".
Task *readMemoryCommand(IOChannel *channel)
{
    int i = 1;
    if (std::strcmp(channel->arguments[i].c_str(), "-o") == 0)
        i += 2;   // the offset is read and not used
    // Each optional part moves the index, so the fixed fields are counted from i. For "-o 8 --
    // 0x1000 x 4 2 4" i goes from 1 to 3 to 4: the address is argument 4, the word size 6, the
    // rows 7 and the columns 8, the highest index this function reads.
    if (std::strcmp(channel->arguments[i].c_str(), "--") == 0)
        i++;
    TaskCmdReadMemory *task = newCommandTask<TaskCmdReadMemory>(channel);
    task->addressText = channel->arguments[i].c_str();
    // arguments[i + 1] is the word format, read and not used.
    task->wordSize = static_cast<int32_t>(parseNumber(channel->arguments[i + 2].c_str(), nullptr, 10));
    task->rows = static_cast<int32_t>(parseNumber(channel->arguments[i + 3].c_str(), nullptr, 10));
    task->columns = static_cast<int32_t>(parseNumber(channel->arguments[i + 4].c_str(), nullptr, 10));
    return task;
}

// "data-read-memory-bytes [-o offset] address count": the bytes from the
// address plus the offset, as one block of hexadecimal contents.
Task *readMemoryBytesCommand(IOChannel *channel)
{
    int i = 1;
    TaskCmdReadMemory *task = newCommandTask<TaskCmdReadMemory>(channel);
    if (std::strcmp(channel->arguments[i].c_str(), "-o") == 0) {
        task->offset = parseNumber(channel->arguments[i + 1].c_str(), nullptr, 0);
        i += 2;
    }
    task->addressText = channel->arguments[i].c_str();
    // The byte count is expressed as one row of one-byte words, so the same task serves both read
    // commands: a count of 16 becomes 16 columns.
    task->wordSize = 1;
    task->rows = 1;
    task->columns = static_cast<int32_t>(parseNumber(channel->arguments[i + 1].c_str(), nullptr, 0));
    task->bytesForm = 1;
    return task;
}

} // namespace

// Null texts become empty strings. The name "-" asks for a generated one; any other name is taken
// as given, without checking whether another object has it. The expression is stored, not
// evaluated.
GDBVarObj::GDBVarObj(const char *objectName, const char *frameText, const char *expressionText)
    : frame(frameText ? frameText : ""), expression(expressionText ? expressionText : ""), type("int")
{
    if (objectName && std::strcmp(objectName, "-") == 0) {
        char generated[32];
        snprintf(generated, sizeof generated, "var%d", varObjectCounter++);
        name = generated;
    } else {
        name = objectName ? objectName : "";
    }
}

void IOChannel::writeFrameLine(StackFrame *frame, TStream &out, bool withSource)
{
    if (!frame)
        return;
    Address pc;
    frame->programCounter(pc);
    String where;
    formatAddress(pc, where);
    const char *function = frame->function ? frame->function->nameText() : "?";
    // Without a current process the list stays empty and the frame is written in the form without
    // a source position.
    LineRecordList records;
    if (currentProcess)
        currentProcess->findLineRecords(pc, records);
    char text[512];
    for (int i = 0; i < records.count(); i++) {
        LineRecord *record = records.at(i);
        snprintf(text, sizeof text, "#%d  %s in %s () at %.200s:%d\n", frame->level, where.c_str(), function,
                 record->module ? record->module->name.c_str() : "", record->line);
        out << text;
        if (withSource) {
            String source;
            printSourceLine(record, source);
            snprintf(text, sizeof text, "%-5d    %.400s\n", record->line, source.c_str());
            out << text;
        }
    }
    if (records.count() == 0) {
        snprintf(text, sizeof text, "#%d  %s in ??\n", frame->level, where.c_str());
        out << text;
    }
    records.release();
}

namespace {

// Splits "file:line" at its last colon when a digit follows it.
bool splitFileLine(const char *text, char *file, size_t size, int &line)
{
    // The last colon is used so that colons inside the path stay in the file part: "C:\src\a.c:12"
    // splits into "C:\src\a.c" and 12. In "Foo::bar" a letter follows the last colon, so the text
    // is left to be looked up as a function.
    const char *colon = std::strrchr(text, ':');
    // The cast is required because isdigit is undefined for negative values, which a plain char
    // may hold.
    if (!colon || !isdigit(static_cast<unsigned char>(colon[1])))
        return false;
    // The precision limits the copy to the characters before the colon; a longer name is cut to
    // the size of the caller's buffer.
    snprintf(file, size, "%.*s", static_cast<int>(colon - text), text);
    line = static_cast<int>(parseNumber(colon + 1, nullptr, 10));
    return true;
}

// Adds a heap copy of the address unless an equal one is present, so several line records or
// scopes at one address give one entry. The copy does not depend on the record it came from.
void appendAddress(PtrArray<Address> *addresses, const Address &at)
{
    for (int i = 0; i < addresses->count(); i++)
        if (addresses->at(i)->equals(at))
            return;
    addresses->append(new Address(at));
}

} // namespace

// Finds the one source position that "file:line" or a function name stands for. The file and line
// are meaningful only after true: a "file:line" that fails has already changed both. A typed line
// number is passed on without checking that the file has such a line.
bool IOChannel::resolveLineExpression(const char *text, SourceFile *&file, int &line)
{
    if (!currentProcess || !text)
        return false;
    char name[IOChannel::WordSize];
    if (splitFileLine(text, name, sizeof name, line)) {
        PtrArray<SourceFile> files;
        currentProcess->findModuleEntries(name, files);
        // The name has to match exactly one file; an ambiguous name fails just as an unknown one
        // does.
        file = files.count() == 1 ? files.at(0) : nullptr;
        // The file found is still handed out after this, since release lets go of the entries
        // without deleting them.
        files.release();
        return file != nullptr;
    }
    PtrArray<Symbol> symbols;
    currentProcess->findCodeSymbols(text, symbols);
    bool found = false;
    for (int i = 0; i < symbols.count() && !found; i++) {
        Symbol *function = symbols.at(i);
        // The kind test sits in the loop condition, so symbols that are not functions contribute
        // no scopes. The first scope whose start address has exactly one line record decides, and
        // found then ends both loops.
        for (int j = 0; function->kind == SymFunction && j < function->scopes.count() && !found; j++) {
            LineRecordList records;
            currentProcess->findLineRecords(function->scopes.at(j)->base, records);
            if (records.count() == 1) {
                file = records.at(0)->module;
                line = records.at(0)->line;
                found = true;
            }
            records.release();
        }
    }
    symbols.release();
    return found;
}

// Collects all addresses a breakpoint location stands for, where resolveLineExpression insists on
// a single answer: "a.c:12" covers that line in every matching file, and a name covers the scopes
// of all functions found. Addresses are added to what the list already holds, and the result says
// whether the list is non-empty, so pass an empty list to learn whether this text matched.
bool IOChannel::resolveLocationAddresses(const char *text, PtrArray<Address> *addresses)
{
    if (!currentProcess || !text || !addresses)
        return false;
    char name[IOChannel::WordSize];
    int line = 0;
    if (splitFileLine(text, name, sizeof name, line)) {
        PtrArray<SourceFile> files;
        currentProcess->findModuleEntries(name, files);
        for (int i = 0; i < files.count(); i++) {
            LineRecordList records;
            files.at(i)->lines.findLine(records, files.at(i), line);
            for (int j = 0; j < records.count(); j++)
                appendAddress(addresses, records.at(j)->address);
            records.release();
        }
        files.release();
    } else {
        // A function contributes the address given by bodyStart for each scope, not the scope's
        // base that resolveLineExpression looks up.
        PtrArray<Symbol> symbols;
        currentProcess->findCodeSymbols(text, symbols);
        for (int i = 0; i < symbols.count(); i++)
            for (int j = 0; symbols.at(i)->kind == SymFunction && j < symbols.at(i)->scopes.count(); j++)
                appendAddress(addresses, currentProcess->bodyStart(symbols.at(i)->scopes.at(j)));
        symbols.release();
    }
    return addresses->count() > 0;
}

// Appends the machine-interface form of a frame, one tuple per line record at its address. The
// frame must not be null, as it is used without a test, unlike in writeFrameLine.
void IOChannel::writeFrameTuple(StackFrame *frame, String &out)
{
    Address pc;
    frame->programCounter(pc);
    String where;
    formatAddress(pc, where);
    LineRecordList records;
    if (currentProcess)
        currentProcess->findLineRecords(pc, records);
    char item[512];
    // A comma is needed when the caller's string already holds text, so repeated calls on one
    // string build a valid list.
    const char *separator = out.length() ? "," : "";
    if (records.count() == 0) {
        snprintf(item, sizeof item, "%sframe={level=\"%d\",addr=\"%s\",func=\"?\"}", separator, frame->level,
                 where.c_str());
        out << item;
    }
    const char *function = frame->function ? frame->function->nameText() : "?";
    for (int i = 0; i < records.count(); i++) {
        LineRecord *record = records.at(i);
        const char *file = record->module ? record->module->name.c_str() : "";
        // The first tuple uses the separator worked out above and later ones always a comma. The
        // length limits on the names leave room in the buffer for the line number and the closing
        // brace.
        snprintf(item, sizeof item,
                 "%sframe={level=\"%d\",addr=\"%s\",func=\"%.100s\",file=\"%.150s\",fullname=\"%.150s\",line=\"%d\"}",
                 i ? "," : separator, frame->level, where.c_str(), function, file, file, record->line);
        out << item;
    }
    records.release();
}

// Writes the frames already held, from the current one outwards, into a new task, then returns
// that task to unwind the rest. Null means that the answer or error has already been given.
TaskCmdUnwindStack *IOChannel::backtrace(bool machineInterface)
{
    if (!currentProcess) {
        error("No process.");
        return nullptr;
    }
    TargetThread *thread = currentFrame ? currentFrame->getThread() : nullptr;
    if (!thread) {
        answer("");
        return nullptr;
    }
    TaskCmdUnwindStack *task = new TaskCmdUnwindStack;
    task->channel = this;
    task->frame = currentFrame;
    task->machineInterface = machineInterface ? 1 : 0;
    task->writeFrame(currentFrame);
    // Starts just beyond the current frame. If that frame is not in the list, an index of -1 makes
    // i zero and the i > 0 test skips the loop. The task's frame ends up at the last one written,
    // so unwinding goes on from there without repeating any.
    for (int i = thread->frames.indexOf(currentFrame) + 1; i > 0 && i < thread->frames.count(); i++) {
        task->frame = thread->frames.at(i);
        task->writeFrame(task->frame);
    }
    // Sets the goal 100 levels beyond the frames held, which bounds the unwinding: with 3 frames
    // held it is 103.
    task->targetLevel = thread->frames.count() + 100;
    return task;
}

namespace {

void dumpSymbolTable(SymbolTable &table)
{
    // One string is reused for types and addresses throughout, so its content has to be printed
    // before the next call that fills it.
    String text;
    printf("\t\tTypes (%d):\n", table.types.count());
    for (int i = 0; i < table.types.count(); i++) {
        Type *type = table.types.at(i);
        Type::print(type, text, false, false);
        printf("\t\t%d: id=%4d %s\n", i, type ? type->id : 0, text.c_str());
    }
    printf("\t\tModules (%d):\n", table.modules.count());
    for (int i = 0; i < table.modules.count(); i++) {
        Module *module = table.modules.at(i);
        printf("\t\t%d: %s\n", i, module->name.c_str());
        for (int j = 0; j < module->sourceFiles.count(); j++) {
            SourceFile *file = module->sourceFiles.at(j);
            printf("\t\t    %d: %s\n", j, file->name.c_str());
            for (int k = 0; k < file->lines.all.count(); k++) {
                LineRecord *record = file->lines.all.at(k);
                formatAddress(record->address, text);
                printf("\t\t\t%d: %5d  %s  %s\n", k, record->line, text.c_str(),
                       record->module ? record->module->name.c_str() : "");
            }
        }
    }
    printf("\t\tFunctions (%d):\n", table.functions.count());
    for (int i = 0; i < table.functions.count(); i++) {
        Function *function = table.functions.at(i);
        if (function->returnType)
            Type::print(function->returnType, text, false, false);
        // The type is tested again because without one the string still holds whatever was
        // formatted last, such as the previous function's type.
        printf("\t\t%d: %s %s(", i, function->returnType ? text.c_str() : "<no-return-type> ",
               function->nameText());
        for (int j = 0; j < function->parameters.count(); j++) {
            Variable *parameter = function->parameters.at(j);
            if (parameter->type)
                Type::print(parameter->type, text, false, false);
            printf("%s%s %s", j ? ", " : "", parameter->type ? text.c_str() : "<no-type>", parameter->nameText());
        }
        // The base of the first scope stands for the function's address; a function without scopes
        // is printed without one.
        if (function->scopes.count()) {
            formatAddress(function->scopes.at(0)->base, text);
            printf(")  /* %s */\n", text.c_str());
        } else {
            printf(")\n");
        }
    }
    printf("\t\tGlobal variables (%d):\n", table.variables.count());
    for (AddrLocation *entry = table.variables.first(); entry; entry = table.variables.next(entry)) {
        // The table stores plain values and the cast is unchecked, so this table must hold nothing
        // but Variables. Entries without a value are passed over.
        Variable *variable = static_cast<Variable *>(entry->value);
        if (!variable)
            continue;
        if (variable->type) {
            Type::print(variable->type, text, false, false);
            printf("\t\t    %s  ", text.c_str());
        } else {
            printf("\t\t    <no-type>  ");
        }
        printf("%s;", variable->nameText());
        for (int j = 0; j < variable->locations.count(); j++) {
            VariableLocation *storage = variable->locations.at(j);
            String where, start;
            formatAddress(storage->start, start);
            // A range without a location description is still listed, with nothing after its
            // colon.
            if (storage->location)
                storage->location->print(where);
            printf(" /* %s..+0x%08X : %s */\n", start.c_str(), static_cast<unsigned>(storage->length), where.c_str());
        }
        // The line is otherwise ended by the location comments, so a variable that has none needs
        // its own newline.
        if (!variable->locations.count())
            printf("\n");
    }
}

} // namespace

// Prints targets, processes, binaries, sections and symbol tables as an indented tree straight to
// standard output; the channel gets just an empty answer.
void IOChannel::dumpTargets()
{
    String text;
    for (int t = 0; t < globalDebugger.targets.count(); t++) {
        TargetAccess *target = globalDebugger.targets.at(t);
        target->getName(text);
        printf("Target %d: %s\n", t, text.c_str());
        for (int p = 0; p < target->processes.count(); p++) {
            TargetProcess *process = target->processes.at(p);
            printf("   pid %d: (%s)\n", process->processId, process->running ? "Running" : "Stopped");
            for (int b = 0; b < process->binaries.count(); b++) {
                BinaryFile *binary = process->binaries.at(b);
                printf("        File '%s'\n", binary->path.c_str());
                for (int i = 0; i < binary->segments.count(); i++) {
                    Section *section = binary->segments.at(i);
                    formatAddress(section->address, text);
                    printf("            Section '%s':  addr=%s offset: 0x%08X,  length: 0x%08X\n",
                           section->name.c_str(), text.c_str(), section->fileOffset, section->size);
                }
                if (binary->segments.count())
                    printf("\n");
                dumpSymbolTable(binary->symbolsTable());
            }
        }
    }
    // Flushed before the answer so that the dump does not stay behind in the output buffer.
    fflush(stdout);
    answer("");
}

// The channel owns the objects that var-create appended. They are deleted one by one, and release
// then empties the list so that no deleted pointer remains in it.
IOChannel::~IOChannel()
{
    for (int i = 0; i < varObjects.count(); i++)
        delete varObjects.at(i);
    varObjects.release();
}

// Runs one command line. A returned task is for the caller to run; null means that there is
// nothing further to run. A null channel is ignored and a null line is read as an empty one.
Task *handleGdbCommand(IOChannel *channel, const char *line)
{
    if (!channel)
        return nullptr;
    const char *text = line ? line : "";
    channel->token = 0;
    if (isdigit(static_cast<unsigned char>(*text))) {
        const char *end = text;
        // For "12-exec-next" the token becomes 12, end is left at the dash, and the dash is
        // skipped, leaving "exec-next" to be split. A line with nothing after the number gets an
        // empty answer.
        channel->token = static_cast<int32_t>(parseNumber(text, &end, 10));
        text = end;
        if (!*text) {
            channel->answer("");
            return nullptr;
        }
        if (*text == '-')
            text++;
    }
    const char *rest = channel->tokenize(text);
    // This pointer and arg1 point into the channel's argument strings, so they hold only until the
    // channel splits another line.
    const char *word = channel->arguments[0].c_str();
    auto is = [word](const char *name) { return std::strcmp(word, name) == 0; };
    const char *arg1 = channel->arguments[1].c_str();

    if (is("pwd")) {
        char path[256];
        // getcwd returns null when the path does not fit the buffer, and the answer is then empty.
        channel->answer(getcwd(path, sizeof path) ? path : "");
        return nullptr;
    }
    if (is("echo")) {
        channel->answer(arg1);
        return nullptr;
    }
    if (is("info"))
        return infoCommand(channel, line);

    // Execution commands; the exec- forms print the running notice.
    struct Exec {
        // Several words share a kind: "cont", "exec-continue" and "exec-run" all continue the
        // current thread. To add a synonym, add a row to the table.
        const char *name;
        int kind;   // 0 continue, 1 next statement, 2 next instruction, 3 step statement, 4 step instruction
        bool notice;
    } execs[] = {
        {"cont", 0, true}, {"next", 1, false}, {"nexti", 2, false}, {"step", 3, false}, {"stepi", 4, false},
        {"exec-continue", 0, true}, {"exec-run", 0, true}, {"exec-next", 1, true},
        {"exec-next-instruction", 2, true}, {"exec-step", 3, true}, {"exec-step-instruction", 4, true},
    };
    for (const Exec &e : execs) {
        if (!is(e.name))
            continue;
        if (!needProcess(channel))
            return nullptr;
        TargetThread *thread = channel->currentFrame->getThread();
        // The choices have different pointer types; the cast in the last pair gives them the
        // common base TaskExec, to which the others then convert.
        TaskExec *task = e.kind == 0   ? static_cast<TaskExec *>(new TaskContinue(thread))
                         : e.kind == 1 ? new TaskNextStatement(nullptr)
                         : e.kind == 2 ? new TaskNextInstruction(thread)
                         : e.kind == 3 ? static_cast<TaskExec *>(new TaskStepStatement(nullptr))
                                       : new TaskStepInstruction(thread);
        startExec(channel, task);
        // Printed before the task is returned to be run, so the front end sees the notice ahead of
        // anything the run itself reports.
        if (e.notice)
            runningNotice(channel);
        return task;
    }
    if (is("run")) {
        if (!needProcess(channel))
            return nullptr;
        // The cast makes the null a thread pointer, which selects the constructor that takes a
        // thread. The task does not go through startExec, so the frame's thread gets no pending
        // task.
        return new TaskContinue(static_cast<TargetThread *>(nullptr));
    }
    if (is("exec-finish"))
        return new TaskKill(nullptr);
    if (is("exec-interrupt"))
        return new TaskStop(nullptr);
    if (is("exec-until")) {
        runningNotice(channel);
        return new TaskRunUntil(nullptr);
    }
    // These words are recognised and yield neither an answer nor a task. Taken out of the list,
    // they would reach the error at the end of the function.
    const char *silent[] = {"exec-return", "break-after", "break-condition", "break-disable",
                            "break-enable", "break-info", "break-watch"};
    for (const char *name : silent)
        if (is(name))
            return nullptr;
    if (is("gdb-set")) {
        // Settings that are acknowledged without storing their value; any other setting is
        // reported as an error with the full line.
        const char *accepted[] = {"confirm", "width", "height", "stop-on-solib-events", "new-console"};
        for (const char *name : accepted) {
            if (std::strcmp(arg1, name) == 0) {
                channel->answer("");
                return nullptr;
            }
        }
        return new TaskError(channel, line);
    }
    if (is("gdb-show")) {
        if (std::strcmp(arg1, "prompt") == 0)
            channel->answer("value=\"(gdb) \"");
        else if (std::strcmp(arg1, "endian") == 0)
            channel->answer("value=\"little\"");
        return nullptr;
    }
    if (is("interpreter-exec")) {
        // Handles the form "interpreter-exec console echo text", whose text is printed raw,
        // without a record prefix or a newline.
        if (std::strcmp(arg1, "console") == 0 && std::strcmp(channel->arguments[2].c_str(), "echo") == 0) {
            printf("%s", channel->arguments[3].c_str());
            fflush(stdout);
        }
        channel->answer("");
        return nullptr;
    }
    if (is("environment-cd")) {
        globalDebugger.setDirectory(arg1);
        channel->answer("");
        return nullptr;
    }
    if (is("environment-directory")) {
        // The debugger is given the unsplit rest of the line, while the answer is rebuilt from the
        // separate words up to the first empty one: "src lib" is reported as "src;lib".
        globalDebugger.setSourcePath(rest ? rest : "");
        String answer("source-path=\"");
        for (int i = 1; i < IOChannel::ArgumentCount - 1 && *channel->arguments[i].c_str(); i++) {
            if (i > 1)
                answer << ";";
            answer << channel->arguments[i].c_str();
        }
        answer << "\"";
        channel->answer(answer.c_str());
        return nullptr;
    }
    if (is("break-delete") || is("delete")) {
        TargetProcess *process = frameProcess(channel);
        if (!process)
            return nullptr;
        Breakpoint *breakpoint = process->findBreakpoint(static_cast<int>(parseNumber(arg1, nullptr, 10)));
        // A number that matches no breakpoint is not an error; the answer is empty either way.
        if (breakpoint)
            process->removeBreakpoint(breakpoint);
        channel->answer("");
        return nullptr;
    }
    if (is("frame") || is("down")) {
        if (!needProcess(channel))
            return nullptr;
        StackFrame *frame = channel->currentFrame;
        // Both words end by printing the selected frame, and only "down" moves it first. The
        // result is held at level 0: from level 1, "down 3" gives -2 and then 0.
        if (is("down")) {
            int by = *arg1 ? static_cast<int>(parseNumber(arg1, nullptr, 10)) : 1;
            int level = frame->level - by;
            PtrArray<StackFrame> &frames = frame->getThread()->frames;
            if (level < 0)
                level = 0;
            // No unwinding is started here, in contrast to "up": a negative count that leads
            // beyond the frames held leaves the selection as it was.
            if (level < frames.count())
                frame = channel->currentFrame = frames.at(level);
        }
        String answer;
        channel->writeFrameLine(frame, answer, true);
        channel->answer(answer.c_str());
        return nullptr;
    }
    if (is("break-list")) {
        TargetProcess *process = frameProcess(channel);
        if (!process)
            return nullptr;
        char item[512];
        snprintf(item, sizeof item, "BreakpointTable={nr_rows=\"%d\",nr_cols=\"6\",body=[", process->breakpoints.count());
        String answer(item);
        const char *separator = "";
        int number = 1;
        for (int i = 0; i < process->breakpoints.count(); i++) {
            Breakpoint *breakpoint = process->breakpoints.at(i);
            // A breakpoint contributes one row per location, so one set at two addresses appears
            // twice and one without locations not at all.
            for (int j = 0; j < breakpoint->locations.count(); j++) {
                String where;
                formatAddress(breakpoint->locations.at(j)->address, where);
                snprintf(item, sizeof item,
                         "%sbkpt={number=\"%d\",type=\"breakpoint\",disp=\"%s\",enabled=\"yes\",addr=\"%s\"}",
                         separator, number++, breakpoint->temporary ? "del" : "keep", where.c_str());
                answer << item;
                separator = ",";
            }
        }
        answer << "]}";
        channel->answer(answer.c_str());
        return nullptr;
    }
    if (is("p") || is("print") || is("data-evaluate-expression") || is("var-evaluate-expression")) {
        bool console = is("p") || is("print");
        if (!needProcess(channel))
            return nullptr;
        // The expression is the whole rest of the line, spaces and all; the
        // machine-interface form quotes one that holds spaces.
        std::string whole = rest ? rest : "";
        // Trailing blanks are removed first, since the quote test below looks at the very last
        // character.
        while (!whole.empty() && isspace(static_cast<unsigned char>(whole.back())))
            whole.pop_back();
        // The length test keeps a lone quote from counting as both opening and closing, where size
        // minus 2 would wrap around. The typed "a + b" in quotes becomes a + b without them.
        if (!console && whole.size() >= 2 && whole.front() == '"' && whole.back() == '"')
            whole = whole.substr(1, whole.size() - 2);
        const char *expression = whole.c_str();
        if (is("var-evaluate-expression")) {
            // Here the argument names an object made by var-create, and the expression stored in
            // it is evaluated. The loop stops at the first match, so among objects of equal name
            // the oldest wins.
            expression = nullptr;
            for (int i = 0; i < channel->varObjects.count() && !expression; i++)
                if (std::strcmp(channel->varObjects.at(i)->name.c_str(), arg1) == 0)
                    expression = channel->varObjects.at(i)->expression.c_str();
            if (!expression) {
                channel->error("No such variable.");
                return nullptr;
            }
        }
        TaskCmdPrintExpr *task = newCommandTask<TaskCmdPrintExpr>(channel);
        task->expressionText = expression;
        task->machineInterface = console ? 0 : 1;
        return task;
    }
    if (is("stack-list-frames")) {
        // Tested here because backtrace would give an empty answer for a missing frame, while this
        // command reports an error.
        if (!channel->currentFrame) {
            channel->error("No process.");
            return nullptr;
        }
        return channel->backtrace(true);
    }
    if (is("stack-info-depth")) {
        channel->answer("depth=\"1\"");
        return nullptr;
    }
    if (is("stack-list-arguments")) {
        channel->answer("stack-args=[]");
        return nullptr;
    }
    if (is("stack-list-locals")) {
        // Without a frame in a function there is nothing to list.
        if (!channel->currentFrame || !channel->currentFrame->function) {
            channel->answer("locals=[]");
            return nullptr;
        }
        // The print-values word: 0 or --no-values, 1 or --all-values,
        // 2 or --simple-values.
        TaskCmdInfoVars *task = newCommandTask<TaskCmdInfoVars>(channel);
        task->machineInterface = 1;
        // Words other than the four tested here, and a missing word, select 1, which lists all
        // values.
        task->printValues = oneOf(arg1, {"0", "--no-values"}) ? 0 : oneOf(arg1, {"2", "--simple-values"}) ? 2 : 1;
        return task;
    }
    if (is("var-create")) {
        // The arguments are name, frame and expression: "var-create - * x" stores the frame text
        // "*" and the expression "x" under a generated name. The channel owns the object from the
        // append on.
        GDBVarObj *object = new GDBVarObj(arg1, channel->arguments[2].c_str(), channel->arguments[3].c_str());
        channel->varObjects.append(object);
        char answer[512];
        snprintf(answer, sizeof answer, "name=\"%.200s\",numchild=\"%d\",type=\"%s\"", object->name.c_str(),
                 object->childCount, object->type.c_str());
        channel->answer(answer);
        return nullptr;
    }
    if (is("var-set-format")) {
        channel->answer("");
        return nullptr;
    }
    if (is("data-list-changed-registers") || is("data-list-register-names") || is("data-list-register-values")) {
        // A frame is enough, as the registers are read from it; its thread is not asked for. The
        // command word is passed along because registerList picks the format by it.
        if (!channel->currentFrame) {
            channel->error("No process.");
            return nullptr;
        }
        registerList(channel, word);
        return nullptr;
    }
    if (is("up"))
        return upCommand(channel, arg1);
    if (is("bt") || is("where"))
        return channel->backtrace();
    if (is("list")) {
        if (needProcess(channel))
            listSource(channel, arg1);
        return nullptr;
    }
    if (is("break") || is("break-insert")) {
        if (!needProcess(channel))
            return nullptr;
        TaskCmdSetBreak *task = newCommandTask<TaskCmdSetBreak>(channel);
        // The console form takes its first argument as the location and knows no options; those
        // belong to "break-insert".
        if (is("break"))
            task->locationText = arg1;
        else
            readBreakOptions(channel, task);
        return task;
    }
    if (is("dis") || is("data-disassemble")) {
        if (!needProcess(channel))
            return nullptr;
        TaskCmdDisasm *task = newCommandTask<TaskCmdDisasm>(channel);
        if (is("dis")) {
            task->startText = arg1;
            return task;
        }
        task->machineInterface = 1;
        // The index of the word where "-e" may stand: 1 without "-s", or 3 once "-s" and its value
        // are passed. For "-s 0x1000 -e 0x1040" the end is argument 4. Without "-e" the end is the
        // text "0x1000+0x20", 32 bytes after the start.
        int next = 1;
        if (std::strcmp(arg1, "-s") == 0) {
            task->startText = channel->arguments[2].c_str();
            next = 3;
        }
        if (std::strcmp(channel->arguments[next].c_str(), "-e") == 0)
            task->endText = channel->arguments[next + 1].c_str();
        else
            task->endText << task->startText.c_str() << "+0x20";
        return task;
    }
    if (is("data-read-memory")) {
        if (!needProcess(channel))
            return nullptr;
        return readMemoryCommand(channel);
    }
    if (is("data-read-memory-bytes")) {
        if (!needProcess(channel))
            return nullptr;
        return readMemoryBytesCommand(channel);
    }
    // No name matched. The error task is given the line as it came in, token included, and not the
    // split words.
    return new TaskError(channel, line);
}
