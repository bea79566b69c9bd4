#include "ui/uBrevantApplication.h"

#include <algorithm>

#include <QProxyStyle>
#include <QStyleOption>

#include "app/uErrorHandler.h"
#include "base/uLogger.h"
#include "ui/uQtFrontEnd.h"

namespace brevant {

namespace {
TBrevantApplication::TExceptionHandler& Handler() {
    static TBrevantApplication::TExceptionHandler handler;
    return handler;
}

// Some styles (Fusion among them) fit a button's frame tightly around its
// text; the dialogs' buttons get some room on either side.
class TRoomyButtonsStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton) size.setWidth(std::max(size.width(), contents.width() + 28));
        return size;
    }
};

}  // namespace

TBrevantApplication::TBrevantApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setStyle(new TRoomyButtonsStyle);
}

bool TBrevantApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void TBrevantApplication::SetExceptionHandler(TExceptionHandler handler) { Handler() = std::move(handler); }

void TBrevantApplication::InstallErrorHandlers(TExceptionHandler handler) {
    if (!handler) {
        SetErrorHandler(nullptr);
        SetExceptionHandler(nullptr);
        return;
    }
    SetExceptionHandler(handler);
    SetErrorHandler([handler](const std::exception_ptr& e, const std::string&) {
        if (IsSilentAbort(e)) return;
        RunOnUiThread([&] { handler(e); });
    });
}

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
