/*
 * libFuzzer entry point that passes each input to the codec property checks.
 */
#include "FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brevant::fuzz::CodecInput(data, size);
    return 0;
}
