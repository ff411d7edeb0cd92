// The open project: the unit of work that the open command fills. One
// project is embedded in the core. This holds what the core needs now
// (names, support directory, trace output); binaries, recorded command
// groups, target templates and the analysis join it with the project files.
#ifndef KIV_CORE_PROJECT_H
#define KIV_CORE_PROJECT_H

#include "core/TStream.h"

class BaseView;

class Project {
public:
    Project();
    ~Project();

    // Path and name become "Untitled". The trace view and the support
    // directory stay.
    void reset();
    // The name is the part of the path after its last ':', '/' or '\\'.
    void setName(const char *path);
    // Every '\\' of the text becomes '/'.
    void setSupportDirectory(const char *text);
    const char *supportDirectory() const { return m_supportDirectory.c_str(); }

    // Tracing is on exactly while a trace view is set; the project does not
    // own it.
    void setTraceView(BaseView *view) { traceView = view; }
    bool isTracing() const { return traceView != nullptr; }

    String path;   // the project file's path
    String name;
    BaseView *traceView = nullptr;

private:
    String m_supportDirectory;
};

#endif
