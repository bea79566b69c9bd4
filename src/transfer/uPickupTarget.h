#pragma once
// The pickup's target step and its finish: the folder, the file's name, the
// free space, the partial file with its journal, and the complete file taking
// its name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uLogger.h"
#include "base/uStreams.h"
#include "base/uTimeCounter.h"
#include "transfer/uPickupJournal.h"

namespace brevant {

// A download is written under the target's name with this added, and takes
// the target's name only once complete. Beside it, under the target's name
// with JournalFileSuffix, its journal lists the chunks already written.
inline constexpr const char* PartialFileSuffix = ".brevant-part";

// Where a pickup goes: chosenFolder (the one the front end chose for this
// pickup, the settings' download folder by default) unless it is empty or the
// data folder, whose Settings.ini and Deployment.ini a sender must never be
// able to replace; else the user's download folder. Never the home folder
// itself unless it was chosen. Without a trailing separator. Raises EUserError
// when there is no folder to download into.
std::string PickupFolder(const std::string& chosenFolder);

// Makes the folder when it is missing, each folder it makes with mode 0700.
void EnsurePickupFolder(const std::string& folder, ILogger& log);

// The partial file and journal of one pickup, owned by its coordinator. A
// pickup resumes only from files the user owns that nobody else may write;
// files of another user at the usual names are left alone, and the pickup
// uses names of its own beside them ("name.1.brevant-part", ...).
class TPickupFiles {
public:
    TPickupFiles(std::string target, TPickupJournalHeader header, std::shared_ptr<ILogger> log);
    TPickupFiles(const TPickupFiles&) = delete;
    TPickupFiles& operator=(const TPickupFiles&) = delete;

    // Takes up what an earlier pickup of the same transfer left, or starts
    // afresh: a new partial file of mode 0600 taking the file's whole size
    // (raises EUserError when the folder's disk has not that much free),
    // and a new journal.
    void Open(const std::string& folder, std::shared_ptr<ITimeCounter> timeCounter);
    bool Resumed() const { return FResumed; }
    bool Written(std::int64_t chunk) const { return FWritten[static_cast<std::size_t>(chunk)]; }
    std::int64_t WrittenCount() const { return FWrittenCount; }
    const std::shared_ptr<TFileStream>& Partial() const { return FPartial; }
    // The chunk's bytes are synced: into the journal with it.
    void Record(std::int64_t chunk);

    // The pickup ended before its file was complete. Keeps what it wrote with
    // its journal for the next pickup of the same code and returns the notice
    // that says so; removes both (and returns nothing) when nothing was
    // written or keepNothing (the transfer itself is damaged).
    std::string KeepOrRemove(bool keepNothing);
    // Gives the complete file the target's name: over an existing file only
    // when replace, otherwise the first free numbered name, which target
    // becomes. A file that came with a password stays readable by the user
    // alone; any other takes the user's umask.
    void Complete(std::string& target, bool replace, bool withPassword);

private:
    bool TryResume(std::size_t index, std::string& why);
    bool TryStartAfresh(std::size_t index, const std::string& folder, const std::shared_ptr<ITimeCounter>& timeCounter);
    std::string PartialName(std::size_t index) const;
    std::string JournalName(std::size_t index) const;

    const std::string FTarget;
    const TPickupJournalHeader FHeader;
    std::shared_ptr<ILogger> FLog;
    std::size_t FIndex = 0;  // of the names in use
    std::shared_ptr<TFileStream> FPartial;
    std::unique_ptr<TPickupJournal> FJournal;
    std::vector<bool> FWritten;  // by descriptor index
    std::int64_t FWrittenCount = 0;
    bool FResumed = false;
};

}  // namespace brevant
