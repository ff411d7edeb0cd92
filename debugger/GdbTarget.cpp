/*
 * Runs gdb as a child process over a pair of pipes and turns its machine-interface output into the
 * debugger's processes, threads, registers and events. A request writes a command and leaves a
 * suspended task behind; a later line from gdb resumes it, so poll has to be called repeatedly for
 * anything to progress. Bytes read there are cut into lines by GdbWinRedirector and handed to
 * GdbTarget::onLine, which offers them first to the task in pendingLineTask, then to the
 * breakpoint table by token, then to the handlers for stops, failures and new processes. connect
 * must come first, because without a gdb child the requests end at once or are declined, and
 * endSession ends the child together with the tasks waiting on its threads.
 */
#include "debugger/GdbTarget.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/CommandContext.h"
#include "core/Host.h"
#include "debugger/DebuggerCore.h"
#include "debugger/StackFrame.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

// ---- Host layer ----

ConsoleRedirector::~ConsoleRedirector()
{
    // stop may already have run, as it has when endSession deletes the redirector. It leaves both
    // descriptors at -1 and child at 0, so a second call does nothing.
    ConsoleRedirector::stop();
}

// True means only that the pipes and the fork succeeded. If the program cannot be executed, the
// child exits with 127, and the caller learns of it later, when poll meets the end of the output.
bool ConsoleRedirector::start(const char *const *argv)
{
    int in[2], out[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        // The child's input comes from one pipe, while its output and errors share the other, so
        // error text arrives among the ordinary lines. The original descriptors are closed once
        // they are duplicated.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], const_cast<char *const *>(argv));
        // _exit skips the exit handlers and the flushing of stdio buffers, which are copies of the
        // parent's and would otherwise be written twice.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept out[1] open, reading fromChild would never
    // report the end of output after the child exits.
    close(in[0]);
    close(out[1]);
    // Close-on-exec keeps these ends out of programs started later. An inherited copy of in[1]
    // would hold gdb's input open, and closing toChild would then no longer end gdb.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    // poll reads until the pipe is empty, and without O_NONBLOCK its last read would wait for more
    // output instead of returning.
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
    // A child that has gone must not end this program through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    child = pid;
    toChild = in[1];
    fromChild = out[0];
    return true;
}

// Formats one command and sends it whole if the child keeps reading. Text is cut at 1023
// characters, and a timeout or write error drops the rest without telling the caller.
void ConsoleRedirector::write(const char *format, ...)
{
    if (toChild < 0)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text would have had, so a cut command is brought back
    // to what the buffer really holds.
    if (n >= (int)sizeof text)
        n = sizeof text - 1;
    for (int done = 0; done < n;) {
        // A child that stops reading must not block the debugger for ever.
        struct pollfd fd = {toChild, POLLOUT, 0};
        if (::poll(&fd, 1, WriteTimeoutMs) <= 0)
            return;
        ssize_t w = ::write(toChild, text + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        done += (int)w;
    }
}

// Returns false once the output has ended or was never open, and true otherwise, including when
// the time ran out with nothing to read. True therefore does not mean that a line was delivered.
bool ConsoleRedirector::poll(int timeoutMs)
{
    if (fromChild < 0)
        return false;
    struct pollfd fd = {fromChild, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return true;
    // One byte is held back for the terminating zero, so a piece carries at most 4095 bytes.
    // Pieces end anywhere, even in the middle of a line; onOutput has to join them.
    char piece[4096];
    for (;;) {
        ssize_t n = read(fromChild, piece, sizeof piece - 1);
        if (n > 0) {
            piece[n] = 0;
            onOutput(piece);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        close(fromChild);
        fromChild = -1;
        return false;
    }
}

void ConsoleRedirector::stop()
{
    if (toChild >= 0) {
        close(toChild);
        toChild = -1;
    }
    if (child > 0) {
        // Closing its input ends gdb; give it two seconds, then kill it.
        int status = 0;
        pid_t gone = 0;
        // 200 rounds of 10 ms make up the two seconds. An error from waitpid gives -1, which also
        // ends the loop and skips the kill.
        for (int i = 0; i < 200 && gone == 0; i++) {
            gone = waitpid(child, &status, WNOHANG);
            if (gone == 0)
                usleep(10000);
        }
        if (gone == 0) {
            ::kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        // This is the raw status from waitpid, not the exit code; it has to be taken apart with
        // WIFEXITED and WEXITSTATUS.
        exitStatus = status;
        child = 0;
    }
    if (fromChild >= 0) {
        close(fromChild);
        fromChild = -1;
    }
}

GdbWinRedirector::GdbWinRedirector(GdbTarget *target) : owner(target)
{
    line[0] = 0;
}

// Joins pieces into lines. The unfinished line and its length stay in the object between calls, so
// "^do" followed by "ne\n" is delivered once, as "^done". Carriage returns and empty lines are
// dropped.
void GdbWinRedirector::onOutput(const char *text)
{
    for (; *text; text++) {
        char c = *text;
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (length > 0 && owner)
                owner->onLine(line);
            length = 0;
            line[0] = 0;
            continue;
        }
        // Characters beyond MaxLine are discarded up to the next line end, so an overlong record
        // arrives shortened rather than split in two.
        if (length <= MaxLine - 1) {
            line[length++] = c;
            line[length] = 0;
        }
    }
}

// ---- Record fields ----

int MiRecord::getField(const char *name, const char *record, String &out)
{
    // The name is looked up as plain text, and the first occurrence anywhere in the record wins,
    // nested ones included. Callers narrow the search by fetching the enclosing field first, as
    // onStopped does with frame before addr.
    out.assign("");
    const char *at = std::strstr(record, name);
    if (!at)
        return 0;
    at += std::strlen(name);
    if (*at == '=')
        at++;
    // A comma ends the value only outside braces. From
    // frame={addr="0x10",func="main"},thread-id="1" the field frame comes out as
    // {addr="0x10",func="main"}, its inner comma kept.
    const char *end = at;
    int depth = 0;
    for (; *end; end++) {
        if (*end == '{')
            depth++;
        else if (*end == '}')
            depth--;
        else if (*end == ',' && depth <= 0)
            break;
    }
    int length = (int)(end - at);
    // Only a value quoted at both ends loses its quotes, so thread-id="1" yields 1 while a braced
    // value is left as it is.
    if (length >= 2 && at[0] == '"' && at[length - 1] == '"') {
        at++;
        length -= 2;
    }
    std::string copy(at, length);
    out.assign(copy.c_str());
    return 1;
}

// A missing field returns 0 and leaves out at zero; the return value is what tells this from a
// field that really holds 0.
int MiRecord::getNumberField(const char *name, const char *record, int64_t &out)
{
    String field;
    out = 0;
    if (!getField(name, record, field))
        return 0;
    out = parseNumber(field.c_str(), nullptr, 0);
    return 1;
}

// Reads an address with or without an opening quote and 0x, and returns the position after it,
// past a closing quote if there is one. "0x1f" gives 1 * 16 + 15 = 31; text without hex digits
// gives 0.
const char *MiRecord::parseHexAddress(const char *text, Address &out)
{
    if (*text == '"')
        text++;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    uint64_t value = 0;
    for (int digit; (digit = hexDigitValue((unsigned char)*text)) >= 0; text++)
        value = value << 4 | (uint64_t)digit;
    out.setValue(value);
    return *text == '"' ? text + 1 : text;
}

// The caller's pointer moves only on a match, so several prefixes can be tried in turn on the same
// text.
int MiRecord::consumePrefix(const char *&text, const char *prefix)
{
    size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0)
        return 0;
    text += n;
    return 1;
}

// ---- Line tasks ----

int GdbTaskRegister::onLine(const char *line)
{
    // Two lines answer each register: the value, such as ~"$1 = 0x1f\n", is stored and swallowed,
    // then ^done or ^error moves on to the next register. One reader thus works through the whole
    // list, and the request is resumed only when no register is left.
    TaskRegister *request = static_cast<TaskRegister *>(parent);
    if (!request || !request->registers)
        return 0;
    RegisterList &list = *request->registers;
    if (line[0] == '~' && line[1] == '"' && line[2] == '$') {
        const char *equals = std::strchr(line, '=');
        if (!equals)
            return 0;
        RegisterValue *r = request->index < list.count() ? list.at(request->index) : nullptr;
        if (!r)
            return 1;
        // gdb answers "void" for a register the program's processor does
        // not have; that register stays unread.
        const char *digits = equals + 1;
        while (*digits == ' ')
            digits++;
        if (hexDigitValue((unsigned char)*digits) < 0 && *digits != '-') {
            // Remembered by register number for the target, so later reads pass over this
            // register; openProgram empties the set for the next file.
            if (r->desc)
                target->unavailable.insert(r->desc->number);
            return 1;
        }
        int64_t number = parseNumber(digits, nullptr, 0);
        // The integer field keeps only the low 32 bits: 0x7fffffffe000 becomes 0xffffe000 there,
        // while the address field receives all of it.
        r->value.integer = (int32_t)number;
        r->value.address.setValue((uint64_t)number);
        // Addresses, and values wider than the integer field, are kept whole.
        const uint32_t addressFlags = RegStackPointer | RegFramePointer | RegProgramCounter;
        if (r->desc && ((r->desc->valueFlags & 5) || (r->desc->flags & addressFlags) || r->desc->size > 32))
            r->value.kind = ValueAddress;
        r->valid = 1;
        return 1;
    }
    if (std::strncmp(line, "^done", 5) != 0 && std::strncmp(line, "^error,", 7) != 0)
        return 0;
    // Past the register just answered, the parts of wider registers and
    // the registers gdb has no value for.
    request->index = target->nextReadable(list, request->index + 1, true);
    if (request->index < list.count() && target->gdb) {
        RegisterValue *next = list.at(request->index);
        // The reader stays in pendingLineTask for the next answer. Returning 0 lets the target's
        // own handling see this result line as well.
        target->gdb->write("p/x $%s\n", next && next->desc ? next->desc->name.c_str() : "");
        return 0;
    }
    // The order of the last steps matters to the target: the task is finished before 1 is
    // returned, since onLine clears pendingLineTask only for a task that is done or released.
    request->resume();
    request->detach(this);
    parent = nullptr;
    finish();
    return 1;
}

int GdbTaskMemory::onLine(const char *line)
{
    // Completes a memory request with one result line. Lines other than ^done and ^error are
    // passed back, so console text and notices arriving in between still reach the target.
    TaskMemory *request = static_cast<TaskMemory *>(parent);
    bool answer = std::strncmp(line, "^done", 5) == 0;
    if (!answer && std::strncmp(line, "^error", 6) != 0)
        return 0;
    if (request && answer) {
        String contents;
        MiRecord::getField("contents", line, contents);
        const char *hex = contents.c_str();
        if (*hex == '"')
            hex++;
        int n = 0;
        // Two hex digits make a byte: contents="4889" gives 0x48 and 0x89. Copying ends at the
        // size of the buffer or at the first character that is not a hex digit. The second digit
        // is not looked at when the first fails, which keeps the index from passing the
        // terminating zero.
        for (; n < request->buffer.size; n++) {
            int high = hexDigitValue((unsigned char)hex[2 * n]);
            int low = high < 0 ? -1 : hexDigitValue((unsigned char)hex[2 * n + 1]);
            if (low < 0)
                break;
            request->buffer.data[n] = (uint8_t)(high << 4 | low);
        }
        // May be less than the size asked for; the bytes of the buffer after this count were not
        // written.
        request->delivered = n;
    } else if (request) {
        request->delivered = 0;
    }
    if (request) {
        request->resume();
        request->detach(this);
    }
    parent = nullptr;
    finish();
    return 1;
}

// ---- The target ----

GdbTarget::GdbTarget()
{
    mutexA.create();
    mutexB.create();
    cpu = commandContext.findProcessor("x86");
}

GdbTarget::~GdbTarget()
{
    // The session ends first because it still walks the processes and threads that are deleted
    // below.
    endSession();
    // A stop task the manager still holds outlives the target.
    if (pendingStopTask)
        pendingStopTask->holder = nullptr;
    // Non-null only while no process has taken the file over; onLine clears the pointer when it
    // hands the file to a process.
    delete program;
    // The processes made from gdb's records end with the session's target.
    while (processes.count())
        delete processes.at(processes.count() - 1);
    mutexA.destroy();
    mutexB.destroy();
}

void GdbTarget::endSession()
{
    if (!gdb)
        return;
    // While the program runs gdb reads no command: interrupt the program
    // first, as the terminal's interrupt key would, so that gdb hears the
    // exit, which kills the program.
    for (int i = 0; i < processes.count(); i++)
        if (processes.at(i)->running && !processes.at(i)->exited && gdb->child > 0) {
            ::kill(gdb->child, SIGINT);
            break;
        }
    gdb->write("-gdb-exit\n");
    gdb->stop();
    // Has to be copied after stop, which sets it, and before the redirector is deleted.
    gdbStatus = gdb->exitStatus;
    delete gdb;
    gdb = nullptr;
    breakpoints.clear();
    resumingThread = nullptr;
    // The program went with gdb: a task still waiting for it to stop ends
    // now rather than never.
    for (int i = 0; i < processes.count(); i++) {
        TargetProcess *process = processes.at(i);
        process->running = 0;
        process->exited = 1;
        for (int t = 0; t < process->threads.count(); t++) {
            TargetThread *thread = process->threads.at(t);
            if (thread->pendingTask && !thread->pendingTask->isDone())
                thread->pendingTask->finish();
            thread->pendingTask = nullptr;
        }
    }
}

namespace {

// The readers report what they load on standard output, which is the
// channel a gdb front end reads the debugger's records from: while the
// program loads, that output goes nowhere.
class QuietOutput {
public:
    QuietOutput()
    {
        // Text already buffered belongs to the real output and must leave before descriptor 1 is
        // redirected.
        fflush(stdout);
        saved = fcntl(1, F_DUPFD_CLOEXEC, 0);
        int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && sink >= 0)
            dup2(sink, 1);
        if (sink >= 0)
            close(sink);
    }
    ~QuietOutput()
    {
        // Flushing comes before the restore, so whatever the readers left in the buffer still goes
        // to /dev/null and not into the front end's channel.
        fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }

private:
    int saved;
};

} // namespace

// The processor and the debug information come from the file itself, so a
// 64-bit program is read with the x86-64 registers.
void GdbTarget::openProgram(const char *path)
{
    delete program;
    QuietOutput quiet;
    program = openBinaryFile(path);
    if (!program)
        return;
    // A processor name that is not found leaves cpu as it was, which is the x86 looked up by the
    // constructor unless an earlier program changed it.
    if (Processor *found = commandContext.findProcessor(program->cpuName()))
        cpu = found;
    program->setProcessor(cpu);
    unavailable.clear();
    program->loadSegments();
    program->sortSegments();
    program->buildFileMap();
    pointerBytes = cpu && cpu->pointerSize == 8 ? 8 : 4;
}

// Returns 1 once gdb is launched and the start command is written, not when the program is ready.
// The caller's task is wrapped in a TaskStopped that sleeps until onStopped or onStartFailed
// resumes it.
int GdbTarget::connect(Task *task, const char *program)
{
    commandLine.assign("gdb -i mi2 ");
    commandLine.append(program);
    // The program is one argument of its own; a name that starts with '-'
    // is given as a path so that gdb cannot take it for an option.
    String path(program);
    if (program && program[0] == '-') {
        path.assign("./");
        path.append(program);
    }
    const char *argv[] = {"gdb", "-i", "mi2", path.c_str(), nullptr};
    // The old session goes before the new file is opened, so no command or answer of the former
    // gdb mixes with the new program.
    endSession();
    openProgram(path.c_str());
    gdb = new GdbWinRedirector(this);
    if (!gdb->start(argv)) {
        delete gdb;
        gdb = nullptr;
        if (task)
            task->finish();
        return 0;
    }
    TaskStopped *stopTask = new TaskStopped(task);
    stopTask->target = this;
    stopTask->state = TaskExec::Resumed;
    // Suspended before it is given to the manager, so that it does not step before gdb has
    // reported anything.
    stopTask->suspend();
    // holder points back at pendingStopTask. An older task must lose that link before the member
    // is reused, or it would still refer to a slot that now belongs to its successor.
    if (pendingStopTask)
        pendingStopTask->holder = nullptr;
    pendingStopTask = stopTask;
    stopTask->holder = &pendingStopTask;
    gdb->write("start\n");
    globalDebugger.manager()->add(stopTask);
    return 1;
}

int GdbTarget::kill(Task *task)
{
    // Ending gdb ends the program it debugs.
    endSession();
    if (task)
        task->finish();
    return 1;
}

int GdbTarget::readMemory(TaskMemory *task)
{
    // With no gdb or nothing to read there will be no answer line, so the task is resumed at once
    // instead of waiting for one.
    if (!gdb || task->buffer.size <= 0) {
        task->resume();
        return 1;
    }
    GdbTaskMemory *reader = new GdbTaskMemory(this);
    reader->suspend();
    task->waitFor(reader, globalDebugger.manager());
    pendingLineTask = reader;
    gdb->write("-data-read-memory-bytes 0x%llx %d\n", (unsigned long long)task->address.value(),
               task->buffer.size);
    return 1;
}

int GdbTarget::readRegisters(TaskRegister *task)
{
    // A part asked for directly is read; moving on past a register gdb has
    // no value for skips parts as the following reads do.
    if (task->registers) {
        int first = nextReadable(*task->registers, task->index, false);
        // With rax, eax, ax and rbx at 0 to 3, the middle two being parts of rax, a request for
        // index 1 reads eax itself. A request for index 0 with rax unavailable goes on to 3,
        // because the parts of a missing register are skipped too.
        task->index = first == task->index ? first : nextReadable(*task->registers, task->index, true);
    }
    if (!gdb || task->requestId != 0 || !task->registers ||
        task->index >= task->registers->count()) {
        // Also reached when no readable register remains: nextReadable then returns the list's
        // count, and the task continues without a command being sent.
        task->resume();
        return 0;
    }
    GdbTaskRegister *reader = new GdbTaskRegister(this);
    reader->suspend();
    task->waitFor(reader, globalDebugger.manager());
    pendingLineTask = reader;
    RegisterValue *r = task->registers->at(task->index);
    gdb->write("p/x $%s\n", r && r->desc ? r->desc->name.c_str() : "");
    return 1;
}

// Finds the first index at or after from whose register has a description and is not known to be
// unavailable, also passing over parts of wider registers when skipParts is set. The result equals
// the list's count when there is none.
int GdbTarget::nextReadable(RegisterList &list, int from, bool skipParts) const
{
    for (; from < list.count(); from++) {
        RegisterDesc *desc = list.at(from) ? list.at(from)->desc : nullptr;
        if (desc && !(skipParts && desc->container) && !unavailable.count(desc->number))
            break;
    }
    return from;
}

// The number gdb will give the breakpoint is unknown yet, so the entry is recorded with number 0
// and a token. For token 5 gdb answers 5^done,bkpt={number="2",...}, and onTokenAnswer fills in
// the 2.
int GdbTarget::insertBreakpoint(BreakpointLocation *location)
{
    if (!gdb || !location)
        return 0;
    // The entry is stored before the command is written, so it is already there when the answer is
    // looked up.
    GdbBreakpoint planted = {location, nextToken++, 0};
    breakpoints.push_back(planted);
    gdb->write("%d-break-insert *0x%llx\n", planted.token, (unsigned long long)location->address.value());
    return 1;
}

// Returns 1 when the location was in the table, even if the delete command is only sent later, and
// 0 when it was not.
int GdbTarget::removeBreakpoint(BreakpointLocation *location)
{
    for (size_t i = 0; i < breakpoints.size(); i++) {
        if (breakpoints[i].location != location)
            continue;
        // Before gdb has answered the insert, the delete waits for its number.
        if (breakpoints[i].number == 0) {
            breakpoints[i].location = nullptr;
            return 1;
        }
        if (gdb)
            gdb->write("%d-break-delete %d\n", nextToken++, breakpoints[i].number);
        breakpoints.erase(breakpoints.begin() + (long)i);
        return 1;
    }
    return 0;
}

// Matches an answer to its breakpoint by token. Answers to delete commands carry tokens that no
// entry holds, so they fall through the loop without effect.
void GdbTarget::onTokenAnswer(int token, const char *answer)
{
    for (size_t i = 0; i < breakpoints.size(); i++) {
        if (breakpoints[i].token != token)
            continue;
        int64_t number = 0;
        String bkpt;
        bool done = std::strncmp(answer, "^done", 5) == 0 && MiRecord::getField("bkpt", answer, bkpt) &&
                    MiRecord::getNumberField("number", bkpt.c_str(), number) && number > 0;
        if (!done) {
            // gdb could not plant it: say why on the console.
            String reason;
            MiRecord::getField("msg", answer, reason);
            DebugEvent *event = new DebugEvent(this, DebugConsole);
            event->text = new String(reason);
            notify(event);
            breakpoints.erase(breakpoints.begin() + (long)i);
            return;
        }
        breakpoints[i].number = (int)number;
        // A null location marks a breakpoint removed while its insert was under way; now that the
        // number is known, it can be deleted in gdb too.
        if (!breakpoints[i].location) {
            if (gdb)
                gdb->write("%d-break-delete %d\n", nextToken++, (int)number);
            breakpoints.erase(breakpoints.begin() + (long)i);
        }
        return;
    }
}

// Mode 1 steps one instruction and mode 2 continues; other modes return 0 and send nothing. The
// return value says only that the command was written, and the outcome arrives through onStopped
// or onResumeFailed.
int GdbTarget::resume(Task *task, TargetThread *thread, int mode)
{
    if (!gdb)
        return 0;
    if (mode != 1 && mode != 2)
        return 0;
    if (thread && thread->process)
        thread->process->running = 1;
    // Marks a resume in progress: while it is set, log text is gathered in resumeLog and an ^error
    // line counts as the refusal of this resume. onStopped clears it.
    resumingThread = thread;
    resumeLog.assign("");
    gdb->write(mode == 1 ? "stepi\n" : "continue\n");
    return 1;
}

// gdb refused to run the program (a breakpoint it cannot insert, say; gdb
// answers that it runs first, then the error): the program has not moved, so the task waiting for its stop is resumed with
// gdb's reasons on the console instead of waiting for ever.
void GdbTarget::onResumeFailed(const char *line)
{
    // onLine calls this only with resumingThread set, so thread is not null here. The member is
    // cleared first, so a further ^error is not taken for a second refusal.
    TargetThread *thread = resumingThread;
    resumingThread = nullptr;
    String reason;
    MiRecord::getField("msg", line, reason);
    DebugEvent *event = new DebugEvent(this, DebugConsole);
    event->text = new String(resumeLog);
    *event->text << reason.c_str();
    notify(event);
    if (thread->process)
        thread->process->running = 0;
    if (thread->pendingTask)
        thread->pendingTask->resume();
}

// The text of a log record (&"...") with its escaped line ends as blanks.
static void appendLogText(const char *line, String &out)
{
    const char *start = std::strchr(line, '"');
    const char *end = std::strrchr(line, '"');
    // A line with a single quote gives the same position for both searches and is ignored like one
    // with none.
    if (!start || end <= start)
        return;
    std::string text(start + 1, end);
    // The text holds a backslash followed by an n, not a real line end, so two characters are
    // replaced by one blank each time.
    for (size_t at; (at = text.find("\\n")) != std::string::npos;)
        text.replace(at, 2, " ");
    out << text.c_str();
}

bool GdbTarget::poll(int timeoutMs)
{
    return gdb ? gdb->poll(timeoutMs) : false;
}

TargetProcess *GdbTarget::findProcess(int id) const
{
    for (int i = 0; i < processes.count(); i++)
        if (processes.at(i)->processId == id)
            return processes.at(i);
    return nullptr;
}

// Needs a current thread and returns null without one. A record with no address still yields a
// frame, whose return address is left as constructed.
StackFrame *GdbTarget::makeFrameFromRecord(const char *record)
{
    if (!currentThread)
        return nullptr;
    StackFrame *frame = new StackFrame(currentThread);
    String addr;
    // With the equals sign in the name, a longer field name that merely begins with addr does not
    // match.
    if (MiRecord::getField("addr=", record, addr)) {
        Address at;
        MiRecord::parseHexAddress(addr.c_str(), at);
        frame->returnAddress.assign(at);
    }
    return frame;
}

void GdbTarget::onExited()
{
    TargetProcess *process = currentProcess;
    if (!process)
        return;
    // The state is set before the event is sent and the tasks are resumed, so both find the
    // process already marked as ended.
    process->running = 0;
    process->exited = 1;
    DebugEvent *event = new DebugEvent(this, DebugExited);
    notify(event);
    // Every task waiting for a stop finishes at its next step.
    for (int i = 0; i < process->threads.count(); i++)
        if (Task *task = process->threads.at(i)->pendingTask)
            task->resume();
}

// gdb could not start the program (a file it cannot run, say): the session
// reports gdb's reason and the connecting task ends instead of waiting for a
// stop that never comes.
void GdbTarget::onStartFailed(const char *line)
{
    String reason;
    MiRecord::getField("msg", line, reason);
    DebugEvent *event = new DebugEvent(this, DebugConsole);
    event->text = new String(reason);
    notify(event);
    // Called only while pendingStopTask is set. The member is emptied before the task resumes, so
    // later errors are not reported as another failed start.
    TaskStopped *task = pendingStopTask;
    pendingStopTask = nullptr;
    task->resume();
}

void GdbTarget::onStopped(const char *line)
{
    // Reaching a stop settles the resume, so an ^error arriving afterwards belongs to some other
    // command.
    resumingThread = nullptr;
    int64_t id;
    if (!MiRecord::getNumberField("thread-id", line, id)) {
        // The program has ended: gdb reports it without a thread.
        String reason;
        if (MiRecord::getField("reason", line, reason) && std::strncmp(reason.c_str(), "exited", 6) == 0)
            onExited();
        return;
    }
    currentThread = currentProcess ? currentProcess->findThread((int)id) : nullptr;
    if (!currentThread) {
        // For a thread not seen before, the task left by connect becomes its pending task. Setting
        // thread on that task also tells onLine that the start succeeded, so later errors no
        // longer go to onStartFailed.
        currentThread = new TargetThread(currentProcess);
        currentThread->id = (int)id;
        if (pendingStopTask) {
            currentThread->pendingTask = pendingStopTask;
            pendingStopTask->thread = currentThread;
        }
    }
    TargetThread *thread = currentThread;
    // Registers and frames from the previous stop are out of date once the program has run. They
    // are rebuilt empty before the program counter is filled in, since a later reset would lose
    // it.
    thread->clearRegisters();
    if (cpu)
        cpu->makeRegisterValues(thread->registers);
    thread->resetFrames();
    String frame, addr;
    // The stop record already carries the program counter, as in frame={addr="0x401136",...}, so
    // it is set here without asking gdb for that register.
    if (MiRecord::getField("frame", line, frame) && MiRecord::getField("addr", frame.c_str(), addr) &&
        cpu) {
        Address pc;
        pc.setValue((uint64_t)parseNumber(addr.c_str(), nullptr, 0));
        Value value;
        initValue(value);
        setValueAddress(value, pc);
        // Readers that take the integer (valueToAddress) see the same address.
        value.integer = (int32_t)pc.low;
        thread->setRegister(cpu->pcRegister(), value);
        freeValue(value);
    }
    // The reason must be in place before the task is resumed below, because the task may look at
    // it on its next step.
    if (TaskExec *exec = dynamic_cast<TaskExec *>(thread->pendingTask)) {
        String reason;
        MiRecord::getField("reason", line, reason);
        exec->stopReason = reason.equals("breakpoint-hit") ? StopBreakpoint : StopPlain;
    }
    if (thread->pendingTask)
        thread->pendingTask->resume();
}

void GdbTarget::onLine(const char *line)
{
    // A nonzero result means the line was used up, and the slot is freed only when the task is
    // finished as well. With zero the line goes on to the handling below, as the ^done between two
    // registers does.
    if (pendingLineTask) {
        GdbTargetTask *task = pendingLineTask;
        if (task->onLine(line)) {
            if (task->isDone() || task->isReleased())
                pendingLineTask = nullptr;
            return;
        }
    }
    // Only numbered commands get numbered answers: 12^done splits into token 12 and the text
    // ^done.
    if (line[0] >= '0' && line[0] <= '9') {
        char *rest = nullptr;
        long token = std::strtol(line, &rest, 10);
        onTokenAnswer((int)token, rest);
        return;
    }
    switch (line[0]) {
    case '^':
        // The start is checked first: until the first stop gives the waiting task a thread, an
        // error is taken as a failed start. An error with neither a start nor a resume outstanding
        // is dropped here.
        if (pendingStopTask && !pendingStopTask->thread && std::strncmp(line, "^error", 6) == 0)
            onStartFailed(line);
        else if (resumingThread && std::strncmp(line, "^error", 6) == 0)
            onResumeFailed(line);
        return;
    case '&':
        if (resumingThread)
            appendLogText(line, resumeLog);
        return;
    case '*':
        if (std::strncmp(line, "*stopped", 8) == 0)
            onStopped(line);
        return;
    case '=': {
        int64_t id;
        if (std::strncmp(line, "=thread-group-started", 21) == 0) {
            if (MiRecord::getNumberField("pid", line, id)) {
                currentProcess = new TargetProcess(this);
                currentProcess->processId = (int)id;
                if (program)
                    currentProcess->binaries.append(program);
                // The process now holds the file. Clearing the pointer keeps openProgram and the
                // destructor from deleting a file that is in use there.
                program = nullptr;
            }
        } else if (std::strncmp(line, "=thread-created", 15) == 0) {
            if (MiRecord::getNumberField("tid", line, id)) {
                currentThread = new TargetThread(currentProcess);
                currentThread->id = (int)id;
            }
        }
        return;
    }
    case '~': {
        // The record is passed on as gdb wrote it, with the leading ~, the quotes and the escapes,
        // so whoever receives the event has to unpack it.
        DebugEvent *event = new DebugEvent(this, DebugConsole);
        event->text = new String(line);
        notify(event);
        return;
    }
    default:
        return;
    }
}
