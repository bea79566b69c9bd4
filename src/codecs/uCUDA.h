#pragma once
// The binding to the GPU cipher library. One instance per process, created
// before the services; the AES-256 codec asks it whether the GPU can be used.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/uStreams.h"

namespace brevant {

class ILogger;

// Threads: made on the main thread at start-up, before any chunk thread;
// destroyed after the last one has ended. Once made, every member may be called
// from any thread at once: the library is bound once in the constructor and not
// changed after, the library itself takes chunks from several threads, and
// LastError is kept under its own lock.
class TCUDA {
public:
    // Loads the library from libraryPath (empty: the default file name beside
    // the program, then the system's search) and initialises it.
    explicit TCUDA(const std::string& libraryPath = "");
    // The library file name of this platform ("libTrelvix.so", "Trelvix.dll").
    static const char* LibraryFileName();
    // What an empty libraryPath loads: the file in programFolder when it is
    // there, otherwise the bare name for the system's search.
    static std::string DefaultLibraryPath(const std::string& programFolder);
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

    // Framed AES-256 of a whole chunk; key points to the 32 key bytes. False
    // when the GPU cannot be used or the library fails (LastError says why);
    // dest is emptied when the library had written into it.
    bool Encrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key);
    // Also false for a source that is empty or not whole blocks (dest left as
    // it was) and for a final block whose count is above 15.
    bool Decrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key);

    // Stores the text of a library result code in LastError; true for code >= 0.
    bool CheckResult(int code);
    static std::string ResultText(int code);

private:
    void SetLastError(const std::string& text);
    bool Bind();

    std::shared_ptr<ILogger> FLog;
    mutable std::mutex FLastErrorLock;
    std::string FLastError;
    bool FCanBeUsed = false;
    struct TEntryPoints;
    std::unique_ptr<TEntryPoints> FEntries;
    void* FLibrary = nullptr;
};

}  // namespace brevant
