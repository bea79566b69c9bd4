#pragma once
// The history of transfers: one JSON line per ended transfer in the data
// folder, shared by both front ends.
//
// The file is 0600 and holds no password. Each entry is appended with one
// write under a lock file, so a crash leaves at most a cut-off last line;
// when the file holds more than its cap the oldest entries are dropped by
// writing the rest to a new file that replaces the old one. Reading skips
// lines it cannot use, since another process (the other front end) writes
// the same file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/uTransferOutcome.h"

namespace brevant {

struct TTransferHistoryEntry {
    TTransferKind Kind = TTransferKind::Send;
    std::string PickupCode;
    std::string FileName;  // the name only
    std::string FilePath;  // send: the source; pickup: the written file (empty when none was written)
    std::string Folder;    // pickup: the folder it was written to
    std::int64_t Size = 0;
    std::vector<std::string> Recipients;  // send
    std::string Subject;                  // send
    std::chrono::system_clock::time_point Started, Ended;
    TTransferResult Result = TTransferResult::Done;
    std::string ErrorText;  // what the user was told
    std::string Notice;     // what was kept and how to go on

    bool operator==(const TTransferHistoryEntry&) const = default;
};

// Any thread; every call opens, works and closes the file. Instances that
// name the same file (in this process or another) may be used side by side.
class TTransferHistory {
public:
    static constexpr std::size_t DefaultMaxEntries = 1000;
    // Lines longer than this are not entries of ours.
    static constexpr std::size_t MaxLineLength = 64 * 1024;

    explicit TTransferHistory(std::string path, std::size_t maxEntries = DefaultMaxEntries);

    // "History.jsonl" in the data folder.
    static std::string DefaultPath();

    static TTransferHistoryEntry EntryOf(const TTransferOutcome& outcome);

    // Raises EInOutError when the file cannot be written.
    void Append(const TTransferOutcome& outcome);
    void Append(const TTransferHistoryEntry& entry);

    // Oldest first; damaged lines are skipped. A missing file is an empty history.
    std::vector<TTransferHistoryEntry> Read() const;

    const std::string& Path() const { return FPath; }

    // One entry as its line (without the line break), and back.
    static std::string ToJsonLine(const TTransferHistoryEntry& entry);
    static std::optional<TTransferHistoryEntry> FromJsonLine(const std::string& line);

private:
    std::string FPath;
    std::size_t FMaxEntries;
};

// Texts both front ends show: "send", "pickup"; "done", "failed", "cancelled";
// a time as "2024-05-01 14:03" in local time.
const char* TransferKindName(TTransferKind kind);
const char* TransferResultName(TTransferResult result);
std::string LocalTimeText(std::chrono::system_clock::time_point time);

}  // namespace brevant
