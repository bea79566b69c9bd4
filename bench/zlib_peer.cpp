// The plain peer of a pickup's decoding: inflates stored chunks one after the
// other on one core with zlib's uncompress, as a simple receiver would, and
// prints the bytes it made. Each chunk must be one zlib stream of at most
// --chunk-size bytes (the sender's chunk size, which a receiver knows).
//   zlib_peer --chunk-size N CHUNK...
// Exit status 1 when a chunk does not inflate.

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::size_t chunkSize = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chunk-size") == 0 && i + 1 < argc)
            chunkSize = std::strtoull(argv[++i], nullptr, 10);
        else
            files.emplace_back(argv[i]);
    }
    if (chunkSize == 0 || files.empty()) {
        std::fprintf(stderr, "usage: zlib_peer --chunk-size N CHUNK...\n");
        return 2;
    }
    // One input and one output buffer for all chunks: the peer pays for no
    // allocation per chunk.
    std::vector<unsigned char> in, out(chunkSize);
    unsigned long long total = 0;
    for (const auto& name : files) {
        std::ifstream file(name, std::ios::binary | std::ios::ate);
        if (!file) {
            std::fprintf(stderr, "zlib_peer: cannot open %s\n", name.c_str());
            return 1;
        }
        auto length = static_cast<std::size_t>(file.tellg());
        file.seekg(0);
        if (in.size() < length) in.resize(length);
        file.read(reinterpret_cast<char*>(in.data()), static_cast<std::streamsize>(length));
        uLongf size = static_cast<uLongf>(out.size());
        int status = uncompress(out.data(), &size, in.data(), static_cast<uLong>(length));
        if (status != Z_OK) {
            std::fprintf(stderr, "zlib_peer: %s: %s\n", name.c_str(), zError(status));
            return 1;
        }
        total += size;
    }
    std::printf("%llu\n", total);
    return 0;
}
