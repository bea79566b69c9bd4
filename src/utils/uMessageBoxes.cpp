/*
 * Keeps one process-wide message box handler behind a mutex and sends every box through it. Ask
 * copies the handler under the lock and calls the copy after releasing it, so a handler that
 * blocks until it is answered never holds the lock. When there is no handler, or the handler gives
 * idNoAnswer, the question is logged. ShowMessageBox then takes the cautious button, while
 * AskMessageBox passes idNoAnswer on.
 */
#include "utils/uMessageBoxes.h"

#include <mutex>
#include <vector>

#include "base/uLogger.h"
#include "utils/uApplication.h"

namespace brevant {

namespace {

std::shared_ptr<ILogger> Log() { return CreateLogger("uUtils"); }

std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

TMessageBoxHandler& Handler() {
    static TMessageBoxHandler handler;
    return handler;
}

// Returns a copy, so a SetMessageBoxHandler call on another thread does not change a box that is
// already being shown.
TMessageBoxHandler CurrentHandler() {
    std::lock_guard lock(HandlerLock());
    return Handler();
}

}  // namespace

std::string ButtonName(int button) {
    switch (button) {
        case idOK: return "OK";
        case idCancel: return "Cancel";
        case idAbort: return "Abort";
        case idRetry: return "Retry";
        case idIgnore: return "Ignore";
        case idYes: return "Yes";
        case idNo: return "No";
        default: return "?";
    }
}

void SetMessageBoxHandler(TMessageBoxHandler handler) {
    std::lock_guard lock(HandlerLock());
    Handler() = std::move(handler);
}

bool HasMessageBoxHandler() { return static_cast<bool>(CurrentHandler()); }

int DefaultMessageBoxButton(unsigned flags) {
    static const std::vector<std::vector<int>> buttons = {
        {idOK},        {idOK, idCancel},    {idAbort, idRetry, idIgnore}, {idYes, idNo, idCancel},
        {idYes, idNo}, {idRetry, idCancel},
    };
    unsigned kind = flags & mbButtonsMask;
    const auto& set = kind < buttons.size() ? buttons[kind] : buttons[0];
    // The default-button bits shift down to a zero-based index. For example, mbYesNoCancel |
    // mbDefButton2 (0x103) picks the set {Yes, No, Cancel} and index 1, which gives idNo. An
    // unknown button kind falls back to the OK set, and an index past the end of its set falls
    // back to the first button.
    std::size_t index = (flags & mbDefButtonMask) >> 8;
    return set[index < set.size() ? index : 0];
}

int CautiousMessageBoxButton(unsigned flags) {
    switch (flags & mbButtonsMask) {
        case mbYesNo:
        case mbYesNoCancel: return idNo;
        case mbOKCancel:
        case mbRetryCancel: return idCancel;
        case mbAbortRetryIgnore: return idAbort;
        default: return idOK;
    }
}

namespace {

int Ask(const std::string& caption, const std::string& text, unsigned flags) {
    int answer = idNoAnswer;
    if (auto handler = CurrentHandler()) answer = handler(caption, text, flags);
    // Taking a default such as Yes with nobody to ask would overwrite or retry for ever.
    if (answer == idNoAnswer)
        Log()->Print("Message box without anybody to answer: \"" + text + "\", answered " +
                     ButtonName(CautiousMessageBoxButton(flags)));
    return answer;
}

}  // namespace

int AskMessageBox(const std::string& text, unsigned flags) { return Ask(ApplicationTitle, text, flags); }

int ShowMessageBox(const std::string& caption, const std::string& text, unsigned flags) {
    int answer = Ask(caption, text, flags);
    // Only ShowMessageBox swaps a missing answer for the cautious button.
    return answer == idNoAnswer ? CautiousMessageBoxButton(flags) : answer;
}

int ShowMessageBox(const std::string& text, unsigned flags) { return ShowMessageBox(ApplicationTitle, text, flags); }

}  // namespace brevant
