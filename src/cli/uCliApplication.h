#pragma once
// brevant-cli: the command-line front end on the desktop program's core, data
// folder, settings and log.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/uUserTexts.h"
#include "cli/uCliOptions.h"
#include "cli/uCliPrompter.h"
#include "cli/uCliTerminal.h"
#include "net/uWebService.h"
#include "transfer/uTransferOutcome.h"

namespace brevant {
class ILogger;
class ITransferManager;
class TTransferSpeedMeter;
class TUserInteractionsHandOff;
}  // namespace brevant

namespace brevant::cli {

class TProgressPrinter;

// Exit statuses.
inline constexpr int ExitOK = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitInterrupted = 130;

class TCliApplication {
public:
    explicit TCliApplication(std::shared_ptr<ITerminal> terminal = std::make_shared<TConsoleTerminal>());
    ~TCliApplication();

    // Runs one command line (without the program name); returns the exit status.
    int Run(const std::vector<std::string>& args);

private:
    int Execute(const TCliOptions& options);
    void Compose(const TCliOptions& options);
    void Decompose();

    int Send(const TCliOptions& options);
    int Pickup(const TCliOptions& options);
    int Login(const TCliOptions& options);
    int Register(const TCliOptions& options);
    int Account();
    int SettingsGet(const TCliOptions& options);
    int SettingsSet(const TCliOptions& options);
    int History(const TCliOptions& options);

    // Starts the transfer (start hands the sink to the use case) and serves
    // it until it ends: progress line, the password prompt, message boxes,
    // Ctrl-C. Returns the outcome of a transfer that was done or cancelled;
    // raises the failure of one that failed.
    TTransferOutcome RunTransfer(const std::function<void(TTransferOutcomeSink)>& start);
    // Serves the running transfer until it has ended; true when Ctrl-C cancelled it.
    bool ServeTransfer(ITransferManager& manager, TProgressPrinter& progress, TTransferSpeedMeter& meter);

    // The links and special files a send leaves out of its folders.
    void SayLeftOut(const std::vector<std::string>& skipped);
    // The timings of the transfer that just ended, with --stats.
    void SayTimings();
    // A note for the person on standard error; nothing with --quiet.
    void Say(const std::string& text);
    // The result on standard output (a pickup code, a path), also with --quiet.
    void Out(const std::string& text);
    void WriteOut(const std::string& text);
    // status, or ExitFailed when standard output could not take everything.
    int CheckStdout(int status);

    std::shared_ptr<ITerminal> FTerminal;
    std::unique_ptr<TCliPrompter> FPrompter;
    TMainThreadCalls FMainThreadCalls;
    std::shared_ptr<TUserInteractionsHandOff> FHandOff;
    std::shared_ptr<ILogger> Log;
    bool FComposed = false;
    // Set while a transfer runs; the main thread's alone.
    TProgressPrinter* FProgress = nullptr;
    std::string FPromptFailure;
    bool FShowStats = false;
    bool FQuiet = false;
    int FStdoutError = 0;  // errno of the first failed write to standard output
};

}  // namespace brevant::cli
