// The shaped window's drawing machinery and the program's artwork.

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "ui/uCustomShape.h"
#include "ui/uOverlayForm.h"
#include "ui/uResImageProvider.h"

using namespace brevant;

namespace {

QImage Solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A 4 x 1 shape: alpha 0, 128, 255 and 64 over a grey.
QImage SmallShape() {
    QImage shape(4, 1, QImage::Format_ARGB32);
    shape.setPixel(0, 0, qRgba(100, 100, 100, 0));
    shape.setPixel(1, 0, qRgba(100, 100, 100, 128));
    shape.setPixel(2, 0, qRgba(100, 100, 100, 255));
    shape.setPixel(3, 0, qRgba(100, 100, 100, 64));
    return shape;
}

}  // namespace

class DisplayTest : public QObject {
    Q_OBJECT
private slots:
    void init() { Env = std::make_unique<uitest::TUiEnvironment>(); }
    void cleanup() { Env.reset(); }

    void everyImageHasItsSizeAndAlphaKind_data();
    void everyImageHasItsSizeAndAlphaKind();
    void doubleSizeRenderingsExist();
    void soundsArePlayableWaves();
    void imagesAreFoundWithoutRegardToCase();
    void missingOrBrokenImageRaisesAndIsNotCached();
    void premultiplyTable();
    void emptyFrameIsTheShapeAlone();
    void drawingNeverChangesTheOutline();
    void anUnchangedFrameIsNeitherComposedNorShown();
    void opaqueRegionFollowsTheAlpha();
    void progressBarGeometry_data();
    void progressBarGeometry();
    void progressBarPixels();
    void infoTextIsCentred();
    void infoTextEmptyDrawsNothing();
    void tabButtons();

private:
    std::unique_ptr<uitest::TUiEnvironment> Env;
};

void DisplayTest::everyImageHasItsSizeAndAlphaKind_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    const struct {
        const char* Name;
        int W, H;
        bool Alpha;
    } images[] = {
        {"shape", 170, 170, true},         {"main", 170, 170, true},        {"drag_n_drop_here", 170, 170, true},
        {"progress_back", 191, 191, true}, {"black_hole", 173, 170, false}, {"stop", 49, 17, true},
        {"border_left", 8, 14, true},      {"border_middle", 2, 14, false}, {"border_right", 7, 14, true},
        {"progr_left", 5, 9, true},        {"progr_middle", 1, 9, true},    {"progr_right", 5, 9, true},
        {"close_normal", 17, 17, false},   {"close_hover", 17, 17, false},  {"more_normal", 17, 17, false},
        {"more_hover", 17, 17, false},     {"hide", 16, 16, true},          {"upload", 16, 16, true},
        {"settings", 16, 16, true},        {"exit", 16, 16, true},          {"download", 16, 16, true},
        {"debug_console", 16, 16, true},   {"feedback", 16, 16, true},      {"cancel", 16, 16, true},
        {"show_folder", 16, 16, true},     {"on_top", 16, 16, true},        {"updates", 16, 16, true},
        {"need_update", 32, 32, true},     {"most_recent", 32, 32, true},   {"brevant", 256, 256, true},
    };
    for (const auto& i : images) QTest::newRow(i.Name) << QString::fromLatin1(i.Name) << QSize(i.W, i.H) << i.Alpha;
}

void DisplayTest::everyImageHasItsSizeAndAlphaKind() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    // Read straight from the resource: the provider may pick the 2x rendering.
    QImage image(QStringLiteral(":/images/%1.png").arg(name));
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), alpha);
    const QImage& served = Registry().ImageProvider->GetImage(name.toStdString());
    QCOMPARE(served.deviceIndependentSize().toSize(), size);
    if (alpha) {
        // Translucent artwork really uses its alpha somewhere (not a flat opaque square).
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        bool someTranslucent = false;
        for (int y = 0; y < argb.height() && !someTranslucent; ++y)
            for (int x = 0; x < argb.width() && !someTranslucent; ++x) someTranslucent = qAlpha(argb.pixel(x, y)) < 255;
        QVERIFY(someTranslucent);
    }
}

void DisplayTest::doubleSizeRenderingsExist() {
    for (const char* name : {"shape", "main", "stop", "border_middle", "close_hover", "updates", "brevant"}) {
        const QImage one(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
        const QImage two(QStringLiteral(":/images/%1@2x.png").arg(QLatin1String(name)));
        QVERIFY2(!two.isNull(), name);
        QCOMPARE(two.size(), one.size() * 2);
        QCOMPARE(two.hasAlphaChannel(), one.hasAlphaChannel());
    }
}

void DisplayTest::soundsArePlayableWaves() {
    for (const char* name : {"camera_click", "rollover", "success"}) {
        QFile file(QStringLiteral(":/sounds/%1.wav").arg(QLatin1String(name)));
        QVERIFY2(file.open(QIODevice::ReadOnly), name);
        const QByteArray data = file.readAll();
        QVERIFY(data.size() > 44 + 1000);  // a header and some sound
        QCOMPARE(data.left(4), QByteArray("RIFF"));
        QCOMPARE(data.mid(8, 4), QByteArray("WAVE"));
    }
}

void DisplayTest::imagesAreFoundWithoutRegardToCase() {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("main.png"));
    QVERIFY(Solid(3, 2, qRgba(1, 2, 3, 4)).save(file));
    TResImageProvider provider(folder.path());
    const QImage& first = provider.GetImage("Main");
    // Served from the cache from now on: the file is gone.
    QVERIFY(QFile::remove(file));
    const QImage& second = provider.GetImage("MAIN");
    QCOMPARE(&first, &second);
    QCOMPARE(second.size(), QSize(3, 2));
}

void DisplayTest::missingOrBrokenImageRaisesAndIsNotCached() {
    QTemporaryDir folder;
    TResImageProvider provider(folder.path());
    QVERIFY_THROWS_EXCEPTION(EResNotFound, provider.GetImage("nothing"));
    QFile broken(folder.filePath(QStringLiteral("broken.png")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();
    QVERIFY_THROWS_EXCEPTION(EResNotFound, provider.GetImage("broken"));
    // A good file put there later is loaded: nothing was cached for the failure.
    QVERIFY(QFile::remove(broken.fileName()));
    QVERIFY(Solid(1, 1, qRgba(0, 0, 0, 255)).save(broken.fileName()));
    QCOMPARE(provider.GetImage("BROKEN").size(), QSize(1, 1));
}

void DisplayTest::premultiplyTable() {
    const auto& t = PremultiplyTable();
    const struct {
        int A, C, Expected;
    } cases[] = {{0, 255, 0}, {255, 255, 255}, {255, 77, 77},   {128, 255, 128}, {128, 100, 50},
                 {1, 254, 0}, {254, 1, 0},     {200, 200, 156}, {64, 100, 25}};
    for (const auto& c : cases) QCOMPARE(int(t[c.A][c.C]), c.Expected);
}

void DisplayTest::emptyFrameIsTheShapeAlone() {
    const QImage shape = SmallShape();
    TOverlayForm overlay(nullptr, shape);
    overlay.Repaint();
    const QImage& frame = overlay.Background();
    QCOMPARE(frame.format(), QImage::Format_ARGB32_Premultiplied);
    const int expected[][2] = {{0, 0}, {128, 50}, {255, 100}, {64, 25}};  // alpha, premultiplied grey
    for (int x = 0; x < 4; ++x) {
        const QRgb p = frame.pixel(x, 0);  // pixel() of a premultiplied image unpremultiplies; read raw
        Q_UNUSED(p);
        const QRgb raw = reinterpret_cast<const QRgb*>(frame.constScanLine(0))[x];
        QCOMPARE(qAlpha(raw), expected[x][0]);
        QCOMPARE(qRed(raw), expected[x][1]);
        QCOMPARE(qGreen(raw), expected[x][1]);
        QCOMPARE(qBlue(raw), expected[x][1]);
    }
}

void DisplayTest::drawingNeverChangesTheOutline() {
    const QImage shape = SmallShape();
    TOverlayForm overlay(nullptr, shape);
    // An opaque white image over everything, then a half-transparent red.
    overlay.Draw(QPoint(0, 0), Solid(4, 1, qRgba(255, 255, 255, 255)));
    overlay.Draw(QPoint(2, 0), Solid(1, 1, qRgba(255, 0, 0, 128)));
    overlay.Repaint();
    const auto* raw = reinterpret_cast<const QRgb*>(overlay.Background().constScanLine(0));
    QCOMPARE(qAlpha(raw[0]), 0);  // invisible whatever was drawn
    QCOMPARE(qRed(raw[0]), 0);
    QCOMPARE(qAlpha(raw[1]), 128);
    QCOMPARE(qRed(raw[1]), 128);  // white premultiplied by 128
    QCOMPARE(qAlpha(raw[2]), 255);
    // Red at alpha 128 blended into white by its own alpha: colours only.
    QVERIFY(qRed(raw[2]) == 255 && qGreen(raw[2]) > 120 && qGreen(raw[2]) < 135);
    // The next frame starts from the shape again.
    overlay.Repaint();
    const auto* again = reinterpret_cast<const QRgb*>(overlay.Background().constScanLine(0));
    QCOMPARE(qRed(again[2]), 100);
}

void DisplayTest::anUnchangedFrameIsNeitherComposedNorShown() {
    const QImage shape = SmallShape();
    QWidget window;
    TOverlayForm overlay(&window, shape);
    int draws = 0;
    const auto drawWhite = [&] {
        ++draws;
        overlay.Draw(QPoint(0, 0), Solid(4, 1, qRgba(255, 255, 255, 255)));
    };
    const auto red = [&] { return qRed(reinterpret_cast<const QRgb*>(overlay.Background().constScanLine(0))[2]); };
    const struct {
        const char* Content;
        bool RepaintBefore;  // a frame composed outside ComposeIfChanged in between
        bool Composed;
    } steps[] = {
        {"idle", false, true},                         // the first frame is always made
        {"idle", false, false},                        // the same content: nothing to do
        {"idle", false, false}, {"50%", false, true},  // a change
        {"idle", false, true},                         // and back
        {"idle", true, true},                          // the frame on the screen is no longer the named one
        {"", false, true},                             // an empty content is a content too
        {"", false, false},
    };
    int expectedDraws = 0;
    for (const auto& step : steps) {
        if (step.RepaintBefore) overlay.Repaint();
        const qint64 before = overlay.Background().cacheKey();
        QCOMPARE(overlay.ComposeIfChanged(QString::fromLatin1(step.Content), drawWhite), step.Composed);
        if (step.Composed) ++expectedDraws;
        QCOMPARE(draws, expectedDraws);
        QCOMPARE(overlay.Background().cacheKey() != before, step.Composed);
        QCOMPARE(red(), 255);  // the white frame stays on the screen either way
    }
}

void DisplayTest::opaqueRegionFollowsTheAlpha() {
    const QRegion region = OpaqueRegion(SmallShape());
    QVERIFY(!region.contains(QPoint(0, 0)));
    QVERIFY(region.contains(QPoint(1, 0)));
    QVERIFY(region.contains(QPoint(3, 0)));
    // The real outline: corners let clicks through, the middle does not.
    const QRegion outline = OpaqueRegion(Registry().ImageProvider->GetImage("shape"));
    QVERIFY(!outline.contains(QPoint(0, 0)));
    QVERIFY(!outline.contains(QPoint(169, 169)));
    QVERIFY(outline.contains(QPoint(85, 85)));
}

void DisplayTest::progressBarGeometry_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("fill");
    // Inner length 126 with the artwork: 140 - 2*2 - 5 - 5.
    QTest::newRow("0%") << 0 << 0;
    QTest::newRow("1%: 1.26") << 1 << 1;
    QTest::newRow("50%: 63") << 50 << 63;
    QTest::newRow("99%: 124.74") << 99 << 125;
    QTest::newRow("100%: all of it") << 100 << 126;
}

void DisplayTest::progressBarGeometry() {
    QFETCH(int, percent);
    QFETCH(int, fill);
    QImage canvas(170, 170, QImage::Format_RGB32);
    THorizontalProgressBar bar(&canvas, 15, 80, 140);
    QCOMPARE(bar.Inset(), 2);
    QCOMPARE(bar.FillLength(static_cast<std::uint8_t>(percent)), fill);
}

void DisplayTest::progressBarPixels() {
    // Plain colours instead of the artwork make every piece's place visible.
    const QImage bl = Solid(8, 14, qRgb(10, 0, 0)), bm = Solid(2, 14, qRgb(20, 0, 0)),
                 br = Solid(7, 14, qRgb(30, 0, 0));
    const QImage pl = Solid(5, 9, qRgb(0, 10, 0)), pm = Solid(1, 9, qRgb(0, 20, 0)), pr = Solid(5, 9, qRgb(0, 30, 0));
    QImage canvas(170, 120, QImage::Format_RGB32);
    THorizontalProgressBar bar(&canvas, 15, 80, 140);
    bar.BorderLeft = &bl;
    bar.BorderMiddle = &bm;
    bar.BorderRight = &br;
    bar.ProgrLeft = &pl;
    bar.ProgrMiddle = &pm;
    bar.ProgrRight = &pr;
    auto at = [&](int x, int y) { return canvas.pixel(x, y) & 0xFFFFFF; };

    canvas.fill(Qt::white);
    bar.Draw(0);
    QCOMPARE(at(15, 80), qRgb(10, 0, 0) & 0xFFFFFF);      // left cap of the frame
    QCOMPARE(at(15 + 8, 80), qRgb(20, 0, 0) & 0xFFFFFF);  // stretched middle starts after it
    QCOMPARE(at(15 + 140 - 7 - 1, 93), qRgb(20, 0, 0) & 0xFFFFFF);
    QCOMPARE(at(15 + 140 - 7, 80), qRgb(30, 0, 0) & 0xFFFFFF);  // right cap
    QCOMPARE(at(15 + 139, 93), qRgb(30, 0, 0) & 0xFFFFFF);
    QCOMPARE(at(15 + 140, 80), 0xFFFFFFu);  // nothing beyond the width
    // At 0 % the two end caps of the fill sit side by side.
    QCOMPARE(at(17, 82), qRgb(0, 10, 0) & 0xFFFFFF);
    QCOMPARE(at(17 + 4, 90), qRgb(0, 10, 0) & 0xFFFFFF);
    QCOMPARE(at(17 + 5, 82), qRgb(0, 30, 0) & 0xFFFFFF);
    QCOMPARE(at(17 + 10, 82), qRgb(20, 0, 0) & 0xFFFFFF);  // frame shows after them
    QCOMPARE(at(17, 81), qRgb(10, 0, 0) & 0xFFFFFF);       // the inset row is frame

    canvas.fill(Qt::white);
    bar.Draw(100);
    // The fill spans 136 pixels, 2 inside the frame on each side.
    QCOMPARE(at(17, 85), qRgb(0, 10, 0) & 0xFFFFFF);
    QCOMPARE(at(22, 85), qRgb(0, 20, 0) & 0xFFFFFF);
    QCOMPARE(at(22 + 125, 85), qRgb(0, 20, 0) & 0xFFFFFF);
    QCOMPARE(at(22 + 126, 85), qRgb(0, 30, 0) & 0xFFFFFF);
    QCOMPARE(at(17 + 135, 85), qRgb(0, 30, 0) & 0xFFFFFF);
    QCOMPARE(at(17 + 136, 85), qRgb(30, 0, 0) & 0xFFFFFF);
}

void DisplayTest::infoTextIsCentred() {
    QImage canvas(170, 170, QImage::Format_RGB32);
    canvas.setDotsPerMeterX(3780);
    canvas.setDotsPerMeterY(3780);
    TInfoText text(&canvas, 15, 52, 140);
    const QFontMetrics metrics(text.Font, &canvas);
    const QString sample = QStringLiteral("UP @ 12.34 Mbit/sec");
    const int w = metrics.horizontalAdvance(sample);
    QCOMPARE(text.TextLeft(sample), 15 + (140 - w) / 2);
    // Exactly as wide as the box: starts at X.
    text.Width = w;
    QCOMPARE(text.TextLeft(sample), 15);
    // Wider: overhangs both sides evenly, the halving truncated toward zero.
    text.Width = w - 3;
    QCOMPARE(text.TextLeft(sample), 15 + (-3) / 2);
    QCOMPARE(text.TextLeft(sample), 14);
    // And it draws there, on a clear background, in its colour.
    text.Width = 140;
    canvas.fill(Qt::black);
    text.Draw(sample);
    int left = -1;
    for (int x = 0; x < 170 && left < 0; ++x)
        for (int y = 52; y < 52 + metrics.height(); ++y)
            if ((canvas.pixel(x, y) & 0xFFFFFF) != 0) {
                left = x;
                break;
            }
    QVERIFY(left >= text.TextLeft(sample) - 1 && left <= text.TextLeft(sample) + 2);
    for (int x = 0; x < 170; ++x) QCOMPARE(canvas.pixel(x, 50) & 0xFFFFFF, 0u);  // nothing above Y
}

void DisplayTest::infoTextEmptyDrawsNothing() {
    QImage canvas(170, 170, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const QImage before = canvas.copy();
    TInfoText text(&canvas, 15, 52, 140);
    text.Draw(QString());
    QCOMPARE(canvas, before);
}

void DisplayTest::tabButtons() {
    QWidget panel;
    QFont font = panel.font();
    font.setPixelSize(13);
    panel.setFont(font);
    TShape first(&panel), second(&panel), third(&panel);
    QLabel picture(&panel);
    picture.setPixmap(QPixmap::fromImage(Solid(32, 32, qRgb(255, 0, 0))));
    for (TShape* s : {&first, &second, &third}) s->resize(72, 65);
    first.SetImage(&picture);
    first.SetCaption(QStringLiteral("Proxy"));
    QVERIFY(picture.isHidden());
    QCOMPARE(first.HoverColor(), QColor(0x45, 0x45, 0x45));

    // Picture centred and lifted by half the text height; caption 2 px below it.
    const int th = QFontMetrics(font).height();
    QCOMPARE(first.PicturePosition(), QPoint(20, (65 - 32) / 2 - th / 2));
    QCOMPARE(first.CaptionPosition().y(), first.PicturePosition().y() + 32 + 2);

    first.SetChecked(true);
    second.SetChecked(true);
    QVERIFY(!first.Checked());
    QVERIFY(second.Checked());
    third.SetChecked(true);
    QVERIFY(!second.Checked());
    third.SetChecked(false);
    QVERIFY(!first.Checked() && !second.Checked() && !third.Checked());

    // Without a picture only the fill shows: checked paints the hover colour.
    second.SetNormalColor(QColor(10, 20, 30));
    second.SetChecked(true);
    const QImage checked = second.grab().toImage();
    QCOMPARE(QColor(checked.pixel(36, 32)), QColor(0x45, 0x45, 0x45));
    second.SetChecked(false);
    const QImage normal = second.grab().toImage();
    for (int y = 0; y < normal.height(); y += 8)
        for (int x = 0; x < normal.width(); x += 8) QCOMPARE(QColor(normal.pixel(x, y)), QColor(10, 20, 30));
}

QTEST_MAIN(DisplayTest)
#include "DisplayTest.moc"
