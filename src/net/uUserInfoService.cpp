/*
 * Keeps the last account information read from the web service, along with Loading, Ready and
 * LastError flags guarded by FLock. StartRefresh runs SyncRefresh on a thread tracked in FThreads
 * under a second lock. Finished threads are joined on the next start, and the rest in the
 * destructor. SyncRefresh copies the services under the lock, asks for the account outside it, and
 * stores either the result or a message from RefreshErrorText.
 */
#include "net/uUserInfoService.h"

#include <atomic>

#include "base/uLogger.h"
#include "utils/uAppSettings.h"

namespace brevant {

namespace {

const char* const NetworkErrorMessage = "Network error occurred, please check your Internet connection";

// What the account page and the send dialog show for a failed refresh: the
// service's or the user's message as it stands, the network message with its
// cause on the next line.
std::string RefreshErrorText(const std::exception_ptr& error) {
    try {
        // Rethrowing lets the catch order pick the text. EServiceRefusal is an EUserError and
        // shows its own message. A network failure with cause "timeout" gives the network message,
        // a line break, then "timeout".
        std::rethrow_exception(error);
    } catch (const EUserError& e) {
        return e.what();
    } catch (const ENetworkError& e) {
        const std::string cause = e.what();
        return cause.empty() ? NetworkErrorMessage : NetworkErrorMessage + ("\n" + cause);
    } catch (const EWebServiceError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return ExceptionClassName(e) + ": " + e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

// Held by shared_ptr in FThreads. The thread sets Done as its last step, so ReapFinished joins
// only threads that are about to end.
struct TUserInfoService::TRefresh {
    std::thread Thread;
    std::atomic<bool> Done{false};
};

TUserInfoService::TUserInfoService(std::shared_ptr<IWebService> webService, std::shared_ptr<TAppSettings> settings)
    : FWebService(std::move(webService)),
      FSettings(std::move(settings)) {}

void TUserInfoService::SetServices(std::shared_ptr<IWebService> webService, std::shared_ptr<TAppSettings> settings) {
    std::lock_guard guard(FLock);
    FWebService = std::move(webService);
    FSettings = std::move(settings);
}

TUserInfoService::~TUserInfoService() {
    std::vector<std::shared_ptr<TRefresh>> threads;
    {
        std::lock_guard guard(FThreadsLock);
        // Threads are taken out under the lock and joined after it is released, so no lock is held
        // while waiting.
        threads.swap(FThreads);
    }
    for (auto& refresh : threads)
        if (refresh->Thread.joinable()) refresh->Thread.join();
}

void TUserInfoService::ReapFinished() {
    std::lock_guard guard(FThreadsLock);
    for (auto it = FThreads.begin(); it != FThreads.end();) {
        if ((*it)->Done) {
            (*it)->Thread.join();
            it = FThreads.erase(it);
        } else {
            ++it;
        }
    }
}

void TUserInfoService::StartRefresh() {
    ReapFinished();
    auto refresh = std::make_shared<TRefresh>();
    std::lock_guard guard(FThreadsLock);
    // The thread captures this; the destructor joins every thread before the members go away.
    refresh->Thread = std::thread([this, raw = refresh.get()] {
        SyncRefresh();
        raw->Done = true;
    });
    FThreads.push_back(refresh);
}

void TUserInfoService::SyncRefresh() {
    std::shared_ptr<TAppSettings> settings;
    std::shared_ptr<IWebService> webService;
    {
        std::lock_guard guard(FLock);
        // Ready stays false from the start of a refresh until one succeeds. A failed refresh keeps
        // the previous FAccount but leaves Ready false.
        FReady = false;
        FLoading = true;
        ++FRunning;
        // The services are copied, so a SetServices call during a refresh cannot free them
        // mid-call.
        settings = FSettings;
        webService = FWebService;
    }
    bool ok = false;
    TQzoAccountInfo account;
    std::string error;
    try {
        if (!settings || !webService) throw Exception("Account services are not available");
        account = webService->GetAccountInfo(settings->GetString(keys::UserName), settings->GetString(keys::Password));
        ok = true;
    } catch (...) {
        const auto failure = std::current_exception();
        error = RefreshErrorText(failure);
        // The cause goes into the log, where a helper finds it.
        try {
            // Logging failures are swallowed so that SyncRefresh never throws.
            CreateLogger("TUserInfoService")
                ->Print("The account information cannot be read: %s", DescribeError(failure));
        } catch (...) {
        }
    }
    // With overlapping refreshes, the one that ends last decides the stored account and error.
    std::lock_guard guard(FLock);
    if (ok) {
        FAccount = account;
        FReady = true;
        FLastError.clear();
    } else {
        FLastError = error;
    }
    // Loading stays on while another refresh still runs.
    FLoading = --FRunning > 0;
}

std::int32_t TUserInfoService::GetRequiredAmountOfCredits(std::int64_t FileSize) const {
    std::int64_t bytesPerCredit = Account().BytesPerCredit;
    // A missing or non-positive rate falls back to 209715200 bytes per credit. The result is the
    // quotient plus one: 0 bytes costs 1 credit, and exactly 209715200 bytes costs 2.
    if (bytesPerCredit <= 0) bytesPerCredit = 209715200;
    return static_cast<std::int32_t>(FileSize / bytesPerCredit + 1);
}

bool TUserInfoService::Loading() const {
    std::lock_guard guard(FLock);
    return FLoading;
}

bool TUserInfoService::Ready() const {
    std::lock_guard guard(FLock);
    return FReady;
}

std::string TUserInfoService::LastError() const {
    std::lock_guard guard(FLock);
    return FLastError;
}

TQzoAccountInfo TUserInfoService::Account() const {
    std::lock_guard guard(FLock);
    return FAccount;
}

TUserInfoService& UserInfoService() {
    // Made on first use; at exit its destructor waits for running refreshes.
    static TUserInfoService instance;
    return instance;
}

}  // namespace brevant
