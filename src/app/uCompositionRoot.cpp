#include "app/uCompositionRoot.h"

#include <algorithm>
#include <cstdlib>

#include "app/uErrorHandler.h"
#include "app/uKeptCancelNotices.h"
#include "app/uServiceRegistry.h"
#include "base/uFileLogger.h"
#include "base/uStrings.h"
#include "base/uTimeCounter.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uCUDA.h"
#include "codecs/uChunkProcessor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"
#include "net/uIndyFtpClient.h"
#include "net/uIndyHttpClient.h"
#include "net/uQzWebServie.h"
#include "net/uUserInfoService.h"
#include "transfer/uJSONInfoFileStorage.h"
#include "transfer/uQzTransferManager.h"
#include "utils/uAddressBook.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uIniAppSettingsProvider.h"

namespace brevant {

void InitializeProcessObjects() {
    auto& r = Registry();
    if (!r.ChunkProcessors) r.ChunkProcessors = std::make_shared<TChunkProcessors>();
    if (!r.CUDA) r.CUDA = std::make_shared<TCUDA>();
    UserInfoService();  // its services are given by ComposeServices
}

std::string SettingsFilePath() { return DataFolder() + "Settings.ini"; }

// The services below are made after the ones that use them (the fixed order):
// those get a function that reads the registry when they need the service.
namespace {

// Test-only: BREVANT_TEST_RETRY_PAUSE_MS makes the pauses between a chunk's
// tries that long, twice and four times that, so that the fault tests run in
// seconds; the usual pauses otherwise.
TChunkRetryPolicy ChunkRetryPolicy() {
    TChunkRetryPolicy policy;
    const char* value = std::getenv("BREVANT_TEST_RETRY_PAUSE_MS");
    const auto ms = value ? ParseInt64(value) : std::nullopt;
    if (!ms || *ms < 0) return policy;
    for (std::size_t i = 0; i < policy.Pauses.size(); ++i)
        policy.Pauses[i] = std::chrono::milliseconds(std::min<std::int64_t>(*ms, 60000) << i);
    return policy;
}

TTransferServices TransferServicesFromRegistry() {
    const auto& r = Registry();
    TTransferServices s;
    s.WebService = r.WebService;
    s.FtpClient = r.FtpClient;
    s.AppSettings = r.AppSettings;
    s.InfoFileStorage = r.InfoFileStorage;
    s.TimeCounter = r.TimeCounter;
    s.UserInteractions = r.UserInteractions;
    s.ChunkProcessors = r.ChunkProcessors;
    s.ChunkRetry = ChunkRetryPolicy();
    s.CancelNotices = std::make_shared<TCancelNotices>(CancelNoticesPath());
    return s;
}

TProxyChoice ProxyFromRegistry() {
    auto settings = Registry().AppSettings;
    return settings ? ProxyChoiceOf(*settings) : TProxyChoice{};
}

}  // namespace

void ComposeServices(const TCompositionOptions& options) {
    auto& r = Registry();
    const std::string settingsFile = SettingsFilePath();
    MutedModules().Add("TResImageProvider");
    r.LoggerService = std::make_shared<TFileLoggerService>(LogFilePath());
    SetLoggerService(r.LoggerService);
    // The deployment's values as they stand now: the network layer reads no global.
    const TDeployment deployment = Deployment();
    r.WebService = std::make_shared<TQzWebServie>(TQzWebServie::THttpClientSource([] { return Registry().HttpClient; }),
                                                  deployment);
    r.TransferManager = std::make_shared<TQzTransferManager>(TransferServicesFromRegistry);
    if (options.CreateImageProvider) r.ImageProvider = options.CreateImageProvider();
    r.HttpClient = std::make_shared<TIndyHttpClient>(ProxyFromRegistry, deployment.CACertFile);
    r.FtpClient = std::make_shared<TIndyFtpClient>(ProxyFromRegistry);
    r.AddressBook = std::make_shared<TIniAddressBook>(settingsFile);
    r.AppSettings = std::make_shared<TAppSettings>(std::make_shared<TIniAppSettingsProvider>(settingsFile, "Brevant"));
    r.InfoFileStorage = std::make_shared<TJSONInfoFileStorage>();
    r.TimeCounter = std::make_shared<TThreadTimeCounter>();
    if (options.CreateUserInteractions) r.UserInteractions = options.CreateUserInteractions();
    // The codec registry normally exists from start-up on; make it if not.
    if (!r.ChunkProcessors) r.ChunkProcessors = std::make_shared<TChunkProcessors>();
    TCipherServices cipher;
    cipher.TimeCounter = r.TimeCounter;
    cipher.CUDA = r.CUDA;
    cipher.UseGPU = [settings = std::weak_ptr<TAppSettings>(r.AppSettings)] {
        auto s = settings.lock();
        return s && s->GetBool(keys::UseCUDA);
    };
    r.ChunkProcessors->Reg(std::make_shared<TLZipChunkProcessor>(r.TimeCounter), true);
    r.ChunkProcessors->Reg(std::make_shared<TAES256Encryptor>(cipher), false);
    r.ChunkProcessors->Reg(std::make_shared<TLZipAES256Processor>(cipher), false);
    UserInfoService().SetServices(r.WebService, r.AppSettings);
}

}  // namespace brevant
