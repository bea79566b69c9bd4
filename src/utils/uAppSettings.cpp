/*
 * Typed access over a string key/value provider: booleans and integers are parsed from text and
 * written as text. The password key is protected on write and unprotected on read, and a password
 * still stored plain is rewritten protected when it is first read. Also holds the start-up
 * defaults and the autorun switch.
 */
#include "utils/uAppSettings.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include "base/uLogger.h"
#include "base/uStrings.h"
#include "platform/uAutorun.h"
#include "platform/uPlatform.h"
#include "platform/uProtectedData.h"
#include "utils/uApplication.h"

namespace brevant {

namespace {

// Case-insensitive, so any spelling of the password key is protected.
bool IsPasswordKey(const std::string& key) { return SameTextIgnoringCase(key, keys::Password); }

}  // namespace

TAppSettings::TAppSettings(std::shared_ptr<IAppSettingsProvider> provider)
    : FAppSettingsProvider(std::move(provider)),
      FLog(CreateLogger("TAppSettings")) {}

// "true", "yes" and "1" in any case are true; anything else, missing included, is false. SetBool
// writes "True" or "False", which this accepts.
bool TAppSettings::GetBool(const std::string& key) {
    std::string value = UpperCase(FAppSettingsProvider->GetValue(key, ""));
    return value == "TRUE" || value == "YES" || value == "1";
}

std::int64_t TAppSettings::GetInt(const std::string& key) {
    // A missing or unparsable value gives 0.
    return ParseInt64(FAppSettingsProvider->GetValue(key, "")).value_or(0);
}

// A missing, unparsable or out-of-range value gives defValue. The bounds are inclusive: with
// 1..16, "16" is kept and "32" gives the default.
std::int64_t TAppSettings::GetIntEx(const std::string& key, std::int64_t minValue, std::int64_t maxValue,
                                    std::int64_t defValue) {
    auto value = ParseInt64(FAppSettingsProvider->GetValue(key, ""));
    if (!value) return defValue;
    return (*value >= minValue && *value <= maxValue) ? *value : defValue;
}

std::string TAppSettings::GetString(const std::string& key) {
    std::string value = FAppSettingsProvider->GetValue(key, "");
    if (!IsPasswordKey(key)) return value;
    std::string plain;
    // A failed unprotect returns an empty password. Otherwise a non-empty value without
    // ProtectedPrefix was stored plain and is rewritten protected.
    if (!UnprotectString(value, plain))
        FLog->Print("The stored password cannot be read back; it is taken as empty");
    else if (!value.empty() && value.rfind(ProtectedPrefix, 0) != 0)
        ProtectPlainPassword(key, value);
    return plain;
}

void TAppSettings::ProtectPlainPassword(const std::string& key, const std::string& stored) {
    // Any thread may read it; a password changed meanwhile is never overwritten.
    try {
        // ReplaceValue writes only while the stored value still equals the plain one read.
        if (FAppSettingsProvider->ReplaceValue(key, stored, ProtectString(stored)))
            FLog->Print("The plain password in the settings is now stored protected");
    } catch (const std::exception& e) {
        // exchange logs only the first failure per instance. Failures are swallowed, so the read
        // still returns the password.
        if (!FProtectFailed.exchange(true))
            FLog->Print("The plain password in the settings cannot be stored protected: %s", std::string(e.what()));
    }
}

void TAppSettings::SetBool(const std::string& key, bool value) {
    FAppSettingsProvider->SetValue(key, value ? "True" : "False");
}

void TAppSettings::SetInt(const std::string& key, std::int64_t value) {
    FAppSettingsProvider->SetValue(key, std::to_string(value));
}

void TAppSettings::SetString(const std::string& key, const std::string& value) {
    FAppSettingsProvider->SetValue(key, IsPasswordKey(key) ? ProtectString(value) : value);
}

void WriteStartupDefaults(TAppSettings& settings) {
    // Each default is written only when the value is empty, so user choices survive. For the
    // numbers, any non-empty text counts as set, even when not a number.
    if (settings.GetString(keys::DownloadDir).empty()) {
        // The user's download folder, made for the user alone when missing.
        const std::string folder = GetDownloadsFolder();
        if (!folder.empty()) {
            settings.SetString(keys::DownloadDir, folder);
            ::mkdir(folder.c_str(), 0700);  // an existing one stays as it is
        }
    }
    if (settings.GetString(keys::SndStartup).empty()) settings.SetString(keys::SndStartup, "success");
    if (settings.GetString(keys::SndTransferStarted).empty())
        settings.SetString(keys::SndTransferStarted, "camera_click");
    if (settings.GetString(keys::SndTransferFinished).empty())
        settings.SetString(keys::SndTransferFinished, "rollover");
    if (settings.GetString(keys::ChunkSize).empty()) settings.SetInt(keys::ChunkSize, DefaultChunkSize);
    if (settings.GetString(keys::ThreadsCount).empty()) settings.SetInt(keys::ThreadsCount, DefaultThreadsCount);
}

// The autorun entry is keyed by the application title; enabling it writes the current program
// path.
bool GetAutorun() { return AutorunEntryExists(ApplicationTitle); }

void SetAutorun(bool value) {
    if (value)
        WriteAutorunEntry(ApplicationTitle, ProgramPath());
    else
        DeleteAutorunEntry(ApplicationTitle);
}

}  // namespace brevant
