/*
 * Runs the shared frame of a transfer on the coordinator's thread. Execute resets the timers, sets
 * the manager's work state, sends kept cancel notices, then runs the subclass's DoWork under a
 * cancel scope tied to stop requests and the manager's cancel flag. Any exception from these steps
 * is captured and passed to Emit. Emit marks FOutcome cancelled or failed, returns the manager to
 * idle, then hands the outcome to OnEnd.
 */
#include "transfer/uQzCoordinator.h"

#include <utility>

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uTimeCounter.h"
#include "net/uIndyUtils.h"
#include "transfer/uCancelNotices.h"

namespace brevant {

std::string TransferDoneText(const std::string& Verb, std::int64_t TotalBytes, std::uint32_t AllTime) {
    // The added millisecond keeps the divisor above zero: AllTime 0 gives t = 1, and 2048 bytes in
    // AllTime 1023 gives 1024 ms at 2.00.
    const std::int64_t t = static_cast<std::int64_t>(AllTime) + 1;
    return fmt::sprintf("Done. %s %d bytes in %d ms @ %.2f Kb/sec", Verb, TotalBytes, t,
                        static_cast<double>(TotalBytes) / static_cast<double>(t));
}

TQzCoordinator::TQzCoordinator(std::string ClassName, TTransferManagerState WorkState, std::string DoneVerb,
                               TTransferKind Kind)
    : Log(CreateLogger(ClassName)),
      FClassName(std::move(ClassName)),
      FWorkState(WorkState),
      FDoneVerb(std::move(DoneVerb)) {
    FOutcome.Kind = Kind;
}

void TQzCoordinator::Execute() {
    FOutcome.Started = std::chrono::system_clock::now();
    std::exception_ptr error;
    try {
        auto timeCounter = Services.TimeCounter;
        if (timeCounter) timeCounter->ResetAll();
        TM->SetState(FWorkState);
        TM->SetTransferred(0);
        // Runs before DoWork's first request, so the notices reach the service first.
        SendKeptCancelNotices();
        TTimePart all;
        if (timeCounter) timeCounter->Start(tgAll, all);
        TNetCancelScope cancel([this] { return StopRequested() || TM->Canceled(); });
        DoWork();
        if (timeCounter) timeCounter->Stop(all);
        const std::uint32_t allTime = timeCounter ? timeCounter->GetTime(tgAll) : 0;
        Log->Print(TransferDoneText(FDoneVerb, TM->GetTotalBytes(), allTime));
    } catch (...) {
        error = std::current_exception();
    }
    // Reached on success and on every failure, so the manager always goes back to idle.
    Emit(error);
}

void TQzCoordinator::SendKeptCancelNotices() {
    if (!Services.CancelNotices || !Services.WebService) return;
    // Brief: the transfer waits for it, and a service that does not answer
    // now fails the transfer by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Replaces the broad cancel rule for this step only: after three seconds the step stops
    // waiting.
    TNetCancelScope brief(
        [this, deadline] { return StopRequested() || TM->Canceled() || std::chrono::steady_clock::now() > deadline; });
    try {
        for (const auto& notice : Services.CancelNotices->SendPending(*Services.WebService, Log.get()))
            TM->AddNotice(TCancelNotices::DeliveredText(notice));
    } catch (const std::exception& e) {
        Log->Print("The kept cancel notices cannot be read: %s", std::string(e.what()));
    }
}

void TQzCoordinator::Emit(const std::exception_ptr& error) {
    FOutcome.Ended = std::chrono::system_clock::now();
    // A silent abort counts as a cancel: no Error is kept and nothing is logged.
    if (error && IsSilentAbort(error)) {
        FOutcome.Result = TTransferResult::Cancelled;
    } else if (error) {
        FOutcome.Result = TTransferResult::Failed;
        FOutcome.Error = error;
        try {
            // Rethrown only to read the exception's class name for the outcome.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            FOutcome.ErrorClass = ExceptionClassName(e);
        } catch (...) {
            FOutcome.ErrorClass = "Unknown error";
        }
        Log->Print(DescribeError(error));
    }
    // Idle before the front end hears of it: what it does next may start the next transfer.
    TM->TransferEnded();
    if (!OnEnd) return;
    // A throwing sink must not escape the thread, so its failure is only logged, and even that
    // logging is guarded.
    try {
        OnEnd(FOutcome);
    } catch (...) {
        try {
            Log->Print("The outcome of the transfer could not be reported: " + DescribeError(std::current_exception()));
        } catch (...) {
        }
    }
}

}  // namespace brevant
