#pragma once
// Files tickets with the helpdesk through its XML interface. Every operation
// writes to the process-wide logger "ZenDesk"; the helpdesk account never
// reaches the log.

#include <string>

#include "base/uStreams.h"
#include "net/uHttpClient.h"
#include "utils/uDeployment.h"

namespace brevant {

// The operations read the requester's e-mail and the proxy from settings as
// they stand; without settings there is neither.

// A request prepared for the helpdesk: basic authentication with the
// deployment's account, sent with the first request, and the user's proxy;
// TLS is applied when it runs. Raises ENetworkError for a helpdesk address
// that is not https, so the account never travels in clear.
// The helpdesk's address, account and trusted certificates come from deployment.
THttpRequest CreateHelpdeskHttpClient(TAppSettings* settings, const TDeployment& deployment);

// Uploads Content whole as FileName and sets Token from the answer.
void UploadHelpdeskAttachment(std::string& Token, const std::string& FileName, TStream& Content, TAppSettings* settings,
                              const TDeployment& deployment);

void PostHelpdeskTicket(const std::string& Subject, const std::string& Description, const std::string& Tags,
                        int TicketTypeID, int PriorityID, const std::string& Uploads, TAppSettings* settings,
                        const TDeployment& deployment);

// & < > " ' as entities; characters XML 1.0 cannot hold at all (controls other
// than tab and line breaks) are dropped so the document stays well-formed.
std::string XmlEscape(const std::string& text);

// The ticket document, elements without line breaks, no declaration.
std::string BuildTicketXml(const std::string& Subject, const std::string& Description,
                           const std::string& RequesterEmail, const std::string& Tags, int TicketTypeID, int PriorityID,
                           const std::string& Uploads);

// The text between the first two double quotes; the whole body without any.
std::string ExtractUploadToken(const std::string& responseBody);

}  // namespace brevant
