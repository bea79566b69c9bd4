// The fuzz bodies on mutated seeds, a bounded number of times with a fixed
// seed, so that every build runs them.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FuzzBodies.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"

namespace brevant::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Applies one to four random edits to its own copy of the input. Each edit is one of: a bit flip,
// a byte set from the table, an inserted table byte, a deleted byte, truncation, a repeated piece,
// or a random byte. When the input is empty, the in-place edits do nothing.
Bytes Mutate(Bytes input, std::mt19937& rng) {
    static const std::uint8_t interesting[] = {0,   1,   0x0F, 0x10, 0x7F, 0x80, 0xFF, '"', '\\', '{',
                                               '}', '[', ']',  ':',  ',',  '-',  '.',  'e', '9',  'u'};
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        // For non-empty input, at is a valid index. For empty input it is 0, which is still a
        // valid insert position and resize length.
        std::size_t at = input.empty() ? 0 : rng() % input.size();
        switch (rng() % 7) {
            case 0:
                if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!input.empty()) input[at] = interesting[rng() % sizeof interesting];
                break;
            case 2:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), interesting[rng() % sizeof interesting]);
                break;
            case 3:
                if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            // Cuts the input to its first at bytes, so a one-byte input becomes empty.
            case 4: input.resize(at); break;
            case 5: {  // repeat a piece
                // length stays below min(64, size - at), so the piece never runs past the end. For
                // example, size 10 and at 7 give a length of 0 to 2. Empty input gives an empty
                // piece.
                std::size_t length = input.empty() ? 0 : rng() % std::min<std::size_t>(64, input.size() - at);
                Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + length));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
                break;
            }
            default:
                if (!input.empty()) input[at] = static_cast<std::uint8_t>(rng());
        }
    }
    return input;
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Randomized, DescriptorParserHoldsOnMutatedDescriptors) {
    std::vector<Bytes> seeds = {
        FromText("{\r\n \"ChunkSize\": 5242880,\r\n \"Chunks\": [\r\n  {\r\n   \"Name\": \"CHUNK0\",\r\n"
                 "   \"Offset\": 0\r\n  },{\r\n   \"Name\": \"CHUNK1\",\r\n   \"Offset\": 5242880\r\n  }],\r\n"
                 " \"FileName\": \"r\\u00e9port \\ud83d\\ude00.pdf\",\r\n \"FileSize\": 12000000,\r\n"
                 " \"Format\": \"JSON 1\",\r\n \"Processor\": \"LZip_AES256\"\r\n}"),
        FromText(R"({"Format":"JSON 1","Chunks":[],"FileSize":-1,"Processor":"LZip"})"),
        FromText(R"({"Format":"JSON 1","FileSize":9223372036854775807,"Chunks":[{"Offset":1e3}]})"),
    };
    // A fixed seed gives the same inputs on every run, so any failure repeats.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20000; ++i) {
        Bytes input = Mutate(seeds[rng() % seeds.size()], rng);
        InfoFileInput(input.data(), input.size());
    }
}

TEST(Randomized, CodecsHoldOnMutatedChunks) {
    std::vector<Bytes> seeds;
    TLZipChunkProcessor lzip;
    TAES256Encryptor aes;
    TLZipAES256Processor combined;
    aes.SetPassword("fuzz");
    combined.SetPassword("fuzz");
    // The seeds are real encodings: each of the three codecs encodes 0, 17 and 3000 bytes of plain
    // text, which gives nine seeds.
    for (IChunkProcerssor* codec : std::initializer_list<IChunkProcerssor*>{&lzip, &aes, &combined}) {
        for (std::size_t size : {0, 17, 3000}) {
            Bytes plain(size);
            // Repeats the 11 characters of "chunk text " across the buffer.
            for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>("chunk text "[i % 11]);
            TMemoryStream in(plain), out;
            codec->Encode(in, out, static_cast<std::int64_t>(size));
            seeds.push_back(out.Bytes());
        }
    }
    // Another fixed seed, with 3000 mutated chunks, each passed to every codec.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        Bytes input = Mutate(seeds[rng() % seeds.size()], rng);
        CodecInput(input.data(), input.size());
    }
}

}  // namespace
}  // namespace brevant::fuzz
