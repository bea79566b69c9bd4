#pragma once
// Runs the brevant-cli program as a child process with its own data folder,
// home and key file, standard input from a text (or nothing), and its output
// captured.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace brevant::test {

struct TCliResult {
    int ExitCode = -1;  // 128 + signal number when a signal ended it
    std::string Out;
    std::string Err;
};

class TCliProcess {
public:
    // home: a private folder that becomes BREVANT_HOME and holds HOME, the
    // XDG folders and the password key file of the child.
    TCliProcess(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                const std::string& stdinText);
    ~TCliProcess();
    TCliProcess(const TCliProcess&) = delete;
    TCliProcess& operator=(const TCliProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // What the child has written to standard error so far.
    std::string ErrSoFar() const;
    void Signal(int signal);
    TCliResult Wait();

private:
    pid_t FPid = -1;
    std::string FOutFile, FErrFile;
    bool FWaited = false;
    TCliResult FResult;
};

TCliResult RunCliProgram(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         const std::string& stdinText = "");

}  // namespace brevant::test
