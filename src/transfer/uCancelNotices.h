#pragma once
// Cancel notices of uploads that the service could not be told of. The
// service charges an upload when it hands out the account and gives the
// credits back only when it hears that the upload was cancelled: a notice
// lost to a network failure would cost the sender those credits. So it is
// kept here until the service answers again.
//
// One JSON line per upload in a file of the data folder (0600): its pickup
// code, the file's name and when it was cancelled; never a password. Every
// change rewrites the small file under a lock file beside it, so both front
// ends may use it at once.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace brevant {

class ILogger;
class IWebService;

struct TPendingCancel {
    std::string PickupCode;
    std::string FileName;  // for the user and the log
    std::chrono::system_clock::time_point Since;

    bool operator==(const TPendingCancel&) const = default;
};

// Any thread; each call opens, works and closes the file.
class TCancelNotices {
public:
    // More than this many waiting notices (a service gone for good) and the
    // oldest are dropped.
    static constexpr std::size_t MaxPending = 200;

    explicit TCancelNotices(std::string path);

    // Raises EInOutError when the file cannot be written. A code already
    // waiting is not added twice.
    void Add(const TPendingCancel& notice);
    // Oldest first; lines that are not notices of ours are skipped. A missing
    // file holds none.
    std::vector<TPendingCancel> Pending() const;

    // Tells the service of each waiting notice, oldest first, under the
    // network cancel check of the calling thread. A notice the service took
    // is removed; the first that cannot reach it ends the round and keeps
    // itself and the rest for the next one. Returns the notices delivered.
    std::vector<TPendingCancel> SendPending(IWebService& service, ILogger* log);

    const std::string& Path() const { return FPath; }

    // The sentence that tells the user a notice was kept.
    static std::string KeptText(const std::string& fileName);
    // The sentence that tells the user a kept notice reached the service.
    static std::string DeliveredText(const TPendingCancel& notice);

private:
    void Remove(const std::vector<std::string>& codes);

    std::string FPath;
};

}  // namespace brevant
