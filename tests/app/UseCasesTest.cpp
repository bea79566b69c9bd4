// The send and pickup use cases both front ends start transfers through: the
// checks and defaults of a send, the folder of a pickup, and the outcome's
// text from the one error table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "app/uPickupUseCase.h"
#include "app/uSendUseCase.h"
#include "app/uTransferHistory.h"
#include "app/uUserTexts.h"
#include "base/uExceptions.h"
#include "codecs/uChunkProcessor.h"
#include "net/uNetErrors.h"
#include "transfer/uTarSource.h"
#include "transfer/uTransferManager.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uUtils.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;

std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EUserError& e) {
        return e.what();
    }
    return "";
}

// A relative name is resolved where the process that received it runs, not
// where the program that sends it does; folders are sent too.
TEST(SendUseCaseTest, ResolvesTheSourcesAgainstTheFolderThatGaveThem) {
    test::TTempDir dir;
    fs::create_directories(dir.Path() / "sub");
    test::WriteWholeFile(dir.File("sub/report.pdf"), "x");
    using Paths = std::vector<std::string>;
    const std::string sub = (dir.Path() / "sub").string();
    EXPECT_EQ(ResolveSendSources({"report.pdf"}, sub), Paths{dir.File("sub/report.pdf")});
    EXPECT_EQ(ResolveSendSources({"sub/../sub/report.pdf"}, dir.Path().string()), Paths{dir.File("sub/report.pdf")});
    EXPECT_EQ(ResolveSendSources({dir.File("sub/report.pdf")}, "/elsewhere"), Paths{dir.File("sub/report.pdf")});
    // A folder, with or without its slash; a path named twice goes once.
    EXPECT_EQ(ResolveSendSources({"sub/", "sub/report.pdf", "sub", "./sub/report.pdf"}, dir.Path().string()),
              (Paths{sub, dir.File("sub/report.pdf")}));
    EXPECT_EQ(MessageOf([&] {
                  ResolveSendSources({"sub", "missing.pdf"}, dir.Path().string());
              }),
              "File not found: " + dir.File("missing.pdf"));
}

// One file goes as it is; several, or a folder, as one tar measured now.
TEST(SendUseCaseTest, SelectsOneFileAsItIsAndAnythingElseAsOneTar) {
    test::TTempDir dir;
    fs::create_directories(dir.Path() / "Holiday/empty");
    test::WriteWholeFile(dir.File("Holiday/a.jpg"), std::string(1500, 'a'));
    test::WriteWholeFile(dir.File("Holiday/b.jpg"), std::string(500, 'b'));
    test::WriteWholeFile(dir.File("report.pdf"), "12345");
    fs::create_symlink(dir.File("report.pdf"), dir.File("Holiday/link"));

    const TSendSelection one = SelectSendSources({dir.File("report.pdf")});
    EXPECT_FALSE(one.Tar);
    EXPECT_EQ(one.Name, "report.pdf");
    EXPECT_EQ(one.Size, 5);
    EXPECT_EQ(SendSelectionSummary(one), "report.pdf, " + FormatFileSize(5));
    EXPECT_EQ(DefaultSendSubject(one), "report.pdf");
    TUploadFileInfo info;
    info.FilePaths = {"stale"};
    SetSendSource(info, one);
    EXPECT_EQ(info.FileName, dir.File("report.pdf"));
    EXPECT_TRUE(info.FilePaths.empty());
    EXPECT_EQ(info.FileSize, 5);

    const TSendSelection folder = SelectSendSources({dir.File("Holiday")});
    EXPECT_TRUE(folder.Tar);
    EXPECT_EQ(folder.Name, "Holiday.tar");
    EXPECT_EQ(folder.Size, TTarSource({dir.File("Holiday")}).GetSize());
    EXPECT_EQ(folder.FileCount, 2);
    EXPECT_EQ(folder.FolderCount, 2);
    EXPECT_EQ(folder.ContentBytes, 2000);
    EXPECT_EQ(SendSelectionSummary(folder), "2 files in 2 folders, " + FormatFileSize(2000));
    EXPECT_EQ(DefaultSendSubject(folder), "Holiday");
    EXPECT_EQ(folder.Skipped, std::vector<std::string>{dir.File("Holiday/link")});
    std::vector<std::string> names;
    for (const auto& item : folder.Items) names.push_back(item.Name + (item.IsFolder ? "/" : ""));
    EXPECT_THAT(names, ::testing::ElementsAre("Holiday/", "Holiday/a.jpg", "Holiday/b.jpg", "Holiday/empty/"));
    SetSendSource(info, folder);
    EXPECT_EQ(info.FileName, "Holiday.tar");
    EXPECT_EQ(info.FilePaths, std::vector<std::string>{dir.File("Holiday")});
    EXPECT_EQ(info.FileSize, folder.Size);

    const TSendSelection several = SelectSendSources({dir.File("report.pdf"), dir.File("Holiday/a.jpg")});
    EXPECT_TRUE(several.Tar);
    EXPECT_EQ(several.Name, "2 files.tar");
    EXPECT_EQ(SendSelectionSummary(several), "2 files, " + FormatFileSize(1505));
    EXPECT_EQ(DefaultSendSubject(several), "2 files");
}

TEST(SendUseCaseTest, WhatCannotBeSentIsSaidBeforeAnythingIsAsked) {
    test::TTempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
    EXPECT_THAT(MessageOf([&] { SelectSendSources({dir.File("pipe")}); }),
                ::testing::HasSubstr("is neither a file nor a folder"));
    EXPECT_THAT(MessageOf([&] { SelectSendSources({dir.File("missing")}); }),
                ::testing::HasSubstr("Cannot read \"" + dir.File("missing") + "\""));
}

TEST(SendUseCaseTest, DefaultsOfASend) {
    EXPECT_EQ(SendCodecName(false), LZipProcessorName);
    EXPECT_EQ(SendCodecName(true), LZipAES256ProcessorName);
    EXPECT_EQ(DefaultSendSubject("/home/ann/Holiday photos.zip"), "Holiday photos.zip");
    EXPECT_THAT(RecipientList("ann@x.test\r\n  bob@x.test \r\n\r\n"),
                ::testing::ElementsAre("ann@x.test", "bob@x.test"));
    // What recipients read: no misspelling in the message sent in the user's name.
    EXPECT_THAT(std::string(DefaultSendMessage), ::testing::HasSubstr("Contact me if you need to confirm"));
}

TEST(SendUseCaseTest, ABalanceShortOfTheCostRefusesTheSend) {
    EXPECT_EQ(MessageOf([] { CheckSendCost({3, 3}); }), "");
    EXPECT_EQ(MessageOf([] {
                  CheckSendCost({12, 1});
              }),
              "Your balance is too low to send this file: 12 credits required, 1 credit available.");
}

// The pickup's folder is a parameter: the one chosen for this pickup, else
// the settings' download folder, which the pickup never writes.
TEST(PickupUseCaseTest, TheFolderChosenForAPickupLeavesTheSettingsAlone) {
    test::TTempDir dir;
    auto env = test::InstallNetEnvironment();
    env.Settings->SetString(keys::DownloadDir, dir.File("downloads"));
    EXPECT_EQ(PickupFolderFor(*env.Settings), dir.File("downloads"));
    EXPECT_EQ(PickupFolderFor(*env.Settings, dir.File("elsewhere/")), dir.File("elsewhere"));
    const fs::path current = fs::current_path();
    fs::current_path(dir.Path());
    EXPECT_EQ(PickupFolderFor(*env.Settings, "relative"), dir.File("relative"));
    fs::current_path(current);
    EXPECT_EQ(env.Settings->GetString(keys::DownloadDir), dir.File("downloads"));
}

// What a front end's sink receives: the outcome with the table's text.
TEST(PickupUseCaseTest, TheOutcomeReachesTheFrontEndWithItsText) {
    std::vector<TTransferOutcome> seen;
    auto sink = WithErrorText([&](const TTransferOutcome& outcome) { seen.push_back(outcome); });
    TTransferOutcome failed;
    failed.Result = TTransferResult::Failed;
    failed.Error = std::make_exception_ptr(ENetworkError("Connection refused"));
    sink(failed);
    TTransferOutcome done;
    sink(done);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ErrorText, std::string(NetworkErrorText) + "\nConnection refused");
    EXPECT_EQ(seen[1].ErrorText, "");
    EXPECT_FALSE(WithErrorText(nullptr));
}

// Both front ends start through the use cases, which record every outcome
// before the front end hears of it; a history that cannot be written costs
// the front end nothing.
TEST(PickupUseCaseTest, EveryOutcomeIsRecordedBeforeTheFrontEndSeesIt) {
    test::TTempDir dir;
    const std::string path = dir.File("History.jsonl");
    std::vector<std::size_t> recordedWhenSeen;
    auto sink = RecordedOutcomeSink(
        [&](const TTransferOutcome&) { recordedWhenSeen.push_back(TTransferHistory(path).Read().size()); }, path);
    TTransferOutcome failed;
    failed.Kind = TTransferKind::Pickup;
    failed.PickupCode = "code-1";
    failed.Result = TTransferResult::Failed;
    failed.Error = std::make_exception_ptr(ENetworkError("Connection refused"));
    failed.Notice = "kept 1 of 2 chunks; pick up the same code again to continue";
    sink(failed);
    TTransferOutcome cancelled;
    cancelled.Result = TTransferResult::Cancelled;
    sink(cancelled);
    RecordedOutcomeSink(nullptr, path)(TTransferOutcome());
    EXPECT_EQ(recordedWhenSeen, (std::vector<std::size_t>{1, 2}));
    const auto entries = TTransferHistory(path).Read();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].ErrorText, std::string(NetworkErrorText) + "\nConnection refused");
    EXPECT_EQ(entries[0].Notice, failed.Notice);
    EXPECT_EQ(entries[1].Result, TTransferResult::Cancelled);
    EXPECT_EQ(entries[2].Result, TTransferResult::Done);

    int seen = 0;
    RecordedOutcomeSink([&](const TTransferOutcome&) { ++seen; }, dir.File("missing/History.jsonl"))(failed);
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace brevant
