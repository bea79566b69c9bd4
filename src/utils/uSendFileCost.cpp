/*
 * Derives the send dialog's cost panel from the recipients text, the cost of one copy and the
 * account balance.
 */
#include "utils/uSendFileCost.h"

#include <algorithm>

#include "utils/uIniFile.h"

namespace brevant {

// Only counts above 1 take the plural, so 0 gives "0 credit".
std::string CreditsText(std::int64_t credits) { return std::to_string(credits) + " credit" + (credits > 1 ? "s" : ""); }

int CountRecipientLines(const std::string& recipients) {
    int n = 0;
    for (auto& line : SplitLines(recipients))
        if (line.find('@') != std::string::npos) ++n;
    return n;
}

bool HasRecipientAddress(const std::string& recipients) { return recipients.find('@') != std::string::npos; }

bool IsRecipientSeparator(char32_t c) { return c == U',' || c == U' ' || c == U';'; }

TCostPanelState ComputeCostPanel(const TCostPanelInput& input) {
    TCostPanelState state;
    if (input.Loading || !input.FileExists) return state;
    // At least one copy is charged even before any address is typed; for example, three address
    // lines at 5 credits a copy require 15.
    const std::int64_t copies = std::max(CountRecipientLines(input.Recipients), 1);
    state.Visible = true;
    state.Required = copies * input.CreditsPerCopy;
    state.RequiredText = CreditsText(state.Required);
    state.SendEnabled = input.Balance >= state.Required;
    // An error replaces only the balance text; SendEnabled still compares against the last known
    // balance.
    state.BalanceText = input.LastError.empty() ? CreditsText(input.Balance) : "Error (click for details)";
    return state;
}

}  // namespace brevant
