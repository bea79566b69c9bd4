/*
 * Test scaffolding for transfer tests: a gate for synchronising with chunk threads, and a fixture
 * that wires the fakes, three chunk processors and fast retries into a transfer manager. The
 * manager reads a copy of Services at each start, so tests adjust services or settings first and
 * then call StartUpload or StartDownload. Helpers build source files or pre-stored chunked
 * downloads, hold chunk stores until they are aborted, and read back the results from the recorder
 * and the fakes.
 */
#include "TransferFixture.h"

#include <thread>

namespace brevant::test {

// Opening stays in effect: any later WaitOpen returns at once.
void TGate::Open() {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen = true;
    FChanged.notify_all();
}

void TGate::Arrive() {
    std::lock_guard<std::mutex> lock(FLock);
    // Arrivals only accumulate, so WaitArrived(n) also counts arrivals made before it was called.
    ++FArrived;
    FChanged.notify_all();
}

void TGate::WaitArrived(int count) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FArrived >= count; });
}

void TGate::WaitOpen() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FOpen; });
}

void TransferTest::SetUp() {
    ProcessTest::SetUp();
    Env = InstallNetEnvironment();
    auto& r = Services;
    r.AppSettings = Env.Settings;
    r.TimeCounter = std::make_shared<TThreadTimeCounter>();
    r.InfoFileStorage = std::make_shared<TJSONInfoFileStorage>();
    r.ChunkProcessors = std::make_shared<TChunkProcessors>();
    // LZip is the only processor registered with true as the second argument.
    r.ChunkProcessors->Reg(std::make_shared<TLZipChunkProcessor>(), true);
    r.ChunkProcessors->Reg(std::make_shared<TAES256Encryptor>(), false);
    r.ChunkProcessors->Reg(std::make_shared<TLZipAES256Processor>(), false);
    Web = std::make_shared<TFakeWebService>();
    Ftp = std::make_shared<TFakeFtpClient>();
    UI = std::make_shared<TFixedUserInteractions>();
    r.WebService = Web;
    r.FtpClient = Ftp;
    r.UserInteractions = UI;
    // Retries as the application makes them, without its seconds of waiting.
    r.ChunkRetry.Pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::milliseconds(4)};
    std::filesystem::create_directories(Dir.Path() / "in");
    // Taken at each start, as the application's source does: a test may
    // change a service before it starts a transfer.
    TM = std::make_unique<TQzTransferManager>([this] { return Services; });
}

void TransferTest::TearDown() {
    // The manager goes first because its services source captures this and reads Services, which
    // must still exist when it is torn down.
    TM.reset();
    ProcessTest::TearDown();
}

// Every start reports to the same recorder, so Errors holds the outcomes of all transfers in the
// test.
void TransferTest::StartUpload(const TUploadFileInfo& info) { TM->StartUpload(info, Errors.Sink()); }

void TransferTest::StartDownload(const std::string& code) { TM->StartDownload({code, InFolder()}, Errors.Sink()); }

// Reports 1 of 1000 about once a millisecond until progress throws EAbort. The count is bumped and
// the abort is rethrown so the chunk's thread still ends as stopped; any other exception passes
// through uncounted.
void TransferTest::ReportUntilStopped(const TProgressProc& proc, std::atomic<int>& stopped) {
    try {
        for (;;) {
            proc(1000, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const EAbort&) {
        ++stopped;
        throw;
    }
}

void TransferTest::HoldEveryChunkStore(TGate& gate, std::atomic<int>& stopped) {
    // The gate and the counter are captured by reference and must outlive every store. The
    // descriptor store passes straight through, so only chunk stores are held, and they are never
    // released by opening the gate, only by an abort.
    Ftp->BeforePut = [&gate, &stopped](const std::string& name, const TProgressProc& proc) {
        if (name == InfoFileName) return;
        gate.Arrive();
        ReportUntilStopped(proc, stopped);
    };
}

void TransferTest::ExpectSourceChangedUpload() {
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_THAT(errors[0].Message, ::testing::HasSubstr("\"source.bin\" changed while it was being sent"));
    EXPECT_THAT(Web->UploadNotices(), ::testing::ElementsAre(::testing::Pair("F1000", true)));
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
}

void TransferTest::SetSlots(std::int64_t threads, std::int64_t chunkSize) {
    // These go into the shared settings object that Services also holds, so they take effect at
    // the next start.
    Env.Settings->SetInt(keys::ThreadsCount, threads);
    Env.Settings->SetInt(keys::ChunkSize, chunkSize);
}

TUploadFileInfo TransferTest::SourceFile(const std::string& content, const std::string& codec,
                                         const std::string& password) {
    // Each call rewrites the same source.bin in the test directory.
    const std::string path = Dir.File("source.bin");
    WriteWholeFile(path, content);
    TUploadFileInfo info = SendDetails(codec, password);
    info.FileName = path;
    info.FileSize = static_cast<std::int64_t>(content.size());
    return info;
}

TUploadFileInfo TransferTest::SendDetails(const std::string& codec, const std::string& password) {
    TUploadFileInfo info;
    info.Recipients = "ann@example.test";
    info.Subject = "subject";
    info.ChunkProcessorName = codec;
    info.Password = password;
    // A password turns the password flag on; an empty one leaves it off.
    info.UsePassword = !password.empty();
    return info;
}

TQzoInfoFile TransferTest::StoredDescriptor() {
    TQzoInfoFile descriptor;
    // A parse failure is recorded as a test failure but still returns the default descriptor; with
    // no stored info file the parser gets an empty string.
    EXPECT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), descriptor));
    return descriptor;
}

void TransferTest::StoreForDownload(const std::string& content, std::int64_t chunkSize, const std::string& codec,
                                    const std::string& name, const std::string& password) {
    auto processor = Services.ChunkProcessors->GetProcessor(codec);
    // The password is applied only when the codec takes one, and the descriptor then names the
    // keyed processor.
    if (auto keyed = AsPasswordProtected(processor)) processor = keyed->WithPassword(password);
    TQzoInfoFile descriptor;
    descriptor.FileName = name;
    descriptor.FileSize = static_cast<std::int64_t>(content.size());
    descriptor.ChunkSize = chunkSize;
    descriptor.Processor = processor->GetName();
    // For 10 bytes with chunkSize 4 the chunks start at 0, 4 and 8 with sizes 4, 4 and 2; empty
    // content stores only the descriptor.
    for (std::int64_t offset = 0, k = 0; offset < descriptor.FileSize; offset += chunkSize, ++k) {
        auto& chunk = descriptor.AddChunk();
        chunk.Name = ChunkFileName(k);
        chunk.Offset = offset;
        const std::int64_t size = std::min<std::int64_t>(chunkSize, descriptor.FileSize - offset);
        TMemoryStream in(std::vector<std::uint8_t>(content.begin() + offset, content.begin() + offset + size));
        TMemoryStream out;
        processor->Encode(in, out, size);
        Ftp->SetFile(chunk.Name, out.AsString());
    }
    Ftp->SetFile(InfoFileName, Services.InfoFileStorage->Save(descriptor));
    Web->Download.FileName = name;
    Web->Download.FileSize = descriptor.FileSize;
    Web->Download.FTPAccount = {"ftp.fake", "", "pw"};
}

std::vector<std::string> TransferTest::DownloadedFiles() const {
    std::vector<std::string> files;
    // These are the paths of finished pickups, in the order they were recorded.
    for (const auto& outcome : Errors.Done(TTransferKind::Pickup)) files.push_back(outcome.FilePath);
    return files;
}

}  // namespace brevant::test
