// A scripted target for the task state machines: it answers memory from a
// byte image, reads registers at once and records every resume.
#ifndef KIV_TESTS_DEBUGGER_DEBUGGERTESTSUPPORT_H
#define KIV_TESTS_DEBUGGER_DEBUGGERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/CommandContext.h"
#include "core/database/Function.h"
#include "debugger/DebuggerCore.h"
#include "debugger/StackFrame.h"
#include "formats/BinaryFile.h"
#include "processors/Processor.h"

class FakeTarget : public TargetAccess {
public:
    FakeTarget() { cpu = commandContext.findProcessor("x86"); }

    int isConnected() override { return connected; }
    int readMemory(TaskMemory *task) override
    {
        reads.push_back(task->address.value());
        for (int i = 0; i < task->buffer.size; i++) {
            uint64_t at = task->address.value() + i - base;
            task->buffer.data[i] = at < memory.size() ? memory[at] : 0;
        }
        return 1;
    }
    // Each requested register gets the thread's current value.
    int readRegisters(TaskRegister *task) override
    {
        for (int i = 0; i < task->registers->count(); i++) {
            RegisterValue *reg = task->registers->at(i);
            RegisterValue *now = reg->desc ? task->thread->registers.at(reg->desc->number) : nullptr;
            if (now)
                reg->value.integer = now->value.integer;
        }
        return 1;
    }
    int resume(Task *task, TargetThread *thread, int mode) override
    {
        modes.push_back(mode);
        return 1;
    }

    int connected = 1;
    uint64_t base = 0;
    std::vector<uint8_t> memory;
    std::vector<uint64_t> reads;
    std::vector<int> modes;
};

// Runs the global manager again and again: a pass that only resumes a
// waiting parent ends a run, the next run steps the parent.
inline void settle()
{
    for (int i = 0; i < 20; i++)
        globalDebugger.manager()->run();
}

// A process of the fake target with one thread holding x86 registers.
struct FakeSession {
    FakeSession() : process(&target), thread(new TargetThread(&process))
    {
        target.cpu->makeRegisterValues(thread->registers);
        thread->resetFrames();
    }

    void setRegister(int number, uint64_t value)
    {
        Address at;
        at.setValue(value);
        Value v;
        initValue(v);
        setValueAddress(v, at);
        v.integer = (int32_t)at.low;
        thread->setRegister(number, v);
        if (thread->frames.count())
            thread->frames.at(0)->copyRegisters(thread);
        freeValue(v);
    }
    void setPc(uint64_t value) { setRegister(target.cpu->pcRegister(), value); }

    // Makes the thread's first frame the channel's current frame.
    void select(IOChannel &channel)
    {
        channel.currentProcess = &process;
        channel.currentThread = thread;
        channel.currentFrame = thread->frames.at(0);
    }

    // The thread stops: the target resumes its pending task.
    void stop()
    {
        if (thread->pendingTask)
            thread->pendingTask->resume();
    }

    FakeTarget target;
    TargetProcess process;
    TargetThread *thread;
};

// A channel that keeps its answers and errors.
struct RecordingChannel : IOChannel {
    void answer(const char *text) override { answers.push_back(text); }
    void error(const char *text) override { errors.push_back(text); }
    std::vector<std::string> answers;
    std::vector<std::string> errors;
};

// A channel that listens to one target while it exists and keeps the texts
// of its console events.
struct ConsoleChannel : IOChannel {
    explicit ConsoleChannel(TargetAccess *target) { globalDebugger.addListener(this, target); }
    ~ConsoleChannel() override
    {
        PtrArray<DebugListener> &listeners = globalDebugger.listeners;
        for (int i = listeners.count() - 1; i >= 0; i--)
            if (listeners.at(i)->channel == this) {
                delete listeners.at(i);
                listeners.erase(i);
            }
    }
    void onTargetEvent(DebugEvent *event) override
    {
        if (event->kind == DebugConsole && event->text)
            texts.push_back(event->text->c_str());
    }
    std::vector<std::string> texts;
};

// The debuggee fixture loaded as the project loads it; the process owns the
// file.
inline BinaryFile *loadDebuggee(TargetProcess &process)
{
    std::string path = std::string(KIV_FIXTURE_DIR) + "/debuggee32";
    fflush(stdout);
    testing::internal::CaptureStdout();
    BinaryFile *file = openBinaryFile(path.c_str());
    if (file) {
        file->setProcessor(getX86Processor());
        file->loadSegments();
        file->buildFileMap();
        process.binaries.append(file);
    }
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    return file;
}

inline Function *functionNamed(BinaryFile *file, const char *name)
{
    FunctionList &functions = file->symbols.functions;
    for (int i = 0; i < functions.count(); i++)
        if (functions.at(i)->name && functions.at(i)->name->name.equals(name))
            return functions.at(i);
    return nullptr;
}

// The address of a symbol as nm reports it.
inline uint64_t symbolAddress(const std::string &file, const char *name)
{
    std::string command = "nm " + file;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[512];
    uint64_t found = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        char type;
        char symbol[256];
        unsigned long long at;
        if (std::sscanf(line, "%llx %c %255s", &at, &type, symbol) == 3 &&
            std::strcmp(symbol, name) == 0)
            found = at;
    }
    pclose(pipe);
    return found;
}

// Why this host cannot start the program, empty when it can: a kernel
// without 32-bit support refuses the 32-bit fixtures ("Exec format error").
// The child reports a failed exec through a pipe that a successful exec
// closes.
inline std::string hostRefusal(const std::string &path)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::strerror(errno);
    pid_t child = fork();
    if (child == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(path.c_str(), path.c_str(), (char *)nullptr);
        int error = errno;
        (void)!write(fds[1], &error, sizeof error);
        _exit(127);
    }
    close(fds[1]);
    int error = child < 0 ? errno : 0;
    if (child > 0 && read(fds[0], &error, sizeof error) <= 0)
        error = 0;
    close(fds[0]);
    if (child > 0) {
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return error ? std::strerror(error) : "";
}

#define SKIP_UNLESS_HOST_RUNS(path)                                                            \
    if (std::string refusal = hostRefusal(path); !refusal.empty())                             \
    GTEST_SKIP() << "the kernel of this host refuses to run " << (path) << " (" << refusal       \
                 << "), as hosts without 32-bit support do; the 64-bit live tests still run"

#endif
