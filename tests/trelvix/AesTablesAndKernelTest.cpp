// The kernels' code run on the processor: tables, key schedule, the per-thread
// cipher steps and whole launches emulated block by block, against OpenSSL.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "AesReference.h"
#include "aes256_kernel.h"
#include "aes_tables.h"
#include "block_emulation.h"

namespace trelvix::test {
namespace {

// FIPS-197, figure 7.
const std::uint8_t kFipsSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// FIPS-197, figure 14, first two rows.
const std::uint8_t kFipsInvSboxHead[32] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
};

// Builds the four tables in the constructor through BuildAesTables. Each test makes its own
// Tables, so no table state is shared between tests.
struct Tables {
    std::uint8_t log[256], antilog[256], sbox[256], isbox[256];
    Tables() { BuildAesTables(log, antilog, sbox, isbox); }
};

// Multiplication in GF(2^8) by shifts, independent of the tables.
std::uint8_t SlowMul(std::uint8_t a, std::uint8_t b) {
    // Shift-and-add multiplication. For each of b's 8 bits, lowest first, a is xored into p when
    // the bit is set, then a is doubled in the field. Example: 0x57 * 0x02 gives p = 0xAE, the
    // doubled 0x57, taken when b's second bit is seen.
    std::uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        const bool carry = a & 0x80;
        a = static_cast<std::uint8_t>(a << 1);
        // When a's top bit was set before the shift, the dropped x^8 term is reduced by xoring
        // 0x1B, the low byte of x^8+x^4+x^3+x+1. For example, 0x80 doubles to 0x1B.
        if (carry) a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

// The loop checks the S-box entry by entry. The check isbox[sbox[j]] == j covers every one of the
// 256 inverse entries, because the S-box values run through all 256 bytes.
TEST(AesTables, SboxAndInverseAreFips197) {
    Tables t;
    for (int j = 0; j < 256; ++j) {
        EXPECT_EQ(t.sbox[j], kFipsSbox[j]) << "sbox[" << j << "]";
        EXPECT_EQ(t.isbox[kFipsSbox[j]], j) << "isbox[sbox[" << j << "]]";
    }
    // The first 32 inverse entries are compared directly with the published values, so an inverse
    // built from a wrong S-box cannot pass.
    for (int j = 0; j < 32; ++j) EXPECT_EQ(t.isbox[j], kFipsInvSboxHead[j]) << "isbox[" << j << "]";
}

// Walks the powers 3^0..3^254 with SlowMul. Each step checks antilog[i] == 3^i and log[3^i] == i,
// so log[0] and antilog[255] are never compared.
TEST(AesTables, LogAndPowerTablesOfThree) {
    Tables t;
    std::set<int> seen;
    std::uint8_t power = 1;
    for (int i = 0; i < 255; ++i) {
        EXPECT_EQ(t.antilog[i], power) << "3^" << i;
        EXPECT_EQ(t.log[power], i);
        seen.insert(power);
        power = SlowMul(power, 3);
    }
    // A set of size 255 shows that no power repeats within the 255 steps.
    EXPECT_EQ(seen.size(), 255u);  // 3 generates every non-zero element
}

// Compares all 65536 pairs, including a zero operand, which has no logarithm. ASSERT stops at the
// first mismatch instead of reporting thousands.
TEST(AesTables, TableProductEqualsFieldProductForEveryPair) {
    Tables t;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            ASSERT_EQ(aes_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), t.log, t.antilog),
                      SlowMul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)))
                << a << " * " << b;
}

TEST(AesKernelSteps, KeyScheduleMatchesFips197Example) {
    // FIPS-197 appendix A.3: the last words of the 256-bit example schedule.
    Tables t;
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    std::uint32_t ks[kScheduleWords];
    aes_expand_key(ks, key.data(), t.sbox, t.log, t.antilog);
    // Packs four bytes with the first one in the low 8 bits: "9ba35411" becomes 0x1154a39b. b[3]
    // is cast first so that a byte of 0x80 or more is not shifted into the sign bit of an int.
    auto word = [](const char* hex) {
        Bytes b = FromHex(hex);
        return static_cast<std::uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    // Index 8 is the first word derived past the eight key words. Index 12 has i mod 8 == 4, the
    // AES-256 step that applies SubWord without rotation. Indices 56 and 59 end the schedule.
    EXPECT_EQ(ks[8], word("9ba35411"));
    EXPECT_EQ(ks[12], word("a8b09c1a"));
    EXPECT_EQ(ks[56], word("fe4890d1"));
    EXPECT_EQ(ks[59], word("706c631e"));
}

TEST(AesKernelSteps, OneBlockGivesTheFips197Ciphertext) {
    Tables t;
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const Bytes expected = FromHex("8ea2b7ca516745bfeafc49904b496089");
    std::uint32_t ks[kScheduleWords];
    aes_expand_key(ks, key.data(), t.sbox, t.log, t.antilog);
    // nstate is scratch space handed to the round functions. The result is read back from state.
    std::uint8_t state[16], nstate[16];
    Bytes out(16);

    aes_load_state(state, plain.data());
    aes_encrypt_state(state, nstate, ks, t.log, t.antilog, t.sbox);
    aes_store_state(out.data(), state);
    EXPECT_EQ(out, expected);

    // Decryption starts from the expected ciphertext, not from out, so a wrong encryption cannot
    // also hide a wrong decryption.
    aes_load_state(state, expected.data());
    aes_decrypt_state(state, nstate, ks, t.log, t.antilog, t.isbox);
    aes_store_state(out.data(), state);
    EXPECT_EQ(out, plain);
}

// ---- Whole launches, emulated a thread block at a time ---------------------

struct LaunchCase {
    // Number of 16-byte blocks in the launch, and how their contents are generated.
    std::size_t blocks;
    Shape shape;
};

class KernelLaunch : public ::testing::TestWithParam<LaunchCase> {};

// The geometry of the host driver: blocks / 256 + 1 thread blocks of 256.
TEST_P(KernelLaunch, EqualsOpenSslAndRoundTrips) {
    const auto [blocks, shape] = GetParam();
    Tables t;
    // The key is seeded with the block count, so every case gets a different key that is the same
    // on each run.
    const Key key = RandomKey(static_cast<std::uint32_t>(blocks));
    const Bytes plain = Blocks(blocks, shape);
    const int n = static_cast<int>(blocks);
    // One more thread block than n / 256 whole ones. With n = 256 this gives 2 thread blocks, and
    // the second is entirely idle. With n = 257 the second holds one busy thread. With n = 1 there
    // is a single thread block.
    const unsigned grid = static_cast<unsigned>(n / kThreadsPerBlock + 1);

    // Filling with 0xCC makes any byte the launch did not write show up in the comparison.
    Bytes cipher(plain.size(), 0xCC);
    emulation::EmulateAES256(grid, kThreadsPerBlock, plain.data(), cipher.data(), key.data(), t.log, t.antilog, t.sbox,
                             n);
    // ASSERT here, because decrypting a wrong ciphertext would only obscure the cause.
    ASSERT_EQ(cipher, OpenSslEcb(key, plain, true));

    Bytes back(plain.size(), 0xCC);
    emulation::EmulateInvAES256(grid, kThreadsPerBlock, cipher.data(), back.data(), key.data(), t.log, t.antilog,
                                t.sbox, t.isbox, n);
    EXPECT_EQ(back, plain);

    // In ECB equal plaintext blocks give equal ciphertext blocks. This check shows that every
    // thread, in every thread block, used the same schedule.
    if (shape == Shape::EqualBlocks) {
        for (std::size_t b = 1; b < blocks; ++b)
            ASSERT_TRUE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 16 * b)) << "block " << b;
    }
}

// The name generator gives test names such as "Random_257" from ShapeName and the block count.
INSTANTIATE_TEST_SUITE_P(Blocks, KernelLaunch,
                         ::testing::Values(LaunchCase{1, Shape::Random}, LaunchCase{2, Shape::Random},
                                           LaunchCase{256, Shape::Random}, LaunchCase{257, Shape::Random},
                                           LaunchCase{4096, Shape::Random}, LaunchCase{1, Shape::Zeros},
                                           LaunchCase{257, Shape::Zeros}, LaunchCase{2, Shape::EqualBlocks},
                                           LaunchCase{4096, Shape::EqualBlocks}),
                         [](const auto& info) {
                             return std::string(ShapeName(info.param.shape)) + "_" + std::to_string(info.param.blocks);
                         });

// Any thread block size up to 256 gives the same bytes, and a launch touches
// nothing past its last block.
TEST(KernelLaunchGeometry, ThreadBlockSizeDoesNotChangeTheResult) {
    Tables t;
    const Key key = RandomKey(99);
    const int n = 300;
    const Bytes plain = Blocks(n, Shape::Random);
    const Bytes expected = OpenSslEcb(key, plain, true);
    for (unsigned threads : {1u, 3u, 64u, 255u, 256u}) {
        SCOPED_TRACE("threads per block " + std::to_string(threads));
        // Rounds up, then adds one idle thread block. With 64 threads: (300 + 63) / 64 = 5, plus 1
        // gives 6 thread blocks and 384 threads for 300 blocks. With 1 thread it gives 301.
        const unsigned grid = (n + threads - 1) / threads + 1;  // with one idle block
        // The buffer has 16 bytes past the output, still 0xCC after the launch if no thread writes
        // beyond block n - 1.
        Bytes cipher(plain.size() + 16, 0xCC);
        emulation::EmulateAES256(grid, threads, plain.data(), cipher.data(), key.data(), t.log, t.antilog, t.sbox, n);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cipher.begin()));
        EXPECT_EQ(Bytes(cipher.end() - 16, cipher.end()), Bytes(16, 0xCC));

        // The same over-long buffer checks the decrypting launch for stray writes.
        Bytes back(plain.size() + 16, 0xCC);
        emulation::EmulateInvAES256(grid, threads, cipher.data(), back.data(), key.data(), t.log, t.antilog, t.sbox,
                                    t.isbox, n);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        EXPECT_EQ(Bytes(back.end() - 16, back.end()), Bytes(16, 0xCC));
    }
}

}  // namespace
}  // namespace trelvix::test
