// Chunk codec speeds against their peers, run side by side on the same 64 MiB
// buffer (half text-like, half random), cut into chunks of the default size:
//   zlib codec encode/decode  vs zlib's compress2 (level 9) / uncompress, and
//   its stored bytes against compress2's
//   AES-256 codec encode/decode vs OpenSSL EVP aes-256-ecb in 16384-byte calls,
//   and vs the figure of `openssl speed -evp aes-256-ecb` for 16384-byte blocks.
// Each pair runs alternately several times and keeps each side's best time.
// Exit status 1 when a ratio is below its floor.
// With arguments it runs the zlib codec alone on corpus files (see CorpusMode).

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SampleData.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipCompressor.h"

extern char** environ;

using namespace brevant;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BufferSize = 64u << 20;
constexpr std::size_t ChunkSize = 5242880;
constexpr int Rounds = 3;

std::vector<std::pair<std::size_t, std::size_t>> Chunks(std::size_t size, std::size_t chunkSize) {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t offset = 0; offset < size; offset += chunkSize)
        chunks.emplace_back(offset, std::min(chunkSize, size - offset));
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
Pair Race(std::size_t count, int rounds, const std::function<void(std::size_t)>& ours,
          const std::function<void(std::size_t)>& peer) {
    Pair total{0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        Pair best;
        for (int r = 0; r < rounds; ++r) {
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
    while (rc == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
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

// The zlib codec and zlib's own one-shot calls on the same chunks of one
// buffer: encode against compress2 at level 9, decode of the codec's stored
// chunks against uncompress. Both sides copy the chunk (or stored chunk) out
// of the buffer first, as a chunk thread gets it.
struct ZlibFigures {
    std::string name;
    std::size_t bytes = 0, ours = 0, zlib = 0;  // plain bytes, stored bytes of each side
    Pair encode{0, 0}, decode{0, 0};
};

ZlibFigures RaceZlib(const std::string& name, const Bytes& data, std::size_t chunkSize, int encodeRounds) {
    ZlibFigures figures;
    figures.name = name;
    figures.bytes = data.size();
    auto chunks = Chunks(data.size(), chunkSize);
    auto chunkBytes = [&](std::size_t i) {
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(chunks[i].first),
                     data.begin() + static_cast<std::ptrdiff_t>(chunks[i].first + chunks[i].second));
    };
    TLZipChunkProcessor lzip;
    std::vector<Bytes> ourStreams(chunks.size());
    std::vector<std::size_t> peerSizes(chunks.size());
    figures.encode = Race(
        chunks.size(), encodeRounds,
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
            peerSizes[i] = size;
        });
    figures.decode = Race(
        chunks.size(), Rounds,
        [&](std::size_t i) {
            TMemoryStream in(ourStreams[i]), out;
            lzip.Decode(in, out, static_cast<std::int64_t>(ourStreams[i].size()));
        },
        [&](std::size_t i) {
            Bytes in = ourStreams[i];
            uLongf size = static_cast<uLongf>(chunks[i].second);
            Bytes out(size);
            uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size()));
        });
    // Outside the timing: the stored chunks come back whole on both sides.
    Bytes out(chunkSize);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        figures.ours += ourStreams[i].size();
        figures.zlib += peerSizes[i];
        Bytes plain = chunkBytes(i);
        uLongf size = static_cast<uLongf>(out.size());
        bool zlibReads =
            uncompress(out.data(), &size, ourStreams[i].data(), static_cast<uLong>(ourStreams[i].size())) == Z_OK &&
            size == plain.size() && std::equal(plain.begin(), plain.end(), out.begin());
        TMemoryStream in(ourStreams[i]), decoded;
        lzip.Decode(in, decoded, static_cast<std::int64_t>(ourStreams[i].size()));
        if (!zlibReads || decoded.Bytes() != plain) {
            std::printf("%s: chunk %zu does not come back whole\n", name.c_str(), i);
            failed = true;
        }
    }
    return figures;
}

void ReportZlib(const ZlibFigures& f, double encodeFloor, double decodeFloor, double storedCeiling) {
    Report((f.name + " encode").c_str(), f.bytes, f.encode, "zlib compress2 -9", encodeFloor);
    Report((f.name + " decode").c_str(), f.bytes, f.decode, "zlib uncompress", decodeFloor);
    double stored = f.zlib ? static_cast<double>(f.ours) / static_cast<double>(f.zlib) : 0;
    std::string verdict;
    if (storedCeiling > 0) {
        bool ok = stored <= storedCeiling;
        if (!ok) failed = true;
        char text[64];
        std::snprintf(text, sizeof text, "  (<= %.2f %s)", storedCeiling, ok ? "ok" : "ABOVE");
        verdict = text;
    }
    std::printf("%-22s ours %zu bytes, zlib -9 %zu bytes of %zu   ratio %.4f%s\n", (f.name + " stored").c_str(), f.ours,
                f.zlib, f.bytes, stored, verdict.c_str());
}

Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot open " + path);
    Bytes data(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!file) throw std::runtime_error("cannot read " + path);
    return data;
}

// Corpus mode: the zlib codec only, on files given as NAME=PATH, one encode
// round per chunk (level 9 of hundreds of MiB is slow enough on its own).
// --total NAME adds the sums over all files; --summary FILE gets one line per
// corpus for scripts: name bytes ours_stored zlib_stored encode_ours_s
// encode_zlib_s decode_ours_s decode_zlib_s.
int CorpusMode(int argc, char** argv) {
    std::size_t chunkSize = ChunkSize;
    std::string total, summaryPath;
    std::vector<std::pair<std::string, std::string>> corpora;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--chunk-size" && i + 1 < argc) {
            chunkSize = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--total" && i + 1 < argc) {
            total = argv[++i];
        } else if (arg == "--summary" && i + 1 < argc) {
            summaryPath = argv[++i];
        } else if (auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
            corpora.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        } else {
            std::fprintf(stderr, "usage: codecs_bench [--chunk-size N] [--total NAME] [--summary FILE] NAME=PATH...\n");
            return 2;
        }
    }
    if (chunkSize == 0 || corpora.empty()) {
        std::fprintf(stderr, "codecs_bench: no corpus or chunk size\n");
        return 2;
    }
    std::printf("codecs_bench: zlib codec on %zu corpus files, %zu-byte chunks, encode once, decode best of %d\n",
                corpora.size(), chunkSize, Rounds);
    std::vector<ZlibFigures> results;
    for (const auto& [name, path] : corpora) {
        results.push_back(RaceZlib(name, ReadFile(path), chunkSize, 1));
        ReportZlib(results.back(), 0, 0, 0);
    }
    if (!total.empty()) {
        ZlibFigures sum;
        sum.name = total;
        for (const auto& f : results) {
            sum.bytes += f.bytes;
            sum.ours += f.ours;
            sum.zlib += f.zlib;
            sum.encode.ours += f.encode.ours;
            sum.encode.peer += f.encode.peer;
            sum.decode.ours += f.decode.ours;
            sum.decode.peer += f.decode.peer;
        }
        results.push_back(sum);
        ReportZlib(sum, 0, 0, 0);
    }
    if (!summaryPath.empty()) {
        std::ofstream summary(summaryPath);
        for (const auto& f : results)
            summary << f.name << ' ' << f.bytes << ' ' << f.ours << ' ' << f.zlib << ' ' << f.encode.ours << ' '
                    << f.encode.peer << ' ' << f.decode.ours << ' ' << f.decode.peer << '\n';
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        try {
            return CorpusMode(argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "codecs_bench: %s\n", e.what());
            return 1;
        }
    }
    std::printf("codecs_bench: %zu MiB mixed buffer, %zu-byte chunks, best of %d per chunk\n", BufferSize >> 20,
                ChunkSize, Rounds);
    Bytes buffer = test::MixedBytes(BufferSize, 42);
    auto chunks = Chunks(BufferSize, ChunkSize);
    auto chunkBytes = [&](std::size_t i) {
        return Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(chunks[i].first),
                     buffer.begin() + static_cast<std::ptrdiff_t>(chunks[i].first + chunks[i].second));
    };

    // The codec used to be zlib's own level 9, so zlib is also what it was:
    // not slower either way. Another encoder's level 9 differs by a little
    // either way in size (this sample's made-up words favour zlib slightly).
    ReportZlib(RaceZlib("LZip", buffer, ChunkSize, Rounds), 1.0, 1.0, 1.01);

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
        chunks.size(), Rounds,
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
        chunks.size(), Rounds,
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
        chunks.size(), Rounds,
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
        std::printf("%-22s ours %9.1f MB/s   %-24s %9.1f MB/s   ratio %.3f  (>= 0.80 %s)\n", "AES256 encode reused",
                    ours, "openssl speed 16384", speed, ratio, ok ? "ok" : "BELOW");
    } else {
        std::printf("openssl speed could not be run\n");
    }
    return failed ? 1 : 0;
}
