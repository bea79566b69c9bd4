#pragma once
// Shared pieces of the desktop program's tests: a private data folder, the
// services with the real artwork, a transfer manager the test drives, and
// scripted message boxes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "transfer/uQzTransferManager.h"

namespace brevant::uitest {

class TFakeTransferManager : public ITransferManager {
public:
    void StartUpload(const TUploadFileInfo& Info, TTransferOutcomeSink OnEnd) override {
        Uploads.push_back(Info);
        Ends.push_back(std::move(OnEnd));
        State = tmsUploading;
    }
    void StartDownload(const TPickupRequest& Request, TTransferOutcomeSink OnEnd) override {
        Downloads.push_back(Request.PickupCode);
        Folders.push_back(Request.Folder);
        Ends.push_back(std::move(OnEnd));
        State = tmsDwnoading;
    }
    void Cancel() override {
        ++Cancels;
        State = tmsIdle;
    }
    TTransferManagerState GetState() override { return State; }
    std::int64_t GetTotalBytes() override { return Total; }
    std::int64_t GetTransferred() override { return Transferred; }
    std::vector<std::string> TakeNotices() override { return std::exchange(Notices, {}); }
    // The test moves the state itself; nothing runs in the background.
    void WaitForIdle() override {}
    bool WaitForIdle(std::chrono::milliseconds) override { return State == tmsIdle; }

    std::atomic<TTransferManagerState> State{tmsIdle};
    std::atomic<std::int64_t> Total{0};
    std::atomic<std::int64_t> Transferred{0};
    std::vector<TUploadFileInfo> Uploads;
    std::vector<std::string> Downloads;
    std::vector<std::string> Folders;  // the folder each download was started with
    // The sink of each start, in order: the test ends a transfer through it.
    std::vector<TTransferOutcomeSink> Ends;
    std::vector<std::string> Notices;  // handed out by the next TakeNotices
    int Cancels = 0;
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

// Logger, address book and settings on files in a fresh folder; cleared again
// with the object.
class TServices {
public:
    TServices();
    ~TServices();
    QString Path(const QString& name) const { return FDir.filePath(name); }
    std::string SettingsFile() const { return Path(QStringLiteral("Settings.ini")).toStdString(); }
    std::string Log() const;

private:
    QTemporaryDir FDir;
};

// Answers every message box from a script (the default button once the
// script is used up) and records what was asked.
class TScriptedMessages {
public:
    struct TAsked {
        std::string Text;
        unsigned Flags;
    };
    TScriptedMessages();
    ~TScriptedMessages();
    void Answer(int button) { FAnswers.push_back(button); }
    const std::vector<TAsked>& Asked() const { return FAsked; }

private:
    std::deque<int> FAnswers;
    std::vector<TAsked> FAsked;
};

// Calls action once a modal window of type T is on top, from within its own
// event loop. Returns a flag that tells whether it ran.
template <typename T>
std::shared_ptr<bool> WhenModal(std::function<void(T*)> action, int timeoutMs = 10000) {
    auto ran = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action, ran, waited, timeoutMs] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *ran = true;
            action(window);
        } else if ((*waited += 10) > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return ran;
}

}  // namespace brevant::uitest
