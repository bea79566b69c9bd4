#pragma once
// One running program per user and data folder. The first start owns a lock
// file and listens on a local socket; a later start hands its paths (possibly
// none) to the first and ends. Both live in a folder only this user can
// enter (PrivateRuntimeFolder), and a path is handed over only between
// processes of the same user.

#include <memory>

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace brevant {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // key: what makes two starts "the same program"; the data folder by default.
    explicit TSingleInstance(const QString& key = QString(), QObject* parent = nullptr);
    ~TSingleInstance() override;

    enum TOutcome {
        soFirst,       // this process runs the program
        soHandedOver,  // the running instance took the path; end with 0
        soFailed,      // an instance holds the lock but does not answer
    };
    // Becomes the running instance, or hands Paths over to it (all of them
    // in one message, or none when they do not fit in MaxMessage).
    TOutcome Acquire(const QStringList& Paths, int timeoutMs = 10000);
    // The same with one path; empty: none.
    TOutcome Acquire(const QString& Path, int timeoutMs = 10000);

    // The socket and lock file names (tests); empty when there is no private
    // folder for them.
    QString ServerName() const { return FServerName; }
    // Why there is no single-instance check; empty when there is one.
    const QString& Problem() const { return FProblem; }

    // True when the other end of a connected local socket runs as this user.
    static bool PeerIsThisUser(qintptr socketDescriptor);

    // Longest message accepted from a later start: the paths, each in
    // UTF-8, separated by a zero byte (which no path holds). Above what a
    // command line holds (2 MiB of arguments and environment under the usual
    // 8 MiB stack), so that every selection a file manager can pass arrives.
    static constexpr int MaxMessage = 4 * 1024 * 1024;
    static QByteArray EncodePaths(const QStringList& Paths);
    static QStringList DecodePaths(const QByteArray& Message);

signals:
    // A later start handed these paths over; none: only bring the window up.
    void MessageReceived(const QStringList& Paths);

private:
    bool Listen();
    bool SendTo(const QByteArray& Message, int timeoutMs);
    void ServeConnection(QLocalSocket* socket);

    bool IsOwnFile(const QString& path, bool socket) const;

    QString FServerName;
    QString FProblem;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer* FServer = nullptr;
};

}  // namespace brevant
