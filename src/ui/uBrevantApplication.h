#pragma once
// The application object: errors that leave an event handler end in the
// application's exception handler instead of ending the program.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>

namespace brevant {

// The desktop program's command line: Brevant [OPTIONS] [FILE|FOLDER...].
struct TProgramArguments {
    enum TAction {
        paRun,
        paHelp,
        paVersion,
        paUsageError,  // Error says why; exit status 2
    };
    TAction Action = paRun;
    std::string Error;
    std::vector<std::string> Files;  // files and folders to send at once, together, as given
    bool Installed = false;          // "/installed": take an earlier install over first
    bool Pickup = false;             // --pickup: open "Pickup file..." at once
    // The program name, "/installed" when given, and Qt's own options
    // (-platform, -style, -session...): what goes to QApplication.
    std::vector<std::string> QtArguments;
};

// args: the whole command line, the program name first. A word that begins
// with "-" is an option, never a file ("--" ends the options); an option
// neither ours nor Qt's is a usage error.
TProgramArguments ParseProgramArguments(const std::vector<std::string>& args);

// The text of --help and of --version.
std::string ProgramUsageText();
std::string ProgramVersionText();

// What a later start hands the running program instead of a file, to open
// "Pickup file..." (files are handed over as absolute paths).
inline constexpr const char* PickupRequest = "--pickup";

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
