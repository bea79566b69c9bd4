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
    // any text is accepted, the empty one included. WrongBefore: the prompt
    // says that the password given last did not decode the file.
    static bool Execute(std::string& Password, QWidget* parent = nullptr, bool WrongBefore = false);

    QString Password() const;
    // Shows or hides the line that says the last password was wrong.
    void SetWrongBefore(bool Value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmPassword> ui;
};

}  // namespace brevant
