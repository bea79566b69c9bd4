#pragma once
// The download pipeline: the coordinator reads the descriptor, chunk threads
// fetch and decode the chunks over one FTP connection per slot and write each
// at its offset in the target file; the coordinator starts and collects them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/uStreams.h"
#include "codecs/uChunkProcessor.h"
#include "codecs/uLZipCompressor.h"
#include "net/uFtpClient.h"
#include "net/uWebService.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uQzTransferManager.h"

namespace brevant {

// The local name for a file the service names: its last path element ("/"
// and "\" both separate), shortened (keeping its extension) to fit a file
// system's name limit. Raises EUserError for a name that is empty, "." or
// "..", or holds control characters or bidirectional overrides.
std::string SafeTargetName(const std::string& ServiceFileName);

// A download is written under the target's name with this added, and takes
// the target's name only once complete. Beside it, under the target's name
// with JournalFileSuffix, its journal lists the chunks already written.
inline constexpr const char* PartialFileSuffix = ".brevant-part";

// One chunk: fetch ChunkName (connecting first when the slot has no
// connection yet) and decode it into its place at ChunkOffset in Target.
class TDownloader : public TChunkThread {
public:
    // The slot's buffers, handed from chunk to chunk so that their memory is
    // reused instead of mapped afresh for every chunk. The chunk is decoded
    // straight into its place in Target.
    TMemoryStream EncodedChunk;
    TInflateRoom Inflated;
    // Shared with the coordinator: a thread stopped and left running may
    // still write, and must never write into a descriptor reused meanwhile.
    std::shared_ptr<TFileStream> Target;
    // Handed over by the coordinator for the chunk and taken back once the
    // thread has finished; a thread stopped and left running keeps it.
    std::unique_ptr<IFtpConnection> FtpConnection;
    TFTPAccountInfo FtpAccount;
    std::atomic<std::int64_t> Progress{0};
    std::string ChunkName;
    std::int64_t ChunkOffset = 0;
    // What the chunk must decode to: the size of its place in the file.
    std::int64_t ChunkLimit = 0;
    // The most its stored form may take.
    std::int64_t EncodedLimit = INT64_MAX;
    std::shared_ptr<IChunkProcerssor> Processor;
    std::shared_ptr<IFtpClient> FtpClient;      // connects when FtpConnection is none
    std::shared_ptr<ITimeCounter> TimeCounter;  // may be none
    std::int64_t ChunkIndex = 0;
    TChunkRetryPolicy Retry;
    std::shared_ptr<ILogger> Log;
    // Tells the transfer's front end about a retry; may be empty.
    std::function<void(const std::string&)> OnNotice;

    // Encoded bytes fetched so far.
    std::int64_t CountedProgress() const override;

protected:
    void Execute() override;
    void ReleaseResources() override;
};

class TQzDownloader : public TQzCoordinator {
public:
    TQzDownloader();
    std::string FileName;  // the target path, set during the download
    std::string DownloadFileID;

protected:
    void DoWork() override;
    void CallFinish() override;
};

}  // namespace brevant
