/*
 * Runs a Python reference service as a child process for tests, then drives it and inspects what
 * it recorded. Start launches the script's "serve" subcommand with the options turned into flags,
 * sends its output to service.log in the data directory, and polls until service.json names the
 * child's pid, which is where the chosen ports come from. Queries either read files the service
 * writes in the data directory (request and FTP event logs, outbox mail, Deployment.ini) or run a
 * one-shot subcommand through RunCommand, which returns its stdout and throws on a nonzero exit.
 * Stop ends the child; Restart and the destructor both go through it, and Restart reuses the ports
 * learned earlier.
 */
#include "ReferenceService.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace brevant::test {

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on waiting for the started service to publish service.json.
constexpr auto kStartTimeout = std::chrono::seconds(90);
// Grace period after SIGTERM before Stop escalates to SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(30);

// Uses default stream formatting, six significant digits: 2.5 gives "2.5" and 0.1234567 gives
// "0.123457".
std::string DoubleText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The pointers point into args, so args must outlive the result and must not grow while it is in
// use; posix_spawn needs the trailing null.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The caller's environment, plus: no bytecode files in the source tree.
std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        // Any inherited setting is dropped so the variable appears exactly once, with the value 1
        // added below.
        if (std::strncmp(*e, "PYTHONDONTWRITEBYTECODE=", 24) != 0) env.emplace_back(*e);
    }
    env.emplace_back("PYTHONDONTWRITEBYTECODE=1");
    return env;
}

// Waits for the child; true when it ended (status stored), false on time-out.
bool WaitFor(pid_t pid, Clock::duration timeout, int& status) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        // A waitpid error other than EINTR also ends the wait, reported as ended, with status left
        // as it was.
        if (r < 0 && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A missing file yields an empty list, and any line that does not parse is skipped rather than
// thrown on.
std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded()) entries.push_back(std::move(entry));
    }
    return entries;
}

// Absent or non-string members read as an empty string.
std::string Str(const nlohmann::json& j, const char* name) {
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes the first line starting with exactly key followed by '=', untrimmed: "HelpdeskUser=ops"
// gives "ops", while "HelpdeskUserX=..." does not match. A missing file or key gives an empty
// string.
std::string IniValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

}  // namespace

// Both paths are fixed at build time by the two macros.
std::string ReferenceServiceScript() { return BREVANT_SERVICE_SCRIPT; }
std::string ReferenceServicePython() { return BREVANT_SERVICE_PYTHON; }

bool TRecordedRequest::Has(const std::string& name) const {
    return std::any_of(Fields.begin(), Fields.end(), [&](const auto& f) { return f.first == name; });
}

// Fields may repeat a name; the first match wins, and an absent name gives an empty string, so use
// Has to tell absent from empty.
std::string TRecordedRequest::Field(const std::string& name) const {
    for (const auto& f : Fields) {
        if (f.first == name) return f.second;
    }
    return {};
}

std::vector<std::string> TRecordedRequest::FieldNames() const {
    std::vector<std::string> names;
    for (const auto& f : Fields) names.push_back(f.first);
    return names;
}

// Ports 0 let the service pick free ports, which Start then reads back.
TReferenceService::TReferenceService(const TReferenceServiceOptions& options) : FOptions(options) { Start(0, 0); }

// Passing the previously learned ports keeps BaseURL and FtpServer valid for clients set up before
// the restart.
void TReferenceService::Restart() {
    Stop();
    Start(FHttpPort, FFtpPort);
}

void TReferenceService::Start(int httpPort, int ftpPort) {
    std::string passive = "0";
    // A range is sent only when a first port is set; the last port is raised to at least the
    // first, so first 50000 with last 0 gives "50000-50000".
    if (FOptions.PassivePortFirst > 0) {
        passive = std::to_string(FOptions.PassivePortFirst) + "-" +
                  std::to_string(std::max(FOptions.PassivePortFirst, FOptions.PassivePortLast));
    }
    std::vector<std::string> args = {
        ReferenceServicePython(),
        ReferenceServiceScript(),
        "serve",
        "--data",
        DataDir().string(),
        "--http-port",
        std::to_string(httpPort),
        "--ftp-port",
        std::to_string(ftpPort),
        "--passive-ports",
        passive,
        "--auth-failed-timeout",
        DoubleText(FOptions.AuthFailedTimeout),
        "--clock-offset",
        std::to_string(FOptions.ClockOffset),
        "--signup-credits",
        std::to_string(FOptions.SignupCredits),
        "--bytes-per-credit",
        std::to_string(FOptions.BytesPerCredit),
        // A test program that dies without its destructors must not leave the service behind.
        "--stop-with-parent",
    };
    if (FOptions.CrLfResponses) args.push_back("--crlf");
    if (!FOptions.FtpAnnounce.empty()) {
        args.push_back("--ftp-announce");
        args.push_back(FOptions.FtpAnnounce);
    }
    if (!FOptions.UpdateDir.empty()) {
        args.push_back("--update-dir");
        args.push_back(FOptions.UpdateDir);
    }

    // The log is also read back into the exception text when start-up fails.
    const std::string log = (DataDir() / "service.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appended: a restarted service adds to the log of the one before.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in order, so stderr is duplicated from the already opened log and both
    // streams land in service.log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto env = Environment();
    auto argv = Argv(args);
    auto envp = Argv(env);
    // posix_spawn does not search PATH, so the interpreter path must be usable as given.
    int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        FPid = -1;
        throw std::runtime_error(std::string("cannot start the reference service: ") + std::strerror(rc));
    }

    const auto ready = DataDir() / "service.json";
    const auto deadline = Clock::now() + kStartTimeout;
    for (;;) {
        if (std::filesystem::exists(ready)) {
            auto info = nlohmann::json::parse(ReadWholeFile(ready.string()), nullptr, false);
            // The pid check ignores a service.json left by an earlier run, for example the one
            // stopped by Restart, until the new child rewrites it.
            if (!info.is_discarded() && info.value("pid", -1) == FPid) {
                FHttpPort = info.value("http_port", 0);
                FFtpPort = info.value("ftp_port", 0);
                break;
            }
        }
        int status = 0;
        // The child exited before becoming ready; this call reaps it, so FPid is cleared rather
        // than stopped.
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            throw std::runtime_error("the reference service ended at start:\n" + ReadWholeFile(log));
        }
        if (Clock::now() >= deadline) {
            // Stop kills and reaps the child before the exception leaves, so no process is left
            // running.
            Stop();
            throw std::runtime_error("the reference service did not become ready:\n" + ReadWholeFile(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

TReferenceService::~TReferenceService() { Stop(); }

int TReferenceService::Stop() {
    // Calling Stop again after the child is gone returns the status recorded by the earlier stop.
    if (FPid <= 0) return FExitStatus;
    int status = 0;
    kill(FPid, SIGTERM);
    if (!WaitFor(FPid, kStopTimeout, status)) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
        FExitStatus = -1;
    } else {
        // A normal exit 0 gives 0 and death by SIGTERM (15) gives 143; -1 marks a child that
        // needed SIGKILL.
        FExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    FPid = -1;
    return FExitStatus;
}

std::string TReferenceService::BaseURL() const { return "https://127.0.0.1:" + std::to_string(FHttpPort); }

std::string TReferenceService::FtpServer() const {
    if (!FOptions.FtpAnnounce.empty()) return FOptions.FtpAnnounce;
    return FFtpPort == 21 ? std::string("127.0.0.1") : "127.0.0.1:" + std::to_string(FFtpPort);
}

std::string TReferenceService::CACertFile() const { return (DataDir() / "tls" / "ca.pem").string(); }
std::string TReferenceService::DeploymentIni() const { return (DataDir() / "Deployment.ini").string(); }
std::string TReferenceService::HelpdeskURL() const { return BaseURL() + "/helpdesk"; }
std::string TReferenceService::HelpdeskUser() const { return IniValue(DeploymentIni(), "HelpdeskUser"); }
std::string TReferenceService::HelpdeskPassword() const { return IniValue(DeploymentIni(), "HelpdeskPassword"); }
std::filesystem::path TReferenceService::OutboxDir() const { return DataDir() / "outbox"; }
std::filesystem::path TReferenceService::UpdateDir() const {
    // Matches the directory passed as --update-dir at start, or the service's default under the
    // data directory.
    return FOptions.UpdateDir.empty() ? DataDir() / "update" : std::filesystem::path(FOptions.UpdateDir);
}
std::filesystem::path TReferenceService::HelpdeskDir() const { return DataDir() / "helpdesk"; }

std::string TReferenceService::RunCommand(const std::vector<std::string>& command) const {
    // Shared by all instances and atomic, so concurrent commands each get their own stderr file
    // name.
    static std::atomic<int> counter{0};
    std::vector<std::string> args = {ReferenceServicePython(), ReferenceServiceScript()};
    // The subcommand must come first, followed by --data and then its own arguments; an empty
    // command throws std::out_of_range from at.
    args.push_back(command.at(0));
    args.push_back("--data");
    args.push_back(DataDir().string());
    args.insert(args.end(), command.begin() + 1, command.end());

    int out[2];
    // Both ends close on exec; only the dup2 onto fd 1 survives in the child, so the child holds
    // no stray copy of the write end.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string err = (DataDir() / ("command-" + std::to_string(counter++) + ".err")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Stderr goes to a file instead of a second pipe, so draining only stdout cannot stall a child
    // that writes a lot of errors.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto env = Environment();
    auto argv = Argv(args);
    auto envp = Argv(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never see end of file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error(std::string("cannot run the service command: ") + std::strerror(rc));
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    // Retries only when interrupted, so the child is always reaped before its status is checked.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string errors = ReadWholeFile(err);
    std::filesystem::remove(err);
    // Death by a signal counts as failure just like a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("service command " + command.at(0) + " failed: " + errors);
    }
    return output;
}

// The command's output is not used; a failure surfaces as the exception from RunCommand.
void TReferenceService::AddAccount(const TServiceAccount& a) {
    // "--name=value" keeps values that start with a dash from reading as options.
    std::vector<std::string> args = {"add-account",
                                     "--user=" + a.User,
                                     "--password=" + a.Password,
                                     "--email=" + a.Email,
                                     "--credits=" + std::to_string(a.Credits),
                                     "--bytes-per-credit=" + std::to_string(a.BytesPerCredit),
                                     "--first-name=" + a.FirstName,
                                     "--last-name=" + a.LastName};
    if (!a.SignupDate.empty()) args.push_back("--signup-date=" + a.SignupDate);
    RunCommand(args);
}

// Name fields and signup date stay at whatever TServiceAccount defaults them to.
void TReferenceService::AddAccount(const std::string& user, const std::string& password, const std::string& email,
                                   std::int64_t credits, std::int64_t bytesPerCredit) {
    TServiceAccount account;
    account.User = user;
    account.Password = password;
    account.Email = email;
    account.Credits = credits;
    account.BytesPerCredit = bytesPerCredit;
    AddAccount(account);
}

std::int64_t TReferenceService::Credits(const std::string& user) const {
    // Parsing throws on output that is not JSON, and at throws when "credits" is missing.
    auto account = nlohmann::json::parse(RunCommand({"show-account", "--user=" + user}));
    return account.at("credits").get<std::int64_t>();
}

bool TReferenceService::AcceptsPassword(const std::string& user, const std::string& password) const {
    // Only the exact output "yes" plus newline counts as accepted; anything else is false.
    return RunCommand({"check-password", "--user=" + user, "--password=" + password}) == "yes\n";
}

TServiceTransfer TReferenceService::Transfer(const std::string& fileID) const {
    // Missing members fall back to empty strings, false or zero instead of throwing.
    auto t = nlohmann::json::parse(RunCommand({"show-transfer", "--file-id=" + fileID}));
    TServiceTransfer result;
    result.FileID = Str(t, "file_id");
    result.Owner = Str(t, "owner");
    result.State = Str(t, "state");
    result.Expired = t.value("expired", false);
    result.FileName = Str(t, "file_name");
    result.FileSize = t.value("file_size", std::int64_t{0});
    result.Recipients = t.value("recipients", std::vector<std::string>());
    result.Subject = Str(t, "subject");
    result.Message = Str(t, "message");
    result.Billing = Str(t, "billing");
    result.Charged = t.value("charged", std::int64_t{0});
    result.Downloads = t.value("downloads", 0);
    result.Folder = Str(t, "folder");
    return result;
}

std::vector<TRecordedRequest> TReferenceService::Requests() const {
    std::vector<TRecordedRequest> result;
    for (const auto& e : ReadJsonLines(DataDir() / "requests.jsonl")) {
        TRecordedRequest r;
        r.Method = Str(e, "method");
        r.Path = Str(e, "path");
        r.Query = Str(e, "query");
        r.ContentType = Str(e, "content_type");
        r.AuthUser = Str(e, "auth_user");
        r.AuthPassword = Str(e, "auth_password");
        // Each element must be a two-element array of strings, otherwise at or get throws.
        if (auto it = e.find("fields"); it != e.end() && it->is_array()) {
            for (const auto& pair : *it)
                r.Fields.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
        r.Body = Str(e, "body");
        r.Status = e.value("status", 0);
        r.Response = Str(e, "response");
        result.push_back(std::move(r));
    }
    return result;
}

// Matches the path exactly, so entries are compared without their query part.
std::vector<TRecordedRequest> TReferenceService::Requests(const std::string& path) const {
    auto all = Requests();
    std::vector<TRecordedRequest> result;
    for (auto& r : all) {
        if (r.Path == path) result.push_back(std::move(r));
    }
    return result;
}

std::vector<TFtpEvent> TReferenceService::FtpEvents() const {
    std::vector<TFtpEvent> result;
    for (const auto& e : ReadJsonLines(DataDir() / "ftp-events.jsonl")) {
        result.push_back({Str(e, "event"), Str(e, "user"), Str(e, "file")});
    }
    return result;
}

// Counts only "login" events for that exact user name.
int TReferenceService::FtpLoginCount(const std::string& user) const {
    int count = 0;
    for (const auto& e : FtpEvents()) {
        if (e.Event == "login" && e.User == user) ++count;
    }
    return count;
}

std::vector<std::filesystem::path> TReferenceService::OutboxFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error code turns a missing outbox into an empty list instead of an exception; sorting
    // gives file-name order.
    for (const auto& entry : std::filesystem::directory_iterator(OutboxDir(), ec)) {
        if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Header names are compared case-insensitively and the search stops at the first blank line, so a
// body line never matches. "X-Pickup-Code:  AB12\r" gives "AB12".
std::string TReferenceService::PickupCode(const std::filesystem::path& eml) {
    std::ifstream in(eml);
    std::string line;
    const std::string header = "x-pickup-code:";
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r") break;  // end of the headers
        std::string lower = line.substr(0, header.size());
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == header) {
            std::string value = line.substr(header.size());
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t\r");
            return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        }
    }
    return {};
}

void TReferenceService::SetClockOffset(std::int64_t seconds) {
    const auto path = DataDir() / "clock_offset";
    const auto tmp = DataDir() / "clock_offset.tmp";
    WriteWholeFile(tmp.string(), std::to_string(seconds));
    // Writing a temporary file and renaming it over the target means a reader sees either the old
    // or the new value, never a partial write.
    std::filesystem::rename(tmp, path);
}

// All values go as "--name=value" so a body starting with a dash is not read as an option.
void TReferenceService::ScriptResponse(const std::string& path, const std::string& body, int status, int times) {
    RunCommand({"script-response", "--path=" + path, "--body=" + body, "--status=" + std::to_string(status),
                "--times=" + std::to_string(times)});
}

}  // namespace brevant::test
