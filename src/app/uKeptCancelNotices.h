#pragma once
// The cancel notices kept for a service that did not answer (see
// transfer/uCancelNotices.h): where both front ends keep them, and the round
// that sends them when the program starts.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "transfer/uCancelNotices.h"

namespace brevant {

// "PendingCancels.jsonl" in the data folder.
std::string CancelNoticesPath();

// Sends the kept notices through the registry's web service on a thread of its
// own, so that a slow service holds nothing up. Made on the front end's thread
// after the services are composed; the destructor stops the round and waits
// for its thread, before the registry is cleared.
class TCancelNoticeRound {
public:
    // Called on the round's thread for each notice the service took.
    using TDelivered = std::function<void(const TPendingCancel& Notice)>;

    explicit TCancelNoticeRound(TDelivered onDelivered = {});
    ~TCancelNoticeRound();
    TCancelNoticeRound(const TCancelNoticeRound&) = delete;
    TCancelNoticeRound& operator=(const TCancelNoticeRound&) = delete;

    // Waits for the round's end (tests).
    void Wait();

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace brevant
