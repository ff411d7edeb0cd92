// A fixture binary after the whole-file analysis, with its procedures
// decompiled through the naming, propagation and folding
// phases at a level from 1 to 3.
#ifndef KIV_TESTS_ENGINE_LEVELSTESTKIT_H
#define KIV_TESTS_ENGINE_LEVELSTESTKIT_H

#include <memory>
#include <string>

#include "core/CommandContext.h"
#include "core/Project.h"
#include "engine/FileAnalyzer.h"
#include "engine/DataFlow.h"
#include "engine/MicroOp.h"
#include "engine/Proc.h"
#include "tests/engine/WalkerTestKit.h"
#include "tests/support/RecordingApp.h"

struct LevelsFixture {
    RecordingSession session;
    ELFFile *file = nullptr;

    // Opens the fixture and runs the whole-file analysis over it.
    explicit LevelsFixture(const char *name)
    {
        commandContext.project.reset();
        file = openFixture(name);
        if (!file)
            return;
        commandContext.project.addBinary(file);
        commandContext.project.analyzer.analyze(&commandContext.project);
    }
    ~LevelsFixture()
    {
        commandContext.project.reset();
        currentProc = nullptr;
        currentDataFlowAnalyzer = nullptr;
    }

    Proc *proc(const char *name)
    {
        SymbolList found;
        if (!file->symbols.findSymbols(name, found))
            return nullptr;
        for (int i = 0; i < found.count(); i++)
            if (Proc *p = file->symbols.procedures.findByEntry(found.data()[i]->location.address))
                return p;
        return nullptr;
    }

    // The phases of the levels up to `level` (1 to 3), then the text.
    std::string decompile(Proc *p, int level)
    {
        Proc *saved = currentProc;
        int32_t savedTemps = nextTempNumber;
        p->file = file;
        currentProc = p;
        nextTempNumber = 0;
        for (int round = 0; round < 3; round++) {
            p->flags &= ~ProcRestart;
            p->analyzeFront();
            if (!p->blocks.count())
                break;
            p->translateIdioms();
            p->locationsToSymbols();
            p->assignCallResults();
            if (level < 2)
                break;
            p->propagateTemps();
            if (p->flags & ProcRestart)
                continue;
            if (level < 3)
                break;
            p->propagateExpressions(level);
            if (p->flags & ProcRestart)
                continue;
            p->foldConstantsAndStrings();
            break;
        }
        String text;
        p->print(text);
        delete p->dataFlow;
        p->dataFlow = nullptr;
        currentDataFlowAnalyzer = nullptr;
        p->reset();
        nextTempNumber = savedTemps;
        currentProc = saved;
        return text.c_str();
    }
};

// A fixture whose procedures go through the whole decompile pipeline. The
// project's analyzer is made the current one first: a test that made and
// destroyed another project before may have cleared it, and the frame and
// call analyses and jump tables read the file through it.
struct PipelineFixture : LevelsFixture {
    explicit PipelineFixture(const char *name) : LevelsFixture(withCurrentAnalyzer(name)) {}
    static const char *withCurrentAnalyzer(const char *name)
    {
        currentAnalyzer = &commandContext.project.analyzer;
        return name;
    }

    // The procedure decompiled at the level and printed, or a note that
    // there is no such procedure.
    std::string at(const char *name, int level)
    {
        Proc *p = proc(name);
        if (!p)
            return std::string("no procedure ") + name;
        Proc *saved = currentProc;
        p->decompile(file, level);
        String text;
        p->print(text);
        p->reset();
        currentProc = saved;
        return text.c_str();
    }
};

#endif
