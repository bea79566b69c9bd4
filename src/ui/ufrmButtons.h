#pragma once
// The main window's companion: a close button and a menu button beside the
// shaped window.

#include <memory>

#include <QWidget>

namespace Ui {
class TfrmButtons;
}
class QLabel;
class QMenu;

namespace brevant {

class TfrmButtons : public QWidget {
    Q_OBJECT
public:
    // MainWindow owns it; Menu pops up from the menu button.
    TfrmButtons(QWidget* MainWindow, QMenu* Menu);
    ~TfrmButtons() override;

    QLabel* imgClose() const;
    QLabel* imgMore() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetPicture(QLabel* image, const char* name);

    std::unique_ptr<Ui::TfrmButtons> ui;
    QWidget* FMainWindow;
    QMenu* FMenu;
};

}  // namespace brevant
