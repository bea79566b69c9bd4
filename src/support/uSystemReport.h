#pragma once
// The system information that feedback reports attach: one "name: value" line
// per fact, each ended by CR LF.

#include <string>
#include <vector>

#include "platform/uPlatform.h"

namespace brevant {

class TAppSettings;
class TCUDA;

// What the report says, gathered once so that the text can be built (and
// tested) from any facts.
struct TSystemFacts {
    std::string Now;  // "YYYY-MM-DD hh:nn:ss", local time
    std::string ApplicationPath;
    std::string Version;        // major.minor.release.build
    std::string BuildId;        // 40 lower-case hex digits
    std::string DownloadDir;    // setting as stored
    std::string OSName;         // os-release's PRETTY_NAME; empty when unknown
    std::string KernelVersion;  // kernel name, release and machine; empty when unknown
    TMemoryInfo Memory;
    std::vector<TDiskInfo> Disks;  // in mount order
    std::vector<std::string> VideoAdapters;
    bool CudaUsable = false;
    std::string CudaDeviceName;
    int CudaCores = 0;
    int CudaMemoryMB = 0;
    std::string ChunkSize;     // setting as stored
    std::string ThreadsCount;  // setting as stored
};

// The build's identifier (the commit at configure time; 40 zeros outside a checkout).
std::string BuildId();

// "name version, kernel" from what could be read; "FAIL" when nothing could.
std::string FormatOSVersion(const std::string& osName, const std::string& kernelVersion);
// "%s, %s free" with both sizes in the program's size format.
std::string FormatMemory(const TMemoryInfo& memory);
// For each disk: the text so far, a blank, the mount point and
// "[free/total]"; so a non-empty value starts with a blank.
std::string FormatDisks(const std::vector<TDiskInfo>& disks);
// A name with a blank, a control character, a comma or a double quote is
// quoted, its double quotes doubled.
std::string QuoteAdapterName(const std::string& name);
// Trimmed names joined by ","; "(unknown)" for none.
std::string FormatVideoAdapters(const std::vector<std::string>& names);
// "(none)" or "name, N cores, NMB".
std::string FormatCudaDevice(bool usable, const std::string& name, int cores, int memoryMB);

std::string FormatSystemReport(const TSystemFacts& facts);

// The display adapters from the DRM devices under drmFolder, named from the
// PCI id database (vendor and device), else by their kernel driver.
std::vector<std::string> GetVideoAdapters(const std::string& drmFolder = "/sys/class/drm",
                                          const std::string& pciIdsFile = "");
// "Vendor Device" from a pci.ids text; empty when the vendor is unknown.
std::string LookUpPciName(const std::string& pciIdsText, unsigned vendor, unsigned device);

// This machine and this program, now; the settings' lines stay empty without
// settings, and the GPU line says "(none)" without a usable binding.
TSystemFacts GatherSystemFacts(TAppSettings* settings, TCUDA* cuda);
std::string BuildSystemReport(TAppSettings* settings, TCUDA* cuda);

}  // namespace brevant
