#pragma once
// The process-wide services. Every entry is set once by the composition root
// (or by a test) before any worker thread starts, and only read afterwards.

#include <memory>

namespace brevant {

class ILoggerService;
class IWebService;
class ITransferManager;
class IImageProvider;
class IHttpClient;
class IFtpClient;
class IAddressBook;
class TAppSettings;
class IInfoFileStorage;
class ITimeCounter;
class IUserInteractions;
class TChunkProcessors;
class TCUDA;

struct TServiceRegistry {
    std::shared_ptr<ILoggerService> LoggerService;
    std::shared_ptr<IWebService> WebService;
    std::shared_ptr<ITransferManager> TransferManager;
    std::shared_ptr<IImageProvider> ImageProvider;
    std::shared_ptr<IHttpClient> HttpClient;
    std::shared_ptr<IFtpClient> FtpClient;
    std::shared_ptr<IAddressBook> AddressBook;
    std::shared_ptr<TAppSettings> AppSettings;
    std::shared_ptr<IInfoFileStorage> InfoFileStorage;
    std::shared_ptr<ITimeCounter> TimeCounter;
    std::shared_ptr<IUserInteractions> UserInteractions;
    std::shared_ptr<TChunkProcessors> ChunkProcessors;
    std::shared_ptr<TCUDA> CUDA;
};

TServiceRegistry& Registry();

// Releases the entries in the reverse order of their creation, and the
// logging service that CreateLogger uses.
void ClearRegistry();

}  // namespace brevant
