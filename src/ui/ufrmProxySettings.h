#pragma once
// The small proxy dialog of the first-run wizard.

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmProxySettings;
}

class TfrmProxySettings : public QDialog {
    Q_OBJECT

public:
    explicit TfrmProxySettings(QWidget* parent = nullptr);
    ~TfrmProxySettings() override;

    // Shows the dialog modally; true when it was confirmed with "OK" (the
    // settings are then stored).
    static bool Execute(QWidget* parent = nullptr);

    // Loads the controls from the settings; Store writes what OK writes.
    void Load();
    void Store();

public slots:
    void chkUseProxyClick();

private:
    std::unique_ptr<Ui::TfrmProxySettings> ui;
};
