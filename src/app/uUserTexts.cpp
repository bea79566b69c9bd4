#include "app/uUserTexts.h"

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uTimeCounter.h"

namespace brevant {

std::vector<TTimingLine> TimingLines(ITimeCounter& Counter) {
    return {{"Compressing", Counter.GetTime(tgCompressing)},
            {"Encrypting", Counter.GetTime(tgEncrypting)},
            {"Network", Counter.GetTime(tgNetwork)},
            {"Disk IO", Counter.GetTime(tgDiskIO)},
            {"All", Counter.GetTime(tgAll)}};
}

std::string SavedTimeText(ITimeCounter& Counter) {
    const double parts =
        static_cast<double>(Counter.GetTime(tgCompressing)) + Counter.GetTime(tgNetwork) + Counter.GetTime(tgDiskIO);
    return fmt::sprintf("Saved %.2f seconds", (parts - Counter.GetTime(tgAll)) / 1000.0);
}

std::string ErrorText(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return "";
    } catch (const EUserError& e) {
        return e.what();
    } catch (const ENetworkError&) {
        return NetworkErrorText;
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    } catch (const std::exception& e) {
        return ExceptionClassName(e) + ": " + e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace brevant
