#pragma once
// The processor-versus-GPU cipher comparison of the debug console: one file
// encrypted and decrypted on each path, timed, with the CRC-32 of every buffer.

#include <cstdint>
#include <string>
#include <vector>

namespace brevant {

class TCUDA;

// The phrase whose key both runs use.
inline constexpr const char* CipherTestPassphrase = "brevant";

struct TCipherTestBar {
    std::string Name;    // "GPU" or "CPU"
    double Seconds = 0;  // encryption plus decryption
};

struct TCipherTestResult {
    std::vector<std::string> Log;
    std::vector<TCipherTestBar> Bars;
};

// "0A1B2C3D".
std::string CrcText(std::uint32_t crc);

// Reads the whole file; the GPU run only when `cuda` can be used. A GPU or file
// failure raises, with the lines and bars of the steps before it in `result`.
void RunCipherTest(const std::string& path, TCUDA* cuda, TCipherTestResult& result);
TCipherTestResult RunCipherTest(const std::string& path, TCUDA* cuda);

}  // namespace brevant
