#pragma once
// The settings dialog: the account, then the user's settings, loaded at every
// show and written only by "OK".

#include <QDialog>
#include <QTimer>
#include <memory>
#include <vector>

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

    // Items of each sound list, in order, before the stored value is placed:
    // the values stored. Each is shown by its readable name.
    static QStringList SoundListItems();
    static QString SoundDisplayName(const QString& value);
    // The value a sound list stands for (a built-in name or a file's path).
    static QString SoundValue(const QComboBox* list);

    // The page shown (0 account ... 4 about); ShowPage wraps around.
    int CurrentPage() const;
    void ShowPage(int page);
    // The account page, for a send that needs an account.
    void ShowAccountPage();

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SelectSound(QComboBox* list, const std::string& value);
    void FillSoundList(QComboBox* list);
    QComboBox* SoundList(int tag) const;
    std::vector<TShape*> Tabs() const;
    void SetUpKeyboard();
    void UpdateProxyFields();
    void ShowAccountState();
    // Signs in or registers through the wizard's page (3 or 5).
    void RunAccountWizard(int page);
    void btnSignOutClick();

    QWidget* FFocusOutline = nullptr;

    std::unique_ptr<Ui::TfrmSettings> ui;
    QFileDialog* FdlgOpenSound = nullptr;
    QTimer FtmrAccountInfo;
};
