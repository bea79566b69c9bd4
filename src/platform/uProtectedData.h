#pragma once
// Secrets kept in the settings file in a form only the current user can read
// back. On Linux the form is "enc1:" + base64(nonce | AES-256-GCM ciphertext |
// tag) under a per-user random key kept outside the settings folder (beside the
// settings only when BREVANT_HOME names one folder for everything).

#include <string>

namespace brevant {

inline constexpr const char* ProtectedPrefix = "enc1:";

// Environment variable that names the key file instead of the default:
// $BREVANT_HOME/key when that is set, else $XDG_DATA_HOME/brevant/key
// (~/.local/share/brevant/key).
inline constexpr const char* KeyFileVariable = "BREVANT_KEY_FILE";

// Empty when there is no home folder to keep it in.
std::string ProtectedKeyFilePath();

// The protected form of `plain`; an empty text stays empty.
std::string ProtectString(const std::string& plain);

// True when `stored` is a protected form of this user's (with `plain` set),
// or plain text without the prefix (returned as it stands). False when it
// carries the prefix but does not decrypt; `plain` is then empty.
bool UnprotectString(const std::string& stored, std::string& plain);

}  // namespace brevant
