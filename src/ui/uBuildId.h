#pragma once
// The commit the program was configured from: 40 lower-case hexadecimal
// digits, or 40 zeros outside a git checkout.

namespace brevant {

#ifdef BREVANT_BUILD_ID
inline constexpr const char* BuildId = BREVANT_BUILD_ID;
#else
inline constexpr const char* BuildId = "0000000000000000000000000000000000000000";
#endif

}  // namespace brevant
