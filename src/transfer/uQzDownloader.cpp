#include "transfer/uQzDownloader.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/printf.h>

#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "base/uExceptions.h"
#include "utils/uUserInteractions.h"
#include "transfer/uQzoInfoFile.h"
#include "base/uTimeScope.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

struct TDownloadSlot {
    std::shared_ptr<TDownloader> Downloader;
    TRunningThread Running;
};

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

// A chunk may decode to at most the descriptor's chunk size, and never past
// the end of the file.
std::int64_t DecodeLimit(const TQzoInfoFile& descriptor, std::int64_t offset, std::int64_t fileSize) {
    if (offset < 0 || offset > fileSize) return 0;
    return std::max<std::int64_t>(0, std::min(descriptor.ChunkSize, fileSize - offset));
}

}  // namespace

// --- target name ---------------------------------------------------------------

std::string SafeTargetName(const std::string& ServiceFileName) {
    const auto cut = ServiceFileName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? ServiceFileName : ServiceFileName.substr(cut + 1);
    bool control = false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) control = true;
    if (control) throw EUserError("The file name of this transfer holds control characters and cannot be used");
    if (name.empty() || name == "." || name == "..")
        throw EUserError("The file name of this transfer cannot be used: \"" + ServiceFileName + "\"");
    return name;
}

// --- TDownloader -------------------------------------------------------------

void TDownloader::Execute() {
    {
        TTimeScope network(TimeCounter, tgNetwork);
        if (!FtpConnection) {
            FtpConnection = FtpClient->Connect(FtpAccount);
        }
        FtpConnection->Get(ChunkName, EncodedChunk, [this](std::int64_t, std::int64_t done) {
            Progress.store(done, std::memory_order_release);
            if (StopRequested()) throw EAbort("Operation aborted");
        });
    }
    EncodedChunk.SetPosition(0);
    TTimeScope decoding(TimeCounter, tgCompressing);
    Processor->Decode(EncodedChunk, Chunk, EncodedChunk.GetSize());
    if (Chunk.GetSize() > ChunkLimit) {
        Chunk.Clear();
        throw EUserError("The transfer's info file is damaged: chunk \"" + ChunkName +
                         "\" holds more data than its place in the file allows");
    }
}

void TDownloader::ReleaseResources() {
    Chunk.Clear();
    EncodedChunk.Clear();
    FtpConnection.reset();
}

// --- TQzDownloader -----------------------------------------------------------

TQzDownloader::TQzDownloader() : TQzCoordinator("TQzDownloader", tmsDwnoading, "Downloaded") {}

void TQzDownloader::CallFinish() {
    if (auto callback = TM->OnFinishDownload()) callback(TM, FileName);
}

void TQzDownloader::DoWork() {
    auto chunkProcessors = Services.ChunkProcessors;
    auto settings = Services.AppSettings;
    auto webService = Services.WebService;
    auto infoFileStorage = Services.InfoFileStorage;
    auto ftpClient = Services.FtpClient;
    if (!chunkProcessors || !settings || !webService || !infoFileStorage || !ftpClient)
        throw Exception("The transfer services are not set up");

    const std::int64_t N = settings->GetIntEx(keys::ThreadsCount, 1, MaxThreadsCount, DefaultThreadsCount);
    std::vector<TDownloadSlot> slots(static_cast<std::size_t>(N));
    std::vector<std::unique_ptr<IFtpConnection>> connections(static_cast<std::size_t>(N));
    // Chunk threads still running when we leave (cancel, failure) are asked to
    // stop and handed to the manager, which joins them once they end.
    struct TSlotsGuard {
        std::vector<TDownloadSlot>& Slots;
        TQzTransferManager* TM;
        ~TSlotsGuard() {
            std::vector<TRunningThread> left;
            for (auto& slot : Slots) {
                if (!slot.Running.Running()) continue;
                slot.Downloader->RequestStop();
                left.push_back(std::move(slot.Running));
            }
            TM->AdoptThreads(std::move(left));
        }
    } guard{slots, TM};

    const TDownloadFileInfo info = webService->GetDownloadInfo(DownloadFileID);

    TQzoInfoFile descriptor;
    connections[0] = ftpClient->Connect(info.FTPAccount);
    {
        TMemoryStream content;
        connections[0]->Get(InfoFileName, content, nullptr);
        if (!infoFileStorage->TryParse(content.AsString(), descriptor))
            throw Exception(std::string("Can't parse info file: ") + InfoFileName);
    }

    auto codec = chunkProcessors->GetProcessor(descriptor.Processor);
    if (!codec) throw Exception(fmt::sprintf("Can't understant chunk processor \"%s\"", descriptor.Processor));

    if (auto password = AsPasswordProtected(codec)) {
        auto interactions = Services.UserInteractions;
        std::string answer;
        bool provided = false;
        if (interactions) {
            TM->SetPendingInteraction(interactions);
            try {
                // Set after the request is registered: a manager going away
                // either sees the request and declines it, or we see it going.
                if (!TM->ShuttingDown()) provided = interactions->AskForPassword(answer);
            } catch (...) {
                TM->SetPendingInteraction(nullptr);
                throw;
            }
            TM->SetPendingInteraction(nullptr);
        }
        if (!provided) {
            webService->NotifyUploadComplete(info.FTPAccount.FTPUser, true);
            throw EUserError("No password");
        }
        password->SetPassword(answer);
    }

    TM->SetTotalBytes(descriptor.FileSize);

    // The name comes from outside: only its last element is used, so it can
    // never point out of the download folder.
    const std::string name = SafeTargetName(info.FileName);
    if (info.FileSize < 0) throw EUserError("The service gave an invalid size for this transfer");
    const std::string downloadDir = settings->GetString(keys::DownloadDir);
    FileName = (downloadDir.empty() ? DataFolder() : WithTrailingSeparator(downloadDir)) + name;
    Log->Print("Downloading into %s", FileName);

    auto target = CreateFileWithPrompt(FileName);
    {
        TTimeScope disk(Services.TimeCounter, tgDiskIO);
        PreFillStream(*target, info.FileSize);
    }
    const std::int64_t fileSize = info.FileSize;

    std::int64_t next = 0;
    std::int64_t completed = 0;
    for (;;) {
        if (TM->Canceled()) {
            Log->Print("Download cancelled by user");
            for (auto& slot : slots)
                if (slot.Downloader) slot.Downloader->RequestStop();
            throw EAbort("Operation aborted");
        }

        for (std::size_t i = 0; i < slots.size(); ++i) {
            auto& slot = slots[i];
            if (slot.Downloader && slot.Downloader->Finished()) {
                slot.Running.Join();
                auto downloader = slot.Downloader;
                if (auto error = downloader->Error()) {
                    slot = TDownloadSlot();
                    for (auto& other : slots)
                        if (other.Downloader) other.Downloader->RequestStop();
                    std::rethrow_exception(error);
                }
                downloader->Chunk.SetPosition(0);
                connections[i] = std::move(downloader->FtpConnection);
                const std::int64_t size = downloader->Chunk.GetSize();
                // Bytes outside the file would grow the target or land before it.
                if (downloader->ChunkOffset < 0 || downloader->ChunkOffset > fileSize ||
                    size > fileSize - downloader->ChunkOffset) {
                    slot = TDownloadSlot();
                    for (auto& other : slots)
                        if (other.Downloader) other.Downloader->RequestStop();
                    throw EUserError(fmt::sprintf(
                        "The transfer's info file is damaged: chunk \"%s\" does not fit in the file", downloader->ChunkName));
                }
                {
                    TTimeScope disk(Services.TimeCounter, tgDiskIO);
                    target->SetPosition(downloader->ChunkOffset);
                    if (size > 0) target->WriteBuffer(downloader->Chunk.Memory(), static_cast<std::size_t>(size));
                }
                completed += size;
                slot = TDownloadSlot();
            }
            if (!slot.Downloader && next < descriptor.ChunksCount()) {
                const TQzoChunk& chunk = descriptor.Chunk(next);
                auto downloader = std::make_shared<TDownloader>();
                // The slot's connection now belongs to the chunk thread.
                downloader->FtpConnection = std::move(connections[i]);
                downloader->FtpAccount = info.FTPAccount;
                downloader->ChunkName = chunk.Name;
                downloader->ChunkOffset = chunk.Offset;
                downloader->Processor = codec;
                downloader->FtpClient = ftpClient;
                downloader->TimeCounter = Services.TimeCounter;
                downloader->ChunkLimit = DecodeLimit(descriptor, chunk.Offset, fileSize);
                slot.Downloader = downloader;
                slot.Running = TRunningThread::Start(downloader);
                ++next;
            }
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(1));

        bool anyRunning = false;
        std::int64_t transferred = completed;
        for (auto& slot : slots) {
            if (!slot.Downloader) continue;
            anyRunning = true;
            transferred += slot.Downloader->Progress.load(std::memory_order_acquire);
        }
        TM->SetTransferred(transferred);
        if (!anyRunning) break;
    }

    webService->NotifyDownloadComplete(info.FTPAccount.FTPUser);
}

}  // namespace brevant
