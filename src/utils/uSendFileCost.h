#pragma once
// What the send-file dialog shows about the cost of an upload: recipients
// counted from the "To" text, credits against the balance.

#include <cstdint>
#include <string>

namespace brevant {

// "0 credit", "1 credit", "2 credits".
std::string CreditsText(std::int64_t credits);

// Lines of the recipients text that contain "@".
int CountRecipientLines(const std::string& recipients);

// Whether the text holds an "@" anywhere (the send button's check).
bool HasRecipientAddress(const std::string& recipients);

// Characters that end an address while typing; each becomes a line break.
bool IsRecipientSeparator(char32_t c);

struct TCostPanelInput {
    bool Loading = false;  // the account information is being refreshed
    bool FileExists = false;
    std::string Recipients;           // the "To" text
    std::int64_t CreditsPerCopy = 0;  // the file's cost for one recipient
    std::int64_t Balance = 0;         // the account's credits
    std::string LastError;            // of the last refresh
};

struct TCostPanelState {
    // False: the panel is hidden and nothing else changes.
    bool Visible = false;
    std::int64_t Required = 0;
    std::string RequiredText;
    std::string BalanceText;
    bool SendEnabled = false;  // the required text is green exactly then
};

TCostPanelState ComputeCostPanel(const TCostPanelInput& input);

}  // namespace brevant
