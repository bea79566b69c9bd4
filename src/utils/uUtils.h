#pragma once
// Free functions shared by the transfer engine and the front ends: files
// opened and created with prompts, pre-fill, free file names, size texts, the
// e-mail address check, version text and CRC-32.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/uStreams.h"
// Message boxes and sounds have units of their own; most callers of these
// helpers use them too.
#include "utils/uMessageBoxes.h"
#include "utils/uSounds.h"

namespace brevant {

// Opens a file without sharing (TFileMode::fmOpenRead or fmCreate). On any
// failure logs it and asks whether to try again (naming the system's reason
// unless another program holds the file); Yes tries again, No raises EAbort.
// When nobody can answer, the failure raises EUserError with its reason.
std::unique_ptr<TFileStream> OpenFileWithRetry(const std::string& path, TFileMode mode);

// Creates (or truncates) path, asking first whether an existing file may be
// overwritten; declined or unanswered, path becomes MakeUniqueFileName(path).
std::unique_ptr<TFileStream> CreateFileWithPrompt(std::string& path);

// Asks whether an existing file at path may be replaced; true when it may.
// Declined or unanswered, path becomes MakeUniqueFileName(path). Nothing is
// asked (true) when nothing exists at path.
bool ConfirmOverwrite(std::string& path);

// path when nothing exists there, else "name (n).ext" for the first free n.
std::string MakeUniqueFileName(const std::string& path);

// Writes size bytes of 0xFF at the stream's position, in blocks of 4 MiB.
void PreFillStream(TStream& stream, std::int64_t size);

// -1 when no file exists at path; else its size (opening it with OpenFileWithRetry).
std::int64_t FileSizeOf(const std::string& path);

// "1.5 KB", "5 MB", "1024 bytes", " bytes" for 0.
std::string FormatFileSize(std::int64_t size);

// An address as people write them: a local part of letters, digits and the
// other characters mail allows unquoted (plus signs and dots included, no dot
// at either end or twice in a row), one "@", and a domain of two or more
// labels (letters, digits, inner hyphens) whose last is a top-level name of
// two or more letters or a "xn--" name. ASCII only; quoted local parts and
// address literals are refused.
bool IsValidEmail(const std::string& address);

// "major.minor.release.build" of this program; empty for any other file.
std::string GetFileVersionString(const std::string& path);

// CRC-32 (as zlib's crc32) of the bytes from the stream's position to its end.
std::uint32_t StreamCRC32(TStream& stream);

}  // namespace brevant
