/*
 * Answers the client's questions at a terminal that the ITerminal interface wraps. A password
 * comes from a named file, from standard input read once, or from typed lines. A message box shows
 * its text, lists the buttons that flags select and asks until an answer names one; when nobody
 * can answer it gives idNoAnswer. TMainThreadCalls lets worker threads pass terminal work to the
 * main thread: between BeginPump and EndPump, Call queues the work and waits for RunPending to run
 * it. FDirectLock keeps one piece of work running at a time on both paths.
 */
#include "cli/uCliPrompter.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include "base/uExceptions.h"
#include "base/uStrings.h"
#include "utils/uUtils.h"

namespace brevant::cli {

namespace {

// Turns the button bits of flags into button ids in display order. Any value not listed gives idOK
// alone, so callers always get at least one button.
std::vector<int> Buttons(unsigned flags) {
    switch (flags & mbButtonsMask) {
        case mbOKCancel: return {idOK, idCancel};
        case mbAbortRetryIgnore: return {idAbort, idRetry, idIgnore};
        case mbYesNoCancel: return {idYes, idNo, idCancel};
        case mbYesNo: return {idYes, idNo};
        case mbRetryCancel: return {idRetry, idCancel};
        default: return {idOK};
    }
}

// Strips only spaces and tabs from both ends. A blank or empty string gives "".
std::string Trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A missing file or a read error raises EUserError. An empty file gives an empty password, because
// only a bad stream raises. The CR check accepts files written with CRLF line endings.
std::string ReadFirstLineOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EUserError("Cannot read the password file \"" + path + "\"");
    std::string line;
    std::getline(in, line);
    if (in.bad()) throw EUserError("Cannot read the password file \"" + path + "\"");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int ParseButtonAnswer(unsigned flags, const std::string& answer) {
    std::string a = LowerCase(Trim(answer));
    if (a.empty()) return 0;
    for (int button : Buttons(flags)) {
        std::string name = LowerCase(ButtonName(button));
        // Accepts the whole name, or a single letter that matches its first letter. The first
        // button in Buttons order wins, so "n" with Yes/No/Cancel gives idNo.
        if (a == name || (a.size() == 1 && a[0] == name[0])) return button;
    }
    return 0;
}

std::string ButtonChoices(unsigned flags) {
    std::string text;
    for (int button : Buttons(flags)) {
        std::string name = ButtonName(button);
        if (!text.empty()) text += "/";
        // Each name becomes its first letter in brackets plus the rest, joined by slashes: Yes and
        // No give "[Y]es/[N]o".
        text += "[" + name.substr(0, 1) + "]" + name.substr(1);
    }
    return text;
}

TCliPrompter::TCliPrompter(std::shared_ptr<ITerminal> terminal, std::string passwordFile)
    : FTerminal(std::move(terminal)),
      FPasswordFile(std::move(passwordFile)) {}

std::string TCliPrompter::NoPasswordMessage() {
    return "A password is needed and there is no terminal to ask for it: name a file that holds it with "
           "--password-file, or give it as the first line of standard input.";
}

std::string TCliPrompter::GetPassword(const std::string& prompt, bool confirm) {
    // The first line of standard input is kept, so every later question, a confirmation included,
    // gets the same value without another read.
    if (FPasswordFile == "-") {
        // Standard input as the password file: its first line, for every question.
        if (!FStdinPassword) {
            std::string line;
            if (!FTerminal->ReadLine(prompt, false, line))
                throw EUserError("--password-file -: standard input ended before the password");
            FStdinPassword = line;
            // Marks the line as consumed, so the fallback without a terminal below will not read a
            // second one.
            FStdinLineUsed = true;
        }
        return *FStdinPassword;
    }
    // A named file is read again on every call, and confirm has no effect on this path.
    if (!FPasswordFile.empty()) return ReadFirstLineOfFile(FPasswordFile);
    if (FTerminal->Interactive()) {
        std::string password;
        if (!FTerminal->ReadLine(prompt, false, password)) throw EAbort("No password");
        if (confirm) {
            std::string again;
            if (!FTerminal->ReadLine("Type it again: ", false, again)) throw EAbort("No password");
            if (again != password) throw EUserError("The two passwords differ.");
        }
        return password;
    }
    // Standard input holds one line for the one password a command needs.
    std::string line;
    // Without a terminal only one line of standard input is taken. A second request, or input that
    // has already ended, gets the message on how to supply a password.
    if (FStdinLineUsed || !FTerminal->ReadLine("", false, line)) throw EUserError(NoPasswordMessage());
    FStdinLineUsed = true;
    return line;
}

std::string TCliPrompter::AskField(const std::string& prompt) {
    if (!FTerminal->Interactive()) return "";
    std::string value;
    if (!FTerminal->ReadLine(prompt, true, value)) throw EAbort("Input ended");
    return value;
}

int TCliPrompter::AskMessageBox(const std::string& text, unsigned flags) {
    int defaultButton = DefaultMessageBoxButton(flags);
    FTerminal->Say(text);
    // A box with one button needs no answer: its default is returned at once, even without a
    // terminal.
    if (Buttons(flags).size() == 1) return defaultButton;
    // Nobody to answer: never the default (it may overwrite or retry for
    // ever), but the answer that keeps what exists and ends the operation.
    const std::string cautious =
        "(No terminal to answer: taking the answer \"" + ButtonName(CautiousMessageBoxButton(flags)) + "\".)";
    if (!FTerminal->Interactive()) {
        FTerminal->Say(cautious);
        return idNoAnswer;
    }
    std::string choices = ButtonChoices(flags);
    for (;;) {
        std::string answer;
        // A failed read is either Ctrl-C, which aborts the operation, or the end of input, which
        // is treated like having no terminal.
        if (!FTerminal->ReadLine(choices + " (default " + ButtonName(defaultButton) + "): ", true, answer)) {
            if (FTerminal->ReadInterrupted()) throw EAbort("Operation aborted");
            FTerminal->Say(cautious);
            return idNoAnswer;
        }
        // A blank line takes the default. An answer that names no button repeats the choices and
        // asks again.
        if (Trim(answer).empty()) return defaultButton;
        if (int button = ParseButtonAnswer(flags, answer)) return button;
        FTerminal->Say("Please answer " + choices + ".");
    }
}

TMainThreadCalls::TMainThreadCalls() : FMainThread(std::this_thread::get_id()) {}

int TMainThreadCalls::Call(const std::function<int()>& work) {
    if (std::this_thread::get_id() != FMainThread) {
        std::unique_lock lock(FLock);
        if (FPumping) {
            auto request = std::make_shared<TRequest>();
            request->Work = work;
            FQueue.push_back(request);
            // The wake function is copied while the lock is held, so an EndPump that clears FWake
            // cannot take it away during the call.
            if (const auto wake = FWake) {
                // Outside the lock: the wake takes the waiting loop's own locks.
                lock.unlock();
                wake();
                lock.lock();
            }
            // notify_all wakes every waiter, and each one checks only its own Done flag. An
            // exception thrown by the work is rethrown in the calling thread.
            FDone.wait(lock, [&] { return request->Done; });
            if (request->Error) std::rethrow_exception(request->Error);
            return request->Result;
        }
    }
    // Calls from the main thread, and calls from other threads while no pump runs, execute here.
    // FDirectLock keeps them from overlapping each other or queued work.
    std::lock_guard direct(FDirectLock);
    return work();
}

void TMainThreadCalls::BeginPump(std::function<void()> wake) {
    std::lock_guard lock(FLock);
    FPumping = true;
    FWake = std::move(wake);
}

// Takes one request at a time under FLock and runs it outside that lock, so new calls can queue
// while work runs. It returns once it finds the queue empty.
void TMainThreadCalls::RunPending() {
    for (;;) {
        std::shared_ptr<TRequest> request;
        {
            std::lock_guard lock(FLock);
            if (FQueue.empty()) return;
            request = FQueue.front();
            FQueue.pop_front();
        }
        try {
            std::lock_guard direct(FDirectLock);
            request->Result = request->Work();
        } catch (...) {
            request->Error = std::current_exception();
        }
        {
            std::lock_guard lock(FLock);
            // Done is set under FLock, so a waiter between checking its predicate and sleeping
            // cannot miss the change.
            request->Done = true;
        }
        FDone.notify_all();
    }
}

void TMainThreadCalls::EndPump() {
    {
        std::lock_guard lock(FLock);
        FPumping = false;
        FWake = nullptr;
    }
    // Queuing stops before the drain, so no caller stays waiting, and later calls run directly.
    RunPending();
}

}  // namespace brevant::cli
