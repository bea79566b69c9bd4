#pragma once
// The compression codec "LZip (default)": one zlib stream per chunk.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "base/uTimeCounter.h"
#include "codecs/uChunkProcessor.h"

namespace brevant {

// zlib failures; the message is zlib's text for the status ("data error", ...).
BREVANT_EXCEPTION(EZLibError, Exception);
BREVANT_EXCEPTION(EZCompressionError, EZLibError);
BREVANT_EXCEPTION(EZDecompressionError, EZLibError);

// zlib's text for a status code.
std::string ZStatusText(int status);

// No sender makes a larger chunk (the upper bound of the chunk-size setting), so
// a stored chunk that inflates beyond it is damaged or hostile.
inline constexpr std::size_t MaxDecodedChunkSize = 52428800;

// One zlib stream of the bytes, compressed at level 9 by libdeflate (header
// 0x78 0xDA; any inflater reads it). Raises EZCompressionError.
std::vector<std::uint8_t> ZCompressChunk(const std::uint8_t* data, std::size_t size);

// Inflates the first zlib stream in the bytes, whatever made it; what follows it
// is ignored. More than limit bytes of output fail with "data error". Raises
// EZDecompressionError with zlib's text for the failure.
std::vector<std::uint8_t> ZDecompressChunk(const std::uint8_t* data, std::size_t size,
                                           std::size_t limit = MaxDecodedChunkSize);

struct TChunkRooms;

// Memory to inflate chunk after chunk into, kept by its owner rather than by
// the thread: a pickup runs each chunk on a thread of its own, and fresh pages
// for every chunk cost more than the inflating itself on some machines. It also
// keeps the staging room (see StagingRoom).
class TInflateRoom {
public:
    TInflateRoom();
    ~TInflateRoom();
    TInflateRoom(TInflateRoom&&) noexcept;
    TInflateRoom& operator=(TInflateRoom&&) noexcept;

private:
    friend class TInflateRoomScope;
    std::unique_ptr<TChunkRooms> FRoom;
};

// While it lasts, chunks this thread inflates go into the room.
class TInflateRoomScope {
public:
    explicit TInflateRoomScope(TInflateRoom& room);
    ~TInflateRoomScope();
    TInflateRoomScope(const TInflateRoomScope&) = delete;
    TInflateRoomScope& operator=(const TInflateRoomScope&) = delete;

private:
    TChunkRooms* FPrevious;
};

// Kept memory for what a codec makes on the way to inflating or writing it (a
// decrypted chunk): the staging room of the thread's TInflateRoomScope, else
// one per thread. Room for n bytes, not zero-filled; it holds until the
// thread's next call.
std::uint8_t* StagingRoom(std::size_t n);

class TLZipChunkProcessor : public IChunkProcerssor {
public:
    // timeCounter: where the compressing time goes; empty, nothing is timed.
    explicit TLZipChunkProcessor(std::shared_ptr<ITimeCounter> timeCounter = nullptr);
    std::string GetName() override { return LZipProcessorName; }
    void Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) override;
    void Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) override;
    // Turns the zlib stream in data (size bytes, room bytes available) into
    // what is stored, in place, and returns its length.
    using TSeal = std::function<std::size_t(std::uint8_t* data, std::size_t size, std::size_t room)>;
    // Encode with one more step on the zlib stream where it lies, before the
    // output takes its final size (the encrypting codec's cipher): extraRoom
    // bytes more are kept for it.
    void EncodeSealed(TStream& InStream, TStream& OutStream, std::int64_t Size, std::size_t extraRoom,
                      const TSeal& seal);
    // Decode of a stream the caller already holds in memory (the combined
    // codec's decrypted chunk): inflated into the thread's room, then written
    // to OutStream at its position.
    void DecodeBytes(const std::uint8_t* data, std::size_t size, TStream& OutStream);

private:
    std::shared_ptr<ILogger> Log;
    std::shared_ptr<ITimeCounter> FTimeCounter;
};

}  // namespace brevant
