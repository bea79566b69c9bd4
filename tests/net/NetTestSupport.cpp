/*
 * Test helpers for the network client tests, built on POSIX sockets, threads and posix_spawn.
 * InstallNetEnvironment sends every logger into a TCaptureLoggerService and backs TAppSettings
 * with an in-memory map. Both are guarded by mutexes, so worker threads can write while the test
 * reads. TLocalHttpPeer and TSilentPeer each bind an ephemeral loopback port in the constructor
 * and serve it from one background thread that polls a stop flag. Their destructors set that flag,
 * join the thread, then close the sockets. RunAndCancel runs work under a TNetCancelScope and sets
 * its flag after a delay; TTinyProxy spawns tinyproxy with a generated configuration and waits
 * until its port accepts.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "net/uIndyUtils.h"

extern char** environ;

namespace brevant::test {

namespace {

// Holds the module name it was created with and a non-owning pointer back to its service, so the
// service must outlive every logger it hands out.
class TCaptureLogger : public ILogger {
public:
    TCaptureLogger(std::string module, TCaptureLoggerService* service)
        : FModule(std::move(module)),
          FService(service) {}
    using ILogger::Print;
    // Each message is tagged with this logger's module and handed to the shared service, whose
    // lock serializes concurrent writers.
    void Print(const std::string& message) override { FService->Add(FModule, message); }

private:
    std::string FModule;
    TCaptureLoggerService* FService;
};

int ListenLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    return fd;
}

// Needed after binding port 0, where the requested number says nothing about the port actually
// assigned.
int BoundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// One blocking connect that is closed at once; it is true only when something already listens
// there, which is how TTinyProxy detects that its child is ready.
bool CanConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::shared_ptr<ILogger> TCaptureLoggerService::CreateLogger(const std::string& name) {
    return std::make_shared<TCaptureLogger>(name, this);
}

// Puts a newline after each line, so an empty log gives an empty string; the lines are read under
// the lock, so a concurrent Add is never seen half-done.
std::string TCaptureLoggerService::GetContent() {
    std::lock_guard guard(FLock);
    std::string out;
    for (const auto& line : FLines) out += line + "\n";
    return out;
}

std::vector<std::string> TCaptureLoggerService::Lines() const {
    std::lock_guard guard(FLock);
    return FLines;
}

void TCaptureLoggerService::Add(const std::string& module, const std::string& message) {
    std::lock_guard guard(FLock);
    FLines.push_back("[" + module + "] " + message);
}

int TCaptureLoggerService::Find(const std::string& text, int from) const {
    std::lock_guard guard(FLock);
    for (int i = from; i < static_cast<int>(FLines.size()); ++i)
        if (FLines[i].find(text) != std::string::npos) return i;
    return -1;
}

std::string TMemorySettingsProvider::GetValue(const std::string& key, const std::string& defaultValue) {
    std::lock_guard guard(FLock);
    auto it = FValues.find(key);
    return it == FValues.end() ? defaultValue : it->second;
}

void TMemorySettingsProvider::SetValue(const std::string& key, const std::string& value) {
    std::lock_guard guard(FLock);
    FValues[key] = value;
}

// The logger service is registered globally first, so every logger created afterwards writes into
// env.Log. Proxy captures the settings pointer and calls ProxyChoiceOf at each call, so it
// reflects the settings as they are at that moment.
TNetEnvironment InstallNetEnvironment() {
    TNetEnvironment env;
    env.Log = std::make_shared<TCaptureLoggerService>();
    SetLoggerService(env.Log);
    env.Settings = std::make_shared<TAppSettings>(std::make_shared<TMemorySettingsProvider>());
    env.Proxy = [settings = env.Settings] { return ProxyChoiceOf(*settings); };
    return env;
}

// Binds port 0, reads the number and closes, so the port is released again when it is returned.
int FreePort() {
    int fd = ListenLoopback(0);
    int port = BoundPort(fd);
    close(fd);
    return port;
}

// The socket is bound and its port known before the thread starts, so Port and URL work as soon as
// construction ends; early connects wait in the listen backlog.
TLocalHttpPeer::TLocalHttpPeer(std::string rawResponse) : FResponse(std::move(rawResponse)) {
    FListen = ListenLoopback(0);
    FPort = BoundPort(FListen);
    FThread = std::thread([this] { Serve(); });
}

// Serve checks FStop every 50 ms between connections, but a connection being read can delay the
// join by up to its 5 s read poll; the listener is closed only once the thread is gone.
TLocalHttpPeer::~TLocalHttpPeer() {
    FStop = true;
    FThread.join();
    close(FListen);
}

std::string TLocalHttpPeer::URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<TRawRequest> TLocalHttpPeer::Requests() const {
    std::lock_guard guard(FLock);
    return FRequests;
}

void TLocalHttpPeer::SetResponse(const std::string& rawResponse) {
    std::lock_guard guard(FLock);
    FResponse = rawResponse;
}

// Accepted sockets get the greeting once and are then kept open and never read, so a client
// waiting for more data blocks until it times out or is cancelled.
TSilentPeer::TSilentPeer(std::string greeting) : FGreeting(std::move(greeting)) {
    FListen = ListenLoopback(0);
    FPort = BoundPort(FListen);
    FThread = std::thread([this] {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept(FListen, nullptr, nullptr);
            if (fd < 0) continue;
            if (!FGreeting.empty()) {
                ssize_t sent = send(fd, FGreeting.data(), FGreeting.size(), MSG_NOSIGNAL);
                (void)sent;
            }
            // Only this thread touches FConnections until the destructor joins it; FAccepted is
            // atomic because tests read it meanwhile.
            FConnections.push_back(fd);
            ++FAccepted;
        }
    });
}

// Joining first means no socket is added while the list is being closed; closing the held sockets
// is what lets blocked clients see end of stream.
TSilentPeer::~TSilentPeer() {
    FStop = true;
    FThread.join();
    for (int fd : FConnections) close(fd);
    close(FListen);
}

// Flags live in shared_ptrs copied into the worker, so a detached worker still reaches valid state
// after this returns. The 300 ms sleep lets work reach its network wait before cancel is set;
// polling then runs every 10 ms. Example: with the default 20 s limit, a hung worker gives ended
// false after about 20.3 s.
std::exception_ptr RunAndCancel(const std::function<void()>& work, bool& ended, std::chrono::seconds limit) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto error = std::make_shared<std::exception_ptr>();
    std::thread worker([=] {
        TNetCancelScope scope([cancel] { return cancel->load(); });
        try {
            work();
        } catch (...) {
            *error = std::current_exception();
        }
        done->store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->store(true);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = done->load();
    if (ended) {
        worker.join();
    } else {
        worker.detach();  // still hung: the peer going away ends it
    }
    return *error;
}

// One connection at a time: it reads until the header block plus Content-Length body bytes are in,
// records the request, sends the current response and closes. If the client is silent for 5 s or
// closes early, reading stops; without a complete header block, nothing is recorded and nothing is
// sent.
void TLocalHttpPeer::Serve() {
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(FListen, nullptr, nullptr);
        if (fd < 0) continue;
        std::string data;
        char buffer[65536];
        std::size_t headerEnd = std::string::npos;
        std::size_t need = 0;
        while (true) {
            pollfd c{fd, POLLIN, 0};
            if (poll(&c, 1, 5000) <= 0) break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    std::string headers = data.substr(0, headerEnd);
                    std::string lower = headers;
                    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    auto cl = lower.find("content-length:");
                    // 15 is the length of "content-length:". The key is found in the lowercased
                    // copy and parsed from the original at the same offset, since lowercasing
                    // keeps lengths. Example: "Content-Length: 12" gives need 12, so reading ends
                    // once data holds headerEnd + 4 + 12 bytes.
                    need = cl == std::string::npos ? 0 : std::stoul(headers.substr(cl + 15));
                }
            }
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + need) break;
        }
        if (headerEnd != std::string::npos) {
            TRawRequest request;
            auto firstEnd = data.find("\r\n");
            request.RequestLine = data.substr(0, firstEnd);
            // Headers run from after the request line's CRLF to before the blank line, so they
            // carry no trailing CRLF; Body is everything that followed.
            request.Headers = data.substr(firstEnd + 2, headerEnd - firstEnd - 2);
            request.Body = data.substr(headerEnd + 4);
            std::string response;
            {
                std::lock_guard guard(FLock);
                FRequests.push_back(request);
                // Recording and reading the response under one lock makes a concurrent SetResponse
                // apply whole to this request or the next.
                response = FResponse;
            }
            send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        }
        close(fd);
    }
}

// Content-Length counts body bytes, e.g. body "hi" gives Content-Length: 2; Connection: close
// matches the peer closing after every response.
std::string HttpResponse(const std::string& statusLine, const std::string& body, const std::string& contentType) {
    return statusLine + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The configuration keeps tinyproxy on loopback, writes its log into the temporary directory and
// adds one ConnectPort line per port. The child's stdout goes to a file there, with stderr
// duplicated onto it. Then a connect is tried every 20 ms for up to 20 s.
TTinyProxy::TTinyProxy(const std::vector<int>& connectPorts) {
    FPort = FreePort();
    std::string conf = "Port " + std::to_string(FPort) +
                       "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nAllow 127.0.0.1\nLogLevel Connect\n"
                       "LogFile \"" +
                       FDir.File("tinyproxy.log") + "\"\n";
    for (int port : connectPorts) conf += "ConnectPort " + std::to_string(port) + "\n";
    WriteWholeFile(FDir.File("tinyproxy.conf"), conf);
    std::string confPath = FDir.File("tinyproxy.conf");
    std::string out = FDir.File("stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"tinyproxy", "-d", "-c", confPath.c_str(), nullptr};
    int rc = posix_spawnp(&FPid, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start tinyproxy");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!CanConnect(FPort)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("tinyproxy did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// SIGTERM followed by a blocking waitpid reaps the child before FDir and its files are destroyed.
TTinyProxy::~TTinyProxy() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
}

std::string TTinyProxy::Log() const { return ReadWholeFile(FDir.File("tinyproxy.log")); }

}  // namespace brevant::test
