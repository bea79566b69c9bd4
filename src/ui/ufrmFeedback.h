#pragma once
// The feedback dialog: a ticket for the helpdesk with an optional report of
// the system and the session's log, sent in the background.

#include <QDialog>

#include <exception>
#include <memory>
#include <string>

class QLabel;

namespace Ui {
class TfrmFeedback;
}

namespace brevant {

class TFeedbackThread;

class TfrmFeedback : public QDialog {
    Q_OBJECT

public:
    // Shows the dialog modally and, on "Send feedback", starts the ticket's
    // thread. E (may be null) preselects an incident and puts the error at
    // the top of the report.
    static void Execute(const std::exception* E = nullptr, QWidget* parent = nullptr);
    // The same for an error known by its class name and message (the crash
    // dialog's "Send bug report").
    static void ExecuteForError(const std::string& errorClass, const std::string& errorMessage,
                                QWidget* parent = nullptr);

    // hasError false: no error to report.
    TfrmFeedback(bool hasError, const std::string& errorClass, const std::string& errorMessage,
                 QWidget* parent = nullptr);
    ~TfrmFeedback() override;

    // The report text "View it" shows and the attachment carries.
    std::string Report;

    // The ticket as the dialog's fields make it.
    std::unique_ptr<TFeedbackThread> CreateFeedbackThread() const;

    // The "Report" window over Report; modal.
    void ShowReport();

public slots:
    void accept() override;

private:
    void ColourLabel(QLabel* label, bool filled);

    std::unique_ptr<Ui::TfrmFeedback> ui;
};

// The read-only window of a report text ("View it").
class TfrmReport : public QDialog {
    Q_OBJECT

public:
    TfrmReport(const std::string& report, QWidget* parent = nullptr);
};

}  // namespace brevant
