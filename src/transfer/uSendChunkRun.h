#pragma once
// The send's chunk run: the reader reads the next chunk ahead, chunk threads
// encode the chunks and store them over one FTP connection per slot, and the
// account request runs beside them; the coordinator starts and collects them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uLogger.h"
#include "base/uStreams.h"
#include "codecs/uChunkProcessor.h"
#include "net/uFtpClient.h"
#include "net/uIndyUtils.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uChunkThread.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uQzoInfoFile.h"
#include "transfer/uSendAccount.h"
#include "transfer/uSendSource.h"

namespace brevant {

// "CHUNK" followed by the chunk's index.
std::string ChunkFileName(std::int64_t Index);

// A network wait that the cancel flag ends only once it has had a moment to
// finish: a request the service has already acted on should get its answer.
TNetCancelCheck CancelAfterGrace(TQzTransferManager* TM);

// One chunk: encode, then store as ChunkName (connecting first when the slot
// has no connection yet, with the account from AccountGate when there is one).
class TUploader : public TChunkTransferThread {
public:
    TMemoryStream Chunk;
    TMemoryStream EncodedChunk;
    std::int64_t SourceSize = 0;                // of Chunk, which goes back to Rooms once encoded
    std::shared_ptr<TChunkRooms> Rooms;         // may be none
    std::shared_ptr<TAccountGate> AccountGate;  // may be none
    std::atomic<std::int64_t> EncodeDelta{0};

    // Encoded bytes sent less the bytes encoding saved: the chunk's source
    // size once it is stored.
    std::int64_t CountedProgress() const override;

protected:
    void Execute() override;
    void ReleaseResources() override;
};

// Owned and run by the send's coordinator, on its thread.
class TSendChunkRun {
public:
    TSendChunkRun(TQzTransferManager& TM, const TTransferServices& Services, std::shared_ptr<ILogger> Log,
                  std::shared_ptr<IChunkProcerssor> Codec, std::int64_t Threads, std::int64_t ChunkSize);
    ~TSendChunkRun();
    TSendChunkRun(const TSendChunkRun&) = delete;
    TSendChunkRun& operator=(const TSendChunkRun&) = delete;

    // Starts asking the service for the account beside the chunks.
    void AskForAccount(std::function<TFTPAccountInfo()> Ask);
    // Reads, encodes and stores every chunk of source, listing each in
    // descriptor, and takes the account. Raises the first failure, the
    // service's refusal, and the silent abort when the user cancels.
    void Run(const TSendSource& Source, TQzoInfoFile& Descriptor);
    // The account once the service has handed it out, waiting for its answer
    // when it has not come yet; none when it refused or was never asked.
    std::optional<TFTPAccountInfo> WaitForAccount();
    // The connection of slot 0, made now when no chunk made it (an empty file).
    IFtpConnection& FirstConnection();
    void StopAll() { FPool.StopAll(); }
    // The run ended because the user cancelled.
    bool CancelledByUser() const { return FCancelledByUser; }

private:
    bool PassOnce(const TSendSource& Source, TQzoInfoFile& Descriptor);
    bool TakeAccount();
    bool TakeRead();
    bool CollectChunk(std::size_t Slot);
    void StartChunk(std::size_t Slot, TQzoInfoFile& Descriptor);
    bool StartRead(const TSendSource& Source);
    [[noreturn]] void AbortCancelled();

    TQzTransferManager& FTM;
    TTransferServices FServices;
    std::shared_ptr<ILogger> FLog;
    std::shared_ptr<IChunkProcerssor> FCodec;
    const std::int64_t FThreads;
    const std::int64_t FChunkSize;
    // Chunk threads still running when the run ends (cancel, failure) are
    // asked to stop and handed to the manager, which joins them once they
    // end. The slots after the chunk slots run the reader and the account request.
    TChunkSlotPool FPool;
    const std::size_t FReaderSlot;
    const std::size_t FAccountSlot;
    TPoolCancelWake FCancelWake;
    std::vector<std::unique_ptr<IFtpConnection>> FConnections;
    // Buffers kept from chunk to chunk: fresh ones cost a page fault per page.
    std::vector<std::vector<std::uint8_t>> FEncodedRooms;
    std::shared_ptr<TChunkRooms> FRooms = std::make_shared<TChunkRooms>();
    std::int64_t FRoomsMade = 0;
    std::shared_ptr<TChunkReader> FReady;  // the next chunk, read
    std::int64_t FPosition = 0;            // where the next chunk handed to a slot starts
    std::int64_t FReadPosition = 0;
    std::shared_ptr<TAccountGate> FAccountGate = std::make_shared<TAccountGate>();
    std::shared_ptr<TAccountRequest> FAccountRequest;
    std::optional<TFTPAccountInfo> FAccount;  // once the service has answered
    bool FCancelledByUser = false;
};

}  // namespace brevant
