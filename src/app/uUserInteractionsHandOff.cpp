/*
 * Carries a worker's password question to the front end's thread and the answer back.
 * AskForPassword, on the worker, raises FPasswordRequest under FLock and blocks on FAnswered.
 * Idle, on the front end thread, runs the prompt outside the lock and stores the answer only if
 * the request number it saw is still current. CancelPending and Shutdown bump that number, so a
 * prompt still on screen is ignored and the worker wakes with no password.
 */
#include "app/uUserInteractionsHandOff.h"

namespace brevant {

TUserInteractionsHandOff::TUserInteractionsHandOff(TPasswordPrompt prompt) : FPrompt(std::move(prompt)) {}

bool TUserInteractionsHandOff::AskForPassword(std::string& password) {
    // FAskLock is held through the whole wait, so a second asker blocks here until the first is
    // answered or cancelled.
    std::lock_guard<std::mutex> one(FAskLock);
    std::unique_lock<std::mutex> lock(FLock);
    if (FShutdown) return false;
    FPassword.clear();
    FPasswordProvided = false;
    PasswordRequestShowing = false;
    // Idle and CancelPending compare against this number, so an answer to an earlier, cancelled
    // request is never taken for this one.
    const std::uint64_t request = ++FRequestNumber;
    FPasswordRequest.store(true, std::memory_order_release);
    if (const auto wake = FRequestWake) {
        // Outside the lock: the wake takes the front end's own locks.
        lock.unlock();
        wake();
        lock.lock();
    }
    // Ends on an answer (flag cleared) or a cancellation (number bumped); the predicate also
    // absorbs spurious wake-ups.
    FAnswered.wait(lock,
                   [&] { return !FPasswordRequest.load(std::memory_order_acquire) || FRequestNumber != request; });
    const bool provided = FPasswordProvided;
    if (provided) password = FPassword;
    // Cleared so the entered password does not stay in the hand-off once the worker has its copy.
    FPassword.clear();
    return provided;
}

void TUserInteractionsHandOff::CancelPending() {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FPasswordRequest.load(std::memory_order_acquire)) return;
    FPasswordProvided = false;
    FPassword.clear();
    // The prompt still on screen answers a request that no longer exists.
    ++FRequestNumber;
    FPasswordRequest.store(false, std::memory_order_release);
    FAnswered.notify_all();
}

void TUserInteractionsHandOff::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FShutdown = true;
    }
    CancelPending();
}

bool TUserInteractionsHandOff::HasPendingRequest() const { return FPasswordRequest.load(std::memory_order_acquire); }

bool TUserInteractionsHandOff::Idle() {
    std::uint64_t request;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // A later tick while the prompt is still showing returns here instead of opening a second
        // prompt.
        if (!FPasswordRequest.load(std::memory_order_acquire) || PasswordRequestShowing) return false;
        PasswordRequestShowing = true;
        request = FRequestNumber;
    }
    std::string answer;
    bool provided = false;
    try {
        // The prompt runs without FLock, so CancelPending is not blocked while the user types; an
        // empty FPrompt declines.
        provided = FPrompt ? FPrompt(answer) : false;
    } catch (...) {
        // A prompt that fails counts as declined; the worker must not wait forever.
        provided = false;
        answer.clear();
    }
    std::lock_guard<std::mutex> lock(FLock);
    // The request was cancelled or replaced while the prompt showed: the answer is dropped and the
    // worker is not woken.
    if (FRequestNumber != request || !FPasswordRequest.load(std::memory_order_acquire)) return false;
    FPasswordProvided = provided;
    FPassword = provided ? answer : std::string();
    FPasswordRequest.store(false, std::memory_order_release);
    FAnswered.notify_all();
    return true;
}

void TUserInteractionsHandOff::SetRequestWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(FLock);
    FRequestWake = std::move(wake);
}

}  // namespace brevant
