/*
 * Collects what one upload needs (the files, recipients, subject, message, billing number and
 * password) and keeps the dialog honest about whether and at what cost it can be sent. SetFiles
 * takes one file, or several paths or one folder, which become a tar selection through
 * ResolveSendSources and SelectSendSources. Either path leaves FFileProblem empty or holding the
 * reason the files cannot be sent. That reason disables the send button and keeps the cost panel
 * from pricing anything. A one-second timer asks the TAccountInfoSource for loading state, balance
 * and per-copy price, and hands them to ComputeCostPanel. The static SendFile builds the dialog,
 * refreshes the account, runs it modally and, on acceptance, copies the fields into the caller's
 * TUploadFileInfo through FillInfo.
 */
#include "ufrmSendFile.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QMimeDatabase>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>

#include "app/uSendUseCase.h"
#include "app/uUserTexts.h"
#include "base/uExceptions.h"
#include "net/uUserInfoService.h"
#include "uDialogs.h"
#include "uFormSupport.h"
#include "uWindowPlacement.h"
#include "ufrmAddressBook.h"
#include "ui_ufrmSendFile.h"
#include "utils/uSendFileCost.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

// Counted in QString units (UTF-16 code units); edCommentsChange cuts the message text back to
// this length.
constexpr int MaxCommentsLength = 10000;

// Shown unchanged by lblMoreInfoClick when the user asks what the password option means.
const char* const MoreInfoText =
    "If you would like to encrypt this file @ 256Bit AES Rijndael level, tick the box and enter a password/phrase. "
    "You will then have to let the recipient know what the password/phrase is. If the recipient enters the wrong "
    "password/phrase, the file is permanently scrambled. You will have to resend the file again. If you wish to "
    "maximize the processing speed of the encryption, be sure to enable the GPU option under /settings in the "
    "application";

// The editor's lines as a list: no lines for an empty text, and a final line
// break adds no empty line.
QStringList EditorLines(const QString& text) {
    if (text.isEmpty()) return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    // Example: "a\nb\n" splits into "a", "b", "" and the trailing empty entry is dropped; "\n"
    // alone splits into "", "" and leaves one empty line.
    if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// One chooser for the whole process, shared by every dialog instance; it starts empty, and then
// btnBrowseClick falls back to dlgSelectFile.
TfrmSendFile::TFileChooser& FileChooser() {
    static TfrmSendFile::TFileChooser chooser;
    return chooser;
}

// Taken by value so the replace works on a copy; "a\nb" becomes "a\r\nb".
QString WithCrLf(QString text) { return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")); }

}  // namespace

// Each lambda calls UserInfoService() when it runs rather than capturing a result, so every timer
// tick reads the service's current state.
TAccountInfoSource TAccountInfoSource::FromUserInfoService() {
    TAccountInfoSource s;
    s.Loading = [] { return UserInfoService().Loading(); };
    s.LastError = [] { return UserInfoService().LastError(); };
    s.Credits = [] { return static_cast<std::int64_t>(UserInfoService().Account().CreditsCount); };
    s.RequiredCredits = [](std::int64_t size) {
        return static_cast<std::int64_t>(UserInfoService().GetRequiredAmountOfCredits(size));
    };
    s.StartRefresh = [] { UserInfoService().StartRefresh(); };
    return s;
}

TfrmSendFile::TfrmSendFile(TAccountInfoSource account, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmSendFile>()),
      FAccount(std::move(account)) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->imgLogo->setPixmap(QPixmap(QStringLiteral(":/images/SendFileLogo.png")));
    ui->imgLogo->setAccessibleName(QStringLiteral("Brevant"));
    ui->imgLock->setPixmap(QPixmap(QStringLiteral(":/images/SendFileLock.png")));
    ui->Label3->setAccessibleName(QStringLiteral("Address Book"));
    ui->Label3->setAccessibleDescription(QStringLiteral("Choose recipients from your contacts"));
    ui->lblMoreInfo->setAccessibleDescription(QStringLiteral("What protecting a file with a password means"));
    ui->lblBalance->setAccessibleDescription(QStringLiteral("Your balance; after a failed check, why it failed"));
    // The balance reads as a plain bold value that can be clicked.
    ui->lblBalance->setStyleSheet(QString());
    QFont balanceFont = ui->lblBalance->font();
    balanceFont.setUnderline(false);
    balanceFont.setBold(true);
    ui->lblBalance->setFont(balanceFont);

    // The editor's lines end in line feeds; the message sent ends them in CR LF again.
    ui->edComments->setPlainText(
        QString::fromUtf8(DefaultSendMessage).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    ui->edPassword->clear();
    // Room for a passphrase of twenty characters and more.
    ui->edPassword->setMinimumWidth(ui->edPassword->fontMetrics().horizontalAdvance(QString(20, QChar(0x25CF))) + 16);
    // The password widgets stay hidden until chUsePassword is ticked; chUsePasswordClick shows and
    // hides them together.
    ui->imgLock->hide();
    ui->edPassword->hide();
    ui->chShowPassword->hide();
    ui->lblMoreInfo->hide();
    // Stays hidden until tmrUpdateCostTimer finds something to price.
    ui->pnlCreditInfo->hide();
    // The window grows with what it shows (the list, the cost panel) rather
    // than squeezing its rows over each other.
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    // Shown for several files or a folder; the problem in its place when they cannot be sent.
    ui->lstFiles->hide();
    ui->lblProblem->hide();
    // eventFilter selects the whole field on focus and turns separator keys into line breaks.
    ui->edTo->installEventFilter(this);
    // The name is elided only when the label, once laid out, is too narrow for it.
    ui->lblFileName->installEventFilter(this);
    // The description stays on one line; its full text goes to the tooltip.
    ui->lblFileDescription->setWordWrap(false);

    // Used only while no chooser has been set with SetFileChooser.
    dlgSelectFile = new QFileDialog(this, QStringLiteral("Choose different file"));
    dlgSelectFile->setObjectName(QStringLiteral("dlgSelectFile"));
    dlgSelectFile->setFileMode(QFileDialog::ExistingFile);
    dlgSelectFile->setAcceptMode(QFileDialog::AcceptOpen);

    tmrUpdateCost = new QTimer(this);
    tmrUpdateCost->setObjectName(QStringLiteral("tmrUpdateCost"));
    // Runs for the dialog's whole life, from construction on, so the cost panel first appears
    // about a second after the dialog opens.
    tmrUpdateCost->setInterval(1000);
    connect(tmrUpdateCost, &QTimer::timeout, this, &TfrmSendFile::tmrUpdateCostTimer);
    tmrUpdateCost->start();

    connect(ui->btnBrowse, &QPushButton::clicked, this, &TfrmSendFile::btnBrowseClick);
    connect(ui->btnSendFile, &QPushButton::clicked, this, &TfrmSendFile::btnSendFileClick);
    // A rejected dialog makes SendFile return false and leave Info as it was.
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->chUsePassword, &QCheckBox::toggled, this, &TfrmSendFile::chUsePasswordClick);
    connect(ui->chShowPassword, &QCheckBox::toggled, this,
            [this](bool show) { ui->edPassword->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password); });
    connect(ui->lblMoreInfo, &TLinkLabel::clicked, this, &TfrmSendFile::lblMoreInfoClick);
    connect(ui->lblBalance, &TLinkLabel::clicked, this, &TfrmSendFile::lblBalanceClick);
    connect(ui->Label3, &TLinkLabel::clicked, this, &TfrmSendFile::Label3Click);
    connect(ui->edComments, &QPlainTextEdit::textChanged, this, &TfrmSendFile::edCommentsChange);
}

TfrmSendFile::~TfrmSendFile() = default;

// Affects every later dialog too; an empty function brings back the built-in file dialog.
void TfrmSendFile::SetFileChooser(TFileChooser chooser) { FileChooser() = std::move(chooser); }

void TfrmSendFile::SetFiles(const QStringList& paths) {
    FPaths = paths;
    FFileName = paths.isEmpty() ? QString() : paths.front();
    // Cleared first so that a tar selection left from an earlier call cannot leak into the
    // one-file path.
    FSelection = TSendSelection();
    // Example: {"x.txt"} gives one file; {"/data/photos"} is a folder and {"a", "b"} are several,
    // and both of those take the tar path. An empty list gives an empty name, and FillFileDetails
    // then reports that the file does not exist.
    const bool several = paths.size() > 1 || QFileInfo(FFileName).isDir();
    ui->lstFiles->clear();
    if (several)
        FillSeveralDetails();
    else
        FillFileDetails();
    // The list and the problem share one place; for a single file neither shows, because its
    // problem goes into lblFileDescription.
    ui->lstFiles->setVisible(several && FFileProblem.isEmpty());
    ui->lblProblem->setVisible(several && !FFileProblem.isEmpty());
    ui->lblProblem->setText(several ? FFileProblem : QString());
    // Before the first show, showEvent does the fitting itself.
    if (isVisible()) FitContents();
}

// Only ever grows the dialog: expandedTo takes the larger value in each direction, so a 400x300
// dialog that needs 450x280 becomes 450x300.
void TfrmSendFile::FitContents() {
    // The list (or a long problem) needs room the first layout did not give:
    // the dialog grows rather than letting its fields overlap.
    layout()->activate();
    const QSize needed = minimumSizeHint();
    if (needed.width() > width() || needed.height() > height()) resize(size().expandedTo(needed));
}

// btnBrowseClick compares the subject field with this value to tell an untouched subject from one
// the user typed.
QString TfrmSendFile::DefaultSubject() const {
    if (FSelection.Tar) return QStr(DefaultSendSubject(FSelection));
    return QFileInfo(FFileName).fileName();
}

void TfrmSendFile::FillSeveralDetails() {
    // Reset before the walk so that a failure leaves the "nothing can be sent" size of -1.
    FFileSize = -1;
    FFileProblem.clear();
    std::vector<std::string> given;
    for (const QString& path : FPaths) given.push_back(StdStr(path));
    {
        // A large folder takes a moment to walk.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            FSelection = SelectSendSources(ResolveSendSources(given));
            FFileSize = FSelection.Size;
        } catch (const EUserError& e) {
            // An empty selection has Tar false, so the cost timer prices nothing after a failure.
            FSelection = TSendSelection();
            FFileProblem = QStr(e.what());
        }
        QApplication::restoreOverrideCursor();
    }
    // Only folders and multi-path lists reach this method, so a single path here is a folder.
    const bool oneFolder = FPaths.size() == 1;
    QIcon icon =
        oneFolder ? QIcon::fromTheme(QStringLiteral("folder")) : QIcon::fromTheme(QStringLiteral("package-x-generic"));
    // Falls back to the platform's folder icon when the icon theme has neither name.
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::Folder);
    ui->imgFileIcon->setPixmap(icon.pixmap(32, 32));
    // The name the recipients get, as for one file.
    const QString name = FFileProblem.isEmpty() ? QStr(FSelection.Name)
                                                : (oneFolder ? QFileInfo(FFileName).fileName()
                                                             : QStringLiteral("%1 files").arg(FPaths.size()));
    // The unelided name is kept in this property so that ElideFileName can elide it again after
    // every resize.
    ui->lblFileName->setProperty("fullText", name);
    ElideFileName();
    QStringList shown;
    for (const QString& path : FPaths) shown.push_back(QDir::toNativeSeparators(path));
    // The tooltip lists every path given, one per line.
    ui->lblFileName->setToolTip(shown.join(QLatin1Char('\n')));
    if (FFileProblem.isEmpty()) {
        ui->lblFileDescription->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 11px;"));
        ui->lblFileDescription->setText(QStr(SendSelectionSummary(FSelection)));
        ui->lblFileDescription->setToolTip(ui->lblFileDescription->text());
    } else {
        // The whole reason, which names a path, is below in the list's place.
        ui->lblFileDescription->setStyleSheet(QStringLiteral("color: #d93025; font-size: 11px; font-weight: bold;"));
        ui->lblFileDescription->setText(QStringLiteral("Cannot be sent"));
        ui->lblFileDescription->setToolTip(FFileProblem);
    }

    // Every file and folder as the recipients will find them, then what stays behind.
    QList<QTreeWidgetItem*> items;
    // Room for one row per sent item and per skipped entry.
    items.reserve(static_cast<qsizetype>(FSelection.Items.size() + FSelection.Skipped.size()));
    for (const auto& item : FSelection.Items) {
        // Folders get a trailing slash and an empty size cell; files get their formatted size.
        auto* row = new QTreeWidgetItem({QStr(item.Name) + (item.IsFolder ? QStringLiteral("/") : QString()),
                                         item.IsFolder ? QString() : QStr(FormatFileSize(item.Size))});
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        items.push_back(row);
    }
    for (const auto& skipped : FSelection.Skipped) {
        // Skipped entries are listed greyed, with "left out" in the size column.
        auto* row = new QTreeWidgetItem({QDir::toNativeSeparators(QStr(skipped)), QStringLiteral("left out")});
        row->setToolTip(0, QStringLiteral("Links and special files inside folders are not sent"));
        row->setForeground(0, QColor(0x9c, 0xa3, 0xaf));
        row->setForeground(1, QColor(0x9c, 0xa3, 0xaf));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        items.push_back(row);
    }
    ui->lstFiles->addTopLevelItems(items);
    ui->lstFiles->header()->setStretchLastSection(false);
    // The name column takes the spare width and the size column fits its text.
    ui->lstFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->lstFiles->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The timer may later disable the button further when the balance is not enough.
    ui->btnSendFile->setEnabled(FFileProblem.isEmpty());
    // A subject the user typed is kept; a default is put in only when the field is empty and the
    // selection can be sent.
    if (ui->edSubject->text().isEmpty() && FFileProblem.isEmpty()) ui->edSubject->setText(DefaultSubject());
}

// The checks run in order and the first failure wins: a folder exists, so it is reported as "a
// folder, not a file". The trial open tests read access, and the QFile closes when it goes out of
// scope.
QString TfrmSendFile::FileProblem(const QString& fileName) {
    const QFileInfo info(fileName);
    if (!info.exists()) return QStringLiteral("This file does not exist");
    if (info.isDir()) return QStringLiteral("This is a folder, not a file");
    if (!info.isFile()) return QStringLiteral("This is not a regular file");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("This file cannot be read: %1").arg(file.errorString());
    return QString();
}

void TfrmSendFile::FillFileDetails() {
    const QFileInfo info(FFileName);
    FFileProblem = FileProblem(FFileName);
    // -1 for anything that is not a regular file, which is the size that means "nothing can be
    // sent".
    FFileSize = info.isFile() ? info.size() : -1;
    // The shared MIME database: by content where the file can be read, else by name.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(
        FFileName, FFileProblem.isEmpty() ? QMimeDatabase::MatchDefault : QMimeDatabase::MatchExtension);
    // The icon falls back from the specific MIME icon to the generic one, then to the platform's
    // plain file icon.
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
    ui->imgFileIcon->setPixmap(icon.pixmap(32, 32));
    ui->lblFileName->setProperty("fullText", info.fileName());
    ElideFileName();
    ui->lblFileName->setToolTip(QDir::toNativeSeparators(FFileName));
    if (FFileProblem.isEmpty()) {
        ui->lblFileDescription->setStyleSheet(QStringLiteral("color: #6b7280; font-size: 11px;"));
        // The MIME type's description followed by the formatted size.
        ui->lblFileDescription->setText(QStringLiteral("%1, %2").arg(mime.comment(), QStr(FormatFileSize(FFileSize))));
    } else {
        ui->lblFileDescription->setStyleSheet(QStringLiteral("color: #d93025; font-size: 11px; font-weight: bold;"));
        ui->lblFileDescription->setText(FFileProblem);
    }
    ui->lblFileDescription->setToolTip(ui->lblFileDescription->text());
    ui->btnSendFile->setEnabled(FFileProblem.isEmpty());
    // Unlike FillSeveralDetails, the subject is filled in even when the file has a problem.
    if (ui->edSubject->text().isEmpty()) ui->edSubject->setText(info.fileName());
}

// Called after every fill, on each resize and show of the dialog, and on the label's own resize
// and show events.
void TfrmSendFile::ElideFileName() {
    const QString name = ui->lblFileName->property("fullText").toString();
    const int width = ui->lblFileName->width();
    // Before the first layout the label has no width of its own yet.
    ui->lblFileName->setText(width > 20 && ui->lblFileName->isVisible()
                                 ? ui->lblFileName->fontMetrics().elidedText(name, Qt::ElideMiddle, width)
                                 : name);
}

void TfrmSendFile::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ElideFileName();
}

void TfrmSendFile::btnBrowseClick() {
    // The chooser starts in the folder of the file shown now.
    const QString folder = QFileInfo(FFileName).absolutePath();
    QString chosen;
    if (FileChooser()) {
        chosen = FileChooser()(this, folder);
    } else {
        dlgSelectFile->setDirectory(folder);
        if (dlgSelectFile->exec() == QDialog::Accepted && !dlgSelectFile->selectedFiles().isEmpty())
            chosen = dlgSelectFile->selectedFiles().front();
    }
    // A cancelled choice changes nothing.
    if (chosen.isEmpty()) return;
    // Checked before SetFiles, while DefaultSubject still describes the old selection: a default
    // subject is cleared so that the new file's name replaces it, and a typed one stays.
    if (ui->edSubject->text() == DefaultSubject()) ui->edSubject->clear();
    // Browsing always leaves a single file, even where several had been shown.
    SetFiles({chosen});
}

bool TfrmSendFile::StillSendable() {
    // What was measured when the dialog opened may have changed since: the
    // files are looked at again, and what cannot be sent now is refused here,
    // before the service is asked for anything.
    SetFiles(FPaths);
    if (FFileProblem.isEmpty()) return true;
    ShowDialogMessage(this, FFileProblem, mbOK | mbIconWarning);
    return false;
}

void TfrmSendFile::btnSendFileClick() {
    // Nothing is sent while a problem is known.
    if (!FFileProblem.isEmpty()) return;
    // Checked before the files are examined again, so a missing address is reported without
    // walking folders.
    if (!HasRecipientAddress(StdStr(ui->edTo->toPlainText()))) {
        ShowDialogMessage(this, QStringLiteral("Please, enter at least one e-mail address into the \"To\" field!"),
                          mbOK | mbIconWarning);
        return;
    }
    // accept() ends exec() in SendFile with Accepted.
    if (StillSendable()) accept();
}

void TfrmSendFile::chUsePasswordClick() {
    const bool on = ui->chUsePassword->isChecked();
    ui->imgLock->setVisible(on);
    ui->edPassword->setVisible(on);
    ui->chShowPassword->setVisible(on);
    ui->lblMoreInfo->setVisible(on);
    // Unticking only hides the field; its text stays and FillInfo still copies it, with
    // UsePassword false.
    if (on) ui->edPassword->setFocus();
}

void TfrmSendFile::lblMoreInfoClick() { ShowDialogMessage(this, QString::fromUtf8(MoreInfoText), mbOK); }

void TfrmSendFile::lblBalanceClick() {
    // Acts only after a refresh that has finished with an error; otherwise a click does nothing.
    if (FAccount.Loading()) return;
    const std::string error = FAccount.LastError();
    if (error.empty()) return;
    const QString text = QStr(error) + QStringLiteral("\nDo you want to check your balance again?");
    if (ShowDialogMessage(this, text, mbYesNo | mbIconQuestion) != idYes) return;
    // Hidden during the new refresh; the next tick shows it again once ComputeCostPanel makes it
    // visible.
    ui->pnlCreditInfo->hide();
    FAccount.StartRefresh();
}

void TfrmSendFile::Label3Click() {
    // Addresses go to the address book one per line; the field is replaced only when it returns
    // true.
    QStringList emails = EditorLines(ui->edTo->toPlainText());
    if (TfrmAddressBook::Execute(emails, this)) ui->edTo->setPlainText(emails.join(QLatin1Char('\n')));
}

void TfrmSendFile::edCommentsChange() {
    QPlainTextEdit* edit = ui->edComments;
    const QString text = edit->toPlainText();
    if (text.size() <= MaxCommentsLength) return;
    // Example: a paste that brings the text to 10050 units with the cursor at its end leaves 10000
    // units and the cursor at 10000.
    QTextCursor cursor = edit->textCursor();
    const int position = std::min(cursor.position(), MaxCommentsLength);
    // Blocking textChanged keeps setPlainText from calling this slot again.
    const QSignalBlocker block(edit);
    edit->setPlainText(text.left(MaxCommentsLength));
    cursor = edit->textCursor();
    cursor.setPosition(position);
    edit->setTextCursor(cursor);
}

void TfrmSendFile::tmrUpdateCostTimer() {
    TCostPanelInput input;
    // While loading, or with nothing sendable, the remaining inputs keep their defaults and no
    // account figure is read.
    input.Loading = FAccount.Loading();
    // Nothing is priced while something named cannot be sent.
    input.FileExists = FFileProblem.isEmpty() && (FSelection.Tar || QFileInfo(FFileName).isFile());
    if (!input.Loading && input.FileExists) {
        input.Recipients = StdStr(ui->edTo->toPlainText());
        // For a tar, FFileSize is the selection's size, so the tar is priced as a whole.
        input.CreditsPerCopy = FAccount.RequiredCredits(FFileSize);
        input.Balance = FAccount.Credits();
        input.LastError = FAccount.LastError();
    }
    const TCostPanelState state = ComputeCostPanel(input);
    // A hidden panel leaves the send button as the Fill methods set it.
    if (!state.Visible) {
        ui->pnlCreditInfo->hide();
        return;
    }
    ui->lblRequiredCredits->setText(QStr(state.RequiredText));
    ui->lblBalance->setText(QStr(state.BalanceText));
    // The balance may allow sending while a file problem still forbids it; both must agree.
    ui->btnSendFile->setEnabled(state.SendEnabled && FFileProblem.isEmpty());
    ui->lblRequiredCredits->setStyleSheet(state.SendEnabled ? QStringLiteral("color: #1f9d55; font-weight: bold;")
                                                            : QStringLiteral("color: #d93025; font-weight: bold;"));
    ui->pnlCreditInfo->show();
}

bool TfrmSendFile::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->lblFileName && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        ElideFileName();
    if (watched == ui->edTo) {
        if (event->type() == QEvent::FocusIn) {
            // Selecting everything on focus lets typing replace the whole list.
            ui->edTo->selectAll();
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            // A single typed separator character becomes a line break, and returning true stops
            // the character itself from being typed.
            if (text.size() == 1 && IsRecipientSeparator(text.front().unicode())) {
                // Each address stays on its own line.
                ui->edTo->insertPlainText(QStringLiteral("\n"));
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSendFile::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Program-made shows fit and place the dialog; spontaneous ones, such as restoring from
    // minimised, do not.
    if (!event->spontaneous()) {
        FitContents();
        ui::PlaceBesideMainWindow(this);
    }
    // Repeated on every show, since only now does the label have its real width.
    ElideFileName();
}

void TfrmSendFile::FillInfo(TUploadFileInfo& Info) const {
    const bool usePassword = ui->chUsePassword->isChecked();
    // A tar selection fills the source fields through SetSendSource. A single file clears
    // FilePaths so that no paths from the incoming record stay with it.
    if (FSelection.Tar) {
        SetSendSource(Info, FSelection);
    } else {
        Info.FileName = StdStr(FFileName);
        Info.FilePaths.clear();
        Info.FileSize = FFileSize;
    }
    // The editors hold line feeds; the record gets CR LF line ends.
    Info.Recipients = StdStr(WithCrLf(ui->edTo->toPlainText()));
    Info.Subject = StdStr(ui->edSubject->text());
    Info.Message = StdStr(WithCrLf(ui->edComments->toPlainText()));
    Info.Password = StdStr(ui->edPassword->text());
    Info.UsePassword = usePassword;
    Info.Billing = StdStr(ui->edBilling->text());
    // The chunk processor depends on whether a password is used.
    Info.ChunkProcessorName = SendCodecName(usePassword);
}

bool TfrmSendFile::SendFile(TUploadFileInfo& Info) { return SendFile(Info, TAccountInfoSource::FromUserInfoService()); }

bool TfrmSendFile::SendFile(TUploadFileInfo& Info, TAccountInfoSource account) {
    QStringList paths;
    // An empty FilePaths means one file or folder in FileName; otherwise every path is shown.
    if (Info.FilePaths.empty()) {
        paths.push_back(QStr(Info.FileName));
    } else {
        for (const auto& path : Info.FilePaths) paths.push_back(QStr(path));
    }
    // Owned by the main window, so that it stays above it (also while it stays on top).
    TfrmSendFile dialog(std::move(account), nullptr);
    ui::OwnByMainWindow(&dialog);
    dialog.SetFiles(paths);
    // Started before exec() so that the first ticks may already have the account figures.
    dialog.FAccount.StartRefresh();
    // Returning here leaves Info untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.FillInfo(Info);
    return true;
}

}  // namespace brevant
