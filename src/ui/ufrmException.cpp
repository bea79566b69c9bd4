/*
 * The crash dialog keeps the error in two forms: FErrorText, with CR LF, for the search address,
 * and the label text with a plain LF. Execute builds the dialog on the stack, sets the error and
 * runs it modally. Only the "Send bug report" button, wired to accept, logs the request and
 * returns eaSendReport; any other close returns eaSkip. paintEvent draws the background image or,
 * if it did not load, a dark fill under the dialog's own painting.
 */
#include "ufrmException.h"

#include <QPainter>
#include <QUrl>

#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "platform/uPlatform.h"
#include "uDialogs.h"
#include "uFormSupport.h"
#include "ui_ufrmException.h"
#include "utils/uDeployment.h"

namespace brevant {

TfrmException::TfrmException(QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmException>()),
      FBackground(QStringLiteral(":/images/ExceptionBackground.png")) {
    ui->setupUi(this);
    setFixedSize(480, 300);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The link's own green is too dark to read on this dark background.
    ui->lblGoogle->setStyleSheet(QStringLiteral("color: #8fd19e;"));
    // The text searched for if SetError is never called; Execute always calls it.
    FErrorText = QStringLiteral("EUnknownError\r\nThis error is unknown");
    connect(ui->btnSendReport, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnSkip, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->lblGoogle, &TLinkLabel::clicked, this, &TfrmException::lblGoogleClick);
}

TfrmException::~TfrmException() = default;

void TfrmException::SetError(const std::exception& E) {
    const QString className = QStr(ExceptionClassName(E));
    const QString message = QString::fromUtf8(E.what());
    FErrorText = className + QStringLiteral(" \r\n") + message;
    // A label shows a bare line break; CR would draw as a box.
    ui->lblError->setText(className + QStringLiteral(" \n") + message);
}

QString TfrmException::SearchAddress() const {
    // The whole error text is percent-encoded, CR LF and spaces included, so " \r\n" becomes
    // "%20%0D%0A" after the search address.
    return QStr(Deployment().SearchURL) + QString::fromLatin1(QUrl::toPercentEncoding(FErrorText));
}

void TfrmException::lblGoogleClick() { ShellOpen(StdStr(SearchAddress())); }

void TfrmException::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!FBackground.isNull())
        painter.drawPixmap(rect(), FBackground);
    else
        painter.fillRect(rect(), QColor(0x1b, 0x1f, 0x2a));
    // The background goes first and the dialog's own painting goes on top.
    QDialog::paintEvent(event);
}

void TfrmException::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred after the base show on every show, once the final size is known.
    ui::CentreWindow(this, nullptr);
}

TExceptionAction TfrmException::Execute(const std::exception& E, QWidget* parent) {
    TfrmException dialog(parent);
    dialog.SetError(E);
    // Esc, the close box and "Skip" all reject, so they all count as skip.
    if (dialog.exec() != QDialog::Accepted) return eaSkip;
    // The feedback dialog that takes the report is opened by the caller.
    CreateLogger("TfrmException")
        ->Print("Bug report requested for %s: %s", ExceptionClassName(E), std::string(E.what()));
    return eaSendReport;
}

}  // namespace brevant
