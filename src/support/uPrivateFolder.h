#pragma once
// Folders of this user's that nobody else can enter or change: where the
// single-instance lock and socket and a downloaded installer live. A shared
// folder (/tmp) lets another user plant or swap what the program trusts.

#include <string>

namespace brevant {

// The user's home folder: HOME, else the password database's; empty when
// neither tells.
std::string UserHomeFolder();

// $XDG_CACHE_HOME when it is an absolute path, else the home folder + "/.cache".
std::string UserCacheFolder();

// True when path is a folder (not a link to one) owned by this user with no
// access for group or others.
bool IsPrivateFolder(const std::string& path);

// Makes path a private folder: creates it (and missing parents) with mode
// 0700, or takes group and others' access from a folder of this user's.
// Raises EInOutError, with the reason, when it is a link or not a folder,
// belongs to someone else, or its parent can be changed by others.
void EnsurePrivateFolder(const std::string& path);

// Where the single-instance lock and socket live: $XDG_RUNTIME_DIR when it is
// a private folder, else UserCacheFolder() + "/brevant/run", made private.
// Raises EInOutError when there is no such folder.
std::string PrivateRuntimeFolder();

}  // namespace brevant
