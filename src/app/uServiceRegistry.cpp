#include "app/uServiceRegistry.h"

#include "base/uLogger.h"
#include "net/uUserInfoService.h"

namespace brevant {

TServiceRegistry& Registry() {
    static TServiceRegistry registry;
    return registry;
}

void ClearRegistry() {
    auto& r = Registry();
    UserInfoService().SetServices(nullptr, nullptr);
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
    SetLoggerService(nullptr);
}

}  // namespace brevant
