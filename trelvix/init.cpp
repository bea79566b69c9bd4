// Initialisation and the device queries.

#include <atomic>
#include <cstring>

#include "devices.h"
#include "runtime.h"
#include "trelvix.h"

namespace trelvix {

namespace {

std::atomic<int> gSelectedDevice{-1};

class RuntimeDeviceQuery : public DeviceQuery {
public:
    // A failed query must not stay pending on this thread: the next buffer
    // call would take it for its own failure.
    int Count() override {
        // Without a usable driver the runtime fails and leaves count unwritten.
        int count = 0;
        if (cudaGetDeviceCount(&count) != cudaSuccess) {
            cudaGetLastError();
            return 0;
        }
        return count < 0 ? 0 : count;
    }

    bool Properties(int device, DeviceInfo& info) override {
        cudaDeviceProp prop;
        std::memset(&prop, 0, sizeof(prop));
        if (cudaGetDeviceProperties(&prop, device) != cudaSuccess) {
            cudaGetLastError();
            return false;
        }
        prop.name[sizeof(prop.name) - 1] = '\0';
        // The runtime dropped the clock from its property record; it is an attribute now.
        int clockRate = 0;
        if (cudaDeviceGetAttribute(&clockRate, cudaDevAttrClockRate, device) != cudaSuccess) {
            cudaGetLastError();
            clockRate = 0;
        }
        info.name = prop.name;
        info.totalGlobalMem = prop.totalGlobalMem;
        info.clockRate = clockRate;
        info.major = prop.major;
        info.minor = prop.minor;
        info.multiProcessorCount = prop.multiProcessorCount;
        return true;
    }
};

RuntimeDeviceQuery& Query() {
    static RuntimeDeviceQuery query;
    return query;
}

// The oldest driver this runtime works with: the driver's major version must
// be at least the runtime's.
int MinimumDriverVersion() { return (CUDART_VERSION / 1000) * 1000; }

int DriverVersion() {
    int version = 0;
    if (cudaDriverGetVersion(&version) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    return version;
}

}  // namespace

int SelectedDevice() { return gSelectedDevice.load(); }
void SetSelectedDevice(int device) { gSelectedDevice.store(device); }

}  // namespace trelvix

using namespace trelvix;

extern "C" {

int TRELVIX_CALL AES_Init(void) {
    const int count = Query().Count();
    if (count == 0) {
        // An installed but too old driver makes the runtime see no device at all.
        const int driverVersion = DriverVersion();
        if (driverVersion > 0 && driverVersion < MinimumDriverVersion()) return TRELVIX_DRIVER_NOT_COMPATIBLE;
        return TRELVIX_NO_COMPATIBLE_DEVICE;
    }
    const int device = PickFastestDevice(Query());
    if (cudaSetDevice(device) != cudaSuccess) cudaGetLastError();
    SetSelectedDevice(device);
    if (DriverVersion() < MinimumDriverVersion()) return TRELVIX_DRIVER_NOT_COMPATIBLE;
    return TRELVIX_SUCCESS;
}

int TRELVIX_CALL getSelectedDeviceID(void) { return PickFastestDevice(Query()); }

int TRELVIX_CALL getDeviceCount(void) { return Query().Count(); }

const char* TRELVIX_CALL getDeviceName(int device) {
    thread_local char name[256];
    name[0] = '\0';
    DeviceInfo info;
    if (ValidDevice(Query(), device, info)) {
        std::strncpy(name, info.name.c_str(), sizeof(name) - 1);
        name[sizeof(name) - 1] = '\0';
    }
    return name;
}

float TRELVIX_CALL getComputeCapability(int device) { return ComputeCapability(Query(), device); }

int TRELVIX_CALL getCoresCount(int device) { return CoresCount(Query(), device); }

int TRELVIX_CALL getDeviceMemory(int device) { return DeviceMemoryMB(Query(), device); }

int TRELVIX_CALL chunkSize(void) {
    DeviceInfo info;
    if (!ValidDevice(Query(), PickFastestDevice(Query()), info)) return ChunkSizeFor(0, 0);
    return ChunkSizeFor(info.major, info.minor);
}

}  // extern "C"
