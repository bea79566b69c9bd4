#pragma once
// Entries that start a program with the user's desktop session. On Linux an
// entry is a desktop file in the autostart folder, on Windows a value of the
// current user's Run key; `name` names the entry in both.

#include <string>

namespace brevant {

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::string AutostartFolder();

bool AutorunEntryExists(const std::string& name);
// Creates or replaces the entry so that it starts programPath without arguments.
void WriteAutorunEntry(const std::string& name, const std::string& programPath);
// Removes the entry; nothing happens when there is none.
void DeleteAutorunEntry(const std::string& name);

// The Exec value of a desktop entry that runs `path` without arguments.
std::string DesktopExecValue(const std::string& path);

}  // namespace brevant
