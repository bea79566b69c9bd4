#pragma once
// The send's account step: the service is asked for the FTP account on a
// thread of its own while the first chunks are read and encoded; the chunk
// threads wait for it only to log in.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "net/uWebService.h"
#include "transfer/uChunkThread.h"

namespace brevant {

// The FTP account the service hands out for an upload, once it has. Opened
// by the coordinator; waited for by the chunk threads. Shared by them.
class TAccountGate {
public:
    void Open(const TFTPAccountInfo& Account);
    // The account into Account; false when Waiter is asked to stop first
    // (its stop request wakes the wait).
    bool Wait(TFTPAccountInfo& Account, TTransferThread& Waiter);

private:
    void Wake();

    std::mutex FLock;
    std::condition_variable FChanged;
    std::optional<TFTPAccountInfo> FAccount;
};

// Asks the service for the upload's account: runs in a slot of the send's
// pool, so that a refusal ends the send like a failed chunk. A stop request
// does not cut the question short: a request the service has acted on gets
// its answer; Ask ends it early itself (a cancel after a grace period).
class TAccountRequest : public TChunkThread {
public:
    explicit TAccountRequest(std::function<TFTPAccountInfo()> Ask) : FAsk(std::move(Ask)) {}
    // The service's answer, once finished without an error.
    TFTPAccountInfo Account;

    std::int64_t CountedProgress() const override { return 0; }

protected:
    void Execute() override;

private:
    std::function<TFTPAccountInfo()> FAsk;
};

}  // namespace brevant
