/*
 * Drives an upload's slot pool from the coordinator thread. Slots below FReaderSlot run uploaders,
 * FReaderSlot reads source chunks in order, and FAccountSlot asks the service for the account. Run
 * repeats PassOnce, which collects finished slots, hands the one ready chunk to a free uploader
 * and starts the next read, and it waits on the pool only when nothing changed. Uploaders encode
 * before the account arrives, then wait at the gate to log in. A slot keeps its connection and
 * encoded buffer across chunks, while source buffers circulate through FRooms.
 */
#include "transfer/uSendChunkRun.h"

#include <algorithm>
#include <chrono>

#include "base/uExceptions.h"
#include "base/uTimeScope.h"

namespace brevant {

// Example: index 3 gives CHUNK3.
std::string ChunkFileName(std::int64_t Index) { return "CHUNK" + std::to_string(Index); }

TNetCancelCheck CancelAfterGrace(TQzTransferManager* TM) {
    // A default time point marks that no cancel has been seen yet, and every call of this one
    // check shares it.
    auto since = std::make_shared<std::chrono::steady_clock::time_point>();
    return [TM, since] {
        if (!TM->Canceled()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (*since == std::chrono::steady_clock::time_point()) *since = now;
        // Example: if the cancel is first seen at t, calls up to t+1.5s return false and later
        // calls return true.
        return now - *since > std::chrono::milliseconds(1500);
    };
}

// --- TUploader ---------------------------------------------------------------

void TUploader::Execute() {
    Chunk.SetPosition(0);
    SourceSize = Chunk.GetSize();
    EncodedChunk.Clear();
    Processor->Encode(Chunk, EncodedChunk, SourceSize);
    // Example: a 100-byte chunk encoded to 120 bytes gives a delta of 20, so 50 bytes sent count
    // as 30.
    EncodeDelta.store(EncodedChunk.GetSize() - SourceSize, std::memory_order_release);
    if (Rooms) {
        // The source buffer is given back before the account wait, so reading goes on while the
        // account is still pending.
        Rooms->Give(std::move(Chunk.Bytes()));
        Chunk = TMemoryStream();
    }
    // Encoding needs no account, so it is done first; a stop during the wait ends the thread with
    // EAbort.
    if (AccountGate && !AccountGate->Wait(FtpAccount, *this)) throw EAbort("Operation aborted");
    MoveWithRetries([this](IFtpConnection& connection) {
        // Rewound on every attempt, because a failed Put may have read part of the stream.
        EncodedChunk.SetPosition(0);
        connection.Put(ChunkName, EncodedChunk, [this](std::int64_t, std::int64_t done) { NoteProgress(done); });
    });
}

std::int64_t TUploader::CountedProgress() const {
    // A chunk that grew in encoding counts nothing until the growth is sent.
    return std::max<std::int64_t>(
        0, Progress.load(std::memory_order_acquire) - EncodeDelta.load(std::memory_order_acquire));
}

void TUploader::ReleaseResources() {
    Chunk = TMemoryStream();
    EncodedChunk = TMemoryStream();
    TChunkTransferThread::ReleaseResources();
}

// --- TSendChunkRun -------------------------------------------------------------

TSendChunkRun::TSendChunkRun(TQzTransferManager& TM, const TTransferServices& Services, std::shared_ptr<ILogger> Log,
                             std::shared_ptr<IChunkProcerssor> Codec, std::int64_t Threads, std::int64_t ChunkSize)
    : FTM(TM),
      FServices(Services),
      FLog(std::move(Log)),
      FCodec(std::move(Codec)),
      FThreads(Threads),
      FChunkSize(ChunkSize),
      FPool(static_cast<std::size_t>(Threads) + 2,
            [tm = &TM](std::vector<TRunningThread> left) { tm->AdoptThreads(std::move(left)); }),
      FReaderSlot(static_cast<std::size_t>(Threads)),
      FAccountSlot(static_cast<std::size_t>(Threads) + 1),
      FCancelWake(TM, FPool),
      FConnections(static_cast<std::size_t>(Threads)),
      FEncodedRooms(static_cast<std::size_t>(Threads)) {
    // Each returned buffer wakes the coordinator's pool wait, so a read that was held back for
    // want of a buffer can start at once.
    FRooms->SetOnGive([this] { FPool.Wake(); });
}

// Chunk threads may give their rooms back after the run: they wake nothing then.
TSendChunkRun::~TSendChunkRun() { FRooms->SetOnGive(nullptr); }

void TSendChunkRun::AskForAccount(std::function<TFTPAccountInfo()> Ask) {
    FAccountRequest = std::make_shared<TAccountRequest>(std::move(Ask));
    FPool.Start(FAccountSlot, FAccountRequest);
}

void TSendChunkRun::Run(const TSendSource& Source, TQzoInfoFile& Descriptor) {
    for (;;) {
        // AbortCancelled stops every slot and throws.
        if (FTM.Canceled()) AbortCancelled();
        const bool changed = PassOnce(Source, Descriptor);
        // Done when no slot is busy, including the account request, and every byte has gone to an
        // uploader; FPosition counts bytes handed over, not bytes read.
        if (FPool.IsEmpty() && FPosition == Source.Size) break;
        FTM.SetTransferred(FPool.Transferred());
        // Waits only after a pass that changed nothing; the interval bounds the wait so the
        // progress updates keep coming.
        if (!changed) FPool.WaitForChange(ChunkProgressInterval);
    }
    // An empty file is read by nobody above.
    if (Source.Size == 0) CheckSourceUnchanged(Source);
    FTM.SetTransferred(FPool.Transferred());
}

// One look at every slot; true when something started or ended.
bool TSendChunkRun::PassOnce(const TSendSource& Source, TQzoInfoFile& Descriptor) {
    bool changed = TakeAccount();
    // FReady holds at most one read chunk, and the reader slot is collected only while FReady is
    // empty.
    if (!FReady && TakeRead()) changed = true;
    for (std::size_t i = 0; i < FReaderSlot; ++i) {
        if (CollectChunk(i)) changed = true;
        // The first free uploader slot in index order takes the ready chunk.
        if (FPool.IsFree(i) && FReady) {
            StartChunk(i, Descriptor);
            changed = true;
        }
    }
    // No read starts while a chunk waits for a slot; StartRead may still decline when no buffer is
    // free.
    if (!FReady && FPool.IsFree(FReaderSlot) && FReadPosition < Source.Size && StartRead(Source)) changed = true;
    return changed;
}

// Takes the service's answer once it is there; raises its refusal.
bool TSendChunkRun::TakeAccount() {
    // The answer is taken only once, and only if a request exists.
    if (FAccount || !FAccountRequest) return false;
    auto done = std::static_pointer_cast<TAccountRequest>(FPool.Collect(FAccountSlot));
    if (!done) return false;
    FAccount = done->Account;
    // A cancel that came while the service answered: no slot may log in.
    if (!FTM.Canceled()) FAccountGate->Open(*FAccount);
    return true;
}

bool TSendChunkRun::TakeRead() {
    auto read = std::static_pointer_cast<TChunkReader>(FPool.Collect(FReaderSlot));
    if (!read) return false;
    FReady = std::move(read);
    return true;
}

bool TSendChunkRun::CollectChunk(std::size_t Slot) {
    auto done = std::static_pointer_cast<TUploader>(FPool.Collect(Slot));
    if (!done) return false;
    FConnections[Slot] = std::move(done->FtpConnection);
    // The slot keeps the finished thread's connection and encoded buffer for the next chunk
    // started in it.
    FEncodedRooms[Slot] = std::move(done->EncodedChunk.Bytes());
    // Counted in source bytes, the same unit as the total set by the coordinator.
    FPool.AddCompleted(done->SourceSize);
    return true;
}

// Hands the chunk read last to a new chunk thread in the slot.
void TSendChunkRun::StartChunk(std::size_t Slot, TQzoInfoFile& Descriptor) {
    // Example: with a chunk size of 1000, the chunk at position 3000 becomes CHUNK3 at offset
    // 3000.
    const std::int64_t index = FPosition / FChunkSize;
    // Chunks enter the descriptor in position order, because reads go in order and only one ready
    // chunk exists at a time.
    TQzoChunk& chunk = Descriptor.AddChunk();
    chunk.Name = ChunkFileName(index);
    chunk.Offset = FPosition;
    FLog->Print("Pushing next chunk");
    auto uploader = std::make_shared<TUploader>();
    // The slot's connection now belongs to the chunk thread.
    uploader->FtpConnection = std::move(FConnections[Slot]);
    uploader->AccountGate = FAccountGate;
    uploader->Processor = FCodec;
    uploader->FtpClient = FServices.FtpClient;
    uploader->TimeCounter = FServices.TimeCounter;
    uploader->ChunkName = chunk.Name;
    uploader->ChunkIndex = index;
    uploader->Retry = FServices.ChunkRetry;
    uploader->Log = FLog;
    uploader->OnNotice = [tm = &FTM](const std::string& text) { tm->AddNotice(text); };
    uploader->Chunk.Bytes() = std::move(FReady->Chunk.Bytes());
    uploader->EncodedChunk.Bytes() = std::move(FEncodedRooms[Slot]);
    uploader->Rooms = FRooms;
    // Advances by the bytes actually read; only the last chunk can be shorter than FChunkSize.
    FPosition += FReady->Size;
    FReady.reset();
    FPool.Start(Slot, uploader);
}

// Source buffers, one per slot: a chunk thread hands its buffer back once the
// chunk is encoded, and the reader fills it with the slot's next chunk while
// the encoded one is sent. Memory stays at two chunks per slot.
bool TSendChunkRun::StartRead(const TSendSource& Source) {
    std::vector<std::uint8_t> room = FRooms->Take();
    // A buffer with no capacity means none was given back. New buffers are made up to FThreads;
    // after that the read waits for one to be returned.
    if (room.capacity() == 0) {
        if (FRoomsMade >= FThreads) return false;
        ++FRoomsMade;
    }
    auto reader = std::make_shared<TChunkReader>();
    reader->Source = Source.Stream;
    reader->File = Source.File;
    reader->Offset = FReadPosition;
    // Example: with a size of 2500 and chunks of 1000, the reads are 1000, 1000 and 500 bytes.
    reader->Size = std::min(Source.Size - FReadPosition, FChunkSize);
    reader->Chunk.Bytes() = std::move(room);
    reader->TimeCounter = FServices.TimeCounter;
    reader->SourceSize = Source.Stamp.Size;
    reader->SourceModifiedNs = Source.Stamp.ModifiedNs;
    reader->SourceName = Source.ShownName;
    FReadPosition += reader->Size;
    FPool.Start(FReaderSlot, reader);
    return true;
}

void TSendChunkRun::AbortCancelled() {
    FLog->Print("Upload is cancelled by user");
    // Lets the uploader's cancel notice skip the failure log when the user cancelled.
    FCancelledByUser = true;
    FPool.StopAll();
    throw EAbort("Operation aborted");
}

std::optional<TFTPAccountInfo> TSendChunkRun::WaitForAccount() {
    if (FAccount) return FAccount;
    if (!FAccountRequest) return std::nullopt;
    // Blocks until the request thread ends; an error there gives nullopt, and the send is treated
    // as one the service holds nothing for.
    FAccountRequest->WaitFinished();
    if (FAccountRequest->Error()) return std::nullopt;
    FAccount = FAccountRequest->Account;
    return FAccount;
}

IFtpConnection& TSendChunkRun::FirstConnection() {
    // Uses slot 0's kept connection if a chunk ran there; otherwise, as with an empty file, a new
    // connection logs in with the account.
    if (!FConnections[0]) {
        TTimeScope network(FServices.TimeCounter, tgNetwork);
        FConnections[0] = FServices.FtpClient->Connect(*WaitForAccount());
    }
    return *FConnections[0];
}

}  // namespace brevant
