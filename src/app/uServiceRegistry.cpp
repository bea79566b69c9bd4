#include "app/uServiceRegistry.h"

#include "base/uLogger.h"

namespace brevant {

TServiceRegistry& Registry() {
    static TServiceRegistry registry;
    return registry;
}

void ClearRegistry() {
    auto& r = Registry();
    // The manager goes first: it waits for running transfers, which still use the others.
    r.TransferManager.reset();
    r.UserInteractions.reset();
    r.TimeCounter.reset();
    r.InfoFileStorage.reset();
    r.AppSettings.reset();
    r.AddressBook.reset();
    r.FtpClient.reset();
    r.HttpClient.reset();
    r.ImageProvider.reset();
    r.WebService.reset();
    r.CUDA.reset();
    r.ChunkProcessors.reset();
    r.LoggerService.reset();
}

void TMutedModules::Add(const std::string& name) {
    std::lock_guard lock(FLock);
    FNames.insert(name);
}

void TMutedModules::Remove(const std::string& name) {
    std::lock_guard lock(FLock);
    FNames.erase(name);
}

bool TMutedModules::Contains(const std::string& name) const {
    std::lock_guard lock(FLock);
    return FNames.count(name) != 0;
}

void TMutedModules::Clear() {
    std::lock_guard lock(FLock);
    FNames.clear();
}

TMutedModules& MutedModules() {
    static TMutedModules muted;
    return muted;
}

namespace {
class TNullLogger : public ILogger {
public:
    using ILogger::Print;
    void Print(const std::string&) override {}
};
}  // namespace

std::shared_ptr<ILogger> CreateLogger(const std::string& name) {
    if (auto service = Registry().LoggerService) return service->CreateLogger(name);
    return std::make_shared<TNullLogger>();
}

}  // namespace brevant
