#include "ui/uCustomShape.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace brevant {

TShape::TShape(QWidget* parent) : QWidget(parent) {
    // The designed fill is the palette's window colour.
    FNormalColor = palette().color(QPalette::Window);
    setCursor(Qt::PointingHandCursor);
}

void TShape::SetImage(QLabel* Value) {
    FImage = Value;
    if (FImage) FImage->hide();
    update();
}

void TShape::SetCaption(const QString& Value) {
    FCaption = Value;
    update();
}

void TShape::SetNormalColor(const QColor& Value) {
    FNormalColor = Value;
    update();
}

void TShape::SetHoverColor(const QColor& Value) {
    FHoverColor = Value;
    update();
}

void TShape::SetChecked(bool Value) {
    FChecked = Value;
    update();
    if (!Value || !parentWidget()) return;
    for (auto* sibling : parentWidget()->findChildren<TShape*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sibling != this && sibling->Checked()) sibling->SetChecked(false);
    }
}

namespace {
QPixmap PictureOf(const QLabel* image) {
    if (!image) return {};
    return image->pixmap();
}
}  // namespace

QPoint TShape::PicturePosition() const {
    const QPixmap picture = PictureOf(FImage);
    const QSize size = picture.deviceIndependentSize().toSize();
    const QFontMetrics metrics(parentWidget() ? parentWidget()->font() : font());
    int a = (height() - size.height()) / 2;
    if (!FCaption.isEmpty()) a -= metrics.height() / 2;
    return {(width() - size.width()) / 2, a};
}

QPoint TShape::CaptionPosition() const {
    const QPixmap picture = PictureOf(FImage);
    const QFontMetrics metrics(parentWidget() ? parentWidget()->font() : font());
    const QPoint pic = PicturePosition();
    return {(width() - metrics.horizontalAdvance(FCaption)) / 2,
            pic.y() + qRound(picture.deviceIndependentSize().height()) + 2};
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), FChecked ? FHoverColor : FNormalColor);
    const QPixmap picture = PictureOf(FImage);
    if (picture.isNull()) return;
    const QFont font = parentWidget() ? parentWidget()->font() : this->font();
    p.setFont(font);
    p.drawPixmap(PicturePosition(), picture);
    if (!FCaption.isEmpty()) {
        const QFontMetrics metrics(font);
        const QPoint at = CaptionPosition();
        p.drawText(QPoint(at.x(), at.y() + metrics.ascent()), FCaption);
    }
}

void TShape::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QWidget::mousePressEvent(event);
}

}  // namespace brevant
