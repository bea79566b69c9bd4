#pragma once
// The console the client talks to: prompts on standard error, answers from
// standard input, typed passwords without echo; and Ctrl-C.

#include <memory>
#include <string>

namespace brevant::cli {

class ITerminal {
public:
    virtual ~ITerminal() = default;
    // Standard input is a terminal that a person can answer at.
    virtual bool Interactive() = 0;
    // Interactive: shows prompt and reads one line (without echo when !echo).
    // Otherwise reads the next line of standard input and shows nothing.
    // False at the end of the input or when Ctrl-C interrupted the reading.
    virtual bool ReadLine(const std::string& prompt, bool echo, std::string& line) = 0;
    // A message for the person (standard error).
    virtual void Say(const std::string& text) = 0;
    // The last ReadLine that gave false was ended by Ctrl-C.
    virtual bool ReadInterrupted() { return false; }
};

class TConsoleTerminal : public ITerminal {
public:
    bool Interactive() override;
    bool ReadLine(const std::string& prompt, bool echo, std::string& line) override;
    void Say(const std::string& text) override;
    bool ReadInterrupted() override;
};

bool StderrIsTerminal();
// The width of the terminal on standard error in columns; 0 when unknown.
int StderrColumns();

// Ctrl-C: outside a transfer the process ends at once with status 130 (the
// terminal's echo restored first); during one (see TTransferInterruptScope)
// it is only recorded, for the main loop to cancel the transfer.
void InstallInterruptHandler();
bool Interrupted();

// While one exists, Ctrl-C is recorded instead of ending the process.
class TTransferInterruptScope {
public:
    TTransferInterruptScope();
    ~TTransferInterruptScope();
    TTransferInterruptScope(const TTransferInterruptScope&) = delete;
    TTransferInterruptScope& operator=(const TTransferInterruptScope&) = delete;
};

// Threads started while one exists never receive Ctrl-C, so that it reaches
// the main thread and no worker's system call is interrupted.
class TBlockInterruptScope {
public:
    TBlockInterruptScope();
    ~TBlockInterruptScope();
    TBlockInterruptScope(const TBlockInterruptScope&) = delete;
    TBlockInterruptScope& operator=(const TBlockInterruptScope&) = delete;
};

}  // namespace brevant::cli
