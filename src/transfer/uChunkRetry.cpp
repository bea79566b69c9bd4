/*
 * Retries a chunk's network step. IsRetryableChunkError rethrows a stored failure to sort it by
 * type. RunChunkStepWithRetries calls Step in a loop, and for each failure that may be retried it
 * calls OnRetry and then Pause before the next try. NoteChunkRetry is the usual OnRetry body: it
 * logs the failure and tells the front end.
 */
#include "transfer/uChunkRetry.h"

#include "base/uExceptions.h"
#include "net/uNetErrors.h"

namespace brevant {

bool IsRetryableChunkError(const std::exception_ptr& Error) {
    if (!Error) return false;
    try {
        // Rethrowing is the only way to test the dynamic type of an exception_ptr.
        std::rethrow_exception(Error);
    } catch (const EAbort&) {
        return false;
    } catch (const EFtpError& e) {
        // For example, 421 is retried, while 452 and 550 are final.
        return e.ReplyCode < 500 && e.ReplyCode != 452;
    } catch (const ENetworkError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string ChunkRetryText(std::int64_t ChunkIndex, int Try, int Tries) {
    return "retrying chunk " + std::to_string(ChunkIndex) + " (try " + std::to_string(Try) + " of " +
           std::to_string(Tries) + ")";
}

void RunChunkStepWithRetries(const TChunkRetryPolicy& Policy, const std::function<void()>& Step,
                             const std::function<void(int Try, int Tries, const std::exception_ptr& Error)>& OnRetry,
                             const std::function<bool(std::chrono::milliseconds)>& Pause) {
    const int tries = Policy.Tries();
    for (int attempt = 1;; ++attempt) {
        try {
            Step();
            return;
        } catch (...) {
            auto error = std::current_exception();
            // With the default three pauses, tries is 4, so the failure of try 4 is raised
            // unchanged by the bare throw.
            if (attempt >= tries || !IsRetryableChunkError(error)) throw;
            if (OnRetry) OnRetry(attempt + 1, tries, error);
            // The pause before try n is Pauses[n-2]: 1 s before try 2 and 4 s before try 4. The
            // index stays in range because attempt < tries here.
            if (Pause && !Pause(Policy.Pauses[static_cast<std::size_t>(attempt - 1)]))
                throw EAbort("Operation aborted");
        }
    }
}

void NoteChunkRetry(const std::shared_ptr<ILogger>& Log, const std::function<void(const std::string&)>& OnNotice,
                    const std::string& ChunkName, std::int64_t ChunkIndex, int Try, int Tries,
                    const std::exception_ptr& Error) {
    // Index 0 on its second of four tries reads "retrying chunk 1 (try 2 of 4)".
    const std::string text = ChunkRetryText(ChunkIndex + 1, Try, Tries);
    if (Log) Log->Print("%s: %s failed: %s", text, ChunkName, DescribeError(Error));
    if (OnNotice) OnNotice(text);
}

}  // namespace brevant
