#pragma once
// Sends one feedback ticket (and its report attachment) in the background and
// tells the user how it went.

#include <memory>
#include <string>

#include "utils/uDeployment.h"

namespace brevant {

class TAppSettings;

class TFeedbackThread {
public:
    int TicketTypeID = 0;
    int PriorityID = 0;
    std::string Subject;
    std::string Description;
    // Attached as "report.txt" when not empty.
    std::string Report;
    // The requester's e-mail and the proxy; none without.
    std::shared_ptr<TAppSettings> Settings;
    // The helpdesk's address and account, the support address of the failure box.
    TDeployment Deployment;

    // Runs Execute on a thread of its own that owns the object until it ends.
    static void Start(std::unique_ptr<TFeedbackThread> thread);

    // The upload, the ticket and the closing message box; never raises.
    void Execute();
};

inline constexpr const char* FeedbackTags = "Brevant";
inline constexpr const char* FeedbackAttachmentName = "report.txt";

// The report as the feedback dialog shows it and the ticket attaches it, so
// that "View it" shows exactly the bytes that are sent:
// - the home folder (and the folder it links to) written as "~";
// - every line break as CR LF;
// - what a text window would show otherwise than the bytes say written out:
//   a byte that is not UTF-8 as "<0xNN>", a control character (but the tab)
//   and the invisible direction and line separator characters as "<U+XXXX>".
std::string PrepareFeedbackReport(const std::string& report, const std::string& homeFolder);

// The failure box's text for an exception of this class and message.
std::string FeedbackFailureText(const std::string& className, const std::string& message,
                                const std::string& supportEmail);

}  // namespace brevant
