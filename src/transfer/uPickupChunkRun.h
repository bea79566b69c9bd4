#pragma once
// The pickup's chunk run: chunk threads fetch and decode the chunks over one
// FTP connection per slot, each straight into its place in the partial file;
// a syncer puts them on the disk before the journal records them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/uLogger.h"
#include "base/uStreams.h"
#include "codecs/uChunkProcessor.h"
#include "codecs/uLZipCompressor.h"
#include "net/uFtpClient.h"
#include "net/uWebService.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uChunkThread.h"
#include "transfer/uPickupDescriptor.h"
#include "transfer/uQzTransferManager.h"

namespace brevant {

class TPickupFiles;

// One chunk: fetch ChunkName (connecting first when the slot has no
// connection yet) and decode it into its place at ChunkOffset in Target.
class TDownloader : public TChunkTransferThread {
public:
    // The slot's buffers, handed from chunk to chunk so that their memory is
    // reused instead of mapped afresh for every chunk. The chunk is decoded
    // straight into its place in Target.
    TMemoryStream EncodedChunk;
    TInflateRoom Inflated;
    // Shared with the coordinator: a thread stopped and left running may
    // still write, and must never write into a descriptor reused meanwhile.
    std::shared_ptr<TFileStream> Target;
    std::int64_t ChunkOffset = 0;
    // What the chunk must decode to: the size of its place in the file.
    std::int64_t ChunkLimit = 0;
    // The most its stored form may take.
    std::int64_t EncodedLimit = INT64_MAX;

    // Encoded bytes fetched so far.
    std::int64_t CountedProgress() const override;

protected:
    void Execute() override;
    void ReleaseResources() override;

private:
    void Fetch();
    void Decode();
};

// Owned and run by the pickup's coordinator, on its thread.
class TPickupChunkRun {
public:
    // first: the connection the descriptor came through, for slot 0.
    TPickupChunkRun(TQzTransferManager& TM, const TTransferServices& Services, std::shared_ptr<ILogger> Log,
                    std::int64_t Threads, std::unique_ptr<IFtpConnection> First);
    TPickupChunkRun(const TPickupChunkRun&) = delete;
    TPickupChunkRun& operator=(const TPickupChunkRun&) = delete;

    // Fetches and decodes every chunk the files do not hold yet, recording
    // each once it is on the disk. Raises the first failure, and the silent
    // abort when the user cancels; what was synced by then is recorded.
    void Run(const TPickupDescriptor& Descriptor, const TFTPAccountInfo& Account,
             std::shared_ptr<IChunkProcerssor> Codec, TPickupFiles& Files);
    // Logs the run's FTP sessions out, each on a thread of its own, while the
    // pickup finishes: every logout waits for the server's answer. The
    // threads are joined when what this returns is destroyed.
    std::vector<std::jthread> CloseConnections();

private:
    struct TSlotRoom {
        TMemoryStream EncodedChunk;
        TInflateRoom Inflated;
    };
    std::shared_ptr<TDownloader> PrepareChunk(std::size_t Slot, std::int64_t Index);
    bool PassOnce(TPickupFiles& Files);

    TQzTransferManager& FTM;
    TTransferServices FServices;
    std::shared_ptr<ILogger> FLog;
    // Chunk threads still running when the run ends (cancel, failure) are
    // asked to stop and handed to the manager, which joins them once they end.
    TChunkSlotPool FPool;
    TPoolCancelWake FCancelWake;
    std::vector<std::unique_ptr<IFtpConnection>> FConnections;
    // Each slot's buffers go from one chunk thread to the next.
    std::vector<TSlotRoom> FRooms;
    // Set for Run.
    const TPickupDescriptor* FDescriptor = nullptr;
    TFTPAccountInfo FAccount;
    std::shared_ptr<IChunkProcerssor> FCodec;
    std::shared_ptr<TFileStream> FTarget;
    std::function<void(std::int64_t)> FWritten;  // a chunk's bytes are written
    std::int64_t FNext = 0;
};

}  // namespace brevant
