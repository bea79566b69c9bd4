// Chunk codec speeds against their peers, run side by side on the same 64 MiB
// buffer (half text-like, half random), cut into chunks of the default size:
//   zlib codec encode/decode  vs zlib's compress2 (level 9) / uncompress
//   AES-256 codec encode/decode vs OpenSSL EVP aes-256-ecb in 16384-byte calls,
//   and vs the figure of `openssl speed -evp aes-256-ecb` for 16384-byte blocks.
// Each pair runs alternately several times and keeps each side's best time.
// Exit status 1 when a ratio is below its floor.

#include <openssl/evp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipCompressor.h"
#include "SampleData.h"

extern char** environ;

using namespace brevant;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BufferSize = 64u << 20;
constexpr std::size_t ChunkSize = 5242880;
constexpr int Rounds = 3;

std::vector<std::pair<std::size_t, std::size_t>> Chunks() {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t offset = 0; offset < BufferSize; offset += ChunkSize)
        chunks.emplace_back(offset, std::min(ChunkSize, BufferSize - offset));
    return chunks;
}

double Seconds(const std::function<void()>& run) {
    auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pair {
    double ours = 1e30, peer = 1e30;
};

// For each chunk, runs the two sides alternately and keeps each one's best
// time; the totals are the sums of the bests. Noise from other processes on the
// machine hits both sides alike and mostly drops out of the minimum.
Pair Race(std::size_t count, const std::function<void(std::size_t)>& ours,
          const std::function<void(std::size_t)>& peer) {
    Pair total{0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        Pair best;
        for (int r = 0; r < Rounds; ++r) {
            best.ours = std::min(best.ours, Seconds([&] { ours(i); }));
            best.peer = std::min(best.peer, Seconds([&] { peer(i); }));
        }
        total.ours += best.ours;
        total.peer += best.peer;
    }
    return total;
}

double MBps(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

bool failed = false;

void Report(const char* what, std::size_t bytes, Pair p, const char* peerName, double floor) {
    double ratio = p.peer / p.ours;
    std::string verdict;
    if (floor > 0) {
        bool ok = ratio >= floor;
        if (!ok) failed = true;
        char text[64];
        std::snprintf(text, sizeof text, "  (>= %.2f %s)", floor, ok ? "ok" : "BELOW");
        verdict = text;
    }
    std::printf("%-22s ours %9.1f MB/s   %-24s %9.1f MB/s   ratio %.3f%s\n", what, MBps(bytes, p.ours), peerName,
                MBps(bytes, p.peer), ratio, verdict.c_str());
}

void EVPRun(const TAESKey& key, bool encrypt, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    for (std::size_t done = 0; done < size; done += 16384) {
        int piece = static_cast<int>(std::min<std::size_t>(16384, size - done));
        EVP_CipherUpdate(ctx, out + done, &len, in + done, piece);
    }
    EVP_CIPHER_CTX_free(ctx);
}

// `openssl speed` for 16384-byte blocks, in MB/s; 0 when it cannot be run.
double OpenSSLSpeed() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"openssl", "speed", "-evp", "aes-256-ecb", "-bytes", "16384", "-seconds", "3", nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while (rc == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    if (rc != 0) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    // The result line: "AES-256-ECB  <k bytes per second>k" (one column: 16384 bytes).
    double best = 0;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.rfind("aes-256-ecb", 0) != 0) continue;
        double kbytes = 0;
        if (std::sscanf(line.c_str() + 11, "%lfk", &kbytes) == 1) best = kbytes * 1000 / 1e6;
    }
    return best;
}

}  // namespace

int main() {
    std::printf("codecs_bench: %zu MiB mixed buffer, %zu-byte chunks, best of %d per chunk\n", BufferSize >> 20, ChunkSize,
                Rounds);
    Bytes buffer = test::MixedBytes(BufferSize, 42);
    auto chunks = Chunks();

    // zlib codec against compress2 at level 9 on the same chunks; both sides
    // copy the chunk out of the buffer first, as a chunk thread gets it.
    TLZipChunkProcessor lzip;
    std::vector<Bytes> ourStreams(chunks.size()), peerStreams(chunks.size());
    auto chunkBytes = [&](std::size_t i) {
        return Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(chunks[i].first),
                     buffer.begin() + static_cast<std::ptrdiff_t>(chunks[i].first + chunks[i].second));
    };
    Pair encode = Race(
        chunks.size(),
        [&](std::size_t i) {
            TMemoryStream in(chunkBytes(i)), out;
            lzip.Encode(in, out, static_cast<std::int64_t>(chunks[i].second));
            ourStreams[i] = std::move(out.Bytes());
        },
        [&](std::size_t i) {
            Bytes in = chunkBytes(i);
            uLongf size = compressBound(static_cast<uLong>(in.size()));
            Bytes out(size);
            compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9);
            out.resize(size);
            peerStreams[i] = std::move(out);
        });
    std::size_t stored = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        stored += ourStreams[i].size();
        if (ourStreams[i] != peerStreams[i]) {
            std::printf("zlib streams differ at chunk %zu\n", i);
            failed = true;
        }
    }
    Report("LZip encode", BufferSize, encode, "zlib compress2 -9", 0.95);
    std::printf("%-22s %zu -> %zu bytes\n", "", BufferSize, stored);

    Pair decode = Race(
        chunks.size(),
        [&](std::size_t i) {
            TMemoryStream in(ourStreams[i]), out;
            lzip.Decode(in, out, static_cast<std::int64_t>(ourStreams[i].size()));
        },
        [&](std::size_t i) {
            Bytes in = peerStreams[i];
            uLongf size = static_cast<uLongf>(chunks[i].second);
            Bytes out(size);
            uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size()));
        });
    Report("LZip decode", BufferSize, decode, "zlib uncompress", 0);

    // AES-256 codec against EVP on the same chunks. Our side writes through the
    // codec interface into a memory stream: "fresh" is a new stream per chunk
    // (allocation and zero fill included), "reused" one stream per chunk thread
    // kept across chunks, as the EVP side keeps its output buffer.
    TAES256Encryptor aes;
    aes.SetPassword("benchmark");
    TAESKey key = KeyFromPassword("benchmark");
    std::vector<TMemoryStream> inputs;
    for (std::size_t i = 0; i < chunks.size(); ++i) inputs.emplace_back(chunkBytes(i));
    std::vector<Bytes> encrypted(chunks.size());
    Bytes peerOut(ChunkSize + 16);
    auto evpEncode = [&](std::size_t i) {
        EVPRun(key, true, inputs[i].Memory(), chunks[i].second / 16 * 16 + 16, peerOut.data());
    };
    Pair aesFresh = Race(
        chunks.size(),
        [&](std::size_t i) {
            inputs[i].SetPosition(0);
            TMemoryStream out;
            aes.Encode(inputs[i], out, 0);
            encrypted[i] = std::move(out.Bytes());
        },
        evpEncode);
    Report("AES256 encode fresh", BufferSize, aesFresh, "EVP aes-256-ecb 16K", 0);
    TMemoryStream reused;
    Pair aesEncode = Race(
        chunks.size(),
        [&](std::size_t i) {
            inputs[i].SetPosition(0);
            reused.SetPosition(0);
            aes.Encode(inputs[i], reused, 0);
        },
        evpEncode);
    Report("AES256 encode reused", BufferSize, aesEncode, "EVP aes-256-ecb 16K", 0.8);

    std::vector<TMemoryStream> stored256;
    for (auto& e : encrypted) stored256.emplace_back(e);
    Pair aesDecode = Race(
        chunks.size(),
        [&](std::size_t i) {
            stored256[i].SetPosition(0);
            reused.SetPosition(0);
            aes.Decode(stored256[i], reused, 0);
        },
        [&](std::size_t i) { EVPRun(key, false, encrypted[i].data(), encrypted[i].size(), peerOut.data()); });
    Report("AES256 decode reused", BufferSize, aesDecode, "EVP aes-256-ecb 16K", 0);

    double speed = OpenSSLSpeed();
    if (speed > 0) {
        double ours = MBps(BufferSize, aesEncode.ours);
        double ratio = ours / speed;
        bool ok = ratio >= 0.8;
        if (!ok) failed = true;
        std::printf("%-22s ours %9.1f MB/s   %-24s %9.1f MB/s   ratio %.3f  (>= 0.80 %s)\n", "AES256 encode reused", ours,
                    "openssl speed 16384", speed, ratio, ok ? "ok" : "BELOW");
    } else {
        std::printf("openssl speed could not be run\n");
    }
    return failed ? 1 : 0;
}
