#pragma once
// A tab button: a filled rectangle with a centred picture and a caption
// below it. At most one checked among its siblings.

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace brevant {

class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TShape(QWidget* parent = nullptr);

    // The picture's control; not owned, stays hidden.
    QLabel* Image() const { return FImage; }
    void SetImage(QLabel* Value);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    QColor NormalColor() const { return FNormalColor; }
    void SetNormalColor(const QColor& Value);
    QColor HoverColor() const { return FHoverColor; }
    void SetHoverColor(const QColor& Value);
    bool Checked() const { return FChecked; }
    // Checking one clears the others of this class on the same parent.
    void SetChecked(bool Value);

    // Where the picture and the caption land for the current size and font.
    QPoint PicturePosition() const;
    QPoint CaptionPosition() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* FImage = nullptr;
    QString FCaption;
    QColor FNormalColor;
    QColor FHoverColor{0x45, 0x45, 0x45};
    bool FChecked = false;
};

}  // namespace brevant
