/*
 * Reference AES-256-ECB with padding disabled, computed through OpenSSL's EVP interface, together
 * with deterministic inputs: seeded random bytes and keys, block-shaped buffers, and hex parsing.
 * Each generator depends only on its arguments, so a test rerun always gets the same data.
 */
#pragma once
// The reference for every cipher result in these tests: OpenSSL's AES-256-ECB
// without padding, and data shapes that matter to a block cipher.

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace trelvix::test {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

// data.size() must be a multiple of 16.
inline Bytes OpenSslEcb(const Key& key, const Bytes& data, bool encrypt) {
    // The output has one spare block because EVP may write up to a block beyond the input; the
    // final resize keeps only the bytes it reported.
    Bytes out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, tail = 0;
    // With padding off, input that is not a whole number of blocks makes the final step fail,
    // which ends in the throw below.
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("OpenSSL AES-256-ECB failed");
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(size);
    // Each byte is the low 8 bits of one mt19937 draw, so a seed always gives the same sequence.
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

inline Key RandomKey(std::uint32_t seed) {
    // The key is the first 32 bytes RandomBytes gives for the seed.
    Bytes b = RandomBytes(32, seed);
    Key k;
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

enum class Shape {
    Random,
    Zeros,
    EqualBlocks
};

inline const char* ShapeName(Shape s) {
    return s == Shape::Random ? "Random" : s == Shape::Zeros ? "Zeros" : "EqualBlocks";
}

// blocks 16-byte blocks of the given shape.
inline Bytes Blocks(std::size_t blocks, Shape shape, std::uint32_t seed = 7) {
    switch (shape) {
        case Shape::Random: return RandomBytes(16 * blocks, seed);
        case Shape::Zeros: return Bytes(16 * blocks, 0);
        case Shape::EqualBlocks: {
            // Repeats one random block, so in ECB every ciphertext block comes out equal too;
            // Zeros ignores the seed.
            Bytes one = RandomBytes(16, seed), all;
            for (std::size_t i = 0; i < blocks; ++i) all.insert(all.end(), one.begin(), one.end());
            return all;
        }
    }
    // Reached only for a value outside the listed shapes.
    return {};
}

inline Bytes FromHex(const char* hex) {
    Bytes b;
    // Reads two characters at a time and drops an odd last one: "abc" gives {0xab}. A pair that
    // does not start with a hex digit makes stoi throw.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return b;
}

}  // namespace trelvix::test
