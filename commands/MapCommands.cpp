/*
 * Both maps print one row per area, with numbers and addresses formatted into a fixed buffer, then
 * the flag letters and the name. The target map covers the segments of every binary in the
 * project. The file map takes the current binary, lists its segments and then the areas of its
 * file map, which it builds first when that is still empty. Offsets and code ranges become links
 * to the "hd" and "dis" commands.
 */
#include "commands/MapCommands.h"

#include <cstdio>

#include "commands/PageWriter.h"
#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Project.h"
#include "formats/BinaryFile.h"

TargetMapCommand targetMapCommand;
FileMapCommand fileMapCommand;

// "IRWX", each letter '-' when its flag is clear.
static void appendFlags(String &line, uint32_t flags)
{
    // The fifth element ends the string; an area with only the read and execute flags gives
    // "-R-X".
    char text[5] = {
        (char)(flags & SectFileOnly ? 'I' : '-'),
        (char)(flags & SectRead ? 'R' : '-'),
        (char)(flags & SectWrite ? 'W' : '-'),
        (char)(flags & SectExecute ? 'X' : '-'),
        0,
    };
    line << text;
}

// The name of an area, as a link to its link command when it has one. The
// name comes from the file: at signs are doubled so that it stays text.
static void appendName(String &line, Section *section)
{
    String name;
    escapeAtSigns(section->name.c_str(), name);
    if (section->linkCommand.length() > 0)
        line << "@" << section->linkCommand.c_str() << "@" << name.c_str() << "@";
    else
        line << name.c_str();
}

int TargetMapCommand::execute(const char *args, CommandContext &context)
{
    PageWriter page(context.output);
    page.beginPage();
    Project *project = context.projectRef;
    if (!project) {
        page.writeLine("No files in project.");
        return 0;
    }
    page.writeLine("Memory Allocation (Segments) Map");
    page.writeLine("");
    for (int b = 0; b < project->binaries.count(); b++) {
        BinaryFile *binary = project->binaries.at(b);
        String path;
        escapeAtSigns(binary->path.c_str(), path);
        String heading("File '");
        heading << path.c_str() << "':\n\n";
        page.write(heading.c_str());
        for (int i = 0; i < binary->segments.count(); i++) {
            Section *segment = binary->segments.at(i);
            String address;
            formatAddress(segment->address, address);
            char text[160];
            // The offset appears twice, as the link's argument and as its padded label: 0x400
            // gives "@hd -o 0x400@00000400@". The name is appended to the String later, so its
            // length does not count against the buffer.
            std::snprintf(text, sizeof text, "%3d:   @hd -o 0x%X@%08X@   %08X    %s    ", i,
                          segment->fileOffset, segment->fileOffset, segment->size, address.c_str());
            String line(text);
            appendFlags(line, segment->flags);
            line << "   ";
            appendName(line, segment);
            page.writeLine(line.c_str());
        }
        page.write("\n\n");
    }
    return 1;
}

int FileMapCommand::execute(const char *args, CommandContext &context)
{
    PageWriter page(context.output);
    page.beginPage();
    // When there is no current binary, this call has already written the answer and ended the
    // page, so returning is enough.
    BinaryFile *binary = page.activeBinary(context);
    if (!binary)
        return 0;
    page.writeLine("Memory Allocation (Segments) Map");
    page.writeLine("");
    for (int i = 0; i < binary->segments.count(); i++) {
        Section *segment = binary->segments.at(i);
        String start, end;
        formatAddress(segment->address, start);
        // The end is the first address past the segment: address 0x1000 with size 0x200 ends at
        // 0x1200.
        formatAddress(segment->address.plus(segment->size), end);
        char text[160];
        std::snprintf(text, sizeof text, "%3d:   %08X   %08X    %s-%s    ", i, segment->fileOffset, segment->size,
                      start.c_str(), end.c_str());
        String line(text);
        appendFlags(line, segment->flags);
        String name;
        line << "   " << escapeAtSigns(segment->name.c_str(), name);
        page.writeLine(line.c_str());
    }

    // The map is built the first time it is asked for; its recorded
    // adjustments apply then. Nested commands change the output: keep it.
    if (binary->fileMap.count() == 0) {
        TStream *out = context.output;
        binary->buildFileMap();
        context.project.runPhaseCommands("FileMap");
        context.output = out;
    }

    page.writeLine("");
    page.writeLine("File Map");
    page.writeLine("");
    page.writeLine("Idx    Offset     Size            Address Range        Flags    Name");
    // The dashes match the visible row, in which links count only by their labels: 21 for the
    // range fits two addresses of ten characters and the hyphen. A change to the row formats below
    // has to be repeated here.
    page.writeLine("----   --------   --------    ---------------------    -----    --------------------");
    for (int i = 0; i < binary->fileMap.count(); i++) {
        Section *area = binary->fileMap.at(i);
        String start, end;
        formatAddress(area->address, start);
        formatAddress(area->address.plus(area->size), end);
        char text[200];
        // Only executable areas that are not file-only get a range whose start links to the
        // disassembly; the others show the same range as plain text.
        if ((area->flags & SectExecute) && !(area->flags & SectFileOnly))
            std::snprintf(text, sizeof text, "%3d:   @hd -o 0x%x@%08X@   %08X    @dis -a %s@%s@-%s    ", i,
                          area->fileOffset, area->fileOffset, area->size, start.c_str(), start.c_str(),
                          end.c_str());
        else
            std::snprintf(text, sizeof text, "%3d:   @hd -o 0x%x@%08X@   %08X    %s-%s    ", i, area->fileOffset,
                          area->fileOffset, area->size, start.c_str(), end.c_str());
        String line(text);
        appendFlags(line, area->flags);
        line << "     ";
        appendName(line, area);
        page.writeLine(line.c_str());
    }
    page.endPage();
    return 1;
}
