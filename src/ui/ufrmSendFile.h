#pragma once
// The send-file dialog: recipients, subject, message, billing number and
// password of one upload, with its cost against the account balance.

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/uSendUseCase.h"
#include "net/uWebService.h"

class QFileDialog;
class QTimer;

namespace Ui {
class TfrmSendFile;
}

namespace brevant {

// What the cost panel reads of the account information service; the
// process-wide service by default, a script in tests.
struct TAccountInfoSource {
    std::function<bool()> Loading;
    std::function<std::string()> LastError;
    std::function<std::int64_t()> Credits;
    std::function<std::int64_t(std::int64_t FileSize)> RequiredCredits;  // for one recipient
    std::function<void()> StartRefresh;

    static TAccountInfoSource FromUserInfoService();
};

class TfrmSendFile : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSendFile(TAccountInfoSource account = TAccountInfoSource::FromUserInfoService(),
                          QWidget* parent = nullptr);
    ~TfrmSendFile() override;

    // Info comes with FileName (one file or folder) or FilePaths (several)
    // set. True with Info filled when the user sends; false, Info untouched,
    // otherwise.
    static bool SendFile(TUploadFileInfo& Info);
    static bool SendFile(TUploadFileInfo& Info, TAccountInfoSource account);

    // What is sent: one file as it is, or several files and folders (or one
    // folder) together as one tar, listed with their count and size.
    void SetFiles(const QStringList& paths);
    void SetFileName(const QString& fileName) { SetFiles({fileName}); }
    // The one file shown, or the first of several.
    const QString& FileName() const { return FFileName; }
    // Bytes sent (the tar's for several); -1 when nothing can be sent.
    std::int64_t FileSize() const { return FFileSize; }
    // Several files or a folder, sent as one tar.
    bool SendsSeveral() const { return FSelection.Tar; }
    const TSendSelection& Selection() const { return FSelection; }

    // The record as the dialog's fields give it.
    void FillInfo(TUploadFileInfo& Info) const;
    // Why the file cannot be sent (missing, a folder, unreadable); empty when it can.
    static QString FileProblem(const QString& fileName);

    // The file chooser of "Choose different file...", replaceable for tests:
    // the chosen file, or empty when cancelled. By default dlgSelectFile.
    using TFileChooser = std::function<QString(QWidget* parent, const QString& startFolder)>;
    static void SetFileChooser(TFileChooser chooser);

    // One tick of the cost panel (the timer calls it every second).
    void tmrUpdateCostTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillFileDetails();
    void FillSeveralDetails();
    // The subject the dialog puts in while the user has typed none.
    QString DefaultSubject() const;
    void ElideFileName();
    void FitContents();
    void btnBrowseClick();
    void btnSendFileClick();
    // Looks at the files again at the send; false, with the problem shown, when they cannot be sent now.
    bool StillSendable();
    void chUsePasswordClick();
    void lblMoreInfoClick();
    void lblBalanceClick();
    void Label3Click();
    void edCommentsChange();

    std::unique_ptr<Ui::TfrmSendFile> ui;
    TAccountInfoSource FAccount;
    QString FFileName;
    QStringList FPaths;
    TSendSelection FSelection;
    std::int64_t FFileSize = -1;
    QString FFileProblem;
    QFileDialog* dlgSelectFile = nullptr;
    QTimer* tmrUpdateCost = nullptr;
};

}  // namespace brevant
