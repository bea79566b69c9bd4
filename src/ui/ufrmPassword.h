#pragma once
// The password prompt of an encrypted download.

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TfrmPassword;
}

namespace brevant {

class TfrmPassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPassword(QWidget* parent = nullptr);
    ~TfrmPassword() override;

    // Modal. True with Password set when the user chose "Continue download";
    // any text is accepted, the empty one included.
    static bool Execute(std::string& Password, QWidget* parent = nullptr);

    QString Password() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmPassword> ui;
};

}  // namespace brevant
