#pragma once
// Four-part program versions as the update server and the program write them.

#include <string>

namespace brevant {

struct TFileVersion {
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;
};

// Pieces are split at "." and at any run of blanks and control characters; the
// first four read as decimal numbers, a piece that is not a number or is missing
// counts as 0, further pieces are ignored.
TFileVersion ParseVersion(const std::string& text);

// "major.minor.release.build".
std::string FormatVersion(const TFileVersion& version);

// <0, 0, >0 as a is lower than, equal to or higher than b.
int CompareVersions(const TFileVersion& a, const TFileVersion& b);

// True when `remote` names a newer version than `local`. Equal text never
// needs an update; an empty remote text (failed check) never does either.
bool NeedsUpdate(const std::string& local, const std::string& remote);

}  // namespace brevant
