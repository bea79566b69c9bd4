/*
 * Builds byte buffers from a std::mt19937 seeded by the caller, so the same size and seed give the
 * same bytes on every run. TextBytes appends words from a seeded vocabulary until the size is
 * reached, RandomBytes takes one byte per draw, and MixedBytes puts text first and random bytes
 * after it.
 */
#include "SampleData.h"

#include <cmath>
#include <random>
#include <string>

namespace brevant::test {

Bytes TextBytes(std::size_t size, std::uint32_t seed) {
    // Words from random syllables, a vocabulary of a few thousand, with numbers
    // and punctuation: compresses like prose, not like one repeated phrase.
    static const char* syllables[] = {"ka",  "lo", "re", "tu", "mi", "san",  "der", "ion", "ex", "pra", "ven", "to",
                                      "chu", "nk", "fi", "le", "st", "ream", "qu",  "or",  "al", "en",  "the", "of"};
    constexpr std::size_t syllableCount = sizeof syllables / sizeof *syllables;
    std::mt19937 rng(seed);
    std::vector<std::string> vocabulary(3000);
    for (auto& word : vocabulary) {
        int parts = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < parts; ++i) word += syllables[rng() % syllableCount];
    }
    Bytes out;
    out.reserve(size + 32);
    while (out.size() < size) {
        // Zipf-like: low indexes far more often.
        std::size_t index = static_cast<std::size_t>(std::pow(static_cast<double>(rng() % 1000000) / 1e6, 3.0) *
                                                     static_cast<double>(vocabulary.size()));
        std::string word = vocabulary[index];
        switch (rng() % 16) {
            case 0: word += ". "; break;
            case 1: word += ", "; break;
            case 2: word = std::to_string(rng() % 100000) + " "; break;
            case 3: word += "\r\n"; break;
            default: word += " ";
        }
        out.insert(out.end(), word.begin(), word.end());
    }
    // A word with its ending is at most 18 bytes, so the 32 spare bytes in the reserve cover the
    // overshoot that this trims.
    out.resize(size);
    return out;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes MixedBytes(std::size_t size, std::uint32_t seed) {
    Bytes out = TextBytes(size / 2, seed);
    // seed + 1 gives the random half a different sequence. An odd size gives its extra byte to the
    // random half: 7 bytes become 3 text and 4 random.
    Bytes tail = RandomBytes(size - size / 2, seed + 1);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace brevant::test
