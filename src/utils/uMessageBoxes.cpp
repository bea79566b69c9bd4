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
        {idOK}, {idOK, idCancel}, {idAbort, idRetry, idIgnore}, {idYes, idNo, idCancel}, {idYes, idNo}, {idRetry, idCancel},
    };
    unsigned kind = flags & mbButtonsMask;
    const auto& set = kind < buttons.size() ? buttons[kind] : buttons[0];
    std::size_t index = (flags & mbDefButtonMask) >> 8;
    return set[index < set.size() ? index : 0];
}

int ShowMessageBox(const std::string& text, unsigned flags) {
    if (auto handler = CurrentHandler()) return handler(ApplicationTitle, text, flags);
    int answer = DefaultMessageBoxButton(flags);
    Log()->Print("Message box without a handler: \"" + text + "\", answered " + ButtonName(answer));
    return answer;
}

}  // namespace brevant
