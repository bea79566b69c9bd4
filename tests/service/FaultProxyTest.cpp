// The fault proxy between a client socket and a stand-in FTP server made of
// plain loopback sockets: passive replies rewritten, bytes counted exactly.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "TFaultProxy.h"

namespace brevant::test {
namespace {

using namespace std::chrono_literals;

// A socket closed with the object.
struct TSocket {
    int Fd = -1;
    TSocket() = default;
    explicit TSocket(int fd) : Fd(fd) {}
    TSocket(TSocket&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    TSocket& operator=(TSocket&& other) noexcept {
        std::swap(Fd, other.Fd);
        return *this;
    }
    ~TSocket() {
        if (Fd >= 0) close(Fd);
    }
};

TSocket Listen(int& port) {
    TSocket s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(s.Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s.Fd, 8) != 0 ||
        getsockname(s.Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen");
    port = ntohs(address.sin_port);
    return s;
}

// Reads and writes give up after a while instead of hanging the test.
void Bound(int fd) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

TSocket Connect(int port) {
    TSocket s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = Loopback(port);
    if (connect(s.Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    Bound(s.Fd);
    return s;
}

// The next connection on the listener; an empty socket when none comes.
TSocket Accept(const TSocket& listener, std::chrono::milliseconds wait = 10s) {
    pollfd p{listener.Fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return TSocket();
    TSocket s(accept(listener.Fd, nullptr, nullptr));
    Bound(s.Fd);
    return s;
}

void SendAll(const TSocket& s, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(s.Fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // the other end went away
        done += static_cast<std::size_t>(n);
    }
}

// Everything until the end of the stream, a reset or the read limit.
std::string ReadToEnd(const TSocket& s) {
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t n = recv(s.Fd, buffer, sizeof buffer, 0);
        if (n <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ReadLine(const TSocket& s) {
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && recv(s.Fd, &c, 1, 0) == 1) line += c;
    return line;
}

std::string RandomBytes(std::size_t size) {
    std::mt19937 gen(11);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen() & 0xFF);
    return data;
}

class FaultProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Control = Listen(ControlPort);
        Data = Listen(DataPort);
        Proxy.SetServerPort(ControlPort);
        Client = Connect(Proxy.Port());
        Server = Accept(Control);
        ASSERT_GE(Server.Fd, 0);
    }

    // The server announces its data port; the client connects where the
    // reply it got through the proxy says.
    void OpenDataLink(const std::string& reply) {
        SendAll(Server, reply);
        const std::string seen = ReadLine(Client);
        std::smatch m;
        static const std::regex port(R"(\(\|\|\|(\d+)\|\)|\(127,0,0,1,(\d+),(\d+)\))");
        ASSERT_TRUE(std::regex_search(seen, m, port)) << seen;
        const int announced = m[1].matched ? std::stoi(m[1]) : std::stoi(m[2]) * 256 + std::stoi(m[3]);
        EXPECT_NE(announced, DataPort);
        ClientData = Connect(announced);
        ServerData = Accept(Data);
        ASSERT_GE(ServerData.Fd, 0);
    }

    std::string Extended() const {
        return "229 Entering extended passive mode (|||" + std::to_string(DataPort) + "|)\r\n";
    }

    TFaultProxy Proxy;
    int ControlPort = 0, DataPort = 0;
    TSocket Control, Data, Client, Server, ClientData, ServerData;
};

TEST_F(FaultProxyTest, PassiveRepliesOfBothFormsLeadThroughTheProxy) {
    const std::string plain = "227 Entering passive mode (127,0,0,1," + std::to_string(DataPort / 256) + "," +
                              std::to_string(DataPort % 256) + ")\r\n";
    for (const std::string& reply : {Extended(), plain}) {
        SCOPED_TRACE(reply);
        OpenDataLink(reply);
        const std::string up = RandomBytes(200000), down = RandomBytes(70000);
        std::thread sender([&] {
            SendAll(ClientData, up);
            shutdown(ClientData.Fd, SHUT_WR);
        });
        EXPECT_TRUE(ReadToEnd(ServerData) == up);
        sender.join();
        sender = std::thread([&] {
            SendAll(ServerData, down);
            ServerData = TSocket();
        });
        EXPECT_TRUE(ReadToEnd(ClientData) == down);
        sender.join();
    }
    // Other lines of the control connection pass as they are.
    SendAll(Client, "STOR CHUNK0\r\n");
    EXPECT_EQ(ReadLine(Server), "STOR CHUNK0\r\n");
    EXPECT_EQ(Proxy.Links(TLinkKind::Data), 2);
}

// Only the loopback interface is forwarded to: a passive reply that names
// another address ends the control connection instead.
TEST_F(FaultProxyTest, PassiveReplyOffLoopbackEndsTheLink) {
    SendAll(Server, "227 Entering passive mode (10,1,2,3,4,5)\r\n");
    EXPECT_EQ(ReadToEnd(Client), "");
}

struct TDropCase {
    const char* Name;
    TFaultKind Kind;
    TFaultDirection Direction;
};

class FaultProxyDrop : public FaultProxyTest, public ::testing::WithParamInterface<TDropCase> {};

// Exactly AfterBytes reach the receiver, then its end is reset; a cut leaves
// the client's end to finish as if nothing happened.
TEST_P(FaultProxyDrop, PassesExactlyTheBytesBeforeTheFault) {
    const auto& c = GetParam();
    TFault fault;
    fault.Kind = c.Kind;
    fault.Direction = c.Direction;
    fault.AfterBytes = 20000;
    Proxy.AddFault(fault);
    OpenDataLink(Extended());
    const bool up = c.Direction == TFaultDirection::ToServer;
    const std::string data = RandomBytes(300000);
    std::thread sender([&] {
        SendAll(up ? ClientData : ServerData, data);
        if (c.Kind == TFaultKind::Cut) shutdown(ClientData.Fd, SHUT_WR);
    });
    const std::string got = ReadToEnd(up ? ServerData : ClientData);
    sender.join();
    EXPECT_EQ(got.size(), 20000u);
    EXPECT_TRUE(got == data.substr(0, 20000));
    EXPECT_EQ(Proxy.Strikes(), 1);
    if (c.Kind == TFaultKind::Cut) {
        EXPECT_EQ(ReadToEnd(ClientData), "");  // an orderly end, no reset
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultProxyDrop,
                         ::testing::Values(TDropCase{"DropToServer", TFaultKind::Drop, TFaultDirection::ToServer},
                                           TDropCase{"DropToClient", TFaultKind::Drop, TFaultDirection::ToClient},
                                           TDropCase{"CutToServer", TFaultKind::Cut, TFaultDirection::ToServer}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FaultProxyTest, RefusalSkipsTheLinksItIsToldToAndCountsTheOthers) {
    TFault refuse;
    refuse.Link = TLinkKind::Control;
    refuse.Kind = TFaultKind::Refuse;
    refuse.Skip = 1;
    refuse.Times = 1;
    Proxy.AddFault(refuse);
    TSocket first = Connect(Proxy.Port());
    TSocket firstAtServer = Accept(Control);
    ASSERT_GE(firstAtServer.Fd, 0);
    TSocket second = Connect(Proxy.Port());
    EXPECT_EQ(ReadToEnd(second), "");
    EXPECT_LT(Accept(Control, 300ms).Fd, 0);  // the server never saw it
    TSocket third = Connect(Proxy.Port());
    EXPECT_GE(Accept(Control).Fd, 0);
    EXPECT_EQ(Proxy.Strikes(), 1);
    EXPECT_EQ(Proxy.Links(TLinkKind::Control), 4);  // the fixture's own, too
}

// A command fault strikes before the server sees the command; a stall holds
// everything after it until its time is up, then resets the link.
TEST_F(FaultProxyTest, CommandStallHoldsTheCommandAndEndsTheLink) {
    TFault stall;
    stall.Link = TLinkKind::Control;
    stall.Kind = TFaultKind::Stall;
    stall.AtCommand = "retr chunk";
    stall.StallFor = 300ms;
    Proxy.AddFault(stall);
    SendAll(Client, "TYPE I\r\nRETR CHUNK3\r\nQUIT\r\n");
    EXPECT_EQ(ReadLine(Server), "TYPE I\r\n");
    EXPECT_EQ(ReadToEnd(Server), "");
    EXPECT_EQ(Proxy.Strikes(), 1);
}

}  // namespace
}  // namespace brevant::test
