#include "core/Project.h"

#include <cstring>

Project::Project()
{
    reset();
}

Project::~Project()
{
    reset();
}

void Project::reset()
{
    path = "Untitled";
    name = "Untitled";
}

void Project::setName(const char *path)
{
    const char *start = path;
    for (const char *p = path; *p; p++)
        if (*p == ':' || *p == '/' || *p == '\\')
            start = p + 1;
    name = start;
}

void Project::setSupportDirectory(const char *text)
{
    String converted("");
    for (const char *p = text; *p; p++)
        converted.appendChar(*p == '\\' ? '/' : *p);
    m_supportDirectory.copyFrom(converted);
}
