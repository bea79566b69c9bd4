#include "TFaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brevant::test {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 16384;
constexpr std::size_t kBufferCap = 65536;  // per direction; reading pauses above it
constexpr auto kPollStep = std::chrono::milliseconds(20);
// Run closes a data listener that nobody connects to within this time.
constexpr auto kUnusedDataPort = std::chrono::seconds(30);
// The longest a reset or cut waits for the peer to take queued bytes before it goes ahead anyway.
constexpr auto kDeliveryWait = std::chrono::seconds(2);

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A non-blocking listener on 127.0.0.1 and a free port; -1 when none can be made.
int ListenOnLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Port 0 lets bind pick a free port, and getsockname then reads back the one it chose.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    SetNonBlocking(fd);
    port = ntohs(address.sin_port);
    return fd;
}

// A reset throws away what the socket has not yet had acknowledged, so the
// bytes before a fault must be out first; a peer that reads nothing more gets
// a moment, not forever.
bool Delivered(int fd, Clock::time_point since) {
    int unsent = 0;
    // When there is no socket, or the unacknowledged count cannot be read, the bytes count as
    // delivered so the fault is not held up.
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &unsent) != 0) return true;
    return unsent == 0 || Clock::now() - since > kDeliveryWait;
}

// Closing with a zero linger time resets the connection, as a broken network does.
void ResetAndClose(int fd) {
    if (fd < 0) return;
    // Linger on with a zero timeout makes close send RST instead of FIN.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

// A listening socket and the port its accepted connections are forwarded to. Data listeners point
// at the port from a passive reply and expire after kUnusedDataPort, while the control listener
// never expires.
struct TFaultProxy::TListener {
    int Fd = -1;
    TLinkKind Kind = TLinkKind::Data;
    int TargetPort = 0;
    Clock::time_point Expires = Clock::time_point::max();
};

// Direction 0 carries the client's bytes to the server (Fd[0] to Fd[1]),
// direction 1 the server's to the client.
struct TFaultProxy::TLink {
    TLinkKind Kind = TLinkKind::Data;
    int Fd[2] = {-1, -1};
    std::string Out[2];    // read, not yet written on
    std::string Lines[2];  // control links: the start of a line not yet complete
    std::int64_t Passed[2] = {0, 0};
    bool Ended[2] = {false, false};     // the sender closed its side
    bool ShutDown[2] = {false, false};  // and that was passed on
    // Set by Hit for a Drop fault. Run resets the link once the queued bytes have drained or
    // kDeliveryWait has passed.
    bool ResetWhenFlushed = false;
    bool CutWhenFlushed = false;
    bool Swallowing = false;  // the server's end is gone, the client's bytes go nowhere
    Clock::time_point StruckAt;
    bool Stalled = false;
    Clock::time_point StallEnds;
    Clock::time_point Expires;
    std::set<std::uint64_t> Counted;  // faults that have seen this link
    bool Dead = false;

    // reset true sends RST on both sockets and false closes them normally. Dead then makes Run
    // erase the link.
    void Close(bool reset) {
        for (int& fd : Fd) {
            if (fd < 0) continue;
            if (reset)
                ResetAndClose(fd);
            else
                close(fd);
            fd = -1;
        }
        Dead = true;
    }
};

TFaultProxy::TFaultProxy() : TFaultProxy(TLimits()) {}

// The listener and the wake pipe exist before the thread starts. The pipe's read end is polled, so
// the destructor can wake the loop without waiting out kPollStep.
TFaultProxy::TFaultProxy(const TLimits& limits) : FLimits(limits) {
    FListen = ListenOnLoopback(FPort);
    if (FListen < 0) throw std::runtime_error("the fault proxy cannot listen on 127.0.0.1");
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(FListen);
        throw std::runtime_error("the fault proxy cannot make its wake-up pipe");
    }
    FThread = std::thread([this] { Run(); });
}

TFaultProxy::~TFaultProxy() {
    // FStop is set before the wake byte, so the loop sees it as soon as poll returns. The sockets
    // owned by the proxy thread are only touched after join.
    FStop = true;
    [[maybe_unused]] auto written = write(FWake[1], "x", 1);
    FThread.join();
    for (auto& link : FOpen) link->Close(true);
    for (auto& listener : FDataListeners) close(listener->Fd);
    close(FListen);
    close(FWake[0]);
    close(FWake[1]);
}

std::string TFaultProxy::Address() const { return "127.0.0.1:" + std::to_string(FPort); }

void TFaultProxy::SetServerPort(int port) { FServerPort = port; }

void TFaultProxy::AddFault(const TFault& fault) {
    std::lock_guard guard(FLock);
    // Ids come from a counter that Reset leaves alone, so a link's Counted set can tell an old
    // fault from a new one.
    FFaults.push_back({fault, FNextFaultId++, 0});
}

void TFaultProxy::Reset() {
    std::lock_guard guard(FLock);
    FFaults.clear();
    FStrikes = 0;
    FLinks[0] = FLinks[1] = 0;
}

int TFaultProxy::Strikes() const {
    std::lock_guard guard(FLock);
    return FStrikes;
}

int TFaultProxy::Links(TLinkKind kind) const {
    std::lock_guard guard(FLock);
    return FLinks[kind == TLinkKind::Control ? 0 : 1];
}

// Faults are tried in the order they were added. Counted lets each fault count a given link only
// once, so later bytes or lines on that link do not advance Seen again. turn is the link's place
// past Skip: with Skip 1 and Times 2, the first matching link passes, the second and third are
// struck, and the fourth passes.
bool TFaultProxy::TakeStrike(TLink& link, const std::function<bool(const TFault&)>& matches, TFault& struck) {
    std::lock_guard guard(FLock);
    for (auto& armed : FFaults) {
        if (armed.Fault.Link != link.Kind || link.Counted.count(armed.Id) || !matches(armed.Fault)) continue;
        link.Counted.insert(armed.Id);
        const int turn = armed.Seen++ - armed.Fault.Skip;
        if (turn < 0 || (armed.Fault.Times >= 0 && turn >= armed.Fault.Times)) continue;
        ++FStrikes;
        struck = armed.Fault;
        return true;
    }
    return false;
}

// Stall stops forwarding until StallEnds, after which Run resets the link. Cut and Drop only set
// flags that Run acts on once the held bytes are out, and StruckAt bounds that wait.
void TFaultProxy::Hit(TLink& link, const TFault& fault) {
    link.StruckAt = Clock::now();
    if (fault.Kind == TFaultKind::Stall) {
        link.Stalled = true;
        link.StallEnds = Clock::now() + fault.StallFor;
    } else if (fault.Kind == TFaultKind::Cut) {
        link.CutWhenFlushed = true;
    } else {
        link.ResetWhenFlushed = true;
    }
}

void TFaultProxy::Accept(TListener& listener) {
    int client = accept4(listener.Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    auto link = std::make_unique<TLink>();
    link->Kind = listener.Kind;
    link->Fd[0] = client;
    link->Expires = Clock::now() + FLimits.LinkLifetime;
    // Read now: the server's port may have been set after the loop's last turn.
    const int target = listener.Kind == TLinkKind::Control ? FServerPort.load() : listener.TargetPort;
    {
        std::lock_guard guard(FLock);
        ++FLinks[listener.Kind == TLinkKind::Control ? 0 : 1];
    }
    TFault fault;
    // Refuse is decided before any server connection is made, so the server never sees a refused
    // link.
    const bool refused = TakeStrike(
        *link, [](const TFault& f) { return f.Kind == TFaultKind::Refuse; }, fault);
    // With no server port set yet, or the byte budget spent, the client is also reset at once.
    if (refused || target <= 0 || FBytes >= FLimits.TotalBytes) {
        link->Close(true);
        return;
    }
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(target);
    // connect runs while the socket still blocks, so it completes or fails right here.
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (server >= 0) close(server);
        link->Close(true);
        return;
    }
    link->Fd[1] = server;
    SetNonBlocking(client);
    SetNonBlocking(server);
    FOpen.push_back(std::move(link));
}

namespace {

// Digits from Pos on; false when there are none or too many for a port.
bool TakeNumber(const std::string& Text, std::size_t& Pos, int& Value) {
    // Up to six digits are read so that a run that is too long can be caught: 65535 succeeds,
    // 123456 fails.
    std::size_t start = Pos;
    Value = 0;
    while (Pos < Text.size() && Pos - start < 6 && std::isdigit(static_cast<unsigned char>(Text[Pos])))
        Value = Value * 10 + (Text[Pos++] - '0');
    return Pos > start && Pos - start < 6;
}

// "229 ... (|||port|)"
bool ParseExtendedPassive(const std::string& Line, int& Port) {
    if (Line.rfind("229 ", 0) != 0) return false;
    std::size_t pos = Line.find('(');
    if (pos == std::string::npos || Line.compare(pos, 4, "(|||") != 0) return false;
    pos += 4;
    // For "229 Entering extended passive mode (|||50123|)", Port becomes 50123.
    return TakeNumber(Line, pos, Port) && Line.compare(pos, 2, "|)") == 0;
}

// "227 ... (h1,h2,h3,h4,p1,p2)"
bool ParsePlainPassive(const std::string& Line, std::vector<int>& Numbers) {
    if (Line.rfind("227 ", 0) != 0) return false;
    std::size_t pos = Line.find('(');
    if (pos == std::string::npos) return false;
    ++pos;
    Numbers.assign(6, 0);
    for (int i = 0; i < 6; ++i) {
        if (!TakeNumber(Line, pos, Numbers[i])) return false;
        const char expected = i < 5 ? ',' : ')';
        if (pos >= Line.size() || Line[pos] != expected) return false;
        ++pos;
    }
    return true;
}

}  // namespace

// A 227 or 229 reply gets a one-shot data listener aimed at the server's passive port, and the
// reply is rebuilt, ending in CR LF, to name that listener instead. Any other line comes back
// unchanged. On failure the control link is reset and an empty string is returned, which the
// caller notices through link.Dead.
std::string TFaultProxy::RewritePassiveReply(TLink& link, const std::string& line) {
    int serverPort = 0;
    std::vector<int> plain;
    const bool isExtended = ParseExtendedPassive(line, serverPort);
    if (isExtended) {
    } else if (ParsePlainPassive(line, plain)) {
        // Only the loopback interface is ever forwarded to.
        if (plain[0] != 127 || plain[1] != 0 || plain[2] != 0 || plain[3] != 1) {
            link.Close(true);
            return {};
        }
        // For example, p1 195 and p2 80 give 195*256+80 = 50000.
        serverPort = plain[4] * 256 + plain[5];
    } else {
        return line;
    }
    auto listener = std::make_unique<TListener>();
    int port = 0;
    listener->Fd = ListenOnLoopback(port);
    if (listener->Fd < 0) {
        link.Close(true);
        return {};
    }
    listener->Kind = TLinkKind::Data;
    listener->TargetPort = serverPort;
    listener->Expires = Clock::now() + kUnusedDataPort;
    // Run polls the new listener from its next turn.
    FDataListeners.push_back(std::move(listener));
    char text[96];
    if (isExtended)
        std::snprintf(text, sizeof text, "229 Entering extended passive mode (|||%d|).\r\n", port);
    else
        std::snprintf(text, sizeof text, "227 Entering passive mode (127,0,0,1,%d,%d).\r\n", port / 256, port % 256);
    return text;
}

// Once a fault has marked the link, new bytes are discarded here instead of queued. On a strike
// only the bytes up to AfterBytes pass. With 100 already passed, a 50-byte read and AfterBytes
// 120, 20 bytes are queued and 30 dropped. With AfterBytes 0, the first bytes strike and none are
// forwarded.
void TFaultProxy::Forward(TLink& link, int direction, const std::string& bytes) {
    if (link.Dead || link.Stalled || link.ResetWhenFlushed || link.CutWhenFlushed || link.Swallowing || bytes.empty())
        return;
    const auto incoming = static_cast<std::int64_t>(bytes.size());
    const std::int64_t before = link.Passed[direction];
    const auto wanted = direction == 0 ? TFaultDirection::ToServer : TFaultDirection::ToClient;
    TFault fault;
    const bool hit = TakeStrike(
        link,
        [&](const TFault& f) {
            // Cut is matched only toward the server, and faults with AtCommand are left to
            // TakeLine.
            return f.Kind != TFaultKind::Refuse && f.AtCommand.empty() && f.Direction == wanted &&
                   (f.Kind != TFaultKind::Cut || wanted == TFaultDirection::ToServer) && f.AfterBytes >= before &&
                   f.AfterBytes < before + incoming;
        },
        fault);
    const std::int64_t allowed = hit ? fault.AfterBytes - before : incoming;
    link.Out[direction].append(bytes, 0, static_cast<std::size_t>(allowed));
    link.Passed[direction] += allowed;
    // The total over all links, which Read and Accept check against TotalBytes.
    FBytes += allowed;
    if (hit) Hit(link, fault);
}

// Client lines are checked against AtCommand faults; a struck command is never queued, while
// earlier lines already in Out still go out. Server lines have their line ends stripped so passive
// replies can be parsed, and the original bytes are forwarded unless a rewrite happened.
void TFaultProxy::TakeLine(TLink& link, int direction, std::string line) {
    if (direction == 0) {
        TFault fault;
        if (TakeStrike(
                link,
                [&](const TFault& f) {
                    return f.Kind != TFaultKind::Refuse && !f.AtCommand.empty() && StartsWithNoCase(line, f.AtCommand);
                },
                fault)) {
            Hit(link, fault);
            return;  // the server never sees the command
        }
    } else {
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
        std::string rewritten = RewritePassiveReply(link, bare);
        if (link.Dead) return;
        if (rewritten != bare) line = rewritten;
    }
    Forward(link, direction, line);
}

// An error on either socket resets the whole link. End of stream marks the direction ended and
// forwards any partial last line of a control link as it is. Control bytes are split at each
// newline, and splitting stops once a fault stalls, resets or kills the link, so the rest stays in
// Lines.
void TFaultProxy::Read(TLink& link, int direction) {
    char buffer[kReadSize];
    ssize_t n = recv(link.Fd[direction], buffer, sizeof buffer, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        link.Close(true);  // a reset on one side reaches the other
        return;
    }
    if (n == 0) {
        link.Ended[direction] = true;
        if (link.Kind == TLinkKind::Control && !link.Lines[direction].empty())
            Forward(link, direction, std::exchange(link.Lines[direction], {}));
        return;
    }
    // Once the proxy-wide byte budget is spent, every further read resets its link.
    if (FBytes >= FLimits.TotalBytes) {
        link.Close(true);
        return;
    }
    std::string bytes(buffer, static_cast<std::size_t>(n));
    if (link.Kind == TLinkKind::Data) {
        Forward(link, direction, bytes);
        return;
    }
    std::string& pending = link.Lines[direction];
    pending += bytes;
    std::size_t end;
    while (!link.Dead && !link.Stalled && !link.ResetWhenFlushed && (end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        TakeLine(link, direction, std::move(line));
    }
}

// Direction d's bytes go out on the opposite socket. A partial send leaves the rest in Out for a
// later POLLOUT.
void TFaultProxy::Write(TLink& link, int direction) {
    std::string& out = link.Out[direction];
    if (out.empty()) return;
    ssize_t n = send(link.Fd[1 - direction], out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        link.Close(true);
        return;
    }
    out.erase(0, static_cast<std::size_t>(n));
}

// Each turn first handles timeouts and pending faults and drops dead links and stale listeners. It
// then polls the wake pipe, the control listener, the data listeners and both sockets of every
// link, in that order, which the revents indexing after poll depends on.
void TFaultProxy::Run() {
    TListener control{FListen, TLinkKind::Control, 0, Clock::time_point::max()};
    while (!FStop) {
        // Read again on every turn, so a SetServerPort call made between turns takes effect.
        control.TargetPort = FServerPort;
        const auto now = Clock::now();

        // Links and listeners whose time is up go first.
        for (auto& link : FOpen) {
            if (link->Dead) continue;
            // A stall ends in a reset once StallFor has passed.
            if (now >= link->Expires || (link->Stalled && now >= link->StallEnds)) link->Close(true);
        }
        for (auto& link : FOpen) {
            if (link->Dead) continue;
            // For a Cut, once the client's queued bytes are delivered to the server, the server's
            // socket is reset and its queued replies are discarded. The client side is still read
            // and swallowed until it closes, and then it is closed normally.
            if (link->CutWhenFlushed && link->Out[0].empty() && Delivered(link->Fd[1], link->StruckAt)) {
                ResetAndClose(link->Fd[1]);
                link->Fd[1] = -1;
                link->Out[1].clear();
                link->CutWhenFlushed = false;
                link->Swallowing = true;
            }
            if (link->Swallowing) {
                if (link->Ended[0]) link->Close(false);
                continue;
            }
            if (link->ResetWhenFlushed) {
                // For a Drop, the reset waits for both queues to drain and be acknowledged, but
                // never longer than kDeliveryWait after the strike.
                if ((link->Out[0].empty() && link->Out[1].empty() && Delivered(link->Fd[0], link->StruckAt) &&
                     Delivered(link->Fd[1], link->StruckAt)) ||
                    now - link->StruckAt > kDeliveryWait)
                    link->Close(true);
                continue;
            }
            // A half-close is passed on only when direction d's queue is empty, so the peer gets
            // FIN after every byte; a stalled link holds it back. When both directions are shut
            // down, the link closes normally.
            for (int d = 0; d < 2; ++d) {
                if (!link->Out[d].empty()) continue;
                if (link->Ended[d] && !link->ShutDown[d] && !link->Stalled) {
                    shutdown(link->Fd[1 - d], SHUT_WR);
                    link->ShutDown[d] = true;
                }
            }
            if (!link->Dead && link->ShutDown[0] && link->ShutDown[1]) link->Close(false);
        }
        std::erase_if(FOpen, [](const auto& link) { return link->Dead; });
        std::erase_if(FDataListeners, [&](const auto& listener) {
            if (now < listener->Expires) return false;
            close(listener->Fd);
            return true;
        });

        std::vector<pollfd> fds;
        fds.push_back({FWake[0], POLLIN, 0});
        fds.push_back({FListen, POLLIN, 0});
        for (auto& listener : FDataListeners) fds.push_back({listener->Fd, POLLIN, 0});
        const std::size_t firstLink = fds.size();
        for (auto& link : FOpen) {
            for (int side = 0; side < 2; ++side) {
                short events = 0;
                // Side 0 reads direction 0 and writes direction 1; side 1 the other way round.
                if (!link->Stalled && !link->ResetWhenFlushed && !link->Ended[side] &&
                    link->Out[side].size() < kBufferCap)
                    events |= POLLIN;
                if (!link->Out[1 - side].empty()) events |= POLLOUT;
                // A side with nothing to wait for stays out: its hang-up would wake the loop for nothing.
                fds.push_back({events ? link->Fd[side] : -1, events, 0});
            }
        }
        // Any poll failure other than EINTR ends the loop. A byte on the wake pipe only cuts the
        // wait short, and FStop is checked right after.
        if (poll(fds.data(), fds.size(), static_cast<int>(kPollStep.count())) < 0 && errno != EINTR) break;
        if (FStop) break;

        // fds[1] is the control listener.
        if (fds[1].revents & POLLIN) Accept(control);
        std::vector<std::unique_ptr<TListener>> used;
        for (std::size_t i = 0; i < FDataListeners.size(); ++i) {
            if (fds[2 + i].revents & POLLIN) {
                Accept(*FDataListeners[i]);
                close(FDataListeners[i]->Fd);  // one data connection per passive reply
                FDataListeners[i]->Fd = -1;
            }
        }
        std::erase_if(FDataListeners, [](const auto& listener) { return listener->Fd < 0; });
        // Links accepted just now were not polled: they sit after the polled ones.
        const std::size_t polled = (fds.size() - firstLink) / 2;
        for (std::size_t i = 0; i < polled; ++i) {
            TLink& link = *FOpen[i];
            for (int side = 0; side < 2 && !link.Dead; ++side) {
                const short revents = fds[firstLink + 2 * i + static_cast<std::size_t>(side)].revents;
                // Writing first frees buffer space. Then a side that is readable, hung up or in
                // error is read, and recv reports the end or the error.
                if (revents & POLLOUT) Write(link, 1 - side);
                if (!link.Dead && (revents & (POLLIN | POLLHUP | POLLERR)) && !link.Stalled && !link.Ended[side])
                    Read(link, side);
            }
        }
    }
}

}  // namespace brevant::test
