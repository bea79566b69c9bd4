#pragma once
// Shared pieces of the desktop program's tests: a private data folder, the
// services with the real artwork, a transfer manager the test drives, and
// scripted message boxes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "transfer/uQzTransferManager.h"

namespace brevant::uitest {

class TFakeTransferManager : public ITransferManager {
public:
    void StartUpload(const TUploadFileInfo& Info) override {
        Uploads.push_back(Info);
        State = tmsUploading;
    }
    void StartDownload(const std::string& FileID) override {
        Downloads.push_back(FileID);
        State = tmsDwnoading;
    }
    void Cancel() override {
        ++Cancels;
        State = tmsIdle;
    }
    TTransferManagerState GetState() override { return State; }
    std::int64_t GetTotalBytes() override { return Total; }
    std::int64_t GetTransferred() override { return Transferred; }
    void SetOnFinishDownload(TOnFinishDownload Value) override { OnFinishDownload = std::move(Value); }
    void SetOnFinishUpload(TOnFinishUpload Value) override { OnFinishUpload = std::move(Value); }

    std::atomic<TTransferManagerState> State{tmsIdle};
    std::atomic<std::int64_t> Total{0};
    std::atomic<std::int64_t> Transferred{0};
    std::vector<TUploadFileInfo> Uploads;
    std::vector<std::string> Downloads;
    int Cancels = 0;
    TOnFinishDownload OnFinishDownload;
    TOnFinishUpload OnFinishUpload;
};

struct TShownBox {
    std::string Caption;
    std::string Text;
    unsigned Flags = 0;
};

// BREVANT_HOME on a fresh folder, the registry composed with the bundled
// artwork, message boxes answered by Answer and recorded in Boxes.
class TUiEnvironment {
public:
    // prepare runs on the fresh data folder before the services are made.
    explicit TUiEnvironment(const std::function<void(const std::string& home)>& prepare = {});
    ~TUiEnvironment();

    // Swaps the registry's transfer manager for a fake one.
    std::shared_ptr<TFakeTransferManager> UseFakeTransferManager();
    std::string Home() const;

    std::vector<TShownBox> Boxes;
    std::function<int(const TShownBox&)> Answer;

private:
    QTemporaryDir FHome;
};

}  // namespace brevant::uitest
