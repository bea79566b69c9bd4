/*
 * Paints a clickable tab button: the whole area is filled with the normal colour, or with the
 * hover colour while checked, then a caption and the picture of a hidden label are drawn, both
 * placed by ComputeLayout. Checking a button unchecks every other TShape directly under the same
 * parent. A left press emits MouseDown with the button itself.
 */
#include "ui/uCustomShape.h"

#include <QFontMetrics>

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

TShape::TShape(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rectangle first, so Qt need not erase the background before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TShape::SetImage(QLabel* image) {
    // FImage is a QPointer, so a label deleted later reads as null and the button paints only its
    // fill.
    FImage = image;
    // The label only carries the picture; this control paints it.
    if (FImage) FImage->hide();
    update();
}

void TShape::SetCaption(const QString& caption) {
    FCaption = caption;
    setAccessibleName(caption);
    update();
}

void TShape::SetNormalColor(const QColor& color) {
    FNormalColor = color;
    update();
}

void TShape::SetHoverColor(const QColor& color) {
    FHoverColor = color;
    update();
}

void TShape::SetChecked(bool value) {
    FChecked = value;
    update();
    // The siblings are called with false, which returns here, so unchecking never spreads further.
    if (!value || !parentWidget()) return;
    for (auto* sibling : parentWidget()->findChildren<TShape*>(QString(), Qt::FindDirectChildrenOnly))
        if (sibling != this) sibling->SetChecked(false);
}

TShape::TLayout TShape::ComputeLayout(QSize control, QSize image, QSize text, bool hasCaption) {
    TLayout layout;
    // Example: a control of 80x60, an image of 32x32 and a caption of 40x14 give a = 14 - 7 = 7,
    // the image at (24, 7) and the caption at (20, 41), 2 px below it, so picture and caption
    // together sit centred.
    int a = (control.height() - image.height()) / 2;
    if (hasCaption) {
        a -= text.height() / 2;
        layout.CaptionPos = QPoint((control.width() - text.width()) / 2, a + image.height() + 2);
    }
    layout.ImagePos = QPoint((control.width() - image.width()) / 2, a);
    return layout;
}

TShape::TLayout TShape::CurrentLayout() const {
    // Takes the same sizes and font as paintEvent, so the positions match what is painted; without
    // a label the image size is empty.
    const QSize imageSize = FImage ? FImage->pixmap().deviceIndependentSize().toSize() : QSize();
    const QFontMetrics metrics(parentWidget() ? parentWidget()->font() : font());
    const QSize textSize(metrics.horizontalAdvance(FCaption), metrics.height());
    return ComputeLayout(size(), imageSize, textSize, !FCaption.isEmpty());
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), FChecked ? FHoverColor : FNormalColor);
    if (!FImage) return;
    const QPixmap picture = FImage->pixmap();
    // Without a picture only the fill is drawn, caption included.
    if (picture.isNull()) return;
    const QSize imageSize = picture.deviceIndependentSize().toSize();
    p.setFont(parentWidget() ? parentWidget()->font() : font());
    const QFontMetrics metrics(p.font());
    const QSize textSize(metrics.horizontalAdvance(FCaption), metrics.height());
    const TLayout layout = ComputeLayout(size(), imageSize, textSize, !FCaption.isEmpty());
    if (!FCaption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(layout.CaptionPos, textSize), Qt::AlignLeft | Qt::AlignTop, FCaption);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(layout.ImagePos, picture);
}

void TShape::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit MouseDown(this);
    QWidget::mousePressEvent(event);
}
