/*
 * Turns the user's names into the source of an upload and prices it. ResolveSendSources makes the
 * paths absolute and unique. SelectSendSources measures them as one file or one tar, and
 * SetSendSource copies that into the upload record. PriceSend and CheckSendCost compare the
 * credits needed with the balance. StartSend hands the record to the manager with the
 * history-recording sink.
 */
#include "app/uSendUseCase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/uPickupUseCase.h"
#include "base/uExceptions.h"
#include "codecs/uChunkProcessor.h"
#include "net/uUserInfoService.h"
#include "transfer/uTarSource.h"
#include "transfer/uTransferManager.h"
#include "utils/uIniFile.h"
#include "utils/uSendFileCost.h"
#include "utils/uUtils.h"

namespace fs = std::filesystem;

namespace brevant {

std::vector<std::string> ResolveSendSources(const std::vector<std::string>& names, const std::string& workingFolder) {
    std::vector<std::string> paths;
    for (const auto& name : names) {
        fs::path path(name);
        std::error_code ec;
        // Relative names are joined to workingFolder first; with no working folder, fs::absolute
        // resolves them against this process's current folder.
        if (path.is_relative() && !workingFolder.empty()) path = fs::path(workingFolder) / path;
        fs::path absolute = fs::absolute(path, ec);
        // lexically_normal removes "." and ".." parts, so "a/../b.txt" and "b.txt" become one path
        // and count once. It keeps a trailing separator, which the loop below drops while leaving
        // the root "/" intact.
        if (!ec) path = absolute.lexically_normal();
        // "Holiday/" names the folder Holiday.
        std::string text = path.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        // A path whose existence cannot be checked counts as missing too.
        if (!fs::exists(fs::path(text), ec)) throw EUserError("File not found: " + text);
        // Duplicates are dropped after normalisation, and each path keeps its first position.
        if (std::find(paths.begin(), paths.end(), text) == paths.end()) paths.push_back(text);
    }
    return paths;
}

TSendSelection SelectSendSources(const std::vector<std::string>& paths) {
    if (paths.empty()) throw EUserError("Nothing to send.");
    TSendSelection selection;
    selection.Paths = paths;
    std::error_code ec;
    // A single path that is not a folder, or whose folder check fails, is handled as one file;
    // anything else becomes a tar.
    if (paths.size() == 1 && !fs::is_directory(paths.front(), ec)) {
        // One file goes as it is; reading it now says at once when it cannot be read.
        const std::string& path = paths.front();
        struct stat st {};
        // O_NONBLOCK keeps open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
        // becoming the controlling one. The file is only probed, then closed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            throw EUserError("Cannot read \"" + path + "\": " + std::strerror(errno) +
                             ". Nothing was sent; please make it readable or leave it out.");
        const bool measured = ::fstat(fd, &st) == 0;
        ::close(fd);
        // A failed fstat, a device, a socket and a FIFO all end here.
        if (!measured || !S_ISREG(st.st_mode))
            throw EUserError("\"" + path + "\" is neither a file nor a folder and cannot be sent.");
        selection.Name = fs::path(path).filename().string();
        // For a single file, Size and ContentBytes are equal, since nothing wraps it.
        selection.Size = static_cast<std::int64_t>(st.st_size);
        selection.FileCount = 1;
        selection.ContentBytes = selection.Size;
        selection.Items.push_back({selection.Name, selection.Size, false});
        return selection;
    }
    // Size is the tar's length as sent, while ContentBytes adds up only the member files' sizes.
    TTarSource tar(paths);
    selection.Tar = true;
    selection.Name = tar.Name();
    selection.Size = tar.GetSize();
    selection.Skipped = tar.Skipped();
    for (const auto& member : tar.Members()) {
        selection.Items.push_back({member.Name, member.Size, member.IsFolder});
        if (member.IsFolder) {
            // Folders only raise FolderCount; their Size is left out of ContentBytes.
            ++selection.FolderCount;
        } else {
            ++selection.FileCount;
            selection.ContentBytes += member.Size;
        }
    }
    return selection;
}

void SetSendSource(TUploadFileInfo& info, const TSendSelection& selection) {
    info.FileSize = selection.Size;
    if (selection.Tar) {
        info.FileName = selection.Name;
        info.FilePaths = selection.Paths;
    } else {
        // A single file's record carries its full path as FileName and no FilePaths. A tar's
        // record carries the tar's name and the paths to pack.
        info.FileName = selection.Paths.front();
        info.FilePaths.clear();
    }
}

std::string SendSelectionSummary(const TSendSelection& selection) {
    if (!selection.Tar) return selection.Name + ", " + FormatFileSize(selection.Size);
    auto count = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = count(selection.FileCount, "file", "files");
    // With 12 files in 3 folders this gives "12 files in 3 folders"; with one file and no folder,
    // "1 file". The size shown is ContentBytes, not the tar's length.
    if (selection.FolderCount > 0) text += " in " + count(selection.FolderCount, "folder", "folders");
    return text + ", " + FormatFileSize(selection.ContentBytes);
}

std::string SendCodecName(bool usePassword) { return usePassword ? LZipAES256ProcessorName : LZipProcessorName; }

std::string DefaultSendSubject(const std::string& path) { return fs::path(path).filename().string(); }

std::string DefaultSendSubject(const TSendSelection& selection) {
    if (!selection.Tar) return selection.Name;
    std::string name = selection.Name;
    // Only a trailing ".tar" on a longer name is cut: "Holiday.tar" gives "Holiday", while ".tar"
    // alone stays.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tar") == 0) name.resize(name.size() - 4);
    return name;
}

std::vector<std::string> RecipientList(const std::string& recipients) {
    std::vector<std::string> list;
    for (std::string line : SplitLines(recipients)) {
        // Only spaces and tabs are trimmed, and a line holding nothing else is skipped.
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const auto last = line.find_last_not_of(" \t");
        list.push_back(line.substr(first, last - first + 1));
    }
    return list;
}

TSendCost PriceSend(TUserInfoService& accounts, const std::string& recipients, std::int64_t fileSize) {
    // The account is refreshed only once at least one recipient line is counted.
    const int addressed = CountRecipientLines(recipients);
    if (addressed == 0) throw EUserError("Please, enter at least one e-mail address into the \"To\" field!");
    accounts.SyncRefresh();
    if (!accounts.LastError().empty()) throw EUserError(accounts.LastError());
    TSendCost cost;
    // Each addressed recipient pays the full price of the file: 3 recipients at 5 credits each
    // need 15.
    cost.Required = std::max(addressed, 1) * static_cast<std::int64_t>(accounts.GetRequiredAmountOfCredits(fileSize));
    cost.Balance = accounts.Account().CreditsCount;
    return cost;
}

void CheckSendCost(const TSendCost& cost) {
    // A balance equal to the cost is enough.
    if (cost.Enough()) return;
    throw EUserError("Your balance is too low to send this file: " + CreditsText(cost.Required) + " required, " +
                     CreditsText(cost.Balance) + " available.");
}

void StartSend(ITransferManager& manager, const TUploadFileInfo& info, TTransferOutcomeSink onEnd) {
    // Unlike a pickup, a send's outcome gets no folder filled in; it is only recorded and given
    // its ErrorText.
    manager.StartUpload(info, RecordedOutcomeSink(std::move(onEnd)));
}

}  // namespace brevant
