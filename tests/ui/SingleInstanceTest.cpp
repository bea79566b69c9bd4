// Two real processes of the program: the hand-over of a path, coming to the
// front without one, and two starts at the same moment.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void laterStartHandsItsPathOver();
    void laterStartWithoutArgumentOnlyRaises();
    void twoStartsAtOnceLeaveOneRunning();
    void relativePathIsHandedOverAsAbsolute();
    void pickupOptionOpensPickupInTheRunningProgram();

private:
    QProcess* Start(const QStringList& arguments = {}, const QString& folder = {});
    QString Log() const;
    bool WaitForLog(const QString& text, int timeoutMs = 30000) const;

    std::unique_ptr<QTemporaryDir> Home;
    std::unique_ptr<QTemporaryDir> Runtime;
    std::vector<std::unique_ptr<QProcess>> Processes;
};

void SingleInstanceTest::init() {
    Home = std::make_unique<QTemporaryDir>();
    Runtime = std::make_unique<QTemporaryDir>();
    QFile settings(Home->filePath(QStringLiteral("Settings.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // An account, so a handed-over path reaches the send dialog; no sounds.
    settings.write("[Brevant]\nUserName=someone\nNoSound=1\n");
}

void SingleInstanceTest::cleanup() {
    for (auto& p : Processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    Processes.clear();
}

QProcess* SingleInstanceTest::Start(const QStringList& arguments, const QString& folder) {
    auto process = std::make_unique<QProcess>();
    if (!folder.isEmpty()) process->setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BREVANT_HOME"), Home->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!folder.isEmpty()) process->setWorkingDirectory(folder);
    process->start(QStringLiteral(BREVANT_EXE), arguments);
    process->waitForStarted();
    Processes.push_back(std::move(process));
    return Processes.back().get();
}

QString SingleInstanceTest::Log() const {
    QFile log(Home->filePath(QStringLiteral("Brevant.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll());
}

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
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    const QString path = Home->filePath(QStringLiteral("some file.bin"));
    QProcess* second = Start({path});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(WaitForLog(QStringLiteral("WM_SEND_FILE: ") + path));
    QVERIFY(WaitForLog(QStringLiteral("DoSend(") + path + QStringLiteral(")")));
    QCOMPARE(first->state(), QProcess::Running);
    // The second start ran nothing of the program: one start in the log.
    QCOMPARE(Log().count(QStringLiteral("Application started")), 1);
}

// A path relative to where the later start runs names a file there, not in
// the running program's folder.
void SingleInstanceTest::laterStartWithoutArgumentOnlyRaises() {
    QProcess* first = Start();
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    QProcess* second = Start();
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QTest::qWait(300);
    QVERIFY(!Log().contains(QStringLiteral("WM_SEND_FILE")));
    QVERIFY(!Log().contains(QStringLiteral("DoSend")));
    QCOMPARE(first->state(), QProcess::Running);
}

void SingleInstanceTest::twoStartsAtOnceLeaveOneRunning() {
    QProcess* a = Start();
    QProcess* b = Start();
    QDeadlineTimer deadline(30000);
    while (a->state() == QProcess::Running && b->state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(50);
    QProcess* ended = a->state() == QProcess::Running ? b : a;
    QProcess* running = ended == a ? b : a;
    QVERIFY(ended->state() == QProcess::NotRunning || ended->waitForFinished(1000));
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    QTest::qWait(500);
    QCOMPARE(running->state(), QProcess::Running);
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    QCOMPARE(Log().count(QStringLiteral("Application started")), 1);
}

// The running program has a folder of its own: a relative path means the
// later start's folder.
void SingleInstanceTest::relativePathIsHandedOverAsAbsolute() {
    QProcess* first = Start();
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkpath(QStringLiteral("sub")));
    QProcess* second = Start({QStringLiteral("sub/-dash.bin")}, elsewhere.path());
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    const QString absolute = QDir(elsewhere.path()).absoluteFilePath(QStringLiteral("sub/-dash.bin"));
    QVERIFY2(WaitForLog(QStringLiteral("WM_SEND_FILE: ") + absolute), qPrintable(Log()));
    QCOMPARE(first->state(), QProcess::Running);
}

// "Pick up a file" of the desktop entry: in the running program, and at a first start.
void SingleInstanceTest::pickupOptionOpensPickupInTheRunningProgram() {
    QProcess* first = Start({QStringLiteral("--pickup")});
    QVERIFY(WaitForLog(QStringLiteral("Application started")));
    QVERIFY2(WaitForLog(QStringLiteral("Opening \"Pickup file...\" (--pickup)")), qPrintable(Log()));
    QProcess* second = Start({QStringLiteral("--pickup")});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QDeadlineTimer deadline(30000);
    while (Log().count(QStringLiteral("(--pickup)")) < 2 && !deadline.hasExpired()) QTest::qWait(50);
    QCOMPARE(Log().count(QStringLiteral("(--pickup)")), 2);
    QVERIFY(!Log().contains(QStringLiteral("WM_SEND_FILE: --pickup")));
    QCOMPARE(first->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
