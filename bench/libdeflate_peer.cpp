// The libdeflate peers of a transfer, on as many threads as asked, each
// thread taking the next chunk as it frees:
//   libdeflate_peer floor --threads N --chunk-size C FILE
//     The compute floor: FILE is read into memory first, then its chunks are
//     compressed at level 9 into zlib streams and the streams inflated again,
//     with no I/O and no allocation in the timed part. Prints three fields:
//     compress seconds, inflate seconds, stored bytes.
//   libdeflate_peer inflate --threads N --chunk-size C --out FILE CHUNK...
//     The decoding half of a pickup pipeline: the stored chunks, in order,
//     inflated into FILE at their offsets (chunk i at i * C). Prints the bytes
//     written.
// Exit status 1 when a chunk does not inflate or a file cannot be read or written.

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct TFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

[[noreturn]] void Fail(const std::string& text) {
    std::fprintf(stderr, "libdeflate_peer: %s\n", text.c_str());
    std::exit(1);
}

bool ReadFile(const std::string& name, Bytes& out) {
    std::ifstream file(name, std::ios::binary | std::ios::ate);
    if (!file) return false;
    out.resize(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    return static_cast<bool>(file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size())));
}

// Runs work(thread, item) for items 0..count-1 on threads threads, each taking
// the next item as it frees; returns the wall seconds.
double RunOnThreads(int threads, std::size_t count, const std::function<void(int, std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (std::size_t i = next++; i < count; i = next++) work(t, i);
        });
    for (auto& thread : pool) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Floor(int threads, std::size_t chunkSize, const std::string& name) {
    Bytes data;
    if (!ReadFile(name, data)) Fail("cannot read " + name);
    const std::size_t count = (data.size() + chunkSize - 1) / chunkSize;
    std::vector<std::unique_ptr<libdeflate_compressor, TFree>> compressors;
    std::vector<std::unique_ptr<libdeflate_decompressor, TFree>> decompressors;
    std::vector<Bytes> inflated(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        compressors.emplace_back(libdeflate_alloc_compressor(9));
        decompressors.emplace_back(libdeflate_alloc_decompressor());
        if (!compressors.back() || !decompressors.back()) Fail("out of memory");
        inflated[static_cast<std::size_t>(t)].assign(chunkSize, 1);  // touched before timing
    }
    std::vector<Bytes> stored(count);
    std::vector<std::size_t> storedSize(count);
    for (std::size_t i = 0; i < count; ++i)
        stored[i].assign(libdeflate_zlib_compress_bound(compressors[0].get(), chunkSize), 1);

    const auto chunk = [&](std::size_t i) { return std::min(chunkSize, data.size() - i * chunkSize); };
    const double compress = RunOnThreads(threads, count, [&](int t, std::size_t i) {
        storedSize[i] = libdeflate_zlib_compress(compressors[static_cast<std::size_t>(t)].get(), &data[i * chunkSize],
                                                 chunk(i), stored[i].data(), stored[i].size());
        if (storedSize[i] == 0) Fail("a chunk did not compress");
    });
    const double inflate = RunOnThreads(threads, count, [&](int t, std::size_t i) {
        std::size_t produced = 0;
        Bytes& out = inflated[static_cast<std::size_t>(t)];
        if (libdeflate_zlib_decompress(decompressors[static_cast<std::size_t>(t)].get(), stored[i].data(),
                                       storedSize[i], out.data(), out.size(), &produced) != LIBDEFLATE_SUCCESS ||
            produced != chunk(i) || std::memcmp(out.data(), &data[i * chunkSize], produced) != 0)
            Fail("a chunk did not inflate to itself");
    });
    unsigned long long total = 0;
    for (std::size_t n : storedSize) total += n;
    std::printf("%.3f %.3f %llu\n", compress, inflate, total);
    return 0;
}

int Inflate(int threads, std::size_t chunkSize, const std::string& outName, const std::vector<std::string>& chunks) {
    const int fd = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail("cannot create " + outName);
    std::vector<Bytes> in(static_cast<std::size_t>(threads)), out(static_cast<std::size_t>(threads));
    std::vector<std::unique_ptr<libdeflate_decompressor, TFree>> decompressors;
    for (int t = 0; t < threads; ++t) {
        decompressors.emplace_back(libdeflate_alloc_decompressor());
        if (!decompressors.back()) Fail("out of memory");
        out[static_cast<std::size_t>(t)].resize(chunkSize);
    }
    std::atomic<unsigned long long> total{0};
    RunOnThreads(threads, chunks.size(), [&](int t, std::size_t i) {
        Bytes& input = in[static_cast<std::size_t>(t)];
        Bytes& output = out[static_cast<std::size_t>(t)];
        if (!ReadFile(chunks[i], input)) Fail("cannot read " + chunks[i]);
        std::size_t produced = 0;
        if (libdeflate_zlib_decompress(decompressors[static_cast<std::size_t>(t)].get(), input.data(), input.size(),
                                       output.data(), output.size(), &produced) != LIBDEFLATE_SUCCESS)
            Fail(chunks[i] + " does not inflate");
        for (std::size_t done = 0; done < produced;) {
            const ssize_t n =
                ::pwrite(fd, output.data() + done, produced - done, static_cast<off_t>(i * chunkSize + done));
            if (n < 0) Fail("cannot write " + outName);
            done += static_cast<std::size_t>(n);
        }
        total += produced;
    });
    if (::close(fd) != 0) Fail("cannot write " + outName);
    std::printf("%llu\n", total.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage =
        "usage: libdeflate_peer floor --threads N --chunk-size C FILE\n"
        "       libdeflate_peer inflate --threads N --chunk-size C --out FILE CHUNK...\n";
    if (argc < 2) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    const std::string mode = argv[1];
    int threads = 0;
    std::size_t chunkSize = 0;
    std::string outName;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (arg == "--chunk-size" && i + 1 < argc)
            chunkSize = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--out" && i + 1 < argc)
            outName = argv[++i];
        else
            files.push_back(arg);
    }
    if (threads <= 0 || chunkSize == 0 || files.empty()) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    if (mode == "floor" && files.size() == 1) return Floor(threads, chunkSize, files[0]);
    if (mode == "inflate" && !outName.empty()) return Inflate(threads, chunkSize, outName, files);
    std::fputs(usage.c_str(), stderr);
    return 2;
}
