#include "codecs/uLZipCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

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

struct TDeflater {
    z_stream S{};
    bool Open = false;
    ~TDeflater() {
        if (Open) deflateEnd(&S);
    }
};

struct TInflater {
    z_stream S{};
    bool Open = false;
    ~TInflater() {
        if (Open) inflateEnd(&S);
    }
};

[[noreturn]] void CompressionFailed(int status) { throw EZCompressionError(ZStatusText(status)); }
[[noreturn]] void DecompressionFailed(int status) { throw EZDecompressionError(ZStatusText(status)); }

}  // namespace

namespace {

// Output room that Deflate grows: Resize(n) makes n bytes available and returns
// where they start (earlier bytes kept).
template <typename TResize>
std::size_t Deflate(const std::uint8_t* data, std::size_t size, TResize Resize) {
    TDeflater z;
    int status = deflateInit2(&z.S, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) CompressionFailed(status);
    z.Open = true;

    std::size_t room = size <= MaxZPiece ? deflateBound(&z.S, static_cast<uLong>(size)) : size + size / 10 + 256;
    std::uint8_t* base = Resize(room);
    std::size_t inLeft = size;
    std::size_t produced = 0;
    z.S.next_in = const_cast<Bytef*>(data);
    for (;;) {
        if (z.S.avail_in == 0 && inLeft > 0) {
            z.S.avail_in = Piece(inLeft);
            inLeft -= z.S.avail_in;
        }
        if (produced == room) {
            room += std::max<std::size_t>(256, room / 8);
            base = Resize(room);
        }
        z.S.next_out = base + produced;
        z.S.avail_out = Piece(room - produced);
        uInt before = z.S.avail_out;
        status = deflate(&z.S, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
        produced += before - z.S.avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) CompressionFailed(status);
    }
    return produced;
}

}  // namespace

std::vector<std::uint8_t> ZCompressChunk(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    std::size_t produced = Deflate(data, size, [&out](std::size_t n) {
        out.resize(n);
        return out.data();
    });
    out.resize(produced);
    return out;
}

namespace {

// Output room that Inflate grows: Resize(n) makes n bytes available and returns
// where they start (earlier bytes kept).
template <typename TResize>
std::size_t Inflate(const std::uint8_t* data, std::size_t size, std::size_t limit, TResize Resize) {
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
            // Start at the input's length (enough for what does not compress), then double.
            std::size_t grow = room == 0 ? std::max<std::size_t>(size, 65536) : room;
            room = std::min(capacity, room + grow);
            base = Resize(room);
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
    return produced;
}

}  // namespace

std::vector<std::uint8_t> ZDecompressChunk(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    std::vector<std::uint8_t> out;
    std::size_t produced = Inflate(data, size, limit, [&out](std::size_t n) {
        out.resize(n);
        return out.data();
    });
    out.resize(produced);
    return out;
}

namespace {

// Runs a zlib pass with its output going to OutStream. A memory stream gets the
// bytes straight into its own memory: a second copy of every chunk in flight
// would cost as much memory as the chunks themselves. On failure the stream is
// left as it was.
template <typename TPass>
std::size_t RunIntoStream(TStream& InStream, TStream& OutStream, TPass pass) {
    auto* outMemory = dynamic_cast<TMemoryStream*>(&OutStream);
    if (!outMemory || outMemory == &InStream) {
        std::vector<std::uint8_t> out;
        std::size_t produced = pass([&out](std::size_t n) {
            out.resize(n);
            return out.data();
        });
        if (produced) OutStream.WriteBuffer(out.data(), produced);
        return produced;
    }
    std::int64_t position = OutStream.Position();
    std::int64_t oldSize = OutStream.GetSize();
    std::size_t produced = 0;
    try {
        produced = pass([&](std::size_t n) {
            std::int64_t end = position + static_cast<std::int64_t>(n);
            if (OutStream.GetSize() < end) OutStream.SetSize(end);
            return outMemory->Memory() + position;
        });
    } catch (...) {
        OutStream.SetSize(oldSize);
        OutStream.SetPosition(position);
        throw;
    }
    std::int64_t end = position + static_cast<std::int64_t>(produced);
    OutStream.SetSize(std::max(oldSize, end));
    OutStream.SetPosition(end);
    return produced;
}

}  // namespace

TLZipChunkProcessor::TLZipChunkProcessor(std::shared_ptr<ITimeCounter> timeCounter)
    : Log(CreateLogger("TLZipChunkProcessor")), FTimeCounter(std::move(timeCounter)) {}

void TLZipChunkProcessor::Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    std::size_t produced = 0;
    {
        TTimeScope timing(FTimeCounter, tgCompressing);
        if (Size < 0) CompressionFailed(Z_STREAM_ERROR);
        TChunkInput input = ReadChunkInput(InStream, Size);
        produced = RunIntoStream(InStream, OutStream,
                                 [&](auto resize) { return Deflate(input.Data, input.Size, resize); });
    }
    Log->Print("Compressed %d -> %d with LZip", Size, static_cast<std::int64_t>(produced));
}

void TLZipChunkProcessor::Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    std::size_t produced = 0;
    {
        TTimeScope timing(FTimeCounter, tgCompressing);
        if (Size < 0) DecompressionFailed(Z_STREAM_ERROR);
        TChunkInput input = ReadChunkInput(InStream, Size);
        produced = RunIntoStream(InStream, OutStream, [&](auto resize) {
            return Inflate(input.Data, input.Size, MaxDecodedChunkSize, resize);
        });
    }
    Log->Print("Decompressed %d -> %d with LZip", Size, static_cast<std::int64_t>(produced));
}

}  // namespace brevant
