#pragma once
// Texts that every front end shows the user alike.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace brevant {

class ITimeCounter;

// One timing group of the last transfer as the front ends label it.
struct TTimingLine {
    std::string Label;
    std::uint32_t Milliseconds = 0;
};

// Compressing, Encrypting, Network, Disk IO, All, in this order.
std::vector<TTimingLine> TimingLines(ITimeCounter& Counter);

// The time gained by running compression, network and disk work in parallel:
// "Saved %.2f seconds" (negative when the whole took longer than their sum).
std::string SavedTimeText(ITimeCounter& Counter);

// The first line of the message for every failure of a network exchange;
// libcurl's reason follows on the next.
inline constexpr const char* NetworkErrorText =
    "There seems to be a network problem. Please, check your internet connection.";

// The send form's initial message.
inline constexpr const char* DefaultSendMessage =
    "I am sending you a file. I am using Brevant to make the process faster and \r\n"
    "more secure. The software used to download this file is tiny (3.5mb) free \r\n"
    "and you will not be charged for the download. Brevant is faster and more \r\n"
    "secure than email or Web. Contact me if you need to confirm I've sent this.";

// The causes of a failure that front ends tell apart.
enum class TErrorKind {
    None,             // no error, or the silent abort (cancelled, a prompt declined)
    WrongPassword,    // an encrypted transfer does not decode with the password given
    DamagedTransfer,  // descriptor, codec or chunk of a transfer cannot be used
    Network,          // an HTTP, TLS, proxy or FTP exchange failed
    ServiceRefusal,   // the service said no, or answered outside its protocol
    LocalFile,        // a file or folder of this computer
    User,             // any other failure the user can act on
    Fault,            // a fault of the program: the crash dialog's
};

TErrorKind ErrorKindOf(const std::exception_ptr& error);

// The one table from an error to what a user reads: the message of a user's,
// the service's, a local file's error as it stands; the network text with
// the network layer's reason on a line of its own; "ClassName: message" for a
// fault; empty for the silent abort.
std::string ErrorText(const std::exception_ptr& error);

// Whether the error is a fault of the program, which the desktop program
// shows in its crash dialog; every other kind is shown as a message.
inline bool IsProgramFault(const std::exception_ptr& error) { return ErrorKindOf(error) == TErrorKind::Fault; }

}  // namespace brevant
