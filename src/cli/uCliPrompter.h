#pragma once
// What the client asks the person: passwords, missing account fields and the
// core's message boxes. Everything that reaches the terminal from a worker
// thread is carried to the main thread first, so that questions and the
// progress line never mix.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/uCliTerminal.h"

namespace brevant::cli {

// The button an answer typed at a message box names (its first letter or
// the whole word, any case), among the buttons that `flags` shows; 0 when
// it names none of them.
int ParseButtonAnswer(unsigned flags, const std::string& answer);

// "[Y]es/[N]o" for the buttons of flags.
std::string ButtonChoices(unsigned flags);

class TCliPrompter {
public:
    TCliPrompter(std::shared_ptr<ITerminal> terminal, std::string passwordFile);

    // The password: the first line of the password file (of standard input
    // when the file is "-", read once); else typed at the
    // terminal (twice when confirm, so that a typo cannot lock a file away);
    // else the first line of standard input. Raises EUserError when none can
    // be had, and EAbort when the person ends the input at the terminal.
    std::string GetPassword(const std::string& prompt, bool confirm);

    // Whether a password asked again could differ from the last one: it is
    // typed at the terminal, not read from a file or standard input.
    bool CanAskAgain() { return FPasswordFile.empty() && FTerminal->Interactive(); }

    // A value the command line left out: typed at the terminal; without a
    // terminal it stays empty.
    std::string AskField(const std::string& prompt);

    // A message box: the text and the buttons at the terminal, answered by
    // typing. Without a terminal, or when the input ends, idNoAnswer (and the
    // cautious answer is said); Ctrl-C at the question raises EAbort.
    int AskMessageBox(const std::string& text, unsigned flags);

    // The message for a password that cannot be had without a terminal.
    static std::string NoPasswordMessage();

    ITerminal& Terminal() { return *FTerminal; }

private:
    std::shared_ptr<ITerminal> FTerminal;
    std::string FPasswordFile;
    bool FStdinLineUsed = false;
    std::optional<std::string> FStdinPassword;  // "--password-file -"
};

// Runs calls of other threads on the main thread while it pumps, and each
// call directly while it does not. Calls from the main thread always run
// directly.
class TMainThreadCalls {
public:
    TMainThreadCalls();

    int Call(const std::function<int()>& work);

    // Main thread: from now on other threads' calls wait for RunPending;
    // each call first runs wake (if any) so the main thread looks at once.
    void BeginPump(std::function<void()> wake = {});
    // Main thread: runs the calls that are waiting.
    void RunPending();
    // Main thread: runs what is left and lets later calls run directly.
    void EndPump();

private:
    struct TRequest {
        std::function<int()> Work;
        int Result = 0;
        std::exception_ptr Error;
        bool Done = false;
    };

    std::thread::id FMainThread;
    std::mutex FLock;
    std::condition_variable FDone;
    std::deque<std::shared_ptr<TRequest>> FQueue;
    bool FPumping = false;
    std::function<void()> FWake;
    std::mutex FDirectLock;  // one question at the terminal at a time
};

}  // namespace brevant::cli
