#pragma once
// Facts about this program that every subsystem shares, and the user's
// folders it keeps its files in. Nothing is ever written beside the program.

#include <string>

#include "platform/uUserFolders.h"

namespace brevant {

// Caption of message boxes, name of the autorun entry, stem of the log file.
inline constexpr const char* ApplicationTitle = "Brevant";

// Names one folder for everything instead of the rules below (tests, scripts,
// portable use).
inline constexpr const char* DataFolderVariable = BrevantHomeVariable;

// The folder of Settings.ini and Deployment.ini, with a trailing separator:
// $BREVANT_HOME when set, else $XDG_CONFIG_HOME/brevant (~/.config/brevant).
// Empty when there is no home folder. Worked out on every call; see
// PrepareUserFolders for creating it.
std::string DataFolder();

// The folder of the log, with a trailing separator: $BREVANT_HOME when set,
// else $XDG_STATE_HOME/brevant (~/.local/state/brevant). Empty without a home.
std::string LogFolder();

// LogFolder() + "Brevant.log".
std::string LogFilePath();

// Creates the data and log folders (0700) when missing and checks that the
// program can write there; the first start after an earlier version that kept
// its settings elsewhere copies them in (see AdoptEarlierSettings). Raises
// EUserError with the folder and the system's reason when a folder cannot be
// made or written, or there is no home folder. Both front ends call it before
// anything else touches the settings or the log.
void PrepareUserFolders();

// The first start with an empty data folder takes Settings.ini (and
// Deployment.ini) of an earlier version over: from $XDG_CONFIG_HOME/Brevant,
// else from beside the program when the user owns that folder alone. The
// earlier files are left as they were. Does nothing under BREVANT_HOME.
void AdoptEarlierSettings(const std::string& dataFolder, const std::string& earlierConfigFolder,
                          const std::string& programFolder);

// The program's version as four numbers joined by dots.
std::string ProgramVersion();

}  // namespace brevant
