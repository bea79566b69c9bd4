/*
 * Tests the feedback path to the helpdesk. Pure helpers are checked first: XML escaping, the
 * ticket document, reading the upload token and the failure text. Then TFeedbackThread and the
 * direct helpdesk calls run against one reference service shared by the whole suite. Each test
 * loads the deployment from that service and installs a message-box handler that records every box
 * and answers with a fixed button. Results are judged by the requests the service recorded after
 * SetUp noted their count. The expected flow is: upload the report, read its token, post a ticket
 * naming that token, then show a single success or failure box, and never write the helpdesk
 * account into the log.
 */
#include <future>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "ReferenceService.h"
#include "TestSupport.h"
#include "support/uFeedbackThread.h"
#include "support/uHelpdeskClient.h"
#include "utils/uAppSettings.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

namespace brevant {
namespace {

// Each case runs under SCOPED_TRACE of its input, so a failure names the text. All five markup
// characters are escaped, and an existing "&amp;" is escaped again. CR, LF and tab stay, while NUL
// and bell are dropped.
TEST(HelpdeskFormatTest, EscapesEveryMarkupCharacter) {
    struct TCase {
        std::string Text, Expected;
    };
    const TCase cases[] = {
        {"plain", "plain"},
        {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &apos;single&apos;"},
        {"&amp;", "&amp;amp;"},
        {"</subject><evil/>", "&lt;/subject&gt;&lt;evil/&gt;"},
        {"line\r\nbreak\ttab", "line\r\nbreak\ttab"},
        {std::string("nul\0bell\x07", 9), "nulbell"},  // not allowed in XML at all
        {"Grüße – ✓", "Grüße – ✓"},                    // UTF-8 stays as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(XmlEscape(c.Text), c.Expected);
    }
}

// With a token the document ends in an uploads element; with an empty token that element is left
// out. An empty e-mail still gives an empty requester-email element, and the fourth argument lands
// in set-tags.
TEST(HelpdeskFormatTest, BuildsTheTicketDocument) {
    EXPECT_EQ(BuildTicketXml("Sub", "Desc", "me@example.com", "Brevant", 2, 3, "tok1"),
              "<ticket><subject>Sub</subject><description>Desc</description>"
              "<requester-email>me@example.com</requester-email><ticket-type-id>2</ticket-type-id>"
              "<priority-id>3</priority-id><set-tags>Brevant</set-tags><group-id>101555</group-id>"
              "<uploads>tok1</uploads></ticket>");
    EXPECT_EQ(BuildTicketXml("S", "D", "", "Brevant", 0, 2, ""),
              "<ticket><subject>S</subject><description>D</description><requester-email></requester-email>"
              "<ticket-type-id>0</ticket-type-id><priority-id>2</priority-id><set-tags>Brevant</set-tags>"
              "<group-id>101555</group-id></ticket>");
}

TEST(HelpdeskFormatTest, ReadsTheUploadToken) {
    struct TCase {
        std::string Body, Token;
    };
    // The cases show the rule: the token is the text after the first double quote up to the next
    // one. "only \"one quote" gives "one quote", two adjacent quotes give an empty token, and a
    // body with no quote is returned whole.
    const TCase cases[] = {
        {"<upload token=\"abc123\"><x a=\"b\"/></upload>", "abc123"},
        {"token-without-quotes", "token-without-quotes"},
        {"", ""},
        {"only \"one quote", "one quote"},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(ExtractUploadToken(c.Body), c.Token);
    }
}

TEST(HelpdeskFormatTest, FailureTextNamesTheErrorAndTheSupportAddress) {
    EXPECT_EQ(FeedbackFailureText("EHttpError", "HTTP/1.1 500 Internal Server Error", "support@example.com"),
              "Sorry, it seems like some error has occurred (EHttpError: HTTP/1.1 500 Internal Server Error). "
              "Would you like to send an email to our support team support@example.com)?");
}

// Message boxes the feedback thread shows, answered with a fixed button.
struct TRecordedBoxes {
    // One call to the handler: the caption, the text and the button and icon flags it was given.
    struct TBox {
        std::string Caption, Text;
        unsigned Flags;
    };
    std::mutex Lock;
    std::vector<TBox> Boxes;
    // Every box is answered with this value.
    int Answer = idNo;

    void Install() {
        SetMessageBoxHandler([this](const std::string& caption, const std::string& text, unsigned flags) {
            // Lock guards Boxes because the handler runs on whichever thread shows the box, which
            // may not be the test's.
            std::lock_guard guard(Lock);
            Boxes.push_back({caption, text, flags});
            return Answer;
        });
    }
};

class HelpdeskClientTest : public test::ProcessTest {
protected:
    // One service for the suite, created before the first test and deleted after the last, so
    // every test shares its request record.
    static void SetUpTestSuite() { Service = new test::TReferenceService(); }
    static void TearDownTestSuite() { delete Service; }
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        Env.Settings->SetString("EMail", "sender@example.com");
        // The deployment comes from the service's own INI file, so the helpdesk URL, CA and
        // account all point at the running service.
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        Boxes.Install();
        // The shared record keeps earlier tests' requests; Start marks where this test's requests
        // begin.
        Start = Service->Requests().size();
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        // The handler and deployment are reset so that neither carries over into later tests.
        SetDeployment(TDeployment());
        ProcessTest::TearDown();
    }

    std::vector<test::TRecordedRequest> NewRequests() const {
        auto all = Service->Requests();
        // The slice from Start relies on the record only ever growing during the suite.
        return {all.begin() + static_cast<std::ptrdiff_t>(Start), all.end()};
    }

    void ExpectNoCredentialsInLog() {
        for (const auto& line : Env.Log->Lines()) {
            EXPECT_EQ(line.find(Service->HelpdeskPassword()), std::string::npos) << line;
            EXPECT_EQ(line.find(Service->HelpdeskUser()), std::string::npos) << line;
        }
    }

    static test::TReferenceService* Service;
    test::TNetEnvironment Env;
    TRecordedBoxes Boxes;
    std::size_t Start = 0;
};

test::TReferenceService* HelpdeskClientTest::Service = nullptr;

TEST_F(HelpdeskClientTest, SendsTheReportThenTheTicketThatNamesIt) {
    TFeedbackThread thread;
    thread.Settings = Env.Settings;
    thread.Deployment = Deployment();
    thread.TicketTypeID = 1;
    thread.PriorityID = 4;
    thread.Subject = "Cannot send <folders> & files";
    thread.Description = "Steps:\r\n1. drop a folder\r\n2. \"nothing\" happens";
    // CR LF line ends in the report must reach the service unchanged, as the upload body check
    // below shows.
    thread.Report = "Current date/time: 2026-12-16 10:00:00\r\nLog:\r\nline";
    thread.Execute();

    auto requests = NewRequests();
    // Exactly two requests, in order: the attachment upload, then the ticket.
    ASSERT_EQ(requests.size(), 2u);
    const auto& upload = requests[0];
    EXPECT_EQ(upload.Path, "/helpdesk/uploads.xml");
    EXPECT_EQ(upload.Query, "filename=report.txt&token=");
    EXPECT_EQ(upload.ContentType, "application/binary");
    EXPECT_EQ(upload.Body, thread.Report);
    EXPECT_EQ(upload.AuthUser, Service->HelpdeskUser());
    // The service checked the password (201 Created) and kept it out of its log.
    EXPECT_EQ(upload.Status, 201);
    EXPECT_EQ(upload.AuthPassword, "[FILTERED]");
    std::smatch token;
    // The token is taken from the service's own answer. It is then used to check that the ticket
    // names it and that the stored file matches.
    ASSERT_TRUE(std::regex_search(upload.Response, token, std::regex("token=\"([A-Za-z0-9]+)\"")));

    const auto& ticket = requests[1];
    EXPECT_EQ(ticket.Path, "/helpdesk/tickets.xml");
    EXPECT_EQ(ticket.ContentType, "application/xml");
    EXPECT_EQ(ticket.Status, 201);  // the service parsed it: well-formed XML
    // Subject and description arrive escaped with their CR LF kept, and the requester is the EMail
    // setting from SetUp.
    EXPECT_EQ(ticket.Body,
              "<ticket><subject>Cannot send &lt;folders&gt; &amp; files</subject>"
              "<description>Steps:\r\n1. drop a folder\r\n2. &quot;nothing&quot; happens</description>"
              "<requester-email>sender@example.com</requester-email><ticket-type-id>1</ticket-type-id>"
              "<priority-id>4</priority-id><set-tags>Brevant</set-tags><group-id>101555</group-id>"
              "<uploads>" +
                  token[1].str() + "</uploads></ticket>");
    // The service stored the upload under its helpdesk folder as uploads/<token>/report.txt, byte
    // for byte equal to the report.
    EXPECT_EQ(test::ReadWholeFile((Service->HelpdeskDir() / "uploads" / token[1].str() / "report.txt").string()),
              thread.Report);

    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Feedback was sent");
    EXPECT_EQ(Boxes.Boxes[0].Text, "Thank you for your feedback!");
    EXPECT_EQ(Boxes.Boxes[0].Flags, unsigned(mbOK | mbIconInformation));
    EXPECT_GE(Env.Log->Find("[ZenDesk] Sending attachment: report.txt"), 0);
    // The log shows the subject unescaped.
    EXPECT_GE(Env.Log->Find("[ZenDesk] Posting a ticket with subject \"Cannot send <folders> & files\""), 0);
    ExpectNoCredentialsInLog();
}

TEST_F(HelpdeskClientTest, WithoutAReportNoAttachmentAndNoUploadsElement) {
    TFeedbackThread thread;
    thread.Settings = Env.Settings;
    thread.Deployment = Deployment();
    thread.Subject = "Idea";
    thread.Description = "More colours";
    thread.PriorityID = 2;
    thread.Execute();

    auto requests = NewRequests();
    // Without a Report no upload is made, so the ticket is the only request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, "/helpdesk/tickets.xml");
    EXPECT_EQ(requests[0].Status, 201);
    EXPECT_EQ(requests[0].Body.find("<uploads>"), std::string::npos);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Feedback was sent");
}

TEST_F(HelpdeskClientTest, AFailedUploadSkipsTheTicketAndOffersMail) {
    // The scripted 500 answers the upload. The ticket is then never sent, and the failure box asks
    // Yes/No; Boxes answers idNo.
    Service->ScriptResponse("/helpdesk/uploads.xml", "broken", 500);
    TFeedbackThread thread;
    thread.Settings = Env.Settings;
    thread.Deployment = Deployment();
    thread.Subject = "S";
    thread.Description = "D";
    thread.Report = "report";
    thread.Execute();

    auto requests = NewRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, "/helpdesk/uploads.xml");
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Feedback was not sent");
    EXPECT_EQ(Boxes.Boxes[0].Text.rfind("Sorry, it seems like some error has occurred (EHttpError: HTTP/1.1 500", 0),
              0u)
        << Boxes.Boxes[0].Text;
    // The support address in the text comes from the deployment loaded from the service.
    EXPECT_NE(Boxes.Boxes[0].Text.find("support team support@brevant.localhost)?"), std::string::npos);
    EXPECT_EQ(Boxes.Boxes[0].Flags, unsigned(mbYesNo | mbIconError));
    ExpectNoCredentialsInLog();
}

TEST_F(HelpdeskClientTest, AFailedTicketIsReportedToo) {
    // With no Report the ticket is the only request, and the scripted 503 makes it fail.
    Service->ScriptResponse("/helpdesk/tickets.xml", "down", 503);
    TFeedbackThread thread;
    thread.Settings = Env.Settings;
    thread.Deployment = Deployment();
    thread.Subject = "S";
    thread.Description = "D";
    thread.Execute();
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Feedback was not sent");
}

TEST_F(HelpdeskClientTest, WrongCredentialsFailAndStayOutOfTheLog) {
    TDeployment d = Deployment();
    d.HelpdeskPassword = "wrong-password-123";
    SetDeployment(d);
    // The helpdesk call is made directly here, so the rejection must surface as EHttpError. The
    // log is then searched for the wrong password as well as for the real account.
    EXPECT_THROW(PostHelpdeskTicket("S", "D", "Brevant", 0, 2, "", Env.Settings.get(), Deployment()), EHttpError);
    for (const auto& line : Env.Log->Lines()) EXPECT_EQ(line.find("wrong-password-123"), std::string::npos) << line;
    ExpectNoCredentialsInLog();
}

TEST_F(HelpdeskClientTest, TheAccountNeverTravelsWithoutTLS) {
    // A plain-HTTP peer that would gladly take the account.
    test::TLocalHttpPeer peer(test::HttpResponse("HTTP/1.1 201 Created", "<upload token=\"t\"/>"));
    TDeployment d = Deployment();
    d.HelpdeskURL = peer.URL("/helpdesk");
    SetDeployment(d);
    TMemoryStream content;
    std::string token;
    EXPECT_THROW(UploadHelpdeskAttachment(token, "report.txt", content, Env.Settings.get(), Deployment()),
                 ENetworkError);
    EXPECT_THROW(PostHelpdeskTicket("S", "D", "Brevant", 0, 2, "", Env.Settings.get(), Deployment()), ENetworkError);
    // Both calls fail with ENetworkError and the peer recorded nothing, so no request carrying the
    // account reached it.
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(HelpdeskClientTest, GoesThroughTheUsersProxy) {
    test::TTinyProxy proxy;
    Env.Settings->SetBool(keys::UseProxy, true);
    Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
    Env.Settings->SetString(keys::ProxyPort, std::to_string(proxy.Port()));
    TFeedbackThread thread;
    thread.Settings = Env.Settings;
    thread.Deployment = Deployment();
    thread.Subject = "Behind a proxy";
    thread.Description = "D";
    thread.Report = "report";
    thread.Execute();

    ASSERT_EQ(NewRequests().size(), 2u);
    // HTTPS through a proxy opens a CONNECT tunnel. The proxy log must hold two such lines for the
    // service's port, one for the upload and one for the ticket; the second find starts after the
    // first match.
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(Service->HttpPort());
    std::string log = proxy.Log();
    auto first = log.find(tunnel);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(tunnel, first + 1), std::string::npos) << "the ticket bypassed the proxy";
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Feedback was sent");
    ExpectNoCredentialsInLog();
}

TEST_F(HelpdeskClientTest, WithoutSettingsTheTicketHasNoRequester) {
    // With no settings there is no EMail to read, so the requester element stays empty while the
    // service still accepts the ticket.
    PostHelpdeskTicket("S", "D", "Brevant", 0, 2, "", nullptr, Deployment());
    auto requests = NewRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Status, 201);
    EXPECT_NE(requests[0].Body.find("<requester-email></requester-email>"), std::string::npos);
}

TEST_F(HelpdeskClientTest, TheFeedbackThreadRunsOnItsOwn) {
    std::promise<std::string> shown;
    auto future = shown.get_future();
    // The handler is set before the thread starts. The first box fulfils the promise, so the test
    // learns which caption was shown.
    SetMessageBoxHandler([&shown](const std::string& caption, const std::string&, unsigned) {
        shown.set_value(caption);
        return idOK;
    });
    auto thread = std::make_unique<TFeedbackThread>();
    thread->Settings = Env.Settings;
    thread->Deployment = Deployment();
    thread->Subject = "Background";
    thread->Description = "D";
    // Start takes ownership and runs the thread apart from the test, which waits up to 120 seconds
    // for its box.
    TFeedbackThread::Start(std::move(thread));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(future.get(), "Feedback was sent");
}

}  // namespace
}  // namespace brevant
