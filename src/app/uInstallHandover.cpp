/*
 * Moves an older installation's settings and autorun entry over to this program. The old settings
 * file is preferred. When it is absent, the current file is rewritten instead, so the section
 * rename also runs on a file already in place. The new file is written before the old one is
 * deleted. The autorun entry is written under the new title before the old one is removed.
 */
#include "app/uInstallHandover.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/uExceptions.h"
#include "platform/uAutorun.h"
#include "platform/uPlatform.h"
#include "utils/uApplication.h"
#include "utils/uIniFile.h"

namespace brevant {

void RunInstallationHandover(const std::string& dataFolder, const std::string& programPath) {
    const std::string oldFile = dataFolder + "../Quazor/Settings.ini";
    const std::string currentFile = dataFolder + "Settings.ini";

    // A file that is there but cannot be read stops the hand-over instead of
    // being taken for a missing one.
    auto read = [](const std::string& path, bool& exists) {
        std::error_code ec;
        bool present = std::filesystem::exists(path, ec);
        std::string text = ReadTextFileUtf8(path, &exists);
        if (present && !exists) throw EInOutError("Unable to read " + path);
        return text;
    };
    bool fromOld = false;
    bool fromCurrent = false;
    std::string text = read(oldFile, fromOld);
    if (!fromOld) text = read(currentFile, fromCurrent);

    std::string content;
    for (auto& line : SplitLines(text)) {
        // Only a line that is exactly "[Quazor]" is renamed, and each line is ended with CRLF.
        content += (line == "[Quazor]") ? "[Brevant]" : line;
        content += "\r\n";
    }
    WriteFileAtomic(currentFile, content);

    // Deleting only after the write means a failure here leaves both files, and a rerun reads the
    // old one again.
    if (fromOld && std::remove(oldFile.c_str()) != 0)
        throw EInOutError("Unable to delete " + oldFile + ": " + std::strerror(errno));

    // Without an old autorun entry, no entry is written, so one the user removed is not brought
    // back.
    if (AutorunEntryExists("Quazor")) {
        WriteAutorunEntry(ApplicationTitle, programPath);
        DeleteAutorunEntry("Quazor");
    }
}

void RunInstallationHandover() { RunInstallationHandover(DataFolder(), ProgramPath()); }

}  // namespace brevant
