#pragma once
// The failures of a transfer that a user can act on, by cause. Each keeps its
// cause in its message; none of them is a fault of the program.

#include "base/uExceptions.h"

namespace brevant {

// The password given for an encrypted transfer does not decode its chunks.
BREVANT_EXCEPTION(EWrongPassword, EUserError);

// What the service stores for a transfer cannot be used: the descriptor, its
// codec, or a chunk that does not decode to its place in the file.
BREVANT_EXCEPTION(EDamagedTransfer, EUserError);

// A transfer was started while another one still runs.
BREVANT_EXCEPTION(ETransferBusy, EUserError);

}  // namespace brevant
