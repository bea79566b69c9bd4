#pragma once
// The chunk threads of both pipelines: what the slot pool sees of them, and
// the base of those that move a chunk over FTP, with its tries and notices.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/uLogger.h"
#include "base/uTimeCounter.h"
#include "codecs/uChunkProcessor.h"
#include "net/uFtpClient.h"
#include "net/uWebService.h"
#include "transfer/uChunkRetry.h"
#include "transfer/uTransferThread.h"

namespace brevant {

// A chunk thread as the pool sees it.
class TChunkThread : public TTransferThread {
public:
    // What the chunk counts towards the transfer's progress right now; read
    // by the coordinator while the thread runs.
    virtual std::int64_t CountedProgress() const = 0;
};

// One chunk moved over the slot's FTP connection: the coordinator fills the
// fields before the start and takes the connection back once the thread has
// finished; a thread stopped and left running keeps it.
class TChunkTransferThread : public TChunkThread {
public:
    std::unique_ptr<IFtpConnection> FtpConnection;  // none: the thread connects
    TFTPAccountInfo FtpAccount;
    std::shared_ptr<IFtpClient> FtpClient;
    std::shared_ptr<IChunkProcerssor> Processor;
    std::shared_ptr<ITimeCounter> TimeCounter;  // may be none
    std::string ChunkName;
    std::int64_t ChunkIndex = 0;
    TChunkRetryPolicy Retry;
    std::shared_ptr<ILogger> Log;
    // Tells the transfer's front end about a retry; may be empty.
    std::function<void(const std::string&)> OnNotice;
    // Bytes moved by the current try.
    std::atomic<std::int64_t> Progress{0};

protected:
    // Runs Move over the connection (connecting first when there is none),
    // timed as network work, tried again after a network failure on a fresh
    // connection as Retry says; BeforeRetry drops what the failed try left.
    void MoveWithRetries(const std::function<void(IFtpConnection&)>& Move,
                         const std::function<void()>& BeforeRetry = nullptr);
    // The progress callback of a move: records done, ends the move at a stop request.
    void NoteProgress(std::int64_t done);
    void ReleaseResources() override;
};

}  // namespace brevant
