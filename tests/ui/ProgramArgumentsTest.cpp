// The desktop program's command line: a word that begins with "-" is an
// option, never a file; Qt's own options go to Qt alone.

#include <QtTest>

#include "ui/uBrevantApplication.h"

using namespace brevant;
using TArgs = std::vector<std::string>;
// QTest columns and QFETCH need these types registered with the meta-type system.
Q_DECLARE_METATYPE(TArgs)
Q_DECLARE_METATYPE(TProgramArguments::TAction)

class ProgramArgumentsTest : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void usageTextNamesEveryOption();
};

// Each row gives the full argv including the program name, the expected action, the files, the
// arguments left for Qt, the Installed and Pickup flags, and the error text.
void ProgramArgumentsTest::parses_data() {
    QTest::addColumn<TArgs>("args");
    QTest::addColumn<TProgramArguments::TAction>("action");
    QTest::addColumn<TArgs>("files");
    QTest::addColumn<TArgs>("qt");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("pickup");
    QTest::addColumn<QString>("error");
    using A = TProgramArguments;
    const TArgs none;
    // The program name always stays first in the arguments handed to Qt.
    QTest::newRow("nothing") << TArgs{"Brevant"} << A::paRun << none << TArgs{"Brevant"} << false << false << "";
    // A path containing a space stays one file, because each argv word is taken whole.
    QTest::newRow("a file") << TArgs{"Brevant", "/tmp/a b.bin"} << A::paRun << TArgs{"/tmp/a b.bin"} << TArgs{"Brevant"}
                            << false << false << "";
    // What the desktop entry's %F gives: every file and folder chosen, in order.
    QTest::newRow("several files and folders")
        << TArgs{"Brevant", "--", "/tmp/a.bin", "/tmp/Holiday", "/tmp/-b.txt"} << A::paRun
        << TArgs{"/tmp/a.bin", "/tmp/Holiday", "/tmp/-b.txt"} << TArgs{"Brevant"} << false << false << "";
    // The file column here goes unchecked, because parses compares files only when the action is
    // paRun.
    QTest::newRow("--help") << TArgs{"Brevant", "x", "--help"} << A::paHelp << TArgs{"x"} << TArgs{"Brevant"} << false
                            << false << "";
    // The short form "-h" gives the same action as "--help".
    QTest::newRow("-h") << TArgs{"Brevant", "-h"} << A::paHelp << none << TArgs{"Brevant"} << false << false << "";
    QTest::newRow("--version") << TArgs{"Brevant", "--version"} << A::paVersion << none << TArgs{"Brevant"} << false
                               << false << "";
    // A whole option word must match, so "--help-me" is not taken as "--help" and is reported as
    // unknown.
    QTest::newRow("unknown option") << TArgs{"Brevant", "--help-me"} << A::paUsageError << none << TArgs{"Brevant"}
                                    << false << false << "unknown option --help-me";
    // Any word beginning with "-" is read as an option, even one that looks like a file name.
    QTest::newRow("dash file is an option") << TArgs{"Brevant", "-notes.txt"} << A::paUsageError << none
                                            << TArgs{"Brevant"} << false << false << "unknown option -notes.txt";
    // A lone "-" is also an option and is reported as unknown.
    QTest::newRow("lone dash") << TArgs{"Brevant", "-"} << A::paUsageError << none << TArgs{"Brevant"} << false << false
                               << "unknown option -";
    // The error names only the part before "=", here "--colour".
    QTest::newRow("unknown with value") << TArgs{"Brevant", "--colour=red"} << A::paUsageError << none
                                        << TArgs{"Brevant"} << false << false << "unknown option --colour";
    // After "--" every word is a file, including "--help".
    QTest::newRow("dash file after --") << TArgs{"Brevant", "--", "-notes.txt", "--help"} << A::paRun
                                        << TArgs{"-notes.txt", "--help"} << TArgs{"Brevant"} << false << false << "";
    // The update window finds it among the application's arguments.
    QTest::newRow("/installed first") << TArgs{"Brevant", "/installed"} << A::paRun << none
                                      << TArgs{"Brevant", "/installed"} << true << false << "";
    // "/installed" counts only as the first argument; anywhere later it is a file path.
    QTest::newRow("/installed later is a file") << TArgs{"Brevant", "a", "/installed"} << A::paRun
                                                << TArgs{"a", "/installed"} << TArgs{"Brevant"} << false << false << "";
    // The long form sets Installed as well, and nothing is added to the files.
    QTest::newRow("--installed") << TArgs{"Brevant", "--installed"} << A::paRun << none << TArgs{"Brevant"} << true
                                 << false << "";
    // "--pickup" sets Pickup and adds no file.
    QTest::newRow("--pickup") << TArgs{"Brevant", "--pickup"} << A::paRun << none << TArgs{"Brevant"} << false << true
                              << "";
    // Qt options keep their order after the program name and are left out of the files.
    // "-platform" and "-session" take the next word as their value, "--style=Fusion" carries its
    // own, and "-reverse" takes none, so "f" is the only file.
    QTest::newRow("Qt options go to Qt") << TArgs{"Brevant",        "-platform", "offscreen", "f",
                                                  "--style=Fusion", "-reverse",  "-session",  "s1"}
                                         << A::paRun << TArgs{"f"}
                                         << TArgs{"Brevant",  "-platform", "offscreen", "--style=Fusion",
                                                  "-reverse", "-session",  "s1"}
                                         << false << false << "";
    // A Qt option that needs a value but ends the command line is a usage error.
    QTest::newRow("Qt option without its value") << TArgs{"Brevant", "-style"} << A::paUsageError << none
                                                 << TArgs{"Brevant"} << false << false << "option -style needs a value";
}

// Files, Qt arguments and flags are compared only for paRun; for the other actions the rows give
// no meaningful values for these fields.
void ProgramArgumentsTest::parses() {
    QFETCH(TArgs, args);
    QFETCH(TProgramArguments::TAction, action);
    QFETCH(TArgs, files);
    QFETCH(TArgs, qt);
    QFETCH(bool, installed);
    QFETCH(bool, pickup);
    QFETCH(QString, error);
    const TProgramArguments parsed = ParseProgramArguments(args);
    QCOMPARE(parsed.Action, action);
    // Error is empty whenever parsing succeeds, which is why those rows expect "".
    QCOMPARE(QString::fromStdString(parsed.Error), error);
    if (action == TProgramArguments::paRun) {
        QCOMPARE(parsed.Files, files);
        QCOMPARE(parsed.QtArguments, qt);
        QCOMPARE(parsed.Installed, installed);
        QCOMPARE(parsed.Pickup, pickup);
    }
}

// QVERIFY2 prints the missing option as the failure message, so a failure names the option the
// usage text left out.
void ProgramArgumentsTest::usageTextNamesEveryOption() {
    const QString usage = QString::fromStdString(ProgramUsageText());
    for (const char* option : {"--pickup", "--installed", "--help", "--version", "--"})
        QVERIFY2(usage.contains(QLatin1String(option)), option);
    // The version text must begin with the program name, a four-part version and a newline.
    QVERIFY(QString::fromStdString(ProgramVersionText()).startsWith(QStringLiteral("Brevant 1.0.0.0\n")));
}

// Parsing needs no widgets, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(ProgramArgumentsTest)
#include "ProgramArgumentsTest.moc"
