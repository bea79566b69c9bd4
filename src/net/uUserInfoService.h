#pragma once
// The last known account information, refreshed in the background, and the
// credit cost of a file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/uWebService.h"

namespace brevant {

class TAppSettings;

class TUserInfoService {
public:
    // The web service to ask and the settings that hold the account; either
    // empty, a refresh fails.
    explicit TUserInfoService(std::shared_ptr<IWebService> webService = nullptr,
                              std::shared_ptr<TAppSettings> settings = nullptr);
    // Waits for the refreshes that are still running.
    ~TUserInfoService();
    TUserInfoService(const TUserInfoService&) = delete;
    TUserInfoService& operator=(const TUserInfoService&) = delete;

    // Replaces the services; for the process-wide instance, which exists before them.
    void SetServices(std::shared_ptr<IWebService> webService, std::shared_ptr<TAppSettings> settings);

    // Runs SyncRefresh on a background thread and returns at once.
    void StartRefresh();
    // Refreshes from the web service in the calling thread; never throws.
    void SyncRefresh();
    // Credits for one copy of a file of FileSize bytes.
    std::int32_t GetRequiredAmountOfCredits(std::int64_t FileSize) const;

    bool Loading() const;
    bool Ready() const;
    std::string LastError() const;
    TQzoAccountInfo Account() const;

private:
    void ReapFinished();

    mutable std::mutex FLock;
    bool FReady = false;
    bool FLoading = false;
    std::string FLastError;
    TQzoAccountInfo FAccount;
    int FRunning = 0;  // refreshes in progress, for FLoading
    std::shared_ptr<IWebService> FWebService;
    std::shared_ptr<TAppSettings> FSettings;

    struct TRefresh;
    std::mutex FThreadsLock;
    std::vector<std::shared_ptr<TRefresh>> FThreads;
};

// The process-wide instance.
TUserInfoService& UserInfoService();

}  // namespace brevant
