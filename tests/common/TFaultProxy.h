#pragma once
// A TCP proxy for FTP on the loopback interface that breaks connections on
// purpose: it sits between the client and the reference service's FTP server,
// control connection and passive data connections alike (the passive replies
// are rewritten to ports of its own), and drops, stalls or refuses the links
// its faults pick. One thread of the test runs it; every link ends after a
// time limit and the whole proxy stops forwarding after a byte limit, so a
// test that goes wrong cannot hang on it.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevant::test {

// The address of a port on 127.0.0.1.
sockaddr_in Loopback(int port);

enum class TLinkKind {
    Control,
    Data
};

enum class TFaultKind {
    Drop,    // both ends see the connection reset
    Stall,   // nothing more is forwarded either way for StallFor, then the link is reset
    Refuse,  // reset as soon as it is accepted, before a byte passes
    // Direction ToServer only: the server's end is reset while the client's
    // bytes are swallowed to their end, so the client sees no failure at all.
    Cut
};

enum class TFaultDirection {
    ToServer,
    ToClient
};

struct TFault {
    TLinkKind Link = TLinkKind::Data;
    TFaultKind Kind = TFaultKind::Drop;
    // Drop and Stall strike once AfterBytes bytes have passed in Direction
    // and more are on their way; exactly AfterBytes reach the other end.
    TFaultDirection Direction = TFaultDirection::ToServer;
    std::int64_t AfterBytes = 0;
    // Control links only, instead of AfterBytes: strikes when the client
    // sends a command line that starts with this text (say "RETR CHUNK"),
    // before the server sees it.
    std::string AtCommand;
    std::chrono::milliseconds StallFor{0};
    // Matching links that pass unharmed before the fault strikes.
    int Skip = 0;
    // Links it strikes; negative: every one.
    int Times = 1;
};

class TFaultProxy {
public:
    struct TLimits {
        std::chrono::milliseconds LinkLifetime{std::chrono::seconds(120)};
        std::int64_t TotalBytes = 256 << 20;
    };

    // Listens on 127.0.0.1 (a free port); forwards nothing until SetServerPort.
    TFaultProxy();
    explicit TFaultProxy(const TLimits& limits);
    ~TFaultProxy();
    TFaultProxy(const TFaultProxy&) = delete;
    TFaultProxy& operator=(const TFaultProxy&) = delete;

    int Port() const { return FPort; }
    // "127.0.0.1:PORT", what the service is to announce as its FTP server.
    std::string Address() const;
    // The FTP server's control port on 127.0.0.1.
    void SetServerPort(int port);

    void AddFault(const TFault& fault);
    // Forgets the faults and the counts below; links already open stay.
    void Reset();

    // Times a fault struck, and links accepted, since the last Reset.
    int Strikes() const;
    int Links(TLinkKind kind) const;

private:
    struct TLink;
    struct TListener;
    void Run();
    void Accept(TListener& listener);
    void Read(TLink& link, int direction);
    void Write(TLink& link, int direction);
    void TakeLine(TLink& link, int direction, std::string line);
    void Forward(TLink& link, int direction, const std::string& bytes);
    std::string RewritePassiveReply(TLink& link, const std::string& line);
    // The fault that strikes this link now, if any; every matching fault counts the link once.
    bool TakeStrike(TLink& link, const std::function<bool(const TFault&)>& matches, TFault& struck);
    void Hit(TLink& link, const TFault& fault);

    TLimits FLimits;
    int FListen = -1;
    int FPort = 0;
    int FWake[2] = {-1, -1};
    std::atomic<int> FServerPort{0};
    std::atomic<bool> FStop{false};
    std::atomic<std::int64_t> FBytes{0};

    mutable std::mutex FLock;  // guards the faults and counts
    struct TArmedFault {
        TFault Fault;
        std::uint64_t Id = 0;
        int Seen = 0;  // matching links so far
    };
    std::vector<TArmedFault> FFaults;
    std::uint64_t FNextFaultId = 1;
    int FStrikes = 0;
    int FLinks[2] = {0, 0};

    // The proxy thread's own.
    std::vector<std::unique_ptr<TListener>> FDataListeners;
    std::vector<std::unique_ptr<TLink>> FOpen;
    std::thread FThread;
};

}  // namespace brevant::test
