#include "transfer/uQzDownloader.h"

#include <filesystem>

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "net/uIndyUtils.h"
#include "transfer/uPickupChunkRun.h"
#include "transfer/uPickupDescriptor.h"
#include "transfer/uPickupJournal.h"
#include "transfer/uPickupTarget.h"
#include "transfer/uTarUnpacker.h"
#include "transfer/uTransferErrors.h"
#include "utils/uAppSettings.h"
#include "utils/uReceivedNames.h"
#include "utils/uUserInteractions.h"
#include "utils/uUtils.h"

namespace brevant {

TQzDownloader::TQzDownloader() : TQzCoordinator("TQzDownloader", tmsDwnoading, "Downloaded", TTransferKind::Pickup) {}

void TQzDownloader::DoWork() {
    if (!Services.ChunkProcessors || !Services.AppSettings || !Services.WebService || !Services.InfoFileStorage ||
        !Services.FtpClient)
        throw Exception("The transfer services are not set up");
    FOutcome.PickupCode = DownloadFileID;
    const std::int64_t N = Services.AppSettings->GetIntEx(keys::ThreadsCount, 1, MaxThreadsCount, DefaultThreadsCount);

    const TDownloadFileInfo info = Services.WebService->GetDownloadInfo(DownloadFileID);
    auto connection = Services.FtpClient->Connect(info.FTPAccount);
    const TPickupDescriptor descriptor =
        FetchPickupDescriptor(*connection, *Services.InfoFileStorage, *Services.ChunkProcessors, info.FileSize);
    auto codec = KeyedCodec(descriptor.Codec);
    TM->SetTotalBytes(descriptor.Descriptor.FileSize);

    // The tar of several files is only on its way to their folder: it never
    // replaces a file, and nobody is asked.
    const bool unpack = Unpack && descriptor.Descriptor.IsTar();
    const bool replace = ChooseTarget(info, !unpack);
    TPickupJournalHeader header;
    header.PickupCode = DownloadFileID;
    header.Digest = DigestOfDescriptor(descriptor.Bytes);
    header.FileSize = info.FileSize;
    header.ChunksCount = descriptor.Descriptor.ChunksCount();
    TPickupFiles files(FileName, header, Log);
    try {
        OpenFiles(files, descriptor);
        TPickupChunkRun run(*TM, Services, Log, N, std::move(connection));
        run.Run(descriptor, info.FTPAccount, codec, files);
        const auto closing = run.CloseConnections();
        Finish(files, replace, codec != descriptor.Codec, info);
    } catch (...) {
        // The transfer itself is damaged: what it wrote is of no use to a later pickup.
        bool damaged = false;
        try {
            throw;
        } catch (const EDamagedTransfer&) {
            damaged = true;
        } catch (...) {
        }
        FOutcome.Notice = files.KeepOrRemove(damaged);
        if (!FOutcome.Notice.empty()) TM->AddNotice(FOutcome.Notice);
        throw;
    }
    if (unpack) UnpackTar(SafeReceivedName(info.FileName));
}

std::shared_ptr<IChunkProcerssor> TQzDownloader::KeyedCodec(const std::shared_ptr<IChunkProcerssor>& Codec) {
    auto password = AsPasswordProtected(Codec);
    if (!password) return Codec;
    std::string answer;
    // A declined prompt ends this pickup only: the sender's transfer stays
    // for the next try and for every other recipient.
    if (!TM->AskForPassword(Services.UserInteractions, answer)) {
        // Declined because the pickup is being cancelled: that is no failure.
        if (TM->Canceled()) throw EAbort("Operation aborted");
        throw EUserError("No password");
    }
    return password->WithPassword(answer);
}

bool TQzDownloader::ChooseTarget(const TDownloadFileInfo& Info, bool AskToReplace) {
    // The name comes from outside: only its last element is used, cleaned, so
    // it can never point out of the download folder nor hide in it.
    const std::string name = SafeReceivedName(Info.FileName);
    const std::string folder = PickupFolder(ChosenFolder);
    std::string chosen = ChosenFolder;
    while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
    if (!chosen.empty() && folder != chosen) Log->Print("Not downloading into the data folder %s", ChosenFolder);
    FOutcome.Folder = folder;
    EnsurePickupFolder(folder, *Log);
    FileName = folder + "/" + name;
    FOutcome.FileName = name;
    FOutcome.FilePath = FileName;
    Log->Print("Downloading into %s", FileName);
    // Only a complete, flushed file takes the target's name, so a failed or
    // cancelled pickup never leaves something that looks received, and the
    // next pickup of the same code goes on from it.
    return AskToReplace && ConfirmOverwrite(FileName);
}

void TQzDownloader::OpenFiles(TPickupFiles& Files, const TPickupDescriptor& Descriptor) {
    Files.Open(FOutcome.Folder, Services.TimeCounter);
    const std::int64_t count = Descriptor.Descriptor.ChunksCount();
    if (Files.Resumed()) {
        const std::string text = fmt::sprintf("resuming: %d of %d chunks already here", Files.WrittenCount(), count);
        Log->Print("%s", text);
        TM->AddNotice(text);
    }
    // This pickup's progress: what it fetches, not what an earlier one did.
    std::int64_t resumedBytes = 0;
    for (std::int64_t k = 0; k < count; ++k)
        if (Files.Written(k)) resumedBytes += Descriptor.ChunkSizes[static_cast<std::size_t>(k)];
    TM->SetTotalBytes(Descriptor.Descriptor.FileSize - resumedBytes);
}

void TQzDownloader::Finish(TPickupFiles& Files, bool Replace, bool WithPassword, const TDownloadFileInfo& Info) {
    const std::string planned = FileName;
    Files.Complete(FileName, Replace, WithPassword);
    if (FileName != planned) Log->Print("Received as %s", FileName);
    FOutcome.FilePath = FileName;
    FOutcome.FileName = FileName.substr(FOutcome.Folder.size() + 1);
    FOutcome.Size = Info.FileSize;
    // The file is received: a cancel that comes now is too late to stop the
    // notice, or the user would be told "cancelled" with the file in place.
    TNetCancelScope tooLate([] { return false; });
    Services.WebService->NotifyDownloadComplete(Info.FTPAccount.FTPUser);
}

void TQzDownloader::UnpackTar(const std::string& SentName) {
    const std::string tarPath = FileName;
    const std::string tarName = FOutcome.FileName;
    Log->Print("Unpacking %s", tarPath);
    TM->AddNotice("unpacking " + tarName);
    TTarUnpackOptions options;
    options.SentName = SentName;
    options.Stopped = [this] { return StopRequested() || TM->Canceled(); };
    // The unpack's own progress: the bar starts again for it.
    TM->SetTransferred(0);
    options.OnProgress = [this](std::int64_t done, std::int64_t total) {
        TM->SetTotalBytes(total);
        TM->SetTransferred(done);
    };
    try {
        const TTarUnpackResult result = TTarUnpacker(options).Unpack(tarPath);
        FOutcome.FilePath = result.Folder;
        FOutcome.FileName = std::filesystem::path(result.Folder).filename().string();
        FOutcome.Unpacked = true;
        Log->Print("Unpacked %d files and folders into %s", result.Entries, result.Folder);
        if (!result.TarRemoved) Log->Print("The unpacked tar %s cannot be removed", tarPath);
    } catch (const EUserError& e) {
        // Received, but not unpacked: the tar stays, and the user learns why.
        FOutcome.UnpackError = e.what();
        FOutcome.Notice = e.what();
        Log->Print("Not unpacked: %s", FOutcome.UnpackError);
        TM->AddNotice(FOutcome.UnpackError);
    } catch (...) {
        // Cancelled while unpacking, or a fault: the files stay together in the tar.
        FOutcome.Notice = "not unpacked; the files are kept together in \"" + tarPath + "\"";
        TM->AddNotice(FOutcome.Notice);
        throw;
    }
}

}  // namespace brevant
