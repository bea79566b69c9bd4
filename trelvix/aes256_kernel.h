#pragma once
// Byte-oriented AES-256 as one device thread runs it: one 16-byte block per
// thread, GF(2^8) products through log and power tables, tables and key
// schedule shared by a block of up to 256 threads. Everything here compiles
// for the device with nvcc and for the host with a plain C++ compiler, so the
// host tests and the processor emulation run the very code of the kernels.

#include <cstddef>
#include <cstdint>

#if defined(__CUDACC__)
#define TRELVIX_HD __host__ __device__
#else
#define TRELVIX_HD
#endif

namespace trelvix {

constexpr int kThreadsPerBlock = 256;
constexpr int kBlockBytes = 16;
constexpr int kKeyBytes = 32;
constexpr int kScheduleWords = 60;  // 4 * (14 rounds + 1)
constexpr int kRounds = 14;

// Shared memory of one thread block of AES_256 (9,200 bytes).
struct EncryptShared {
    std::uint32_t keysched[kScheduleWords];
    std::uint8_t s_gpu_aes_logt[256];
    std::uint8_t s_gpu_aes_ilogt[256];
    std::uint8_t s_gpu_aes_sbox[256];
    std::uint8_t s_state[kThreadsPerBlock * kBlockBytes];
    std::uint8_t s_nstate[kThreadsPerBlock * kBlockBytes];
};

// Shared memory of one thread block of inv_AES_256 (9,456 bytes).
struct DecryptShared {
    std::uint32_t keysched[kScheduleWords];
    std::uint8_t s_gpu_aes_logt[256];
    std::uint8_t s_gpu_aes_ilogt[256];
    std::uint8_t s_gpu_aes_sbox[256];
    std::uint8_t s_gpu_aes_isbox[256];
    std::uint8_t s_state[kThreadsPerBlock * kBlockBytes];
    std::uint8_t s_nstate[kThreadsPerBlock * kBlockBytes];
};

static_assert(sizeof(EncryptShared) == 9200, "shared layout of AES_256");
static_assert(sizeof(DecryptShared) == 9456, "shared layout of inv_AES_256");

TRELVIX_HD inline std::uint8_t aes_mul(std::uint8_t a, std::uint8_t b, const std::uint8_t* logt,
                                       const std::uint8_t* ilogt) {
    if (a == 0 || b == 0) return 0;
    return ilogt[(logt[a] + logt[b]) % 255];
}

TRELVIX_HD inline std::uint32_t aes_subword(std::uint32_t w, const std::uint8_t* sbox) {
    return static_cast<std::uint32_t>(sbox[w & 0xFF]) | static_cast<std::uint32_t>(sbox[(w >> 8) & 0xFF]) << 8 |
           static_cast<std::uint32_t>(sbox[(w >> 16) & 0xFF]) << 16 |
           static_cast<std::uint32_t>(sbox[(w >> 24) & 0xFF]) << 24;
}

// (b0, b1, b2, b3), least significant first, becomes (b1, b2, b3, b0).
TRELVIX_HD inline std::uint32_t aes_rotword(std::uint32_t w) { return (w >> 8) | (w << 24); }

// The key schedule of a 256-bit key; word i holds key bytes 4i..4i+3 with the
// first byte in the low eight bits, so byte r of a word is row r of a column.
TRELVIX_HD inline void aes_expand_key(std::uint32_t* keysched, const std::uint8_t* key, const std::uint8_t* sbox,
                                      const std::uint8_t* logt, const std::uint8_t* ilogt) {
    for (int i = 0; i < 8; ++i) {
        keysched[i] = static_cast<std::uint32_t>(key[4 * i]) | static_cast<std::uint32_t>(key[4 * i + 1]) << 8 |
                      static_cast<std::uint32_t>(key[4 * i + 2]) << 16 |
                      static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
    }
    std::uint8_t rcon = 1;
    for (int i = 8; i < kScheduleWords; ++i) {
        std::uint32_t temp = keysched[i - 1];
        if (i % 8 == 0) {
            temp = aes_subword(aes_rotword(temp), sbox) ^ rcon;
            rcon = aes_mul(rcon, 2, logt, ilogt);
        } else if (i % 8 == 4) {
            temp = aes_subword(temp, sbox);
        }
        keysched[i] = keysched[i - 8] ^ temp;
    }
}

// State byte (row r, column c) sits at 4r + c; input byte k is row k mod 4,
// column k div 4.
TRELVIX_HD inline void aes_load_state(std::uint8_t* state, const std::uint8_t* in) {
    for (int k = 0; k < kBlockBytes; ++k) state[4 * (k % 4) + k / 4] = in[k];
}

TRELVIX_HD inline void aes_store_state(std::uint8_t* out, const std::uint8_t* state) {
    for (int k = 0; k < kBlockBytes; ++k) out[k] = state[4 * (k % 4) + k / 4];
}

TRELVIX_HD inline void aes_add_round_key(std::uint8_t* state, const std::uint32_t* keysched, int round) {
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t w = keysched[4 * round + c];
        for (int r = 0; r < 4; ++r) state[4 * r + c] ^= static_cast<std::uint8_t>(w >> (8 * r));
    }
}

TRELVIX_HD inline void aes_sub_bytes(std::uint8_t* state, const std::uint8_t* box) {
    for (int k = 0; k < kBlockBytes; ++k) state[k] = box[state[k]];
}

TRELVIX_HD inline void aes_shift_rows(std::uint8_t* state, std::uint8_t* nstate) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) nstate[4 * r + c] = state[4 * r + (c + r) % 4];
    for (int k = 0; k < kBlockBytes; ++k) state[k] = nstate[k];
}

TRELVIX_HD inline void aes_inv_shift_rows(std::uint8_t* state, std::uint8_t* nstate) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) nstate[4 * r + (c + r) % 4] = state[4 * r + c];
    for (int k = 0; k < kBlockBytes; ++k) state[k] = nstate[k];
}

TRELVIX_HD inline void aes_mix_columns(std::uint8_t* state, std::uint8_t* nstate, const std::uint8_t* logt,
                                       const std::uint8_t* ilogt) {
    for (int c = 0; c < 4; ++c) {
        const std::uint8_t s0 = state[c], s1 = state[4 + c], s2 = state[8 + c], s3 = state[12 + c];
        nstate[c] = aes_mul(2, s0, logt, ilogt) ^ aes_mul(3, s1, logt, ilogt) ^ s2 ^ s3;
        nstate[4 + c] = s0 ^ aes_mul(2, s1, logt, ilogt) ^ aes_mul(3, s2, logt, ilogt) ^ s3;
        nstate[8 + c] = s0 ^ s1 ^ aes_mul(2, s2, logt, ilogt) ^ aes_mul(3, s3, logt, ilogt);
        nstate[12 + c] = aes_mul(3, s0, logt, ilogt) ^ s1 ^ s2 ^ aes_mul(2, s3, logt, ilogt);
    }
    for (int k = 0; k < kBlockBytes; ++k) state[k] = nstate[k];
}

TRELVIX_HD inline void aes_inv_mix_columns(std::uint8_t* state, std::uint8_t* nstate, const std::uint8_t* logt,
                                           const std::uint8_t* ilogt) {
    for (int c = 0; c < 4; ++c) {
        const std::uint8_t s0 = state[c], s1 = state[4 + c], s2 = state[8 + c], s3 = state[12 + c];
        nstate[c] = aes_mul(14, s0, logt, ilogt) ^ aes_mul(11, s1, logt, ilogt) ^ aes_mul(13, s2, logt, ilogt) ^
                    aes_mul(9, s3, logt, ilogt);
        nstate[4 + c] = aes_mul(9, s0, logt, ilogt) ^ aes_mul(14, s1, logt, ilogt) ^ aes_mul(11, s2, logt, ilogt) ^
                        aes_mul(13, s3, logt, ilogt);
        nstate[8 + c] = aes_mul(13, s0, logt, ilogt) ^ aes_mul(9, s1, logt, ilogt) ^ aes_mul(14, s2, logt, ilogt) ^
                        aes_mul(11, s3, logt, ilogt);
        nstate[12 + c] = aes_mul(11, s0, logt, ilogt) ^ aes_mul(13, s1, logt, ilogt) ^ aes_mul(9, s2, logt, ilogt) ^
                         aes_mul(14, s3, logt, ilogt);
    }
    for (int k = 0; k < kBlockBytes; ++k) state[k] = nstate[k];
}

TRELVIX_HD inline void aes_encrypt_state(std::uint8_t* state, std::uint8_t* nstate, const std::uint32_t* keysched,
                                         const std::uint8_t* logt, const std::uint8_t* ilogt,
                                         const std::uint8_t* sbox) {
    aes_add_round_key(state, keysched, 0);
    for (int round = 1; round < kRounds; ++round) {
        aes_sub_bytes(state, sbox);
        aes_shift_rows(state, nstate);
        aes_mix_columns(state, nstate, logt, ilogt);
        aes_add_round_key(state, keysched, round);
    }
    aes_sub_bytes(state, sbox);
    aes_shift_rows(state, nstate);
    aes_add_round_key(state, keysched, kRounds);
}

// The plain inverse cipher, walking the encryption schedule backwards.
TRELVIX_HD inline void aes_decrypt_state(std::uint8_t* state, std::uint8_t* nstate, const std::uint32_t* keysched,
                                         const std::uint8_t* logt, const std::uint8_t* ilogt,
                                         const std::uint8_t* isbox) {
    aes_add_round_key(state, keysched, kRounds);
    for (int round = kRounds - 1; round >= 1; --round) {
        aes_inv_shift_rows(state, nstate);
        aes_sub_bytes(state, isbox);
        aes_add_round_key(state, keysched, round);
        aes_inv_mix_columns(state, nstate, logt, ilogt);
    }
    aes_inv_shift_rows(state, nstate);
    aes_sub_bytes(state, isbox);
    aes_add_round_key(state, keysched, 0);
}

// ---- The kernels' bodies, split at their one block barrier ----------------
// A kernel runs BeforeBarrier on every thread of its block, waits at the
// barrier, then runs AfterBarrier. Every thread reaches the barrier, also
// those without a block of their own.

TRELVIX_HD inline std::size_t aes_global_index(unsigned blockIndex, unsigned blockSize, unsigned threadIndex) {
    return static_cast<std::size_t>(blockIndex) * blockSize + threadIndex;
}

TRELVIX_HD inline void aes256_encrypt_before_barrier(EncryptShared& sh, unsigned blockIndex, unsigned blockSize,
                                                     unsigned threadIndex, const std::uint8_t* key,
                                                     const std::uint8_t* logt, const std::uint8_t* ilogt,
                                                     const std::uint8_t* sbox, int totalThreads) {
    // Only thread 0 fills the block's tables, and only when the block has work.
    if (threadIndex != 0 || aes_global_index(blockIndex, blockSize, 0) >= static_cast<std::size_t>(totalThreads))
        return;
    for (int i = 0; i < 256; ++i) {
        sh.s_gpu_aes_logt[i] = logt[i];
        sh.s_gpu_aes_ilogt[i] = ilogt[i];
        sh.s_gpu_aes_sbox[i] = sbox[i];
    }
    aes_expand_key(sh.keysched, key, sh.s_gpu_aes_sbox, sh.s_gpu_aes_logt, sh.s_gpu_aes_ilogt);
}

TRELVIX_HD inline void aes256_encrypt_after_barrier(EncryptShared& sh, unsigned blockIndex, unsigned blockSize,
                                                    unsigned threadIndex, const std::uint8_t* ginput,
                                                    std::uint8_t* goutput, int totalThreads) {
    const std::size_t index = aes_global_index(blockIndex, blockSize, threadIndex);
    if (index >= static_cast<std::size_t>(totalThreads)) return;
    std::uint8_t* state = sh.s_state + kBlockBytes * threadIndex;
    std::uint8_t* nstate = sh.s_nstate + kBlockBytes * threadIndex;
    aes_load_state(state, ginput + kBlockBytes * index);
    aes_encrypt_state(state, nstate, sh.keysched, sh.s_gpu_aes_logt, sh.s_gpu_aes_ilogt, sh.s_gpu_aes_sbox);
    aes_store_state(goutput + kBlockBytes * index, state);
}

TRELVIX_HD inline void aes256_decrypt_before_barrier(DecryptShared& sh, unsigned blockIndex, unsigned blockSize,
                                                     unsigned threadIndex, const std::uint8_t* key,
                                                     const std::uint8_t* logt, const std::uint8_t* ilogt,
                                                     const std::uint8_t* sbox, const std::uint8_t* isbox,
                                                     int totalThreads) {
    if (threadIndex != 0 || aes_global_index(blockIndex, blockSize, 0) >= static_cast<std::size_t>(totalThreads))
        return;
    for (int i = 0; i < 256; ++i) {
        sh.s_gpu_aes_logt[i] = logt[i];
        sh.s_gpu_aes_ilogt[i] = ilogt[i];
        sh.s_gpu_aes_sbox[i] = sbox[i];
        sh.s_gpu_aes_isbox[i] = isbox[i];
    }
    aes_expand_key(sh.keysched, key, sh.s_gpu_aes_sbox, sh.s_gpu_aes_logt, sh.s_gpu_aes_ilogt);
}

TRELVIX_HD inline void aes256_decrypt_after_barrier(DecryptShared& sh, unsigned blockIndex, unsigned blockSize,
                                                    unsigned threadIndex, const std::uint8_t* ginput,
                                                    std::uint8_t* goutput, int totalThreads) {
    const std::size_t index = aes_global_index(blockIndex, blockSize, threadIndex);
    if (index >= static_cast<std::size_t>(totalThreads)) return;
    std::uint8_t* state = sh.s_state + kBlockBytes * threadIndex;
    std::uint8_t* nstate = sh.s_nstate + kBlockBytes * threadIndex;
    aes_load_state(state, ginput + kBlockBytes * index);
    aes_decrypt_state(state, nstate, sh.keysched, sh.s_gpu_aes_logt, sh.s_gpu_aes_ilogt, sh.s_gpu_aes_isbox);
    aes_store_state(goutput + kBlockBytes * index, state);
}

// ---- Host side of the launch ----------------------------------------------
// Start AES_256 / inv_AES_256 with `blocks` thread blocks of `threads` threads.
// The launch status is read afterwards with the runtime's pending error.
void LaunchAES256(unsigned blocks, unsigned threads, unsigned char* ginput, unsigned char* goutput, unsigned char* key,
                  unsigned char* logt, unsigned char* ilogt, unsigned char* sbox, int totalThreads);
void LaunchInvAES256(unsigned blocks, unsigned threads, unsigned char* ginput, unsigned char* goutput,
                     unsigned char* key, unsigned char* logt, unsigned char* ilogt, unsigned char* sbox,
                     unsigned char* isbox, int totalThreads);

}  // namespace trelvix
