#include "CliRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "TestSupport.h"

namespace brevant::test {

namespace {
std::atomic<int> gRunNumber{0};
}

TCliProcess::TCliProcess(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         const std::string& stdinText) {
    namespace fs = std::filesystem;
    std::string stem = (fs::path(home) / ("run" + std::to_string(++gRunNumber))).string();
    std::string inFile = stem + ".in";
    FOutFile = stem + ".out";
    FErrFile = stem + ".err";
    WriteWholeFile(inFile, stdinText);
    for (const char* sub : {"userhome", "xdg-config", "xdg-data"}) fs::create_directories(fs::path(home) / sub);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        int in = open(inFile.c_str(), O_RDONLY);
        int out = open(FOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(FErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
        execv(program.c_str(), cargv.data());
        _exit(127);
    }
}

TCliProcess::~TCliProcess() {
    if (!FWaited && FPid > 0) {
        kill(FPid, SIGKILL);
        Wait();
    }
}

std::string TCliProcess::ErrSoFar() const { return ReadWholeFile(FErrFile); }

void TCliProcess::Signal(int signal) { kill(FPid, signal); }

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

TCliResult RunCliProgram(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         const std::string& stdinText) {
    TCliProcess process(program, args, home, stdinText);
    return process.Wait();
}

}  // namespace brevant::test
