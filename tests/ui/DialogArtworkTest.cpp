/*
 * Loads each dialog picture and its @2x variant from the bundled images. It checks that the first
 * has the exact listed size and the second is twice as large in each dimension. It then scans the
 * normal picture's pixels until one has alpha below 255. The result must match the row's
 * transparency flag, so an opaque picture such as the crash dialog background fails if any pixel
 * is partly see-through.
 */
#include <QImage>
#include <QtTest>

// The dialogs' pictures are bundled at their exact size, with a sharp
// rendering at twice that size, and keep their transparency.
class DialogArtworkTest : public QObject {
    Q_OBJECT

private slots:
    void pictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // Marks pictures that must contain at least one pixel with alpha below 255.
        QTest::addColumn<bool>("transparent");  // has see-through pixels
        QTest::newRow("send dialog logo") << "SendFileLogo" << QSize(220, 45) << true;
        QTest::newRow("send dialog lock") << "SendFileLock" << QSize(20, 20) << true;
        QTest::newRow("pickup help") << "FileIDHelp" << QSize(200, 113) << true;
        QTest::newRow("password header") << "PasswordHeader" << QSize(48, 48) << true;
        QTest::newRow("address book header") << "AddressBookHeader" << QSize(48, 48) << true;
        QTest::newRow("contact add") << "ContactAdd" << QSize(16, 16) << true;
        QTest::newRow("contact edit") << "ContactEdit" << QSize(16, 16) << true;
        QTest::newRow("contact remove") << "ContactRemove" << QSize(16, 16) << true;
        QTest::newRow("own contact") << "ContactOwn" << QSize(16, 16) << true;
        QTest::newRow("vCard contact") << "ContactVCard" << QSize(16, 16) << true;
        QTest::newRow("vCard import") << "ContactImport" << QSize(16, 16) << true;
        QTest::newRow("crash dialog background") << "ExceptionBackground" << QSize(480, 300) << false;
    }

    void pictures() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, transparent);
        const QImage normal(QStringLiteral(":/images/%1.png").arg(name));
        const QImage doubled(QStringLiteral(":/images/%1@2x.png").arg(name));
        // The name is printed on failure, so a missing file or @2x variant points to its row.
        QVERIFY2(!normal.isNull() && !doubled.isNull(), qPrintable(name));
        QCOMPARE(normal.size(), size);
        QCOMPARE(doubled.size(), size * 2);
        // An alpha channel is required only for transparent rows; the scan below is what decides
        // the result for both kinds.
        if (transparent) QVERIFY(normal.hasAlphaChannel());
        bool seeThrough = false;
        // The loops stop at the first see-through pixel, so transparent pictures are seldom
        // scanned in full.
        for (int y = 0; y < normal.height() && !seeThrough; ++y)
            for (int x = 0; x < normal.width() && !seeThrough; ++x) seeThrough = qAlpha(normal.pixel(x, y)) < 255;
        QCOMPARE(seeThrough, transparent);
    }
};

QTEST_MAIN(DialogArtworkTest)
#include "DialogArtworkTest.moc"
