#include "base/uUnicode.h"

namespace brevant {

char32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
    unsigned char c = *p;
    if (c < 0x80) {
        ++p;
        return c;
    }
    // The lead byte sets the length: C2 to DF give two, E0 to EF three, F0 to F4 four.
    // Continuation bytes, C0, C1 and F5 to FF give 0.
    int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 0) : c >= 0xC2 ? 2 : 0;
    if (length == 0 || end - p < length) {
        ++p;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    char32_t cp = c & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            ++p;
            return 0xFFFD;
        }
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // Two-byte forms need no overlong check, because C0 and C1 were already refused.
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++p;
        return 0xFFFD;
    }
    p += length;
    return cp;
}

}  // namespace brevant
