#pragma once
// What one transfer came to, handed once to the front end's sink when it has ended.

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
    std::string ErrorClass;    // ClassName() of the error, empty when done or cancelled
    std::string ErrorText;     // what a user reads: filled in src/app/ (the error table) before the
                               // outcome reaches a front end's sink; the coordinator leaves it empty
    std::exception_ptr Error;  // the error itself, for front ends that map it
    std::string Notice;        // e.g. "kept 37 of 52 chunks; pick up the same code again to continue"
};
using TTransferOutcomeSink = std::function<void(const TTransferOutcome&)>;

}  // namespace brevant
