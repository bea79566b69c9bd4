#pragma once
// The crash dialog: shows an unexpected error and asks whether to report it.

#include <QDialog>
#include <QPixmap>
#include <exception>
#include <memory>

#include "ui/uForms.h"

namespace Ui {
class TfrmException;
}

namespace brevant {

// TExceptionAction comes with the main window's hooks.

class TfrmException : public QDialog {
    Q_OBJECT
public:
    explicit TfrmException(QWidget* parent = nullptr);
    ~TfrmException() override;

    // Modal. eaSendReport for "Send bug report", eaSkip for anything else.
    static TExceptionAction Execute(const std::exception& E, QWidget* parent = nullptr);

    void SetError(const std::exception& E);
    // The address "Google this error" opens: the search address and the error text.
    QString SearchAddress() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void lblGoogleClick();

    std::unique_ptr<Ui::TfrmException> ui;
    QPixmap FBackground;
    QString FErrorText;  // as searched: class name, " " CR LF, message
};

}  // namespace brevant
