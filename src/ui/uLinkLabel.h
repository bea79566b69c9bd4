#pragma once
// A label that reads like a web link (green, underlined, hand cursor) and
// acts on a click or on Space/Enter when it has the keyboard focus.

#include <QLabel>

namespace brevant {

class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace brevant
