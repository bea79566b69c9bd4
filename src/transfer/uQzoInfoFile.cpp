/*
 * Adds chunks to a deque, so earlier references stay valid.
 */
#include "transfer/uQzoInfoFile.h"

namespace brevant {

TQzoChunk& TQzoInfoFile::AddChunk() { return FChunks.emplace_back(); }

}  // namespace brevant
