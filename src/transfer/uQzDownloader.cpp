#include "transfer/uQzDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uTimeScope.h"
#include "net/uIndyUtils.h"
#include "platform/uPlatform.h"
#include "transfer/uChunkSlotPool.h"
#include "transfer/uPickupJournal.h"
#include "transfer/uQzoInfoFile.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uUserInteractions.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

// Some 45 bytes per chunk: 16 MiB list about 370,000 chunks, 1.8 TiB at the
// default chunk size.
constexpr std::int64_t MaxInfoFileBytes = 16 << 20;

// The most a stored chunk of `size` source bytes can take: zlib's worst case
// (stored blocks) and the cipher's final block, with room to spare.
std::int64_t MaxEncodedChunkBytes(std::int64_t size) { return size + size / 1024 + 1024; }

EUserError DamagedDescriptor(const std::string& why) {
    return EUserError("The transfer's info file is damaged: " + why);
}

// Before anything is written: the chunks, sorted by offset, must cover
// 0..FileSize exactly once, cut as the sender cuts them, and the
// descriptor must describe the file the service announced. Returns each
// chunk's size, in descriptor order.
std::vector<std::int64_t> CheckChunkLayout(const TQzoInfoFile& descriptor, std::int64_t serviceFileSize) {
    const std::int64_t fileSize = descriptor.FileSize;
    if (fileSize != serviceFileSize)
        throw DamagedDescriptor(
            fmt::sprintf("it describes a file of %d bytes, the service one of %d bytes", fileSize, serviceFileSize));
    if (fileSize < 0) throw DamagedDescriptor("the file size is negative");
    const std::int64_t count = descriptor.ChunksCount();
    if (count > 0 && (descriptor.ChunkSize < 1 || descriptor.ChunkSize > MaxChunkSize))
        throw DamagedDescriptor(fmt::sprintf("its chunk size %d is not possible", descriptor.ChunkSize));
    std::set<std::string> names;
    std::vector<std::int64_t> order;
    for (std::int64_t k = 0; k < count; ++k) {
        const TQzoChunk& chunk = descriptor.Chunk(k);
        if (!names.insert(chunk.Name).second)
            throw DamagedDescriptor(fmt::sprintf("chunk \"%s\" is listed twice", chunk.Name));
        if (chunk.Offset < 0 || chunk.Offset >= fileSize)
            throw DamagedDescriptor(fmt::sprintf("chunk \"%s\" does not fit in the file", chunk.Name));
        order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return descriptor.Chunk(a).Offset < descriptor.Chunk(b).Offset;
    });
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(count));
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const TQzoChunk& chunk = descriptor.Chunk(order[i]);
        if (chunk.Offset > covered)
            throw DamagedDescriptor(fmt::sprintf("no chunk holds bytes %d to %d (before chunk \"%s\")", covered,
                                                 chunk.Offset - 1, chunk.Name));
        const bool last = i + 1 == order.size();
        const std::int64_t end = last ? fileSize : descriptor.Chunk(order[i + 1]).Offset;
        const std::int64_t size = end - chunk.Offset;
        // The sender cuts every chunk but the last at exactly the chunk size.
        if (size > descriptor.ChunkSize)
            throw DamagedDescriptor(fmt::sprintf("no chunk holds bytes %d to %d (after chunk \"%s\")",
                                                 chunk.Offset + descriptor.ChunkSize, end - 1, chunk.Name));
        if (!last && size < descriptor.ChunkSize)
            throw DamagedDescriptor(
                fmt::sprintf("chunk \"%s\" overlaps chunk \"%s\"", chunk.Name, descriptor.Chunk(order[i + 1]).Name));
        sizes[static_cast<std::size_t>(order[i])] = size;
        covered = end;
    }
    if (covered != fileSize)
        throw DamagedDescriptor(fmt::sprintf("no chunk holds bytes %d to %d", covered, fileSize - 1));
    return sizes;
}

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    auto cb = std::filesystem::weakly_canonical(b, ec);
    if (ec) return false;
    return ca == cb;
}

// The download folder, the user's download folder, the home folder: the
// first that is not the data folder, whose Settings.ini and Deployment.ini
// a sender must never be able to replace.
std::string TargetFolder(const std::string& downloadDir, const std::shared_ptr<ILogger>& log) {
    const char* home = std::getenv("HOME");
    const std::string dataFolder = DataFolder();
    for (const std::string& folder : {downloadDir, GetDownloadsFolder(), std::string(home ? home : "")}) {
        if (folder.empty()) continue;
        if (SameFolder(folder, dataFolder)) {
            log->Print("Not downloading into the data folder %s", folder);
            continue;
        }
        return WithTrailingSeparator(folder);
    }
    throw EUserError("There is no folder to download into: please choose a download folder in the settings.");
}

// The free space of the folder's file system; -1 when it cannot be told.
std::int64_t FreeSpace(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

// Takes the file's whole size on the disk at once, so that a full disk shows
// before any chunk is fetched. Where the file system cannot reserve space, the
// file is filled with 0xFF instead.
void ClaimSpace(TFileStream& file, std::int64_t size) {
    if (size <= 0) return;
    // fallocate rather than posix_fallocate: the C library's fallback for
    // file systems without it writes a byte per block, which the fill does better.
    if (::fallocate(file.Handle(), 0, 0, static_cast<off_t>(size)) == 0) return;
    const int err = errno;
    if (err != EOPNOTSUPP && err != EINVAL && err != ENOSYS)
        throw EWriteError("Write error on \"" + file.FileName() + "\": " + std::strerror(err));
    file.SetPosition(0);
    PreFillStream(file, size);
}

// The partial file and journal of one pickup. However the pickup ends
// before its file is complete, the chunks on the disk stay with their journal
// for the next pickup of the same code; a pickup that has none leaves nothing.
class TPickupFiles {
public:
    TPickupFiles(std::string partialName, std::string journalName, std::shared_ptr<ILogger> log,
                 std::function<void(const std::string&)> onKept)
        : PartialName(std::move(partialName)),
          JournalName(std::move(journalName)),
          FLog(std::move(log)),
          FOnKept(std::move(onKept)) {}
    TPickupFiles(const TPickupFiles&) = delete;
    TPickupFiles& operator=(const TPickupFiles&) = delete;

    ~TPickupFiles() {
        // Only names this pickup opened: never another one's partial file.
        if (Complete || !Partial) return;
        Partial.reset();
        const bool journaled = Journal != nullptr;
        Journal.reset();
        try {
            if (journaled && WrittenCount > 0 && !KeepNothing) {
                FOnKept(fmt::sprintf("kept %d of %d chunks; pick up the same code again to continue", WrittenCount,
                                     static_cast<std::int64_t>(Written.size())));
                return;
            }
            ::unlink(JournalName.c_str());
            if (::unlink(PartialName.c_str()) == 0) FLog->Print("The unfinished file %s is removed", PartialName);
        } catch (...) {
        }
    }

    // Takes up what an earlier pickup left at the names when it is this
    // pickup's and intact; Why says why not otherwise.
    bool Resume(const TPickupJournalHeader& header, std::string& why) {
        struct stat st {};
        if (::lstat(PartialName.c_str(), &st) != 0) {
            why = errno == ENOENT ? "" : std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = "the partial file is not a regular file";
            return false;
        }
        // Held from here on: another pickup into the same file is asked about, never written over.
        Partial = OpenFileWithRetry(PartialName, TFileMode::fmOpenWrite);
        if (::fstat(Partial->Handle(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != header.FileSize) {
            why = "the partial file does not have the transfer's size";
            return false;
        }
        std::vector<std::int64_t> chunks;
        Journal = TPickupJournal::Resume(JournalName, header, chunks, why);
        if (!Journal) return false;
        for (const std::int64_t k : chunks) Written[static_cast<std::size_t>(k)] = true;
        WrittenCount = static_cast<std::int64_t>(chunks.size());
        return true;
    }

    // Removes what is at both names, held by this pickup or left by an earlier one.
    void Discard() {
        Partial.reset();
        Journal.reset();
        ::unlink(PartialName.c_str());
        ::unlink(JournalName.c_str());
        std::fill(Written.begin(), Written.end(), false);
        WrittenCount = 0;
    }

    void Add(std::int64_t chunk) {
        Journal->Record(chunk);
        Written[static_cast<std::size_t>(chunk)] = true;
        ++WrittenCount;
    }

    const std::string PartialName;
    const std::string JournalName;
    std::shared_ptr<TFileStream> Partial;
    std::unique_ptr<TPickupJournal> Journal;
    std::vector<bool> Written;  // by descriptor index
    std::int64_t WrittenCount = 0;
    bool Complete = false;  // the partial file has taken the target's name
    bool KeepNothing = false;

private:
    std::shared_ptr<ILogger> FLog;
    std::function<void(const std::string&)> FOnKept;
};

// Syncs the partial file's data on a thread of its own, so that no chunk slot
// waits for the disk: a chunk counts as written, and goes into the journal,
// once a sync that began after its write has ended.
class TChunkSyncer {
public:
    explicit TChunkSyncer(std::shared_ptr<TFileStream> file) : FFile(std::move(file)), FThread([this] { Run(); }) {}
    ~TChunkSyncer() { Stop(); }
    TChunkSyncer(const TChunkSyncer&) = delete;
    TChunkSyncer& operator=(const TChunkSyncer&) = delete;

    // The chunk's bytes are written.
    void Add(std::int64_t chunk) {
        std::lock_guard<std::mutex> lock(FLock);
        FPending.push_back(chunk);
        FChanged.notify_one();
    }
    // The chunks synced since the last call; raises a failed sync.
    std::vector<std::int64_t> TakeSynced() {
        std::lock_guard<std::mutex> lock(FLock);
        if (FError) std::rethrow_exception(FError);
        return std::exchange(FSynced, {});
    }
    // Syncs what is still waiting and ends the thread; returns what was not taken yet.
    std::vector<std::int64_t> Finish() {
        Stop();
        return TakeSynced();
    }

private:
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStopping = true;
            FChanged.notify_one();
        }
        if (FThread.joinable()) FThread.join();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return FStopping || !FPending.empty(); });
            if (FPending.empty()) return;
            std::vector<std::int64_t> batch = std::exchange(FPending, {});
            lock.unlock();
            const int result = ::fdatasync(FFile->Handle());
            const int err = errno;
            lock.lock();
            if (result != 0) {
                FError = std::make_exception_ptr(
                    EWriteError("Write error on \"" + FFile->FileName() + "\": " + std::strerror(err)));
                return;
            }
            FSynced.insert(FSynced.end(), batch.begin(), batch.end());
        }
    }

    std::shared_ptr<TFileStream> FFile;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::int64_t> FPending;
    std::vector<std::int64_t> FSynced;
    bool FStopping = false;
    std::exception_ptr FError;
    std::thread FThread;  // last: starts once the rest is set up
};

// Moves the finished partial file to its name: over an existing file only
// when the person said so, otherwise to the first name that is still free.
void MoveIntoPlace(const std::string& partial, std::string& target, bool replace) {
    for (;;) {
        int result = replace ? std::rename(partial.c_str(), target.c_str())
                             : ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result == 0) return;
        int err = errno;
        if (!replace && (err == EINVAL || err == ENOSYS)) {
            // A file system without the no-replace rename: a link fails on an existing name too.
            if (::link(partial.c_str(), target.c_str()) == 0) {
                ::unlink(partial.c_str());
                return;
            }
            err = errno;
        }
        if (!replace && err == EEXIST) {
            target = MakeUniqueFileName(target);
            continue;
        }
        throw EInOutError("Cannot move \"" + partial + "\" to \"" + target + "\". " + std::strerror(err));
    }
}

}  // namespace

// --- target name ---------------------------------------------------------------

namespace {

// C0 and C1 controls, DEL, and the bidirectional embeddings, overrides and
// isolates (U+202A..U+202E, U+2066..U+2069) that can make a name read as
// another one ("report\u202Efdp.exe").
bool HoldsMisleadingCharacters(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return true;
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
        if (c == 0xE2 && i + 2 < name.size()) {
            const auto third = static_cast<unsigned char>(name[i + 2]);
            if (next == 0x80 && third >= 0xAA && third <= 0xAE) return true;
            if (next == 0x81 && third >= 0xA6 && third <= 0xA9) return true;
        }
    }
    return false;
}

// Room for the journal's suffix (the longer one beside the partial file's)
// and a " (n)" of a numbered name within the 255 bytes a file name may have.
constexpr std::size_t MaxTargetNameBytes = 255 - 16 - 8;

// Cut to MaxTargetNameBytes, keeping a short extension and whole UTF-8 characters.
std::string ShortenName(const std::string& name) {
    if (name.size() <= MaxTargetNameBytes) return name;
    std::string extension;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) extension = name.substr(dot);
    std::size_t keep = MaxTargetNameBytes - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + extension;
}

}  // namespace

std::string SafeTargetName(const std::string& ServiceFileName) {
    const auto cut = ServiceFileName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? ServiceFileName : ServiceFileName.substr(cut + 1);
    if (HoldsMisleadingCharacters(name))
        throw EUserError("The file name of this transfer holds control characters and cannot be used");
    if (name.empty() || name == "." || name == "..")
        throw EUserError("The file name of this transfer cannot be used: \"" + ServiceFileName + "\"");
    return ShortenName(name);
}

// --- TDownloader -------------------------------------------------------------

namespace {

// At its offset without moving a shared position: every chunk thread writes
// through the same descriptor.
void WriteAt(TFileStream& file, const std::uint8_t* data, std::int64_t size, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(file.Handle(), data + done, static_cast<std::size_t>(size - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError("Write error on \"" + file.FileName() + "\": " + std::strerror(errno));
        }
        done += n;
    }
}

// A chunk's place in the target file as the stream the codec decodes into:
// the bytes go straight to their offset, with no copy in memory, and never
// past the place's end, into a neighbour's.
class TChunkPlace : public TStream {
public:
    TChunkPlace(TFileStream& file, std::int64_t offset, std::int64_t size, std::shared_ptr<ITimeCounter> timeCounter)
        : FFile(file),
          FOffset(offset),
          FSize(size),
          FTimeCounter(std::move(timeCounter)) {}

    // A write went past the place's end.
    bool Overflowed = false;

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (count == 0) return 0;
        if (static_cast<std::int64_t>(count) > FSize - FPosition) {
            Overflowed = true;
            throw EWriteError("The chunk does not fit its place in the file");
        }
        TTimeScope disk(FTimeCounter, tgDiskIO);
        WriteAt(FFile, static_cast<const std::uint8_t*>(buffer), static_cast<std::int64_t>(count), FOffset + FPosition);
        FPosition += static_cast<std::int64_t>(count);
        FWritten = std::max(FWritten, FPosition);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                  : origin == TSeekOrigin::soCurrent ? FPosition
                                                                     : FWritten;
        if (base + offset < 0) throw EStreamError("Invalid stream position");
        FPosition = base + offset;
        return FPosition;
    }
    // The bytes written so far.
    std::int64_t GetSize() override { return FWritten; }
    void SetSize(std::int64_t size) override {
        if (size < 0 || size > FSize) throw EStreamError("Invalid stream size");
        FWritten = size;
        FPosition = std::min(FPosition, size);
    }

private:
    TFileStream& FFile;
    const std::int64_t FOffset;
    const std::int64_t FSize;
    std::shared_ptr<ITimeCounter> FTimeCounter;
    std::int64_t FPosition = 0;
    std::int64_t FWritten = 0;
};

}  // namespace

void TDownloader::Execute() {
    RunChunkStepWithRetries(
        Retry,
        [this] {
            TTimeScope network(TimeCounter, tgNetwork);
            if (!FtpConnection) {
                FtpConnection = FtpClient->Connect(FtpAccount);
            }
            // A try starts from nothing: what a failed one fetched is dropped.
            EncodedChunk.Clear();
            Progress.store(0, std::memory_order_release);
            // Into the slot's own vector, with room for the largest chunk it may
            // take: no zero-fill, and no fresh pages after the slot's first chunk.
            EncodedChunk.Bytes().reserve(
                static_cast<std::size_t>(std::min(EncodedLimit, MaxEncodedChunkBytes(MaxChunkSize))));
            FtpConnection->GetBytes(ChunkName, EncodedChunk.Bytes(), [this](std::int64_t total, std::int64_t done) {
                Progress.store(done, std::memory_order_release);
                if (StopRequested()) throw EAbort("Operation aborted");
                // Stopped as soon as it shows, so a chunk never takes more memory than its bound.
                if (total > EncodedLimit || done > EncodedLimit)
                    throw EUserError("The transfer's info file is damaged: chunk \"" + ChunkName +
                                     "\" is larger than its place in the file allows");
            });
        },
        [this](int attempt, int tries, const std::exception_ptr& error) {
            FtpConnection.reset();
            EncodedChunk.Clear();
            Progress.store(0, std::memory_order_release);
            NoteChunkRetry(Log, OnNotice, ChunkName, ChunkIndex, attempt, tries, error);
        },
        [this](std::chrono::milliseconds pause) { return PauseUnlessStopped(pause); });
    EncodedChunk.SetPosition(0);
    const auto damaged = [this] {
        return EUserError("The transfer's info file is damaged: chunk \"" + ChunkName +
                          "\" does not hold the bytes of its place in the file");
    };
    TChunkPlace place(*Target, ChunkOffset, ChunkLimit, TimeCounter);
    try {
        // The codec times its own steps (compressing, encrypting), the place its writes.
        TInflateRoomScope room(Inflated);
        Processor->Decode(EncodedChunk, place, EncodedChunk.GetSize());
    } catch (const EWriteError&) {
        if (place.Overflowed) throw damaged();
        throw;
    }
    // What a short chunk wrote stays unrecorded, and so is fetched again by the next pickup.
    if (place.GetSize() != ChunkLimit) throw damaged();
    Target.reset();
}

std::int64_t TDownloader::CountedProgress() const { return Progress.load(std::memory_order_acquire); }

void TDownloader::ReleaseResources() {
    EncodedChunk = TMemoryStream();
    Inflated = TInflateRoom();
    FtpConnection.reset();
    Target.reset();
}

// --- TQzDownloader -----------------------------------------------------------

TQzDownloader::TQzDownloader() : TQzCoordinator("TQzDownloader", tmsDwnoading, "Downloaded") {}

void TQzDownloader::CallFinish() {
    if (auto callback = TM->OnFinishDownload()) callback(TM, FileName);
}

void TQzDownloader::DoWork() {
    auto chunkProcessors = Services.ChunkProcessors;
    auto settings = Services.AppSettings;
    auto webService = Services.WebService;
    auto infoFileStorage = Services.InfoFileStorage;
    auto ftpClient = Services.FtpClient;
    if (!chunkProcessors || !settings || !webService || !infoFileStorage || !ftpClient)
        throw Exception("The transfer services are not set up");

    const std::int64_t N = settings->GetIntEx(keys::ThreadsCount, 1, MaxThreadsCount, DefaultThreadsCount);
    // Chunk threads still running when we leave (cancel, failure) are asked to
    // stop and handed to the manager, which joins them once they end.
    TChunkSlotPool pool(static_cast<std::size_t>(N),
                        [TM = TM](std::vector<TRunningThread> left) { TM->AdoptThreads(std::move(left)); });
    TPoolCancelWake cancelWake(*TM, pool);
    std::vector<std::unique_ptr<IFtpConnection>> connections(static_cast<std::size_t>(N));

    const TDownloadFileInfo info = webService->GetDownloadInfo(DownloadFileID);

    TQzoInfoFile descriptor;
    std::string descriptorBytes;
    connections[0] = ftpClient->Connect(info.FTPAccount);
    {
        TMemoryStream content;
        connections[0]->Get(InfoFileName, content, [](std::int64_t total, std::int64_t done) {
            if (total > MaxInfoFileBytes || done > MaxInfoFileBytes)
                throw EUserError(std::string("The transfer's info file is damaged: ") + InfoFileName + " is too large");
        });
        descriptorBytes = content.AsString();
        if (!infoFileStorage->TryParse(descriptorBytes, descriptor))
            throw Exception(std::string("Can't parse info file: ") + InfoFileName);
    }

    auto codec = chunkProcessors->GetProcessor(descriptor.Processor);
    if (!codec) throw Exception(fmt::sprintf("Can't understant chunk processor \"%s\"", descriptor.Processor));
    const std::vector<std::int64_t> chunkSizes = CheckChunkLayout(descriptor, info.FileSize);

    if (auto password = AsPasswordProtected(codec)) {
        auto interactions = Services.UserInteractions;
        std::string answer;
        bool provided = false;
        if (interactions) {
            TM->SetPendingInteraction(interactions);
            try {
                // Set after the request is registered: a manager going away
                // either sees the request and declines it, or we see it going.
                if (!TM->ShuttingDown()) provided = interactions->AskForPassword(answer);
            } catch (...) {
                TM->SetPendingInteraction(nullptr);
                throw;
            }
            TM->SetPendingInteraction(nullptr);
        }
        if (!provided) {
            // Also when the transfer is being cancelled; but briefly.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            TNetCancelScope brief([deadline] { return std::chrono::steady_clock::now() > deadline; });
            webService->NotifyUploadComplete(info.FTPAccount.FTPUser, true);
            throw EUserError("No password");
        }
        password->SetPassword(answer);
    }

    TM->SetTotalBytes(descriptor.FileSize);

    // The name comes from outside: only its last element is used, so it can
    // never point out of the download folder.
    const std::string name = SafeTargetName(info.FileName);
    const std::int64_t fileSize = info.FileSize;
    const std::string folder = TargetFolder(settings->GetString(keys::DownloadDir), Log);
    FileName = folder + name;
    Log->Print("Downloading into %s", FileName);

    // The chunks go into a partial file beside the target, with a journal of
    // the chunks already on the disk: only a complete, flushed file takes the
    // target's name, so a failed or cancelled pickup never leaves something
    // that looks received, and the next pickup of the same code goes on from it.
    const bool replace = ConfirmOverwrite(FileName);
    TPickupJournalHeader header;
    header.PickupCode = DownloadFileID;
    header.Digest = DigestOfDescriptor(descriptorBytes);
    header.FileSize = fileSize;
    header.ChunksCount = descriptor.ChunksCount();
    TPickupFiles files(FileName + PartialFileSuffix, FileName + JournalFileSuffix, Log,
                       [this](const std::string& text) {
                           Log->Print("%s", text);
                           TM->AddNotice(text);
                       });
    files.Written.assign(static_cast<std::size_t>(header.ChunksCount), false);
    std::string why;
    if (files.Resume(header, why)) {
        const std::string text =
            fmt::sprintf("resuming: %d of %d chunks already here", files.WrittenCount, header.ChunksCount);
        Log->Print("%s", text);
        TM->AddNotice(text);
    } else {
        if (!why.empty()) Log->Print("Starting the pickup afresh: %s", why);
        files.Discard();
        files.Partial = OpenFileWithRetry(files.PartialName, TFileMode::fmCreateNew);
        const std::int64_t freeSpace = FreeSpace(folder);
        if (freeSpace >= 0 && freeSpace < fileSize)
            throw EUserError(
                fmt::sprintf("There is not enough free space in \"%s\" to receive \"%s\": %s needed, %s free.", folder,
                             name, FormatFileSize(fileSize), FormatFileSize(freeSpace)));
        {
            TTimeScope disk(Services.TimeCounter, tgDiskIO);
            ClaimSpace(*files.Partial, fileSize);
        }
        files.Journal = TPickupJournal::Create(files.JournalName, header);
    }
    const std::shared_ptr<TFileStream> target = files.Partial;
    // This pickup's progress: what it fetches, not what an earlier one did.
    std::int64_t resumedBytes = 0;
    for (std::int64_t k = 0; k < header.ChunksCount; ++k)
        if (files.Written[static_cast<std::size_t>(k)]) resumedBytes += chunkSizes[static_cast<std::size_t>(k)];
    TM->SetTotalBytes(fileSize - resumedBytes);

    // Each slot's buffers go from one chunk thread to the next.
    struct TSlotRoom {
        TMemoryStream EncodedChunk;
        TInflateRoom Inflated;
    };
    std::vector<TSlotRoom> rooms(static_cast<std::size_t>(N));
    auto prepareChunk = [&](std::size_t slot, std::int64_t k) {
        const TQzoChunk& chunk = descriptor.Chunk(k);
        auto downloader = std::make_shared<TDownloader>();
        // The slot's connection now belongs to the chunk thread.
        downloader->FtpConnection = std::move(connections[slot]);
        std::swap(downloader->EncodedChunk, rooms[slot].EncodedChunk);
        std::swap(downloader->Inflated, rooms[slot].Inflated);
        downloader->Target = target;
        downloader->FtpAccount = info.FTPAccount;
        downloader->ChunkName = chunk.Name;
        downloader->ChunkOffset = chunk.Offset;
        downloader->Processor = codec;
        downloader->FtpClient = ftpClient;
        downloader->TimeCounter = Services.TimeCounter;
        downloader->ChunkLimit = chunkSizes[static_cast<std::size_t>(k)];
        downloader->EncodedLimit = MaxEncodedChunkBytes(downloader->ChunkLimit);
        downloader->ChunkIndex = k;
        downloader->Retry = Services.ChunkRetry;
        downloader->Log = Log;
        downloader->OnNotice = [TM = TM](const std::string& text) { TM->AddNotice(text); };
        return downloader;
    };

    auto collect = [&](std::size_t slot) {
        try {
            return std::static_pointer_cast<TDownloader>(pool.Collect(slot));
        } catch (const EUserError&) {
            // The transfer itself is damaged: what it wrote is of no use to a later pickup.
            files.KeepNothing = true;
            throw;
        }
    };

    // A chunk goes into the journal only once its bytes are synced.
    TChunkSyncer syncer(target);
    auto recordSynced = [&](const std::vector<std::int64_t>& chunks) {
        for (const std::int64_t k : chunks) files.Add(k);
    };

    std::int64_t next = 0;
    try {
        for (;;) {
            if (TM->Canceled()) {
                Log->Print("Download cancelled by user");
                pool.StopAll();
                throw EAbort("Operation aborted");
            }

            bool changed = false;
            for (std::size_t i = 0; i < pool.SlotCount(); ++i) {
                if (auto done = collect(i)) {
                    // Written by its thread already.
                    connections[i] = std::move(done->FtpConnection);
                    std::swap(done->EncodedChunk, rooms[i].EncodedChunk);
                    std::swap(done->Inflated, rooms[i].Inflated);
                    pool.AddCompleted(done->ChunkLimit);
                    syncer.Add(done->ChunkIndex);
                    changed = true;
                }
                while (next < header.ChunksCount && files.Written[static_cast<std::size_t>(next)]) ++next;
                // Every free slot in one pass: chunks start in descriptor order.
                if (pool.IsFree(i) && next < header.ChunksCount) {
                    pool.Start(i, prepareChunk(i, next++));
                    changed = true;
                }
            }

            recordSynced(syncer.TakeSynced());

            TM->SetTransferred(pool.Transferred());
            if (pool.IsEmpty()) break;
            if (!changed) pool.WaitForChange(ChunkProgressInterval);
        }
        recordSynced(syncer.Finish());
    } catch (...) {
        // What was written before the end still counts for the next pickup.
        try {
            recordSynced(syncer.Finish());
        } catch (...) {
        }
        throw;
    }

    // On the disk and closed without an error before it counts as received.
    target->Flush();
    target->Close();
    MoveIntoPlace(files.PartialName, FileName, replace);
    files.Complete = true;
    files.Journal.reset();
    if (::unlink(files.JournalName.c_str()) != 0 && errno != ENOENT)
        Log->Print("The journal %s cannot be removed: %s", files.JournalName, std::string(std::strerror(errno)));
    if (FileName != folder + name) Log->Print("Received as %s", FileName);

    // The file is received: a cancel that comes now is too late to stop the
    // notice, or the user would be told "cancelled" with the file in place.
    TNetCancelScope tooLate([] { return false; });
    webService->NotifyDownloadComplete(info.FTPAccount.FTPUser);
}

}  // namespace brevant
