/*
 * Chunk threads block until the coordinator opens the gate with the account, or until their own
 * stop request wakes them.
 */
#include "transfer/uSendAccount.h"

namespace brevant {

void TAccountGate::Open(const TFTPAccountInfo& Account) {
    std::lock_guard<std::mutex> lock(FLock);
    FAccount = Account;
    FChanged.notify_all();
}

void TAccountGate::Wake() {
    { std::lock_guard<std::mutex> lock(FLock); }
    FChanged.notify_all();
}

bool TAccountGate::Wait(TFTPAccountInfo& Account, TTransferThread& Waiter) {
    Waiter.SetStopListener([this] { Wake(); });
    bool opened = false;
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FAccount.has_value() || Waiter.StopRequested(); });
        // When a stop and the account are both present, it counts as a stop, so a stopped thread
        // never logs in.
        opened = FAccount.has_value() && !Waiter.StopRequested();
        if (opened) Account = *FAccount;
    }
    // The gate may go once the wait is over: nobody wakes it any more.
    Waiter.SetStopListener(nullptr);
    return opened;
}

void TAccountRequest::Execute() { Account = FAsk(); }

}  // namespace brevant
