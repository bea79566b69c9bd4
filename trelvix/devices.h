#pragma once
// Device choice and device figures, over a query that the library answers
// from the CUDA runtime and the tests answer from a table.

#include <cstddef>
#include <cstdio>
#include <string>

namespace trelvix {

struct DeviceInfo {
    std::string name;
    std::size_t totalGlobalMem = 0;  // bytes
    int clockRate = 0;               // kHz
    int major = 0;
    int minor = 0;
    int multiProcessorCount = 0;
};

class DeviceQuery {
public:
    virtual ~DeviceQuery() = default;
    // Number of devices; 0 when the runtime has none or fails.
    virtual int Count() = 0;
    // False for a device the runtime does not know; info is then left as is.
    virtual bool Properties(int device, DeviceInfo& info) = 0;
};

// Cores per multiprocessor by compute capability, -1 outside the table. Newer
// architectures are added here as they ship so a current card never reads -1.
inline int CoresPerMultiprocessor(int major, int minor) {
    struct Entry {
        int major, minor, cores;
    };
    static const Entry table[] = {
        {1, 0, 8},   {1, 1, 8},    {1, 2, 8},    {1, 3, 8},    {2, 0, 32},   {2, 1, 48},   {3, 0, 192},  {3, 2, 192},
        {3, 5, 192}, {3, 7, 192},  {5, 0, 128},  {5, 2, 128},  {5, 3, 128},  {6, 0, 64},   {6, 1, 128},  {6, 2, 128},
        {7, 0, 64},  {7, 2, 64},   {7, 5, 64},   {8, 0, 64},   {8, 6, 128},  {8, 7, 128},  {8, 8, 128},  {8, 9, 128},
        {9, 0, 128}, {10, 0, 128}, {10, 1, 128}, {10, 3, 128}, {11, 0, 128}, {12, 0, 128}, {12, 1, 128},
    };
    for (const Entry& e : table)
        if (e.major == major && e.minor == minor) return e.cores;
    return -1;
}

inline bool ValidDevice(DeviceQuery& query, int device, DeviceInfo& info) {
    return device >= 0 && device < query.Count() && query.Properties(device, info);
}

// The device with the most multiprocessors x cores x clock; when the newest
// generation present is above 2 only devices of that generation compete.
// Ties keep the lower index; no device, or none with a positive figure, gives 0.
inline int PickFastestDevice(DeviceQuery& query, std::FILE* diagnostics = stdout) {
    const int count = query.Count();
    int maxMajor = 0;
    for (int device = 0; device < count; ++device) {
        DeviceInfo info;
        if (!query.Properties(device, info)) continue;
        if (info.major > 0 && info.major < 9999 && info.major > maxMajor) maxMajor = info.major;
    }
    long long bestFigure = 0;
    int bestDevice = 0;
    for (int device = 0; device < count; ++device) {
        DeviceInfo info;
        if (!query.Properties(device, info)) continue;
        int cores = 1;
        if (!(info.major == 9999 && info.minor == 9999)) {
            cores = CoresPerMultiprocessor(info.major, info.minor);
            if (cores < 0 && diagnostics)
                std::fprintf(diagnostics, "MapSMtoCores undefined SMversion %d.%d!\n", info.major, info.minor);
        }
        const long long figure =
            static_cast<long long>(info.multiProcessorCount) * cores * static_cast<long long>(info.clockRate);
        if (figure > bestFigure && (maxMajor <= 2 || info.major == maxMajor)) {
            bestFigure = figure;
            bestDevice = device;
        }
    }
    return bestDevice;
}

// Cores of a device; for a compute capability outside the table the negative
// of its multiprocessor count. 0 for an unknown device.
inline int CoresCount(DeviceQuery& query, int device) {
    DeviceInfo info;
    if (!ValidDevice(query, device, info)) return 0;
    return CoresPerMultiprocessor(info.major, info.minor) * info.multiProcessorCount;
}

// Whole megabytes of global memory; 0 for an unknown device.
inline int DeviceMemoryMB(DeviceQuery& query, int device) {
    DeviceInfo info;
    if (!ValidDevice(query, device, info)) return 0;
    return static_cast<int>(info.totalGlobalMem / 1048576u);
}

// major + minor / 10; 0 for an unknown device.
inline float ComputeCapability(DeviceQuery& query, int device) {
    DeviceInfo info;
    if (!ValidDevice(query, device, info)) return 0.0f;
    return static_cast<float>(info.major) + static_cast<float>(info.minor) / 10.0f;
}

inline int ChunkSizeFor(int major, int minor) {
    if (major == 1 && minor >= 0 && minor <= 3) return 5 + minor;
    if (major == 2 && minor == 0) return 10;
    return 5;
}

}  // namespace trelvix
