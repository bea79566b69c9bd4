#include "core/uCompositionRoot.h"

#include "core/uApplication.h"
#include "core/uAppSettings.h"
#include "core/uFileLogger.h"
#include "core/uIniAppSettingsProvider.h"
#include "core/uServiceRegistry.h"
#include "core/uTimeCounter.h"

namespace brevant {

std::string SettingsFilePath() { return DataFolder() + "Settings.ini"; }

void ComposeServices(const TCompositionOptions& options) {
    auto& r = Registry();
    const std::string settingsFile = SettingsFilePath();
    MutedModules().Add("TResImageProvider");
    r.LoggerService = std::make_shared<TFileLoggerService>(LogFilePath());
    // WebService: TQzWebServie
    // TransferManager: TQzTransferManager
    if (options.CreateImageProvider) r.ImageProvider = options.CreateImageProvider();
    // HttpClient: TIndyHttpClient
    // FtpClient: TIndyFtpClient
    // AddressBook: TIniAddressBook on settingsFile
    r.AppSettings = std::make_shared<TAppSettings>(std::make_shared<TIniAppSettingsProvider>(settingsFile, "Brevant"));
    // InfoFileStorage: TJSONInfoFileStorage
    r.TimeCounter = std::make_shared<TThreadTimeCounter>();
    if (options.CreateUserInteractions) r.UserInteractions = options.CreateUserInteractions();
    // Chunk codecs, in lookup order: TLZipChunkProcessor (default), TAES256Encryptor, TLZipAES256Processor
}

}  // namespace brevant
