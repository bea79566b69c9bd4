/*
 * Builds the plain-text system report attached to feedback. GatherSystemFacts reads the clock,
 * program details, operating system, memory, disks, video cards, CUDA device and settings into a
 * TSystemFacts. FormatSystemReport then turns those facts into fixed "Name: value" lines ended by
 * CR LF, without reading anything itself. BuildSystemReport joins the two steps. Video cards are
 * found as cardN entries under a DRM folder and named through a pci.ids file, or else by their
 * driver.
 */
#include "support/uSystemReport.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/uStrings.h"
#include "codecs/uCUDA.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uUtils.h"

namespace fs = std::filesystem;

namespace brevant {

namespace {

// CR LF matches the line breaks that PrepareFeedbackReport produces.
const char* LineEnd = "\r\n";

std::string Trim(const std::string& text) {
    // Every byte at or below a space counts as blank, including tab, CR and LF.
    auto first = std::find_if(text.begin(), text.end(), [](unsigned char c) { return c > ' '; });
    auto last = std::find_if(text.rbegin(), text.rend(), [](unsigned char c) { return c > ' '; }).base();
    return first < last ? std::string(first, last) : std::string();
}

// A file that cannot be opened reads as an empty string, which the callers treat as "not known".
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool ReadHex(const fs::path& path, unsigned& value) {
    std::string text = Trim(ReadText(path));
    if (text.empty()) return false;
    try {
        // Base 16 also accepts a leading "0x", so a sysfs value such as "0x1234\n" is read as
        // 0x1234.
        value = static_cast<unsigned>(std::stoul(text, nullptr, 16));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string DriverName(const fs::path& deviceFolder) {
    std::istringstream in(ReadText(deviceFolder / "uevent"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("DRIVER=", 0) == 0) return Trim(line.substr(7));
    std::error_code ec;
    auto driver = fs::read_symlink(deviceFolder / "driver", ec);
    // The link target's last component is the driver's name.
    return ec ? std::string() : driver.filename().string();
}

std::string DefaultPciIdsFile() {
    // The first existing candidate is used. When neither exists, adapters are named by their
    // numeric ids.
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"})
        if (fs::exists(path)) return path;
    return {};
}

std::string NowText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

std::string SettingText(TAppSettings* settings, const char* key) {
    return settings ? settings->GetString(key) : std::string();
}

}  // namespace

std::string BuildId() {
#ifdef BREVANT_BUILD_ID
    return BREVANT_BUILD_ID;
#else
    // Without a build id the field still has the usual 40-character width.
    return std::string(40, '0');
#endif
}

std::string FormatOSVersion(const std::string& osName, const std::string& kernelVersion) {
    // This returns "FAIL" only when neither part is known. Otherwise it gives whichever part
    // exists, or both joined by ", ".
    if (osName.empty() && kernelVersion.empty()) return "FAIL";
    if (osName.empty()) return kernelVersion;
    if (kernelVersion.empty()) return osName;
    return osName + ", " + kernelVersion;
}

std::string FormatMemory(const TMemoryInfo& memory) {
    return FormatFileSize(static_cast<std::int64_t>(memory.TotalBytes)) + ", " +
           FormatFileSize(static_cast<std::int64_t>(memory.AvailableBytes)) + " free";
}

std::string FormatDisks(const std::vector<TDiskInfo>& disks) {
    std::string value;
    for (const auto& disk : disks)
        value = fmt::format("{} {}[{}/{}]", value, disk.MountPoint,
                            FormatFileSize(static_cast<std::int64_t>(disk.FreeBytes)),
                            FormatFileSize(static_cast<std::int64_t>(disk.TotalBytes)));
    return value;
}

std::string QuoteAdapterName(const std::string& name) {
    bool needsQuotes = std::any_of(name.begin(), name.end(),
                                   [](unsigned char c) { return c <= ' ' || c == 0x7F || c == ',' || c == '"'; });
    if (!needsQuotes) return name;
    std::string quoted = "\"";
    for (char c : name) {
        // Quotes are doubled as in CSV: ab"c becomes "ab""c".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FormatVideoAdapters(const std::vector<std::string>& names) {
    std::string value;
    bool any = false;
    for (const auto& name : names) {
        std::string trimmed = Trim(name);
        // Names that are blank after trimming are skipped, and "(unknown)" is used only when none
        // is left.
        if (trimmed.empty()) continue;
        if (any) value += ",";
        value += QuoteAdapterName(trimmed);
        any = true;
    }
    return any ? value : "(unknown)";
}

std::string FormatCudaDevice(bool usable, const std::string& name, int cores, int memoryMB) {
    if (!usable) return "(none)";
    return fmt::format("{}, {} cores, {}MB", name, cores, memoryMB);
}

std::string FormatSystemReport(const TSystemFacts& facts) {
    // The order of this table is the order of the report's lines.
    const std::pair<const char*, std::string> lines[] = {
        {"Current date/time", facts.Now},
        {"Application path", facts.ApplicationPath},
        {"Version", facts.Version},
        {"SHA1", facts.BuildId},
        {"Download folder", facts.DownloadDir},
        {"OS version", FormatOSVersion(facts.OSName, facts.KernelVersion)},
        {"Memory", FormatMemory(facts.Memory)},
        {"HDD", FormatDisks(facts.Disks)},
        {"Video", FormatVideoAdapters(facts.VideoAdapters)},
        {"CUDA GPU", FormatCudaDevice(facts.CudaUsable, facts.CudaDeviceName, facts.CudaCores, facts.CudaMemoryMB)},
        {"Chunk size", facts.ChunkSize},
        {"Threads count", facts.ThreadsCount},
    };
    std::string report;
    for (const auto& [name, value] : lines) report += std::string(name) + ": " + value + LineEnd;
    return report;
}

std::string LookUpPciName(const std::string& pciIdsText, unsigned vendor, unsigned device) {
    std::istringstream in(pciIdsText);
    std::string line;
    std::string vendorName;
    // pci.ids writes ids as four lower-case hex digits, so 0x1AF4 is looked up as "1af4".
    const std::string vendorKey = fmt::format("{:04x}", vendor);
    const std::string deviceKey = fmt::format("{:04x}", device);
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Lines without a tab are vendor lines or section headings. A tab marks a device line, and
        // two tabs mark a subsystem line.
        if (line[0] != '\t') {
            if (!vendorName.empty()) break;       // the vendor's devices have ended
            if (line.rfind("C ", 0) == 0) break;  // device classes follow the vendors
            // "1234  Name" yields "Name" after the id and its two spaces are trimmed. Lines of six
            // characters or fewer carry no name.
            if (line.compare(0, 4, vendorKey) == 0 && line.size() > 6) vendorName = Trim(line.substr(4));
            continue;
        }
        if (vendorName.empty() || line.size() < 2 || line[1] == '\t') continue;
        // A device line "\tabcd  Model" under the matched vendor gives "Vendor Model".
        if (line.compare(1, 4, deviceKey) == 0) return vendorName + " " + Trim(line.substr(5));
    }
    // If the vendor is found but the device is not, the vendor's name alone is returned. If
    // neither is found, the result is empty.
    return vendorName;
}

std::vector<std::string> GetVideoAdapters(const std::string& drmFolder, const std::string& pciIdsFile) {
    std::vector<std::string> names;
    std::error_code ec;
    std::vector<fs::path> cards;
    // With an error code, a missing or unreadable folder simply yields no cards instead of
    // raising.
    for (const auto& entry : fs::directory_iterator(drmFolder, ec)) {
        std::string name = entry.path().filename().string();
        // card0, card1...; card0-HDMI-A-1 and the like are its connectors.
        if (name.size() > 4 && name.rfind("card", 0) == 0 &&
            std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isdigit(c); }))
            cards.push_back(entry.path());
    }
    // Cards are sorted by number, so card10 follows card2 rather than card1.
    std::sort(cards.begin(), cards.end(), [](const fs::path& a, const fs::path& b) {
        return ParseInt64(a.filename().string().substr(4)).value_or(-1) <
               ParseInt64(b.filename().string().substr(4)).value_or(-1);
    });
    std::string ids;
    bool idsRead = false;
    for (const auto& card : cards) {
        fs::path device = card / "device";
        unsigned vendor = 0, product = 0;
        std::string name;
        if (ReadHex(device / "vendor", vendor) && ReadHex(device / "device", product)) {
            // The pci.ids file is read at most once, and only when some card has readable ids.
            if (!idsRead) {
                std::string file = pciIdsFile.empty() ? DefaultPciIdsFile() : pciIdsFile;
                if (!file.empty()) ids = ReadText(file);
                idsRead = true;
            }
            name = LookUpPciName(ids, vendor, product);
            // An id pair missing from pci.ids still names the card, for example "PCI 1234:abcd".
            if (name.empty()) name = fmt::format("PCI {:04x}:{:04x}", vendor, product);
        } else {
            name = DriverName(device);
        }
        // A card with neither ids nor a driver adds no name.
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

TSystemFacts GatherSystemFacts(TAppSettings* settings, TCUDA* cuda) {
    TSystemFacts facts;
    facts.Now = NowText();
    facts.ApplicationPath = ProgramPath();
    facts.Version = ProgramVersion();
    facts.BuildId = BuildId();
    // With no settings these fields stay empty.
    facts.DownloadDir = SettingText(settings, keys::DownloadDir);
    facts.OSName = GetOSName();
    facts.KernelVersion = GetOSVersion();
    facts.Memory = GetMemoryInfo();
    facts.Disks = GetDiskInfo();
    facts.VideoAdapters = GetVideoAdapters();
    // The CUDA fields are filled only for a usable device. Otherwise CudaUsable stays false and
    // the report shows "(none)".
    if (cuda && cuda->CanBeUsed()) {
        int id = cuda->SelectedDeiviceID();
        facts.CudaUsable = true;
        facts.CudaDeviceName = cuda->GetDeviceName(id);
        facts.CudaCores = cuda->GetCoresCount(id);
        facts.CudaMemoryMB = cuda->GetDeviceMemory(id);
    }
    facts.ChunkSize = SettingText(settings, keys::ChunkSize);
    facts.ThreadsCount = SettingText(settings, keys::ThreadsCount);
    return facts;
}

std::string BuildSystemReport(TAppSettings* settings, TCUDA* cuda) {
    return FormatSystemReport(GatherSystemFacts(settings, cuda));
}

}  // namespace brevant
