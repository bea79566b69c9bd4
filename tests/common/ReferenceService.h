#pragma once
// A private instance of the reference storage service (service/brevant-service)
// for tests: its own data folder, free loopback ports, stopped with SIGTERM when
// the object goes away. Everything the service records about the traffic it saw
// can be read back here.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace brevant::test {

struct TReferenceServiceOptions {
    // Seconds pyftpdlib waits before answering a failed FTP login (its own default is 3).
    double AuthFailedTimeout = 0;
    // Passive data ports on 127.0.0.1; both 0: the system picks a free port each time.
    int PassivePortFirst = 0;
    int PassivePortLast = 0;
    // Seconds added to the service's clock from the start (see SetClockOffset).
    std::int64_t ClockOffset = 0;
    // Credits and bytes per credit of accounts registered through create_user.php.
    std::int64_t SignupCredits = 10;
    std::int64_t BytesPerCredit = 209715200;
    // Answer the web protocol with CR LF line ends instead of LF.
    bool CrLfResponses = false;
    // "127.0.0.1:PORT" named as the FTP server instead of the service's own
    // port (a proxy that forwards to FtpPort()); empty: the service's port.
    std::string FtpAnnounce;
    // Folder served under /update/ instead of DataDir()/update; its
    // update-key.pub (when present at start) becomes UpdatePublicKey.
    std::string UpdateDir;
};

struct TServiceAccount {
    std::string User;
    std::string Password;
    std::string Email;
    std::int64_t Credits = 100;
    std::int64_t BytesPerCredit = 0;  // 0: the service's default
    std::string FirstName;
    std::string LastName;
    std::string SignupDate;  // empty: today, "YYYY-MM-DD"
};

// One HTTP request as the service received it, in arrival order.
struct TRecordedRequest {
    std::string Method;
    std::string Path;   // without the query
    std::string Query;  // raw query text
    std::string ContentType;
    std::string AuthUser;      // basic authentication, when sent
    std::string AuthPassword;  // "[FILTERED]" when one was sent: the log keeps no password
    // Form fields in wire order (names as sent, values decoded; passwords
    // "[FILTERED]"), for form posts.
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Body;      // raw body of a post that is not a form (helpdesk XML)
    int Status = 0;        // HTTP status answered
    std::string Response;  // body answered (web protocol and helpdesk)

    bool Has(const std::string& name) const;
    // First value of a field; empty when absent.
    std::string Field(const std::string& name) const;
    std::vector<std::string> FieldNames() const;
};

// One FTP event: "login", "login_failed", "stored", "sent", "stored_incomplete", "sent_incomplete".
// Logins are recorded before the server answers; file events right after the
// server's transfer reply.
struct TFtpEvent {
    std::string Event;
    std::string User;
    std::string File;  // name inside the transfer's folder, for file events
};

// What the service knows about one transfer (one FTP account).
struct TServiceTransfer {
    std::string FileID;
    std::string Owner;  // account user name
    std::string State;  // "uploading", "ready", "canceled", "downloaded"
    bool Expired = false;
    std::string FileName;
    std::int64_t FileSize = 0;
    std::vector<std::string> Recipients;
    std::string Subject;
    std::string Message;
    std::string Billing;
    std::int64_t Charged = 0;      // credits taken for this transfer
    int Downloads = 0;             // download_complete calls counted
    std::filesystem::path Folder;  // the FTP account's home folder
};

class TReferenceService {
public:
    explicit TReferenceService(const TReferenceServiceOptions& options = TReferenceServiceOptions());
    ~TReferenceService();  // SIGTERM, then waits for the process
    TReferenceService(const TReferenceService&) = delete;
    TReferenceService& operator=(const TReferenceService&) = delete;

    std::string BaseURL() const;  // "https://127.0.0.1:PORT", the ServiceURL
    int HttpPort() const { return FHttpPort; }
    int FtpPort() const { return FFtpPort; }
    // The "ftpserver" value the service answers: "127.0.0.1:PORT" (host alone only on port 21).
    std::string FtpServer() const;
    std::pair<int, int> PassivePorts() const { return {FOptions.PassivePortFirst, FOptions.PassivePortLast}; }
    const std::filesystem::path& DataDir() const { return FData.Path(); }
    std::string CACertFile() const;     // PEM of the CA that signed the server certificate
    std::string DeploymentIni() const;  // ready-made [Deployment] file for Brevant
    std::string HelpdeskURL() const;    // BaseURL() + "/helpdesk"
    std::string HelpdeskUser() const;
    std::string HelpdeskPassword() const;
    std::filesystem::path OutboxDir() const;    // notifications, one .eml per recipient
    std::filesystem::path UpdateDir() const;    // version.txt, BV_Start.exe and its .sig served from here
    std::filesystem::path HelpdeskDir() const;  // uploads/<token>/<name>, tickets/<n>.xml
    pid_t Pid() const { return FPid; }

    void AddAccount(const TServiceAccount& account);
    void AddAccount(const std::string& user, const std::string& password, const std::string& email,
                    std::int64_t credits, std::int64_t bytesPerCredit = 0);
    std::int64_t Credits(const std::string& user) const;
    // Whether the account's password is this one: what a client sent, without
    // the request log keeping it.
    bool AcceptsPassword(const std::string& user, const std::string& password) const;
    TServiceTransfer Transfer(const std::string& fileID) const;

    std::vector<TRecordedRequest> Requests() const;
    std::vector<TRecordedRequest> Requests(const std::string& path) const;
    std::vector<TFtpEvent> FtpEvents() const;
    int FtpLoginCount(const std::string& user) const;
    // .eml files in the outbox, sorted by name.
    std::vector<std::filesystem::path> OutboxFiles() const;
    // The pickup code a notification carries (its "X-Pickup-Code" header).
    static std::string PickupCode(const std::filesystem::path& eml);

    // Moves the service's clock (seconds from now, may be negative); takes effect at once.
    void SetClockOffset(std::int64_t seconds);
    // The next `times` requests (GET or POST) to `path` get this body and status instead of the service's answer.
    void ScriptResponse(const std::string& path, const std::string& body, int status = 200, int times = 1);

    // Runs a command of service/brevant-service against this data folder; returns its output.
    std::string RunCommand(const std::vector<std::string>& args) const;

    // Sends SIGTERM and waits; returns the exit status (0 for a clean stop). Idempotent.
    int Stop();
    // Stops the service if it runs and starts it again on the same data folder
    // and the same ports: what it stored is kept, and clients find it where it was.
    void Restart();

private:
    void Start(int httpPort, int ftpPort);

    TReferenceServiceOptions FOptions;
    TTempDir FData;
    pid_t FPid = -1;
    int FExitStatus = -1;
    int FHttpPort = 0;
    int FFtpPort = 0;
};

// Path of the service's start script and of the interpreter that runs it.
std::string ReferenceServiceScript();
std::string ReferenceServicePython();

}  // namespace brevant::test
