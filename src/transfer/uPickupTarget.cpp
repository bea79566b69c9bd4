#include "transfer/uPickupTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uTimeScope.h"
#include "platform/uPlatform.h"
#include "utils/uApplication.h"
#include "utils/uUtils.h"

namespace fs = std::filesystem;

namespace brevant {

namespace {

// How many names beside the target a pickup tries for its partial file and
// journal when another user's files hold the earlier ones.
constexpr std::size_t MaxPartialNames = 8;

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    auto ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    auto cb = fs::weakly_canonical(b, ec);
    if (ec) return false;
    return ca == cb || ca / "" == cb || ca == cb / "";
}

std::string WithoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A file this user owns and nobody else may write.
bool OwnedByUserAlone(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The free space of the folder's file system; -1 when it cannot be told.
std::int64_t FreeSpace(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

// Takes the file's whole size on the disk at once, so that a full disk shows
// before any chunk is fetched. Where the file system cannot reserve space, the
// file is filled with 0xFF instead.
void ClaimSpace(TFileStream& file, std::int64_t size) {
    if (size <= 0) return;
    // fallocate rather than posix_fallocate: the C library's fallback for
    // file systems without it writes a byte per block, which the fill does better.
    if (::fallocate(file.Handle(), 0, 0, static_cast<off_t>(size)) == 0) return;
    const int err = errno;
    if (err != EOPNOTSUPP && err != EINVAL && err != ENOSYS)
        throw EWriteError("Write error on \"" + file.FileName() + "\": " + std::strerror(err));
    file.SetPosition(0);
    PreFillStream(file, size);
}

// The process's umask, read without changing it (another thread may create
// a file meanwhile).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Moves the finished partial file to its name: over an existing file only
// when the person said so, otherwise to the first name that is still free.
void MoveIntoPlace(const std::string& partial, std::string& target, bool replace) {
    for (;;) {
        int result = replace ? std::rename(partial.c_str(), target.c_str())
                             : ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result == 0) return;
        int err = errno;
        if (!replace && (err == EINVAL || err == ENOSYS)) {
            // A file system without the no-replace rename: a link fails on an existing name too.
            if (::link(partial.c_str(), target.c_str()) == 0) {
                ::unlink(partial.c_str());
                return;
            }
            err = errno;
        }
        if (!replace && err == EEXIST) {
            target = MakeUniqueFileName(target);
            continue;
        }
        throw EInOutError("Cannot move \"" + partial + "\" to \"" + target + "\". " + std::strerror(err));
    }
}

// Removes what this user has at the name, so that a new file can be made
// there; false when something of another user's is there.
bool ClearName(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    if (st.st_uid != ::geteuid()) return false;
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::string PickupFolder(const std::string& chosenFolder) {
    const std::string dataFolder = DataFolder();
    if (!chosenFolder.empty() && !SameFolder(chosenFolder, dataFolder)) return WithoutTrailingSeparator(chosenFolder);
    const std::string downloads = GetDownloadsFolder();
    if (!downloads.empty() && !SameFolder(downloads, dataFolder)) return WithoutTrailingSeparator(downloads);
    throw EUserError("There is no folder to download into: please choose a download folder in the settings.");
}

void EnsurePickupFolder(const std::string& folder, ILogger& log) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    fs::path made;
    for (const auto& part : fs::path(folder)) {
        made /= part;
        if (fs::exists(made, ec)) continue;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            throw EFCreateError("Cannot create the folder \"" + made.string() + "\". " + std::strerror(errno));
    }
    log.Print("The download folder %s is made", folder);
}

// --- TPickupFiles ------------------------------------------------------------

TPickupFiles::TPickupFiles(std::string target, TPickupJournalHeader header, std::shared_ptr<ILogger> log)
    : FTarget(std::move(target)),
      FHeader(std::move(header)),
      FLog(std::move(log)),
      FWritten(static_cast<std::size_t>(std::max<std::int64_t>(FHeader.ChunksCount, 0)), false) {}

std::string TPickupFiles::PartialName(std::size_t index) const {
    return index == 0 ? FTarget + PartialFileSuffix : fmt::sprintf("%s.%d%s", FTarget, index, PartialFileSuffix);
}

std::string TPickupFiles::JournalName(std::size_t index) const {
    return index == 0 ? FTarget + JournalFileSuffix : fmt::sprintf("%s.%d%s", FTarget, index, JournalFileSuffix);
}

void TPickupFiles::Open(const std::string& folder, std::shared_ptr<ITimeCounter> timeCounter) {
    std::string firstWhy;
    for (std::size_t i = 0; i < MaxPartialNames; ++i) {
        std::string why;
        if (TryResume(i, why)) return;
        if (i == 0) firstWhy = why;
    }
    if (!firstWhy.empty()) FLog->Print("Starting the pickup afresh: %s", firstWhy);
    for (std::size_t i = 0; i < MaxPartialNames; ++i)
        if (TryStartAfresh(i, folder, timeCounter)) return;
    throw EUserError("Another user's files hold every name beside \"" + FTarget +
                     "\" that this pickup could write to. Please choose another download folder.");
}

// Takes up what an earlier pickup left at the names when it is this user's,
// this pickup's and intact; why says why not otherwise.
bool TPickupFiles::TryResume(std::size_t index, std::string& why) {
    const std::string partial = PartialName(index);
    struct stat st {};
    if (::lstat(partial.c_str(), &st) != 0) {
        why = errno == ENOENT ? "" : std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "the partial file is not a regular file";
        return false;
    }
    if (!OwnedByUserAlone(st)) {
        why = "the partial file is another user's, or others may write it";
        return false;
    }
    // Held from here on: another pickup into the same file is asked about, never written over.
    FPartial = OpenFileWithRetry(partial, TFileMode::fmOpenWrite);
    if (::fstat(FPartial->Handle(), &st) != 0 || !OwnedByUserAlone(st) || st.st_size != FHeader.FileSize) {
        why = "the partial file does not have the transfer's size";
        FPartial.reset();
        return false;
    }
    std::vector<std::int64_t> chunks;
    FJournal = TPickupJournal::Resume(JournalName(index), FHeader, chunks, why);
    if (!FJournal) {
        FPartial.reset();
        return false;
    }
    for (const std::int64_t k : chunks) FWritten[static_cast<std::size_t>(k)] = true;
    FWrittenCount = static_cast<std::int64_t>(chunks.size());
    FIndex = index;
    FResumed = true;
    return true;
}

bool TPickupFiles::TryStartAfresh(std::size_t index, const std::string& folder,
                                  const std::shared_ptr<ITimeCounter>& timeCounter) {
    const std::string partial = PartialName(index);
    const std::string journal = JournalName(index);
    if (!ClearName(partial) || !ClearName(journal)) {
        FLog->Print("Not using %s: another user's file is there", partial);
        return false;
    }
    FIndex = index;
    std::fill(FWritten.begin(), FWritten.end(), false);
    FWrittenCount = 0;
    // Readable by the user alone while it arrives.
    FPartial = std::make_shared<TFileStream>(partial, TFileMode::fmCreateNew, 0600);
    const std::int64_t freeSpace = FreeSpace(folder);
    if (freeSpace >= 0 && freeSpace < FHeader.FileSize)
        throw EUserError(fmt::sprintf("There is not enough free space in \"%s\" to receive \"%s\": %s needed, %s free.",
                                      folder + "/", fs::path(FTarget).filename().string(),
                                      FormatFileSize(FHeader.FileSize), FormatFileSize(freeSpace)));
    {
        TTimeScope disk(timeCounter, tgDiskIO);
        ClaimSpace(*FPartial, FHeader.FileSize);
    }
    FJournal = TPickupJournal::Create(journal, FHeader);
    return true;
}

void TPickupFiles::Record(std::int64_t chunk) {
    FJournal->Record(chunk);
    FWritten[static_cast<std::size_t>(chunk)] = true;
    ++FWrittenCount;
}

std::string TPickupFiles::KeepOrRemove(bool keepNothing) {
    // Only names this pickup opened: never another one's partial file.
    if (!FPartial) return "";
    FPartial.reset();
    const bool journaled = FJournal != nullptr;
    FJournal.reset();
    if (journaled && FWrittenCount > 0 && !keepNothing) {
        const std::string text = fmt::sprintf("kept %d of %d chunks; pick up the same code again to continue",
                                              FWrittenCount, static_cast<std::int64_t>(FWritten.size()));
        FLog->Print("%s", text);
        return text;
    }
    const std::string partial = PartialName(FIndex);
    ::unlink(JournalName(FIndex).c_str());
    if (::unlink(partial.c_str()) == 0) FLog->Print("The unfinished file %s is removed", partial);
    return "";
}

void TPickupFiles::Complete(std::string& target, bool replace, bool withPassword) {
    // On the disk and closed without an error before it counts as received.
    FPartial->Flush();
    if (!withPassword) {
        const mode_t mode = 0666 & ~CurrentUmask();
        if (::fchmod(FPartial->Handle(), mode) != 0)
            FLog->Print("The mode of %s cannot be set: %s", FPartial->FileName(), std::string(std::strerror(errno)));
    }
    FPartial->Close();
    MoveIntoPlace(PartialName(FIndex), target, replace);
    FPartial.reset();
    FJournal.reset();
    const std::string journal = JournalName(FIndex);
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
        FLog->Print("The journal %s cannot be removed: %s", journal, std::string(std::strerror(errno)));
}

}  // namespace brevant
