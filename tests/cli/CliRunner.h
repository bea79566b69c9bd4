#pragma once
// Runs the brevant-cli program as a child process with its own data folder,
// home and key file, standard input from a text (or nothing), and its output
// captured.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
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
    // Standard input is a pseudo-terminal that Type writes into, as a person
    // at the keyboard would.
    struct TTerminal {};
    TCliProcess(const std::string& program, const std::vector<std::string>& args, const std::string& home, TTerminal);
    ~TCliProcess();
    TCliProcess(const TCliProcess&) = delete;
    TCliProcess& operator=(const TCliProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // What the child has written to standard error so far.
    std::string ErrSoFar() const;
    void Signal(int signal);
    void Type(const std::string& keys);
    // Everything the terminal has shown so far (its echo of what was typed).
    std::string TerminalEcho();
    // Waits until standard error holds `text` at or after offset `from`; false
    // when the process ended first.
    bool WaitForErr(const std::string& text, std::size_t from = 0);
    TCliResult Wait();
    // Waits at most `limit` for the end; false when it still runs.
    bool WaitFor(std::chrono::milliseconds limit);

private:
    void Start(const std::string& program, const std::vector<std::string>& args, const std::string& home,
               const std::string& stdinText, bool terminal);

    pid_t FPid = -1;
    int FMaster = -1;
    std::string FEcho;
    std::string FOutFile, FErrFile;
    bool FWaited = false;
    TCliResult FResult;
};

TCliResult RunCliProgram(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         const std::string& stdinText = "");

// Random bytes, reproducible by seed, as a file's content.
std::string RandomContent(std::size_t size, unsigned seed);
// The first line of a program's output.
inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace brevant::test
