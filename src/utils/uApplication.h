#pragma once
// Facts about this program that every subsystem shares.

#include <string>

namespace brevant {

// Caption of message boxes, name of the autorun entry, stem of the log file.
inline constexpr const char* ApplicationTitle = "Brevant";

// Names the data folder instead of the rules below (tests, scripts).
inline constexpr const char* DataFolderVariable = "BREVANT_HOME";

// The folder of Settings.ini, the log and Deployment.ini, with a trailing
// separator: $BREVANT_HOME when set; the program's folder when it is
// writable; otherwise $XDG_CONFIG_HOME/Brevant (~/.config/Brevant), created
// when missing. Worked out on every call.
std::string DataFolder();

// DataFolder() + "Brevant.log".
std::string LogFilePath();

// The program's version as four numbers joined by dots.
std::string ProgramVersion();

}  // namespace brevant
