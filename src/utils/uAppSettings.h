#pragma once
// Typed access to the settings of section "Brevant". Nothing is cached: every
// read goes to the file, so a value written anywhere is seen at once everywhere.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace brevant {

class IAppSettingsProvider {
public:
    virtual ~IAppSettingsProvider() = default;
    virtual std::string GetValue(const std::string& key, const std::string& defaultValue) = 0;
    virtual void SetValue(const std::string& key, const std::string& value) = 0;
    // Writes value only while the key still holds `expected`; true when it
    // did. A back end that can do it in one step overrides this.
    virtual bool ReplaceValue(const std::string& key, const std::string& expected, const std::string& value) {
        if (GetValue(key, "") != expected) return false;
        SetValue(key, value);
        return true;
    }
};

// Settings keys.
namespace keys {
inline constexpr const char* UserName = "UserName";
inline constexpr const char* Password = "Password";
inline constexpr const char* EMail = "EMail";
inline constexpr const char* DownloadDir = "DownloadDir";
inline constexpr const char* ChunkSize = "ChunkSize";
inline constexpr const char* ThreadsCount = "ThreadsCount";
inline constexpr const char* UseProxy = "UseProxy";
inline constexpr const char* ProxyHost = "ProxyHost";
inline constexpr const char* ProxyPort = "ProxyPort";
inline constexpr const char* NoSound = "NoSound";
inline constexpr const char* SndStartup = "SndStartup";
inline constexpr const char* SndTransferStarted = "SndTransferStarted";
inline constexpr const char* SndTransferFinished = "SndTransferFinished";
inline constexpr const char* UseCUDA = "UseCUDA";
inline constexpr const char* OnTop = "OnTop";
// The vCard file whose contacts the address book offers beside the user's own.
inline constexpr const char* AddressBookVCard = "AddressBookVCard";
}  // namespace keys

inline constexpr std::int64_t DefaultChunkSize = 5242880;
inline constexpr std::int64_t MaxChunkSize = 52428800;
inline constexpr std::int64_t DefaultThreadsCount = 4;
inline constexpr std::int64_t MaxThreadsCount = 256;

class ILogger;

// The account password (key "Password") is stored protected and read back in
// the clear; a plain value left by an earlier version still reads as is, and
// is stored protected once it has been read.
class TAppSettings {
public:
    explicit TAppSettings(std::shared_ptr<IAppSettingsProvider> provider);

    bool GetBool(const std::string& key);
    std::int64_t GetInt(const std::string& key);
    std::int64_t GetIntEx(const std::string& key, std::int64_t minValue, std::int64_t maxValue, std::int64_t defValue);
    std::string GetString(const std::string& key);
    void SetBool(const std::string& key, bool value);
    void SetInt(const std::string& key, std::int64_t value);
    void SetString(const std::string& key, const std::string& value);

private:
    void ProtectPlainPassword(const std::string& key, const std::string& stored);

    std::shared_ptr<IAppSettingsProvider> FAppSettingsProvider;
    std::shared_ptr<ILogger> FLog;
    // Set once protecting a plain password has failed, so that every later read does not log it again.
    std::atomic<bool> FProtectFailed{false};
};

// Writes the start-up defaults of the keys that read as empty: DownloadDir
// (the user's download folder, GetDownloadsFolder, made with mode 0700 when
// missing; left alone without a home folder), the three sounds, ChunkSize and
// ThreadsCount.
void WriteStartupDefaults(TAppSettings& settings);

// Start with the desktop session (the application title names the entry,
// which starts the running program).
bool GetAutorun();
void SetAutorun(bool value);

}  // namespace brevant
