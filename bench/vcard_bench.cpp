// The vCard import's speed on the largest address book the program accepts:
// 840,000 cards, each with its own name (every name is looked up),
//   read from a file of the densest cards that stay under the 32 MiB cap (the
//   goal: under 2 s), and, for the speed per card of a fuller form, parsed
//   from memory in the form address books export (version 3, CR LF; 87 MiB,
//   more than a file may hold),
// against a peer run side by side on the same text: splitting it into lines
// with memchr and nothing else, the floor of any line-based reader. Each side
// runs several times and keeps its best time. Exit status 1 when a goal fails.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "utils/uVCard.h"

using namespace brevant;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Cards = 840000;
constexpr int Rounds = 3;
constexpr double GoalSeconds = 2.0;

std::string Name(int i) {
    static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    do {
        s += digits[i % 36];
        i /= 36;
    } while (i > 0);
    return s;
}

std::string ExportedCards() {
    std::string text;
    text.reserve(static_cast<std::size_t>(Cards) * 110);
    for (int i = 0; i < Cards; ++i) {
        const std::string n = Name(i);
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + n + ";Person;;;\r\nFN:Person " + n +
                "\r\nEMAIL;TYPE=INTERNET:" + n + "@example.org\r\nEND:VCARD\r\n";
    }
    return text;
}

// 37 bytes a card: 840,000 of them are just under the file size cap.
std::string DenseCards() {
    std::string text;
    text.reserve(static_cast<std::size_t>(Cards) * 40);
    for (int i = 0; i < Cards; ++i) text += "BEGIN:VCARD\nEMAIL:" + Name(i) + "@x\nEND:VCARD\n";
    return text;
}

std::size_t SplitLines(const std::string& text) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!nl) break;
        p = static_cast<const char*>(nl) + 1;
        ++lines;
    }
    return lines;
}

double Best(const std::function<std::size_t()>& run, std::size_t& result) {
    double best = 1e30;
    for (int r = 0; r < Rounds; ++r) {
        auto start = Clock::now();
        result = run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

bool Report(const char* what, const std::string& text, const std::function<std::size_t()>& ours, bool goal) {
    std::size_t contacts = 0, lines = 0;
    double oursTime = 1e30, peerTime = 1e30;
    // Alternately, so that both see the same machine.
    for (int r = 0; r < Rounds; ++r) {
        oursTime = std::min(oursTime, Best(ours, contacts));
        peerTime = std::min(peerTime, Best([&] { return SplitLines(text); }, lines));
    }
    const bool ok = contacts == static_cast<std::size_t>(Cards) && (!goal || oursTime < GoalSeconds);
    std::printf("%-34s %6.1f MiB  %7zu contacts  %6.3f s  (%5.0f k cards/s)  line split %6.3f s  ratio %6.1f  %s\n",
                what, static_cast<double>(text.size()) / (1 << 20), contacts, oursTime, Cards / oursTime / 1000,
                peerTime, oursTime / peerTime,
                !ok    ? "FAILED"
                : goal ? "ok"
                       : "(no goal)");
    return ok;
}

}  // namespace

int main() {
    std::printf("vCard import of %d cards, each with a name of its own; best of %d; goal: the file in under %.1f s\n",
                Cards, Rounds * Rounds, GoalSeconds);
    bool ok = true;
    const std::string exported = ExportedCards();
    ok &= Report(
        "parse, exported form (memory)", exported, [&] { return ParseVCardContacts(exported).size(); }, false);

    const std::string dense = DenseCards();
    char path[] = "/tmp/vcard-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, dense.data(), dense.size()) != static_cast<ssize_t>(dense.size())) {
        std::perror("vcard_bench: temporary file");
        return 2;
    }
    close(fd);
    if (dense.size() > MaxVCardFileSize) {
        std::printf("the dense file is larger than the cap\n");
        ok = false;
    }
    ok &= Report(
        "read file, densest under the cap", dense, [&] { return ReadVCardFile(path).size(); }, true);
    unlink(path);
    return ok ? 0 : 1;
}
