#pragma once
// What the dialog tests share: a data folder with the services the dialogs
// use, scripted message boxes, and a way to act on a modal window once it is up.

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace brevant::uitest {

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
