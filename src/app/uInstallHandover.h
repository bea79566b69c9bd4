#pragma once
// Taking over an installation of the earlier product Quazor: its settings
// file (section "[Quazor]" renamed "[Brevant]") and its autorun entry.
// The desktop program and the command-line client run it for "/installed".

#include <string>

namespace brevant {

// dataFolder (with a trailing separator) holds the current Settings.ini; the
// old one is dataFolder + "../Quazor/Settings.ini". programPath is what the
// moved autorun entry starts. Raises EInOutError when a file cannot be read
// or written; the old file is deleted only after the new one is written.
void RunInstallationHandover(const std::string& dataFolder, const std::string& programPath);

// The same for this program's data folder and path.
void RunInstallationHandover();

}  // namespace brevant
