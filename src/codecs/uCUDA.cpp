/*
 * Loads the GPU cipher library at run time, binds its exports by name and wraps them for the
 * AES-256 codec and the self-test. The constructor opens the library from the program folder first
 * and then through the system's search. It binds every export through Bind and calls AES_Init, and
 * only a non-negative result makes CanBeUsed true. Encrypt256 builds the framed layout in a host
 * buffer before one library call, and Decrypt256 reads the count byte of the final block to trim
 * the result. Every library result passes through CheckResult, which keeps its text as LastError
 * under a lock.
 */
#include "codecs/uCUDA.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "base/uLogger.h"

namespace brevant {

namespace {

#if defined(_WIN32)
// On Windows the export pointers use the C calling convention so the function types match the
// library's exports; other platforms need no marker.
#define TRELVIX_CDECL __cdecl
#else
#define TRELVIX_CDECL
#endif

using TAESInit = int(TRELVIX_CDECL*)();
using TAESCipher = int(TRELVIX_CDECL*)(const unsigned char*, unsigned char*, int, const unsigned char*, int);
using TIntQuery = int(TRELVIX_CDECL*)();
using TDeviceIntQuery = int(TRELVIX_CDECL*)(int);
using TDeviceNameQuery = const char*(TRELVIX_CDECL*)(int);
using TDeviceFloatQuery = float(TRELVIX_CDECL*)(int);

// Key length in bits passed to every cipher call, so the key pointer must reach 32 bytes.
constexpr int kKeyBits = 256;
constexpr std::int64_t kBlock = 16;

// Library codes the binding itself reports.
constexpr int kSizeError = -6;
constexpr int kInvalidInput = -9;

// Directory of the running executable, or an empty string when it cannot be found; on Windows a
// path that fills MAX_PATH may be cut and also gives empty. Empty makes DefaultLibraryPath fall
// back to the bare file name.
std::string ProgramFolder() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    return std::filesystem::path(std::string(path, n)).parent_path().string();
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return exe.parent_path().string();
#endif
}

// Returns null on failure and puts the system's message in error, which the constructor stores as
// LastError and logs.
void* OpenLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        char text[512] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                       sizeof(text), nullptr);
        error = text;
    }
    return reinterpret_cast<void*>(h);
#else
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* text = dlerror();
        error = text ? text : "cannot load " + path;
    }
    return h;
#endif
}

void* FindExport(void* library, const char* name, std::string& error) {
#if defined(_WIN32)
    void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
    if (!p) error = std::string("Export not found in the GPU library: ") + name;
    return p;
#else
    // Clears any stale message first, because dlerror reports the last failure of any dl call, not
    // just of this dlsym.
    dlerror();
    void* p = dlsym(library, name);
    if (!p) {
        const char* text = dlerror();
        error = text ? text : std::string("Export not found in the GPU library: ") + name;
        // The name must show even if the system's text leaves it out.
        if (error.find(name) == std::string::npos) error += std::string(": ") + name;
    }
    return p;
#endif
}

void CloseLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

}  // namespace

struct TCUDA::TEntryPoints {
    TAESInit AES_Init = nullptr;
    TAESCipher aes_encrypt_gpu = nullptr;
    TAESCipher aes_decrypt_gpu = nullptr;
    TIntQuery getSelectedDeviceID = nullptr;
    TIntQuery getDeviceCount = nullptr;
    TDeviceNameQuery getDeviceName = nullptr;
    TDeviceFloatQuery getComputeCapability = nullptr;
    TDeviceIntQuery getCoresCount = nullptr;
    TDeviceIntQuery getDeviceMemory = nullptr;
    TIntQuery chunkSize = nullptr;
};

const char* TCUDA::LibraryFileName() {
#if defined(_WIN32)
    return "Trelvix.dll";
#else
    return "libTrelvix.so";
#endif
}

std::string TCUDA::DefaultLibraryPath(const std::string& programFolder) {
    if (!programFolder.empty()) {
        std::error_code ec;
        auto candidate = std::filesystem::path(programFolder) / LibraryFileName();
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return LibraryFileName();
}

TCUDA::TCUDA(const std::string& libraryPath) : FLog(CreateLogger("TCUDA")), FEntries(std::make_unique<TEntryPoints>()) {
    const std::string path = libraryPath.empty() ? DefaultLibraryPath(ProgramFolder()) : libraryPath;
    std::string error;
    FLibrary = OpenLibrary(path, error);
    if (!FLibrary) {
        SetLastError(error);
        FLog->Print("GPU library not loaded: %s", error);
        return;
    }
    if (!Bind()) {
        FLog->Print("GPU library not usable: %s", LastError());
        return;
    }
    // AES_Init's result alone decides FCanBeUsed; its text stays in LastError and is logged even
    // on success.
    FCanBeUsed = CheckResult(FEntries->AES_Init());
    FLog->Print("GPU library loaded from %s: %s", path, LastError());
}

// The library stays loaded until the process ends: its runtime may still have
// threads or handlers of its own.
TCUDA::~TCUDA() = default;

// Binds into a local table and copies it to FEntries only when every export was found. After a
// failure all entry points stay null, so the query methods below return 0 or an empty name.
bool TCUDA::Bind() {
    TEntryPoints e;
    std::string error;
    // Once an export is missing the remaining binds are skipped, so error names the first missing
    // one.
    auto bind = [&](auto& entry, const char* name) {
        if (!error.empty()) return;
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(FindExport(FLibrary, name, error));
    };
    bind(e.AES_Init, "AES_Init");
    bind(e.aes_encrypt_gpu, "aes_encrypt_gpu");
    bind(e.aes_decrypt_gpu, "aes_decrypt_gpu");
    bind(e.getSelectedDeviceID, "getSelectedDeviceID");
    bind(e.getDeviceCount, "getDeviceCount");
    bind(e.getDeviceName, "getDeviceName");
    bind(e.getComputeCapability, "getComputeCapability");
    bind(e.getCoresCount, "getCoresCount");
    bind(e.getDeviceMemory, "getDeviceMemory");
    bind(e.chunkSize, "chunkSize");
    if (!error.empty()) {
        // Nothing goes through a half-bound library.
        SetLastError(error);
        CloseLibrary(FLibrary);
        FLibrary = nullptr;
        return false;
    }
    *FEntries = e;
    return true;
}

std::string TCUDA::LastError() const {
    std::lock_guard lock(FLastErrorLock);
    return FLastError;
}

void TCUDA::SetLastError(const std::string& text) {
    std::lock_guard lock(FLastErrorLock);
    FLastError = text;
}

// Each query returns 0, or an empty name, when the library was not bound.
int TCUDA::DeviceCount() { return FEntries->getDeviceCount ? FEntries->getDeviceCount() : 0; }

int TCUDA::SelectedDeiviceID() { return FEntries->getSelectedDeviceID ? FEntries->getSelectedDeviceID() : 0; }

int TCUDA::ChunkSize() { return FEntries->chunkSize ? FEntries->chunkSize() : 0; }

std::string TCUDA::GetDeviceName(int deviceID) {
    if (!FEntries->getDeviceName) return "";
    const char* name = FEntries->getDeviceName(deviceID);
    return name ? std::string(name) : std::string();
}

int TCUDA::GetCoresCount(int deviceID) { return FEntries->getCoresCount ? FEntries->getCoresCount(deviceID) : 0; }

int TCUDA::GetDeviceMemory(int deviceID) { return FEntries->getDeviceMemory ? FEntries->getDeviceMemory(deviceID) : 0; }

bool TCUDA::Encrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) {
    if (!FCanBeUsed) return false;
    const std::vector<std::uint8_t>& plain = source.Bytes();
    const std::int64_t n = static_cast<std::int64_t>(plain.size());
    const std::int64_t r = n % kBlock;
    // Rounds down to whole blocks and adds one final block: 37 bytes give r = 5 and total 48, 32
    // bytes give 48 with a count of 0, and 0 bytes give a single block of 16.
    const std::int64_t total = n - r + kBlock;
    // The library takes the length as int, so anything larger is refused before any copy is made.
    if (total > INT_MAX) return CheckResult(kSizeError);

    // Whole blocks, then the final block: the tail, zero fill, the tail's length.
    std::vector<std::uint8_t> framed(static_cast<std::size_t>(total), 0);
    if (n > 0) std::memcpy(framed.data(), plain.data(), static_cast<std::size_t>(n));
    // The count goes in the last byte; the zero fill from the vector's construction sits between
    // the tail and the count.
    framed.back() = static_cast<std::uint8_t>(r);

    // dest is sized before the call so the library writes straight into its memory.
    dest.SetSize(total);
    const int code = FEntries->aes_encrypt_gpu(framed.data(), dest.Memory(), static_cast<int>(total), key, kKeyBits);
    if (!CheckResult(code)) {
        dest.Clear();
        return false;
    }
    return true;
}

bool TCUDA::Decrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) {
    if (!FCanBeUsed) return false;
    const std::int64_t m = source.GetSize();
    // The library works on whole blocks only.
    if (m <= 0 || m % kBlock != 0 || m > INT_MAX) return CheckResult(kSizeError);
    dest.SetSize(m);
    const int code = FEntries->aes_decrypt_gpu(source.Memory(), dest.Memory(), static_cast<int>(m), key, kKeyBits);
    if (!CheckResult(code)) {
        dest.Clear();
        return false;
    }
    // The last plaintext byte holds the tail length that Encrypt256 wrote.
    const int count = dest.Memory()[m - 1];
    // A count above 15 (wrong key, damaged data) would reach into the count byte or beyond.
    if (count >= kBlock) {
        dest.Clear();
        return CheckResult(kInvalidInput);
    }
    // Keeps the whole blocks before the final one plus count tail bytes: m = 48 with count 5
    // leaves 37 bytes, and the position ends after them.
    dest.SetSize(m - kBlock + count);
    dest.Seek(0, TSeekOrigin::soEnd);
    return true;
}

// Any code not listed gives a text carrying its number.
std::string TCUDA::ResultText(int code) {
    switch (code) {
        case 0: return "SUCCESS";
        case 1: return "WARNING";
        case 2: return "WRONG_INTERSECTION_QUAD_WARNING";
        case 3: return "MISALIGNED_DST_ROI_WARNING";
        case 4: return "AFFINE_QUAD_INCORRECT_WARNING";
        case 5: return "DOUBLE_SIZE_WARNING";
        case 6: return "ODD_ROI_WARNING";
        case -1: return "ERROR";
        case -2: return "NOT_IMPLEMENTED_ERROR";
        case -3: return "CUDA_KERNEL_EXECUTION_ERROR";
        case -4: return "NULL_POINTER_ERROR";
        case -5: return "POINTER_ERROR";
        case -6: return "SIZE_ERROR";
        case -7: return "STEP_ERROR";
        case -8: return "ALIGNMENT_ERROR";
        case -9: return "INVALID_INPUT";
        case -12: return "MEM_ALLOC_ERR";
        case -13: return "MEMCPY_ERROR";
        case -14: return "MEMSET_ERR";
        case -15: return "MEMFREE_ERR";
        case -25: return "LUT_NUMBER_OF_LEVELS_ERROR";
        case -26: return "BAD_ARG_ERROR";
        case -27: return "NOT_SUFFICIENT_COMPUTE_CAPABILITY";
        case -98: return "DRIVER_NOT_COMPATIBLE";
        case -99: return "FAILED_DRIVER_RUNTIME";
        case -100: return "NO_COMPATIBLE_DEVICE";
        case -120: return "HOST_MEM_ALLOC_ERR";
        case -9999: return "NOT_SUPPORTED_MODE_ERROR";
        default: return "UNKNOWN CODE: " + std::to_string(code);
    }
}

// Non-negative codes count as success, so codes 1 to 6 pass while their text still lands in
// LastError.
bool TCUDA::CheckResult(int code) {
    SetLastError(ResultText(code));
    return code >= 0;
}

}  // namespace brevant
