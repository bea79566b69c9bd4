#pragma once
// The commit the program was configured from: 40 lower-case hexadecimal
// digits, or 40 zeros outside a git checkout. Written at configure time into
// one small source file, so a new commit rebuilds only that file.

namespace brevant {

extern const char* const BuildId;

}  // namespace brevant
