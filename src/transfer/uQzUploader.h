#pragma once
// The upload pipeline: the coordinator cuts the source file into chunks, chunk
// threads encode them and store them over one FTP connection per slot.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/uStreams.h"
#include "codecs/uChunkProcessor.h"
#include "net/uFtpClient.h"
#include "net/uWebService.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uQzTransferManager.h"

namespace brevant {

// "CHUNK" followed by the chunk's index.
std::string ChunkFileName(std::int64_t Index);

// One chunk: encode, then store as ChunkName (connecting first when the slot
// has no connection yet).
class TUploader : public TChunkThread {
public:
    TMemoryStream Chunk;
    TMemoryStream EncodedChunk;
    std::string ChunkName;
    // Handed over by the coordinator for the chunk and taken back once the
    // thread has finished; a thread stopped and left running keeps it.
    std::unique_ptr<IFtpConnection> FtpConnection;
    TFTPAccountInfo FtpAccount;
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
