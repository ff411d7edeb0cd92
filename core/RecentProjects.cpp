/*
 * Keeps the core's list of recent projects in memory, moves it to and from an ini section, and
 * renders it as links on an HTML welcome page. Loading replaces the whole list, adding appends at
 * the newest end, and saving and the page walk the same array from oldest to newest. The info file
 * is a separate matter: it is parsed anew for each lookup, and its trace key can open a log view.
 * Both file locations have a static override string, and an empty one selects the default.
 */
#include "core/RecentProjects.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/BaseView.h"
#include "core/CommandContext.h"
#include "core/Host.h"
#include "core/IniFile.h"
#include "core/TolvarApp.h"

// ---- Info file ------------------------------------------------------------

static const char defaultInfoFile[] = "/temp/kiv.txt";
static String infoFileOverride;

void setInfoFilePath(const char *path)
{
    // Empty stands for no override, so null and an empty path both bring the default back.
    if (path)
        infoFileOverride.assign(path);
    else
        infoFileOverride.assign("");
}

const char *infoFilePath()
{
    return infoFileOverride.length() ? infoFileOverride.c_str() : defaultInfoFile;
}

bool readInfoString(const char *key, String &out)
{
    IniFile info;
    // The chain stops at the first failure, so the key is looked up only in a loaded file whose
    // section was found.
    return info.load(infoFilePath()) && info.findSection("info") && info.readString(key, out);
}

int readInfoInt(const char *key)
{
    String value;
    if (!readInfoString(key, value))
        return 0;
    // Text that does not begin with a number also gives 0, so callers cannot tell it from a
    // missing key.
    return atoi(value.c_str());
}

void CommandContext::openTraceFromInfo()
{
    String path;
    if (readInfoString("trace", path))
        project.setTraceView(new FileLogView(path.c_str()));
}

// ---- Settings -------------------------------------------------------------

static String settingsDirOverride;

void setSettingsDirectory(const char *dir)
{
    if (dir)
        settingsDirOverride.assign(dir);
    else
        settingsDirOverride.assign("");
}

void assignSettingsPath(String &out)
{
    if (settingsDirOverride.length())
        out.assign(settingsDirOverride.c_str());
    else
        assignHomeDirectory(out);
    out << "/kivTolvar.ini";
}

void CommandContext::addRecentProject(const char *path)
{
    // A path already listed keeps its place and is not moved to the newest end.
    for (int i = 0; i < recentCount; i++)
        if (recentProjects[i] && recentProjects[i]->equals(path))
            return;
    if (recentCount == MaxRecentProjects) {
        // The oldest entry's String is reused for the new path.
        String *oldest = recentProjects[0];
        // Slot 0 is the oldest. After the move the last slot still repeats its neighbour's pointer
        // until it is overwritten below, so each String ends up in exactly one slot.
        memmove(recentProjects, recentProjects + 1, (MaxRecentProjects - 1) * sizeof recentProjects[0]);
        if (!oldest)
            oldest = new String;
        oldest->assign(path);
        recentProjects[MaxRecentProjects - 1] = oldest;
        return;
    }
    recentProjects[recentCount++] = new String(path);
}

void CommandContext::loadSettings()
{
    String path;
    assignSettingsPath(path);
    int count = 0;
    // The list in memory stays as it was unless the file, the section and the count are all found.
    if (!settings.load(path.c_str()) || !settings.findSection("KivTolvar") || !settings.readInt("OldProjects", count))
        return;
    // The count comes from a file, so it is clamped to keep the loops below inside the array.
    if (count > MaxRecentProjects)
        count = MaxRecentProjects;
    if (count < 0)
        count = 0;
    // All slots are cleared, not just the used ones, so that none past the new count is left
    // pointing at a freed String.
    for (int i = 0; i < MaxRecentProjects; i++) {
        delete recentProjects[i];
        recentProjects[i] = nullptr;
    }
    recentCount = count;
    for (int i = 0; i < count; i++) {
        char key[32];
        // Keys count from 1: slot 0 is project1.
        snprintf(key, sizeof key, "project%d", i + 1);
        recentProjects[i] = new String;
        settings.readString(key, *recentProjects[i]);
    }
}

void CommandContext::saveSettings()
{
    settings.writeSection("KivTolvar");
    settings.writeInt("OldProjects", recentCount);
    for (int i = 0; i < recentCount; i++) {
        char key[32];
        snprintf(key, sizeof key, "project%d", i + 1);
        // A null slot is still written, as an empty text, so that the keys run without a gap up to
        // the stored count.
        settings.writeString(key, recentProjects[i] ? *recentProjects[i] : String());
    }
}

// ---- Welcome page ---------------------------------------------------------

const char *buildDate()
{
    return __DATE__;
}

void CommandContext::writeWelcomePage(TStream &stream)
{
    stream << "<html><title>Kiv Tolvar 4.0 (alpha 2)</title>\n";
    stream << "<body bgcolor=\"#ffffff\" text=\"#000000\">\n";
    stream << "<h1>Kiv Tolvar 4.0</h1>  Build ";
    stream << buildDate();
    stream << "<p><hr>\n";
    stream << "<blockquote><blockquote><p><p><p>\n";
    stream << "<h3>Welcome to KivTolvar 4.0</h3>\n";
    stream << "<br>";
    if (recentCount > 0) {
        stream << "You recently worked on the following projects:\n";
        stream << "<blockquote>\n";
        for (int i = 0; i < recentCount; i++) {
            String *entry = recentProjects[i];
            if (!entry)
                continue;
            // The link's target is a command line, not a URL: a path with .kpj in it gives
            // "load-project a.kpj", another gives "open a.exe".
            const char *command = strstr(entry->c_str(), ".kpj") ? "load-project" : "open";
            String link("<a href=\"");
            link << command << " " << entry->c_str() << "\">" << entry->c_str() << "</a><br>\n";
            stream << link.c_str();
        }
        stream << "</blockquote>\n";
    }
    stream << "</blockquote></blockquote>\n";
    stream << "<hr>\n<blockquote><blockquote>";
    stream << "Type <a href=\"help\">help</a> at the command line for a list of available commands.\n";
    stream << "</blockquote></blockquote></body></html>\n";
}

void CommandContext::showWelcome()
{
    String page;
    // The page is built in memory first, so the view gets it in a single assign.
    writeWelcomePage(page);
    BaseView *view = tolvarApp ? tolvarApp->openView("html", "Welcome") : nullptr;
    if (!view)
        return;
    views->addUnique(view);
    view->assign(page.c_str());
    if (TextView *text = dynamic_cast<TextView *>(view))
        text->endPage();
}
