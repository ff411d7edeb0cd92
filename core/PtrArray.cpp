#include "core/PtrArray.h"

ReportErrorHook reportErrorHook = nullptr;

// The containers carry on after a report, so the hook only lets a test or a
// debugging session see the text; by itself it does nothing.
void reportError(const char *text)
{
    if (reportErrorHook)
        reportErrorHook(text);
}
