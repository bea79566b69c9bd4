#include "support/uFeedbackThread.h"

#include <thread>

#include "base/uLogger.h"
#include "base/uStreams.h"
#include "platform/uPlatform.h"
#include "support/uHelpdeskClient.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

namespace brevant {

std::string FeedbackFailureText(const std::string& className, const std::string& message,
                                const std::string& supportEmail) {
    return "Sorry, it seems like some error has occurred (" + className + ": " + message +
           "). Would you like to send an email to our support team " + supportEmail + ")?";
}

void TFeedbackThread::Start(std::unique_ptr<TFeedbackThread> thread) {
    std::thread([owned = std::move(thread)] { owned->Execute(); }).detach();
}

void TFeedbackThread::Execute() {
    try {
        std::string token;
        if (!Report.empty()) {
            TMemoryStream buffer;
            buffer.WriteBuffer(Report.data(), Report.size());
            UploadHelpdeskAttachment(token, FeedbackAttachmentName, buffer, Settings.get(), Deployment);
        }
        PostHelpdeskTicket(Subject, Description, FeedbackTags, TicketTypeID, PriorityID, token, Settings.get(),
                           Deployment);
        ShowMessageBox("Feedback was sent", "Thank you for your feedback!", mbOK | mbIconInformation);
    } catch (const std::exception& e) {
        CreateLogger("TFeedbackThread")->Print("%s: %s", ExceptionClassName(e), std::string(e.what()));
        std::string supportEmail = Deployment.SupportEmail;
        int answer =
            ShowMessageBox("Feedback was not sent", FeedbackFailureText(ExceptionClassName(e), e.what(), supportEmail),
                           mbYesNo | mbIconError);
        if (answer == idYes) ShellOpen("mailto:" + supportEmail);
    }
}

}  // namespace brevant
