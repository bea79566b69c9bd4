/*
 * Fills the process-wide service registry at start-up. InitializeProcessObjects only makes the
 * codec registry and the CUDA object, and keeps any that already exist. ComposeServices creates
 * every service anew, points the address book and the settings at the same settings file, and
 * takes the image provider and user interactions from the options only when those factories are
 * set. It then registers the three chunk codecs into the codec registry, creating that registry
 * first when it is missing.
 */
#include "core/uCompositionRoot.h"

#include "core/uAddressBook.h"
#include "core/uApplication.h"
#include "core/uAppSettings.h"
#include "core/uFileLogger.h"
#include "core/uIniAppSettingsProvider.h"
#include "core/uServiceRegistry.h"
#include "core/uTimeCounter.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uCUDA.h"
#include "codecs/uChunkProcessor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"
#include "transfer/uJSONInfoFileStorage.h"
#include "transfer/uQzTransferManager.h"
#include "net/uIndyFtpClient.h"
#include "net/uIndyHttpClient.h"
#include "net/uQzWebServie.h"

namespace brevant {

// Can be called more than once: each object is made only when the registry has none, so an earlier
// instance is kept.
void InitializeProcessObjects() {
    auto& r = Registry();
    if (!r.ChunkProcessors) r.ChunkProcessors = std::make_shared<TChunkProcessors>();
    if (!r.CUDA) r.CUDA = std::make_shared<TCUDA>();
}

std::string SettingsFilePath() { return DataFolder() + "Settings.ini"; }

void ComposeServices(const TCompositionOptions& options) {
    auto& r = Registry();
    const std::string settingsFile = SettingsFilePath();
    MutedModules().Add("TResImageProvider");
    r.LoggerService = std::make_shared<TFileLoggerService>(LogFilePath());
    r.WebService = std::make_shared<TQzWebServie>();
    r.TransferManager = std::make_shared<TQzTransferManager>();
    if (options.CreateImageProvider) r.ImageProvider = options.CreateImageProvider();
    r.HttpClient = std::make_shared<TIndyHttpClient>();
    r.FtpClient = std::make_shared<TIndyFtpClient>();
    r.AddressBook = std::make_shared<TIniAddressBook>(settingsFile);
    // The address book and the settings both use the data folder's Settings.ini; the settings read
    // its "Brevant" section.
    r.AppSettings = std::make_shared<TAppSettings>(std::make_shared<TIniAppSettingsProvider>(settingsFile, "Brevant"));
    r.InfoFileStorage = std::make_shared<TJSONInfoFileStorage>();
    r.TimeCounter = std::make_shared<TThreadTimeCounter>();
    if (options.CreateUserInteractions) r.UserInteractions = options.CreateUserInteractions();
    // The codec registry normally exists from start-up on; make it if not.
    if (!r.ChunkProcessors) r.ChunkProcessors = std::make_shared<TChunkProcessors>();
    // The LZip codec is built without a time counter, so its compressing is not timed here. It is
    // the only codec registered with true.
    r.ChunkProcessors->Reg(std::make_shared<TLZipChunkProcessor>(), true);
    r.ChunkProcessors->Reg(std::make_shared<TAES256Encryptor>(), false);
    r.ChunkProcessors->Reg(std::make_shared<TLZipAES256Processor>(), false);
}

}  // namespace brevant
