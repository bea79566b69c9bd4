// The C++ fixture against a running reference service: an HTTPS post verified
// with the service's CA, its record, FTP logins, clock, scripted answers and stop.

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceService.h"

namespace brevant::test {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct TReply {
    CURLcode Code = CURLE_OK;
    long Status = 0;
    std::string Body;
};

TReply Post(const TReferenceService& service, const std::string& path, const std::string& form) {
    TReply reply;
    CURL* curl = curl_easy_init();
    std::string url = service.BaseURL() + path;
    std::string ca = service.CACertFile();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
    reply.Code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
    curl_easy_cleanup(curl);
    return reply;
}

CURLcode FtpList(const TReferenceService& service, const std::string& user, const std::string& password) {
    CURL* curl = curl_easy_init();
    std::string url = "ftp://" + service.FtpServer() + "/";
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

// The value of the first "name=" line, as it stands (a CR of a CR LF end stays).
std::string Line(const std::string& body, const std::string& name) {
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return "<missing>";
}

bool PortFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

class ReferenceServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
};

TEST_F(ReferenceServiceTest, AnswersAndRecordsAPost) {
    TReferenceService service;
    service.AddAccount("alice", "-starts-with-dash", "alice@example.com", 5, 1048576);

    TReply reply = Post(service, "/ftpusers/user_information.php", "username=alice&password=-starts-with-dash");
    ASSERT_EQ(reply.Code, CURLE_OK) << curl_easy_strerror(reply.Code);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(Line(reply.Body, "errorno"), "0");
    EXPECT_EQ(Line(reply.Body, "credits"), "5");
    EXPECT_EQ(Line(reply.Body, "bytes_per_credit"), "1048576");

    auto requests = service.Requests("/ftpusers/user_information.php");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].FieldNames(), (std::vector<std::string>{"username", "password"}));
    // Recorded without the password, which the answer proves arrived whole.
    EXPECT_EQ(requests[0].Field("password"), "[FILTERED]");
    EXPECT_TRUE(service.AcceptsPassword("alice", "-starts-with-dash"));
    EXPECT_FALSE(service.AcceptsPassword("alice", "-starts-with"));
    EXPECT_FALSE(requests[0].Has("email"));
    EXPECT_EQ(requests[0].Response, reply.Body);
    EXPECT_EQ(service.Credits("alice"), 5);
}

TEST_F(ReferenceServiceTest, DeploymentFileNamesTheService) {
    TReferenceService service;
    const std::string ini = ReadWholeFile(service.DeploymentIni());
    EXPECT_NE(ini.find("ServiceURL=" + service.BaseURL() + "\n"), std::string::npos);
    EXPECT_NE(ini.find("CACertFile=" + service.CACertFile() + "\n"), std::string::npos);
    EXPECT_FALSE(service.HelpdeskUser().empty());
    EXPECT_FALSE(service.HelpdeskPassword().empty());
    EXPECT_EQ(service.FtpServer(), "127.0.0.1:" + std::to_string(service.FtpPort()));
}

TEST_F(ReferenceServiceTest, TransferLifecycleThroughTheFixture) {
    TReferenceServiceOptions options;
    options.CrLfResponses = true;
    TReferenceService service(options);
    service.AddAccount("bob", "pw", "bob@example.com", 10);

    TReply upload = Post(service, "/ftpusers/upload.php",
                         "username=bob&password=pw&filename=a.bin&filesize=10&to=carol%40example.com"
                         "&cc%5B0%5D=dave%40example.com");
    ASSERT_EQ(upload.Code, CURLE_OK);
    EXPECT_NE(upload.Body.find("errorno=0\r\n"), std::string::npos) << upload.Body;
    std::string id = Line(upload.Body, "ftpuser");
    std::string password = Line(upload.Body, "ftppassword");
    id.pop_back();  // CR
    password.pop_back();
    EXPECT_EQ(service.Credits("bob"), 8);

    EXPECT_EQ(FtpList(service, id, password + "x"), CURLE_LOGIN_DENIED);
    EXPECT_EQ(FtpList(service, id, password), CURLE_OK);
    EXPECT_EQ(service.FtpLoginCount(id), 1);

    Post(service, "/ftpusers/upload_complete.php", "ftpuser=" + id + "&cancel=0");
    TServiceTransfer transfer = service.Transfer(id);
    EXPECT_EQ(transfer.State, "ready");
    EXPECT_EQ(transfer.Recipients, (std::vector<std::string>{"carol@example.com", "dave@example.com"}));
    auto mails = service.OutboxFiles();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(TReferenceService::PickupCode(mails[0]), id);

    service.SetClockOffset(72 * 3600 + 1);
    EXPECT_NE(Post(service, "/ftpusers/download.php", "ftpuser=" + id).Body.find("errorno=15\r\n"), std::string::npos);
    service.SetClockOffset(0);

    service.ScriptResponse("/ftpusers/download.php", "errorno=3\nerrorstr=Busy\n");
    EXPECT_EQ(Post(service, "/ftpusers/download.php", "ftpuser=" + id).Body, "errorno=3\nerrorstr=Busy\n");
    EXPECT_NE(Post(service, "/ftpusers/download.php", "ftpuser=" + id).Body.find("errorno=0\r\n"), std::string::npos);
}

TEST_F(ReferenceServiceTest, StopEndsTheProcessAndFreesThePorts) {
    TReferenceService service;
    const pid_t pid = service.Pid();
    const int http = service.HttpPort();
    const int ftp = service.FtpPort();
    EXPECT_EQ(service.Stop(), 0);
    EXPECT_EQ(service.Stop(), 0);  // a second stop changes nothing
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_TRUE(PortFree(http));
    EXPECT_TRUE(PortFree(ftp));
}

}  // namespace
}  // namespace brevant::test
