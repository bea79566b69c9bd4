#pragma once
// Reproducible sample data for tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brevant::test {

using Bytes = std::vector<std::uint8_t>;

// Text-like bytes (compress like prose) or random bytes (do not), reproducible by seed.
Bytes TextBytes(std::size_t size, std::uint32_t seed = 1);
Bytes RandomBytes(std::size_t size, std::uint32_t seed = 1);
// Half text-like, half random.
Bytes MixedBytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace brevant::test
