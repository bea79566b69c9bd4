#pragma once
// Trying a chunk's network step again after a network failure, on a fresh
// connection and after a growing pause.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uLogger.h"

namespace brevant {

struct TChunkRetryPolicy {
    // The pause before each further try: three more tries after 1, 2 and 4 s.
    std::vector<std::chrono::milliseconds> Pauses{std::chrono::seconds(1), std::chrono::seconds(2),
                                                  std::chrono::seconds(4)};
    int Tries() const { return 1 + static_cast<int>(Pauses.size()); }
};

// A failure that may pass on a fresh connection: the network failed, not the
// data, the password, the account, a disk or the user. FTP replies that say
// "no" for good (5xx: login refused, no such file, no room) are final, and so
// are the server's "not enough room" (452).
bool IsRetryableChunkError(const std::exception_ptr& Error);

// "retrying chunk N (try T of M)"
std::string ChunkRetryText(std::int64_t ChunkIndex, int Try, int Tries);

// Runs Step until it succeeds, fails for good or the tries are used up, and
// raises the last failure then. Before every further try it calls OnRetry with
// that try's number (which drops the failed connection) and then Pause, which
// returns false when the thread was asked to stop: that ends the chunk at once
// with the silent abort.
void RunChunkStepWithRetries(const TChunkRetryPolicy& Policy, const std::function<void()>& Step,
                             const std::function<void(int Try, int Tries, const std::exception_ptr& Error)>& OnRetry,
                             const std::function<bool(std::chrono::milliseconds)>& Pause);

// Logs a chunk's next try (with the failure that caused it) and tells the
// front end "retrying chunk N (try T of M)", N counting from 1.
void NoteChunkRetry(const std::shared_ptr<ILogger>& Log, const std::function<void(const std::string&)>& OnNotice,
                    const std::string& ChunkName, std::int64_t ChunkIndex, int Try, int Tries,
                    const std::exception_ptr& Error);

}  // namespace brevant
