#pragma once
// The application object: errors that leave an event handler end in the
// application's exception handler instead of ending the program.

#include <exception>
#include <functional>

#include <QApplication>

namespace brevant {

class TBrevantApplication : public QApplication {
    Q_OBJECT
public:
    TBrevantApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The main window's handler; without one the error is only logged.
    using TExceptionHandler = std::function<void(const std::exception_ptr& Error)>;
    static void SetExceptionHandler(TExceptionHandler handler);
    static void HandleException(const std::exception_ptr& Error);
    // The handler of both the UI thread's errors and the core's (a transfer's
    // coordinator waits until the UI thread has dealt with them). Null removes both.
    static void InstallErrorHandlers(TExceptionHandler handler);
};

}  // namespace brevant
