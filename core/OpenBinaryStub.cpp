// Placeholder until the format readers exist: no probe accepts any file, so
// every opened file stays a raw file.
#include "core/CommandContext.h"

BinaryFile *CommandContext::openBinary(const char *path)
{
    return nullptr;
}
