#pragma once
// Peers and fakes for the service client tests: a log that keeps its lines,
// settings in memory, a scripted HTTP peer on loopback and a private tinyproxy.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/uLogger.h"
#include "net/uHttpClient.h"
#include "utils/uAppSettings.h"

namespace brevant::test {

// Keeps every line as "[module] message".
class TCaptureLoggerService : public ILoggerService {
public:
    std::shared_ptr<ILogger> CreateLogger(const std::string& name) override;
    std::string GetContent() override;
    std::vector<std::string> Lines() const;
    void Add(const std::string& module, const std::string& message);
    // Index of the first line holding text at or after `from`, -1 when none.
    int Find(const std::string& text, int from = 0) const;

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

class TMemorySettingsProvider : public IAppSettingsProvider {
public:
    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    void SetValue(const std::string& key, const std::string& value) override;

private:
    std::mutex FLock;
    std::map<std::string, std::string> FValues;
};

// Registers a capturing logging service and in-memory settings; returns both.
struct TNetEnvironment {
    std::shared_ptr<TCaptureLoggerService> Log;
    std::shared_ptr<TAppSettings> Settings;
    // The proxy choice of Settings, as the program passes it to the clients.
    TProxySource Proxy;
};
TNetEnvironment InstallNetEnvironment();

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
int FreePort();

// One request as the peer received it.
struct TRawRequest {
    std::string RequestLine;
    std::string Headers;  // header lines as received
    std::string Body;
};

// A plain-HTTP peer answering every request with the scripted raw response.
class TLocalHttpPeer {
public:
    explicit TLocalHttpPeer(std::string rawResponse);
    ~TLocalHttpPeer();
    int Port() const { return FPort; }
    std::string URL(const std::string& path) const;
    std::vector<TRawRequest> Requests() const;
    void SetResponse(const std::string& rawResponse);

private:
    void Serve();

    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::string FResponse;
    std::vector<TRawRequest> FRequests;
    std::thread FThread;
};

// A peer that accepts connections, optionally sends a greeting, and then
// never says anything more (a hung TLS server, a paused FTP server).
class TSilentPeer {
public:
    explicit TSilentPeer(std::string greeting = "");
    ~TSilentPeer();
    int Port() const { return FPort; }
    int Accepted() const { return FAccepted.load(); }

private:
    int FListen = -1;
    int FPort = 0;
    std::string FGreeting;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::vector<int> FConnections;
    std::thread FThread;
};

// Runs work on a thread whose network waits check a flag, sets the flag after
// a moment and waits (up to `limit`, far above any time-out a fix could rely
// on) for work to end. Returns what work raised; `ended` tells whether it ended.
std::exception_ptr RunAndCancel(const std::function<void()>& work, bool& ended,
                                std::chrono::seconds limit = std::chrono::seconds(20));

// A raw response: status line, content type, body (Content-Length added).
std::string HttpResponse(const std::string& statusLine, const std::string& body,
                         const std::string& contentType = "text/plain");

// tinyproxy on a free loopback port with its own configuration and log.
class TTinyProxy {
public:
    // connectPorts: ports CONNECT may reach; empty allows every port.
    explicit TTinyProxy(const std::vector<int>& connectPorts = {});
    ~TTinyProxy();
    int Port() const { return FPort; }
    std::string Log() const;

private:
    TTempDir FDir;
    int FPort = 0;
    pid_t FPid = -1;
};

}  // namespace brevant::test
