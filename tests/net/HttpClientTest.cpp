// The HTTP client against a scripted loopback peer, the reference service over
// TLS and a real tinyproxy.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "ReferenceService.h"
#include "base/uStrings.h"
#include "net/uIndyHttpClient.h"
#include "net/uIndyUtils.h"
#include "utils/uDeployment.h"

namespace brevant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class HttpClientTest : public test::ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        SetDeployment(TDeployment());
    }
    void UseProxy(int port, const std::string& portText = "") {
        Env.Settings->SetBool(keys::UseProxy, true);
        Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
        Env.Settings->SetString(keys::ProxyPort, portText.empty() ? std::to_string(port) : portText);
    }
    static std::string Header(const test::TRawRequest& request, const std::string& name) {
        std::string lower = LowerCase(request.Headers);
        auto pos = lower.find(LowerCase(name) + ":");
        if (pos == std::string::npos) return "(none)";
        auto end = request.Headers.find("\r\n", pos);
        std::string value = request.Headers.substr(pos + name.size() + 1, end - pos - name.size() - 1);
        return value.substr(value.find_first_not_of(' '));
    }
    test::TNetEnvironment Env;
};

TEST_F(HttpClientTest, PostsTheEncodedFormAndLogsWithSecretsMasked) {
    test::TLocalHttpPeer peer(
        test::HttpResponse("HTTP/1.1 200 OK", "errorno=0\r\nftppassword=pw\r\nFTPUSER=k7q2m9xw4hz8\r\ncredits=5"));
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    const TStringList form = {
        "username=ann",       "password=s&cret=",   "filename=a.pdf", "to=bob@x.test",
        "cc[0]=carol@x.test", "CC[12]=dave@x.test", "subject=Offer",  "message=The file password is tulip42.\r\nZoë"};
    TStringList result = {"stale"};
    client.Post(peer.URL("/ftpusers/x.php"), form, result);

    EXPECT_THAT(result, ElementsAre("errorno=0", "ftppassword=pw", "FTPUSER=k7q2m9xw4hz8", "credits=5"));
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].RequestLine, "POST /ftpusers/x.php HTTP/1.1");
    EXPECT_EQ(requests[0].Body,
              "username=ann&password=s%26cret%3D&filename=a.pdf&to=bob%40x.test&cc[0]=carol%40x.test"
              "&CC[12]=dave%40x.test&subject=Offer&message=The+file+password+is+tulip42.%0D%0AZo%C3%AB");
    EXPECT_EQ(Header(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(requests[0], "User-Agent"), "(none)");

    auto lines = Env.Log->Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[TIndyHttpClient] >>> POST " + peer.URL("/ftpusers/x.php"));
    EXPECT_EQ(lines[1],
              "[TIndyHttpClient] >>> username = \"ann\", password = \"[FILTERED]\", filename = \"a.pdf\", "
              "to = \"[FILTERED]\", cc[0] = \"[FILTERED]\", CC[12] = \"[FILTERED]\", subject = \"[FILTERED]\", "
              "message = \"[FILTERED]\"");
    EXPECT_EQ(lines[2],
              "[TIndyHttpClient] <<< errorno = \"0\", ftppassword = \"[FILTERED]\", "
              "FTPUSER = \"k7q[FILTERED]\", credits = \"5\"");
    for (const char* secret : {"tulip42", "bob@", "carol@", "dave@", "Offer", "k7q2m9xw4hz8"})
        EXPECT_THAT(Env.Log->GetContent(), Not(HasSubstr(secret))) << secret;
}

TEST_F(HttpClientTest, EmptyFormPostsAnEmptyBody) {
    test::TLocalHttpPeer peer(test::HttpResponse("HTTP/1.1 200 OK", "errorno=0\ncredits=5\n"));
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    client.Post(peer.URL("/p"), {}, result);
    EXPECT_THAT(result, ElementsAre("errorno=0", "credits=5"));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].Body, "");
    EXPECT_EQ(Header(peer.Requests()[0], "Content-Length"), "0");
    EXPECT_GE(Env.Log->Find(">>> (empty)"), 0);
}

TEST_F(HttpClientTest, DecodesTheDeclaredCharset) {
    test::TLocalHttpPeer peer(
        test::HttpResponse("HTTP/1.1 200 OK", "filename=caf\xe9.txt", "text/plain; charset=ISO-8859-1"));
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    client.Post(peer.URL("/p"), {"a=1"}, result);
    EXPECT_THAT(result, ElementsAre("filename=café.txt"));
}

TEST_F(HttpClientTest, FailedStatusesRaiseWithTheStatusLineAndKeepTheResult) {
    struct {
        std::string StatusLine;
        long Code;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 404}, {"HTTP/1.1 500 Internal Server Error", 500}, {"HTTP/1.1 302 Found", 302}};
    for (const auto& c : cases) {
        test::TLocalHttpPeer peer(c.StatusLine +
                                  "\r\nLocation: /elsewhere\r\nContent-Length: 9\r\n"
                                  "Connection: close\r\n\r\nerrorno=0");
        TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
        TStringList result = {"kept"};
        try {
            client.Post(peer.URL("/p"), {"a=1"}, result);
            ADD_FAILURE() << "no exception for " << c.StatusLine;
        } catch (const EHttpError& e) {
            EXPECT_EQ(std::string(e.what()), c.StatusLine);
            EXPECT_EQ(e.StatusCode, c.Code);
        }
        EXPECT_THAT(result, ElementsAre("kept"));
        EXPECT_EQ(peer.Requests().size(), 1u) << "a redirect is not followed";
        EXPECT_EQ(Env.Log->Find("<<<"), -1);
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsANetworkError) {
    int port = test::FreePort();
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    EXPECT_THROW(client.Post("http://127.0.0.1:" + std::to_string(port) + "/p", {"a=1"}, result), ENetworkError);
}

// A server that accepts and then says nothing (no TLS handshake, no answer):
// the thread's cancel check ends the wait, which has no other end for minutes.
TEST_F(HttpClientTest, CancelEndsAWaitForAServerThatNeverAnswers) {
    for (const char* scheme : {"https", "http"}) {
        test::TSilentPeer peer;
        const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(peer.Port()) + "/p";
        bool ended = false;
        TIndyHttpClient client;
        auto error = test::RunAndCancel(
            [&] {
                TStringList result;
                client.Post(url, {"a=1"}, result);
            },
            ended);
        ASSERT_TRUE(ended) << scheme;
        ASSERT_TRUE(error) << scheme;
        EXPECT_THROW(std::rethrow_exception(error), EAbort) << scheme;
        EXPECT_EQ(peer.Accepted(), 1) << scheme;
    }
}

// A service answer is a few lines: a flood is refused, not kept in memory.
TEST_F(HttpClientTest, OversizedAnswerIsRefused) {
    test::TLocalHttpPeer peer(test::HttpResponse("HTTP/1.1 200 OK", "errorno=0\r\n" + std::string(5 << 20, 'x')));
    TIndyHttpClient client;
    TStringList result{"kept"};
    try {
        client.Post(peer.URL("/p"), {"a=1"}, result);
        ADD_FAILURE() << "a 5 MiB answer was taken";
    } catch (const ENetworkError& e) {
        EXPECT_THAT(e.what(), HasSubstr("larger than"));
    }
    EXPECT_THAT(result, ElementsAre("kept"));
}

TEST_F(HttpClientTest, RequestHelperGetsIntoAStreamAndPostsABodyWithBasicAuth) {
    test::TLocalHttpPeer peer(test::HttpResponse("HTTP/1.1 200 OK", "1.2.3", "text/xml"));
    TMemoryStream stream;
    THttpRequest get;
    get.URL = peer.URL("/update/version.txt");
    THttpResponse response = HttpRequest(get, stream);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.ContentType, "text/xml");
    EXPECT_EQ(stream.AsString(), "1.2.3");

    THttpRequest post;
    post.URL = peer.URL("/tickets.xml");
    post.Method = "POST";
    post.Body = "<ticket/>";
    post.ContentType = "application/xml";
    post.UserName = "agent@x.test";
    post.Password = "token";
    TMemoryStream out;
    HttpRequest(post, out);
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].RequestLine, "GET /update/version.txt HTTP/1.1");
    EXPECT_EQ(Header(requests[0], "Authorization"), "(none)");
    EXPECT_EQ(requests[1].RequestLine, "POST /tickets.xml HTTP/1.1");
    EXPECT_EQ(requests[1].Body, "<ticket/>");
    EXPECT_EQ(Header(requests[1], "Content-Type"), "application/xml");
    EXPECT_EQ(Header(requests[1], "Authorization"), "Basic YWdlbnRAeC50ZXN0OnRva2Vu");

    peer.SetResponse(test::HttpResponse("HTTP/1.1 401 Unauthorized", "no"));
    TMemoryStream denied;
    EXPECT_THROW(HttpRequest(post, denied), EHttpError);
}

TEST_F(HttpClientTest, PlainRequestGoesToTheProxyWithTheAbsoluteURL) {
    test::TTinyProxy proxy;
    test::TLocalHttpPeer peer(test::HttpResponse("HTTP/1.1 200 OK", "errorno=0"));
    UseProxy(proxy.Port());
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    client.Post(peer.URL("/ftpusers/x.php"), {"a=1"}, result);
    EXPECT_THAT(result, ElementsAre("errorno=0"));
    EXPECT_THAT(proxy.Log(), HasSubstr("POST " + peer.URL("/ftpusers/x.php")));
    EXPECT_GE(Env.Log->Find("[IndyUtils] Using proxy-server 127.0.0.1:" + std::to_string(proxy.Port()) + " for HTTP"),
              0);
    EXPECT_LT(Env.Log->Find("Using proxy-server"), Env.Log->Find(">>> POST"));
}

TEST_F(HttpClientTest, ProxyPortThatIsNotANumberFailsAtOnce) {
    test::TLocalHttpPeer peer(test::HttpResponse("HTTP/1.1 200 OK", "errorno=0"));
    for (const char* port : {"", "eighty", "65536", "80x"}) {
        Env.Settings->SetBool(keys::UseProxy, true);
        Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
        Env.Settings->SetString(keys::ProxyPort, port);
        TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
        TStringList result;
        try {
            client.Post(peer.URL("/p"), {"a=1"}, result);
            ADD_FAILURE() << "no exception for port '" << port << "'";
        } catch (const EProxyError& e) {
            EXPECT_EQ(std::string(e.what()), "Proxy port is not set");
        }
    }
    EXPECT_TRUE(peer.Requests().empty());
}

// Without a proxy in the settings, libcurl's own reading of the environment
// holds (http_proxy, no_proxy); a proxy in the settings wins over it.
TEST_F(HttpClientTest, EnvironmentProxyHoldsUnlessTheSettingsNameOne) {
    test::TTinyProxy proxy;
    test::TLocalHttpPeer peer(test::HttpResponse("HTTP/1.1 200 OK", "errorno=0"));
    const std::string viaProxy = "http://127.0.0.1:" + std::to_string(proxy.Port());
    const std::string deadProxy = "http://127.0.0.1:1";
    struct Case {
        const char* name;
        std::string httpProxy, noProxy;
        bool settingsProxy;
        bool throughProxy;
    };
    const Case cases[] = {
        {"environment proxy", viaProxy, "", false, true},
        {"no_proxy names the host", viaProxy, "127.0.0.1", false, false},
        {"no_proxy for everything", viaProxy, "*", false, false},
        {"no proxy anywhere", "", "", false, false},
        {"settings win over the environment", deadProxy, "", true, true},
        {"settings win over no_proxy", deadProxy, "127.0.0.1", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        test::TEnvScope restore{{"http_proxy", "no_proxy", "all_proxy"}};
        unsetenv("all_proxy");
        if (c.httpProxy.empty())
            unsetenv("http_proxy");
        else
            setenv("http_proxy", c.httpProxy.c_str(), 1);
        setenv("no_proxy", c.noProxy.c_str(), 1);
        Env.Settings->SetBool(keys::UseProxy, c.settingsProxy);
        if (c.settingsProxy) UseProxy(proxy.Port());
        TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
        TStringList result;
        const std::string path = "/case" + std::to_string(++n);
        EXPECT_NO_THROW(client.Post(peer.URL(path), {"a=1"}, result)) << c.name;
        EXPECT_THAT(result, ElementsAre("errorno=0")) << c.name;
        const bool logged = proxy.Log().find("POST " + peer.URL(path)) != std::string::npos;
        EXPECT_EQ(logged, c.throughProxy) << c.name;
    }
}

// Against the reference service: TLS with the deployment's CA, and CONNECT tunnels.
class HttpsTest : public HttpClientTest {
protected:
    static void SetUpTestSuite() {
        Service = new test::TReferenceService();
        Service->AddAccount("ann", "pw", "ann@x.test", 12);
    }
    static void TearDownTestSuite() {
        delete Service;
        Service = nullptr;
    }
    void SetUp() override {
        HttpClientTest::SetUp();
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
    }
    std::string AccountURL() const {
        // Upper-case scheme: TLS is chosen without regard to case.
        std::string url = Service->BaseURL() + "/ftpusers/user_information.php";
        return "HTTPS" + url.substr(5);
    }
    static test::TReferenceService* Service;
};
test::TReferenceService* HttpsTest::Service = nullptr;

TEST_F(HttpsTest, PostsOverTLSTrustingTheDeploymentCA) {
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    client.Post(AccountURL(), {"username=ann", "password=pw"}, result);
    EXPECT_THAT(result, ::testing::Contains("errorno=0"));
    EXPECT_THAT(result, ::testing::Contains("credits=12"));
}

// The system's roots are read once and shared; a client that trusts an extra
// certificate must not make every later client trust it too.
TEST_F(HttpsTest, UntrustedCertificateFailsAlsoAfterAClientTrustedIt) {
    TStringList result;
    TIndyHttpClient trusting(Env.Proxy, Deployment().CACertFile);
    trusting.Post(AccountURL(), {"username=ann", "password=pw"}, result);
    EXPECT_THAT(result, ::testing::Contains("errorno=0"));
    TIndyHttpClient client(Env.Proxy, "");
    EXPECT_THROW(client.Post(AccountURL(), {"username=ann", "password=pw"}, result), ETLSError);
    trusting.Post(AccountURL(), {"username=ann", "password=pw"}, result);
    EXPECT_THAT(result, ::testing::Contains("errorno=0"));
}

TEST_F(HttpsTest, UnreadableExtraCertificateFileFails) {
    TDeployment d = Deployment();
    d.CACertFile = Service->DataDir().string() + "/no-such-ca.pem";
    SetDeployment(d);
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    EXPECT_THROW(client.Post(AccountURL(), {"username=ann", "password=pw"}, result), ETLSError);
}

TEST_F(HttpsTest, ConcurrentPostsEachGetTheirOwnAnswer) {
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    std::vector<std::thread> threads;
    std::vector<TStringList> results(6);
    std::vector<std::string> failures(6);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                client.Post(Service->BaseURL() + "/ftpusers/user_information.php",
                            {"username=ann", i % 2 ? "password=pw" : "password=wrong"}, results[i]);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(failures[i], "") << i;
        EXPECT_THAT(results[i], ::testing::Contains(i % 2 ? "errorno=0" : "errorno=1")) << i;
    }
}

TEST_F(HttpsTest, TLSGoesThroughAConnectTunnel) {
    test::TTinyProxy proxy;
    UseProxy(proxy.Port());
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    client.Post(AccountURL(), {"username=ann", "password=pw"}, result);
    EXPECT_THAT(result, ::testing::Contains("credits=12"));
    EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(Service->HttpPort()) + " HTTP/1.0"));
    EXPECT_GE(
        Env.Log->Find("[IndyUtils] Using SSL proxy-server 127.0.0.1:" + std::to_string(proxy.Port()) + " for HTTP"), 0);
}

TEST_F(HttpsTest, EnvironmentProxyTunnelsTLSWhenTheSettingsNameNone) {
    test::TTinyProxy proxy;
    test::TEnvScope restore{{"https_proxy", "no_proxy", "all_proxy"}};
    unsetenv("no_proxy");
    unsetenv("all_proxy");
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result;
    client.Post(AccountURL(), {"username=ann", "password=pw"}, result);
    EXPECT_THAT(result, ::testing::Contains("credits=12"));
    EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(Service->HttpPort())));
}

TEST_F(HttpsTest, RefusedTunnelRaisesWithTheProxyStatus) {
    test::TTinyProxy proxy({1});  // CONNECT only to port 1
    UseProxy(proxy.Port());
    TIndyHttpClient client(Env.Proxy, Deployment().CACertFile);
    TStringList result = {"kept"};
    try {
        client.Post(AccountURL(), {"username=ann", "password=pw"}, result);
        FAIL() << "no exception";
    } catch (const EProxyError& e) {
        EXPECT_EQ(std::string(e.what()), "403 Access violation");
    }
    EXPECT_THAT(result, ElementsAre("kept"));
}

}  // namespace
}  // namespace brevant
