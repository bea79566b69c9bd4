/*
 * Makes a QLabel act as a link that the mouse, the keyboard and screen readers can use. The
 * constructor styles the label and, on the first construction, installs an accessibility factory.
 * A left release inside the label, Space, Return or Enter, and the accessible press action all
 * emit the same clicked signal.
 */
#include "uLinkLabel.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace brevant {

namespace {

// Assistive technology hears a link that can be pressed, named by its text.
class TLinkLabelAccessible : public QAccessibleWidget {
public:
    explicit TLinkLabelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Link) {}
    QString text(QAccessible::Text t) const override {
        QString value = QAccessibleWidget::text(t);
        // Falls back to the visible text, with its whitespace collapsed, only when Qt's own name
        // (for example an accessibleName that was set) is empty.
        if (t == QAccessible::Name && value.isEmpty())
            value = static_cast<const QLabel*>(widget())->text().simplified();
        return value;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Action names other than press are ignored.
        if (name == pressAction()) emit static_cast<TLinkLabel*>(widget())->clicked();
    }
};

QAccessibleInterface* LinkLabelAccessibleFactory(const QString& className, QObject* object) {
    // Qt passes the meta-object's class name, which includes the namespace. Returning null leaves
    // every other object to the other factories.
    if (className == QLatin1String("brevant::TLinkLabel") && object && object->isWidgetType())
        return new TLinkLabelAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    // A function-local static is initialised once, even when first calls race, so the factory is
    // installed a single time however many labels are made.
    static const bool accessible = [] {
        QAccessible::installFactory(LinkLabelAccessibleFactory);
        return true;
    }();
    (void)accessible;
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Plain text, so markup in the text shows as typed and the accessible name matches what is
    // seen.
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setStyleSheet(QStringLiteral("color: #1f9d55;"));
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the label cancels, as on a button; the base handler runs either way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        // These keys are consumed and never reach QLabel.
        case Qt::Key_Enter: emit clicked(); return;
        default: QLabel::keyPressEvent(event);
    }
}

}  // namespace brevant
