// The same sources give the same build outputs: the sounds are made without
// dither and with a seeded noise generator, and no PNG carries a date.

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace brevant::test {
namespace {

namespace fs = std::filesystem;

// Returns the shell's exit code, or -1 when the shell did not exit normally.
int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep a path with spaces as one shell word.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the sound script twice into separate folders and compares the three WAV files byte for
// byte.
TEST(ReproducibleTest, SoundsAreTheSameFromRunToRun) {
    TTempDir first, second;
    const std::string script = std::string(BREVANT_SOURCE_DIR) + "/scripts/make-sounds.sh";
    ASSERT_EQ(RunShell("/bin/bash " + Quoted(script) + " " + Quoted(first.File("s")) + " 2>/dev/null"), 0);
    ASSERT_EQ(RunShell("/bin/bash " + Quoted(script) + " " + Quoted(second.File("s")) + " 2>/dev/null"), 0);
    for (const char* sound : {"camera_click.wav", "rollover.wav", "success.wav"}) {
        const std::string a = ReadWholeFile(first.File("s/") + sound);
        // Each file must be larger than a bare 44-byte WAV header, so two empty outputs cannot
        // compare equal.
        ASSERT_GT(a.size(), 44u) << sound;
        EXPECT_TRUE(a == ReadWholeFile(second.File("s/") + sound)) << sound << " differs from run to run";
    }
}

// The names of the chunks of a PNG file, with the keyword of text chunks
// ("tEXt:date:create"); empty when the file is no PNG.
[[maybe_unused]] std::vector<std::string> PngChunks(const std::string& bytes) {
    // Returns chunk types in file order. A file without the eight-byte PNG signature gives an
    // empty list.
    std::vector<std::string> chunks;
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return chunks;
    std::size_t at = 8;
    // Each chunk has a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so it needs at
    // least 12 bytes. The length is big-endian.
    while (at + 12 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::uint32_t length = (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        std::string type = bytes.substr(at + 4, 4);
        if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            // The keyword ends at the first NUL within the first 80 bytes of data. For example,
            // "date:create\0..." gives "tEXt:date:create".
            const std::string text = bytes.substr(at + 8, std::min<std::size_t>(length, 80));
            type += ":" + text.substr(0, text.find('\0'));
        }
        chunks.push_back(type);
        // Skips the data and CRC. A length that runs past the end stops the loop.
        at += 12 + std::size_t(length);
    }
    return chunks;
}

TEST(ReproducibleTest, ArtworkAndIconsCarryNoDate) {
#ifndef BREVANT_ARTWORK_DIR
    GTEST_SKIP() << "built without the desktop program";
#else
    std::size_t pngs = 0;
    // Every PNG under the artwork and icon folders must have no tIME chunk and no text keyword
    // containing ":date:".
    for (const char* folder : {BREVANT_ARTWORK_DIR, BREVANT_ICONS_DIR}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().extension() != ".png") continue;
            ++pngs;
            const auto chunks = PngChunks(ReadWholeFile(entry.path().string()));
            // An empty list means the file has a .png name but no PNG signature.
            ASSERT_FALSE(chunks.empty()) << entry.path();
            for (const auto& chunk : chunks) {
                EXPECT_NE(chunk, "tIME") << entry.path();
                EXPECT_EQ(chunk.find(":date:"), std::string::npos) << entry.path() << " " << chunk;
            }
        }
    }
    // At least one PNG must have been found, so an empty build cannot pass.
    EXPECT_GT(pngs, 0u) << "no artwork was built";
#endif
}

}  // namespace
}  // namespace brevant::test
