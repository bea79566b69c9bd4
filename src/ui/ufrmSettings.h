#pragma once
// The settings dialog: the account, then the user's settings, loaded at every
// show and written only by "OK".

#include <QDialog>
#include <QTimer>
#include <memory>

class QComboBox;
class QFileDialog;
class TShape;

namespace Ui {
class TfrmSettings;
}

class TfrmSettings : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSettings(QWidget* parent = nullptr);
    ~TfrmSettings() override;

    // Shows the dialog without making it modal, centred on `mainWindow`.
    void Execute(QWidget* mainWindow = nullptr);

    // The open dialog of the sound lists and the account timer, for tests.
    QFileDialog* dlgOpenSound() const { return FdlgOpenSound; }
    QTimer* tmrAccountInfo() { return &FtmrAccountInfo; }

    // Items of each sound list, in order, before the stored value is placed.
    static QStringList SoundListItems();

public slots:
    void FormCreate();
    void FormShow();
    void bOkClick();
    void bCancelClick();
    void bResetDefaultsClick();
    void btnChooseDirClick();
    void btnPlaySound1Click();
    void cbSndStartupChange(int index);
    void cbCudaDevicesChange(int index);
    void shpAccountMouseDown(TShape* sender);
    void tbChunkSizeChange(int value);
    void tbThreadsCountChange(int value);
    void tmrAccountInfoTimer();
    void Label1Click();
    void Label8Click();
    void Label17Click();
    void Label30Click();
    void Label33Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SelectSound(QComboBox* list, const std::string& value);
    QComboBox* SoundList(int tag) const;

    std::unique_ptr<Ui::TfrmSettings> ui;
    QFileDialog* FdlgOpenSound = nullptr;
    QTimer FtmrAccountInfo;
};
