#include "engine/FileAnalyzer.h"

#include "core/CommandContext.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"

FileAnalyzer *currentAnalyzer;

FileAnalyzer::FileAnalyzer()
{
    currentAnalyzer = this;
}

FileAnalyzer::~FileAnalyzer()
{
    if (currentAnalyzer == this)
        currentAnalyzer = nullptr;
}

void FileAnalyzer::reset()
{
    signatures.clear();
}

BinaryFile *FileAnalyzer::file() const
{
    BinaryFile *first = project ? project->firstBinary() : nullptr;
    return first ? first : mainBinary;
}

int FileAnalyzer::analyze(Project *target)
{
    reset();
    commandContext.showStatistics("Matching signatures...");
    project = target;
    targetTemplate = target->targetTemplate;
    BinaryFile *binary = file();
    if (!binary)
        return 1;
    binary->symbols.addBasicTypes();
    loadSignatures();
    project->runPhaseCommands("CodeLabels");
    commandContext.showStatistics(nullptr);
    project->runPhaseCommands("TypeFiles");
    project->runPhaseCommands("CallDest");
    project->runPhaseCommands("ConstRanges");
    project->runPhaseCommands("ProcInfo");
    commandContext.showStatistics("File analysis complete.");
    return 1;
}

void FileAnalyzer::loadSignatures()
{
    if (!targetTemplate)
        return;
    for (int i = 0; i < targetTemplate->signatures.count(); i++)
        signatures.load(targetTemplate->signatures.at(i)->c_str());
    signatures.match(file());
}
