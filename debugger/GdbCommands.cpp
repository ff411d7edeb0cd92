#include "debugger/GdbCommands.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/AddrTable.h"
#include "core/Host.h"
#include "core/database/Function.h"
#include "core/database/LineTable.h"
#include "debugger/ExpressionParser.h"
#include "debugger/StackFrame.h"
#include "debugger/TaskEval.h"
#include "debugger/TaskExec.h"
#include "processors/Processor.h"

int gdbFirstQuery = 1;

namespace {

int varObjectCounter = 1;

// Writes a stream record or notice to standard output and to the trace.
void printRecord(const char *text)
{
    printf("%s", text);
    fflush(stdout);
    globalDebugger.traceLog("gdb", text);
}

void runningNotice(IOChannel *channel)
{
    char text[64];
    snprintf(text, sizeof text, "%d^running\n", channel->token);
    printRecord(text);
}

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
    TargetThread *thread = channel->currentFrame->getThread();
    task->target = channel->currentFrame->target();
    task->requester = nullptr;
    task->thread = thread;
    thread->pendingTask = task;
    return task;
}

Processor *frameProcessor(IOChannel *channel)
{
    TargetAccess *target = channel->currentFrame ? channel->currentFrame->target() : nullptr;
    return target ? target->processor() : nullptr;
}

// "register-values", "changed-registers" and "register-names" lists.
void registerList(IOChannel *channel, const char *command)
{
    String answer;
    const char *separator = "";
    char item[512];
    bool names = std::strcmp(command, "data-list-register-names") == 0;
    answer = names ? "register-names=[" : command[10] == 'c' ? "changed-registers=[" : "register-values=[";
    if (names) {
        Processor *cpu = frameProcessor(channel);
        for (int i = 0; cpu && i < cpu->registers.count(); i++) {
            RegisterDesc *desc = cpu->registers.at(i);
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
            if (!reg || !reg->desc || reg->desc->flags)
                continue;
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

Task *infoCommand(IOChannel *channel, const char *line)
{
    const char *what = channel->arguments[1].c_str();
    char text[512];
    if (std::strcmp(what, "threads") == 0) {
        printRecord("~\"info threads\\n\"\n");
        TargetProcess *process = channel->currentProcess;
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
            const char *function = channel->currentFrame && channel->currentFrame->function
                                       ? channel->currentFrame->function->nameText()
                                       : nullptr;
            snprintf(text, sizeof text, "~\"* %d thread %d.0x%x 0x%llx in %s ()\\n\"\n", 1, process->processId,
                     thread->id, static_cast<unsigned long long>(pc.value()), function ? function : "??");
            printRecord(text);
        }
        channel->answer("");
        return nullptr;
    }
    if (std::strcmp(what, "regs") == 0) {
        if (!needProcess(channel))
            return nullptr;
        String answer;
        RegisterList &regs = channel->currentFrame->registers;
        for (int i = 0; i < regs.count(); i++) {
            RegisterValue *reg = regs.at(i);
            snprintf(text, sizeof text, "%2d: %-8s 0x%08x\n", i, reg && reg->desc ? reg->desc->name.c_str() : "",
                     reg ? static_cast<uint32_t>(reg->value.integer) : 0u);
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
    snprintf(text, sizeof text, "Undefined info CommandTask: \\\"%.200s\\\". Try \\\"help info\\\".", what);
    channel->error(text);
    return nullptr;
}

} // namespace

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

TaskError::TaskError(IOChannel *replyTo, const char *text) : line(text ? text : "")
{
    channel = replyTo;
}

void TaskError::step()
{
    if (channel) {
        String message("CommandTask '");
        message << line.c_str() << "' not found.";
        channel->error(message.c_str());
    }
    finish();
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

TaskCmdPrintExpr::TaskCmdPrintExpr()
{
    parser = globalDebugger.getParser();
    if (!parser)
        parser = ownParser = new ExpressionParser("");
}

TaskCmdPrintExpr::~TaskCmdPrintExpr()
{
    if (eval) {
        detach(eval);
        eval->release();
    }
    ExpressionParser::freeTree(tree);
    delete ownParser;
}

void TaskCmdPrintExpr::step()
{
    if (state == 0) {
        tree = parser->parse(expressionText.c_str(), &parseError);
        if (!tree) {
            if (channel)
                channel->error(parseError.c_str());
            CommandTask::finish();
            return;
        }
        state = 1;
        eval = new TaskEval;
        eval->setExpression(tree);
        eval->setFrame(frame);
        eval->setTaskManager(globalDebugger.manager());
        addSubtask(eval);
        globalDebugger.manager()->add(eval);
        suspend();
        return;
    }
    if (state == 1) {
        if (!eval->isDone()) {
            suspend();
            return;
        }
        state = 2;
        detach(eval);
        if (eval->hasError()) {
            answerText = eval->errorText() ? eval->errorText()->c_str() : "";
        } else {
            // The value in decimal, as a signed 64-bit number.
            char text[64];
            snprintf(text, sizeof text, "%lld", static_cast<long long>(eval->result()->value));
            answerText = text;
        }
        eval->release();
        eval = nullptr;
        String answer;
        if (machineInterface)
            answer << "value=\"" << answerText.c_str() << "\"";
        else
            answer = answerText;
        if (channel)
            channel->answer(answer.c_str());
        Task::finish();
    }
}

IOChannel::~IOChannel()
{
    for (int i = 0; i < varObjects.count(); i++)
        delete varObjects.at(i);
    varObjects.release();
}

Task *handleGdbCommand(IOChannel *channel, const char *line)
{
    if (!channel)
        return nullptr;
    const char *text = line ? line : "";
    channel->token = 0;
    if (isdigit(static_cast<unsigned char>(*text))) {
        const char *end = text;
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
    const char *word = channel->arguments[0].c_str();
    auto is = [word](const char *name) { return std::strcmp(word, name) == 0; };
    const char *arg1 = channel->arguments[1].c_str();

    if (is("pwd")) {
        char path[256];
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
        TaskExec *task = e.kind == 0   ? static_cast<TaskExec *>(new TaskContinue(thread))
                         : e.kind == 1 ? new TaskNextStatement(nullptr)
                         : e.kind == 2 ? new TaskNextInstruction(thread)
                         : e.kind == 3 ? static_cast<TaskExec *>(new TaskStepStatement(nullptr))
                                       : new TaskStepInstruction(thread);
        startExec(channel, task);
        if (e.notice)
            runningNotice(channel);
        return task;
    }
    if (is("run")) {
        if (!needProcess(channel))
            return nullptr;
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
    const char *silent[] = {"exec-return", "break-after", "break-condition", "break-disable",
                            "break-enable", "break-info", "break-watch"};
    for (const char *name : silent)
        if (is(name))
            return nullptr;
    if (is("gdb-set")) {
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
    if (is("break-delete")) {
        TargetProcess *process = channel->currentFrame ? channel->currentFrame->process() : nullptr;
        if (!process) {
            channel->error("No process.");
            return nullptr;
        }
        Breakpoint *breakpoint = process->findBreakpoint(static_cast<int>(parseNumber(arg1, nullptr, 10)));
        if (breakpoint)
            process->removeBreakpoint(breakpoint);
        channel->answer("");
        return nullptr;
    }
    if (is("frame") || is("down")) {
        if (!needProcess(channel))
            return nullptr;
        StackFrame *frame = channel->currentFrame;
        if (is("down")) {
            int by = *arg1 ? static_cast<int>(parseNumber(arg1, nullptr, 10)) : 1;
            int level = frame->level - by;
            PtrArray<StackFrame> &frames = frame->getThread()->frames;
            if (level < 0)
                level = 0;
            if (level < frames.count())
                frame = channel->currentFrame = frames.at(level);
        }
        String answer;
        channel->writeFrameLine(frame, answer, true);
        channel->answer(answer.c_str());
        return nullptr;
    }
    if (is("break-list")) {
        TargetProcess *process = channel->currentFrame ? channel->currentFrame->process() : nullptr;
        if (!process) {
            channel->error("No process.");
            return nullptr;
        }
        char item[512];
        snprintf(item, sizeof item, "BreakpointTable={nr_rows=\"%d\",nr_cols=\"6\",body=[", process->breakpoints.count());
        String answer(item);
        const char *separator = "";
        int number = 1;
        for (int i = 0; i < process->breakpoints.count(); i++) {
            Breakpoint *breakpoint = process->breakpoints.at(i);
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
        const char *expression = arg1;
        if (is("var-evaluate-expression")) {
            expression = nullptr;
            for (int i = 0; i < channel->varObjects.count() && !expression; i++)
                if (std::strcmp(channel->varObjects.at(i)->name.c_str(), arg1) == 0)
                    expression = channel->varObjects.at(i)->expression.c_str();
            if (!expression) {
                channel->error("No such variable.");
                return nullptr;
            }
        }
        TaskCmdPrintExpr *task = new TaskCmdPrintExpr;
        task->channel = channel;
        task->frame = channel->currentFrame;
        task->expressionText = expression;
        task->machineInterface = console ? 0 : 1;
        return task;
    }
    if (is("stack-list-frames")) {
        if (!channel->currentFrame) {
            channel->error("No process.");
            return nullptr;
        }
        StackFrame *frame = channel->currentFrame;
        Address pc;
        frame->programCounter(pc);
        String where;
        formatAddress(pc, where);
        LineRecordList records;
        if (channel->currentProcess)
            channel->currentProcess->findLineRecords(pc, records);
        String answer("stack=[");
        char item[512];
        if (records.count() == 0) {
            snprintf(item, sizeof item, "frame={level=\"0\",addr=\"%s\",func=\"?\"}", where.c_str());
            answer << item;
        }
        const char *function = frame->function ? frame->function->nameText() : "?";
        for (int i = 0; i < records.count(); i++) {
            LineRecord *record = records.at(i);
            const char *file = record->module ? record->module->name.c_str() : "";
            snprintf(item, sizeof item,
                     "%sframe={level=\"%d\",addr=\"%s\",func=\"%.100s\",file=\"%.150s\",fullname=\"%.150s\",line=\"%d\"}",
                     i ? "," : "", frame->level, where.c_str(), function, file, file, record->line);
            answer << item;
        }
        records.release();
        answer << "]";
        channel->answer(answer.c_str());
        return nullptr;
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
        channel->answer("locals=[]");
        return nullptr;
    }
    if (is("var-create")) {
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
        if (!channel->currentFrame) {
            channel->error("No process.");
            return nullptr;
        }
        registerList(channel, word);
        return nullptr;
    }
    // Commands whose work is done by the command tasks (printing,
    // disassembly, breakpoints, memory, frames, listings) are not served yet.
    return new TaskError(channel, line);
}
