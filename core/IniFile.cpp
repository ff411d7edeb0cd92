/*
 * Holds settings text as lines in memory and answers lookups by scanning them, while writes go
 * straight to a separate output stream and leave the held lines alone. A section is selected as a
 * range of line indexes that findSection sets and findValue searches. pushSection and popSection
 * stack these ranges, so a nested lookup can return to its outer section. Reads need a load and
 * then a selection; without one they return false.
 */
#include "core/IniFile.h"

#include <stdlib.h>
#include <string.h>

IniFile::IniFile()
{
    output = nullptr;
    sectionStart = -1;
    sectionEnd = -1;
    depth = 0;
    for (int i = 0; i < MaxDepth; i++)
        savedStarts[i] = savedEnds[i] = -1;
}

IniFile::~IniFile()
{
    close();
    // load creates each string with new, so they are deleted one by one here.
    for (int i = lines.count() - 1; i >= 0; i--)
        delete lines.at(i);
    lines.release();
}

bool IniFile::load(const char *path)
{
    sectionStart = -1;
    sectionEnd = -1;
    depth = 0;
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char piece[PieceSize];
    while (fgets(piece, sizeof piece, f)) {
        size_t n = strlen(piece);
        if (n && piece[n - 1] == '\n')
            piece[--n] = 0;
        // Runs after the newline is cut, since only then is the carriage return of a CRLF ending
        // last.
        if (n && piece[n - 1] == '\r')
            piece[--n] = 0;
        lines.append(new String(piece));
    }
    fclose(f);
    return true;
}

bool IniFile::findSection(const char *name)
{
    String header("[");
    header << name << "]";
    sectionStart = -1;
    sectionEnd = -1;
    for (int i = 0; i < lines.count(); i++) {
        String *line = lines.at(i);
        if (line->equals(header.c_str())) {
            // The end is exclusive and provisional: a header at index 4 and the next at 9 give 5
            // to 9.
            sectionStart = i + 1;
            sectionEnd = lines.count();
        } else if (sectionStart >= 0 && line->c_str()[0] == '[') {
            sectionEnd = i;
            return true;
        }
    }
    return sectionStart >= 0;
}

bool IniFile::pushSection(const char *name)
{
    if (depth >= MaxDepth)
        return false;
    // Saved before findSection overwrites the range; depth rises only on success.
    savedStarts[depth] = sectionStart;
    savedEnds[depth] = sectionEnd;
    if (!findSection(name))
        return false;
    depth++;
    return true;
}

void IniFile::popSection()
{
    if (depth > 0)
        depth--;
    sectionStart = savedStarts[depth];
    sectionEnd = savedEnds[depth];
}

const char *IniFile::findValue(const char *key)
{
    if (sectionStart < 0)
        return nullptr;
    size_t keyLength = strlen(key);
    for (int i = sectionStart; i < sectionEnd && i < lines.count(); i++) {
        const char *p = lines.at(i)->c_str();
        if (strncmp(p, key, keyLength) != 0)
            continue;
        p += keyLength;
        // For key "size", "size = 12" leaves " = 12" here and returns "12".
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '=')
            p++;
        while (*p == ' ' || *p == '\t')
            p++;
        return p;
    }
    return nullptr;
}

bool IniFile::readInt(const char *key, int &out)
{
    const char *value = findValue(key);
    if (!value)
        return false;
    // Text without a leading number gives 0; a missing key leaves out unchanged.
    out = atoi(value);
    return true;
}

bool IniFile::readString(const char *key, String &out)
{
    const char *value = findValue(key);
    if (!value)
        return false;
    out.assign(value);
    return true;
}

bool IniFile::open(const char *path)
{
    close();
    output = fopen(path, "w");
    return output != nullptr;
}

void IniFile::close()
{
    if (output) {
        fclose(output);
        // Cleared so that a repeated close, as from the destructor, does nothing.
        output = nullptr;
    }
}

void IniFile::writeSection(const char *name)
{
    if (output)
        fprintf(output, "[%s]\n", name);
}

void IniFile::writeString(const char *key, const String &value)
{
    if (output)
        fprintf(output, "%s = %s\n", key, value.c_str());
}

void IniFile::writeInt(const char *key, int value)
{
    if (output)
        fprintf(output, "%s = %d\n", key, value);
}
