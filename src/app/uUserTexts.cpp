/*
 * Turns the time counter's groups and a failed operation's exception into the texts front ends
 * show. ErrorKindOf rethrows the exception_ptr and sorts it by catch clause into a TErrorKind;
 * ErrorText calls it first, then rethrows again to reach the message and shape it for that kind.
 */
#include "app/uUserTexts.h"

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uTimeCounter.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipCompressor.h"
#include "net/uNetErrors.h"
#include "transfer/uTransferErrors.h"

namespace brevant {

std::vector<TTimingLine> TimingLines(ITimeCounter& Counter) {
    return {{"Compressing", Counter.GetTime(tgCompressing)},
            {"Encrypting", Counter.GetTime(tgEncrypting)},
            {"Network", Counter.GetTime(tgNetwork)},
            {"Disk IO", Counter.GetTime(tgDiskIO)},
            {"All", Counter.GetTime(tgAll)}};
}

std::string SavedTimeText(ITimeCounter& Counter) {
    // The cast makes the sum and the subtraction below run in double, so a whole longer than its
    // parts gives a negative saving; example: compressing 2000, network 3000, disk 1000, all 4500
    // ms gives "Saved 1.50 seconds". Encrypting is not counted.
    const double parts =
        static_cast<double>(Counter.GetTime(tgCompressing)) + Counter.GetTime(tgNetwork) + Counter.GetTime(tgDiskIO);
    return fmt::sprintf("Saved %.2f seconds", (parts - Counter.GetTime(tgAll)) / 1000.0);
}

TErrorKind ErrorKindOf(const std::exception_ptr& error) {
    if (!error) return TErrorKind::None;
    // The first matching clause wins, so the specific classes stand before EUserError and the
    // broader network and I/O classes; anything matching none of them is a program Fault.
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return TErrorKind::None;
    } catch (const EWrongPassword&) {
        return TErrorKind::WrongPassword;
    } catch (const EDamagedTransfer&) {
        return TErrorKind::DamagedTransfer;
    } catch (const EServiceRefusal&) {
        return TErrorKind::ServiceRefusal;
    } catch (const EUserError&) {
        return TErrorKind::User;
    } catch (const ENetworkError&) {
        return TErrorKind::Network;
    } catch (const EWebServiceError&) {
        // A protocol failure with no user text counts as the service refusing.
        return TErrorKind::ServiceRefusal;
    } catch (const EInOutError&) {
        return TErrorKind::LocalFile;
    } catch (const ECipherException&) {
        // A codec's own failure outside a transfer that names its cause.
        return TErrorKind::DamagedTransfer;
    } catch (const EZLibError&) {
        return TErrorKind::DamagedTransfer;
    } catch (...) {
        return TErrorKind::Fault;
    }
}

std::string ErrorText(const std::exception_ptr& error) {
    if (!error) return "";
    const TErrorKind kind = ErrorKindOf(error);
    // Rethrown a second time to reach the message; only classes derived from Exception get a shape
    // chosen by kind.
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        const std::string message = e.what();
        switch (kind) {
            case TErrorKind::None: return "";
            // Example: a network error with message "timeout" gives NetworkErrorText, a line
            // break, then "timeout".
            case TErrorKind::Network: return message.empty() ? NetworkErrorText : NetworkErrorText + ("\n" + message);
            case TErrorKind::DamagedTransfer:
                // A damaged-transfer error that is not an EUserError, such as a codec exception,
                // gets this prefix; an EUserError's message is shown as it stands.
                if (!dynamic_cast<const EUserError*>(&e)) return "The transfer cannot be decoded: " + message;
                return message;
            case TErrorKind::Fault: return std::string(e.ClassName()) + ": " + message;
            default: return message;
        }
    } catch (const std::exception& e) {
        // Standard exceptions outside Exception read "std::exception: " and their what();
        // ErrorKindOf files them as Fault.
        return ExceptionClassName(e) + ": " + e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace brevant
