/*
 * Moves one chunk over FTP with retries. MoveWithRetries hands RunChunkStepWithRetries a step that
 * connects when needed and resets Progress before calling Move. The retry hook drops the
 * connection, so the next try reconnects. NoteProgress is the callback a move calls to publish its
 * progress and to end the move on a stop request.
 */
#include "transfer/uChunkThread.h"

#include "base/uExceptions.h"
#include "base/uTimeScope.h"

namespace brevant {

void TChunkTransferThread::MoveWithRetries(const std::function<void(IFtpConnection&)>& Move,
                                           const std::function<void()>& BeforeRetry) {
    RunChunkStepWithRetries(
        Retry,
        [&] {
            // Connecting is timed as network work, the same as the move itself.
            TTimeScope network(TimeCounter, tgNetwork);
            if (!FtpConnection) FtpConnection = FtpClient->Connect(FtpAccount);
            // Progress counts the current try only, so a retry never adds its bytes on top of a
            // failed try's.
            Progress.store(0, std::memory_order_release);
            Move(*FtpConnection);
        },
        [&](int attempt, int tries, const std::exception_ptr& error) {
            // Without a connection, the next step at the connect line opens a fresh one.
            FtpConnection.reset();
            Progress.store(0, std::memory_order_release);
            if (BeforeRetry) BeforeRetry();
            NoteChunkRetry(Log, OnNotice, ChunkName, ChunkIndex, attempt, tries, error);
        },
        [this](std::chrono::milliseconds pause) { return PauseUnlessStopped(pause); });
}

void TChunkTransferThread::NoteProgress(std::int64_t done) {
    Progress.store(done, std::memory_order_release);
    // EAbort is never retried, so a stop request ends the chunk at once.
    if (StopRequested()) throw EAbort("Operation aborted");
}

void TChunkTransferThread::ReleaseResources() { FtpConnection.reset(); }

}  // namespace brevant
