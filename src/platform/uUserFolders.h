#pragma once
// The user's own folders: the home folder and the XDG base folders that hold
// the program's settings, state (the log) and data (the password key).

#include <string>

namespace brevant {

// Names one folder for everything the program keeps (tests, scripts, portable
// use) instead of the XDG folders below.
inline constexpr const char* BrevantHomeVariable = "BREVANT_HOME";

// $HOME when it is an absolute path, else the home folder of the user's entry
// in the password database; empty when there is neither. No trailing separator.
std::string HomeFolder();

// The XDG base folders without a trailing separator: the variable when it
// holds an absolute path (relative ones are ignored, as the XDG rules say),
// else the default under the home folder; empty without a home folder.
std::string XdgConfigHome();  // $XDG_CONFIG_HOME, ~/.config
std::string XdgStateHome();   // $XDG_STATE_HOME, ~/.local/state
std::string XdgDataHome();    // $XDG_DATA_HOME, ~/.local/share

// $BREVANT_HOME when set and not empty, else empty. No trailing separator added.
std::string BrevantHome();

}  // namespace brevant
