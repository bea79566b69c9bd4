#pragma once
#include <cstddef>

namespace brevant {

// Decodes one UTF-8 sequence at p (before end); returns the code point and
// advances p. Anything malformed takes one byte and gives U+FFFD.
char32_t NextCodePoint(const unsigned char*& p, const unsigned char* end);

}  // namespace brevant
