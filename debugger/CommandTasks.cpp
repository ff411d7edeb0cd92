/*
 * Carries out debugger commands as tasks that run in steps: printing an expression, listing
 * locals, setting a breakpoint, reading memory, disassembling and walking the stack. A step starts
 * a subtask, such as an evaluation or a memory read, waits for it and returns; the next step picks
 * up the result according to state. Most commands share ExpressionCommandTask, which owns the
 * parsed tree and the running evaluation. Results go to the channel as text, and several commands
 * choose between a machine-interface form and a console form.
 */
#include "debugger/CommandTasks.h"

#include <cstdio>
#include <cstring>

#include "core/database/Function.h"
#include "core/database/Type.h"
#include "debugger/ExpressionParser.h"
#include "debugger/StackFrame.h"
#include "debugger/TaskEval.h"
#include "processors/Processor.h"

// One counter serves all processes. A number is taken only in TaskCmdSetBreak::complete(), so a
// command that fails uses none up.
int gdbBreakpointCounter = 1;

namespace {

// Values are answered in decimal, as signed 64-bit numbers.
void formatValue(int64_t value, String &out)
{
    // The longest value, -9223372036854775808, needs 20 characters and the terminator.
    char text[32];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    out = text;
}

// A memory request whose bytes read as zero where the target delivers none.
TaskMemory *newMemoryRequest(StackFrame *frame, const Address &at, int count)
{
    // The caller keeps the returned request and has to drop it with dropSubtask once its bytes
    // have been used. Without a frame it is created with no process.
    TaskMemory *request = new TaskMemory(frame ? frame->process() : nullptr, 0, at, count);
    if (request->buffer.data)
        std::memset(request->buffer.data, 0, request->buffer.size);
    return request;
}

} // namespace

TaskError::TaskError(IOChannel *replyTo, const char *text) : line(text ? text : "")
{
    channel = replyTo;
}

// Needs a single step: it reports the stored line as an unknown command and ends. Without a
// channel it ends silently.
void TaskError::step()
{
    if (channel) {
        String message("CommandTask '");
        message << line.c_str() << "' not found.";
        channel->error(message.c_str());
    }
    finish();
}

ExpressionCommandTask::ExpressionCommandTask()
{
    // The debugger's parser is shared and only borrowed. ownParser is set just when there is none,
    // and it alone is deleted in the destructor.
    parser = globalDebugger.getParser();
    if (!parser)
        parser = ownParser = new ExpressionParser("");
}

ExpressionCommandTask::~ExpressionCommandTask()
{
    // The evaluation was given the tree, so it has to go before the tree is freed.
    dropSubtask(eval);
    freeTree();
    delete ownParser;
}

// Parses the text and starts its evaluation as a subtask. After true the caller must return from
// step() and fetch the result in a later step. After false the error has already been reported and
// nothing is being waited for, so the caller has to end the task itself. An earlier evaluation
// must have been taken with takeResult first, since eval is overwritten.
bool ExpressionCommandTask::startEvaluation(const char *text)
{
    freeTree();
    tree = parser->parse(text, &parseError);
    if (!tree) {
        if (channel)
            channel->error(parseError.c_str());
        return false;
    }
    eval = new TaskEval;
    eval->setExpression(tree);
    eval->setFrame(frame);
    eval->setTaskManager(globalDebugger.manager());
    waitFor(eval, globalDebugger.manager());
    return true;
}

// Fetches the outcome of the evaluation once. On success only value is set, on failure only
// errorText; a second call fails with an empty text. The tree stays until freeTree().
bool ExpressionCommandTask::takeResult(int64_t &value, String &errorText)
{
    bool ok = eval && !eval->hasError();
    if (ok)
        value = eval->result()->value;
    else
        errorText = eval && eval->errorText() ? eval->errorText()->c_str() : "";
    // The value and the error text live in the evaluation, so both are copied out before it is
    // dropped.
    dropSubtask(eval);
    eval = nullptr;
    return ok;
}

// For commands in which a failed evaluation is an error of the command. The others use takeResult
// and show the error text in place of a value.
bool ExpressionCommandTask::takeResultOrReport(int64_t &value)
{
    String failure;
    if (takeResult(value, failure))
        return true;
    if (channel)
        channel->error(failure.c_str());
    return false;
}

void ExpressionCommandTask::freeTree()
{
    ExpressionParser::freeTree(tree);
    // The destructor and the next startEvaluation free the tree again, so the pointer must not
    // keep its old value.
    tree = nullptr;
}

// State 0 starts the evaluation and state 1 answers. A text that does not parse ends the task
// without an answer, because startEvaluation has already reported it.
void TaskCmdPrintExpr::step()
{
    if (state == 0) {
        state = 1;
        if (!startEvaluation(expressionText.c_str()))
            CommandTask::finish();
        return;
    }
    if (state == 1) {
        state = 2;
        int64_t value = 0;
        // On failure answerText receives the error text, which is then answered in the value's
        // place.
        if (takeResult(value, answerText))
            formatValue(value, answerText);
        String answer;
        if (machineInterface)
            answer << "value=\"" << answerText.c_str() << "\"";
        else
            answer = answerText;
        answerAndFinish(answer.c_str());
    }
}

// Returns one symbol per call and remembers its place in scopeIndex and symbolIndex, so the walk
// carries on in the next step. Without a frame or function, or after the last scope, it returns
// null.
Symbol *TaskCmdInfoVars::nextSymbol()
{
    Function *function = frame ? frame->function : nullptr;
    while (function && scopeIndex < function->scopes.count()) {
        Scope *scope = function->scopes.at(scopeIndex);
        if (symbolIndex < scope->symbols.count()) {
            Symbol *next = scope->symbols.at(symbolIndex++);
            // An unnamed symbol has nothing to evaluate or show.
            if (*next->nameText())
                return next;
            continue;
        }
        scopeIndex++;
        symbolIndex = 0;
    }
    return nullptr;
}

// Adds one local in the form asked for. The console gets "n = 5"; the machine interface gets
// name="n" for printValues 0, {name="n",type="int",value="5"} for 2, and the same without the type
// for other values.
void TaskCmdInfoVars::appendLocal(const char *shown)
{
    if (!machineInterface) {
        answerText << symbol->nameText() << " = " << shown << "\n";
        return;
    }
    // answerText holds only the entries so far, so it is empty just before the first one, which
    // takes no comma.
    answerText << (answerText.length() ? "," : "");
    if (printValues == 0) {
        answerText << "name=\"" << symbol->nameText() << "\"";
        return;
    }
    answerText << "{name=\"" << symbol->nameText() << "\",";
    if (printValues == 2) {
        String type;
        Type::print(symbol->type, type, false, false);
        answerText << "type=\"" << type.c_str() << "\",";
    }
    answerText << "value=\"" << shown << "\"}";
}

void TaskCmdInfoVars::step()
{
    // symbol still names the local whose evaluation was started in the previous step. If that
    // evaluation failed, its error text is shown as the value and the listing goes on.
    if (state == 1) {
        int64_t value = 0;
        String shown;
        if (takeResult(value, shown))
            formatValue(value, shown);
        appendLocal(shown.c_str());
        freeTree();
    }
    // Names alone need no evaluation, so this loop lists all remaining symbols in one step. In the
    // other forms it only fetches the next symbol.
    for (symbol = nextSymbol(); symbol && machineInterface && printValues == 0; symbol = nextSymbol())
        appendLocal("");
    // The brackets are added only at the end, since appendLocal tells the first entry by an empty
    // answerText. Without locals the machine answer is "locals=[]".
    if (!symbol) {
        if (machineInterface) {
            String answer("locals=[");
            answer << answerText.c_str() << "]";
            answerText = answer;
        }
        answerAndFinish(answerText.c_str());
        return;
    }
    state = 1;
    if (!startEvaluation(symbol->nameText()))
        CommandTask::finish();
}

TaskCmdSetBreak::TaskCmdSetBreak() : breakpoint(new Breakpoint)
{
}

// The breakpoint is still owned here if the command ended early; complete() clears the pointer
// once the process has taken it over. The resolved addresses always belong to this task.
TaskCmdSetBreak::~TaskCmdSetBreak()
{
    delete breakpoint;
    for (int i = 0; i < addresses.count(); i++)
        delete addresses.at(i);
    addresses.release();
}

void TaskCmdSetBreak::step()
{
    TargetProcess *process = frame ? frame->process() : nullptr;
    if (!process) {
        failWith("No process.");
        return;
    }
    if (state == 0) {
        // The channel gets the first try at the location and may return several addresses, which
        // all go to the same breakpoint. Only when it finds none is the text evaluated as an
        // expression.
        if (channel && channel->resolveLocation(locationText.c_str(), &addresses) && addresses.count()) {
            breakpoint->text = locationText;
            breakpoint->process = process;
            for (int i = 0; i < addresses.count(); i++) {
                // address is reused for each location and keeps the last one, which complete()
                // then shows.
                address.assign(*addresses.at(i));
                process->addLocation(address, breakpoint);
            }
            complete();
            return;
        }
        state = 1;
        if (!startEvaluation(locationText.c_str()))
            CommandTask::finish();
        return;
    }
    if (state == 1) {
        state = 2;
        int64_t value = 0;
        if (!takeResultOrReport(value)) {
            CommandTask::finish();
            return;
        }
        // Evaluation results are signed, so an address with the top bit set arrives as a negative
        // number. The cast restores it: -1 becomes 0xffffffffffffffff.
        address.setValue(static_cast<uint64_t>(value));
        breakpoint->text = locationText;
        breakpoint->process = process;
        process->addLocation(address, breakpoint);
        complete();
    }
}

// Must run after the breakpoint has its process and its locations: it looks up the function
// through the process and then gives up the pointer.
void TaskCmdSetBreak::complete()
{
    breakpoint->number = gdbBreakpointCounter++;
    char text[512];
    // Only short fixed parts go through the buffer. The address and the function name are appended
    // to the String, so a long name is not cut off.
    snprintf(text, sizeof text, "bkpt={number=\"%d\",type=\"breakpoint\",disp=\"%s\",enabled=\"y\",",
             breakpoint->number, breakpoint->temporary ? "del" : "keep");
    String answer(text);
    String where;
    formatAddress(address, where);
    answer << "addr=\"" << where.c_str() << "\",";
    Function *function = breakpoint->process->findFunctionContaining(address);
    // An address outside any known function leaves the "func" field out.
    if (function)
        answer << "func=\"" << function->nameText() << "\",";
    answer << "times=\"0\"}";
    // The process owns the breakpoint now.
    breakpoint = nullptr;
    if (channel)
        channel->answer(answer.c_str());
    CommandTask::finish();
}

TaskCmdReadMemory::~TaskCmdReadMemory()
{
    dropSubtask(memory);
}

// State 0 evaluates the address, state 1 checks the range and starts the read, and the step after
// that formats the bytes.
void TaskCmdReadMemory::step()
{
    if (state == 0) {
        state = 1;
        if (!startEvaluation(addressText.c_str()))
            release();
        return;
    }
    if (state == 1) {
        state = 2;
        int64_t value = 0;
        if (!takeResultOrReport(value)) {
            CommandTask::finish();
            return;
        }
        address.setValue(static_cast<uint64_t>(value + offset));
        // The three numbers come from the user: a negative or oversized span
        // is refused rather than allocated.
        int64_t count = static_cast<int64_t>(wordSize) * rows * columns;
        // The signs are tested one by one because two negative numbers multiply to a plausible
        // count: -2 rows of -3 columns would give 6. Zero rows or columns are accepted.
        if (wordSize < 1 || rows < 0 || columns < 0 || count > MaxCommandBytes) {
            failWith("Invalid memory range.");
            return;
        }
        memory = newMemoryRequest(frame, address, static_cast<int>(count));
        waitFor(memory, globalDebugger.manager());
        return;
    }
    if (bytesForm) {
        answerBytes();
        return;
    }
    String where;
    formatAddress(address, where);
    const char *a = where.c_str();
    int count = memory->buffer.size;
    char text[512];
    snprintf(text, sizeof text,
             "addr=\"%s\",nr-bytes=\"%d\",total-bytes=\"%d\",next-row=\"%s\",prev-row=\"%s\","
             "next-page=\"%s\",prev-page=\"%s\",memory=[",
             a, count, count, a, a, a, a);
    String answer(text);
    // Every row shows the start address; one byte per column, in order.
    int index = 0;
    for (int row = 0; row < rows; row++) {
        snprintf(text, sizeof text, "%s{addr=\"%s\",data=[", row ? "," : "", a);
        answer << text;
        // index runs on across the rows: with 4 columns the second row starts at byte 4.
        for (int column = 0; column < columns; column++, index++) {
            snprintf(text, sizeof text, "%s\"0x%02x\"", column ? "," : "",
                     index < count ? memory->buffer.data[index] : 0);
            answer << text;
        }
        answer << "]}";
    }
    answer << "]";
    // The bytes belong to the request, so it is dropped only after the last of them has been
    // written to the answer.
    dropSubtask(memory);
    memory = nullptr;
    if (channel)
        channel->answer(answer.c_str());
    release();
}

// Writes the bytes as one run of hex digits. A negative delivered count means that the whole
// buffer is shown; otherwise the output stops after the delivered bytes.
void TaskCmdReadMemory::answerBytes()
{
    // Only the bytes the target read are shown; none read is an error.
    int count = memory->delivered < 0 ? memory->buffer.size : memory->delivered;
    char text[160];
    // The end is exclusive: 16 bytes from 0x1000 give an end of 0x1010.
    snprintf(text, sizeof text, "memory=[{begin=\"0x%016llx\",offset=\"0x%016llx\",end=\"0x%016llx\",contents=\"",
             static_cast<unsigned long long>(address.value()), 0ull,
             static_cast<unsigned long long>(address.value() + static_cast<uint64_t>(count)));
    String answer(text);
    for (int i = 0; i < count; i++) {
        snprintf(text, sizeof text, "%02x", memory->buffer.data[i]);
        answer << text;
    }
    answer << "\"}]";
    dropSubtask(memory);
    memory = nullptr;
    // count was saved before the request was dropped. A request for zero columns gets an empty
    // answer instead of the error.
    if (count <= 0 && columns > 0) {
        failWith("Unable to read memory.");
        return;
    }
    if (channel)
        channel->answer(answer.c_str());
    release();
}

TaskCmdDisasm::~TaskCmdDisasm()
{
    dropSubtask(memory);
}

// State 0 evaluates the start and state 1 stores it. The machine interface then evaluates an end
// in state 2, while the console takes a fixed number of bytes. State 3 lists what was read.
void TaskCmdDisasm::step()
{
    if (state == 0) {
        state = 1;
        if (!startEvaluation(startText.c_str()))
            CommandTask::finish();
        return;
    }
    if (state == 1 || state == 2) {
        int64_t value = 0;
        // An evaluation error is sent as the command's answer here, not as a channel error.
        if (!takeResult(value, answerText)) {
            answerAndFinish(answerText.c_str());
            return;
        }
        if (state == 1) {
            current.setValue(static_cast<uint64_t>(value));
            if (machineInterface) {
                state = 2;
                if (!startEvaluation(endText.c_str()))
                    CommandTask::finish();
                return;
            }
            byteCount = ConsoleBytes;
        } else {
            // The end is exclusive: from 0x1000 to 0x1010 is 16 bytes.
            int64_t span = value - static_cast<int64_t>(current.value());
            if (span > MaxCommandBytes) {
                failWith("Invalid memory range.");
                return;
            }
            // An end before the start lists nothing.
            byteCount = span < 0 ? 0 : static_cast<int32_t>(span);
        }
        readBytes();
        return;
    }
    list();
}

void TaskCmdDisasm::readBytes()
{
    Processor *cpu = frame ? frame->processor() : nullptr;
    // An instruction that starts just before the end may reach past it. Reading one maximum length
    // more lets the decoder see all of it.
    int extra = cpu ? cpu->maxInsnLength() : 0;
    memory = newMemoryRequest(frame, current, byteCount + extra);
    state = 3;
    waitFor(memory, globalDebugger.manager());
}

void TaskCmdDisasm::list()
{
    Processor *cpu = frame ? frame->processor() : nullptr;
    const uint8_t *bytes = memory->buffer.data;
    int available = memory->buffer.size;
    answerText = machineInterface ? "asm_insns=[" : "";
    char insn[257];
    char text[512];
    // Runs over the requested bytes only; the extra ones serve the decoder. Instructions of 1 and
    // 3 bytes put the next ones at offsets 1 and 4.
    for (int offset = 0; offset < byteCount;) {
        // Cleared each time, so a failed decode does not show the text of the previous
        // instruction.
        insn[0] = 0;
        int length = cpu && offset < available
                         ? cpu->disassemble(bytes + offset, &current, insn, 256, available - offset)
                         : 0;
        // Bytes that cannot be decoded are passed one at a time. Without this minimum the loop
        // would never advance.
        if (length <= 0)
            length = 1;
        String where;
        formatAddress(current, where);
        if (machineInterface)
            snprintf(text, sizeof text, "%s{address=\"%s\",inst=\"%s\",func-name=\"??\",offset=\"%d\"}",
                     offset ? "," : "", where.c_str(), insn[0] ? insn : "<illegal>", offset);
        else
            snprintf(text, sizeof text, "%s:  %s\n", where.c_str(), insn);
        answerText << text;
        current.add(static_cast<uint64_t>(length));
        offset += length;
    }
    if (machineInterface)
        answerText << "]";
    dropSubtask(memory);
    memory = nullptr;
    answerAndFinish(answerText.c_str());
}

TaskCmdUnwindStack::~TaskCmdUnwindStack()
{
    dropSubtask(unwind);
}

// The channel formats the frame and is handed text, in which the listing collects until
// answerListing() sends it.
void TaskCmdUnwindStack::writeFrame(StackFrame *listed)
{
    if (!channel)
        return;
    if (machineInterface)
        channel->writeFrameTuple(listed, text);
    else
        channel->writeFrameLine(listed, text, false);
}

void TaskCmdUnwindStack::answerListing()
{
    if (!machineInterface) {
        answerAndFinish(text.c_str());
        return;
    }
    String answer("stack=[");
    answer << text.c_str() << "]";
    answerAndFinish(answer.c_str());
}

// Climbs one caller per step: state 1 takes the frame built by the last unwind, then the code
// below asks for the next caller. It ends at targetLevel, at a caller that could not be built, or
// where the chain stops.
void TaskCmdUnwindStack::step()
{
    if (state == 1) {
        // The new frame is read before the unwind task is dropped and used afterwards, so it must
        // not belong to that task.
        StackFrame *reached = unwind ? unwind->newFrame : nullptr;
        dropSubtask(unwind);
        unwind = nullptr;
        // A caller that could not be built ends the listing.
        if (!reached) {
            answerListing();
            return;
        }
        frame = reached;
        if (!select)
            writeFrame(reached);
        // When selecting, the channel's current frame changes only if the wanted level is reached.
        // A chain that ends earlier leaves it alone.
        if (reached->level >= targetLevel) {
            if (select && channel)
                channel->currentFrame = reached;
            answerListing();
            return;
        }
        // A listing has already written the frame just reached, so the end of the chain must not
        // write it again. Only a starting frame without a caller is written there.
        startLine = 0;
    }
    state = 1;
    unwind = frame ? frame->unwindCaller() : nullptr;
    if (unwind) {
        waitFor(unwind, globalDebugger.manager());
        return;
    }
    // No return address is known: the chain ends at this frame.
    if (startLine)
        writeFrame(frame);
    answerListing();
}
