#include "app/uErrorHandler.h"

#include <mutex>

#include "base/uExceptions.h"
#include "base/uLogger.h"

namespace brevant {

namespace {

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

std::string DescribeError(const std::exception_ptr& Error) {
    if (!Error) return "Unknown error";
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return ExceptionClassName(e) + ": " + e.what();
    } catch (...) {
        return "Unknown error";
    }
}

bool IsSilentAbort(const std::exception_ptr& Error) {
    if (!Error) return false;
    try {
        std::rethrow_exception(Error);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

void HandleError(const std::exception_ptr& Error, const std::string& Where) noexcept {
    std::shared_ptr<ILogger> log;
    try {
        log = CreateLogger(Where);
    } catch (...) {
    }
    HandleError(Error, Where, log);
}

void HandleError(const std::exception_ptr& Error, const std::string& Where, const std::shared_ptr<ILogger>& Log) noexcept {
    try {
        if (Log && !IsSilentAbort(Error)) Log->Print(DescribeError(Error));
        TErrorHandler handler;
        {
            std::lock_guard<std::mutex> guard(HandlerLock());
            handler = InstalledHandler();
        }
        if (handler) handler(Error, Where);
    } catch (...) {
        try {
            if (Log) Log->Print("Error handler failed: " + DescribeError(std::current_exception()));
        } catch (...) {
        }
    }
}

}  // namespace brevant
