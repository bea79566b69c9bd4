/*
 * Keeps one process-wide error handler behind a mutex and routes failures to it. SetErrorHandler
 * swaps the stored function under the lock. PassToErrorHandler copies it under the lock and calls
 * the copy after releasing it, so a handler may itself call SetErrorHandler. HandleError logs
 * first, then passes the error on, and swallows anything the logger or handler raises.
 */
#include "app/uErrorHandler.h"

#include <mutex>

#include "base/uExceptions.h"
#include "base/uLogger.h"

namespace brevant {

namespace {

// Function-local statics are built on first use, so the lock and the handler exist whenever any
// caller first reaches them.
std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

TErrorHandler& InstalledHandler() {
    static TErrorHandler handler;
    return handler;
}

}  // namespace

void SetErrorHandler(TErrorHandler handler) {
    std::lock_guard<std::mutex> guard(HandlerLock());
    InstalledHandler() = std::move(handler);
}

void PassToErrorHandler(const std::exception_ptr& Error, const std::string& Where) {
    TErrorHandler handler;
    {
        std::lock_guard<std::mutex> guard(HandlerLock());
        handler = InstalledHandler();
    }
    // An empty function means nothing is installed, and the error goes no further.
    if (handler) handler(Error, Where);
}

void HandleError(const std::exception_ptr& Error, const std::string& Where) noexcept {
    std::shared_ptr<ILogger> log;
    try {
        // A logger that cannot be made leaves log empty; the error still reaches the handler
        // unlogged.
        log = CreateLogger(Where);
    } catch (...) {
    }
    HandleError(Error, Where, log);
}

void HandleError(const std::exception_ptr& Error, const std::string& Where,
                 const std::shared_ptr<ILogger>& Log) noexcept {
    try {
        if (Log && !IsSilentAbort(Error)) Log->Print(DescribeError(Error));
        PassToErrorHandler(Error, Where);
    } catch (...) {
        try {
            if (Log) Log->Print("Error handler failed: " + DescribeError(std::current_exception()));
        } catch (...) {
        }
    }
}

}  // namespace brevant
