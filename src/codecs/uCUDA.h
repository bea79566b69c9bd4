#pragma once
// The binding to the GPU cipher library. One instance per process, created
// before the services; the AES-256 codec asks it whether the GPU can be used.

#include <cstdint>
#include <mutex>
#include <string>

#include "core/uStreams.h"

namespace brevant {

class TCUDA {
public:
    // Loads the library from libraryPath (empty: the default file name beside
    // the program, then the system's search) and initialises it.
    explicit TCUDA(const std::string& libraryPath = "");
    ~TCUDA();
    TCUDA(const TCUDA&) = delete;
    TCUDA& operator=(const TCUDA&) = delete;

    bool CanBeUsed() const { return FCanBeUsed; }
    std::string LastError() const;

    int DeviceCount();
    int SelectedDeiviceID();
    int ChunkSize();
    std::string GetDeviceName(int deviceID);
    int GetCoresCount(int deviceID);
    int GetDeviceMemory(int deviceID);

    // Framed AES-256 of a whole chunk; key points to the 32 key bytes.
    bool Encrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key);
    bool Decrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key);

    // Stores the text of a library result code in LastError; true for code >= 0.
    bool CheckResult(int code);
    static std::string ResultText(int code);

private:
    void SetLastError(const std::string& text);

    mutable std::mutex FLastErrorLock;
    std::string FLastError;
    bool FCanBeUsed = false;
    struct TEntryPoints;
    TEntryPoints* FEntries = nullptr;
    void* FLibrary = nullptr;
};

}  // namespace brevant
