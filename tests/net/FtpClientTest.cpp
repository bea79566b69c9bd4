// The FTP connection against the reference service's FTP server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "ReferenceService.h"
#include "net/uIndyFtpClient.h"
#include "net/uIndyHttpClient.h"
#include "net/uQzWebServie.h"
#include "utils/uDeployment.h"

namespace brevant {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct TProgressCall {
    std::int64_t Total;
    std::int64_t Done;
};

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = 2463534242u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return data;
}

int ListenOnLoopback() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
        throw std::runtime_error("cannot listen on loopback");
    return fd;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Waits up to two seconds for a connection; -1 when none came.
int AcceptWithin(int listening) {
    pollfd p{listening, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return -1;
    return accept(listening, nullptr, nullptr);
}

void SendAll(int fd, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// An FTP server on loopback that serves one file whatever it is asked for and
// answers SIZE with a scripted reply line.
class TScriptedFtpServer {
public:
    TScriptedFtpServer(std::vector<std::uint8_t> content, std::string sizeReply)
        : FContent(std::move(content)),
          FSizeReply(std::move(sizeReply)),
          FListen(ListenOnLoopback()) {
        FThread = std::thread([this] { Serve(); });
    }
    ~TScriptedFtpServer() {
        FStop = true;
        FThread.join();
        close(FListen);
    }
    std::string Server() const { return "127.0.0.1:" + std::to_string(PortOf(FListen)); }

private:
    void Serve() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int control = accept(FListen, nullptr, nullptr);
            if (control < 0) continue;
            Session(control);
            close(control);
        }
    }

    void Reply(int control, const std::string& line) {
        std::string text = line + "\r\n";
        SendAll(control, text.data(), text.size());
    }

    void Session(int control) {
        Reply(control, "220 Scripted server");
        std::string pending;
        int passive = -1;
        char buffer[4096];
        while (!FStop) {
            auto end = pending.find("\r\n");
            if (end == std::string::npos) {
                pollfd p{control, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                ssize_t n = recv(control, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") {
                Reply(control, "331 Password please");
            } else if (verb == "PASS") {
                Reply(control, "230 Logged in");
            } else if (verb == "PWD") {
                Reply(control, "257 \"/\" is the current directory");
            } else if (verb == "TYPE") {
                Reply(control, "200 Type set");
            } else if (verb == "SIZE") {
                Reply(control, FSizeReply);
            } else if (verb == "EPSV") {
                if (passive >= 0) close(passive);
                passive = ListenOnLoopback();
                Reply(control, "229 Entering Extended Passive Mode (|||" + std::to_string(PortOf(passive)) + "|)");
            } else if (verb == "RETR" && passive >= 0) {
                int data = AcceptWithin(passive);
                close(passive);
                passive = -1;
                if (data < 0) {
                    Reply(control, "425 No data connection");
                    continue;
                }
                Reply(control, "150 Opening BINARY mode data connection");
                SendAll(data, FContent.data(), FContent.size());
                close(data);
                Reply(control, "226 Transfer complete");
            } else if (verb == "QUIT") {
                Reply(control, "221 Bye");
                break;
            } else {
                Reply(control, "502 Not implemented");
            }
        }
        if (passive >= 0) close(passive);
    }

    std::vector<std::uint8_t> FContent;
    std::string FSizeReply;
    int FListen;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class FtpClientTest : public test::ProcessTest {
protected:
    static void SetUpTestSuite() {
        Service = new test::TReferenceService();
        Service->AddAccount("ann", "pw", "ann@x.test", 100000);
    }
    static void TearDownTestSuite() {
        delete Service;
        Service = nullptr;
    }
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        TQzWebServie web(std::make_shared<TIndyHttpClient>(Env.Proxy, Deployment().CACertFile), Deployment());
        TUploadFileInfo info;
        info.FileName = "/tmp/data.bin";
        info.FileSize = 1000;
        info.Recipients = "bob@x.test";
        Account = web.GetUploadInfo("ann", "pw", info);
    }
    std::filesystem::path Remote(const std::string& name) const {
        return Service->Transfer(Account.FTPUser).Folder / name;
    }
    static test::TReferenceService* Service;
    test::TNetEnvironment Env;
    TFTPAccountInfo Account;
    TIndyFtpClient Client{[this] { return Env.Proxy(); }};
};
test::TReferenceService* FtpClientTest::Service = nullptr;

TEST_F(FtpClientTest, PutAndGetWithProgress) {
    for (std::size_t size : {std::size_t(0), std::size_t(20) << 20}) {
        SCOPED_TRACE(size);
        auto connection = Client.Connect(Account);
        TMemoryStream source(Pattern(size));
        std::vector<TProgressCall> calls;
        auto record = [&](std::int64_t total, std::int64_t done) { calls.push_back({total, done}); };
        connection->Put("CHUNK0", source, record);
        ASSERT_EQ(std::filesystem::file_size(Remote("CHUNK0")), size);
        auto checkProgress = [&] {
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls.front().Total, static_cast<std::int64_t>(size));
            EXPECT_EQ(calls.front().Done, 0);
            EXPECT_EQ(calls.back().Done, static_cast<std::int64_t>(size));
            EXPECT_EQ(calls.back().Total, static_cast<std::int64_t>(size));
            for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].Done, calls[i - 1].Done);
        };
        checkProgress();

        calls.clear();
        TMemoryStream target;
        connection->Get("CHUNK0", target, record);
        EXPECT_TRUE(target.Bytes() == source.Bytes());
        checkProgress();

        std::string s = std::to_string(size);
        EXPECT_GE(Env.Log->Find("[TIndyFtpConnection] PUT CHUNK0, " + s), 0);
        EXPECT_GE(Env.Log->Find("[TIndyFtpConnection] Upload CHUNK0 complete"), 0);
        EXPECT_GE(Env.Log->Find("[TIndyFtpConnection] GET CHUNK0"), 0);
        EXPECT_GE(Env.Log->Find("[TIndyFtpConnection] Download CHUNK0 complete, " + s + " bytes"), 0);
    }
}

TEST_F(FtpClientTest, PutStoresFromThePositionAndGetWritesAtThePosition) {
    auto connection = Client.Connect(Account);
    TMemoryStream source(std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'});
    source.SetPosition(2);
    connection->Put("qzo.info", source, nullptr);
    EXPECT_EQ(test::ReadWholeFile(Remote("qzo.info").string()), "cde");
    source.SetPosition(0);
    connection->Put("qzo.info", source, nullptr);  // replaces
    EXPECT_EQ(test::ReadWholeFile(Remote("qzo.info").string()), "abcde");

    TMemoryStream target(std::vector<std::uint8_t>{'X', 'Y', 'Z'});
    target.SetPosition(1);
    connection->Get("qzo.info", target, nullptr);
    EXPECT_EQ(target.AsString(), "Xabcde");
}

TEST_F(FtpClientTest, OneLoginPerConnectionHoweverManyTransfers) {
    {
        auto connection = Client.Connect(Account);
        TMemoryStream data(Pattern(1000));
        for (int i = 0; i < 5; ++i) {
            data.SetPosition(0);
            connection->Put("CHUNK" + std::to_string(i), data, nullptr);
        }
        TMemoryStream missing;
        EXPECT_THROW(connection->Get("CHUNK99", missing, nullptr), EFtpError);
        for (int i = 0; i < 5; ++i) {
            TMemoryStream target;
            connection->Get("CHUNK" + std::to_string(i), target, nullptr);
            EXPECT_EQ(target.GetSize(), 1000);
        }
        EXPECT_EQ(Service->FtpLoginCount(Account.FTPUser), 1);
        auto second = Client.Connect(Account);
        EXPECT_EQ(Service->FtpLoginCount(Account.FTPUser), 2);
    }
    EXPECT_EQ(Env.Log->Lines().back(), "[TIndyFtpConnection] DISCONNECT");
}

TEST_F(FtpClientTest, WrongPasswordFailsConnectAndNeitherItNorTheCodeIsLogged) {
    TFTPAccountInfo wrong = Account;
    wrong.FTPPassword = "not-the-password";
    EXPECT_THROW(Client.Connect(wrong), ENetworkError);
    int connect = Env.Log->Find("[TIndyFtpConnection] CONNECT " + Account.FTPServer +
                                ", UN = " + Account.FTPUser.substr(0, 3) + "[FILTERED], PWD = [FILTERED]");
    ASSERT_GE(connect, 0);
    EXPECT_EQ(Env.Log->Find("[TIndyFtpConnection] DISCONNECT", connect), connect + 1);
    EXPECT_THAT(Env.Log->GetContent(), Not(HasSubstr("not-the-password")));
    EXPECT_THAT(Env.Log->GetContent(), Not(HasSubstr(Account.FTPPassword)));
    // The user name is the pickup code.
    EXPECT_THAT(Env.Log->GetContent(), Not(HasSubstr(Account.FTPUser)));
}

TEST_F(FtpClientTest, RefusedConnectionFailsConnect) {
    TFTPAccountInfo nowhere = Account;
    nowhere.FTPServer = "127.0.0.1:" + std::to_string(test::FreePort());
    EXPECT_THROW(Client.Connect(nowhere), ENetworkError);
    EXPECT_GE(Env.Log->Find("DISCONNECT"), 0);
}

// A server that sends no greeting, or greets and then pauses: the thread's
// cancel check ends the login at once instead of after the time-outs.
TEST_F(FtpClientTest, CancelEndsAWaitForAServerThatStopsAnswering) {
    for (const char* greeting : {"", "220 Paused server\r\n"}) {
        test::TSilentPeer peer(greeting);
        TFTPAccountInfo paused = Account;
        paused.FTPServer = "127.0.0.1:" + std::to_string(peer.Port());
        bool ended = false;
        auto error = test::RunAndCancel([&] { Client.Connect(paused); }, ended);
        ASSERT_TRUE(ended) << greeting;
        ASSERT_TRUE(error) << greeting;
        EXPECT_THROW(std::rethrow_exception(error), EAbort) << greeting;
    }
}

TEST_F(FtpClientTest, MissingFileRaisesTheServerReply) {
    auto connection = Client.Connect(Account);
    TMemoryStream target;
    try {
        connection->Get("CHUNK7", target, nullptr);
        FAIL() << "no exception";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.ReplyCode, 550);
        EXPECT_THAT(std::string(e.what()), Not(HasSubstr("550")));
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_EQ(Env.Log->Find("Download CHUNK7 complete"), -1);
}

TEST_F(FtpClientTest, RaisingCallbackAbortsWithItsExceptionAndIsForgotten) {
    auto connection = Client.Connect(Account);
    TMemoryStream source(Pattern(8 << 20));
    connection->Put("CHUNK0", source, nullptr);

    struct TCase {
        bool Upload;
        std::int64_t StopAfter;  // bytes; 0 stops at the begin event
    } cases[] = {{false, 0}, {false, 1 << 20}, {true, 0}, {true, 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Upload ? "Put " : "Get ") + std::to_string(c.StopAfter));
        int calls = 0;
        auto stop = [&](std::int64_t, std::int64_t done) {
            ++calls;
            if (done >= c.StopAfter) throw EAbort("stopped");
        };
        TMemoryStream stream;
        source.SetPosition(0);
        try {
            if (c.Upload)
                connection->Put("CHUNK1", source, stop);
            else
                connection->Get("CHUNK0", stream, stop);
            FAIL() << "no exception";
        } catch (const EAbort& e) {
            EXPECT_EQ(std::string(e.what()), "stopped");
        }
        if (!c.Upload) {
            EXPECT_LT(stream.GetSize(), source.GetSize());
        }
        // The next transfer of the connection reports to nobody.
        int before = calls;
        TMemoryStream again;
        connection->Get("CHUNK0", again, nullptr);
        EXPECT_EQ(again.GetSize(), source.GetSize());
        EXPECT_EQ(calls, before);
    }
}

TEST_F(FtpClientTest, ControlAndDataGoThroughTheProxyTunnel) {
    test::TTinyProxy proxy;  // every port allowed: the passive ports are the system's
    Env.Settings->SetBool(keys::UseProxy, true);
    Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
    Env.Settings->SetString(keys::ProxyPort, std::to_string(proxy.Port()));
    auto connection = Client.Connect(Account);
    TMemoryStream source(Pattern(300000));
    connection->Put("CHUNK0", source, nullptr);
    TMemoryStream target;
    connection->Get("CHUNK0", target, nullptr);
    EXPECT_TRUE(target.Bytes() == source.Bytes());
    std::string log = proxy.Log();
    EXPECT_THAT(log, HasSubstr("CONNECT 127.0.0.1:" + std::to_string(Service->FtpPort()) + " HTTP/1.0"));
    // Two data connections besides the control connection.
    std::size_t tunnels = 0;
    for (auto pos = log.find("CONNECT 127.0.0.1:"); pos != std::string::npos;
         pos = log.find("CONNECT 127.0.0.1:", pos + 1))
        ++tunnels;
    EXPECT_GE(tunnels, 3u);
    EXPECT_GE(
        Env.Log->Find("[TIndyFtpConnection] Using proxy-server 127.0.0.1:" + std::to_string(proxy.Port()) + " for FTP"),
        0);
}

// No proxy in the settings: the environment's FTP proxy is used, tunnelled
// like the settings' one so that uploads work through it.
TEST_F(FtpClientTest, EnvironmentProxyTunnelsWhenTheSettingsNameNone) {
    test::TTinyProxy proxy;
    for (const char* variable : {"ftp_proxy", "all_proxy"}) {
        test::TEnvScope restore{{"ftp_proxy", "all_proxy", "no_proxy"}};
        unsetenv("ftp_proxy");
        unsetenv("all_proxy");
        unsetenv("no_proxy");
        setenv(variable, ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
        const std::size_t before = proxy.Log().size();
        auto connection = Client.Connect(Account);
        TMemoryStream source(Pattern(5000));
        connection->Put(std::string("ENV_") + variable, source, nullptr);
        TMemoryStream target;
        connection->Get(std::string("ENV_") + variable, target, nullptr);
        EXPECT_TRUE(target.Bytes() == source.Bytes()) << variable;
        EXPECT_THAT(proxy.Log().substr(before), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(Service->FtpPort())))
            << variable;
    }
}

TEST_F(FtpClientTest, ProxyPortThatIsNotANumberMeans8080) {
    for (const char* port : {"", "proxy"}) {
        Env.Settings->SetBool(keys::UseProxy, true);
        Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
        Env.Settings->SetString(keys::ProxyPort, port);
        try {
            Client.Connect(Account);
        } catch (const ENetworkError&) {
            // nothing need listen on 8080
        }
        EXPECT_GE(Env.Log->Find("[TIndyFtpConnection] Using proxy-server 127.0.0.1:8080 for FTP"), 0) << port;
    }
}

// The SIZE reply sizes the room reserved for the bytes, never more than a
// chunk can hold. libcurl believes it: a fetch ends at an announced size
// smaller than the file (the chunk's decoding then fails), and one larger than
// the file fails as a short transfer.
TEST_F(FtpClientTest, SizeReplyThatLiesIsSurvived) {
    const std::vector<std::uint8_t> content = Pattern(3 << 20);
    const std::string trueSize = std::to_string(content.size());
    struct TCase {
        const char* Name;
        std::string SizeReply;
        std::size_t Expected;  // bytes delivered; 0: the fetch fails
    } cases[] = {
        {"true size", "213 " + trueSize, content.size()},
        {"absent", "502 SIZE not implemented", content.size()},
        {"not a number", "213 lots", content.size()},
        {"zero", "213 0", content.size()},
        {"smaller than the data", "213 1000", 1000},
        {"bigger than the data", "213 " + std::to_string(content.size() + 1), 0},
        {"beyond the chunk cap", "213 " + std::to_string(std::int64_t(1) << 40), 0},
        {"beyond any memory", "213 9223372036854775807", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedFtpServer server(content, c.SizeReply);
        TFTPAccountInfo scripted{server.Server(), "ann", "pw"};
        auto connection = Client.Connect(scripted);
        for (bool intoBytes : {false, true}) {
            SCOPED_TRACE(intoBytes ? "GetBytes" : "Get");
            TMemoryStream stream;
            std::vector<std::uint8_t> bytes(100, 0xAB);
            auto fetch = [&] {
                if (intoBytes)
                    connection->GetBytes("CHUNK0", bytes, nullptr);
                else
                    connection->Get("CHUNK0", stream, nullptr);
            };
            if (c.Expected == 0) {
                try {
                    fetch();
                    ADD_FAILURE() << "no exception";
                } catch (const ENetworkError& e) {
                    EXPECT_THAT(std::string(e.what()), HasSubstr("bytes remaining to read"));
                }
                connection.reset();  // the server serves one session at a time
                connection = Client.Connect(scripted);
                continue;
            }
            fetch();
            const auto& got = intoBytes ? bytes : stream.Bytes();
            EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin(), content.begin() + c.Expected) &&
                        got.size() == c.Expected);
            connection.reset();
            connection = Client.Connect(scripted);
        }
    }
}

// A caller fetching chunk after chunk into one vector keeps its memory.
TEST_F(FtpClientTest, GetBytesReplacesTheContentAndKeepsTheRoom) {
    auto connection = Client.Connect(Account);
    TMemoryStream big(Pattern(2 << 20));
    TMemoryStream small(Pattern(1000));
    connection->Put("CHUNK0", big, nullptr);
    connection->Put("CHUNK1", small, nullptr);
    std::vector<std::uint8_t> bytes;
    std::vector<TProgressCall> calls;
    connection->GetBytes("CHUNK0", bytes, [&](std::int64_t total, std::int64_t done) {
        calls.push_back({total, done});
    });
    EXPECT_TRUE(bytes == big.Bytes());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().Total, big.GetSize());
    EXPECT_EQ(calls.back().Done, big.GetSize());
    const std::uint8_t* room = bytes.data();
    connection->GetBytes("CHUNK1", bytes, nullptr);
    EXPECT_TRUE(bytes == small.Bytes());
    EXPECT_EQ(bytes.data(), room);
    EXPECT_GE(bytes.capacity(), std::size_t(2) << 20);
    EXPECT_THROW(connection->GetBytes("CHUNK9", bytes, nullptr), EFtpError);
    EXPECT_TRUE(bytes.empty());
    EXPECT_GE(Env.Log->Find("[TIndyFtpConnection] Download CHUNK1 complete, 1000 bytes"), 0);
}

TEST_F(FtpClientTest, RefusingProxyFailsConnectWithItsStatus) {
    test::TTinyProxy proxy({1});
    Env.Settings->SetBool(keys::UseProxy, true);
    Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
    Env.Settings->SetString(keys::ProxyPort, std::to_string(proxy.Port()));
    try {
        Client.Connect(Account);
        FAIL() << "no exception";
    } catch (const EProxyError& e) {
        EXPECT_EQ(std::string(e.what()), "403 Access violation");
    }
}

}  // namespace
}  // namespace brevant
