/*
 * Moves the settings kept under the old "Quazor" folder into the current Settings.ini, rewriting
 * any "[Quazor]" section header as "[Brevant]" and ending every line with CRLF. It deletes the old
 * file and moves the autorun entry to the current title.
 */
#include "core/uInstallHandover.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/uApplication.h"
#include "core/uExceptions.h"
#include "core/uIniFile.h"
#include "platform/uAutorun.h"
#include "platform/uPlatform.h"

namespace brevant {

void RunInstallationHandover(const std::string& dataFolder, const std::string& programPath) {
    const std::string oldFile = dataFolder + "../Quazor/Settings.ini";
    const std::string currentFile = dataFolder + "Settings.ini";

    bool fromOld = false;
    std::string text = ReadTextFileUtf8(oldFile, &fromOld);
    // Without an old file, the current file is read instead and rewritten with the same header
    // rename.
    if (!fromOld) text = ReadTextFileUtf8(currentFile);

    std::string content;
    for (auto& line : SplitLines(text)) {
        content += (line == "[Quazor]") ? "[Brevant]" : line;
        content += "\r\n";
    }
    WriteFileAtomic(currentFile, content);

    if (fromOld && std::remove(oldFile.c_str()) != 0)
        throw EInOutError("Unable to delete " + oldFile + ": " + std::strerror(errno));

    if (AutorunEntryExists("Quazor")) {
        WriteAutorunEntry(ApplicationTitle, programPath);
        DeleteAutorunEntry("Quazor");
    }
}

void RunInstallationHandover() { RunInstallationHandover(DataFolder(), ProgramPath()); }

}  // namespace brevant
