#include "codecs/uLZipCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "core/uServiceRegistry.h"
#include "core/uTimeCounter.h"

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

std::shared_ptr<ITimeCounter> TimeCounter() { return Registry().TimeCounter; }

}  // namespace

std::vector<std::uint8_t> ZCompressChunk(const std::uint8_t* data, std::size_t size) {
    TDeflater z;
    int status = deflateInit2(&z.S, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) CompressionFailed(status);
    z.Open = true;

    std::vector<std::uint8_t> out;
    std::size_t bound = size <= MaxZPiece ? deflateBound(&z.S, static_cast<uLong>(size)) : size + size / 10 + 256;
    out.resize(bound);
    std::size_t inLeft = size;
    std::size_t produced = 0;
    z.S.next_in = const_cast<Bytef*>(data);
    for (;;) {
        if (z.S.avail_in == 0 && inLeft > 0) {
            z.S.avail_in = Piece(inLeft);
            inLeft -= z.S.avail_in;
        }
        if (produced == out.size()) out.resize(out.size() + std::max<std::size_t>(256, out.size() / 8));
        z.S.next_out = out.data() + produced;
        z.S.avail_out = Piece(out.size() - produced);
        uInt before = z.S.avail_out;
        status = deflate(&z.S, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
        produced += before - z.S.avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) CompressionFailed(status);
    }
    out.resize(produced);
    return out;
}

std::vector<std::uint8_t> ZDecompressChunk(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    TInflater z;
    int status = inflateInit(&z.S);
    if (status != Z_OK) DecompressionFailed(status);
    z.Open = true;

    std::vector<std::uint8_t> out;
    // Room for one byte past the limit tells "exactly at the limit" from "beyond it".
    const std::size_t capacity = limit == SIZE_MAX ? limit : limit + 1;
    std::size_t produced = 0;
    std::size_t inLeft = size;
    z.S.next_in = const_cast<Bytef*>(data);
    for (;;) {
        if (z.S.avail_in == 0 && inLeft > 0) {
            z.S.avail_in = Piece(inLeft);
            inLeft -= z.S.avail_in;
        }
        if (produced == out.size()) {
            if (out.size() >= capacity) DecompressionFailed(Z_DATA_ERROR);
            std::size_t grow = std::max<std::size_t>({(size + 255) / 256 * 256, out.size(), 4096});
            out.resize(std::min(capacity, out.size() + grow));
        }
        z.S.next_out = out.data() + produced;
        z.S.avail_out = Piece(out.size() - produced);
        uInt before = z.S.avail_out;
        uInt inBefore = z.S.avail_in;
        status = inflate(&z.S, Z_NO_FLUSH);
        produced += before - z.S.avail_out;
        if (produced > limit) DecompressionFailed(Z_DATA_ERROR);
        if (status == Z_STREAM_END) break;
        if (status == Z_NEED_DICT) DecompressionFailed(Z_DATA_ERROR);
        if (status == Z_OK) continue;
        if (status == Z_BUF_ERROR) {
            // No progress with room left and no input left: the stream ends early.
            bool progress = z.S.avail_in != inBefore || z.S.avail_out != before;
            if (z.S.avail_out > 0 && z.S.avail_in == 0 && inLeft == 0 && !progress) DecompressionFailed(Z_BUF_ERROR);
            continue;
        }
        DecompressionFailed(status);
    }
    out.resize(produced);
    return out;
}

TLZipChunkProcessor::TLZipChunkProcessor() : Log(CreateLogger("TLZipChunkProcessor")) {}

void TLZipChunkProcessor::Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    auto counter = TimeCounter();
    TTimePart part;
    if (counter) counter->Start(tgCompressing, part);
    if (Size < 0) CompressionFailed(Z_STREAM_ERROR);
    std::vector<std::uint8_t> compressed;
    {
        TChunkInput input = ReadChunkInput(InStream, Size);
        compressed = ZCompressChunk(input.Data, input.Size);
    }
    if (!compressed.empty()) OutStream.WriteBuffer(compressed.data(), compressed.size());
    if (counter) counter->Stop(part);
    Log->Print("Compressed %d -> %d with LZip", Size, static_cast<std::int64_t>(compressed.size()));
}

void TLZipChunkProcessor::Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    auto counter = TimeCounter();
    TTimePart part;
    if (counter) counter->Start(tgCompressing, part);
    if (Size < 0) DecompressionFailed(Z_STREAM_ERROR);
    std::vector<std::uint8_t> plain;
    {
        TChunkInput input = ReadChunkInput(InStream, Size);
        plain = ZDecompressChunk(input.Data, input.Size);
    }
    if (!plain.empty()) OutStream.WriteBuffer(plain.data(), plain.size());
    if (counter) counter->Stop(part);
    Log->Print("Decompressed %d -> %d with LZip", Size, static_cast<std::int64_t>(plain.size()));
}

}  // namespace brevant
