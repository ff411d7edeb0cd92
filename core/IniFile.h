// The settings format: "[name]" section headers and "key = value" lines.
// One object reads a file (all lines held in memory, lookups within the
// selected section) and, through its writing operations, writes a new one
// straight to an output file of its own. Writing replaces the whole file.
#ifndef KIV_CORE_INIFILE_H
#define KIV_CORE_INIFILE_H

#include <stdio.h>

#include "core/TStream.h"
#include "core/PtrArray.h"

class IniFile {
public:
    enum { MaxDepth = 40, PieceSize = 512 };

    IniFile();
    ~IniFile();

    // Appends the file's lines to those held and clears the selection.
    bool load(const char *path);
    // Selects the first section of that name, up to the next '[' line.
    bool findSection(const char *name);
    bool pushSection(const char *name);
    void popSection();
    // The first line of the section that begins with the key; the value is
    // the rest after blanks, an optional '=' and blanks.
    bool readInt(const char *key, int &out);
    bool readString(const char *key, String &out);

    // Writing operations (the IniWriter side of the object).
    bool open(const char *path);
    void close();
    void writeSection(const char *name);
    void writeString(const char *key, const String &value);
    void writeInt(const char *key, int value);

    int lineCount() const { return lines.count(); }

private:
    const char *findValue(const char *key);

    StringList lines;
    FILE *output;
    int sectionStart;
    int sectionEnd;
    int depth;
    int savedStarts[MaxDepth];
    int savedEnds[MaxDepth];
};

// The writer is the same object as the reader.
typedef IniFile IniWriter;

#endif
