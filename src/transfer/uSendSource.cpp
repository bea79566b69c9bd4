/*
 * Opens the bytes a send reads: one file, stamped by its size and modification time, or a tar of
 * several paths. TChunkReader reads one chunk into memory in 1 MiB pieces, checking the stop
 * request between pieces. On the chunk that ends the file, or on a short read, it compares the
 * stamp again. Otherwise it asks the kernel to prefetch the next chunk. TChunkRooms is a locked
 * stack of buffers that chunk threads give back for reuse.
 */
#include "transfer/uSendSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/uExceptions.h"
#include "base/uTimeScope.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

// Pieces of a chunk read between two looks at the stop request.
constexpr std::int64_t ReadPiece = 1 << 20;

}  // namespace

TSourceStamp StampOf(const TFileStream& file) {
    struct stat st {};
    // A failed fstat yields the default stamp (Size -1), which differs from any stamp fstat
    // produced.
    if (::fstat(file.Handle(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TSendSource OpenSendSource(const std::string& fileName) {
    TSendSource source;
    source.File = OpenFileWithRetry(fileName, TFileMode::fmOpenRead);
    source.Stream = source.File;
    ::posix_fadvise(source.File->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    source.Stamp = StampOf(*source.File);
    source.Size = source.File->GetSize();
    source.ShownName = std::filesystem::path(fileName).filename().string();
    return source;
}

TSendSource OpenSendTar(const std::vector<std::string>& paths) {
    TSendSource source;
    source.Tar = std::make_shared<TTarSource>(paths);
    source.Stream = source.Tar;
    source.Size = source.Tar->GetSize();
    source.ShownName = source.Tar->Name();
    return source;
}

void CheckSourceUnchanged(const TSendSource& source) {
    // A tar has no File, so only a single-file send is checked here.
    if (source.File && !(StampOf(*source.File) == source.Stamp)) throw SourceChangedError(source.ShownName);
}

// --- TChunkRooms -------------------------------------------------------------

void TChunkRooms::Give(std::vector<std::uint8_t> Room) {
    std::lock_guard<std::mutex> lock(FLock);
    FFree.push_back(std::move(Room));
    // The callback runs under FLock, so it must not call Give, Take or SetOnGive, which would
    // deadlock on the non-recursive mutex.
    if (FOnGive) FOnGive();
}

std::vector<std::uint8_t> TChunkRooms::Take() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FFree.empty()) return {};
    auto room = std::move(FFree.back());
    FFree.pop_back();
    return room;
}

void TChunkRooms::SetOnGive(std::function<void()> OnGive) {
    std::lock_guard<std::mutex> lock(FLock);
    FOnGive = std::move(OnGive);
}

// --- TChunkReader ------------------------------------------------------------

void TChunkReader::Execute() {
    TTimeScope disk(TimeCounter, tgDiskIO);
    const TSourceStamp opened{SourceSize, SourceModifiedNs};
    Chunk.Clear();
    // Sized up front so each piece is read straight into the chunk's memory.
    Chunk.SetSize(Size);
    try {
        for (std::int64_t done = 0; done < Size;) {
            if (StopRequested()) throw EAbort("Operation aborted");
            const std::int64_t piece = std::min(ReadPiece, Size - done);
            // Positioned before every piece because the readers share one stream.
            Source->SetPosition(Offset + done);
            Source->ReadBuffer(Chunk.Memory() + done, static_cast<std::size_t>(piece));
            done += piece;
        }
    } catch (const EStreamError&) {
        // A file cut short reads short.
        if (File && !(StampOf(*File) == opened)) throw SourceChangedError(SourceName);
        throw;
    }
    if (!File) return;
    const std::int64_t end = Offset + Size;
    // Example: SourceSize 10 MiB, Offset 8 MiB, Size 2 MiB ends at 10 and is checked. Offset 0,
    // Size 4 MiB instead prefetches min(4, 6) = 4 MiB from 4 MiB.
    if (end == SourceSize) {
        if (!(StampOf(*File) == opened)) throw SourceChangedError(SourceName);
    } else {
        // The kernel fetches the next chunk from the disk before it is asked for.
        ::posix_fadvise(File->Handle(), static_cast<off_t>(end), static_cast<off_t>(std::min(Size, SourceSize - end)),
                        POSIX_FADV_WILLNEED);
    }
}

// Assigning an empty stream frees the chunk's memory.
void TChunkReader::ReleaseResources() { Chunk = TMemoryStream(); }

}  // namespace brevant
