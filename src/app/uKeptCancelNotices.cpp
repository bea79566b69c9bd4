/*
 * Sends the kept cancel notices from a thread started in the constructor and joined in the
 * destructor. The thread shares only FStop with its owner. Once FStop is set or 30 seconds have
 * passed, the network cancel scope's test returns true.
 */
#include "app/uKeptCancelNotices.h"

#include <chrono>

#include "app/uServiceRegistry.h"
#include "base/uLogger.h"
#include "net/uIndyUtils.h"
#include "net/uWebService.h"
#include "utils/uApplication.h"

namespace brevant {

std::string CancelNoticesPath() { return DataFolder() + "PendingCancels.jsonl"; }

TCancelNoticeRound::TCancelNoticeRound(TDelivered onDelivered) {
    auto service = Registry().WebService;
    // Without a web service no thread is started, and Wait and the destructor find nothing to
    // join.
    if (!service) return;
    FThread = std::thread([this, service, onDelivered = std::move(onDelivered)] {
        auto log = CreateLogger("TCancelNoticeRound");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        TNetCancelScope scope([this, deadline] { return FStop.load() || std::chrono::steady_clock::now() > deadline; });
        try {
            TCancelNotices notices(CancelNoticesPath());
            for (const auto& notice : notices.SendPending(*service, log.get()))
                if (onDelivered) onDelivered(notice);
        } catch (const std::exception& e) {
            // A failure ends only this round; it is logged and not passed to the error handler.
            log->Print("The kept cancel notices cannot be sent: %s", std::string(e.what()));
        }
    });
}

TCancelNoticeRound::~TCancelNoticeRound() {
    FStop = true;
    Wait();
}

void TCancelNoticeRound::Wait() {
    if (FThread.joinable()) FThread.join();
}

}  // namespace brevant
