#include "debugger/DebuggerCore.h"

#include <cstdlib>

Debugger globalDebugger;

void ByteBuffer::init()
{
    position = 0;
    size = 0;
    bigEndian = 0;
    data = nullptr;
}

void ByteBuffer::allocate(int n)
{
    free();
    data = n > 0 ? static_cast<uint8_t *>(std::malloc(n)) : nullptr;
    size = data ? n : 0;
}

void ByteBuffer::free()
{
    std::free(data);
    data = nullptr;
    size = 0;
    position = 0;
}

TaskMemory::TaskMemory(TargetProcess *owner, int id, const Address &at, int count)
    : process(owner), requestId(id), address(at)
{
    buffer.init();
    buffer.allocate(count);
}

TaskMemory::~TaskMemory()
{
    buffer.free();
}
