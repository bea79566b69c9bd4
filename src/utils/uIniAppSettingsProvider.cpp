/*
 * Maps IAppSettingsProvider onto one section of one INI file, opening a fresh TIniFile for every
 * call, so each read parses the file again and each write goes through TIniFile's locked rewrite;
 * ReplaceValue compares and writes under that same lock.
 */
#include "utils/uIniAppSettingsProvider.h"

namespace brevant {

TIniAppSettingsProvider::TIniAppSettingsProvider(std::string fileName, std::string section)
    : FFileName(std::move(fileName)),
      FSection(std::move(section)) {
    RestrictToOwner(FFileName);
}

std::string TIniAppSettingsProvider::GetValue(const std::string& key, const std::string& defaultValue) {
    return TIniFile(FFileName).ReadString(FSection, key, defaultValue);
}

bool TIniAppSettingsProvider::ReplaceValue(const std::string& key, const std::string& expected,
                                           const std::string& value) {
    return TIniFile(FFileName).ReplaceString(FSection, key, expected, value);
}

void TIniAppSettingsProvider::SetValue(const std::string& key, const std::string& value) {
    TIniFile(FFileName).WriteString(FSection, key, value);
}

}  // namespace brevant
