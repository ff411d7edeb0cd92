// The recent-project list kept in the settings file, the HTML welcome page
// that links to it, and the info file of developer switches. The list and
// the page are operations of the application core (CommandContext); the
// info-file lookups are plain functions.
#ifndef KIV_CORE_RECENTPROJECTS_H
#define KIV_CORE_RECENTPROJECTS_H

#include "core/TStream.h"

// Section "info" of the info file ("/temp/kiv.txt"), read afresh at every
// lookup. readInfoString is false when the file, the section or the key is
// missing; readInfoInt gives the key's decimal value, 0 when missing.
bool readInfoString(const char *key, String &out);
int readInfoInt(const char *key);

// The info file's path; null restores "/temp/kiv.txt". For tests.
void setInfoFilePath(const char *path);
const char *infoFilePath();

// The directory of the settings file; null restores the home directory
// rule ($HOME, else $USERPROFILE, else C:\Temp). For tests.
void setSettingsDirectory(const char *dir);
// The settings file: the settings directory followed by "/kivTolvar.ini".
void assignSettingsPath(String &out);

// The program's build date as the welcome page shows it ("Dec 14 2026").
const char *buildDate();

#endif
