/*
 * Composes the frames of a shaped, translucent window. TOverlayForm starts each frame from an
 * opaque copy of the shape's colours, and callers draw on it. Repaint then multiplies every pixel
 * by the shape's alpha through a lookup table, writing a premultiplied image that the window
 * paints; ComposeIfChanged skips all of this while the content key stays the same.
 * THorizontalProgressBar and TInfoText draw a framed bar and centred text onto a given image,
 * measured in device-independent pixels.
 */
#include "ui/uOverlayForm.h"

#include <cmath>

#include <QBitmap>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include "app/uServiceRegistry.h"
#include "ui/uResImageProvider.h"

namespace brevant {

namespace {
// Text sizes are in points at 96 dots per inch, whatever the screen says: the
// frame is artwork of a fixed pixel size.
constexpr int FrameDotsPerMeter = 3780;

// Dereferenced without a check: the registry's image provider must be set before a progress bar is
// constructed.
IImageProvider& Images() { return *Registry().ImageProvider; }
}  // namespace

const TPremultiplyTable& PremultiplyTable() {
    static const TPremultiplyTable table = [] {
        TPremultiplyTable t{};
        for (int a = 0; a < 256; ++a)
            for (int c = 0; c < 256; ++c) t[a][c] = static_cast<std::uint8_t>(a * c / 255);
        return t;
    }();
    return table;
}

QRegion OpaqueRegion(const QImage& shape) {
    const QImage argb = shape.convertToFormat(QImage::Format_ARGB32);
    const qreal dpr = shape.devicePixelRatio();
    // Mask size in device-independent pixels: a 2x shape of 200x100 gives a 100x50 mask. Each mask
    // pixel samples the nearest source pixel, clamped to the last row and column.
    const int w = qRound(argb.width() / dpr);
    const int h = qRound(argb.height() / dpr);
    QImage mask(w, h, QImage::Format_MonoLSB);
    // Bit 1 is black, so QBitmap keeps these pixels as set bits, and QRegion counts set bits as
    // inside.
    mask.setColor(0, qRgb(255, 255, 255));
    mask.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(qMin(argb.height() - 1, qRound(y * dpr))));
        for (int x = 0; x < w; ++x)
            mask.setPixel(x, y, qAlpha(line[qMin(argb.width() - 1, qRound(x * dpr))]) > 0 ? 1 : 0);
    }
    return QRegion(QBitmap::fromImage(mask));
}

TOverlayForm::TOverlayForm(QWidget* ParentForm, const QImage& Shape)
    : FParentForm(ParentForm),
      FShape(Shape),
      FShapeARGB(Shape.convertToFormat(QImage::Format_ARGB32)) {
    FBlank = QImage(FShapeARGB.size(), QImage::Format_RGB32);
    for (int y = 0; y < FShapeARGB.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(FShapeARGB.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(FBlank.scanLine(y));
        // Forcing alpha to 0xFF keeps each pixel's RGB, including that of fully transparent
        // pixels. The shape's own alpha is applied only in Repaint.
        for (int x = 0; x < FShapeARGB.width(); ++x) dst[x] = src[x] | 0xFF000000u;
    }
    FBlank.setDevicePixelRatio(FShape.devicePixelRatio());
    // Every back buffer is a copy of FBlank, so fonts painted and measured on the canvas take this
    // resolution.
    FBlank.setDotsPerMeterX(FrameDotsPerMeter);
    FBlank.setDotsPerMeterY(FrameDotsPerMeter);
    ResetBackBuffer();
    FBackground = QImage(FBackBuffer.size(), QImage::Format_ARGB32_Premultiplied);
    FBackground.setDevicePixelRatio(FShape.devicePixelRatio());
    // Transparent until the first Repaint, so the window shows nothing before then.
    FBackground.fill(Qt::transparent);
    // With a null parent, frames are still composed, but no window is shaped or updated.
    if (FParentForm) {
        FParentForm->setAttribute(Qt::WA_TranslucentBackground);
        FParentForm->setAttribute(Qt::WA_NoSystemBackground);
        // Clicks on pixels the shape leaves empty go to whatever lies below;
        // without a compositing manager this is also the window's outline.
        FParentForm->setMask(OpaqueRegion(FShape));
    }
}

// A shared copy: the first drawing detaches it with one plain copy of the
// pixels, where a conversion of the shape per frame would also wake Qt's
// image threads.
void TOverlayForm::ResetBackBuffer() { FBackBuffer = FBlank; }

void TOverlayForm::Draw(const QPoint& Position, const QImage& Image) {
    // QPainter blends by source-over, and the RGB32 buffer has no alpha of its own, so only
    // colours change.
    QPainter p(&FBackBuffer);
    p.drawImage(Position, Image);
}

void TOverlayForm::Repaint() {
    const auto& table = PremultiplyTable();
    // FBackBuffer and FShapeARGB have the same size because the buffer is a copy of FBlank. With
    // shape alpha 128 and canvas red 200, the output red is 25600/255 = 100 and the alpha is 128.
    for (int y = 0; y < FBackBuffer.height(); ++y) {
        const auto* colours = reinterpret_cast<const QRgb*>(FBackBuffer.constScanLine(y));
        const auto* alphas = reinterpret_cast<const QRgb*>(FShapeARGB.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(FBackground.scanLine(y));
        for (int x = 0; x < FBackBuffer.width(); ++x) {
            const int a = qAlpha(alphas[x]);
            const auto& row = table[a];
            out[x] = qRgba(row[qRed(colours[x])], row[qGreen(colours[x])], row[qBlue(colours[x])], a);
        }
    }
    // Resetting after the copy keeps this frame's drawings out of the next one.
    ResetBackBuffer();
    // Whatever drew it, the shown frame is no longer the one a content named.
    FShown = false;
    if (FParentForm) FParentForm->update();
}

bool TOverlayForm::ComposeIfChanged(const QString& Content, const std::function<void()>& Draw) {
    // Only the content string is compared. After a direct Repaint, FShown is false, so the next
    // call composes even when the content is equal.
    if (FShown && Content == FShownContent) return false;
    Draw();
    Repaint();
    // Set after Repaint, which clears FShown.
    FShownContent = Content;
    FShown = true;
    return true;
}

THorizontalProgressBar::THorizontalProgressBar(QImage* Parent_, int X_, int Y_, int Width_)
    : BorderLeft(&Images().GetImage("border_left")),
      BorderMiddle(&Images().GetImage("border_middle")),
      BorderRight(&Images().GetImage("border_right")),
      ProgrLeft(&Images().GetImage("progr_left")),
      ProgrMiddle(&Images().GetImage("progr_middle")),
      ProgrRight(&Images().GetImage("progr_right")),
      Parent(Parent_),
      X(X_),
      Y(Y_),
      Width(Width_) {}

namespace {
// Image sizes in layout pixels, whatever the rendering's scale.
int W(const QImage* i) { return qRound(i->deviceIndependentSize().width()); }
int H(const QImage* i) { return qRound(i->deviceIndependentSize().height()); }
}  // namespace

// Centres the fill vertically: a border 20 high and a fill 14 high give an inset of 3. An odd
// difference rounds down.
int THorizontalProgressBar::Inset() const { return (H(BorderMiddle) - H(ProgrMiddle)) / 2; }

int THorizontalProgressBar::FillLength(std::uint8_t Percent) const {
    const int d = Inset();
    // Room between the fill's end caps: Width 200, inset 3 and caps of 5 each give 184, so 50%
    // fills 92. For a half-way case, an inner length of 250 at 1% is 2.5 and becomes 2.
    const int inner = Width - 2 * d - W(ProgrLeft) - W(ProgrRight);
    // Rounded half to even, as the default rounding mode does.
    return static_cast<int>(std::nearbyint(inner / 100.0 * Percent));
}

void THorizontalProgressBar::Draw(std::uint8_t Percent) {
    QPainter p(Parent);
    // No smoothing, so the stretched middle pieces keep hard edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QPoint(X, Y), *BorderLeft);
    // A QRect built from two points includes both corners, hence the -1 on the right and bottom.
    p.drawImage(QRect(QPoint(X + W(BorderLeft), Y), QPoint(X + Width - W(BorderRight) - 1, Y + H(BorderMiddle) - 1)),
                *BorderMiddle);
    p.drawImage(QPoint(X + Width - W(BorderRight), Y), *BorderRight);
    const int d = Inset();
    const int f = FillLength(Percent);
    p.drawImage(QPoint(X + d, Y + d), *ProgrLeft);
    // At 0% only the two caps are drawn, touching; the right cap moves right by the fill length.
    if (f > 0) p.drawImage(QRect(X + d + W(ProgrLeft), Y + d, f, H(ProgrMiddle)), *ProgrMiddle);
    p.drawImage(QPoint(X + d + W(ProgrLeft) + f, Y + d), *ProgrRight);
}

TInfoText::TInfoText(QImage* Parent_, int X_, int Y_, int Width_) : Parent(Parent_), X(X_), Y(Y_), Width(Width_) {
    Font.setPointSize(7);
    Font.setBold(true);
}

int TInfoText::TextLeft(const QString& Text) const {
    const QFontMetrics metrics(Font, Parent);
    const int w = metrics.horizontalAdvance(Text);
    // Integer halving: Width 100 and text 41 wide put the text at X+29; text 120 wide starts at
    // X-10.
    return X + (Width - w) / 2;
}

void TInfoText::Draw(const QString& Text) {
    // Empty text paints nothing.
    if (Text.isEmpty()) return;
    QPainter p(Parent);
    p.setFont(Font);
    p.setPen(Color);
    p.setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics metrics(Font, Parent);
    // drawText places the baseline, so adding the ascent puts the top of the text at Y.
    p.drawText(QPoint(TextLeft(Text), Y + metrics.ascent()), Text);
}

}  // namespace brevant
