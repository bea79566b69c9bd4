/*
 * libFuzzer entry point that passes each input to the descriptor property checks.
 */
#include "FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brevant::fuzz::InfoFileInput(data, size);
    return 0;
}
