/*
 * Runs the CLI program as a forked child whose home, XDG folders and key file all point into a
 * per-test folder. Standard input comes either from a text written to a file or from a
 * pseudo-terminal; standard output and error go to files. Start does all the setup. WaitForErr,
 * WaitFor and Wait each reap the child once, read both files into FResult and set FWaited, so
 * later calls return the cached result. The destructor kills and reaps a child nobody waited for.
 * Type and TerminalEcho need the terminal constructor, because only that one opens FMaster.
 */
#include "CliRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "TestSupport.h"

namespace brevant::test {

namespace {
// Shared by every run in this process; atomic so that concurrent Start calls still get distinct
// file names.
std::atomic<int> gRunNumber{0};
}

TCliProcess::TCliProcess(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         const std::string& stdinText) {
    Start(program, args, home, stdinText, false);
}

TCliProcess::TCliProcess(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         TTerminal) {
    Start(program, args, home, "", true);
}

void TCliProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                        const std::string& stdinText, bool terminal) {
    namespace fs = std::filesystem;
    std::string slaveName;
    if (terminal) {
        // O_NOCTTY keeps the test process itself from taking the terminal as its controlling one;
        // grantpt and unlockpt must succeed before the slave can be opened.
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slaveName = ptsname(FMaster);
        // A nonblocking master lets TerminalEcho return when nothing is pending instead of
        // hanging, and makes Type see EAGAIN rather than block.
        fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    }
    // Example: the third run in home /h uses /h/run3.in, /h/run3.out and /h/run3.err, because the
    // counter is incremented before use.
    std::string stem = (fs::path(home) / ("run" + std::to_string(++gRunNumber))).string();
    std::string inFile = stem + ".in";
    FOutFile = stem + ".out";
    FErrFile = stem + ".err";
    WriteWholeFile(inFile, stdinText);
    // The child's HOME and XDG variables point at these folders, so they must exist before it
    // starts.
    for (const char* sub : {"userhome", "xdg-config", "xdg-data"}) fs::create_directories(fs::path(home) / sub);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // cargv points into the strings of argv, so argv must not change until execv; the trailing
    // null ends the list as execv requires.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        int in = -1;
        if (terminal) {
            setsid();  // the terminal becomes the controlling one
            in = open(slaveName.c_str(), O_RDWR);
        } else {
            in = open(inFile.c_str(), O_RDONLY);
        }
        // Both files are truncated and created with mode 0600; the parent reads them back only
        // after the child ends.
        int out = open(FOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(FErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit 127 when any stream cannot be opened, the same code as a failed execv below.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("BREVANT_HOME", home.c_str(), 1);
        setenv("BREVANT_KEY_FILE", (home + "/key").c_str(), 1);
        setenv("HOME", (home + "/userhome").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/xdg-config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/xdg-data").c_str(), 1);
        // The test runner may ignore Ctrl-C; the child must not inherit that.
        signal(SIGINT, SIG_DFL);
        // execv takes the program path as given and does no PATH search; the next line runs only
        // when it fails.
        execv(program.c_str(), cargv.data());
        _exit(127);
    }
}

// A child still running when the object dies is killed with SIGKILL and reaped, so no zombie is
// left; the master descriptor is closed last.
TCliProcess::~TCliProcess() {
    if (!FWaited && FPid > 0) {
        kill(FPid, SIGKILL);
        Wait();
    }
    if (FMaster >= 0) close(FMaster);
}

// Loops until every byte is written, because a nonblocking master may take only part of the text
// or refuse with EAGAIN, which is retried at once.
void TCliProcess::Type(const std::string& keys) {
    if (FMaster < 0) throw std::runtime_error("no terminal");
    std::size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(FMaster, keys.data() + done, keys.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::runtime_error("cannot type");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Drains whatever is readable now: on the nonblocking master, a read with nothing pending returns
// -1 and ends the loop. FEcho keeps growing, so the whole echo so far is returned.
std::string TCliProcess::TerminalEcho() {
    if (FMaster < 0) return "";
    char buffer[1024];
    for (;;) {
        ssize_t n = read(FMaster, buffer, sizeof buffer);
        if (n <= 0) break;
        FEcho.append(buffer, static_cast<std::size_t>(n));
    }
    return FEcho;
}

bool TCliProcess::WaitForErr(const std::string& text, std::size_t from) {
    // 6000 rounds of 20 ms bound the wait at about 120 seconds.
    for (int i = 0; i < 6000; ++i) {  // a generous bound on a loaded machine, not a timing check
        // The whole error file is read again on every round; from lets a caller skip text it has
        // already matched.
        if (ErrSoFar().find(text, from) != std::string::npos) return true;
        TerminalEcho();  // keeps the terminal's buffer from filling
        int status = 0;
        // When the child has ended, the result is collected here, so a later Wait returns the
        // cached FResult without calling waitpid again.
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FWaited = true;
            // Example: a child ended by SIGKILL (signal 9) reports 137.
            FResult.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            FResult.Out = ReadWholeFile(FOutFile);
            FResult.Err = ReadWholeFile(FErrFile);
            return false;
        }
        usleep(20000);
    }
    return false;
}

// Returns true at once when the child was already reaped; otherwise polls every 20 ms.
bool TCliProcess::WaitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!FWaited) {
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FWaited = true;
            FResult.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            FResult.Out = ReadWholeFile(FOutFile);
            FResult.Err = ReadWholeFile(FErrFile);
            break;
        }
        // The deadline is checked after a poll, so even a zero limit checks the child once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(20000);
    }
    return true;
}

std::string TCliProcess::ErrSoFar() const { return ReadWholeFile(FErrFile); }

void TCliProcess::Signal(int signal) { kill(FPid, signal); }

// Blocks until the child ends, retrying waitpid when a signal interrupts it; a result already
// collected is returned unchanged.
TCliResult TCliProcess::Wait() {
    if (FWaited) return FResult;
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FWaited = true;
    FResult.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FResult.Out = ReadWholeFile(FOutFile);
    FResult.Err = ReadWholeFile(FErrFile);
    return FResult;
}

// Starts the child and blocks until it exits; the result is returned by value before the process
// object is destroyed.
TCliResult RunCliProgram(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         const std::string& stdinText) {
    TCliProcess process(program, args, home, stdinText);
    return process.Wait();
}

// The same seed always gives the same bytes; each byte is the low eight bits of one generator
// draw.
std::string RandomContent(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen() & 0xFF);
    return data;
}

}  // namespace brevant::test
