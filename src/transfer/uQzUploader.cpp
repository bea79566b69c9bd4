#include "transfer/uQzUploader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "base/uExceptions.h"
#include "base/uTimeScope.h"
#include "net/uIndyUtils.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uQzoInfoFile.h"
#include "utils/uAppSettings.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

// What identifies the source's content: another program may write to a file
// we hold open.
struct TSourceStamp {
    std::int64_t Size = -1;
    std::int64_t ModifiedNs = 0;
    bool operator==(const TSourceStamp&) const = default;
};

TSourceStamp StampOf(const TFileStream& file) {
    struct stat st {};
    if (::fstat(file.Handle(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

EUserError SourceChanged(const std::string& shownName) {
    return EUserError("The file \"" + shownName +
                      "\" changed while it was being sent, so the recipients would not get it whole. "
                      "Please send it again once no other program writes to it.");
}

// Pieces of a chunk read between two looks at the stop request.
constexpr std::int64_t ReadPiece = 1 << 20;

// A network wait that the cancel flag ends only once it has had a moment to
// finish: a request the service has already acted on should get its answer.
TNetCancelCheck CancelAfterGrace(TQzTransferManager* TM) {
    auto since = std::make_shared<std::chrono::steady_clock::time_point>();
    return [TM, since] {
        if (!TM->Canceled()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (*since == std::chrono::steady_clock::time_point()) *since = now;
        return now - *since > std::chrono::milliseconds(1500);
    };
}

}  // namespace

std::string ChunkFileName(std::int64_t Index) { return "CHUNK" + std::to_string(Index); }

// --- TChunkRooms -------------------------------------------------------------

void TChunkRooms::Give(std::vector<std::uint8_t> Room) {
    std::lock_guard<std::mutex> lock(FLock);
    FFree.push_back(std::move(Room));
    if (FOnGive) FOnGive();
}

std::vector<std::uint8_t> TChunkRooms::Take() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FFree.empty()) return {};
    auto room = std::move(FFree.back());
    FFree.pop_back();
    return room;
}

void TChunkRooms::SetOnGive(std::function<void()> OnGive) {
    std::lock_guard<std::mutex> lock(FLock);
    FOnGive = std::move(OnGive);
}

// --- TChunkReader ------------------------------------------------------------

void TChunkReader::Execute() {
    TTimeScope disk(TimeCounter, tgDiskIO);
    const TSourceStamp opened{SourceSize, SourceModifiedNs};
    Chunk.Clear();
    Chunk.SetSize(Size);
    try {
        for (std::int64_t done = 0; done < Size;) {
            if (StopRequested()) throw EAbort("Operation aborted");
            const std::int64_t piece = std::min(ReadPiece, Size - done);
            Source->SetPosition(Offset + done);
            Source->ReadBuffer(Chunk.Memory() + done, static_cast<std::size_t>(piece));
            done += piece;
        }
    } catch (const EStreamError&) {
        // A file cut short reads short.
        if (!(StampOf(*Source) == opened)) throw SourceChanged(SourceName);
        throw;
    }
    const std::int64_t end = Offset + Size;
    if (end == SourceSize) {
        if (!(StampOf(*Source) == opened)) throw SourceChanged(SourceName);
    } else {
        // The kernel fetches the next chunk from the disk before it is asked for.
        ::posix_fadvise(Source->Handle(), static_cast<off_t>(end), static_cast<off_t>(std::min(Size, SourceSize - end)),
                        POSIX_FADV_WILLNEED);
    }
}

void TChunkReader::ReleaseResources() { Chunk = TMemoryStream(); }

// --- TAccountGate ------------------------------------------------------------

void TAccountGate::Open(const TFTPAccountInfo& Account) {
    std::lock_guard<std::mutex> lock(FLock);
    FAccount = Account;
    FOpened.notify_all();
}

bool TAccountGate::Wait(TFTPAccountInfo& Account, const std::function<bool()>& Stopped) {
    std::unique_lock<std::mutex> lock(FLock);
    // A stop request does not wake this wait: it is looked at between short ones.
    while (!FOpened.wait_for(lock, std::chrono::milliseconds(10), [this] { return FAccount.has_value(); }))
        if (Stopped()) return false;
    Account = *FAccount;
    return true;
}

// --- TUploader ---------------------------------------------------------------

void TUploader::Execute() {
    Chunk.SetPosition(0);
    SourceSize = Chunk.GetSize();
    EncodedChunk.Clear();
    Processor->Encode(Chunk, EncodedChunk, SourceSize);
    EncodeDelta.store(EncodedChunk.GetSize() - SourceSize, std::memory_order_release);
    if (Rooms) {
        Rooms->Give(std::move(Chunk.Bytes()));
        Chunk = TMemoryStream();
    }
    if (AccountGate && !AccountGate->Wait(FtpAccount, [this] { return StopRequested(); }))
        throw EAbort("Operation aborted");
    RunChunkStepWithRetries(
        Retry,
        [this] {
            TTimeScope network(TimeCounter, tgNetwork);
            if (!FtpConnection) {
                FtpConnection = FtpClient->Connect(FtpAccount);
            }
            EncodedChunk.SetPosition(0);
            Progress.store(0, std::memory_order_release);
            FtpConnection->Put(ChunkName, EncodedChunk, [this](std::int64_t, std::int64_t done) {
                Progress.store(done, std::memory_order_release);
                if (StopRequested()) throw EAbort("Operation aborted");
            });
        },
        [this](int attempt, int tries, const std::exception_ptr& error) {
            FtpConnection.reset();
            Progress.store(0, std::memory_order_release);
            NoteChunkRetry(Log, OnNotice, ChunkName, ChunkIndex, attempt, tries, error);
        },
        [this](std::chrono::milliseconds pause) { return PauseUnlessStopped(pause); });
}

std::int64_t TUploader::CountedProgress() const {
    // A chunk that grew in encoding counts nothing until the growth is sent.
    return std::max<std::int64_t>(
        0, Progress.load(std::memory_order_acquire) - EncodeDelta.load(std::memory_order_acquire));
}

void TUploader::ReleaseResources() {
    Chunk = TMemoryStream();
    EncodedChunk = TMemoryStream();
    FtpConnection.reset();
}

// --- TQzUploader -------------------------------------------------------------

TQzUploader::TQzUploader() : TQzCoordinator("TQzUploader", tmsUploading, "Uploaded") {}

void TQzUploader::CallFinish() {
    if (auto callback = TM->OnFinishUpload()) callback(TM, FileInfo);
}

void TQzUploader::DoWork() {
    auto chunkProcessors = Services.ChunkProcessors;
    auto settings = Services.AppSettings;
    auto webService = Services.WebService;
    auto infoFileStorage = Services.InfoFileStorage;
    if (!chunkProcessors || !settings || !webService || !infoFileStorage || !Services.FtpClient)
        throw Exception("The transfer services are not set up");

    TQzoInfoFile descriptor;
    auto codec = chunkProcessors->GetProcessor(FileInfo.ChunkProcessorName);
    if (!codec) throw Exception("Can't understant chunk processor \"" + FileInfo.ChunkProcessorName + "\"");
    if (auto password = AsPasswordProtected(codec)) password->SetPassword(FileInfo.Password);

    const std::int64_t N = settings->GetIntEx(keys::ThreadsCount, 1, MaxThreadsCount, DefaultThreadsCount);
    const std::int64_t C = settings->GetIntEx(keys::ChunkSize, 1, MaxChunkSize, DefaultChunkSize);
    Log->Print("START UPLOAD. Using %d threads, chunk size = %d", N, C);
    Log->Print("Chunklets processor: %s", codec->GetName());
    Log->Print("Reading file...");

    // Chunk threads still running when we leave (cancel, failure) are asked to
    // stop and handed to the manager, which joins them once they end. The slot
    // after the chunk slots runs the reader.
    TChunkSlotPool pool(static_cast<std::size_t>(N) + 1,
                        [TM = TM](std::vector<TRunningThread> left) { TM->AdoptThreads(std::move(left)); });
    const std::size_t readerSlot = static_cast<std::size_t>(N);
    TPoolCancelWake cancelWake(*TM, pool);
    std::vector<std::unique_ptr<IFtpConnection>> connections(static_cast<std::size_t>(N));
    // Buffers kept from chunk to chunk: fresh ones cost a page fault per page.
    std::vector<std::vector<std::uint8_t>> encodedRooms(static_cast<std::size_t>(N));
    auto rooms = std::make_shared<TChunkRooms>();
    rooms->SetOnGive([&pool] { pool.Wake(); });
    struct TRoomsGuard {
        TChunkRooms& Rooms;
        ~TRoomsGuard() { Rooms.SetOnGive(nullptr); }
    } roomsGuard{*rooms};

    std::shared_ptr<TFileStream> source = OpenFileWithRetry(FileInfo.FileName, TFileMode::fmOpenRead);
    ::posix_fadvise(source->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Measured once: the service charges for and the descriptor describes the
    // same size, and the file must still have it when the last chunk is read.
    const TSourceStamp stamp = StampOf(*source);
    const std::int64_t S = source->GetSize();
    FileInfo.FileSize = S;
    const std::string shownName = std::filesystem::path(FileInfo.FileName).filename().string();

    descriptor.FileName = shownName;
    descriptor.FileSize = S;
    descriptor.ChunkSize = C;
    descriptor.Processor = codec->GetName();

    TM->SetTotalBytes(S);
    TM->SetTransferred(0);
    std::int64_t position = 0;  // where the next chunk handed to a slot starts
    std::int64_t readPosition = 0;

    Log->Print("Getting upload information...");
    // Asked on a thread of its own while the first chunks are read and
    // encoded, which needs no account: the service's answer can take as long
    // as a chunk. Chunk threads wait for it only to log in.
    std::future<TFTPAccountInfo> accountAnswer =
        std::async(std::launch::async, [webService, timeCounter = Services.TimeCounter, grace = CancelAfterGrace(TM),
                                        user = settings->GetString(keys::UserName),
                                        password = settings->GetString(keys::Password), info = FileInfo] {
            TTimeScope network(timeCounter, tgNetwork);
            TNetCancelScope scope(grace);
            return webService->GetUploadInfo(user, password, info);
        });
    auto accountGate = std::make_shared<TAccountGate>();
    std::optional<TFTPAccountInfo> account;  // once the service has answered
    // Takes the answer once it is there (or waits for it); raises the
    // service's refusal.
    auto takeAccount = [&](bool wait) {
        if (account || !accountAnswer.valid()) return;
        if (!wait && accountAnswer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        account = accountAnswer.get();
        // A cancel that came while the service answered: no slot may log in.
        if (!TM->Canceled()) accountGate->Open(*account);
    };
    // Whether the service handed out an account, once it has answered.
    auto answered = [&] {
        try {
            takeAccount(true);
        } catch (...) {
        }
        return account.has_value();
    };

    // Once the service has answered it holds an account and the credits for
    // this upload: every way out but success tells it the upload is cancelled.
    bool cancelNoticeSent = false;
    auto sendCancelNotice = [&] {
        if (cancelNoticeSent || !answered()) return;
        cancelNoticeSent = true;
        // Best effort and brief: the transfer is ending anyway.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        TNetCancelScope brief([deadline] { return std::chrono::steady_clock::now() > deadline; });
        try {
            webService->NotifyUploadComplete(account->FTPUser, true);
        } catch (const std::exception& e) {
            Log->Print("The cancel notice for %s failed: (%s) %s", account->FTPUser, ExceptionClassName(e),
                       std::string(e.what()));
        }
    };
    struct TCancelNoticeGuard {
        std::function<void()> Send;
        bool Armed = true;
        ~TCancelNoticeGuard() {
            if (!Armed) return;
            try {
                Send();
            } catch (...) {
            }
        }
    } cancelNotice{[&] {
        pool.StopAll();
        if (!answered()) return;  // refused: the service holds nothing
        if (!cancelNoticeSent) Log->Print("Upload of %s failed; telling the service it is cancelled", shownName);
        sendCancelNotice();
    }};

    // Source buffers, one per slot: a chunk thread hands its buffer back once
    // the chunk is encoded, and the reader fills it with the slot's next chunk
    // while the encoded one is sent. Memory stays at two chunks per slot.
    const std::int64_t roomLimit = N;
    std::int64_t roomsMade = 0;
    std::shared_ptr<TChunkReader> ready;  // the next chunk, read

    auto startRead = [&] {
        std::vector<std::uint8_t> room = rooms->Take();
        if (room.capacity() == 0) {
            if (roomsMade >= roomLimit) return false;
            ++roomsMade;
        }
        auto reader = std::make_shared<TChunkReader>();
        reader->Source = source;
        reader->Offset = readPosition;
        reader->Size = std::min(S - readPosition, C);
        reader->Chunk.Bytes() = std::move(room);
        reader->TimeCounter = Services.TimeCounter;
        reader->SourceSize = stamp.Size;
        reader->SourceModifiedNs = stamp.ModifiedNs;
        reader->SourceName = shownName;
        readPosition += reader->Size;
        pool.Start(readerSlot, reader);
        return true;
    };

    // Hands the chunk read last to a new chunk thread in the slot.
    auto startChunk = [&](std::size_t slot) {
        const std::string name = ChunkFileName(position / C);
        TQzoChunk& chunk = descriptor.AddChunk();
        chunk.Name = name;
        chunk.Offset = position;
        Log->Print("Pushing next chunk");
        auto uploader = std::make_shared<TUploader>();
        // The slot's connection now belongs to the chunk thread.
        uploader->FtpConnection = std::move(connections[slot]);
        uploader->AccountGate = accountGate;
        uploader->Processor = codec;
        uploader->FtpClient = Services.FtpClient;
        uploader->TimeCounter = Services.TimeCounter;
        uploader->ChunkName = name;
        uploader->ChunkIndex = position / C;
        uploader->Retry = Services.ChunkRetry;
        uploader->Log = Log;
        uploader->OnNotice = [TM = TM](const std::string& text) { TM->AddNotice(text); };
        uploader->Chunk.Bytes() = std::move(ready->Chunk.Bytes());
        uploader->EncodedChunk.Bytes() = std::move(encodedRooms[slot]);
        uploader->Rooms = rooms;
        position += ready->Size;
        ready.reset();
        pool.Start(slot, uploader);
    };

    auto abortCancelled = [&] {
        Log->Print("Upload is cancelled by user");
        pool.StopAll();
        sendCancelNotice();
        throw EAbort("Operation aborted");
    };

    for (;;) {
        if (TM->Canceled()) abortCancelled();

        takeAccount(false);
        bool changed = false;
        if (!ready) {
            if (auto read = std::static_pointer_cast<TChunkReader>(pool.Collect(readerSlot))) {
                ready = std::move(read);
                changed = true;
            }
        }
        for (std::size_t i = 0; i < readerSlot; ++i) {
            if (auto done = std::static_pointer_cast<TUploader>(pool.Collect(i))) {
                connections[i] = std::move(done->FtpConnection);
                encodedRooms[i] = std::move(done->EncodedChunk.Bytes());
                pool.AddCompleted(done->SourceSize);
                changed = true;
            }
            if (pool.IsFree(i) && ready) {
                startChunk(i);
                changed = true;
            }
        }
        if (!ready && pool.IsFree(readerSlot) && readPosition < S && startRead()) changed = true;

        if (pool.IsEmpty() && position == S) break;
        TM->SetTransferred(pool.Transferred());
        if (!changed) pool.WaitForChange(ChunkProgressInterval);
    }
    // An empty file is read by nobody above.
    if (S == 0 && !(StampOf(*source) == stamp)) throw SourceChanged(shownName);
    // No chunk waited for the account (an empty file): a cancel was not looked at since the answer.
    const bool answeredAfterTheChunks = !account;
    takeAccount(true);
    if (answeredAfterTheChunks && TM->Canceled()) abortCancelled();
    TM->SetTransferred(pool.Transferred());

    // A cancel from here on is not seen (unless the service hangs): every
    // chunk is stored.
    TNetCancelScope finishing(CancelAfterGrace(TM));
    Log->Print("Uploading info-file...");
    const std::string text = infoFileStorage->Save(descriptor);
    // An empty file has no chunks, so no slot has logged in yet.
    if (!connections[0]) {
        TTimeScope network(Services.TimeCounter, tgNetwork);
        connections[0] = Services.FtpClient->Connect(*account);
    }
    TMemoryStream info(std::vector<std::uint8_t>(text.begin(), text.end()));
    connections[0]->Put(InfoFileName, info, nullptr);
    Log->Print("Notifying we are done...");
    {
        TTimeScope network(Services.TimeCounter, tgNetwork);
        webService->NotifyUploadComplete(account->FTPUser, false);
    }

    cancelNotice.Armed = false;
}

}  // namespace brevant
