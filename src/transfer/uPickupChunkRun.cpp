#include "transfer/uPickupChunkRun.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uTimeScope.h"
#include "codecs/uAES256Encryptor.h"
#include "transfer/uPickupTarget.h"
#include "transfer/uTransferErrors.h"
#include "utils/uAppSettings.h"

namespace brevant {

namespace {

// At its offset without moving a shared position: every chunk thread writes
// through the same descriptor.
void WriteAt(TFileStream& file, const std::uint8_t* data, std::int64_t size, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(file.Handle(), data + done, static_cast<std::size_t>(size - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError("Write error on \"" + file.FileName() + "\": " + std::strerror(errno));
        }
        done += n;
    }
}

// A chunk's place in the target file as the stream the codec decodes into:
// the bytes go straight to their offset, with no copy in memory, and never
// past the place's end, into a neighbour's.
class TChunkPlace : public TStream {
public:
    TChunkPlace(TFileStream& file, std::int64_t offset, std::int64_t size, std::shared_ptr<ITimeCounter> timeCounter)
        : FFile(file),
          FOffset(offset),
          FSize(size),
          FTimeCounter(std::move(timeCounter)) {}

    // A write went past the place's end.
    bool Overflowed = false;

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (count == 0) return 0;
        if (static_cast<std::int64_t>(count) > FSize - FPosition) {
            Overflowed = true;
            throw EWriteError("The chunk does not fit its place in the file");
        }
        TTimeScope disk(FTimeCounter, tgDiskIO);
        WriteAt(FFile, static_cast<const std::uint8_t*>(buffer), static_cast<std::int64_t>(count), FOffset + FPosition);
        FPosition += static_cast<std::int64_t>(count);
        FWritten = std::max(FWritten, FPosition);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                  : origin == TSeekOrigin::soCurrent ? FPosition
                                                                     : FWritten;
        if (base + offset < 0) throw EStreamError("Invalid stream position");
        FPosition = base + offset;
        return FPosition;
    }
    // The bytes written so far.
    std::int64_t GetSize() override { return FWritten; }
    void SetSize(std::int64_t size) override {
        if (size < 0 || size > FSize) throw EStreamError("Invalid stream size");
        FWritten = size;
        FPosition = std::min(FPosition, size);
    }

private:
    TFileStream& FFile;
    const std::int64_t FOffset;
    const std::int64_t FSize;
    std::shared_ptr<ITimeCounter> FTimeCounter;
    std::int64_t FPosition = 0;
    std::int64_t FWritten = 0;
};

// Syncs the partial file's data on a thread of its own, so that no chunk slot
// waits for the disk: a chunk counts as written, and goes into the journal,
// once a sync that began after its write has ended.
class TChunkSyncer {
public:
    // onSynced is called on the syncer's thread after each sync.
    TChunkSyncer(std::shared_ptr<TFileStream> file, std::function<void()> onSynced)
        : FFile(std::move(file)),
          FOnSynced(std::move(onSynced)),
          FThread([this] { Run(); }) {}
    ~TChunkSyncer() { Stop(); }
    TChunkSyncer(const TChunkSyncer&) = delete;
    TChunkSyncer& operator=(const TChunkSyncer&) = delete;

    // The chunk's bytes are written.
    void Add(std::int64_t chunk) {
        std::lock_guard<std::mutex> lock(FLock);
        FPending.push_back(chunk);
        FChanged.notify_one();
    }
    // The chunks synced since the last call; raises a failed sync.
    std::vector<std::int64_t> TakeSynced() {
        std::lock_guard<std::mutex> lock(FLock);
        if (FError) std::rethrow_exception(FError);
        return std::exchange(FSynced, {});
    }
    // Syncs what is still waiting and ends the thread; returns what was not taken yet.
    std::vector<std::int64_t> Finish() {
        Stop();
        return TakeSynced();
    }

private:
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStopping = true;
            FChanged.notify_one();
        }
        if (FThread.joinable()) FThread.join();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return FStopping || !FPending.empty(); });
            if (FPending.empty()) return;
            std::vector<std::int64_t> batch = std::exchange(FPending, {});
            lock.unlock();
            const int result = ::fdatasync(FFile->Handle());
            const int err = errno;
            lock.lock();
            if (result != 0) {
                FError = std::make_exception_ptr(
                    EWriteError("Write error on \"" + FFile->FileName() + "\": " + std::strerror(err)));
                return;
            }
            FSynced.insert(FSynced.end(), batch.begin(), batch.end());
            if (FOnSynced) FOnSynced();
        }
    }

    std::shared_ptr<TFileStream> FFile;
    std::function<void()> FOnSynced;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::int64_t> FPending;
    std::vector<std::int64_t> FSynced;
    bool FStopping = false;
    std::exception_ptr FError;
    std::thread FThread;  // last: starts once the rest is set up
};

}  // namespace

// --- TDownloader -------------------------------------------------------------

void TDownloader::Execute() {
    Fetch();
    Decode();
    Target.reset();
}

void TDownloader::Fetch() {
    MoveWithRetries(
        [this](IFtpConnection& connection) {
            // A try starts from nothing: what a failed one fetched is dropped.
            EncodedChunk.Clear();
            // Into the slot's own vector, with room for the largest chunk it may
            // take: no zero-fill, and no fresh pages after the slot's first chunk.
            EncodedChunk.Bytes().reserve(
                static_cast<std::size_t>(std::min(EncodedLimit, MaxEncodedChunkBytes(MaxChunkSize))));
            connection.GetBytes(ChunkName, EncodedChunk.Bytes(), [this](std::int64_t total, std::int64_t done) {
                NoteProgress(done);
                // Stopped as soon as it shows, so a chunk never takes more memory than its bound.
                if (total > EncodedLimit || done > EncodedLimit)
                    throw EDamagedTransfer("The transfer's info file is damaged: chunk \"" + ChunkName +
                                           "\" is larger than its place in the file allows");
            });
        },
        [this] { EncodedChunk.Clear(); });
    EncodedChunk.SetPosition(0);
}

void TDownloader::Decode() {
    const auto damaged = [this] {
        return EDamagedTransfer("The transfer's info file is damaged: chunk \"" + ChunkName +
                                "\" does not hold the bytes of its place in the file");
    };
    // A codec that fails on a chunk of a transfer with a password most likely
    // met the wrong password; without one, the transfer is damaged.
    const auto undecodable = [&](const std::exception_ptr& cause) -> std::exception_ptr {
        if (Log) Log->Print("Chunk %s cannot be decoded: %s", ChunkName, DescribeError(cause));
        if (AsPasswordProtected(Processor))
            return std::make_exception_ptr(
                EWrongPassword("The password is wrong: the file cannot be decoded with it."));
        return std::make_exception_ptr(damaged());
    };
    TChunkPlace place(*Target, ChunkOffset, ChunkLimit, TimeCounter);
    try {
        // The codec times its own steps (compressing, encrypting), the place its writes.
        TInflateRoomScope room(Inflated);
        Processor->Decode(EncodedChunk, place, EncodedChunk.GetSize());
    } catch (const EWriteError&) {
        if (place.Overflowed) throw damaged();
        throw;
    } catch (const ECipherException&) {
        std::rethrow_exception(undecodable(std::current_exception()));
    } catch (const EZLibError&) {
        std::rethrow_exception(undecodable(std::current_exception()));
    }
    // What a short chunk wrote stays unrecorded, and so is fetched again by the next pickup.
    if (place.GetSize() != ChunkLimit) throw damaged();
}

std::int64_t TDownloader::CountedProgress() const { return Progress.load(std::memory_order_acquire); }

void TDownloader::ReleaseResources() {
    EncodedChunk = TMemoryStream();
    Inflated = TInflateRoom();
    Target.reset();
    TChunkTransferThread::ReleaseResources();
}

// --- TPickupChunkRun -----------------------------------------------------------

TPickupChunkRun::TPickupChunkRun(TQzTransferManager& TM, const TTransferServices& Services,
                                 std::shared_ptr<ILogger> Log, std::int64_t Threads,
                                 std::unique_ptr<IFtpConnection> First)
    : FTM(TM),
      FServices(Services),
      FLog(std::move(Log)),
      FPool(static_cast<std::size_t>(Threads),
            [tm = &TM](std::vector<TRunningThread> left) { tm->AdoptThreads(std::move(left)); }),
      FCancelWake(TM, FPool),
      FConnections(static_cast<std::size_t>(Threads)),
      FRooms(static_cast<std::size_t>(Threads)) {
    FConnections[0] = std::move(First);
}

void TPickupChunkRun::Run(const TPickupDescriptor& Descriptor, const TFTPAccountInfo& Account,
                          std::shared_ptr<IChunkProcerssor> Codec, TPickupFiles& Files) {
    FDescriptor = &Descriptor;
    FAccount = Account;
    FCodec = std::move(Codec);
    FTarget = Files.Partial();
    // A chunk goes into the journal only once its bytes are synced.
    TChunkSyncer syncer(FTarget, [this] { FPool.Wake(); });
    FWritten = [&syncer](std::int64_t chunk) { syncer.Add(chunk); };
    const auto record = [&Files](const std::vector<std::int64_t>& chunks) {
        for (const std::int64_t k : chunks) Files.Record(k);
    };
    try {
        for (;;) {
            if (FTM.Canceled()) {
                FLog->Print("Download cancelled by user");
                FPool.StopAll();
                throw EAbort("Operation aborted");
            }
            const bool changed = PassOnce(Files);
            record(syncer.TakeSynced());
            FTM.SetTransferred(FPool.Transferred());
            if (FPool.IsEmpty()) break;
            if (!changed) FPool.WaitForChange(ChunkProgressInterval);
        }
        record(syncer.Finish());
    } catch (...) {
        // What was written before the end still counts for the next pickup.
        try {
            record(syncer.Finish());
        } catch (...) {
        }
        throw;
    }
}

std::vector<std::jthread> TPickupChunkRun::CloseConnections() {
    std::vector<std::jthread> closing;
    for (auto& connection : FConnections) {
        if (!connection) continue;
        try {
            closing.emplace_back([c = std::move(connection)]() mutable { c.reset(); });
        } catch (const std::system_error&) {
            // No thread to spare: the session was closed here, as the thread was not made.
        }
    }
    return closing;
}

// Collects every finished chunk and fills every free slot, in slot order, so
// that chunks start in descriptor order; true when something ended or started.
bool TPickupChunkRun::PassOnce(TPickupFiles& Files) {
    bool changed = false;
    const std::int64_t count = FDescriptor->Descriptor.ChunksCount();
    for (std::size_t i = 0; i < FPool.SlotCount(); ++i) {
        if (auto done = std::static_pointer_cast<TDownloader>(FPool.Collect(i))) {
            // Written by its thread already.
            FConnections[i] = std::move(done->FtpConnection);
            std::swap(done->EncodedChunk, FRooms[i].EncodedChunk);
            std::swap(done->Inflated, FRooms[i].Inflated);
            FPool.AddCompleted(done->ChunkLimit);
            FWritten(done->ChunkIndex);
            changed = true;
        }
        while (FNext < count && Files.Written(FNext)) ++FNext;
        if (FPool.IsFree(i) && FNext < count) {
            FPool.Start(i, PrepareChunk(i, FNext++));
            changed = true;
        }
    }
    return changed;
}

std::shared_ptr<TDownloader> TPickupChunkRun::PrepareChunk(std::size_t Slot, std::int64_t Index) {
    const TQzoChunk& chunk = FDescriptor->Descriptor.Chunk(Index);
    auto downloader = std::make_shared<TDownloader>();
    // The slot's connection now belongs to the chunk thread.
    downloader->FtpConnection = std::move(FConnections[Slot]);
    std::swap(downloader->EncodedChunk, FRooms[Slot].EncodedChunk);
    std::swap(downloader->Inflated, FRooms[Slot].Inflated);
    downloader->Target = FTarget;
    downloader->FtpAccount = FAccount;
    downloader->ChunkName = chunk.Name;
    downloader->ChunkOffset = chunk.Offset;
    downloader->Processor = FCodec;
    downloader->FtpClient = FServices.FtpClient;
    downloader->TimeCounter = FServices.TimeCounter;
    downloader->ChunkLimit = FDescriptor->ChunkSizes[static_cast<std::size_t>(Index)];
    downloader->EncodedLimit = MaxEncodedChunkBytes(downloader->ChunkLimit);
    downloader->ChunkIndex = Index;
    downloader->Retry = FServices.ChunkRetry;
    downloader->Log = FLog;
    downloader->OnNotice = [tm = &FTM](const std::string& text) { tm->AddNotice(text); };
    return downloader;
}

}  // namespace brevant
