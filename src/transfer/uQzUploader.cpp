#include "transfer/uQzUploader.h"

#include <chrono>
#include <filesystem>

#include "base/uExceptions.h"
#include "base/uTimeScope.h"
#include "net/uIndyUtils.h"
#include "transfer/uCancelNotices.h"
#include "transfer/uSendChunkRun.h"
#include "transfer/uSendSource.h"
#include "utils/uAppSettings.h"
#include "utils/uIniFile.h"
#include "utils/uUtils.h"

namespace brevant {

TQzUploader::TQzUploader() : TQzCoordinator("TQzUploader", tmsUploading, "Uploaded", TTransferKind::Send) {}

void TQzUploader::DoWork() {
    if (!Services.ChunkProcessors || !Services.AppSettings || !Services.WebService || !Services.InfoFileStorage ||
        !Services.FtpClient)
        throw Exception("The transfer services are not set up");
    auto& settings = *Services.AppSettings;
    auto codec = KeyedCodec();
    const std::int64_t N = settings.GetIntEx(keys::ThreadsCount, 1, MaxThreadsCount, DefaultThreadsCount);
    const std::int64_t C = settings.GetIntEx(keys::ChunkSize, 1, MaxChunkSize, DefaultChunkSize);
    Log->Print("START UPLOAD. Using %d threads, chunk size = %d", N, C);
    Log->Print("Chunklets processor: %s", codec->GetName());
    Log->Print("Reading file...");

    TSendChunkRun run(*TM, Services, Log, codec, N, C);
    // Several files go as one tar, listed now: a file that cannot be read
    // fails here, before the service is asked for anything.
    const TSendSource source =
        FileInfo.FilePaths.empty() ? OpenSendSource(FileInfo.FileName) : OpenSendTar(FileInfo.FilePaths);
    NoteSource(source);
    TQzoInfoFile descriptor = NewDescriptor(source, C, *codec);
    TM->SetTotalBytes(source.Size);
    TM->SetTransferred(0);
    AskForAccount(run);
    try {
        run.Run(source, descriptor);
        const TFTPAccountInfo account = *run.WaitForAccount();
        // A cancel from here on is not seen (unless the service hangs): every chunk is stored.
        TNetCancelScope finishing(CancelAfterGrace(TM));
        StoreDescriptor(run, descriptor);
        NotifyCompletion(account);
    } catch (...) {
        SendCancelNotice(run);
        throw;
    }
}

std::shared_ptr<IChunkProcerssor> TQzUploader::KeyedCodec() {
    auto codec = Services.ChunkProcessors->GetProcessor(FileInfo.ChunkProcessorName);
    if (!codec) throw Exception("Can't understand chunk processor \"" + FileInfo.ChunkProcessorName + "\"");
    if (auto password = AsPasswordProtected(codec)) return password->WithPassword(FileInfo.Password);
    return codec;
}

// Measured once: the service charges for and the descriptor describes the
// same size, and the file must still have it when the last chunk is read.
void TQzUploader::NoteSource(const TSendSource& Source) {
    FileInfo.FileSize = Source.Size;
    FOutcome.FileName = Source.ShownName;
    FOutcome.FilePath = FileInfo.FileName;
    if (Source.Tar) {
        // The service and the recipients know the files by the tar's name.
        FileInfo.FileName = Source.Tar->Name();
        // What the sender chose: the one folder, or the folder the first of several is in.
        FOutcome.FilePath = FileInfo.FilePaths.size() == 1
                                ? FileInfo.FilePaths.front()
                                : std::filesystem::path(FileInfo.FilePaths.front()).parent_path().string();
        Log->Print("Sending %d files and folders as %s, %d bytes",
                   static_cast<std::int64_t>(Source.Tar->Members().size()), Source.Tar->Name(), Source.Size);
        for (const auto& skipped : Source.Tar->Skipped()) Log->Print("Left out (a link or special file): %s", skipped);
    }
    FOutcome.Size = Source.Size;
    FOutcome.Recipients.clear();
    for (const auto& line : SplitLines(FileInfo.Recipients))
        if (!line.empty()) FOutcome.Recipients.push_back(line);
    FOutcome.Subject = FileInfo.Subject;
}

TQzoInfoFile TQzUploader::NewDescriptor(const TSendSource& Source, std::int64_t ChunkSize, IChunkProcerssor& Codec) {
    TQzoInfoFile descriptor;
    descriptor.FileName = Source.ShownName;
    descriptor.FileSize = Source.Size;
    descriptor.ChunkSize = ChunkSize;
    descriptor.Processor = Codec.GetName();
    if (Source.Tar) descriptor.Content = ContentTar;
    return descriptor;
}

// Asked on a thread of its own while the first chunks are read and encoded,
// which needs no account: the service's answer can take as long as a chunk.
void TQzUploader::AskForAccount(TSendChunkRun& Run) {
    Log->Print("Getting upload information...");
    auto& settings = *Services.AppSettings;
    Run.AskForAccount([webService = Services.WebService, timeCounter = Services.TimeCounter,
                       grace = CancelAfterGrace(TM), user = settings.GetString(keys::UserName),
                       password = settings.GetString(keys::Password), info = FileInfo] {
        TTimeScope network(timeCounter, tgNetwork);
        TNetCancelScope scope(grace);
        return webService->GetUploadInfo(user, password, info);
    });
}

void TQzUploader::StoreDescriptor(TSendChunkRun& Run, const TQzoInfoFile& Descriptor) {
    FOutcome.PickupCode = Run.WaitForAccount()->FTPUser;
    Log->Print("Uploading info-file...");
    const std::string text = Services.InfoFileStorage->Save(Descriptor);
    // An empty file has no chunks, so no slot has logged in yet.
    IFtpConnection& connection = Run.FirstConnection();
    TMemoryStream info(std::vector<std::uint8_t>(text.begin(), text.end()));
    connection.Put(InfoFileName, info, nullptr);
}

void TQzUploader::NotifyCompletion(const TFTPAccountInfo& Account) {
    Log->Print("Notifying we are done...");
    TTimeScope network(Services.TimeCounter, tgNetwork);
    Services.WebService->NotifyUploadComplete(Account.FTPUser, false);
}

void TQzUploader::SendCancelNotice(TSendChunkRun& Run) {
    Run.StopAll();
    const auto account = Run.WaitForAccount();
    if (!account) return;  // refused: the service holds nothing
    FOutcome.PickupCode = account->FTPUser;
    if (!Run.CancelledByUser())
        Log->Print("Upload of %s failed; telling the service it is cancelled", FOutcome.FileName);
    // Best effort and brief: the transfer is ending anyway.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    TNetCancelScope brief([deadline] { return std::chrono::steady_clock::now() > deadline; });
    try {
        Services.WebService->NotifyUploadComplete(account->FTPUser, true);
    } catch (const std::exception& e) {
        Log->Print("The cancel notice for %s failed: (%s) %s", FOutcome.FileName, ExceptionClassName(e),
                   std::string(e.what()));
        KeepCancelNotice(account->FTPUser);
    }
}

void TQzUploader::KeepCancelNotice(const std::string& PickupCode) {
    if (!Services.CancelNotices) return;
    try {
        Services.CancelNotices->Add({PickupCode, FOutcome.FileName, std::chrono::system_clock::now()});
    } catch (const std::exception& e) {
        Log->Print("The cancel notice for %s cannot be kept: %s", FOutcome.FileName, std::string(e.what()));
        return;
    }
    const std::string text = TCancelNotices::KeptText(FOutcome.FileName);
    FOutcome.Notice = text;
    TM->AddNotice(text);
}

}  // namespace brevant
