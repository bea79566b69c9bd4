#pragma once
// The settings back end: one section of an INI file, read and written key by
// key, nothing kept between calls.

#include <string>

#include "utils/uAppSettings.h"
#include "utils/uIniFile.h"

namespace brevant {

class TIniAppSettingsProvider : public IAppSettingsProvider {
public:
    // Takes group and others' access away from an existing file (RestrictToOwner).
    TIniAppSettingsProvider(std::string fileName, std::string section);

    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    // Raises EInOutError "Unable to write to <file>" when the file cannot be written.
    void SetValue(const std::string& key, const std::string& value) override;
    bool ReplaceValue(const std::string& key, const std::string& expected, const std::string& value) override;

    const std::string& FileName() const { return FFileName; }
    const std::string& Section() const { return FSection; }

private:
    std::string FFileName;
    std::string FSection;
};

}  // namespace brevant
