#include "codecs/uCUDA.h"

// Placeholder until the GPU library binding lands: the GPU is never usable.

namespace brevant {

struct TCUDA::TEntryPoints {};

TCUDA::TCUDA(const std::string&) { SetLastError("GPU library not available"); }
TCUDA::~TCUDA() = default;

std::string TCUDA::LastError() const {
    std::lock_guard lock(FLastErrorLock);
    return FLastError;
}

void TCUDA::SetLastError(const std::string& text) {
    std::lock_guard lock(FLastErrorLock);
    FLastError = text;
}

int TCUDA::DeviceCount() { return 0; }
int TCUDA::SelectedDeiviceID() { return 0; }
int TCUDA::ChunkSize() { return 0; }
std::string TCUDA::GetDeviceName(int) { return ""; }
int TCUDA::GetCoresCount(int) { return 0; }
int TCUDA::GetDeviceMemory(int) { return 0; }
bool TCUDA::Encrypt256(TMemoryStream&, TMemoryStream&, const std::uint8_t*) { return false; }
bool TCUDA::Decrypt256(TMemoryStream&, TMemoryStream&, const std::uint8_t*) { return false; }
std::string TCUDA::ResultText(int code) { return "UNKNOWN CODE: " + std::to_string(code); }
bool TCUDA::CheckResult(int code) {
    SetLastError(ResultText(code));
    return code >= 0;
}

}  // namespace brevant
