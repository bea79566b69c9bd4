#pragma once
// What a front end learns about a transfer once it has ended: one record per
// transfer, whatever way it ended.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace brevant {

enum class TTransferKind {
    Send,
    Pickup
};
enum class TTransferResult {
    Done,
    Failed,
    Cancelled
};

// One per transfer, emitted once by the coordinator when the transfer has ended
// (after the files are in place or kept), on the coordinator's thread.
// Never holds a password.
struct TTransferOutcome {
    TTransferKind Kind = TTransferKind::Send;
    std::string PickupCode;  // may be empty when a send failed before the service answered
    std::string FileName;    // the name only (sent file, or the received file's final name)
    std::string FilePath;    // full path: the source of a send, the written file of a pickup
    std::int64_t Size = 0;   // bytes of the file
    std::chrono::system_clock::time_point Started, Ended;
    std::vector<std::string> Recipients;  // send: To and Cc
    std::string Subject;                  // send
    TTransferResult Result = TTransferResult::Done;
    std::string ErrorClass;  // ClassName() of the error, empty when done or cancelled
    // What a user reads: filled in src/app/ (the error table) before the outcome
    // reaches a front end's sink; the coordinator leaves it empty.
    std::string ErrorText;
    std::exception_ptr Error;  // the error itself, for front ends that map it
    // What the transfer left for later, e.g. "kept 37 of 52 chunks; pick up the
    // same code again to continue".
    std::string Notice;
    // Pickup: the folder the file went to, or would have gone to.
    std::string Folder;
    // Pickup of several files and folders (a tar): unpacked into the folder
    // FilePath. False when the tar was kept as it arrived (asked for, or
    // refused: then UnpackError says why, FilePath is the tar, and the
    // pickup itself is done).
    bool Unpacked = false;
    std::string UnpackError;
};

// Called once per transfer on the coordinator's thread; may be empty.
using TTransferOutcomeSink = std::function<void(const TTransferOutcome&)>;

}  // namespace brevant
