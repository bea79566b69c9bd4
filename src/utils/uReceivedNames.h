#pragma once
// Names that come from a sender or the service, made safe to create in a
// folder of the recipient's: one path element, readable as what it is.

#include <cstddef>
#include <string>

namespace brevant {

// Room for the journal's suffix (the longer one beside the partial file's)
// and a " (n)" of a numbered name within the 255 bytes a file name may have.
inline constexpr std::size_t MaxReceivedNameBytes = 255 - 16 - 8;

// The local name for one path element a sender named:
// - only the last element is kept ("/" and "\" both separate);
// - refused (EUserError) when empty, "." or "..", or when it holds a control
//   character (C0, C1, DEL) or a bidirectional embedding, override or
//   isolate ("report<U+202E>fdp.exe" reads as another name);
// - every other invisible character (Unicode format characters, category
//   Cf: zero-width space, direction marks, ...; fillers and joiners that
//   show nothing), the line and paragraph separators and the slash and
//   backslash look-alikes (U+2044, U+2215, U+29F8, U+FF0F, U+FF3C, ...)
//   become "_", and so does a byte that is not UTF-8;
// - a run of blanks becomes one space, and blanks at either end go;
// - leading dots become "_", so that a received file is never hidden and
//   never a shell's start-up file;
// - cut to MaxReceivedNameBytes, keeping a short extension and whole characters.
std::string SafeReceivedName(const std::string& name);

// One part of a path inside a folder that was received (a member of a tar),
// cleaned by the same rules as a single name, with three differences: a
// control or bidirectional character becomes "_" rather than refusing the
// whole folder, blanks stay as they were sent, and the length is not cut
// (the caller checks it against the file system's). The part must not be
// empty, "." or ".." (the caller refuses those); a backslash becomes "_".
std::string SafeReceivedPart(const std::string& part);

}  // namespace brevant
