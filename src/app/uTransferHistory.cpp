/*
 * Keeps a capped log of finished transfers, one JSON object per line. EntryOf turns an outcome
 * into an entry, and ToJsonLine and FromJsonLine convert entries to and from text. Append adds a
 * line under a lock file, then cuts the file to the newest FMaxEntries lines. Read returns every
 * line that parses and skips the rest. Times are stored as UTC text, and LocalTimeText formats a
 * time for display.
 */
#include "app/uTransferHistory.h"

#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/uExceptions.h"
#include "utils/uApplication.h"
#include "utils/uPrivateFile.h"

namespace brevant {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Another process's file could be anything; nothing larger is read whole.
constexpr std::size_t MaxFileSize = 64ull * 1024 * 1024;

// Copies key into value when it is present and of the right kind. It returns false only for a
// present key of the wrong type, so a missing key leaves the default. A non-string T needs an
// integer: "size": 1.5 or "size": "12" rejects the line.
template <typename T>
bool Take(const json& object, const char* key, T& value) {
    auto it = object.find(key);
    if (it == object.end()) return true;  // absent: the default
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else {
        if (!it->is_number_integer()) return false;
    }
    value = it->get<T>();
    return true;
}

}  // namespace

const char* TransferKindName(TTransferKind kind) { return kind == TTransferKind::Pickup ? "pickup" : "send"; }

const char* TransferResultName(TTransferResult result) {
    switch (result) {
        case TTransferResult::Done: return "done";
        case TTransferResult::Failed: return "failed";
        case TTransferResult::Cancelled: return "cancelled";
    }
    // A value outside the three cases is written as "failed".
    return "failed";
}

std::string LocalTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r uses the process's time zone and writes into local rather than a shared buffer.
    localtime_r(&t, &local);
    char text[32];
    // The result has 16 characters, minutes without seconds, well inside the 32-byte buffer.
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
    return text;
}

TTransferHistory::TTransferHistory(std::string path, std::size_t maxEntries)
    : FPath(std::move(path)),
      FMaxEntries(maxEntries == 0 ? 1 : maxEntries) {}

std::string TTransferHistory::DefaultPath() { return DataFolder() + "History.jsonl"; }

TTransferHistoryEntry TTransferHistory::EntryOf(const TTransferOutcome& outcome) {
    TTransferHistoryEntry e;
    e.Kind = outcome.Kind;
    e.PickupCode = outcome.PickupCode;
    e.FileName = outcome.FileName;
    e.FilePath = outcome.FilePath;
    // With no name given, the file name is taken from the path's last part: "/tmp/x/a.pdf" gives
    // "a.pdf".
    if (e.FileName.empty() && !e.FilePath.empty()) e.FileName = fs::path(e.FilePath).filename().string();
    // Only a pickup gets a folder; when the outcome names none, the file's parent folder is used.
    if (outcome.Kind == TTransferKind::Pickup)
        e.Folder = !outcome.Folder.empty() || outcome.FilePath.empty()
                       ? outcome.Folder
                       : fs::path(outcome.FilePath).parent_path().string();
    e.Size = outcome.Size;
    // Recipients and subject are kept only for sends; a pickup's entry leaves them empty.
    if (outcome.Kind == TTransferKind::Send) {
        e.Recipients = outcome.Recipients;
        e.Subject = outcome.Subject;
    }
    e.Started = outcome.Started;
    e.Ended = outcome.Ended;
    e.Result = outcome.Result;
    e.ErrorText = outcome.ErrorText;
    e.Notice = outcome.Notice;
    return e;
}

std::string TTransferHistory::ToJsonLine(const TTransferHistoryEntry& e) {
    json j;
    j["kind"] = TransferKindName(e.Kind);
    j["code"] = e.PickupCode;
    j["file"] = e.FileName;
    j["path"] = e.FilePath;
    if (e.Kind == TTransferKind::Pickup) j["folder"] = e.Folder;
    j["size"] = e.Size;
    if (e.Kind == TTransferKind::Send) {
        j["recipients"] = e.Recipients;
        j["subject"] = e.Subject;
    }
    j["started"] = UtcTimeText(e.Started);
    j["ended"] = UtcTimeText(e.Ended);
    j["result"] = TransferResultName(e.Result);
    // An empty error or notice is left out of the line and reads back as empty.
    if (!e.ErrorText.empty()) j["error"] = e.ErrorText;
    if (!e.Notice.empty()) j["notice"] = e.Notice;
    // Names that are not valid UTF-8 are kept readable rather than refused.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<TTransferHistoryEntry> TTransferHistory::FromJsonLine(const std::string& line) {
    // Overlong lines are refused before any parsing.
    if (line.size() > MaxLineLength) return std::nullopt;
    // Parsing with exceptions turned off gives a discarded value for bad JSON instead of throwing.
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    TTransferHistoryEntry e;
    std::string kind, result, started, ended;
    if (!Take(j, "kind", kind) || !Take(j, "result", result) || !Take(j, "started", started) ||
        !Take(j, "ended", ended))
        return std::nullopt;
    // An absent kind or result stays empty and fails these checks, so both are required, as are
    // both times below.
    if (kind == "send")
        e.Kind = TTransferKind::Send;
    else if (kind == "pickup")
        e.Kind = TTransferKind::Pickup;
    else
        return std::nullopt;
    if (result == "done")
        e.Result = TTransferResult::Done;
    else if (result == "failed")
        e.Result = TTransferResult::Failed;
    else if (result == "cancelled")
        e.Result = TTransferResult::Cancelled;
    else
        return std::nullopt;
    const auto startedAt = ParseUtcTime(started), endedAt = ParseUtcTime(ended);
    if (!startedAt || !endedAt) return std::nullopt;
    e.Started = *startedAt;
    e.Ended = *endedAt;
    if (!Take(j, "code", e.PickupCode) || !Take(j, "file", e.FileName) || !Take(j, "path", e.FilePath) ||
        !Take(j, "folder", e.Folder) || !Take(j, "size", e.Size) || !Take(j, "subject", e.Subject) ||
        !Take(j, "error", e.ErrorText) || !Take(j, "notice", e.Notice))
        return std::nullopt;
    // A negative size rejects the line.
    if (e.Size < 0) return std::nullopt;
    // Recipients must be an array of strings; a single non-string item rejects the whole line.
    if (auto it = j.find("recipients"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& r : *it) {
            if (!r.is_string()) return std::nullopt;
            e.Recipients.push_back(r.get<std::string>());
        }
    }
    return e;
}

void TTransferHistory::Append(const TTransferOutcome& outcome) { Append(EntryOf(outcome)); }

void TTransferHistory::Append(const TTransferHistoryEntry& entry) {
    // Writers of both front ends take turns on a lock file beside the history,
    // which itself may be replaced when it is cut down.
    TPrivateFileLock lock(FPath + ".lock");
    // The new line is appended first, then the whole file is read back to count lines. With a cap
    // of 100 and 101 lines, only the oldest line is dropped.
    AppendPrivateLine(FPath, ToJsonLine(entry));
    std::vector<std::string> lines = ReadPrivateLines(FPath, MaxFileSize);
    if (lines.size() <= FMaxEntries) return;
    // Erasing up to the end minus the cap keeps the newest FMaxEntries lines, in their order.
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(FMaxEntries));
    std::string content;
    for (const auto& l : lines) content += l + "\n";
    // The cut file replaces the old one whole, which is why the lock sits on a separate file.
    ReplacePrivateFile(FPath, content);
}

std::vector<TTransferHistoryEntry> TTransferHistory::Read() const {
    std::vector<TTransferHistoryEntry> entries;
    // Lines that do not parse are skipped without notice, so one damaged line hides only itself.
    for (const auto& line : ReadPrivateLines(FPath, MaxFileSize))
        if (auto entry = FromJsonLine(line)) entries.push_back(std::move(*entry));
    return entries;
}

}  // namespace brevant
