// Reads what an upload would read, the way its reader does (chunk after
// chunk, each into the same buffer), and throws the bytes away:
//   tar_source_read tar PATH...   the tar of the paths (files and folders)
//   tar_source_read file PATH     one file
// Prints the bytes read and the seconds taken, list-making included. Used by
// bench/tar_source_bench.sh; not a test.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/uStreams.h"
#include "transfer/uTarSource.h"

namespace {

constexpr std::int64_t ChunkSize = 5 << 20;

std::int64_t ReadAll(brevant::TStream& source) {
    const std::int64_t size = source.GetSize();
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(ChunkSize));
    for (std::int64_t position = 0; position < size;) {
        const std::int64_t n = std::min(ChunkSize, size - position);
        source.SetPosition(position);
        source.ReadBuffer(chunk.data(), static_cast<std::size_t>(n));
        position += n;
    }
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s tar PATH... | file PATH\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    try {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t bytes = 0;
        if (mode == "tar") {
            brevant::TTarSource source(std::vector<std::string>(argv + 2, argv + argc));
            bytes = ReadAll(source);
        } else if (mode == "file") {
            brevant::TFileStream source(argv[2], brevant::TFileMode::fmOpenRead);
            bytes = ReadAll(source);
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%lld %.6f\n", static_cast<long long>(bytes), seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
