#pragma once
// The pickup's descriptor step: qzo.info fetched with a bound, parsed, its
// codec found and its chunks checked against the file the service announced,
// before anything is written. Whatever is wrong with it is EDamagedTransfer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/uChunkProcessor.h"
#include "net/uFtpClient.h"
#include "transfer/uQzoInfoFile.h"

namespace brevant {

class TChunkProcessors;

// Some 45 bytes per chunk: 16 MiB list about 370,000 chunks, 1.8 TiB at the
// default chunk size.
inline constexpr std::int64_t MaxInfoFileBytes = 16 << 20;

// The most a stored chunk of `size` source bytes can take: zlib's worst case
// (stored blocks) and the cipher's final block, with room to spare.
inline std::int64_t MaxEncodedChunkBytes(std::int64_t size) { return size + size / 1024 + 1024; }

struct TPickupDescriptor {
    TQzoInfoFile Descriptor;
    std::string Bytes;                        // as the service stores it
    std::shared_ptr<IChunkProcerssor> Codec;  // the registry's shared instance
    std::vector<std::int64_t> ChunkSizes;     // each chunk's size, in descriptor order
};

// Fetches, parses and checks the descriptor through connection.
TPickupDescriptor FetchPickupDescriptor(IFtpConnection& connection, IInfoFileStorage& storage, TChunkProcessors& codecs,
                                        std::int64_t serviceFileSize);

// The chunks, sorted by offset, must cover 0..FileSize exactly once, cut as
// the sender cuts them, and the descriptor must describe the file the service
// announced. Returns each chunk's size, in descriptor order.
std::vector<std::int64_t> CheckChunkLayout(const TQzoInfoFile& descriptor, std::int64_t serviceFileSize);

}  // namespace brevant
