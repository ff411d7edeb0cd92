/*
 * Runs debugger operations cooperatively: the manager steps tasks, and each task records its
 * progress in flags that the manager reads between steps. A task that needs a result links a
 * sub-task and suspends in waitFor. Once the manager sees the child done it resumes the parent,
 * which takes the result and calls dropSubtask so that the manager deletes the child. A done task
 * with no parent is released and deleted by the manager itself.
 */
#include "debugger/Task.h"

#include <cstdlib>
#include <cstring>

#include "debugger/DebuggerCore.h"
#include "debugger/TargetAccess.h"

Task::Task(Task *parentTask)
{
    if (parentTask)
        parentTask->addSubtask(this);
}

void Task::step()
{
    finish();
}

// Clears an earlier release too, so a done task stays in the manager's list until it is released
// again, by run or by the parent that has taken its result.
void Task::finish()
{
    waiting = 0;
    released = 0;
    done = 1;
}

void Task::resume()
{
    waiting = 0;
}

void Task::suspend()
{
    waiting = 1;
}

void Task::release()
{
    released = 1;
}

void Task::addSubtask(Task *child)
{
    subtasks.append(child);
    child->parent = this;
}

void Task::detach(Task *child)
{
    if (!child)
        return;
    child->parent = nullptr;
    subtasks.erase(subtasks.indexOf(child));
}

// The child gets its parent before the manager gets the child, so run cannot take it for a
// top-level task and delete it with its result unread.
void Task::waitFor(Task *child, TaskManager *manager)
{
    addSubtask(child);
    if (manager)
        manager->add(child);
    suspend();
}

void Task::dropSubtask(Task *child)
{
    if (!child)
        return;
    detach(child);
    child->release();
}

// Overwrites data without freeing it, so the buffer must not hold bytes yet. It has to come before
// allocate, which frees whatever data points to.
void ByteBuffer::init()
{
    bigEndian = 0;
    size = 0;
    position = 0;
    data = nullptr;
}

void ByteBuffer::init(int n)
{
    init();
    allocate(n);
}

// A count of 0 or less, or a failed allocation, leaves size 0, so the readers answer their end
// value instead of touching a null pointer.
void ByteBuffer::allocate(int n)
{
    free();
    data = n > 0 ? static_cast<uint8_t *>(std::malloc(n)) : nullptr;
    size = data ? n : 0;
}

void ByteBuffer::copyFrom(const ByteBuffer &other)
{
    allocate(other.size);
    if (size)
        std::memcpy(data, other.data, size);
}

int ByteBuffer::readU8()
{
    if (position >= size)
        return -1;
    return data[position++];
}

int ByteBuffer::readU16()
{
    if (size - position < 2)
        return -1;
    const uint8_t *p = data + position;
    position += 2;
    return bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0];
}

uint32_t ByteBuffer::readU32()
{
    if (size - position < 4)
        return 0xFFFFFFFFu;
    const uint8_t *p = data + position;
    position += 4;
    if (bigEndian)
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

uint64_t ByteBuffer::readU64()
{
    if (size - position < 8)
        return ~(uint64_t)0;
    // The length check above covers both halves, so neither read can stop short. Each half is
    // already in the buffer's byte order; only their order is left to choose.
    uint64_t first = readU32(), second = readU32();
    return bigEndian ? first << 32 | second : second << 32 | first;
}

void ByteBuffer::free()
{
    std::free(data);
    data = nullptr;
    size = 0;
    position = 0;
}

void TargetRequest::step()
{
    if (state == 0) {
        ask();
        if (!isReady()) {
            state = 1;
            return;
        }
    } else if (state != 1) {
        return;
    }
    finish();
}

TaskMemory::TaskMemory(TargetProcess *owner, int id, const Address &at, int count)
    : process(owner), requestId(id), address(at)
{
    buffer.init(count);
}

TaskMemory::~TaskMemory()
{
    buffer.free();
}

void TaskMemory::ask()
{
    // Without a process there is no target to ask: the buffer stays as it
    // is, as with a target that does not serve the request.
    TargetAccess *target = process ? process->target : nullptr;
    if (target)
        target->readMemory(this);
}

TaskRegister::TaskRegister(TargetThread *owner, int id, RegisterList *list)
    : thread(owner), requestId(id), registers(list)
{
}

void TaskRegister::ask()
{
    TargetProcess *process = thread ? thread->process : nullptr;
    TargetAccess *target = process ? process->target : nullptr;
    if (target)
        target->readRegisters(this);
}

TaskConnect::TaskConnect(Debugger *owner, const char *program, IOChannel *requester)
    : debugger(owner), channel(requester)
{
    target = debugger ? debugger->firstTarget() : nullptr;
    if (!target) {
        finish();
        return;
    }
    if (program && *program) {
        // If connect finishes the task during the call, the suspend below does not hold it back:
        // run tests done before it tests ready.
        target->connect(this, program);
        suspend();
        return;
    }
    if (channel)
        channel->commandDone();
    finish();
}

void TaskConnect::step()
{
    finish();
}

void CommandTask::finish()
{
    if (channel)
        channel->commandDone();
    Task::finish();
}

void CommandTask::answerAndFinish(const char *text)
{
    if (channel)
        channel->answer(text);
    Task::finish();
}

void CommandTask::failWith(const char *text)
{
    if (channel)
        channel->error(text);
    CommandTask::finish();
}

TaskManager::TaskManager(Debugger *owner) : debugger(owner)
{
    lock.create();
}

TaskManager::~TaskManager()
{
    tasks.release();
    lock.destroy();
}

int TaskManager::add(Task *task)
{
    lock.lock();
    tasks.append(task);
    lock.unlock();
    return 1;
}

void TaskManager::remove(Task *task)
{
    lock.lock();
    tasks.erase(tasks.indexOf(task));
    lock.unlock();
    delete task;
}

void TaskManager::run()
{
    int stepped;
    do {
        stepped = 0;
        int index = 0;
        // The count is read anew each time round, since a step may append a sub-task, which is
        // then reached in the same pass.
        while (index < tasks.count()) {
            Task *task = tasks.at(index);
            if (task->isDone()) {
                if (task->parent)
                    task->parent->resume();
                else
                    task->release();
            }
            if (task->isReleased()) {
                // The next task slides into this index, so it must not advance.
                remove(task);
                continue;
            }
            if (task->isReady() && !task->isDone()) {
                stepped++;
                task->step();
            }
            index++;
        }
    } while (stepped);
}
