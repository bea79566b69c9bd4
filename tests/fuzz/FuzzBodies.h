#pragma once
// What one fuzz input exercises. libFuzzer drives these in the clang build; the
// randomized test drives them with mutated seeds in every build.

#include <cstddef>
#include <cstdint>

namespace brevant::fuzz {

// TryParse on the bytes; what parses must save and parse back to the same.
void InfoFileInput(const std::uint8_t* data, std::size_t size);

// Decode of the bytes by each codec; must end in a result or one of the codec
// errors, within the largest chunk. Small inputs also go through a round trip.
void CodecInput(const std::uint8_t* data, std::size_t size);

}  // namespace brevant::fuzz
