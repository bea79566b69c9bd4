#include "codecs/uLZipCompressor.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "base/uTimeScope.h"

namespace brevant {

std::string ZStatusText(int status) {
    switch (status) {
        case Z_ERRNO: return "file error";
        case Z_STREAM_ERROR: return "stream error";
        case Z_DATA_ERROR: return "data error";
        case Z_MEM_ERROR: return "insufficient memory";
        case Z_BUF_ERROR: return "buffer error";
        case Z_VERSION_ERROR: return "incompatible version";
        default: return zError(status);
    }
}

namespace {

// zlib counts in 32-bit units; larger buffers are fed in pieces.
constexpr std::size_t MaxZPiece = UINT_MAX;

uInt Piece(std::size_t left) { return static_cast<uInt>(std::min(left, MaxZPiece)); }

struct TInflater {
    z_stream S{};
    bool Open = false;
    ~TInflater() {
        if (Open) inflateEnd(&S);
    }
};

struct TLibdeflateFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

[[noreturn]] void CompressionFailed(int status) { throw EZCompressionError(ZStatusText(status)); }
[[noreturn]] void DecompressionFailed(int status) { throw EZDecompressionError(ZStatusText(status)); }

// libdeflate writes an empty chunk as a stored block (11 bytes); a final fixed
// block holding only its end code is shorter and is what zlib has always written.
constexpr std::uint8_t EmptyStream[] = {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

}  // namespace

// Inflated bytes in memory of their own mapping: not zero-filled, committed
// only where written, and handed back to the system when released. Through the
// allocator, room this large would raise its threshold for mapping blocks of
// their own, and every chunk thread's arena would then keep chunk-sized blocks
// after use: a pickup held twice its buffers. Room that is large enough is
// kept for the next chunk: first writes to fresh pages cost more than the
// inflating itself on some machines.
class TInflated {
public:
    TInflated() = default;
    TInflated(const TInflated&) = delete;
    TInflated& operator=(const TInflated&) = delete;
    ~TInflated() { Release(); }

    std::uint8_t* Data() { return FData; }
    std::size_t Size() const { return FSize; }
    void SetSize(std::size_t size) { FSize = size; }
    // Room for n bytes; the first kept bytes survive.
    std::uint8_t* Resize(std::size_t n, std::size_t kept) {
        if (FData && n <= FRoom) return FData;
        void* next = mmap(nullptr, std::max<std::size_t>(n, 1), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (next == MAP_FAILED) DecompressionFailed(Z_MEM_ERROR);
        if (kept) std::memcpy(next, FData, kept);
        Release();
        FData = static_cast<std::uint8_t*>(next);
        FRoom = std::max<std::size_t>(n, 1);
        return FData;
    }

private:
    void Release() {
        if (FData) munmap(FData, FRoom);
        FData = nullptr;
    }

    std::uint8_t* FData = nullptr;
    std::size_t FRoom = 0;
    std::size_t FSize = 0;
};

namespace {

// Output room that Deflate fills: Resize(n) makes n bytes available and returns
// where they start. libdeflate at level 9 marks the stream with the
// maximum-compression flag (0x78 0xDA), as zlib's level 9 does.
template <typename TResize>
std::size_t Deflate(const std::uint8_t* data, std::size_t size, TResize Resize) {
    if (size == 0) {
        std::copy(std::begin(EmptyStream), std::end(EmptyStream), Resize(sizeof EmptyStream));
        return sizeof EmptyStream;
    }
    std::unique_ptr<libdeflate_compressor, TLibdeflateFree> compressor(libdeflate_alloc_compressor(9));
    if (!compressor) CompressionFailed(Z_MEM_ERROR);
    std::size_t room = libdeflate_zlib_compress_bound(compressor.get(), size);
    std::size_t produced = libdeflate_zlib_compress(compressor.get(), data, size, Resize(room), room);
    // The bound always fits; nothing is written when it does not.
    if (produced == 0) CompressionFailed(Z_BUF_ERROR);
    return produced;
}

// zlib's inflate of the first stream in the bytes. libdeflate only tells
// "bad data"; zlib tells a stream cut short ("buffer error") from a damaged one
// ("data error"), the texts users and logs have always seen.
void ZlibInflate(const std::uint8_t* data, std::size_t size, std::size_t limit, TInflated& out) {
    TInflater z;
    int status = inflateInit(&z.S);
    if (status != Z_OK) DecompressionFailed(status);
    z.Open = true;

    // Room for one byte past the limit tells "exactly at the limit" from "beyond it".
    const std::size_t capacity = limit == SIZE_MAX ? limit : limit + 1;
    std::size_t room = 0;
    std::size_t produced = 0;
    std::uint8_t* base = nullptr;
    std::size_t inLeft = size;
    z.S.next_in = const_cast<Bytef*>(data);
    for (;;) {
        if (z.S.avail_in == 0 && inLeft > 0) {
            z.S.avail_in = Piece(inLeft);
            inLeft -= z.S.avail_in;
        }
        if (produced == room) {
            if (room >= capacity) DecompressionFailed(Z_DATA_ERROR);
            std::size_t grow = room == 0 ? std::max<std::size_t>(size, 65536) : room;
            room = std::min(capacity, room + grow);
            base = out.Resize(room, produced);
        }
        z.S.next_out = base + produced;
        z.S.avail_out = Piece(room - produced);
        uInt before = z.S.avail_out;
        status = inflate(&z.S, Z_NO_FLUSH);
        produced += before - z.S.avail_out;
        if (produced > limit) DecompressionFailed(Z_DATA_ERROR);
        if (status == Z_STREAM_END) break;
        if (status == Z_NEED_DICT) DecompressionFailed(Z_DATA_ERROR);
        if (status == Z_OK) continue;
        // No progress although there is room: the input ended before the stream.
        if (status == Z_BUF_ERROR && z.S.avail_out > 0 && z.S.avail_in == 0 && inLeft == 0)
            DecompressionFailed(Z_BUF_ERROR);
        if (status != Z_BUF_ERROR) DecompressionFailed(status);
    }
    out.SetSize(produced);
}

// Inflates the first zlib stream in the bytes in one call, into room that grows
// from a first guess up to limit + 1 bytes; filling that means the stream holds
// more than limit bytes.
void Inflate(const std::uint8_t* data, std::size_t size, std::size_t limit, TInflated& out) {
    std::unique_ptr<libdeflate_decompressor, TLibdeflateFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) DecompressionFailed(Z_MEM_ERROR);
    const std::size_t capacity = limit == SIZE_MAX ? limit : limit + 1;
    // Room never written costs address space only, so a chunk's whole limit is
    // mapped at once: a guess that misses costs another pass, and a kept room
    // that grows chunk by chunk costs fresh pages. Beyond that, most chunks
    // shrink less than fourfold.
    constexpr std::size_t MinRoom = 1 << 20;
    std::size_t room = capacity <= MaxDecodedChunkSize + 1
                           ? capacity
                           : std::min(capacity, size > SIZE_MAX / 4 ? SIZE_MAX : std::max(MinRoom, size * 4));
    for (;;) {
        std::size_t used = 0;
        std::size_t produced = 0;
        libdeflate_result result =
            libdeflate_zlib_decompress_ex(decompressor.get(), data, size, out.Resize(room, 0), room, &used, &produced);
        if (result == LIBDEFLATE_SUCCESS) {
            if (produced > limit) DecompressionFailed(Z_DATA_ERROR);
            out.SetSize(produced);
            return;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) break;
        if (room >= capacity) DecompressionFailed(Z_DATA_ERROR);
        room = room > capacity / 4 ? capacity : room * 4;
    }
    ZlibInflate(data, size, limit, out);
}

}  // namespace

struct TChunkRooms {
    TInflated Inflated;
    TInflated Staging;
};

namespace {

thread_local TChunkRooms* ScopedRooms = nullptr;

// The rooms of the thread's TInflateRoomScope, or one pair per thread, kept
// while the thread decodes chunk after chunk and released when it ends;
// nothing outlives the call but the memory.
TChunkRooms& ThreadRooms() {
    if (ScopedRooms) return *ScopedRooms;
    thread_local TChunkRooms rooms;
    return rooms;
}

TInflated& ThreadRoom() { return ThreadRooms().Inflated; }

}  // namespace

std::uint8_t* StagingRoom(std::size_t n) {
    // Mapped for the largest stored chunk at once, like the inflate room: room
    // never written costs address space only, and one that grew chunk by
    // chunk would take fresh pages each time.
    constexpr std::size_t MinRoom = MaxDecodedChunkSize + (1 << 20);
    TInflated& room = ThreadRooms().Staging;
    room.Resize(std::max(n, MinRoom), 0);
    return room.Data();
}

TInflateRoom::TInflateRoom() : FRoom(std::make_unique<TChunkRooms>()) {}
TInflateRoom::~TInflateRoom() = default;
TInflateRoom::TInflateRoom(TInflateRoom&&) noexcept = default;
TInflateRoom& TInflateRoom::operator=(TInflateRoom&&) noexcept = default;

TInflateRoomScope::TInflateRoomScope(TInflateRoom& room) : FPrevious(ScopedRooms) { ScopedRooms = room.FRoom.get(); }
TInflateRoomScope::~TInflateRoomScope() { ScopedRooms = FPrevious; }

std::vector<std::uint8_t> ZCompressChunk(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    std::size_t produced = Deflate(data, size, [&out](std::size_t n) {
        out.resize(n);
        return out.data();
    });
    out.resize(produced);
    return out;
}

std::vector<std::uint8_t> ZDecompressChunk(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    TInflated& out = ThreadRoom();
    Inflate(data, size, limit, out);
    return std::vector<std::uint8_t>(out.Data(), out.Data() + out.Size());
}

namespace {

// Where a chunk is encoded to: straight into OutStream's own memory when it is
// a memory stream (a second copy of every chunk in flight would cost as much
// memory as the chunks themselves), into a buffer of its own otherwise. The
// stream takes its final size only in Commit, once the bytes are final: a
// memory stream lets go of room it has no use for when its size is set.
class TEncodeTarget {
public:
    TEncodeTarget(TStream& InStream, TStream& OutStream)
        : FOut(OutStream),
          FMemory(dynamic_cast<TMemoryStream*>(&OutStream)),
          FPosition(OutStream.Position()),
          FOldSize(OutStream.GetSize()) {
        if (FMemory == &InStream) FMemory = nullptr;
    }

    // Room for n bytes at the stream's position.
    std::uint8_t* Resize(std::size_t n) {
        FRoom = n;
        if (!FMemory) {
            FOwn.resize(n);
            return FOwn.data();
        }
        const std::int64_t end = FPosition + static_cast<std::int64_t>(n);
        if (FOut.GetSize() < end) FOut.SetSize(end);
        return Data();
    }
    std::uint8_t* Data() { return FMemory ? FMemory->Memory() + FPosition : FOwn.data(); }
    std::size_t Room() const { return FRoom; }

    // The first size bytes are the chunk.
    void Commit(std::size_t size) {
        if (!FMemory) {
            if (size) FOut.WriteBuffer(FOwn.data(), size);
            return;
        }
        const std::int64_t end = FPosition + static_cast<std::int64_t>(size);
        FOut.SetSize(std::max(FOldSize, end));
        FOut.SetPosition(end);
    }
    // Leaves the stream as it was.
    void Abandon() {
        if (!FMemory) return;
        FOut.SetSize(FOldSize);
        FOut.SetPosition(FPosition);
    }

private:
    TStream& FOut;
    TMemoryStream* FMemory;
    const std::int64_t FPosition;
    const std::int64_t FOldSize;
    std::vector<std::uint8_t> FOwn;
    std::size_t FRoom = 0;
};

}  // namespace

namespace {

// Inflates into the thread's room, then writes at OutStream's position. The
// input is wholly read before the first write, so it may be OutStream's own memory.
std::size_t InflateIntoStream(const std::uint8_t* data, std::size_t size, TStream& OutStream) {
    TInflated& out = ThreadRoom();
    Inflate(data, size, MaxDecodedChunkSize, out);
    const std::size_t produced = out.Size();
    auto* outMemory = dynamic_cast<TMemoryStream*>(&OutStream);
    if (outMemory && OutStream.Position() == OutStream.GetSize()) {
        // Appending copies once; a stream write would zero-fill the room first.
        auto& bytes = outMemory->Bytes();
        bytes.insert(bytes.end(), out.Data(), out.Data() + produced);
        OutStream.SetPosition(OutStream.GetSize());
    } else if (produced) {
        OutStream.WriteBuffer(out.Data(), produced);
    }
    return produced;
}

}  // namespace

TLZipChunkProcessor::TLZipChunkProcessor(std::shared_ptr<ITimeCounter> timeCounter)
    : Log(CreateLogger("TLZipChunkProcessor")),
      FTimeCounter(std::move(timeCounter)) {}

void TLZipChunkProcessor::Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    EncodeSealed(InStream, OutStream, Size, 0, nullptr);
}

void TLZipChunkProcessor::EncodeSealed(TStream& InStream, TStream& OutStream, std::int64_t Size, std::size_t extraRoom,
                                       const TSeal& seal) {
    TEncodeTarget target(InStream, OutStream);
    std::size_t produced = 0;
    try {
        {
            TTimeScope timing(FTimeCounter, tgCompressing);
            if (Size < 0) CompressionFailed(Z_STREAM_ERROR);
            TChunkInput input = ReadChunkInput(InStream, Size);
            produced = Deflate(input.Data, input.Size, [&](std::size_t n) { return target.Resize(n + extraRoom); });
        }
        Log->Print("Compressed %d -> %d with LZip", Size, static_cast<std::int64_t>(produced));
        if (seal) produced = seal(target.Data(), produced, target.Room());
    } catch (...) {
        target.Abandon();
        throw;
    }
    target.Commit(produced);
}

void TLZipChunkProcessor::Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    std::size_t produced = 0;
    {
        TTimeScope timing(FTimeCounter, tgCompressing);
        if (Size < 0) DecompressionFailed(Z_STREAM_ERROR);
        TChunkInput input = ReadChunkInput(InStream, Size);
        produced = InflateIntoStream(input.Data, input.Size, OutStream);
    }
    Log->Print("Decompressed %d -> %d with LZip", Size, static_cast<std::int64_t>(produced));
}

void TLZipChunkProcessor::DecodeBytes(const std::uint8_t* data, std::size_t size, TStream& OutStream) {
    std::size_t produced = 0;
    {
        TTimeScope timing(FTimeCounter, tgCompressing);
        produced = InflateIntoStream(data, size, OutStream);
    }
    Log->Print("Decompressed %d -> %d with LZip", static_cast<std::int64_t>(size), static_cast<std::int64_t>(produced));
}

}  // namespace brevant
