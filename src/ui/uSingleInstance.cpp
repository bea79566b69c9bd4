#include "ui/uSingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/uPrivateFolder.h"
#include "utils/uApplication.h"

namespace brevant {

namespace {
constexpr char Acknowledgement = 'A';
}  // namespace

TSingleInstance::TSingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    const QString what = key.isEmpty() ? QString::fromStdString(DataFolder()) : key;
    const QByteArray hash = QCryptographicHash::hash(what.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    try {
        const QString folder = QString::fromStdString(PrivateRuntimeFolder());
        FServerName = folder + QStringLiteral("/brevant-%1-%2").arg(geteuid()).arg(QString::fromLatin1(hash));
    } catch (const std::exception& e) {
        FProblem = QString::fromUtf8(e.what());
    }
}

bool TSingleInstance::PeerIsThisUser(qintptr socketDescriptor) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (socketDescriptor < 0 ||
        getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof peer)
        return false;
    return peer.uid == geteuid();
}

bool TSingleInstance::IsOwnFile(const QString& path, bool socket) const {
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    return st.st_uid == geteuid() && (socket ? S_ISSOCK(st.st_mode) : S_ISREG(st.st_mode));
}

TSingleInstance::~TSingleInstance() {
    if (FServer) FServer->close();
}

QByteArray TSingleInstance::EncodePaths(const QStringList& Paths) {
    QByteArray message;
    for (const QString& path : Paths) {
        if (path.isEmpty()) continue;
        if (!message.isEmpty()) message.append('\0');
        message.append(path.toUtf8());
    }
    return message;
}

QStringList TSingleInstance::DecodePaths(const QByteArray& Message) {
    QStringList paths;
    for (const QByteArray& part : Message.split('\0'))
        if (!part.isEmpty()) paths.push_back(QString::fromUtf8(part));
    return paths;
}

TSingleInstance::TOutcome TSingleInstance::Acquire(const QString& Path, int timeoutMs) {
    return Acquire(Path.isEmpty() ? QStringList() : QStringList{Path}, timeoutMs);
}

TSingleInstance::TOutcome TSingleInstance::Acquire(const QStringList& Paths, int timeoutMs) {
    QByteArray message = EncodePaths(Paths);
    if (message.size() > MaxMessage) {
        // Cut short, some paths would be lost or one cut in two: the running
        // program only comes to the front, and this start says why.
        std::fprintf(stderr, "Brevant: too many paths to hand over to the running program (%d bytes, at most %d).\n",
                     static_cast<int>(message.size()), MaxMessage);
        message.clear();
    }
    const QString lockName = FServerName + QStringLiteral(".lock");
    if (FProblem.isEmpty() && (!IsOwnFile(lockName, false) || !IsOwnFile(FServerName, true)))
        FProblem = QStringLiteral("the lock or socket in %1 is not this user's").arg(FServerName);
    if (!FProblem.isEmpty()) {
        // Better a second copy than none, or one that trusts another user's files.
        std::fprintf(stderr, "Brevant: %s; starting without looking for a running copy.\n",
                     FProblem.toLocal8Bit().constData());
        return soFirst;
    }
    FLock = std::make_unique<QLockFile>(lockName);
    // Never stale by age: a running instance may hold it for weeks. A lock
    // left by a process that died is still taken over.
    FLock->setStaleLockTime(0);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (FLock->tryLock(0)) return Listen() ? soFirst : soFailed;
        // The owner may still be starting and not listen yet: try again.
        if (SendTo(message, 2000)) return soHandedOver;
        if (deadline.hasExpired()) return soFailed;
        QThread::msleep(100);
    }
}

bool TSingleInstance::Listen() {
    // The lock is ours, so a socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(FServerName);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FServerName)) return false;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) ServeConnection(socket);
    });
    return true;
}

void TSingleInstance::ServeConnection(QLocalSocket* socket) {
    // The folder keeps others out; the peer's user is checked all the same.
    if (!PeerIsThisUser(socket->socketDescriptor())) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->abort();
        return;
    }
    // One message: a 32-bit big-endian length, then that many bytes: the
    // paths in UTF-8, separated by zero bytes.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() < 4) return;
        QDataStream header(*buffer);
        quint32 length = 0;
        header >> length;
        if (length > static_cast<quint32>(MaxMessage)) {
            socket->abort();
            return;
        }
        if (buffer->size() < 4 + static_cast<qsizetype>(length)) return;
        if (buffer->size() > 4 + static_cast<qsizetype>(length)) {
            socket->abort();
            return;
        }
        const QStringList paths = DecodePaths(buffer->mid(4, length));
        socket->write(&Acknowledgement, 1);
        socket->flush();
        socket->disconnectFromServer();
        emit MessageReceived(paths);
    });
}

bool TSingleInstance::SendTo(const QByteArray& text, int timeoutMs) {
    // A path goes only to a program of this user's.
    if (!IsOwnFile(FServerName, true)) return false;
    QLocalSocket socket;
    socket.connectToServer(FServerName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    if (!PeerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << static_cast<quint32>(text.size());
    message.append(text);
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
    }
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == Acknowledgement;
}

}  // namespace brevant
