/*
 * Talks to the helpdesk over authenticated HTTPS, building each request through
 * CreateHelpdeskHttpClient. UploadHelpdeskAttachment posts a stream's bytes and turns the response
 * into an upload token. PostHelpdeskTicket posts a ticket document from BuildTicketXml that can
 * reference that token. XmlEscape keeps caller text from breaking the document, and every
 * operation looks up the logger anew.
 */
#include "support/uHelpdeskClient.h"

#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "base/uStrings.h"
#include "utils/uAppSettings.h"
#include "utils/uDeployment.h"

namespace brevant {

namespace {

// Looked up per operation, so that a logging service registered later (or
// replaced by a test) receives the lines.
std::shared_ptr<ILogger> Log() { return CreateLogger("ZenDesk"); }

// The text is inserted unchanged, so callers must pass it through XmlEscape first. Only the
// integer fields skip escaping, because they hold digits and a sign alone.
std::string Element(const char* name, const std::string& escapedText) {
    return std::string("<") + name + ">" + escapedText + "</" + name + ">";
}

// Unreserved characters of a query value stay as they are.
std::string EncodeQueryValue(const std::string& value) { return PercentEncode(value, "-._~"); }

}  // namespace

std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // This works byte by byte, so UTF-8 multibyte sequences pass through whole.
    for (unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Dropped controls vanish without a trace, while tab, LF and CR are kept.
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string BuildTicketXml(const std::string& Subject, const std::string& Description,
                           const std::string& RequesterEmail, const std::string& Tags, int TicketTypeID, int PriorityID,
                           const std::string& Uploads) {
    std::string xml = "<ticket>";
    xml += Element("subject", XmlEscape(Subject));
    xml += Element("description", XmlEscape(Description));
    xml += Element("requester-email", XmlEscape(RequesterEmail));
    // These go in as decimal text, including 0 when the caller left the ids unset.
    xml += Element("ticket-type-id", std::to_string(TicketTypeID));
    xml += Element("priority-id", std::to_string(PriorityID));
    xml += Element("set-tags", XmlEscape(Tags));
    xml += "<group-id>101555</group-id>";
    // With no token the element is omitted altogether, not sent empty.
    if (!Uploads.empty()) xml += Element("uploads", XmlEscape(Uploads));
    xml += "</ticket>";
    return xml;
}

std::string ExtractUploadToken(const std::string& responseBody) {
    // For a body such as `<token>"abc123"</token>` this returns abc123. If there is one quote, the
    // rest of the body after it is returned.
    auto first = responseBody.find('"');
    if (first == std::string::npos) return responseBody;
    auto second = responseBody.find('"', first + 1);
    if (second == std::string::npos) return responseBody.substr(first + 1);
    return responseBody.substr(first + 1, second - first - 1);
}

THttpRequest CreateHelpdeskHttpClient(TAppSettings* settings, const TDeployment& deployment) {
    // The account goes with every request: never over a connection without TLS.
    if (deployment.HelpdeskURL.rfind("https://", 0) != 0)
        throw ENetworkError("The helpdesk address is not an https address");
    THttpRequest request;
    request.UserName = deployment.HelpdeskUser;
    request.Password = deployment.HelpdeskPassword;
    // With no settings no proxy is set, and the request keeps the THttpRequest default.
    if (settings) request.Proxy = ProxyChoiceOf(*settings);
    request.CACertFile = deployment.CACertFile;
    return request;
}

void UploadHelpdeskAttachment(std::string& Token, const std::string& FileName, TStream& Content, TAppSettings* settings,
                              const TDeployment& deployment) {
    Log()->Print("Sending attachment: %s", FileName);
    THttpRequest request = CreateHelpdeskHttpClient(settings, deployment);
    // Both values are percent-encoded, so a name such as "my report.txt" cannot break the query.
    // On the first upload the token is empty.
    request.URL = deployment.HelpdeskURL + "/uploads.xml?filename=" + EncodeQueryValue(FileName) +
                  "&token=" + EncodeQueryValue(Token);
    request.Method = "POST";
    request.ContentType = "application/binary";
    // The stream is rewound so that the whole content is sent even after earlier writes left the
    // position at its end.
    Content.SetPosition(0);
    request.Body.resize(static_cast<std::size_t>(Content.GetSize()));
    // An empty stream skips the read and sends an empty body.
    if (!request.Body.empty()) Content.ReadBuffer(request.Body.data(), request.Body.size());
    TMemoryStream response;
    HttpRequest(request, response);
    // Token is overwritten with the server's answer, so a caller can chain several uploads onto
    // one token.
    Token = ExtractUploadToken(response.AsString());
}

void PostHelpdeskTicket(const std::string& Subject, const std::string& Description, const std::string& Tags,
                        int TicketTypeID, int PriorityID, const std::string& Uploads, TAppSettings* settings,
                        const TDeployment& deployment) {
    Log()->Print("Posting a ticket with subject \"%s\"", Subject);
    THttpRequest request = CreateHelpdeskHttpClient(settings, deployment);
    request.URL = deployment.HelpdeskURL + "/tickets.xml";
    request.Method = "POST";
    request.ContentType = "application/xml";
    // Without settings the requester e-mail element is sent empty.
    std::string requesterEmail = settings ? settings->GetString(keys::EMail) : std::string();
    request.Body = BuildTicketXml(Subject, Description, requesterEmail, Tags, TicketTypeID, PriorityID, Uploads);
    TMemoryStream response;
    HttpRequest(request, response);
}

}  // namespace brevant
