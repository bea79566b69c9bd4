#pragma once
// The transfer descriptor "qzo.info": which file the chunks make up, which codec
// encoded them and where each chunk's bytes belong.

#include <cstdint>
#include <deque>
#include <string>

namespace brevant {

inline constexpr const char* InfoFileName = "qzo.info";

// The value of Content for a tar of several files and folders.
inline constexpr const char* ContentTar = "tar";

struct TQzoChunk {
    std::string Name;         // the chunk's file name in the FTP account
    std::int64_t Offset = 0;  // where its decoded bytes begin in the source file
};

class TQzoInfoFile {
public:
    std::string FileName;  // without folder
    std::int64_t FileSize = 0;
    std::int64_t ChunkSize = 0;
    std::string Processor;  // codec name
    // What the file holds beyond its bytes: ContentTar for a tar of several
    // files and folders, empty for one file. Stored only when set, so that a
    // single file's descriptor reads as it always has; readers that do not
    // know the member ignore it and receive the tar as a file.
    std::string Content;

    bool IsTar() const { return Content == ContentTar; }

    std::int64_t ChunksCount() const { return static_cast<std::int64_t>(FChunks.size()); }
    // Appends an empty chunk; the reference stays valid as more are added.
    TQzoChunk& AddChunk();
    TQzoChunk& Chunk(std::int64_t index) { return FChunks.at(static_cast<std::size_t>(index)); }
    const TQzoChunk& Chunk(std::int64_t index) const { return FChunks.at(static_cast<std::size_t>(index)); }

private:
    std::deque<TQzoChunk> FChunks;
};

class IInfoFileStorage {
public:
    virtual ~IInfoFileStorage() = default;
    // Fills InfoFile from the text; false when the text is not a descriptor (then
    // InfoFile is left as it was). Never raises.
    virtual bool TryParse(const std::string& Content, TQzoInfoFile& InfoFile) = 0;
    // The descriptor's JSON text (ASCII only).
    virtual std::string Save(const TQzoInfoFile& InfoFile) = 0;
};

}  // namespace brevant
