/*
 * Holds the process-wide logging service and the muted-module set as function-local statics made
 * on first use. CreateLogger asks whichever service is installed at that moment, so a logger made
 * before SetLoggerService stays a null logger afterwards.
 */
#include "base/uLogger.h"

namespace brevant {

namespace {

class TNullLogger : public ILogger {
public:
    using ILogger::Print;
    void Print(const std::string&) override {}
};

// A function-local static, so the lock exists on first call whatever the order of static
// initialization.
std::mutex& ServiceLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ILoggerService>& InstalledService() {
    static std::shared_ptr<ILoggerService> service;
    return service;
}

}  // namespace

void SetLoggerService(std::shared_ptr<ILoggerService> service) {
    std::lock_guard lock(ServiceLock());
    InstalledService() = std::move(service);
}

std::shared_ptr<ILoggerService> CurrentLoggerService() {
    std::lock_guard lock(ServiceLock());
    // Returns a copy taken under the lock, so the caller keeps the service alive even if it is
    // replaced meanwhile.
    return InstalledService();
}

std::shared_ptr<ILogger> CreateLogger(const std::string& name) {
    if (auto service = CurrentLoggerService()) return service->CreateLogger(name);
    return std::make_shared<TNullLogger>();
}

// Duplicate names are ignored by the set; Remove of an absent name does nothing.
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

}  // namespace brevant
