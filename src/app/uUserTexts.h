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

// The one message for every failure of a network exchange.
inline constexpr const char* NetworkErrorText =
    "There seems to be a network problem. Please, check your internet connection.";

// The send form's initial message.
inline constexpr const char* DefaultSendMessage =
    "I am sending you a file. I am using Brevant to make the process faster and \r\n"
    "more secure. The software used to download this file is tiny (3.5mb) free \r\n"
    "and you will not be charged for the download. Brevant is faster and more \r\n"
    "secure than email or Web. Conctact me if you need to confirm I've sent this.";

// The message a front end shows for a failure: a user error's text as it
// stands, the one network message for every network failure, "ClassName:
// message" for the rest; empty for the silent abort.
std::string ErrorText(const std::exception_ptr& error);

}  // namespace brevant
