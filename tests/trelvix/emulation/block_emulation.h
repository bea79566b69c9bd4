#pragma once
// Runs a kernel the way a device does, one thread block at a time: every
// thread up to the block barrier, then every thread after it. Shared memory
// is scribbled over before each block, and the threads after the barrier run
// in reverse order, so a block that leans on another's leftovers or a thread
// that leans on its neighbour's shows up as wrong bytes.

#include <cstring>
#include <memory>

#include "aes256_kernel.h"

namespace trelvix::emulation {

inline void EmulateAES256(unsigned blocks, unsigned threads, const unsigned char* ginput, unsigned char* goutput,
                          const unsigned char* key, const unsigned char* logt, const unsigned char* ilogt,
                          const unsigned char* sbox, int totalThreads) {
    auto sh = std::make_unique<EncryptShared>();
    for (unsigned b = 0; b < blocks; ++b) {
        std::memset(sh.get(), 0xA5, sizeof(EncryptShared));
        for (unsigned t = 0; t < threads; ++t)
            aes256_encrypt_before_barrier(*sh, b, threads, t, key, logt, ilogt, sbox, totalThreads);
        for (unsigned t = threads; t-- > 0;)
            aes256_encrypt_after_barrier(*sh, b, threads, t, ginput, goutput, totalThreads);
    }
}

inline void EmulateInvAES256(unsigned blocks, unsigned threads, const unsigned char* ginput, unsigned char* goutput,
                             const unsigned char* key, const unsigned char* logt, const unsigned char* ilogt,
                             const unsigned char* sbox, const unsigned char* isbox, int totalThreads) {
    auto sh = std::make_unique<DecryptShared>();
    for (unsigned b = 0; b < blocks; ++b) {
        std::memset(sh.get(), 0xA5, sizeof(DecryptShared));
        for (unsigned t = 0; t < threads; ++t)
            aes256_decrypt_before_barrier(*sh, b, threads, t, key, logt, ilogt, sbox, isbox, totalThreads);
        for (unsigned t = threads; t-- > 0;)
            aes256_decrypt_after_barrier(*sh, b, threads, t, ginput, goutput, totalThreads);
    }
}

}  // namespace trelvix::emulation
