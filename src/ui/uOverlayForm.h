#pragma once
// The shaped main window's painter: every frame is composed on a copy of the
// shape image and handed to the window whole, with the shape's alpha as the
// window's outline and translucency. Also the two things drawn into a frame.

#include <array>
#include <cstdint>
#include <functional>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QString>

class QWidget;

namespace brevant {

// table[a][c] = a * c div 255, built once.
using TPremultiplyTable = std::array<std::array<std::uint8_t, 256>, 256>;
const TPremultiplyTable& PremultiplyTable();

// The pixels of shape whose alpha is not 0, in the image's own (1x) pixels.
QRegion OpaqueRegion(const QImage& shape);

class TOverlayForm {
public:
    // ParentForm shows the frames (it paints Background() whole); Shape
    // belongs to the image provider and outlives this object.
    TOverlayForm(QWidget* ParentForm, const QImage& Shape);

    // The frame being composed. Its colours start as the shape's; drawing
    // changes colours only: the frame keeps the shape's alpha.
    QImage& Canvas() { return FBackBuffer; }
    // Blends Image by its own alpha with its top-left corner at Position.
    void Draw(const QPoint& Position, const QImage& Image);
    // Makes the composed frame the window's content and starts the next
    // frame from the shape.
    void Repaint();
    // Composes (by Draw, on Canvas) and shows a frame only when Content, which
    // names everything the frame shows, differs from the shown frame's: an
    // idle window neither composes nor pushes a frame again. True when it did.
    bool ComposeIfChanged(const QString& Content, const std::function<void()>& Draw);

    // The premultiplied frame the window paints.
    const QImage& Background() const { return FBackground; }

private:
    void ResetBackBuffer();

    QWidget* FParentForm;
    const QImage& FShape;
    QImage FShapeARGB;   // the shape as ARGB32, converted once
    QImage FBlank;       // opaque RGB copy of the shape's colours, never drawn on
    QImage FBackBuffer;  // the frame being composed: starts as FBlank
    QImage FBackground;  // premultiplied ARGB with the shape's alpha
    QString FShownContent;
    bool FShown = false;  // FShownContent names the frame in FBackground
};

class THorizontalProgressBar {
public:
    THorizontalProgressBar(QImage* Parent, int X, int Y, int Width);

    // Percent 0..100.
    void Draw(std::uint8_t Percent);

    // The inset of the fill inside the frame and its length at Percent.
    int Inset() const;
    int FillLength(std::uint8_t Percent) const;

    const QImage* BorderLeft;
    const QImage* BorderMiddle;
    const QImage* BorderRight;
    const QImage* ProgrLeft;
    const QImage* ProgrMiddle;
    const QImage* ProgrRight;
    QImage* Parent;
    int X;
    int Y;
    int Width;
};

class TInfoText {
public:
    TInfoText(QImage* Parent, int X, int Y, int Width);

    // Centred in Width at Y (top of the text); wider text overhangs both sides evenly.
    void Draw(const QString& Text);
    // Where Draw puts the text's left edge.
    int TextLeft(const QString& Text) const;

    QImage* Parent;
    int X;
    int Y;
    int Width;
    QFont Font;
    QColor Color = Qt::white;
};

}  // namespace brevant
