#pragma once
// The send's source step: the file opened and measured once (or the tar of
// several files listed and measured), and the reader that reads one chunk of
// it ahead of the slot that will send it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/uStreams.h"
#include "base/uTimeCounter.h"
#include "transfer/uChunkThread.h"
#include "transfer/uTarSource.h"

namespace brevant {

// What identifies the source's content: another program may write to a file
// we hold open.
struct TSourceStamp {
    std::int64_t Size = -1;
    std::int64_t ModifiedNs = 0;
    bool operator==(const TSourceStamp&) const = default;
};

TSourceStamp StampOf(const TFileStream& file);

// What a send reads, as it was when opened. Owned by the coordinator; the
// readers share the stream, one at a time and in order.
struct TSendSource {
    // The bytes sent: the file, or the tar of several files and folders.
    std::shared_ptr<TStream> Stream;
    // The one file of a single-file send (the same object as Stream); none for a tar.
    std::shared_ptr<TFileStream> File;
    // The tar of a send of several (the same object as Stream); none for one file.
    std::shared_ptr<TTarSource> Tar;
    TSourceStamp Stamp;     // of File
    std::int64_t Size = 0;  // measured once: the service charges for and the descriptor describes it
    std::string ShownName;  // the name without folder, as the user knows it ("Holiday.tar" for a tar)
};

// Opens the file to send for reading (a file in use asks the user; No ends
// the send silently) and measures it.
TSendSource OpenSendSource(const std::string& fileName);

// Lists and measures the tar of paths (files and folders): a file or folder
// that cannot be read fails here, before anything is sent (EUserError naming it).
TSendSource OpenSendTar(const std::vector<std::string>& paths);

// Raises the changed-file error when the source no longer is as it was
// opened. A tar checks each of its files itself, as it reads them.
void CheckSourceUnchanged(const TSendSource& source);

// Chunk buffers on their way back from the chunk threads to the reader: a
// chunk thread has no use for its source bytes once they are encoded.
class TChunkRooms {
public:
    void Give(std::vector<std::uint8_t> Room);
    // A returned buffer, or an empty one when none is waiting.
    std::vector<std::uint8_t> Take();
    // Called on every Give until reset; empty stops the calls.
    void SetOnGive(std::function<void()> OnGive);

private:
    std::mutex FLock;
    std::vector<std::vector<std::uint8_t>> FFree;
    std::function<void()> FOnGive;
};

// Reads one chunk of the source ahead of the slot that will send it.
class TChunkReader : public TChunkThread {
public:
    std::shared_ptr<TStream> Source;
    // Source itself when it is one file, whose stamp is checked here; none
    // for a tar, which checks its files itself.
    std::shared_ptr<TFileStream> File;
    std::int64_t Offset = 0;
    std::int64_t Size = 0;
    TMemoryStream Chunk;
    std::shared_ptr<ITimeCounter> TimeCounter;  // may be none
    // What the source looked like when opened; the read that ends at its end
    // finds it unchanged or fails with SourceChangedError.
    std::int64_t SourceSize = 0;
    std::int64_t SourceModifiedNs = 0;
    std::string SourceName;  // as the user knows it

    std::int64_t CountedProgress() const override { return 0; }

protected:
    void Execute() override;
    void ReleaseResources() override;
};

}  // namespace brevant
