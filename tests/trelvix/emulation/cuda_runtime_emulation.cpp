/*
 * Answers the CUDA runtime calls on the host from one process-wide State behind a mutex: the
 * device table, the driver version, the injected faults with their call counters, and the set of
 * live "device" buffers, which are plain host allocations. Two thread_local values mirror the
 * runtime's pending last error and current device; each failing call records its status through
 * Fail, and cudaGetLastError returns and clears it. Tests steer the state through Reset,
 * SetDevices, SetDriverVersion and SetFaults. The launch functions check the launch fault and the
 * thread count before handing work to the block emulation.
 */
#include "cuda_runtime_emulation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "aes256_kernel.h"
#include "block_emulation.h"

namespace trelvix::emulation {

namespace {

// The three counters count calls since the last Reset or SetFaults and are compared with the
// matching Faults indices; allocations holds every pointer cudaMalloc handed out and cudaFree has
// not yet taken back.
struct State {
    std::mutex lock;
    std::vector<Device> devices;
    int driverVersion = CUDART_VERSION;
    Faults faults;
    int mallocCalls = 0;
    int memcpyCalls = 0;
    int uploadCalls = 0;
    std::set<void*> allocations;
};

// A function-local static is built on first use, so it exists before gInitialiser's constructor
// calls Reset during static initialisation.
State& TheState() {
    static State state;
    return state;
}

// Per thread, as in the runtime: a failure on one thread is never seen by cudaGetLastError on
// another.
thread_local cudaError_t gLastError = cudaSuccess;
thread_local int gCurrentDevice = -1;

// Records the status as pending for this thread and returns it, so each failing call both reports
// and leaves its error.
cudaError_t Fail(cudaError_t status) {
    gLastError = status;
    return status;
}

std::vector<Device> DefaultDevices() {
    Device d;
    d.name = "Trelvix host emulation";
    d.totalGlobalMem = std::size_t{4} << 30;
    d.clockRate = 1500000;
    d.major = 7;
    d.minor = 5;
    d.multiProcessorCount = 40;
    return {d};
}

// Runs Reset at static initialisation, so the default device exists before any test calls in.
struct Initialiser {
    Initialiser() { Reset(); }
} gInitialiser;

}  // namespace

void Reset() {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    s.devices = DefaultDevices();
    s.driverVersion = CUDART_VERSION;
    s.faults = Faults{};
    // The allocation set is left as it is, so buffers leaked before a Reset still show in
    // LiveAllocations.
    s.mallocCalls = s.memcpyCalls = s.uploadCalls = 0;
}

void SetDevices(const std::vector<Device>& devices) {
    std::lock_guard lock(TheState().lock);
    TheState().devices = devices;
}

void SetDriverVersion(int version) {
    std::lock_guard lock(TheState().lock);
    TheState().driverVersion = version;
}

void SetFaults(const Faults& faults) {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    s.faults = faults;
    // Re-zeroing the counters makes each At index count from this call; with mallocFailsAt 0 the
    // next cudaMalloc fails.
    s.mallocCalls = s.memcpyCalls = s.uploadCalls = 0;
}

int LiveAllocations() {
    std::lock_guard lock(TheState().lock);
    return static_cast<int>(TheState().allocations.size());
}

int CurrentDevice() { return gCurrentDevice; }

}  // namespace trelvix::emulation

using namespace trelvix::emulation;

cudaError_t cudaGetDeviceCount(int* count) {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    // The comparison drops the minor part of the runtime version: 13000 / 1000 * 1000 = 13000, so
    // 12080 is refused and any version of at least 13000 passes; 0 is refused on its own test.
    if (s.driverVersion == 0 || s.driverVersion < CUDART_VERSION / 1000 * 1000)
        return Fail(cudaErrorInsufficientDriver);  // count stays unwritten, as the runtime leaves it
    if (s.devices.empty()) return Fail(cudaErrorNoDevice);
    *count = static_cast<int>(s.devices.size());
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return Fail(cudaErrorInvalidDevice);
    const Device& d = s.devices[static_cast<std::size_t>(device)];
    // Zeroing first and copying at most 255 characters keeps the name terminated even when the
    // table's name is longer.
    std::memset(prop, 0, sizeof(*prop));
    std::strncpy(prop->name, d.name.c_str(), sizeof(prop->name) - 1);
    prop->totalGlobalMem = d.totalGlobalMem;
    prop->major = d.major;
    prop->minor = d.minor;
    prop->multiProcessorCount = d.multiProcessorCount;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return Fail(cudaErrorInvalidDevice);
    // Only the clock rate attribute is emulated; any other attribute fails with
    // cudaErrorInvalidValue.
    if (attr != cudaDevAttrClockRate) return Fail(cudaErrorInvalidValue);
    *value = s.devices[static_cast<std::size_t>(device)].clockRate;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    if (device < 0 || device >= static_cast<int>(s.devices.size())) return Fail(cudaErrorInvalidDevice);
    gCurrentDevice = device;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) {
    std::lock_guard lock(TheState().lock);
    *version = TheState().driverVersion;
    return cudaSuccess;
}

cudaError_t cudaMalloc(void** pointer, std::size_t bytes) {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    // The counter is compared before it is incremented, so index 0 fails the first call, and the
    // default -1 never matches a count that starts at 0.
    if (s.mallocCalls++ == s.faults.mallocFailsAt) return Fail(cudaErrorMemoryAllocation);
    // A zero-byte request still gets a distinct one-byte block, so it can be tracked and freed;
    // the fill below then writes nothing.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (!p) return Fail(cudaErrorMemoryAllocation);
    // Fresh device memory holds whatever was there before.
    std::memset(p, 0xEE, bytes);
    // Tracking the pointer lets memset, memcpy and free refuse anything else and lets
    // LiveAllocations count leaks.
    s.allocations.insert(p);
    *pointer = p;
    return cudaSuccess;
}

cudaError_t cudaMemset(void* pointer, int value, std::size_t bytes) {
    {
        std::lock_guard lock(TheState().lock);
        // Only the exact start of a tracked buffer is accepted; the fill itself runs outside the
        // lock.
        if (!TheState().allocations.count(pointer)) return Fail(cudaErrorInvalidValue);
    }
    std::memset(pointer, value, bytes);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind) {
    State& s = TheState();
    {
        std::lock_guard lock(s.lock);
        // The counter advances before the direction and pointer checks, so a refused copy still
        // uses up an index; the injected failure is reported as cudaErrorLaunchFailure.
        if (s.memcpyCalls++ == s.faults.memcpyFailsAt) return Fail(cudaErrorLaunchFailure);
        if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToHost)
            return Fail(cudaErrorInvalidMemcpyDirection);
        // The device side is picked by direction and must be the start of a tracked buffer.
        const void* devicePointer = kind == cudaMemcpyHostToDevice ? destination : source;
        if (!s.allocations.count(const_cast<void*>(devicePointer))) return Fail(cudaErrorInvalidValue);
        // Only uploads that passed every check count here; on the matching one the fault is left
        // pending while the copy goes on and returns success, as an asynchronous error would.
        if (kind == cudaMemcpyHostToDevice && s.uploadCalls++ == s.faults.pendingAfterUploadAt)
            gLastError = s.faults.pendingError;
    }
    // The copy runs outside the lock; zero bytes copy nothing.
    if (bytes) std::memcpy(destination, source, bytes);
    return cudaSuccess;
}

cudaError_t cudaFree(void* pointer) {
    State& s = TheState();
    std::lock_guard lock(s.lock);
    auto it = s.allocations.find(pointer);
    if (it == s.allocations.end()) return Fail(cudaErrorInvalidValue);
    // The buffer is freed and untracked before the injected failure is checked, so a failing free
    // still leaves nothing behind.
    std::free(*it);
    s.allocations.erase(it);
    if (s.faults.freeFails) return Fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    std::lock_guard lock(TheState().lock);
    if (TheState().faults.synchronizeFails) return Fail(cudaErrorLaunchFailure);
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    // Returns the pending status and clears it, so a second call returns cudaSuccess.
    const cudaError_t status = gLastError;
    gLastError = cudaSuccess;
    return status;
}

const char* cudaGetErrorString(cudaError_t status) {
    // Texts for the codes the emulation produces; any other value gets "unknown error".
    switch (status) {
        case cudaSuccess: return "no error";
        case cudaErrorInvalidValue: return "invalid argument";
        case cudaErrorMemoryAllocation: return "out of memory";
        case cudaErrorInvalidConfiguration: return "invalid configuration argument";
        case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
        case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
        case cudaErrorNoDevice: return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice: return "invalid device ordinal";
        case cudaErrorLaunchFailure: return "unspecified launch failure";
    }
    return "unknown error";
}

namespace trelvix {

namespace {
// The launch fault is checked first, then the thread count must lie in 1..kThreadsPerBlock. A
// refusal is only left pending, as the launch functions return nothing, so the caller finds it
// through cudaGetLastError.
bool LaunchAllowed(unsigned threads) {
    std::lock_guard lock(emulation::TheState().lock);
    if (emulation::TheState().faults.launchFails) {
        emulation::Fail(cudaErrorLaunchFailure);
        return false;
    }
    if (threads == 0 || threads > static_cast<unsigned>(kThreadsPerBlock)) {
        emulation::Fail(cudaErrorInvalidConfiguration);
        return false;
    }
    return true;
}
}  // namespace

// When the launch is refused the kernel does not run, and the output buffer keeps the 0xEE fill
// cudaMalloc gave it.
void LaunchAES256(unsigned blocks, unsigned threads, unsigned char* ginput, unsigned char* goutput, unsigned char* key,
                  unsigned char* logt, unsigned char* ilogt, unsigned char* sbox, int totalThreads) {
    if (LaunchAllowed(threads))
        emulation::EmulateAES256(blocks, threads, ginput, goutput, key, logt, ilogt, sbox, totalThreads);
}

// Same gate as LaunchAES256, with the inverse S-box passed on to the decrypting kernel steps.
void LaunchInvAES256(unsigned blocks, unsigned threads, unsigned char* ginput, unsigned char* goutput,
                     unsigned char* key, unsigned char* logt, unsigned char* ilogt, unsigned char* sbox,
                     unsigned char* isbox, int totalThreads) {
    if (LaunchAllowed(threads))
        emulation::EmulateInvAES256(blocks, threads, ginput, goutput, key, logt, ilogt, sbox, isbox, totalThreads);
}

}  // namespace trelvix
