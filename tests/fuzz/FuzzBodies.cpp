/*
 * Property checks for one fuzz input. InfoFileInput parses the bytes as a JSON descriptor. When
 * they parse, saving must give ASCII only, parse back to an equal descriptor and save identically
 * a second time. CodecInput decodes the bytes with the LZip, AES-256 and combined codecs, where
 * only zlib and cipher exceptions count as an allowed failure. It also bounds the decoded size,
 * and for inputs of at most 4096 bytes requires encode then decode to return the input. The codecs
 * sit in one function-local static with fixed passwords that every call shares, and a broken
 * property prints to stderr and aborts.
 */
#include "FuzzBodies.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"
#include "transfer/uJSONInfoFileStorage.h"

namespace brevant::fuzz {

namespace {

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// Compares the fields a save and parse must keep: the chunk lists must have the same count and the
// same name and offset at each index.
bool Same(const TQzoInfoFile& a, const TQzoInfoFile& b) {
    if (a.FileName != b.FileName || a.FileSize != b.FileSize || a.ChunkSize != b.ChunkSize ||
        a.Processor != b.Processor || a.ChunksCount() != b.ChunksCount())
        return false;
    for (std::int64_t i = 0; i < a.ChunksCount(); ++i)
        if (a.Chunk(i).Name != b.Chunk(i).Name || a.Chunk(i).Offset != b.Chunk(i).Offset) return false;
    return true;
}

struct TCodecs {
    TLZipChunkProcessor LZip;
    TAES256Encryptor AES;
    TLZipAES256Processor Combined;
    TCodecs() {
        AES.SetPassword("fuzz");
        Combined.SetPassword("fuzz");
    }
};

// Built on first use and reused, so the passwords are set once rather than per input.
TCodecs& Codecs() {
    static TCodecs codecs;
    return codecs;
}

}  // namespace

void InfoFileInput(const std::uint8_t* data, std::size_t size) {
    TJSONInfoFileStorage storage;
    std::string content(reinterpret_cast<const char*>(data), size);
    TQzoInfoFile info;
    if (!storage.TryParse(content, info)) return;
    std::string saved = storage.Save(info);
    // Every byte of the saved text must be 7-bit ASCII.
    for (char c : saved)
        if (static_cast<unsigned char>(c) > 127) Broken("non-ASCII in a saved descriptor");
    TQzoInfoFile back;
    if (!storage.TryParse(saved, back)) Broken("a saved descriptor does not parse");
    if (!Same(info, back)) Broken("save and parse changed the descriptor");
    // Saving the reparsed descriptor must give the same bytes, so the saved form is stable after
    // one round.
    if (storage.Save(back) != saved) Broken("saving twice differs");
}

void CodecInput(const std::uint8_t* data, std::size_t size) {
    auto& codecs = Codecs();
    IChunkProcerssor* all[] = {&codecs.LZip, &codecs.AES, &codecs.Combined};
    std::vector<std::uint8_t> bytes(data, data + size);
    for (IChunkProcerssor* codec : all) {
        TMemoryStream in(bytes), out;
        try {
            // The whole input is passed as one chunk of its full length.
            codec->Decode(in, out, static_cast<std::int64_t>(size));
        } catch (const EZLibError&) {
            continue;
        } catch (const ECipherException&) {
            continue;
        }
        if (static_cast<std::size_t>(out.GetSize()) > MaxDecodedChunkSize) Broken("decoded past the largest chunk");
        // AES output must be shorter than the input by 1 to 31 bytes. For example, a 48-byte input
        // must decode to between 17 and 47 bytes.
        if (codec == &codecs.AES &&
            (out.GetSize() >= static_cast<std::int64_t>(size) || size - static_cast<std::size_t>(out.GetSize()) > 31))
            Broken("AES-256 output length off the framing");
    }
    // Only inputs of up to 4096 bytes go through the encode and decode round trip, once per codec.
    if (size <= 4096) {
        for (IChunkProcerssor* codec : all) {
            TMemoryStream in(bytes), stored, back;
            codec->Encode(in, stored, static_cast<std::int64_t>(size));
            // Rewinds the encoded stream so that Decode reads it from the start.
            stored.SetPosition(0);
            codec->Decode(stored, back, stored.GetSize());
            if (back.Bytes() != bytes) Broken("round trip changed the chunk");
        }
    }
}

}  // namespace brevant::fuzz
