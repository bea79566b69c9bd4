#pragma once
// The four 256-byte tables the kernels compute with, built on the host for
// every call: base-3 logarithm and power tables of GF(2^8), S-box and inverse.

#include <cstdint>

namespace trelvix {

// a * 3 in GF(2^8) reduced by 0x11B.
inline std::uint8_t GfTimes3(std::uint8_t a) {
    const unsigned doubled = (static_cast<unsigned>(a) << 1) ^ ((a & 0x80) ? 0x11B : 0);
    return static_cast<std::uint8_t>(doubled ^ a);
}

// log[0] and antilog[255] are never read by the kernels; they are set to 0.
inline void BuildAesTables(std::uint8_t* log, std::uint8_t* antilog, std::uint8_t* sbox, std::uint8_t* isbox) {
    log[0] = 0;
    antilog[255] = 0;
    std::uint8_t a = 1;
    for (int i = 0; i < 255; ++i) {
        log[a] = static_cast<std::uint8_t>(i);
        antilog[i] = a;
        a = GfTimes3(a);
    }
    for (int j = 0; j < 256; ++j) {
        // The inverse of 1 is 1: antilog[255 - log[1]] would be antilog[255].
        std::uint8_t b = 0;
        if (j == 1)
            b = 1;
        else if (j != 0)
            b = antilog[255 - log[j]];
        std::uint8_t s = 0;
        for (int i = 0; i < 8; ++i) {
            const int bit = ((b >> i) ^ (b >> ((i + 4) % 8)) ^ (b >> ((i + 5) % 8)) ^ (b >> ((i + 6) % 8)) ^
                             (b >> ((i + 7) % 8)) ^ (0x63 >> i)) &
                            1;
            s |= static_cast<std::uint8_t>(bit << i);
        }
        sbox[j] = s;
        isbox[s] = static_cast<std::uint8_t>(j);
    }
}

}  // namespace trelvix
