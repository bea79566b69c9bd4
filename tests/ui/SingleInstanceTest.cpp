// Two real processes of the program: the hand-over of a path, coming to the
// front without one, and two starts at the same moment.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/uSingleInstance.h"

using brevant::TSingleInstance;

namespace {

// A listener on a socket file of ours that runs as another user (nobody),
// answering every hand-over as the program does. Root only.
class TForeignListener {
public:
    explicit TForeignListener(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The constructor forks a child that binds a socket file at path, switches to the nobody
        // group and user, and then serves it. The parent blocks on a one-byte pipe, so Ready() is
        // true only once the child is listening. If the pipe, the fork or any setup step fails,
        // the parent's read sees end of file and Ready() stays false.
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), 107));
        int ready[2];
        if (pipe(ready) != 0) return;
        // If fork returns -1, control falls through to the parent code. The read below then gets
        // end of file, and the destructor skips the kill because FPid is not positive.
        FPid = fork();
        if (FPid == 0) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            // Bound as root (the file is ours), listening as nobody (the peer is not).
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || setgid(65534) != 0 ||
                setuid(65534) != 0 || listen(fd, 4) != 0)
                _exit(1);
            // The child writes this byte only after bind, the user switch and listen have all
            // succeeded. Any earlier failure makes it exit with 1 without writing.
            char one = 1;
            (void)!write(ready[1], &one, 1);
            // This loop never returns; only the destructor's SIGKILL ends the child. Each
            // connection has up to 4096 bytes read and is answered with "A" whatever it sent,
            // which is how a hand-over is acknowledged here.
            for (;;) {
                int peer = accept(fd, nullptr, nullptr);
                // A failed accept is retried rather than ending the listener, so the socket stays
                // served for the whole test case.
                if (peer < 0) continue;
                char buffer[4096];
                (void)!read(peer, buffer, sizeof buffer);
                (void)!write(peer, "A", 1);
                close(peer);
            }
        }
        // The parent must drop its copy of the write end. Without that, a child that exits before
        // writing would leave the read below blocked forever instead of returning end of file.
        close(ready[1]);
        char one = 0;
        FReady = read(ready[0], &one, 1) == 1;
        close(ready[0]);
    }
    // Killing the child and then reaping it with waitpid leaves no zombie, and the socket is no
    // longer served once the test case ends.
    ~TForeignListener() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    bool Ready() const { return FReady; }

private:
    // FPid stays -1 until a fork succeeds. The destructor acts only on a positive value, so in the
    // child (where fork returned 0) it never kills anything.
    pid_t FPid = -1;
    bool FReady = false;
};

// Walks folder and every subfolder, hidden and system entries included, and collects the full path
// of each entry whose name starts with "brevant". An empty result means the program left none of
// its names anywhere below folder.
QStringList ProgramNamesUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(QStringLiteral("brevant"))) found.append(it.filePath());
    }
    return found;
}

// Returns the bare names of folder's direct entries, hidden ones included, in QDir's default name
// order. A socket "brevant-X" therefore comes before its "brevant-X.lock".
QStringList EntriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// Each test case launches real processes of the program at BREVANT_EXE, pointed at a fresh home
// and runtime folder made by init(). The program's log file is the only view of what the processes
// did.
class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void laterStartHandsItsPathOver();
    void laterStartHandsSeveralPathsOverTogether();
    void pathsTravelAsOneMessage();
    void laterStartWithoutArgumentOnlyRaises();
    void twoStartsAtOnceLeaveOneRunning();
    void relativePathIsHandedOverAsAbsolute();
    void pickupOptionOpensPickupInTheRunningProgram();
    void withoutAPrivateRuntimeFolderTheNamesGoToTheCache_data();
    void withoutAPrivateRuntimeFolderTheNamesGoToTheCache();
    void peersOfAnotherUserAreNotTrusted();
    void namesOfAnotherUserAreNotTrusted();

private:
    // Start returns a raw pointer owned by Processes; it stays valid until cleanup() clears the
    // list. A non-empty folder becomes the child's working directory.
    QProcess* Start(const QStringList& arguments = {}, const QString& folder = {});
    QString Log() const;
    // WaitForLog polls the whole log, so text logged at any earlier point in the case also counts.
    bool WaitForLog(const QString& text, int timeoutMs = 30000) const;

    // Home holds Settings.ini and Brevant.log for the started programs. It is replaced in each
    // init(), which removes the previous case's folder.
    std::unique_ptr<QTemporaryDir> Home;
    // Runtime is passed to the started programs as XDG_RUNTIME_DIR, unless a case removes that
    // variable through Environment.
    std::unique_ptr<QTemporaryDir> Runtime;
    // Processes keeps every process started in a case, so cleanup() can kill any that are still
    // running.
    std::vector<std::unique_ptr<QProcess>> Processes;
    // Overrides of the started programs' environment; an empty value removes the variable.
    QMap<QString, QString> Environment;
};

// A new home and runtime folder for each case means one case's lock, socket and log never meet the
// next case's programs.
void SingleInstanceTest::init() {
    Home = std::make_unique<QTemporaryDir>();
    Runtime = std::make_unique<QTemporaryDir>();
    QFile settings(Home->filePath(QStringLiteral("Settings.ini")));
    // QVERIFY returns from init() on failure, so no programs start without their settings.
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // An account, so a handed-over path reaches the send dialog; no sounds.
    settings.write("[Brevant]\nUserName=someone\nNoSound=1\n");
}

// Overrides are cleared first so they cannot leak into the next case. Live processes are then
// killed and given up to 5 s to end before their QProcess objects are destroyed.
void SingleInstanceTest::cleanup() {
    Environment.clear();
    for (auto& p : Processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    Processes.clear();
}

// The environment starts from the test's own. The per-case defaults are set next, and Environment
// is applied last, so a case can replace or remove any default, including XDG_RUNTIME_DIR. The
// offscreen platform lets the program run without a display.
QProcess* SingleInstanceTest::Start(const QStringList& arguments, const QString& folder) {
    auto process = std::make_unique<QProcess>();
    if (!folder.isEmpty()) process->setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BREVANT_HOME"), Home->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // An override with an empty value removes the variable. For example, XDG_RUNTIME_DIR mapped to
    // "" drops the runtime folder inserted above.
    for (auto it = Environment.cbegin(); it != Environment.cend(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    process->setProcessEnvironment(env);
    // The children's standard error goes straight to the test's own, so program diagnostics show
    // in the test output, while standard output stays in the QProcess.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!folder.isEmpty()) process->setWorkingDirectory(folder);
    process->start(QStringLiteral(BREVANT_EXE), arguments);
    process->waitForStarted();
    Processes.push_back(std::move(process));
    return Processes.back().get();
}

// Reads the whole log on every call. A log that does not exist yet gives an empty string, so
// callers simply keep waiting.
QString SingleInstanceTest::Log() const {
    QFile log(Home->filePath(QStringLiteral("Brevant.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll());
}

// Polls every 50 ms until text appears in the log or timeoutMs (30 s by default) passes.
// QTest::qWait also runs the event loop between polls.
bool SingleInstanceTest::WaitForLog(const QString& text, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (Log().contains(text)) return true;
        QTest::qWait(50);
    }
    return false;
}

void SingleInstanceTest::laterStartHandsItsPathOver() {
    QProcess* first = Start();
    // Waiting for the first program's start line ensures it holds the lock and serves its socket
    // before the second program starts.
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    const QString path = Home->filePath(QStringLiteral("some file.bin"));
    // The path contains a space and is passed as one argument; the file itself need not exist.
    QProcess* second = Start({path});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    // The later start must end on its own with exit code 0 after handing its path over.
    QCOMPARE(second->exitCode(), 0);
    // The running program logs the path it received, then passes it to DoSend.
    QVERIFY(WaitForLog(QStringLiteral("WM_SEND_FILE: ") + path));
    QVERIFY(WaitForLog(QStringLiteral("DoSend(") + path + QStringLiteral(")")));
    QCOMPARE(first->state(), QProcess::Running);
    // The second start ran nothing of the program: one start in the log.
    QCOMPARE(Log().count(QStringLiteral("Application started")), 1);
}

// Files and folders named together at a later start arrive together, in one send.
void SingleInstanceTest::laterStartHandsSeveralPathsOverTogether() {
    QProcess* first = Start();
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    const QString a = Home->filePath(QStringLiteral("one file.bin"));
    const QString b = Home->filePath(QStringLiteral("Gr\u00fc\u00dfe"));
    // A path holding a line break shows that paths are not separated by newlines on the way over.
    const QString c = Home->filePath(QStringLiteral("line\nbreak.txt"));
    QProcess* second = Start({a, b, c});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    // All three paths must arrive in one DoSend call, in the order given and joined by ", ". The
    // log is printed if the wait fails.
    QVERIFY2(WaitForLog(QStringLiteral("DoSend(") + a + QStringLiteral(", ") + b + QStringLiteral(", ") + c +
                        QStringLiteral(")")),
             qPrintable(Log()));
    for (const QString& path : {a, b, c}) QVERIFY(Log().contains(QStringLiteral("WM_SEND_FILE: ") + path));
    QCOMPARE(first->state(), QProcess::Running);
}

// A zero byte separates the paths: no path can hold one, whatever else it holds.
void SingleInstanceTest::pathsTravelAsOneMessage() {
    // The round trip must give back exactly these three paths, including one with a space, one
    // with a line break and one with non-Latin characters.
    const QStringList paths{QStringLiteral("/a b/c.txt"), QStringLiteral("/line\nbreak"),
                            QStringLiteral("/\u65e5\u672c")};
    QCOMPARE(TSingleInstance::DecodePaths(TSingleInstance::EncodePaths(paths)), paths);
    // A single path is encoded as its bytes alone, with no separator before or after it.
    QCOMPARE(TSingleInstance::EncodePaths({QStringLiteral("/only")}), QByteArray("/only"));
    QCOMPARE(TSingleInstance::DecodePaths(QByteArray("/x")), QStringList{QStringLiteral("/x")});
    // Empty input decodes to no paths at all, not to one empty path.
    QCOMPARE(TSingleInstance::DecodePaths(QByteArray()), QStringList());
    // An empty path is dropped before encoding, so the result has no leading separator.
    QCOMPARE(TSingleInstance::EncodePaths({QString(), QStringLiteral("/y")}), QByteArray("/y"));
}

// A path relative to where the later start runs names a file there, not in
// the running program's folder.
void SingleInstanceTest::laterStartWithoutArgumentOnlyRaises() {
    QProcess* first = Start();
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    // The later start gets no arguments, so there is nothing to hand over.
    QProcess* second = Start();
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    // The 300 ms pause gives the running program time to log a hand-over if one had been made, so
    // the absence checks below mean something.
    QTest::qWait(300);
    QVERIFY(!Log().contains(QStringLiteral("WM_SEND_FILE")));
    QVERIFY(!Log().contains(QStringLiteral("DoSend")));
    QCOMPARE(first->state(), QProcess::Running);
}

void SingleInstanceTest::twoStartsAtOnceLeaveOneRunning() {
    // Both programs start without waiting for each other, so they race for the lock.
    QProcess* a = Start();
    QProcess* b = Start();
    QDeadlineTimer deadline(30000);
    // The loop waits until one of the two has ended, or until 30 s have passed.
    while (a->state() == QProcess::Running && b->state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(50);
    // Whichever process is no longer running is the one that lost. If both are still running at
    // the deadline, b is taken as the one that should have ended, and the check below then fails.
    QProcess* ended = a->state() == QProcess::Running ? b : a;
    QProcess* running = ended == a ? b : a;
    QVERIFY(ended->state() == QProcess::NotRunning || ended->waitForFinished(1000));
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    // The half-second pause checks that the winner is still running after the loser handed over,
    // rather than also exiting.
    QTest::qWait(500);
    QCOMPARE(running->state(), QProcess::Running);
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    // Exactly one start line means the losing process never got as far as starting the program.
    QCOMPARE(Log().count(QStringLiteral("Application started")), 1);
}

// The running program has a folder of its own: a relative path means the
// later start's folder.
void SingleInstanceTest::relativePathIsHandedOverAsAbsolute() {
    QProcess* first = Start();
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkpath(QStringLiteral("sub")));
    // The later start runs in another folder with a relative path whose name starts with a dash,
    // so it must not be read as an option.
    QProcess* second = Start({QStringLiteral("sub/-dash.bin")}, elsewhere.path());
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    // The expected path is the relative one resolved against the later start's folder. For
    // example, elsewhere/sub/-dash.bin, not a path under the running program's folder.
    const QString absolute = QDir(elsewhere.path()).absoluteFilePath(QStringLiteral("sub/-dash.bin"));
    QVERIFY2(WaitForLog(QStringLiteral("WM_SEND_FILE: ") + absolute), qPrintable(Log()));
    QCOMPARE(first->state(), QProcess::Running);
}

// "Pick up a file" of the desktop entry: in the running program, and at a first start.
void SingleInstanceTest::pickupOptionOpensPickupInTheRunningProgram() {
    // --pickup given at the first start already opens the pickup window in that process.
    QProcess* first = Start({QStringLiteral("--pickup")});
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    QVERIFY2(WaitForLog(QStringLiteral("Opening \"Pickup file...\" (--pickup)")), qPrintable(Log()));
    QProcess* second = Start({QStringLiteral("--pickup")});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QDeadlineTimer deadline(30000);
    while (Log().count(QStringLiteral("(--pickup)")) < 2 && !deadline.hasExpired()) QTest::qWait(50);
    QCOMPARE(Log().count(QStringLiteral("(--pickup)")), 2);
    // The option must not be handed over as if it were a file path.
    QVERIFY(!Log().contains(QStringLiteral("WM_SEND_FILE: --pickup")));
    QCOMPARE(first->state(), QProcess::Running);
}

// runtimeMode 0 removes XDG_RUNTIME_DIR. Any other value is applied with chmod to the case's
// runtime folder: 0755 lets others enter it, and 01777 makes it writable by all with the sticky
// bit.
void SingleInstanceTest::withoutAPrivateRuntimeFolderTheNamesGoToTheCache_data() {
    QTest::addColumn<int>("runtimeMode");  // 0: XDG_RUNTIME_DIR unset
    QTest::newRow("no runtime folder (su, sudo, ssh)") << 0;
    QTest::newRow("a runtime folder others may enter") << 0755;
    QTest::newRow("a shared runtime folder") << 01777;
}

// tmp is made 01777 like a shared temporary folder, and TMPDIR and XDG_CACHE_HOME point at this
// case's own folders. The program must then keep its names in a private folder under the cache.
void SingleInstanceTest::withoutAPrivateRuntimeFolderTheNamesGoToTheCache() {
    QFETCH(int, runtimeMode);
    QTemporaryDir tmp;
    QTemporaryDir cache;
    QVERIFY(chmod(QFile::encodeName(tmp.path()).constData(), 01777) == 0);
    Environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    Environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    // An empty value makes Start remove XDG_RUNTIME_DIR from the started programs' environment.
    if (runtimeMode == 0) {
        Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    } else {
        QVERIFY(chmod(QFile::encodeName(Runtime->path()).constData(), static_cast<mode_t>(runtimeMode)) == 0);
    }
    QProcess* first = Start();
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    const QString path = Home->filePath(QStringLiteral("handed.bin"));
    // The hand-over has to work with the names in the cache folder as well.
    QProcess* second = Start({path});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(WaitForLog(QStringLiteral("WM_SEND_FILE: ") + path));
    QCOMPARE(first->state(), QProcess::Running);

    // None of the program's names in the shared folders (Qt keeps a private
    // folder of its own there); the lock and the socket in a private one.
    QCOMPARE(ProgramNamesUnder(tmp.path()), QStringList());
    QCOMPARE(ProgramNamesUnder(Runtime->path()), QStringList());
    // The lock and the socket are expected in brevant/run under the cache folder.
    const QString folder = cache.path() + QStringLiteral("/brevant/run");
    struct stat st {};
    // lstat reads the entry itself, not the target of a link, so the mode checked is that of the
    // folder entry found there.
    QVERIFY(lstat(QFile::encodeName(folder).constData(), &st) == 0);
    // Only the owner may read, write or enter the folder.
    QCOMPARE(st.st_mode & 0777, 0700u);
    const QStringList names = EntriesOf(folder);
    // Exactly two entries: the socket, whose name starts with "brevant-", and its lock with the
    // same name plus ".lock". Name order puts the socket first.
    QCOMPARE(names.size(), 2);
    QVERIFY(names.at(0).startsWith(QStringLiteral("brevant-")));
    QCOMPARE(names.at(1), names.at(0) + QStringLiteral(".lock"));
}

// Both ends of a socketpair belong to this process, so the peer is this user. A descriptor of -1
// has no peer and must not count as this user.
void SingleInstanceTest::peersOfAnotherUserAreNotTrusted() {
    int pair[2];
    QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    QVERIFY(TSingleInstance::PeerIsThisUser(pair[0]));
    close(pair[0]);
    close(pair[1]);
    QVERIFY(!TSingleInstance::PeerIsThisUser(-1));
    // The rest of the test needs another user's process, which only root can create through
    // setuid.
    if (geteuid() != 0) QSKIP("another user's process needs root");

    // A running copy of ours holds the lock, but the socket is served by another user.
    qputenv("XDG_RUNTIME_DIR", Runtime->path().toUtf8());
    // The instance is built in this process, with XDG_RUNTIME_DIR set to the case's runtime
    // folder, so ServerName names a socket in that folder.
    TSingleInstance later(QStringLiteral("peer test"));
    QVERIFY(later.Problem().isEmpty());
    // Holding the lock makes Acquire see a running copy, so it tries to hand the path over instead
    // of running first.
    QLockFile held(later.ServerName() + QStringLiteral(".lock"));
    QVERIFY(held.tryLock(0));
    // The socket file is bound by root, the owner here, but served by a process running as nobody.
    TForeignListener foreign(later.ServerName());
    QVERIFY(foreign.Ready());
    // The listener answers "A" to every hand-over, yet Acquire must still report soFailed within
    // its 1000 ms because the peer is another user.
    QCOMPARE(later.Acquire(QStringLiteral("/home/victim/secret.pdf"), 1000), TSingleInstance::soFailed);

    // And the running copy takes nothing from another user's process.
    QTemporaryDir folder;
    // The folder is opened to everyone so that the child, once running as nobody, can reach the
    // socket in it.
    QVERIFY(chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
    const QByteArray name = QFile::encodeName(folder.path() + QStringLiteral("/s"));
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), name.size());
    QVERIFY(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    // The socket file itself is made writable by all; connecting to a Unix socket needs write
    // permission on it.
    QVERIFY(chmod(name.constData(), 0777) == 0);
    QVERIFY(listen(server, 1) == 0);
    // The child switches to nobody and connects, then pause() keeps the connection open until the
    // SIGKILL below.
    pid_t child = fork();
    if (child == 0) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (setgid(65534) != 0 || setuid(65534) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(1);
        pause();
        _exit(0);
    }
    // Accept blocks until the child, now another user, has connected.
    int accepted = accept(server, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    // The credentials of the accepted connection are those of nobody, so the peer must not count
    // as this user.
    QVERIFY(!TSingleInstance::PeerIsThisUser(accepted));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(accepted);
    close(server);
}

void SingleInstanceTest::namesOfAnotherUserAreNotTrusted() {
    if (geteuid() != 0) QSKIP("another user's files need root");
    qputenv("XDG_RUNTIME_DIR", Runtime->path().toUtf8());
    // No lock is taken at construction here; the lock file and the socket below are created at
    // this instance's names.
    TSingleInstance later(QStringLiteral("squatted"));
    // Another user's lock, held, and a socket that answers every hand-over.
    QLockFile held(later.ServerName() + QStringLiteral(".lock"));
    QVERIFY(held.tryLock(0));
    // The lock is held by this process, but its file is handed to nobody, so the lock's name
    // belongs to another user.
    QVERIFY(chown(QFile::encodeName(later.ServerName() + QStringLiteral(".lock")).constData(), 65534, 65534) == 0);
    TForeignListener foreign(later.ServerName());
    QVERIFY(foreign.Ready());
    // The socket file exists only once the child has bound it, so it can be given to nobody only
    // after Ready() is true.
    QVERIFY(chown(QFile::encodeName(later.ServerName()).constData(), 65534, 65534) == 0);
    // The program runs on its own rather than hand the path to them.
    QCOMPARE(later.Acquire(QStringLiteral("/home/victim/secret.pdf"), 1000), TSingleInstance::soFirst);
    // Acquire runs alone but reports why in Problem(), so the result is not silent.
    QVERIFY(!later.Problem().isEmpty());
}

// A GUI-less main is enough here because the widgets run inside the started programs, not in the
// test process.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
