#include "ui/uForms.h"

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "utils/uApplication.h"
#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "utils/uUserInteractions.h"
#include "utils/uUtils.h"

namespace brevant {

TFormHooks& FormHooks() {
    static TFormHooks hooks;
    return hooks;
}

namespace {

// Plain stand-ins for the windows of the program that are built elsewhere;
// each is replaced when its window joins the program.

bool PlainSendFile(TUploadFileInfo& Info) {
    if (QFileInfo(QString::fromStdString(Info.FileName)).isDir()) {
        ShowMessageBox("Sorry, Brevant does not support sending folders yet!", mbOK | mbIconWarning);
        return false;
    }
    bool ok = false;
    const QString to = QInputDialog::getText(nullptr, QString::fromUtf8(ApplicationTitle), QStringLiteral("To:"),
                                             QLineEdit::Normal, QString(), &ok);
    if (!ok || to.trimmed().isEmpty()) return false;
    Info.Recipients = to.trimmed().toStdString();
    Info.FileSize = QFileInfo(QString::fromStdString(Info.FileName)).size();
    Info.Subject = QFileInfo(QString::fromStdString(Info.FileName)).fileName().toStdString();
    Info.ChunkProcessorName = "LZip (default)";
    return true;
}

bool PlainPickFileID(std::string& FileID) {
    FileID.clear();
    bool ok = false;
    const QString code = QInputDialog::getText(nullptr, QString::fromUtf8(ApplicationTitle), QStringLiteral("File ID:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok || code.trimmed().isEmpty()) return false;
    FileID = code.trimmed().toStdString();
    return true;
}

bool PlainPasswordPrompt(std::string& password) {
    bool ok = false;
    const QString text = QInputDialog::getText(nullptr, QStringLiteral("Password is required!"), QStringLiteral("Password:"),
                                               QLineEdit::Password, QString(), &ok);
    if (ok) password = text.toStdString();
    return ok;
}

TExceptionAction PlainExceptionDialog(const std::exception_ptr& Error) {
    QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle), QString::fromStdString(DescribeError(Error)));
    return eaSkip;
}

}  // namespace

void InstallFormHooks() {
    auto& h = FormHooks();
    if (!h.SendFile) h.SendFile = PlainSendFile;
    if (!h.PickFileID) h.PickFileID = PlainPickFileID;
    if (!h.ExecuteExceptionDialog) h.ExecuteExceptionDialog = PlainExceptionDialog;
    if (!h.CreateUserInteractions)
        h.CreateUserInteractions = [] { return std::make_shared<TUserInteractionsHandOff>(PlainPasswordPrompt); };
    if (!h.UserInteractionsIdle) {
        h.UserInteractionsIdle = [] {
            if (auto* handOff = dynamic_cast<TUserInteractionsHandOff*>(Registry().UserInteractions.get())) handOff->Idle();
        };
    }
}

}  // namespace brevant
