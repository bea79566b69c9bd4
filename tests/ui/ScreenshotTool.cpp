// Saves a picture of every window of the program, as the screen shows it,
// into the folder given: run by scripts/screenshots.sh on an X server with a
// compositing manager.

#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "ui/uBrevantApplication.h"
#include "ui/ufrmButtons.h"
#include "ui/ufrmQzMain.h"
#include "utils/uAppSettings.h"

using namespace brevant;

namespace {

void Save(const QString& folder, const QString& name, const QRect& area) {
    QTest::qWait(400);  // a few frames, and the compositor's turn
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    shot.save(file);
    qInfo("%s", qPrintable(file));
}

QRect Around(const QWidget* w, int margin = 24) {
    return w->frameGeometry().adjusted(-margin, -margin, margin, margin);
}

}  // namespace

int main(int argc, char** argv) {
    TBrevantApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    uitest::TUiEnvironment env;
    auto tm = env.UseFakeTransferManager();
    Registry().AppSettings->SetString(keys::UserName, "someone");
    Registry().AppSettings->SetBool(keys::NoSound, true);

    // --- main window, companion and menu ---
    {
        TfrmQzMain main;
        main.show();
        main.move(420, 260);
        if (!QTest::qWaitForWindowExposed(&main)) qWarning("main window not shown");
        Save(folder, QStringLiteral("main-idle"), Around(&main));

        tm->State = tmsUploading;
        tm->Total = 100 << 20;
        tm->Transferred = 37 << 20;
        Save(folder, QStringLiteral("main-uploading"), Around(&main));

        main.pmTray()->popup(main.mapToGlobal(QPoint(120, 60)));
        if (!QTest::qWaitForWindowExposed(main.pmTray())) qWarning("menu not shown");
        Save(folder, QStringLiteral("main-menu"), Around(&main).united(Around(main.pmTray())));
        main.pmTray()->hide();
        tm->State = tmsIdle;

        main.move(0, 0);  // snapped to the corner of the work area
        Save(folder, QStringLiteral("main-snapped"), QRect(0, 0, 240, 220));
        main.hide();
    }
    // --- end main window ---
    return 0;
}
