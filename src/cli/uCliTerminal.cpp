#include "cli/uCliTerminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace brevant::cli {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gTransferActive = 0;
// The terminal settings to put back when the process ends inside a no-echo read.
volatile std::sig_atomic_t gEchoOff = 0;
struct termios gSavedTermios;

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

extern "C" void OnInterrupt(int) {
    if (!gTransferActive) {
        // Only async-signal-safe calls from here on.
        if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
        static const char newline = '\n';
        ssize_t ignored = ::write(STDERR_FILENO, &newline, 1);
        (void)ignored;
        _exit(130);
    }
    gInterrupted = 1;
}

// Reads one line from standard input byte by byte, so that nothing beyond it
// is consumed and Ctrl-C interrupts the wait.
bool ReadRawLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR && !gInterrupted) continue;
            return false;
        }
        if (n == 0) return any;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

bool TConsoleTerminal::Interactive() { return isatty(STDIN_FILENO) == 1; }

bool TConsoleTerminal::ReadLine(const std::string& prompt, bool echo, std::string& line) {
    if (!Interactive()) return ReadRawLine(line);
    struct termios saved;
    bool echoOff = false;
    if (!echo && tcgetattr(STDIN_FILENO, &saved) == 0) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        gSavedTermios = saved;
        gEchoOff = 1;
        echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        if (!echoOff) gEchoOff = 0;
    }
    // The prompt only once echo is off: the switch discards what was typed
    // before it, and a password typed ahead of the prompt would be lost.
    WriteAll(STDERR_FILENO, prompt.data(), prompt.size());
    bool ok = ReadRawLine(line);
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        gEchoOff = 0;
    }
    if (!ok) WriteAll(STDERR_FILENO, "\n", 1);
    return ok;
}

void TConsoleTerminal::Say(const std::string& text) {
    std::string withEnd = text;
    if (withEnd.empty() || withEnd.back() != '\n') withEnd += '\n';
    std::fflush(stdout);
    WriteAll(STDERR_FILENO, withEnd.data(), withEnd.size());
}

bool TConsoleTerminal::ReadInterrupted() { return Interrupted(); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

void InstallInterruptHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked terminal read returns
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

TTransferInterruptScope::TTransferInterruptScope() { gTransferActive = 1; }
TTransferInterruptScope::~TTransferInterruptScope() { gTransferActive = 0; }

TBlockInterruptScope::TBlockInterruptScope() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TBlockInterruptScope::~TBlockInterruptScope() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace brevant::cli
