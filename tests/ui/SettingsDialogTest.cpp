// The settings dialog: what each show loads, what "OK" writes and in which
// order, the sound lists, the GPU page, the account status, the tab buttons.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "ReferenceService.h"
#include "WindowTestSupport.h"
#include "app/uServiceRegistry.h"
#include "codecs/uCUDA.h"
#include "net/uIndyHttpClient.h"
#include "net/uQzWebServie.h"
#include "net/uUserInfoService.h"
#include "platform/uAutorun.h"
#include "uCustomShape.h"
#include "ufrmSettings.h"
#include "ufrmWizard.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

using namespace brevant;
using namespace brevant::test;

namespace {

// Collects the text shown for each item, in list order, so a check can compare what the user reads
// (for example "Rollover") rather than what gets stored.
QStringList Items(QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// What each item of a sound list stands for (and what "OK" stores).
QStringList Values(QComboBox* list) {
    QStringList values;
    // An item with no data attached counts by its text, so for such items this reads the same as
    // Items.
    for (int i = 0; i < list->count(); ++i)
        values << (list->itemData(i).isValid() ? list->itemData(i).toString() : list->itemText(i));
    return values;
}

}  // namespace

// Each private slot is one test function; QtTest runs init before each one and cleanup after it,
// so every test starts with a fresh TUiEnvironment.
class SettingsDialogTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt for each test by init and dropped by cleanup, so stored settings, the write log and
    // recorded errors never carry from one test to the next.
    std::unique_ptr<TUiEnvironment> Env;

    // Seeds the provider directly and then empties its write log, so a later Writes() check sees
    // only the keys the dialog itself wrote.
    void Store(const std::map<std::string, std::string>& values) {
        for (const auto& [key, value] : values) Env->Provider->SetValue(key, value);
        // Without this, the seeded keys would show up in Writes() ahead of the dialog's own writes
        // and break every order check.
        Env->Provider->ClearWrites();
    }

private slots:
    // For data-driven tests this also runs before each data row, so each row gets its own
    // environment.
    void init() { Env = std::make_unique<TUiEnvironment>(); }
    void cleanup() { Env.reset(); }

    void ShowLoadsEverySetting() {
        // The port "31x8" is not a number, so the check at the port field shows it is loaded as
        // text, unchanged.
        Store({{keys::UseProxy, "1"},
               {keys::ProxyHost, "proxy.lan"},
               {keys::ProxyPort, "31x8"},
               {keys::ThreadsCount, "8"},
               {keys::ChunkSize, "10485760"},
               {keys::NoSound, "1"},
               {keys::DownloadDir, "/nowhere/in/particular"},
               {keys::SndStartup, ""},
               {keys::SndTransferStarted, "rollover"},
               {keys::SndTransferFinished, "/sounds/ding.wav"},
               {keys::UseCUDA, "1"},
               {keys::UserName, "ann"}});
        // No autorun key is stored, so the ticked autorun box must come from this system autorun
        // entry.
        WriteAutorunEntry("Brevant", "/usr/bin/true");
        TfrmSettings form;
        form.show();
        QVERIFY(Find<QRadioButton>(&form, "rbManualProxy")->isChecked());
        QCOMPARE(Find<QLineEdit>(&form, "edProxyServer")->text(), QString("proxy.lan"));
        QCOMPARE(Find<QLineEdit>(&form, "edProxyPort")->text(), QString("31x8"));
        QCOMPARE(Find<QSlider>(&form, "tbThreadsCount")->value(), 8);
        QCOMPARE(Find<QLabel>(&form, "lblThreadsCount")->text(), QString("8 threads"));
        // The stored chunk size is in bytes: 10485760 / 1048576 = 10, so the bar shows megabytes.
        QCOMPARE(Find<QSlider>(&form, "tbChunkSize")->value(), 10);
        // Loading 10 moves the bar away from its starting value, so the label is rewritten in the
        // "N Megabytes" form. An unmoved bar keeps "5MB", as
        // TrackBarLabelsKeepTheirDesignUntilMoved shows.
        QCOMPARE(Find<QLabel>(&form, "lblChunkSize")->text(), QString("10 Megabytes"));
        QVERIFY(Find<QCheckBox>(&form, "chkTurnOffSound")->isChecked());
        QCOMPARE(Find<QLineEdit>(&form, "edDownloadDir")->text(), QString("/nowhere/in/particular"));
        QVERIFY(Find<QCheckBox>(&form, "chkUseCUDA")->isChecked());
        QVERIFY(Find<QCheckBox>(&form, "chkAutorun")->isChecked());
        QCOMPARE(Find<QLabel>(&form, "lblUserName")->text(), QString("ann"));

        auto* startup = Find<QComboBox>(&form, "cbSndStartup");
        // The stored values are the built-in names from SoundListItems, while the visible texts
        // are the words checked next.
        QCOMPARE(Values(startup), TfrmSettings::SoundListItems());
        // Built-in sounds read as words.
        QCOMPARE(Items(startup), QStringList({"(None)", "Camera click", "Rollover", "Success", "Browse..."}));
        // The empty stored startup sound selects item 0, "(None)".
        QCOMPARE(startup->currentIndex(), 0);
        auto* started = Find<QComboBox>(&form, "cbSndTransferStarted");
        QCOMPARE(started->currentText(), QString("Rollover"));
        // SoundValue returns the item's stored value, not its shown text.
        QCOMPARE(TfrmSettings::SoundValue(started), QString("rollover"));
        // The stored value matched a built-in name, so nothing was inserted and the list keeps its
        // five items.
        QCOMPARE(started->count(), 5);
        // A path that is not a built-in name goes in as item 1.
        auto* finished = Find<QComboBox>(&form, "cbSndTransferFinished");
        // The stored path matches no built-in name, so it is inserted right after "(None)" and
        // selected. The list grows to six items.
        QCOMPARE(finished->currentIndex(), 1);
        QCOMPARE(Values(finished),
                 QStringList({"(None)", "/sounds/ding.wav", "camera_click", "rollover", "success", "Browse..."}));
        QCOMPARE(finished->itemText(1), QString("/sounds/ding.wav"));
        // A second show rebuilds the lists instead of adding to them.
        form.hide();
        form.show();
        // Still 6 and not 7, so each show rebuilds the list from settings instead of inserting the
        // path again.
        QCOMPARE(finished->count(), 6);
        // The account loading label is visible again after each show.
        QVERIFY(Find<QLabel>(&form, "lblLoading")->isVisible());
    }

    // OK writes eleven keys in one fixed order. The proxy port is stored as typed, with no check,
    // and an empty download folder is stored as empty. The autorun box does not go through the
    // settings provider.
    void OkWritesInOrderAndChunkBarInMegabytes() {
        Store({{keys::ThreadsCount, "4"}, {keys::ChunkSize, "5242880"}});
        TfrmSettings form;
        form.show();
        Find<QRadioButton>(&form, "rbManualProxy")->setChecked(true);
        Find<QLineEdit>(&form, "edProxyServer")->setText("10.0.0.1");
        Find<QLineEdit>(&form, "edProxyPort")->setText("not a port");
        Find<QSlider>(&form, "tbChunkSize")->setValue(20);
        Find<QSlider>(&form, "tbThreadsCount")->setValue(16);
        Find<QLineEdit>(&form, "edDownloadDir")->setText("");
        Find<QCheckBox>(&form, "chkAutorun")->setChecked(true);
        // Reaching OK also hides the form, which is checked at the end of this test.
        QTest::mouseClick(Find<QPushButton>(&form, "bOk"), Qt::LeftButton);

        const std::vector<std::string> order = {keys::UseProxy,     keys::ProxyHost,          keys::ProxyPort,
                                                keys::ThreadsCount, keys::ChunkSize,          keys::NoSound,
                                                keys::SndStartup,   keys::SndTransferStarted, keys::SndTransferFinished,
                                                keys::UseCUDA,      keys::DownloadDir};
        // Writes() holds keys in call order, so this checks both the set of keys and their order.
        QCOMPARE(Env->Provider->Writes(), order);
        // The bar counts megabytes: 20 × 1048576 = 20971520 bytes.
        QCOMPARE(Env->Provider->Value(keys::ChunkSize), std::string("20971520"));
        QCOMPARE(Env->Settings->GetInt(keys::ThreadsCount), std::int64_t(16));
        QVERIFY(Env->Settings->GetBool(keys::UseProxy));
        QCOMPARE(Env->Provider->Value(keys::ProxyPort), std::string("not a port"));
        // The empty stored value loaded as "(None)", and OK writes that item's value back as the
        // text "(None)", not as an empty string.
        QCOMPARE(Env->Provider->Value(keys::SndStartup), std::string("(None)"));
        QCOMPARE(Env->Provider->Value(keys::DownloadDir), std::string(""));
        // Autorun is not among the written keys, yet the entry exists, so OK sets it by its own
        // path.
        QVERIFY(AutorunEntryExists("Brevant"));
        QVERIFY(!form.isVisible());
    }

    void TrackBarLabelsKeepTheirDesignUntilMoved() {
        Store({{keys::ThreadsCount, "4"}, {keys::ChunkSize, "5242880"}});
        TfrmSettings form;
        form.show();
        auto* chunk = Find<QSlider>(&form, "tbChunkSize");
        auto* label = Find<QLabel>(&form, "lblChunkSize");
        // No event has changed the bar yet, so the label still holds its starting text "5MB".
        QCOMPARE(label->text(), QString("5MB"));
        QCOMPARE(Find<QLabel>(&form, "lblThreadsCount")->text(), QString("4 threads"));
        // Moving through 6 is needed: setting 5 straight away would change nothing, send no change
        // signal and leave the label untouched.
        chunk->setValue(6);
        chunk->setValue(5);
        QCOMPARE(label->text(), QString("5 Megabytes"));
        // Values outside the bars' ranges are held inside them.
        form.hide();
        Store({{keys::ThreadsCount, "256"}, {keys::ChunkSize, "524288"}});
        form.show();
        // 256 threads is above the bar's top and is held at 16.
        QCOMPARE(Find<QSlider>(&form, "tbThreadsCount")->value(), 16);
        // 524288 bytes is half a megabyte, below the bar's lowest step, so the bar is held at 1.
        QCOMPARE(chunk->value(), 1);
    }

    void ResetDefaultsThenCancelStoresNothing() {
        Store({{keys::ThreadsCount, "10"}, {keys::ChunkSize, "12582912"}, {keys::UseProxy, "0"}});
        TfrmSettings form;
        form.show();
        // Reset defaults changes only the widgets (4 threads, 5 MB) and writes nothing, as the
        // empty write log after Cancel shows.
        QTest::mouseClick(Find<QPushButton>(&form, "bResetDefaults"), Qt::LeftButton);
        QCOMPARE(Find<QSlider>(&form, "tbThreadsCount")->value(), 4);
        QCOMPARE(Find<QSlider>(&form, "tbChunkSize")->value(), 5);
        Find<QRadioButton>(&form, "rbManualProxy")->setChecked(true);
        QTest::mouseClick(Find<QPushButton>(&form, "bCancel"), Qt::LeftButton);
        QVERIFY(!form.isVisible());
        // Cancel hides the form without a single write, even though the bars and proxy choice were
        // changed.
        QVERIFY(Env->Provider->Writes().empty());
        // What was not confirmed is gone at the next show.
        form.show();
        // The next show reloads from settings, so the stored 10 threads and "no proxy" (UseProxy
        // "0") come back.
        QCOMPARE(Find<QSlider>(&form, "tbThreadsCount")->value(), 10);
        QVERIFY(Find<QRadioButton>(&form, "rbNoProxy")->isChecked());
    }

    void BrowseForASound_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");
        // A marker for the chosen file's path. That path exists only once the test's environment
        // folder does, so BrowseForASound swaps it in.
        const QString wav = QStringLiteral("@WAV@");
        // After a cancel, the list lands on the item just above "Browse...": index 3 of five here,
        // index 4 of six in the next row. It does not return to the stored sound.
        QTest::newRow("cancelled, built-in names") << "camera_click" << false << TfrmSettings::SoundListItems() << 3;
        QTest::newRow("cancelled after an inserted path")
            << "/a/b.wav" << false
            << QStringList({"(None)", "/a/b.wav", "camera_click", "rollover", "success", "Browse..."}) << 4;
        // A stored "" first selects "(None)". The accepted file is then inserted as item 1 and
        // selected, as a stored path would be.
        QTest::newRow("chosen file becomes item 1")
            << "" << true << QStringList({"(None)", wav, "camera_click", "rollover", "success", "Browse..."}) << 1;
    }

    void BrowseForASound() {
        QFETCH(QString, stored);
        QFETCH(bool, choose);
        QFETCH(QStringList, items);
        QFETCH(int, selected);
        // A real file is written, so the path typed into the dialog names an existing file.
        const std::string wav = Env->Dir().File("chime.wav");
        WriteWholeFile(wav, "RIFF");
        for (QString& item : items) item.replace("@WAV@", QString::fromStdString(wav));
        Store({{keys::SndStartup, stored.toStdString()}});
        TfrmSettings form;
        form.show();
        auto* list = Find<QComboBox>(&form, "cbSndStartup");
        bool dialogSeen = false;
        // The handler runs when a modal window appears. It records whether that window is the
        // form's own sound dialog, then accepts or cancels it.
        WhenModalShows([&](QWidget* modal) {
            dialogSeen = modal == form.dlgOpenSound();
            if (choose) {
                // Typed into the name field, as a user does.
                form.dlgOpenSound()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(wav));
                // accept is called through the meta-object system, so the dialog's own accept slot
                // runs just as it would for a user.
                QMetaObject::invokeMethod(form.dlgOpenSound(), "accept");
            } else {
                form.dlgOpenSound()->reject();
            }
        });
        // setCurrentIndex alone does not emit activated. The signal is emitted by hand to act like
        // a user picking "Browse...", the last item.
        list->setCurrentIndex(list->count() - 1);
        emit list->activated(list->count() - 1);
        // Fails if the handler never ran, or if the modal it saw was not dlgOpenSound.
        QVERIFY(dialogSeen);
        QCOMPARE(Values(list), items);
        QCOMPARE(list->currentIndex(), selected);
    }

    void SoundDialogStartsInTheSystemSounds() {
        TfrmSettings form;
        // Checked only where the folder exists on this machine.
        if (std::filesystem::is_directory("/usr/share/sounds"))
            QCOMPARE(form.dlgOpenSound()->directory().absolutePath(), QString("/usr/share/sounds"));
        // The dialog is built with the form, so it can be checked without showing the form.
        QCOMPARE(form.dlgOpenSound()->nameFilters(), QStringList({"WAVE files (*.wav)", "All files (*)"}));
    }

    void PlayButtonsPlayEvenWhenSoundsAreOff() {
        const std::string wav = Env->Dir().File("ding.wav");
        WriteWholeFile(wav, "RIFF");
        Store({{keys::NoSound, "1"},
               {keys::SndStartup, "success"},
               {keys::SndTransferStarted, "(None)"},
               {keys::SndTransferFinished, wav}});
        // The recording player keeps one entry per play request instead of making a sound.
        auto player = std::make_shared<TRecordingSoundPlayer>();
        SetSoundPlayer(player);
        TfrmSettings form;
        form.show();
        // Sounds are off in settings, yet the clicks below must still reach the player.
        QVERIFY(Find<QCheckBox>(&form, "chkTurnOffSound")->isChecked());
        for (const char* button : {"btnPlaySound1", "btnPlaySound2", "btnPlaySound3"})
            QTest::mouseClick(Find<QToolButton>(&form, button), Qt::LeftButton);
        // Built-in names, including "(None)", go to the player with a "builtin:" prefix, and paths
        // go with "file:". Turning sounds off does not stop the test buttons.
        QCOMPARE(player->Played, std::vector<std::string>({"builtin:success", "builtin:(None)", "file:" + wav}));
    }

    void GpuPage_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("cores");
        QTest::addColumn<QString>("memory");
        // With no binding set up, the list holds a single placeholder item and both labels read
        // "(N/A)".
        QTest::newRow("no binding") << "" << QStringList({"(No devices found)"}) << 0 << "(N/A)"
                                    << "(N/A)";
        // A library path that does not exist ends the same way as no binding at all.
        QTest::newRow("no library") << "/nonexistent/libTrelvix.so" << QStringList({"(No devices found)"}) << 0
                                    << "(N/A)"
                                    << "(N/A)";
        // Devices are listed as "index: name", with a star on the device selected at start. Its
        // cores and memory fill the labels.
        QTest::newRow("two devices, second selected")
            << TWO_DEVICE_LIBRARY << QStringList({"0: Alpha 100", "1: Beta 2000 *"}) << 1 << "2560"
            << "8192 MB";
    }

    void GpuPage() {
        QFETCH(QString, library);
        QFETCH(QStringList, items);
        QFETCH(int, selected);
        QFETCH(QString, cores);
        QFETCH(QString, memory);
        // An empty library leaves Registry().CUDA as the environment set it. A path builds a TCUDA
        // over that library before the form is made.
        if (!library.isEmpty()) Registry().CUDA = std::make_shared<TCUDA>(library.toStdString());
        TfrmSettings form;
        form.show();
        auto* list = Find<QComboBox>(&form, "cbCudaDevices");
        QCOMPARE(Items(list), items);
        QCOMPARE(list->currentIndex(), selected);
        QCOMPARE(Find<QLabel>(&form, "lblCoresCount")->text(), cores);
        QCOMPARE(Find<QLabel>(&form, "lblMemAmount")->text(), memory);
        // Without a device there is nothing to use or choose.
        QCOMPARE(Find<QCheckBox>(&form, "chkUseCUDA")->isEnabled(), items.size() == 2);
        QCOMPARE(list->isEnabled(), items.size() == 2);
        if (items.size() == 2) {
            // Changing the selection refreshes the labels at once, with no OK needed.
            list->setCurrentIndex(0);
            QCOMPARE(Find<QLabel>(&form, "lblCoresCount")->text(), QString("96"));
            QCOMPARE(Find<QLabel>(&form, "lblMemAmount")->text(), QString("1024 MB"));
            // The choice is shown only, never stored.
            QTest::mouseClick(Find<QPushButton>(&form, "bOk"), Qt::LeftButton);
            // After OK, no written key contains "Device", so the selected device is never written
            // by the dialog.
            for (const auto& key : Env->Provider->Writes()) QVERIFY(key.find("Device") == std::string::npos);
        }
    }

    void ProxyFieldsFollowTheChoice() {
        Store({{keys::UseProxy, "0"}, {keys::ProxyHost, "proxy.lan"}});
        TfrmSettings form;
        form.show();
        auto* server = Find<QLineEdit>(&form, "edProxyServer");
        auto* port = Find<QLineEdit>(&form, "edProxyPort");
        // The stored choice is "no proxy" (UseProxy "0"), so both fields start disabled even
        // though a host is stored.
        QVERIFY(!server->isEnabled() && !port->isEnabled());
        Find<QRadioButton>(&form, "rbManualProxy")->setChecked(true);
        // Toggling the radio buttons enables or disables the fields at once, with no OK.
        QVERIFY(server->isEnabled() && port->isEnabled());
        Find<QRadioButton>(&form, "rbNoProxy")->setChecked(true);
        QVERIFY(!server->isEnabled() && !port->isEnabled());
    }

    void ThreadCountReadsInTheSingular() {
        TfrmSettings form;
        form.show();
        auto* bar = Find<QSlider>(&form, "tbThreadsCount");
        // 1 takes the singular "thread". 2 and above take "threads".
        bar->setValue(1);
        QCOMPARE(Find<QLabel>(&form, "lblThreadsCount")->text(), QString("1 thread"));
        bar->setValue(2);
        QCOMPARE(Find<QLabel>(&form, "lblThreadsCount")->text(), QString("2 threads"));
    }

    void AboutShowsTheVersionAndNoPlaceholders() {
        TfrmSettings form;
        form.show();
        QCOMPARE(Find<QLabel>(&form, "lblVersion")->text(),
                 QString("Version ") + QString::fromStdString(ProgramVersion()));
        // Every label on the About page is checked. QVERIFY2 prints the offending label's text
        // when one contains a listed fragment.
        for (QLabel* label : Find<QWidget>(&form, "tsAboutUs")->findChildren<QLabel*>()) {
            for (const char* placeholder : {"Example Street", "555", "Springfield", "Phone:", "Fax:"})
                QVERIFY2(!label->text().contains(QLatin1String(placeholder)), qPrintable(label->text()));
        }
    }

    void AccountPageSignsInAndOut() {
        Store({{keys::UserName, "ann"}, {keys::Password, "pw"}, {keys::EMail, "ann@example.org"}});
        TfrmSettings form;
        form.show();
        auto* signOut = Find<QPushButton>(&form, "btnSignOut");
        // With a stored user name, sign out is enabled and the sign-in button offers to switch
        // accounts.
        QVERIFY(signOut->isEnabled());
        QCOMPARE(Find<QPushButton>(&form, "btnSignIn")->text(), QString("Switch &account..."));
        // "No" keeps the account.
        int asked = 0;
        // Any prompt other than the sign-out question gets No. The sign-out question gets No the
        // first time and Yes the second, so one click keeps the account and the next clears it.
        SetMessageBoxHandler([&](const std::string&, const std::string& text, unsigned) {
            ++asked;
            return text.find("Sign out of the account \"ann\"") == std::string::npos ? idNo : asked == 1 ? idNo : idYes;
        });
        signOut->click();
        QCOMPARE(Env->Settings->GetString(keys::UserName), std::string("ann"));
        signOut->click();
        // The handler captures the local asked counter, so it is removed before the test goes on.
        SetMessageBoxHandler(nullptr);
        // Exactly two prompts, one per click, so no other message box appeared along the way.
        QCOMPARE(asked, 2);
        // A confirmed sign-out clears the user name, password and e-mail in settings, then updates
        // the label and both buttons.
        QCOMPARE(Env->Settings->GetString(keys::UserName), std::string());
        QCOMPARE(Env->Settings->GetString(keys::Password), std::string());
        QCOMPARE(Env->Settings->GetString(keys::EMail), std::string());
        QCOMPARE(Find<QLabel>(&form, "lblUserName")->text(), QString("(Not signed in)"));
        QVERIFY(!signOut->isEnabled());
        QCOMPARE(Find<QPushButton>(&form, "btnSignIn")->text(), QString("Sign &in..."));

        // Sign in and create an account open the wizard's own pages, with no way back to its welcome page.
        for (const char* button : {"btnSignIn", "btnCreateAccount"}) {
            int page = -1;
            bool back = true;
            WhenModalShows([&](QWidget* modal) {
                // Only the wizard is inspected. It is rejected at once, after its current page and
                // Back button have been read.
                if (auto* wizard = qobject_cast<TfrmWizard*>(modal)) {
                    page = wizard->CurrentPage();
                    back = Find<QPushButton>(wizard, "btnBack")->isEnabled();
                    wizard->reject();
                }
            });
            Find<QPushButton>(&form, button)->click();
            // Sign in opens the account page; create account opens the new-account page.
            QCOMPARE(page,
                     std::string(button) == "btnSignIn" ? int(TfrmWizard::pgAccount) : int(TfrmWizard::pgNewAccount));
            // Back stays disabled on that first page, so the user cannot reach the welcome page.
            QVERIFY(!back);
        }
        // Rejecting the wizard signs no one in: the user name stays empty.
        QCOMPARE(Env->Settings->GetString(keys::UserName), std::string());
    }

    void TabButtonsWorkFromTheKeyboard() {
        TfrmSettings form;
        form.show();
        // The form must be the active window for key clicks and focus to take effect.
        QApplication::setActiveWindow(&form);
        auto* pages = Find<QStackedWidget>(&form, "pcSettings");
        auto* tweaks = Find<TShape>(&form, "shpTweeks");
        // The tab shape must accept Tab focus to be usable from the keyboard.
        QVERIFY(tweaks->focusPolicy() & Qt::TabFocus);
        tweaks->setFocus(Qt::TabFocusReason);
        // Space on a focused tab selects its page, index 1.
        QTest::keyClick(tweaks, Qt::Key_Space);
        QCOMPARE(pages->currentIndex(), 1);
        QTest::keyClick(tweaks, Qt::Key_Right);
        // Right arrow selects the next tab's page and moves focus to that tab.
        QCOMPARE(pages->currentIndex(), 2);
        QVERIFY(Find<TShape>(&form, "shpAdvanced")->hasFocus());
        // Ctrl+Tab and Ctrl+Shift+Tab go through the pages, round the end.
        QTest::keyClick(&form, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages->currentIndex(), 3);
        // From page 3, two more Ctrl+Tab presses go 3 → 4 → 0, wrapping after the last page.
        QTest::keyClick(&form, Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClick(&form, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages->currentIndex(), 0);
        // Ctrl+Shift+Tab from page 0 wraps back to 4 and checks the About us tab along with the
        // page.
        QTest::keyClick(&form, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(pages->currentIndex(), 4);
        QVERIFY(Find<TShape>(&form, "shpAboutUs")->Checked());
    }

    void TabButtonsSpeakToAssistiveTechnology() {
        TfrmSettings form;
        form.show();
        const char* names[] = {"shpAccount", "shpTweeks", "shpAdvanced", "shpNVidia", "shpAboutUs"};
        const char* captions[] = {"Account", "Tweaks", "Advanced", "GPU", "About us"};
        // Each of the five tabs must report the PageTab role, a name equal to its caption, a
        // non-empty description, and a checked state only for Account, the first.
        for (int i = 0; i < 5; ++i) {
            QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(Find<TShape>(&form, names[i]));
            QVERIFY(tab);
            QCOMPARE(tab->role(), QAccessible::PageTab);
            QCOMPARE(tab->text(QAccessible::Name), QString(captions[i]));
            QVERIFY(!tab->text(QAccessible::Description).isEmpty());
            QCOMPARE(tab->state().checked, i == 0);
        }
        QAccessibleInterface* gpu = QAccessible::queryAccessibleInterface(Find<TShape>(&form, "shpNVidia"));
        QVERIFY(gpu->actionInterface());
        // The press action switches pages and checks the tab, the same as a mouse press.
        gpu->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(Find<QStackedWidget>(&form, "pcSettings")->currentIndex(), 3);
        QVERIFY(gpu->state().checked);
    }

    void TabButtonsSwitchPagesAndCheckOne() {
        TfrmSettings form;
        form.show();
        auto* pages = Find<QStackedWidget>(&form, "pcSettings");
        QCOMPARE(pages->currentIndex(), 0);
        QVERIFY(Find<TShape>(&form, "shpAccount")->Checked());
        const char* names[] = {"shpAccount", "shpTweeks", "shpAdvanced", "shpNVidia", "shpAboutUs"};
        // Each tab is pressed once, out of order. After every press, exactly one tab is checked:
        // the one whose index matches the page.
        for (int tab : {3, 1, 4, 0, 2}) {
            // A press alone switches the page; no release is sent.
            QTest::mousePress(Find<TShape>(&form, names[tab]), Qt::LeftButton);
            QCOMPARE(pages->currentIndex(), tab);
            for (int other = 0; other < 5; ++other)
                QCOMPARE(Find<TShape>(&form, names[other])->Checked(), other == tab);
        }
        QCOMPARE(Find<TShape>(&form, "shpAboutUs")->geometry(), QRect(341, 0, 73, 65));
        // The caption is "GPU" even though the object name is shpNVidia.
        QCOMPARE(Find<TShape>(&form, "shpNVidia")->Caption(), QString("GPU"));
    }

    void TabButtonLayoutAndPlainFill() {
        // The settings tabs: 72 x 65, a 32 x 32 picture, 13-pixel text.
        const auto layout = TShape::ComputeLayout({72, 65}, {32, 32}, {40, 13}, true);
        QCOMPARE(layout.ImagePos, QPoint(20, 10));
        QCOMPARE(layout.CaptionPos, QPoint(16, 44));
        // Without a caption, the image is centred vertically too: (65 - 32) / 2 = 16.5, truncated
        // to 16.
        QCOMPARE(TShape::ComputeLayout({72, 65}, {32, 32}, {0, 0}, false).ImagePos, QPoint(20, 16));

        QWidget panel;
        auto* shape = new TShape(&panel);
        shape->setGeometry(0, 0, 72, 65);
        shape->SetNormalColor(QColor(0x10, 0x20, 0x30));
        shape->SetCaption("Lonely");
        const QImage image = shape->grab().toImage();
        // Every fourth pixel in each direction equals the normal colour, so at those points the
        // unchecked shape is a flat fill.
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4) QCOMPARE(image.pixelColor(x, y), QColor(0x10, 0x20, 0x30));
        shape->SetChecked(true);
        // Checking the shape changes its fill, sampled near the middle, to 0x454545.
        QCOMPARE(shape->grab().toImage().pixelColor(36, 30), QColor(0x45, 0x45, 0x45));
    }

    void AccountStatus_data() {
        QTest::addColumn<bool>("withService");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("credits");
        QTest::addColumn<bool>("errorShown");
        // Without a web service, the credits label reads "ERROR" and the error text is shown.
        QTest::newRow("no service") << false << ""
                                    << "ERROR" << true;
        // A wrong password against a working service fails the same way as having no service.
        QTest::newRow("wrong password") << true << "nope"
                                        << "ERROR" << true;
        // The right password yields the 321 credits the reference service was given for "ann",
        // with no error text.
        QTest::newRow("signed in") << true << "pw"
                                   << "321" << false;
    }

    void AccountStatus() {
        QFETCH(bool, withService);
        QFETCH(QString, password);
        QFETCH(QString, credits);
        QFETCH(bool, errorShown);
        std::unique_ptr<TReferenceService> service;
        if (withService) {
            service = std::make_unique<TReferenceService>();
            // The account here is the one the "signed in" row expects: user "ann", password "pw",
            // 321 credits.
            service->AddAccount("ann", "pw", "ann@x.test", 321);
            // The deployment file from the reference service points the HTTP client and the web
            // service at it.
            SetDeployment(LoadDeploymentFile(service->DeploymentIni()));
            Registry().HttpClient = std::make_shared<TIndyHttpClient>(nullptr, Deployment().CACertFile);
            // The source lambda reads Registry().HttpClient on each call, rather than holding the
            // client built one line up.
            Registry().WebService = std::make_shared<TQzWebServie>(
                TQzWebServie::THttpClientSource([] { return Registry().HttpClient; }), Deployment());
        }
        Store({{keys::UserName, "ann"}, {keys::EMail, "ann@x.test"}});
        // The password varies per row. It is set through the settings object after Store has run.
        Env->Settings->SetString(keys::Password, password.toStdString());
        // As the composition root does: the account cache asks this service with these settings.
        UserInfoService().SetServices(Registry().WebService, Registry().AppSettings);
        TfrmSettings form;
        form.show();
        auto* loading = Find<QLabel>(&form, "lblLoading");
        // The show started a refresh; one more here settles the outcome before the timer reads it.
        UserInfoService().SyncRefresh();
        // Polls until loading ends, waiting up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!UserInfoService().Loading(), 30000);
        // The timer's handler is called by hand, so the test does not wait for the timer.
        form.tmrAccountInfoTimer();
        QCOMPARE(Find<QLabel>(&form, "lblCreditsCount")->text(), credits);
        // The loading label has text only when the account could not be read, and that text is
        // drawn in red (0xd0, 0x10, 0x10).
        QCOMPARE(!loading->text().isEmpty(), errorShown);
        if (errorShown) QCOMPARE(loading->palette().color(QPalette::WindowText), QColor(0xd0, 0x10, 0x10));
        // The e-mail label shows the stored address in every row, including failed ones.
        QCOMPARE(Find<QLabel>(&form, "lblEMail")->text(), QString("ann@x.test"));
        if (!errorShown) QVERIFY(!Find<QLabel>(&form, "lblSignupDate")->text().isEmpty());
        // Hidden, the timer leaves the labels alone.
        form.hide();
        Find<QLabel>(&form, "lblCreditsCount")->setText("...");
        form.tmrAccountInfoTimer();
        QCOMPARE(Find<QLabel>(&form, "lblCreditsCount")->text(), QString("..."));
        // Resets the deployment, so the reference service's settings do not reach later tests.
        SetDeployment(TDeployment());
    }

    // The dialog lives as long as the program: its account timer wakes it
    // only while it is up.
    void AccountTimerRunsOnlyWhileShown() {
        TfrmSettings form;
        // The timer is created with the form but starts only on its first show.
        QVERIFY(!form.tmrAccountInfo()->isActive());
        form.show();
        QVERIFY(form.tmrAccountInfo()->isActive());
        form.hide();
        form.tmrAccountInfoTimer();
        // After a hide, a tick leaves the timer stopped.
        QVERIFY(!form.tmrAccountInfo()->isActive());
        form.show();
        // Showing the form again restarts the timer.
        QVERIFY(form.tmrAccountInfo()->isActive());
    }

    void FailedWriteReachesTheErrorHandler() {
        class TFailingProvider : public TRecordingSettingsProvider {
        public:
            void SetValue(const std::string& key, const std::string& value) override {
                // Only the ThreadsCount write fails. It throws before the base class records the
                // key, so that key never reaches the write log.
                if (key == keys::ThreadsCount) throw EInOutError("Unable to write to Settings.ini");
                TRecordingSettingsProvider::SetValue(key, value);
            }
        };
        auto provider = std::make_shared<TFailingProvider>();
        // The form reads settings from the registry, so it must see this failing provider rather
        // than Env's provider.
        Registry().AppSettings = std::make_shared<TAppSettings>(provider);
        TfrmSettings form;
        form.show();
        QTest::mouseClick(Find<QPushButton>(&form, "bOk"), Qt::LeftButton);
        // Writing stops at the first failure. Only the three proxy keys that come before
        // ThreadsCount were stored.
        QCOMPARE(provider->Writes(), std::vector<std::string>({keys::UseProxy, keys::ProxyHost, keys::ProxyPort}));
        // The exception reaches the error handler exactly once, keeping its class name.
        QCOMPARE(Env->Errors().size(), std::size_t(1));
        QCOMPARE(Env->Errors()[0].ClassName, std::string("EInOutError"));
        // The form stays open after a failed write, unlike a successful OK.
        QVERIFY(form.isVisible());
    }
};

// QTEST_MAIN builds the QApplication and runs each private slot. The .moc include is needed
// because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(SettingsDialogTest)
#include "SettingsDialogTest.moc"
