// Where the dialogs go beside the round window.

#include <QtTest>

#include "ui/uWindowPlacement.h"

using namespace brevant;

class WindowPlacementTest : public QObject {
    Q_OBJECT
private slots:
    void beside_data() {
        QTest::addColumn<QRect>("avoid");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QSize dialog(400, 300);
        // The area is 0,0 .. 1279,799; the gap 12.
        QTest::newRow("centred window: the roomier right") << QRect(553, 315, 173, 170) << dialog << QPoint(738, 249);
        QTest::newRow("near the right edge: left") << QRect(1100, 315, 173, 170) << dialog << QPoint(688, 249);
        QTest::newRow("near the top: kept inside") << QRect(100, 0, 173, 170) << dialog << QPoint(285, 0);
        QTest::newRow("near the bottom: kept inside") << QRect(700, 700, 173, 100) << dialog << QPoint(288, 500);
        // Too wide for either side: below, lined up with its middle.
        QTest::newRow("wide dialog: below") << QRect(540, 10, 173, 170) << QSize(1000, 300) << QPoint(126, 192);
        QTest::newRow("wide dialog near the bottom: above")
            << QRect(540, 600, 173, 170) << QSize(1000, 300) << QPoint(126, 288);
        // Fits nowhere: the side with the most room, inside the area.
        QTest::newRow("huge dialog") << QRect(100, 100, 173, 170) << QSize(1200, 780) << QPoint(80, 0);
    }

    void beside() {
        QFETCH(QRect, avoid);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        const QRect area(0, 0, 1280, 800);
        const QPoint at = ui::PlaceBeside(avoid, size, area);
        QCOMPARE(at, expected);
        const QRect placed(at, size);
        QVERIFY(area.contains(placed));
        if (size.width() < 1000 || size.height() < 700) QVERIFY(!placed.intersects(avoid));
    }
};

QTEST_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
