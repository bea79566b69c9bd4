#pragma once
// The frame both coordinators run in: state, whole-transfer timing, the
// closing log line, the one outcome of the transfer.

#include <cstdint>
#include <memory>
#include <string>

#include "base/uLogger.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uTransferOutcome.h"
#include "transfer/uTransferThread.h"

namespace brevant {

// Made and started by the manager; runs on its own thread, which the manager joins.
class TQzCoordinator : public TTransferThread {
public:
    TQzTransferManager* TM = nullptr;  // not owned; outlives the coordinator
    TTransferServices Services;
    TTransferOutcomeSink OnEnd;  // may be empty

protected:
    TQzCoordinator(std::string ClassName, TTransferManagerState WorkState, std::string DoneVerb, TTransferKind Kind);
    void Execute() final;
    // The transfer's steps; what they learn about the transfer goes into FOutcome.
    virtual void DoWork() = 0;

    std::shared_ptr<ILogger> Log;
    // The coordinator's own; handed to OnEnd once the transfer has ended.
    TTransferOutcome FOutcome;

private:
    // Cancel notices of earlier uploads that could not reach the service go
    // before this transfer's first request.
    void SendKeptCancelNotices();
    void Emit(const std::exception_ptr& error);

    std::string FClassName;
    TTransferManagerState FWorkState;
    std::string FDoneVerb;
};

// The closing line of a transfer: "Done. <Verb> %d bytes in %d ms @ %.2f Kb/sec",
// with allTime + 1 ms.
std::string TransferDoneText(const std::string& Verb, std::int64_t TotalBytes, std::uint32_t AllTime);

}  // namespace brevant
