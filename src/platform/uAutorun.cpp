/*
 * Creates, checks and removes one named entry that starts a program when the user's desktop
 * session begins. On Windows the entry is a string value under the current user's Run key holding
 * the program path; elsewhere it is a desktop file in AutostartFolder whose Exec line comes from
 * DesktopExecValue. The Windows calls give up silently when the key cannot be opened, while the
 * desktop-file writer raises EInOutError when the file cannot be written or put in place.
 */
#include "platform/uAutorun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/uExceptions.h"
#include "platform/uUserFolders.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <cstdio>
#endif

namespace fs = std::filesystem;

namespace brevant {

// Worked example: /opt/a b$c becomes "/opt/a b\$c" after quoting and "/opt/a b\\$c" after the
// value escaping; 50% becomes "50%%".
std::string DesktopExecValue(const std::string& path) {
    // Inside a quoted argument ", `, $ and \ take a backslash; the string
    // value itself then escapes every backslash once more, and % is doubled.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

#ifdef _WIN32

namespace {
const wchar_t* RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

std::string AutostartFolder() { return {}; }

bool AutorunEntryExists(const std::string& name) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool exists = RegQueryValueExW(key, fs::u8path(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}

void WriteAutorunEntry(const std::string& name, const std::string& programPath) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    std::wstring data = fs::u8path(programPath).wstring();
    // The byte count includes the terminating null character, as REG_SZ data expects.
    RegSetValueExW(key, fs::u8path(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void DeleteAutorunEntry(const std::string& name) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, fs::u8path(name).c_str());
    RegCloseKey(key);
}

#else

std::string AutostartFolder() { return XdgConfigHome() + "/autostart"; }

namespace {
std::string EntryPath(const std::string& name) { return AutostartFolder() + "/" + name + ".desktop"; }
}  // namespace

bool AutorunEntryExists(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(EntryPath(name), ec);
}

void WriteAutorunEntry(const std::string& name, const std::string& programPath) {
    std::error_code ec;
    // A failure to create the folder is not raised here; it surfaces as the write failure below.
    fs::create_directories(AutostartFolder(), ec);
    std::string path = EntryPath(name);
    // Writing to a side file and renaming it over the entry means the desktop never reads a
    // half-written entry, and an old entry stays whole until the new one is complete.
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << name << "\n"
            << "Exec=" << DesktopExecValue(programPath) << "\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        if (!out) {
            fs::remove(temp, ec);
            throw EInOutError("Unable to write to " + path);
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw EInOutError("Unable to write to " + path);
    }
}

void DeleteAutorunEntry(const std::string& name) {
    std::error_code ec;
    fs::remove(EntryPath(name), ec);
}

#endif

}  // namespace brevant
