#pragma once
// The upload pipeline: the coordinator cuts the source file into chunks, chunk
// threads encode them and store them over one FTP connection per slot.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/uStreams.h"
#include "codecs/uChunkProcessor.h"
#include "net/uFtpClient.h"
#include "net/uWebService.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uQzTransferManager.h"

namespace brevant {

// "CHUNK" followed by the chunk's index.
std::string ChunkFileName(std::int64_t Index);

// Chunk buffers on their way back from the chunk threads to the reader: a
// chunk thread has no use for its source bytes once they are encoded.
class TChunkRooms {
public:
    void Give(std::vector<std::uint8_t> Room);
    // A returned buffer, or an empty one when none is waiting.
    std::vector<std::uint8_t> Take();
    // Called on every Give until reset; empty stops the calls.
    void SetOnGive(std::function<void()> OnGive);

private:
    std::mutex FLock;
    std::vector<std::vector<std::uint8_t>> FFree;
    std::function<void()> FOnGive;
};

// Reads one chunk of the source ahead of the slot that will send it.
class TChunkReader : public TChunkThread {
public:
    std::shared_ptr<TFileStream> Source;
    std::int64_t Offset = 0;
    std::int64_t Size = 0;
    TMemoryStream Chunk;
    std::shared_ptr<ITimeCounter> TimeCounter;  // may be none
    // What the source looked like when opened; the read that ends at its end
    // finds it unchanged or fails with SourceChanged.
    std::int64_t SourceSize = 0;
    std::int64_t SourceModifiedNs = 0;
    std::string SourceName;  // as the user knows it

    std::int64_t CountedProgress() const override { return 0; }

protected:
    void Execute() override;
    void ReleaseResources() override;
};

// The FTP account the service hands out for an upload, once it has: chunk
// threads encode before it is known and wait for it only to log in.
class TAccountGate {
public:
    void Open(const TFTPAccountInfo& Account);
    // The account into Account; false when Stopped says so first.
    bool Wait(TFTPAccountInfo& Account, const std::function<bool()>& Stopped);

private:
    std::mutex FLock;
    std::condition_variable FOpened;
    std::optional<TFTPAccountInfo> FAccount;
};

// One chunk: encode, then store as ChunkName (connecting first when the slot
// has no connection yet, with the account from AccountGate when there is one).
class TUploader : public TChunkThread {
public:
    TMemoryStream Chunk;
    TMemoryStream EncodedChunk;
    std::int64_t SourceSize = 0;         // of Chunk, which goes back to Rooms once encoded
    std::shared_ptr<TChunkRooms> Rooms;  // may be none
    std::string ChunkName;
    // Handed over by the coordinator for the chunk and taken back once the
    // thread has finished; a thread stopped and left running keeps it.
    std::unique_ptr<IFtpConnection> FtpConnection;
    TFTPAccountInfo FtpAccount;
    std::shared_ptr<TAccountGate> AccountGate;  // may be none
    std::atomic<std::int64_t> Progress{0};
    std::atomic<std::int64_t> EncodeDelta{0};
    std::shared_ptr<IChunkProcerssor> Processor;
    std::shared_ptr<IFtpClient> FtpClient;      // connects when FtpConnection is none
    std::shared_ptr<ITimeCounter> TimeCounter;  // may be none
    std::int64_t ChunkIndex = 0;
    TChunkRetryPolicy Retry;
    std::shared_ptr<ILogger> Log;
    // Tells the transfer's front end about a retry; may be empty.
    std::function<void(const std::string&)> OnNotice;

    // Encoded bytes sent less the bytes encoding saved: the chunk's source
    // size once it is stored.
    std::int64_t CountedProgress() const override;

protected:
    void Execute() override;
    void ReleaseResources() override;
};

class TQzUploader : public TQzCoordinator {
public:
    TQzUploader();
    TUploadFileInfo FileInfo;

protected:
    void DoWork() override;
    void CallFinish() override;
};

}  // namespace brevant
