#pragma once
// Tab button of the settings dialog: a filled rectangle that paints the
// picture of a (hidden) image control and a caption under it. At most one
// button among its siblings is checked.

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor NormalColor READ NormalColor WRITE SetNormalColor)
    Q_PROPERTY(QColor HoverColor READ HoverColor WRITE SetHoverColor)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    explicit TShape(QWidget* parent = nullptr);

    QLabel* Image() const { return FImage; }
    void SetImage(QLabel* image);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& caption);
    QColor NormalColor() const { return FNormalColor; }
    void SetNormalColor(const QColor& color);
    QColor HoverColor() const { return FHoverColor; }
    void SetHoverColor(const QColor& color);
    bool Checked() const { return FChecked; }
    void SetChecked(bool value);
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }

    // Where the picture and the caption land in a control of this size.
    struct TLayout {
        QPoint ImagePos;
        QPoint CaptionPos;  // top-left of the caption text
    };
    static TLayout ComputeLayout(QSize control, QSize image, QSize text, bool hasCaption);
    // The same for the current size, picture and the parent's font.
    QPoint PicturePosition() const { return CurrentLayout().ImagePos; }
    QPoint CaptionPosition() const { return CurrentLayout().CaptionPos; }

signals:
    void MouseDown(TShape* sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TLayout CurrentLayout() const;

    QPointer<QLabel> FImage;
    QString FCaption;
    QColor FNormalColor = Qt::black;
    QColor FHoverColor = QColor(0x45, 0x45, 0x45);
    bool FChecked = false;
    int FTag = 0;
};
