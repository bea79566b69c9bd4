#include "ui/uBrevantApplication.h"

#include "app/uErrorHandler.h"
#include "base/uLogger.h"

namespace brevant {

namespace {
TBrevantApplication::TExceptionHandler& Handler() {
    static TBrevantApplication::TExceptionHandler handler;
    return handler;
}
}  // namespace

TBrevantApplication::TBrevantApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TBrevantApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void TBrevantApplication::SetExceptionHandler(TExceptionHandler handler) { Handler() = std::move(handler); }

void TBrevantApplication::HandleException(const std::exception_ptr& Error) {
    if (Handler()) {
        try {
            Handler()(Error);
            return;
        } catch (...) {
            // The handler's own failure is logged below with the first.
        }
    }
    if (!IsSilentAbort(Error)) CreateLogger("TBrevantApplication")->Print(DescribeError(Error));
}

}  // namespace brevant
