#pragma once
// The application-wide error handler: failures of background work (transfer
// coordinators) end here. The front end installs a handler that shows them;
// without one they are only logged.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/uExceptions.h"

namespace brevant {

class ILogger;

// error: the failure; Where: the module it came from ("TQzUploader", ...).
// Called on the thread that failed; the silent abort (EAbort) is passed too,
// and a front end shows nothing for it.
using TErrorHandler = std::function<void(const std::exception_ptr& Error, const std::string& Where)>;

// Installs (or, with an empty function, removes) the handler.
void SetErrorHandler(TErrorHandler handler);

// Hands the error to the installed handler without logging it (the caller
// has). Raises what the handler raises.
void PassToErrorHandler(const std::exception_ptr& Error, const std::string& Where);

// Logs the error (unless it is the silent abort) under Where's logger as
// "ClassName: message", then hands it to the installed handler. Never raises:
// a handler that raises is logged and ignored.
void HandleError(const std::exception_ptr& Error, const std::string& Where) noexcept;
// The same, logged through Log (Where's own logger, taken earlier).
void HandleError(const std::exception_ptr& Error, const std::string& Where,
                 const std::shared_ptr<ILogger>& Log) noexcept;

}  // namespace brevant
