#pragma once
// The pickup dialog: the file ID to fetch and the folder it goes to.

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TfrmFileIDPicker;
}

namespace brevant {

class TfrmFileIDPicker : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileIDPicker(QWidget* parent = nullptr);
    ~TfrmFileIDPicker() override;

    // Modal. True with FileID exactly as typed when the user pressed
    // "Start download", and Folder (when given) the folder the file goes to;
    // false with FileID empty otherwise. A folder chosen here is for this
    // pickup only: the download folder of the settings stays.
    static bool PickFileID(QString& FileID, QWidget* parent = nullptr, QString* Folder = nullptr);

    // Runs the technical-support action ("Technical support"); the feedback
    // dialog installs itself here. By default a mail to the support address.
    using TTechSupportHandler = std::function<void(QWidget* parent)>;
    static void SetTechSupportHandler(TTechSupportHandler handler);

    // The folder chooser, replaceable for tests: the chosen folder, or empty
    // when cancelled.
    using TFolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
    static void SetFolderChooser(TFolderChooser chooser);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void edFileIdChange();
    void btnChangeDestClick();
    void btnTechSupportClick();

    void ShowFolder(const QString& chosen);

    std::unique_ptr<Ui::TfrmFileIDPicker> ui;
    QString FChosenFolder;  // empty: the settings' download folder
};

}  // namespace brevant
