#pragma once
// Free functions shared by the transfer engine and the front ends: files
// opened and created with prompts, pre-fill, free file names, size texts, the
// e-mail address check, sounds, message boxes, version text and CRC-32.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/uStreams.h"

namespace brevant {

class TAppSettings;

// Message box flags and answers, with the values of the Windows API.
enum TMessageBoxFlags : unsigned {
    mbOK = 0x0,
    mbOKCancel = 0x1,
    mbAbortRetryIgnore = 0x2,
    mbYesNoCancel = 0x3,
    mbYesNo = 0x4,
    mbRetryCancel = 0x5,
    mbButtonsMask = 0xF,

    mbIconError = 0x10,
    mbIconQuestion = 0x20,
    mbIconWarning = 0x30,
    mbIconInformation = 0x40,
    mbIconMask = 0xF0,

    mbDefButton1 = 0x000,
    mbDefButton2 = 0x100,
    mbDefButton3 = 0x200,
    mbDefButtonMask = 0xF00,
};

enum TMessageBoxResult : int {
    idNoAnswer = 0,  // nobody could answer (no handler, no terminal)
    idOK = 1,
    idCancel = 2,
    idAbort = 3,
    idRetry = 4,
    idIgnore = 5,
    idYes = 6,
    idNo = 7,
};

// Shows a message box and returns the button pressed, or idNoAnswer when
// nobody can answer; may be called from any thread and must block that thread
// until answered. The desktop program answers on its UI thread, the
// command-line client on the terminal. It may raise EAbort (Ctrl-C).
using TMessageBoxHandler = std::function<int(const std::string& caption, const std::string& text, unsigned flags)>;

// Installs (or, with an empty function, removes) the handler.
void SetMessageBoxHandler(TMessageBoxHandler handler);
bool HasMessageBoxHandler();

// The button that a box with these flags takes by default.
int DefaultMessageBoxButton(unsigned flags);

// The answer that keeps existing data and ends the operation: No, else
// Cancel, else Abort, else OK.
int CautiousMessageBoxButton(unsigned flags);

// A message box with the application title as caption. When nobody can
// answer, the question is logged and the cautious button is taken.
int ShowMessageBox(const std::string& text, unsigned flags);
// The same, but idNoAnswer when nobody can answer.
int AskMessageBox(const std::string& text, unsigned flags);
// The same with a caption of its own.
int ShowMessageBox(const std::string& caption, const std::string& text, unsigned flags);

// The name of a button result: "Yes", "No", "OK", ...
std::string ButtonName(int button);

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

bool IsValidEmail(const std::string& address);

// Plays sounds for the core; the front end installs one.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing a sound file and returns at once.
    virtual void PlayFile(const std::string& path) = 0;
    // Starts playing the built-in sound of that name (matched without regard
    // to case); a name it does not know plays nothing.
    virtual void PlayBuiltIn(const std::string& name) = 0;
};

void SetSoundPlayer(std::shared_ptr<ISoundPlayer> player);

// A file when one exists at nameOrPath, else the built-in sound of that name.
void PlaySoundByName(const std::string& nameOrPath);
// "Startup", "TransferStarted", "TransferFinished": the sound of setting
// "Snd" + eventName, unless NoSound is set.
void PlayEventSound(TAppSettings& settings, const std::string& eventName);

// "major.minor.release.build" of this program; empty for any other file.
std::string GetFileVersionString(const std::string& path);

// CRC-32 (as zlib's crc32) of the bytes from the stream's position to its end.
std::uint32_t StreamCRC32(TStream& stream);

}  // namespace brevant
