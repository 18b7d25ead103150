// The system settings dialog on screen, against a real settings store in a
// temporary folder: what it shows for stored values, what it saves, its
// checks on confirmation, its folder and file choosers and the folder
// opening through the desktop's URL handler.

#include "LayoutPreview.h"
#include "SystemSetting.h"
#include "app_test_support.h"
#include "ui_SystemSetting.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using apptest::Box;

namespace {

// The nineteen store keys that one confirmation has to leave behind. confirmSavesEveryValue
// compares the whole list with the store, and confirmChecksFolders compares only its size, so a
// setting added to or dropped from the dialog must be changed here too.
const QStringList ALL_KEYS = {"snapshotPath", "recordPath", "enableLog", "logLevel",
                              "videoRenderMode", "sysLang", "recordTime", "recordSize",
                              "HWDecoding", "alarms/lostOn", "alarms/lostSeconds",
                              "alarms/blackOn", "alarms/blackSeconds", "alarms/frozenOn",
                              "alarms/frozenSeconds", "alarms/silentOn",
                              "alarms/silentSeconds", "showClock", "audioFollowsSelection"};

// One setting: its store key, its field in SysConfig and what its widget shows.
struct Field
{
    // Serves twice: as the name under which the value lies in QSettings and as the word by which
    // the data rows pick the setting.
    const char *key;
    // Both accessors speak int, whatever the member's own type is, so one int column in the data
    // table can drive all the settings.
    std::function<void(SysConfig &, int)> set;
    std::function<int(const SysConfig &)> get;
    // Takes the form as a parameter instead of capturing it, so an entry can outlive the dialog it
    // was last used on.
    std::function<QString(Ui::SystemSetting *)> shown;
};

// Builds a Field from a pointer to member. T is deduced from that pointer, and the casts to T and
// back to int let members of different types share one signature. The lambdas capture the pointer
// by value, so they stay valid after this function returns.
template <class T>
Field intField(const char *key, T SysConfig::*member, std::function<QString(Ui::SystemSetting *)> shown)
{
    return {key, [member](SysConfig &c, int v) { c.*member = T(v); },
            [member](const SysConfig &c) { return int(c.*member); }, shown};
}

// Looks a setting up by its store key and gives null for a key without an entry, which
// showsAndSaves tests before it uses the result.
const Field *fieldOf(const QString &key)
{
    // Static, so the table is built once, on the first call, and the returned pointers stay valid
    // until the program ends.
    static const Field fields[] = {
        intField("recordTime", &SysConfig::recordTime,
                 [](Ui::SystemSetting *ui) { return ui->timeRecordTime->text(); }),
        intField("recordSize", &SysConfig::recordSize,
                 [](Ui::SystemSetting *ui) { return ui->spinRecordSize->text(); }),
        intField("HWDecoding", &SysConfig::hwDecoding,
                 [](Ui::SystemSetting *ui) { return ui->cmbHWDecoding->currentText(); }),
        intField("logLevel", &SysConfig::logLevel,
                 [](Ui::SystemSetting *ui) { return ui->cmbLogLevel->currentText(); }),
        intField("sysLang", &SysConfig::sysLang,
                 [](Ui::SystemSetting *ui) { return ui->cmbLanguage->currentText(); }),
        intField("videoRenderMode", &SysConfig::videoRenderMode,
                 [](Ui::SystemSetting *ui) { return ui->cmbVideoRenderMode->currentText(); }),
        intField("enableLog", &SysConfig::enableLog, [](Ui::SystemSetting *ui) {
            return QString(ui->chkEnableLog->isChecked() ? "on" : "off");
        }),
    };
    // By reference: a loop over copies would return the address of a local that is gone after the
    // return.
    for (const Field &f : fields)
        if (key == QLatin1String(f.key))
            return &f;
    return nullptr;
}

// Lists what is in the store now, with grouped keys written in full, such as "alarms/lostOn". The
// default QSettings constructor finds the store through the organization and application names set
// in main.
QStringList storedKeys()
{
    QSettings settings;
    return settings.allKeys();
}

} // namespace

// QtTest runs the private slots as tests and feeds a slot from its _data partner, row by row; the
// helpers sit outside the slots section so that they are not run as tests. A typical test opens
// the dialog on a config, fetches its widgets through form, arms catchers for the windows a click
// will raise, clicks, and then looks at the dialog, the store or the emitted signals. init and
// cleanup run around each row, so no row sees another's store or folders.
class TestSystemSetting : public QObject
{
    Q_OBJECT

private:
    // Lives from init to cleanup, as m_files does; both are null outside a running row.
    std::unique_ptr<apptest::FreshSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
    // The starting config of a row. Its two folders exist, so confirming it unchanged passes the
    // folder check.
    SysConfig m_config;

    // The dialog on screen; not waited for activation, since windows of
    // tests running beside this one may hold the focus.
    std::unique_ptr<SystemSetting> openDialog(const SysConfig &config)
    {
        auto dialog = std::make_unique<SystemSetting>(config);
        dialog->show();
        // QVERIFY leaves the enclosing function with a plain return, which does not compile where
        // a value is returned, hence the lambda. A failure is recorded for the test but only ends
        // the lambda, so the dialog is still handed back.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(dialog.get())); }();
        return dialog;
    }

    // The form's widgets, found by their object names.
    Ui::SystemSetting m_form;

    // Fills the form's pointers from the given dialog and returns the shared m_form. The widgets
    // belong to the dialog, so the pointers die with it, and a call for another dialog overwrites
    // them. Only the widgets looked up here are set: a test that needs a further one must add its
    // line first. findChild gives null when name or type does not match.
    Ui::SystemSetting *form(SystemSetting *dialog)
    {
        Ui::SystemSetting &cached = m_form;
        cached.editSnapshotPath = dialog->findChild<QLineEdit *>("editSnapshotPath");
        cached.editRecordPath = dialog->findChild<QLineEdit *>("editRecordPath");
        cached.chkEnableLog = dialog->findChild<QCheckBox *>("chkEnableLog");
        cached.cmbLanguage = dialog->findChild<QComboBox *>("cmbLanguage");
        cached.cmbLogLevel = dialog->findChild<QComboBox *>("cmbLogLevel");
        cached.cmbHWDecoding = dialog->findChild<QComboBox *>("cmbHWDecoding");
        cached.cmbVideoRenderMode = dialog->findChild<QComboBox *>("cmbVideoRenderMode");
        cached.timeRecordTime = dialog->findChild<QTimeEdit *>("timeRecordTime");
        cached.spinRecordSize = dialog->findChild<QSpinBox *>("spinRecordSize");
        cached.btnConfirm = dialog->findChild<QPushButton *>("btnConfirm");
        cached.btnCancel = dialog->findChild<QPushButton *>("btnCancel");
        cached.btnOpenSnapshotPath = dialog->findChild<QPushButton *>("btnOpenSnapshotPath");
        cached.btnOpenRecordPath = dialog->findChild<QPushButton *>("btnOpenRecordPath");
        cached.btnBrowseSnapshotPath = dialog->findChild<QPushButton *>("btnBrowseSnapshotPath");
        cached.btnBrowseRecordPath = dialog->findChild<QPushButton *>("btnBrowseRecordPath");
        cached.btnSaveLayout = dialog->findChild<QPushButton *>("btnSaveLayout");
        cached.btnLoadLayout = dialog->findChild<QPushButton *>("btnLoadLayout");
        return &m_form;
    }

    // Makes a folder below the row's temporary folder and returns its full path. mkpath accepts a
    // folder that already exists, so asking twice for a name gives the same path. It needs
    // m_files, so it can be called only after init has created that.
    QString makeDir(const QString &name)
    {
        const QString path = m_files->path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }

private slots:
    void init()
    {
        // Created anew for each row, so the tests that expect an empty store after a cancel or a
        // failed check start from one.
        m_settings = std::make_unique<apptest::FreshSettings>();
        m_files = std::make_unique<QTemporaryDir>();
        m_config = SysConfig();
        m_config.snapshotPath = makeDir("snap");
        m_config.recordPath = makeDir("rec");
    }

    void cleanup()
    {
        // make_unique builds its object before the assignment drops the old one. Resetting here
        // keeps the next init from having two FreshSettings alive at once.
        m_settings.reset();
        m_files.reset();
    }

    // Each stored value as the dialog shows it and as confirming saves it.
    void showsAndSaves_data()
    {
        // "stored" goes into the config, "shown" is the widget's text and "saved" is what
        // confirming writes. Stored and saved differ where the widget cannot represent the value.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("saved");

        QTest::newRow("time 0") << "recordTime" << 0 << "00:00:00" << 0;
        // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
        QTest::newRow("time 3725") << "recordTime" << 3725 << "01:02:05" << 3725;
        // The limit is 23:09:59, not the end of the day: 23 * 3600 + 9 * 60 + 59 = 83399.
        QTest::newRow("time at the limit") << "recordTime" << 83399 << "23:09:59" << 83399;
        // 86399 is 23:59:59. It is shown as 23:09:59, so merely opening and confirming the dialog
        // lowers the stored value to 83399.
        QTest::newRow("time beyond the limit") << "recordTime" << 86399 << "23:09:59" << 83399;
        QTest::newRow("size 0") << "recordSize" << 0 << "0" << 0;
        QTest::newRow("size at the limit") << "recordSize" << 1048576 << "1048576" << 1048576;
        QTest::newRow("size beyond the limit") << "recordSize" << 2000000 << "1048576" << 1048576;
        QTest::newRow("hw auto") << "HWDecoding" << 0 << "Automatic" << 0;
        QTest::newRow("hw vaapi") << "HWDecoding" << 3 << "VAAPI" << 3;
        QTest::newRow("hw opencl") << "HWDecoding" << 4 << "OPENCL" << 4;
        // The numbers are values of their own, not positions in the list: -1 is a valid choice,
        // while 1, in the next row, is not.
        QTest::newRow("hw disabled") << "HWDecoding" << -1 << "Disable" << -1;
        // A number without an entry falls back to Automatic, and confirming replaces it with 0.
        QTest::newRow("hw unknown 1") << "HWDecoding" << 1 << "Automatic" << 0;
        QTest::newRow("hw unknown 99") << "HWDecoding" << 99 << "Automatic" << 0;
        QTest::newRow("level trace") << "logLevel" << 0 << "TRACE" << 0;
        QTest::newRow("level warning") << "logLevel" << 3 << "WARNING" << 3;
        QTest::newRow("level fatal") << "logLevel" << 5 << "FATAL" << 5;
        // The fallback here is INFO, value 2, and not the first entry of the list.
        QTest::newRow("level beyond the list") << "logLevel" << 9 << "INFO" << 2;
        QTest::newRow("language system") << "sysLang" << 0 << "System" << 0;
        QTest::newRow("language chinese") << "sysLang" << 2 << "Chinese" << 2;
        QTest::newRow("render keep") << "videoRenderMode" << 0 << "Keep the original aspect ratio"
                                     << 0;
        QTest::newRow("render fill") << "videoRenderMode" << 1 << "Fill the whole window" << 1;
        // A negative mode ends as mode 0, and confirming stores that 0 in place of the -3.
        QTest::newRow("render negative") << "videoRenderMode" << -3
                                         << "Keep the original aspect ratio" << 0;
        QTest::newRow("log off") << "enableLog" << 0 << "off" << 0;
        QTest::newRow("log on") << "enableLog" << 1 << "on" << 1;
    }

    void showsAndSaves()
    {
        QFETCH(QString, key);
        QFETCH(int, stored);
        QFETCH(QString, shown);
        QFETCH(int, saved);

        // Stops the row at a key that fieldOf does not know, before the pointer is used.
        const Field *field = fieldOf(key);
        QVERIFY(field);
        // Only the tested field departs from m_config. The folders stay valid, so the confirmation
        // below is not refused for another reason.
        SysConfig config = m_config;
        field->set(config, stored);

        auto dialog = openDialog(config);
        Ui::SystemSetting *ui = form(dialog.get());
        // Read before the click, so that it shows what loading the config did, apart from anything
        // confirming might change.
        QCOMPARE(field->shown(ui), shown);

        QTest::mouseClick(ui->btnConfirm, Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // QSettings objects on the same store within one process see each other's changes at once,
        // so no sync is needed. A missing key would also read as 0; confirmSavesEveryValue is the
        // test that the keys are present.
        QSettings settings;
        QCOMPARE(settings.value(key).toInt(), saved);
        // The dialog's copy, which the main window takes over, agrees.
        QCOMPARE(field->get(dialog->config), saved);
    }

    // The limits of the time edit and the spin box, typed by the user.
    void typedLimits()
    {
        auto dialog = openDialog(m_config);
        Ui::SystemSetting *ui = form(dialog.get());
        ui->timeRecordTime->setFocus();
        // Selected first so that the typed digits replace the old text instead of being added to
        // it.
        ui->timeRecordTime->selectAll();
        // 23:59:59 lies above the limit of 23:09:59, and the seven digits typed below lie above
        // 1048576.
        QTest::keyClicks(ui->timeRecordTime, "235959");
        ui->spinRecordSize->setFocus();
        ui->spinRecordSize->selectAll();
        QTest::keyClicks(ui->spinRecordSize, "9999999");
        QTest::mouseClick(ui->btnConfirm, Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // An upper bound and not an exact value: what the widgets make of keys beyond their range
        // is left open, as long as nothing above the limit is saved.
        QVERIFY(getRecordTime() <= 83399);
        QVERIFY(getRecordSize() <= 1048576);
    }

    void confirmSavesEveryValue()
    {
        auto dialog = openDialog(m_config);
        QTest::mouseClick(form(dialog.get())->btnConfirm, Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // The store was empty when the row began. Sorting both lists takes their order out of the
        // comparison, which then fails on a missing key as well as on an unexpected one.
        QStringList keys = storedKeys();
        keys.sort();
        QStringList expected = ALL_KEYS;
        expected.sort();
        QCOMPARE(keys, expected);
        QCOMPARE(getSnapshotPath(), m_config.snapshotPath);
        QCOMPARE(getRecordPath(), m_config.recordPath);
    }

    void cancelSavesNothing()
    {
        auto dialog = openDialog(m_config);
        Ui::SystemSetting *ui = form(dialog.get());
        // Gives the dialog a pending edit, so that cancelling has something to discard.
        ui->spinRecordSize->setValue(77);
        QTest::mouseClick(ui->btnCancel, Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // A QDialog's result is Rejected before anything is clicked, so the result alone would not
        // show that Cancel worked; the closed window does.
        QVERIFY(!dialog->isVisible());
        QVERIFY(storedKeys().isEmpty());
    }

    // Which folder fails the check, the message, and where the focus goes.
    void confirmChecksFolders_data()
    {
        // Rows name kinds of path and not paths, because QtTest calls a _data slot before init has
        // run for its rows, when m_files is still null. pathOf turns the kinds into paths later.
        QTest::addColumn<QString>("snapshot"); // "dir", "file", "missing" or "empty"
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::addColumn<QString>("focus");

        const QString snapMsg = "Please specify the correct snapshot path";
        const QString recMsg = "Please specify the correct video recording path";
        QTest::newRow("snapshot empty") << "empty" << "dir" << snapMsg << "editSnapshotPath";
        QTest::newRow("snapshot missing") << "missing" << "dir" << snapMsg << "editSnapshotPath";
        // Fixes the order of the checks: with both folders missing, the snapshot message appears
        // and the focus goes to the snapshot field.
        QTest::newRow("both missing") << "missing" << "missing" << snapMsg << "editSnapshotPath";
        QTest::newRow("record empty") << "dir" << "empty" << recMsg << "editRecordPath";
        QTest::newRow("record missing") << "dir" << "missing" << recMsg << "editRecordPath";
        // Existence is the only test made.
        QTest::newRow("snapshot is a file") << "file" << "dir" << QString() << QString();
        QTest::newRow("both folders") << "dir" << "dir" << QString() << QString();
    }

    void confirmChecksFolders()
    {
        QFETCH(QString, snapshot);
        QFETCH(QString, record);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        // Turns a kind into a path. For "missing" even the parent folder "gone" does not exist;
        // for "file" an empty file is created and closed when f goes out of scope; a kind not
        // named here becomes a real folder.
        auto pathOf = [this](const QString &kind, const QString &name) {
            if (kind == "empty")
                return QString();
            if (kind == "missing")
                return m_files->path() + "/gone/" + name;
            if (kind == "file") {
                QFile f(m_files->path() + "/" + name + ".txt");
                f.open(QIODevice::WriteOnly);
                return f.fileName();
            }
            return makeDir(name);
        };
        auto dialog = openDialog(m_config);
        Ui::SystemSetting *ui = form(dialog.get());
        ui->editSnapshotPath->setText(pathOf(snapshot, "s"));
        ui->editRecordPath->setText(pathOf(record, "r"));
        // Puts the focus away from both path fields, so that finding it on one of them afterwards
        // shows that the failed check moved it.
        ui->btnCancel->setFocus();

        // Declared before the catcher that receives its address, so it is destroyed after it. The
        // catcher in turn is set up before the click, to be ready when the box opens.
        Box box;
        auto boxCatcher = apptest::catchBox(&box);
        QTest::mouseClick(ui->btnConfirm, Qt::LeftButton);
        // An empty message marks a row where confirming must succeed: no box, an accepted dialog
        // and a full set of keys.
        if (message.isEmpty()) {
            QVERIFY(!box.shown);
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
            QCOMPARE(storedKeys().size(), ALL_KEYS.size());
            return;
        }
        // Retried, since the box need not have been handled by the time the click returns.
        QTRY_VERIFY(box.shown);
        QCOMPARE(box.title, QString("Tips"));
        QCOMPARE(box.text, message);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->result() != QDialog::Accepted);
        // One bad folder blocks the whole save; even the settings that passed are not written.
        QVERIFY(storedKeys().isEmpty());
        // The dialog's focus widget, whether or not the window is active now.
        QTRY_COMPARE(dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString(),
                     focus);
    }

    // The open buttons: nothing for an empty field, a message for a missing
    // folder, otherwise the folder's local file URL to the desktop.
    void openFolder_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        QTest::newRow("snapshot empty") << "snapshot" << "empty" << QString();
        QTest::newRow("snapshot missing") << "snapshot" << "missing" << "Snapshot path not exist";
        QTest::newRow("snapshot folder") << "snapshot" << "dir" << QString();
        // In a URL '#' starts a fragment, '?' starts a query and "%41" decodes to 'A'. The folder
        // comes back under its own name only if its path was escaped on the way into the URL.
        QTest::newRow("snapshot odd name") << "snapshot" << "odd" << QString();
        QTest::newRow("record empty") << "record" << "empty" << QString();
        QTest::newRow("record missing") << "record" << "missing" << "Record path not exist";
        QTest::newRow("record folder") << "record" << "dir" << QString();
    }

    void openFolder()
    {
        QFETCH(QString, which);
        QFETCH(QString, kind);
        QFETCH(QString, message);

        // Set up before the click so that the file URL ends in its list instead of opening a file
        // manager.
        apptest::UrlCatcher files("file");
        auto dialog = openDialog(m_config);
        Ui::SystemSetting *ui = form(dialog.get());
        QLineEdit *edit = which == "snapshot" ? ui->editSnapshotPath : ui->editRecordPath;
        QPushButton *button = which == "snapshot" ? ui->btnOpenSnapshotPath : ui->btnOpenRecordPath;
        // Stays empty for the kind "empty", which has no branch below.
        QString path;
        if (kind == "missing")
            path = m_files->path() + "/not-there";
        else if (kind == "dir")
            path = makeDir("shown folder");
        else if (kind == "odd")
            path = makeDir("a #1 ?x %41");
        edit->setText(path);

        Box box;
        auto boxCatcher = apptest::catchBox(&box);
        QTest::mouseClick(button, Qt::LeftButton);
        if (!message.isEmpty()) {
            QTRY_VERIFY(box.shown);
            QCOMPARE(box.title, QString("Tips"));
            QCOMPARE(box.text, message);
            QVERIFY(files.urls.isEmpty());
            return;
        }
        // That something does not happen cannot be polled for, so a late box or URL gets 200 ms to
        // turn up before the checks.
        QTest::qWait(200);
        QVERIFY(!box.shown);
        if (kind == "empty") {
            QVERIFY(files.urls.isEmpty());
            return;
        }
        // Exactly one request per click, and decoding its URL must give back the very path that
        // was typed into the field.
        QCOMPARE(files.urls.size(), 1);
        QVERIFY(files.urls[0].isLocalFile());
        QCOMPARE(files.urls[0].toLocalFile(), path);
    }

    // The folder choosers: caption, start folder, and the choice taken or
    // a cancel that keeps the field.
    void browseFolder_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<QString>("caption");

        QTest::newRow("snapshot chosen") << "snapshot" << true << "Select snapshot save path";
        QTest::newRow("snapshot cancelled") << "snapshot" << false << "Select snapshot save path";
        QTest::newRow("record chosen") << "record" << true << "Select record save path";
        QTest::newRow("record cancelled") << "record" << false << "Select record save path";
    }

    void browseFolder()
    {
        QFETCH(QString, which);
        QFETCH(bool, choose);
        QFETCH(QString, caption);

        auto dialog = openDialog(m_config);
        Ui::SystemSetting *ui = form(dialog.get());
        QLineEdit *edit = which == "snapshot" ? ui->editSnapshotPath : ui->editRecordPath;
        QPushButton *button =
            which == "snapshot" ? ui->btnBrowseSnapshotPath : ui->btnBrowseRecordPath;
        // Comes from m_config, so it is an existing folder. It serves as the expected start folder
        // and as the text a cancel must leave.
        const QString before = edit->text();
        // Differs from both configured folders, so a taken choice cannot be mistaken for an
        // unchanged field.
        const QString target = makeDir("picked");

        // Filled from inside the chooser's callback through references, so they are declared ahead
        // of it and outlive it. The checks wait until the click is over, when the values are
        // complete.
        QString seenCaption, seenStart;
        bool ran = false;
        auto chooser = apptest::whenModal<QFileDialog>(
            [&](QFileDialog *fd) {
                seenCaption = fd->windowTitle();
                seenStart = fd->directory().absolutePath();
                if (choose) {
                    apptest::chooseInFileDialog(fd, target);
                } else {
                    fd->reject();
                }
            },
            &ran);
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked without waiting: the chooser has to be opened and answered within the click. It
        // also keeps the later comparisons from running on strings that were not filled.
        QVERIFY(ran);
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenStart, before);
        QCOMPARE(edit->text(), choose ? target : before);
    }

    // Save / Load Layout: the chooser's caption and filter; a chosen name is
    // emitted as it is, a cancelled chooser emits nothing.
    void layoutFileChooser_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("choose");

        // The four pairs cover both buttons, each with a choice and with a cancel.
        QTest::newRow("save chosen") << true << true;
        QTest::newRow("save cancelled") << true << false;
        QTest::newRow("load chosen") << false << true;
        QTest::newRow("load cancelled") << false << false;
    }

    void layoutFileChooser()
    {
        QFETCH(bool, save);
        QFETCH(bool, choose);

        auto dialog = openDialog(m_config);
        Ui::SystemSetting *ui = form(dialog.get());
        QSignalSpy saves(dialog.get(), &SystemSetting::saveLayout);
        QSignalSpy loads(dialog.get(), &SystemSetting::loadLayout);
        // An export gets ".xml" added; an import is shown first (Apply).
        const QString file = m_files->path() + "/wall-layout";
        // A load needs a file to read, while for a save the name stays free. Leaving this block
        // closes f, so the content is on disk before the dialog reads it.
        if (!save) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One zone in the first cell of a grid of 1 row and 2 columns, with an address. That
            // gives the summary expected at the end: 1 zone, 1 x 2, 1 with an address.
            f.write("<Layout rows=\"1\" cols=\"2\"><zone left=\"0\" right=\"0\" top=\"0\" "
                    "bottom=\"0\" url=\"srt://h:1\"/></Layout>");
        }
        QString summary;
        // Armed ahead of the click because the preview follows the chooser within that same click.
        // It has no flag to report whether it ran; the summary comparison for a chosen load covers
        // that.
        auto preview = apptest::whenModal<LayoutPreview>([&](LayoutPreview *p) {
            summary = p->findChild<QLabel *>("labelSummary")->text();
            QTest::mouseClick(p->findChild<QPushButton *>("btnApply"), Qt::LeftButton);
        });

        QString seenCaption;
        QStringList seenFilters;
        bool ran = false;
        auto chooser = apptest::whenModal<QFileDialog>(
            [&](QFileDialog *fd) {
                seenCaption = fd->windowTitle();
                seenFilters = fd->nameFilters();
                if (choose) {
                    apptest::chooseInFileDialog(fd, file);
                } else {
                    fd->reject();
                }
            },
            &ran);
        QTest::mouseClick(save ? ui->btnSaveLayout : ui->btnLoadLayout, Qt::LeftButton);
        QVERIFY(ran);
        QCOMPARE(seenCaption, QString(save ? "Save layout" : "Load layout"));
        QCOMPARE(seenFilters, QStringList{"xml file (*.xml)"});
        // The pressed button decides which signal may fire. The other one must stay silent,
        // whether a file was chosen or not.
        QSignalSpy &spy = save ? saves : loads;
        QCOMPARE((save ? loads : saves).count(), 0);
        if (!choose) {
            QCOMPARE(spy.count(), 0);
            return;
        }
        QCOMPARE(spy.count(), 1);
        // First argument of the first emission. A save turns "wall-layout" into "wall-layout.xml";
        // a load passes the name on without adding a suffix.
        QCOMPARE(spy.at(0).at(0).toString(), save ? file + ".xml" : file);
        if (!save)
            QCOMPARE(summary, file + ": 1 zone(s) on a 1 x 2 grid, 1 with an address. Apply it to "
                                     "the wall?");
    }

    // An import is previewed: Cancel leaves everything, a refused file is
    // explained and never reaches the main window.
    void layoutImportPreview_data()
    {
        // "box" is the text of the expected message. Empty means that the file is accepted and the
        // preview appears.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("apply");
        QTest::addColumn<QString>("box");
        QTest::newRow("cancelled") << QByteArray("<Layout rows=\"1\" cols=\"1\"><zone/></Layout>")
                                   << false << "";
        QTest::newRow("applied") << QByteArray("<Layout rows=\"1\" cols=\"1\"><zone/></Layout>")
                                 << true << "";
        // Neither zone has a position and the grid has a single cell, so the two collide. "apply"
        // is true, yet no preview appears in which it could be clicked.
        QTest::newRow("refused")
            << QByteArray("<Layout rows=\"1\" cols=\"1\"><zone/><zone/></Layout>") << true
            << "Invalid file format!\nZone 2 overlaps zone 1.";
    }

    void layoutImportPreview()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, apply);
        QFETCH(QString, box);
        auto dialog = openDialog(m_config);
        QSignalSpy loads(dialog.get(), &SystemSetting::loadLayout);
        const QString file = m_files->path() + "/preview.xml";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // f stays in scope until the end of the test, so it is closed by hand; otherwise the
        // content could still sit in its buffer when the dialog reads the file.
        f.close();
        bool previewed = false;
        auto chooser = apptest::whenModal<QFileDialog>(
            [&](QFileDialog *fd) { apptest::chooseInFileDialog(fd, file); });
        // Answers the preview with the row's button and notes in previewed that it appeared, which
        // tells a refused file from a cancelled import: neither emits a signal.
        auto preview = apptest::whenModal<LayoutPreview>(
            [&](LayoutPreview *p) {
                QTest::mouseClick(p->findChild<QPushButton *>(apply ? "btnApply" : "btnCancel"),
                                  Qt::LeftButton);
            },
            &previewed);
        Box shown;
        auto catcher = apptest::catchBox(&shown);
        QTest::mouseClick(form(dialog.get())->btnLoadLayout, Qt::LeftButton);
        // Preview and message exclude each other: an accepted file brings the first, a refused one
        // the second.
        QCOMPARE(previewed, box.isEmpty());
        QCOMPARE(shown.shown, !box.isEmpty());
        QCOMPARE(shown.text, box);
        // Signals expected: cancelled 0, applied 1, refused 0, the last although its "apply" is
        // true.
        QCOMPARE(loads.count(), apply && box.isEmpty() ? 1 : 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Both names must be set before the first default-constructed QSettings, which derives the
    // store's location from them. storedKeys and showsAndSaves rely on that.
    QCoreApplication::setOrganizationName("lumarrolabs");
    QCoreApplication::setApplicationName("srtclient");
    TestSystemSetting test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_system_setting.moc"
