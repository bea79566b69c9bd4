/*
 * The feedback dialog builds its report once, in the constructor. The report holds an optional
 * error line, the system report and the session log, all passed through PrepareFeedbackReport.
 * "View it" and the ticket then use that same Report. Execute and ExecuteForError run the dialog
 * modally; on accept they pass the TFeedbackThread built by CreateFeedbackThread to
 * TFeedbackThread::Start. accept is overridden so the dialog closes only when both subject and
 * description are filled. TfrmReport is the read-only, fixed-pitch viewer for the report.
 */
#include "ufrmFeedback.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "app/uServiceRegistry.h"
#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "support/uFeedbackThread.h"
#include "support/uPrivateFolder.h"
#include "support/uSystemReport.h"
#include "ui/uFormSupport.h"
#include "ui_ufrmFeedback.h"

namespace brevant {

namespace {

// Centres on the primary screen's available area; does nothing when there is no primary screen.
void CentreOnScreen(QWidget* window) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

}  // namespace

void TfrmFeedback::Execute(const std::exception* E, QWidget* parent) {
    // With an error, this goes through ExecuteForError by class name and message.
    if (E)
        ExecuteForError(ExceptionClassName(*E), E->what(), parent);
    else {
        // No error: the combos keep their defaults and the report starts with the system report.
        TfrmFeedback dialog(false, {}, {}, parent);
        if (dialog.exec() == QDialog::Accepted) TFeedbackThread::Start(dialog.CreateFeedbackThread());
    }
}

void TfrmFeedback::ExecuteForError(const std::string& errorClass, const std::string& errorMessage, QWidget* parent) {
    TfrmFeedback dialog(true, errorClass, errorMessage, parent);
    if (dialog.exec() == QDialog::Accepted) TFeedbackThread::Start(dialog.CreateFeedbackThread());
}

TfrmFeedback::TfrmFeedback(bool hasError, const std::string& errorClass, const std::string& errorMessage,
                           QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmFeedback>()) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui::MakeHeaderPanel(ui->pnlHeader);
    QFont bold = ui->lblHeader->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    ui->lblHeader->setFont(bold);
    QFont secure = ui->lblSecure->font();
    secure.setBold(true);
    ui->lblSecure->setFont(secure);
    ui->imgHeader->setPixmap(QPixmap(":/images/feedback_header.png"));
    ui->imgLock->setPixmap(QPixmap(":/images/feedback_lock.png"));
    ui->imgLock->setAccessibleName("Secure connection");
    ui->imgHeader->setAccessibleName("Feedback");
    ui->lnkViewReport->setFocusPolicy(Qt::StrongFocus);
    // A little air above each question but the first.
    for (QLabel* label : {ui->lblPriority, ui->lblSubject, ui->lblDescription}) label->setContentsMargins(0, 6, 0, 0);
    // Default combo indices for plain feedback; the error branch below moves both.
    ui->cbTicketTypeID->setCurrentIndex(0);
    ui->cbPriorityID->setCurrentIndex(2);

    Report.clear();
    if (hasError) {
        ui->cbTicketTypeID->setCurrentIndex(2);
        ui->cbPriorityID->setCurrentIndex(3);
        ui->edtSubject->setText(QString::fromStdString(errorMessage));
        // The error leads the report as "class: message", followed by a blank line.
        Report = errorClass + ": " + errorMessage + "\r\n\r\n";
    }
    Report += BuildSystemReport(Registry().AppSettings.get(), Registry().CUDA.get());
    Report += "\r\nLog:\r\n";
    // The log is added only when the registry holds a logger service.
    if (auto logging = Registry().LoggerService) Report += logging->GetContent();
    // Once, here: "View it" and the ticket take the same bytes.
    Report = PrepareFeedbackReport(Report, UserHomeFolder());

    connect(ui->btnSendFeedback, &QPushButton::clicked, this, &TfrmFeedback::accept);
    connect(ui->edtSubject, &QLineEdit::textChanged, this,
            [this](const QString& text) { ColourLabel(ui->lblSubject, !text.isEmpty()); });
    connect(ui->memDescription, &QPlainTextEdit::textChanged, this,
            [this] { ColourLabel(ui->lblDescription, !ui->memDescription->toPlainText().isEmpty()); });
    connect(ui->lnkViewReport, &QLabel::linkActivated, this, [this] { ShowReport(); });

    resize(460, sizeHint().height());
    CentreOnScreen(this);
}

TfrmFeedback::~TfrmFeedback() = default;

void TfrmFeedback::ColourLabel(QLabel* label, bool filled) {
    QPalette palette = label->palette();
    // Red marks an empty required field; filled ones go back to the window's normal text colour.
    palette.setColor(QPalette::WindowText, filled ? this->palette().color(QPalette::WindowText) : QColor(Qt::red));
    label->setPalette(palette);
    label->setProperty("filled", filled);
}

void TfrmFeedback::accept() {
    bool subject = !ui->edtSubject->text().isEmpty();
    // Both fields are checked and both labels recoloured, so every empty one shows, not just the
    // first.
    bool description = !ui->memDescription->toPlainText().isEmpty();
    ColourLabel(ui->lblSubject, subject);
    ColourLabel(ui->lblDescription, description);
    // Without both fields the dialog stays open and nothing is sent.
    if (subject && description) QDialog::accept();
}

std::unique_ptr<TFeedbackThread> TfrmFeedback::CreateFeedbackThread() const {
    auto thread = std::make_unique<TFeedbackThread>();
    // The combo indices are passed on as they stand, as the ticket's type and priority IDs.
    thread->TicketTypeID = ui->cbTicketTypeID->currentIndex();
    thread->PriorityID = ui->cbPriorityID->currentIndex();
    thread->Subject = ui->edtSubject->text().toStdString();
    thread->Description = ui->memDescription->toPlainText().toStdString();
    // An unticked "include report" sends an empty report, though "View it" still showed the full
    // text.
    thread->Report = ui->chkIncludeReport->isChecked() ? Report : std::string();
    thread->Settings = Registry().AppSettings;
    thread->Deployment = Deployment();
    return thread;
}

void TfrmFeedback::ShowReport() {
    TfrmReport window(Report, this);
    window.exec();
}

TfrmReport::TfrmReport(const std::string& report, QWidget* parent) : QDialog(parent) {
    setObjectName("frmReport");
    setWindowTitle("Report");
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName("memReport");
    text->setReadOnly(true);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    // Falls back to the system fixed font when Courier New does not resolve to a fixed-pitch face.
    if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    text->setFont(font);
    // CR LF becomes LF so no stray CR characters appear in the text.
    text->setPlainText(QString::fromStdString(report).replace("\r\n", "\n"));
    layout->addWidget(text);
    resize(600, 500);
    CentreOnScreen(this);
}

}  // namespace brevant
