/*
 * Fills a form from a copied SysConfig and from values read straight from the settings store, and
 * on confirmation collects the fields, checks the two folders and writes the store before
 * accepting. Cancelling closes the dialog without writing anything. Most combo boxes carry the
 * stored value as the entry's position; hardware decoding carries it as item data instead. Layout
 * export and import do not wait for confirmation: they go out as signals, and the answers come
 * back through the two result slots.
 */
#include "SystemSetting.h"
#include "ui_SystemSetting.h"

#include "LayoutPreview.h"
#include "layout_store.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSpinBox>
#include <QTime>
#include <QUrl>

#include "WallClock.h"

namespace {

/* The selector values of the hardware decoding entries, in entry order. */
const int HW_DECODING_VALUES[] = {0, 3, 4, -1};

// Shared by the export and import dialogs; slotSaveLayout appends the same suffix, so the two have
// to change together.
const char LAYOUT_FILTER[] = "xml file (*.xml)";

/* A stored value beyond the entries (a settings file edited by hand) would
 * leave the combo without a choice, and confirming would store -1; the
 * setting's default entry is shown instead. */
void selectIndex(QComboBox *combo, int index, int fallback)
{
    // With 6 entries, a stored 5 is taken as it is, while 6 or -1 selects the fallback.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : fallback);
}

} // namespace

SystemSetting::SystemSetting(const SysConfig &sysConfig, QWidget *parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), ui(new Ui::SystemSetting), config(sysConfig)
{
    // setupUi creates the widgets that the next two calls reach through ui, so it has to run
    // first.
    ui->setupUi(this);
    initDialog();
    connSignalSlot();
}

SystemSetting::~SystemSetting()
{
    // Frees just the struct of pointers; the widgets it names are children of this dialog and are
    // destroyed by the base class.
    delete ui;
}

void SystemSetting::initDialog()
{
    // The position of an entry is what slotConfirm stores, here and in the log level and render
    // mode lists below. Inserting or reordering entries would change the meaning of settings
    // already saved.
    ui->cmbLanguage->addItem(tr("System"));
    ui->cmbLanguage->addItem(tr("English"));
    ui->cmbLanguage->addItem(tr("Chinese"));

    // QT_TR_NOOP only marks the names for extraction; the lookup is done by tr() in the loop, so
    // the static table does not fix the language.
    static const char *const levels[] = {
        QT_TR_NOOP("TRACE"), QT_TR_NOOP("DEBUG"), QT_TR_NOOP("INFO"),
        QT_TR_NOOP("WARNING"), QT_TR_NOOP("ERROR"), QT_TR_NOOP("FATAL"),
    };
    for (const char *level : levels)
        ui->cmbLogLevel->addItem(tr(level));

    ui->cmbVideoRenderMode->addItem(tr("Keep the original aspect ratio"));
    ui->cmbVideoRenderMode->addItem(tr("Fill the whole window"));

    static const char *const hwNames[] = {
        QT_TR_NOOP("Automatic"), QT_TR_NOOP("VAAPI"), QT_TR_NOOP("OPENCL"), QT_TR_NOOP("Disable"),
    };
    // Names and values are paired by index, so the 4 has to match the length of both tables:
    // OPENCL at index 2 carries 4, Disable at index 3 carries -1.
    for (int i = 0; i < 4; ++i)
        ui->cmbHWDecoding->addItem(tr(hwNames[i]), HW_DECODING_VALUES[i]);

    // The clock, audio and alarm settings do not come from config; they are read from the store
    // here and written back by their own save calls in slotConfirm.
    ui->chkShowClock->setChecked(getShowClock());
    ui->chkAudioFollowsSelection->setChecked(getAudioFollowsSelection());
    alarms = getAlarmConfig();
    for (int k = 0; k < ALARM_KINDS; ++k) {
        QCheckBox *on = nullptr;
        QSpinBox *seconds = nullptr;
        alarmFields(k, &on, &seconds);
        on->setChecked(alarms.rules[k].on);
        // The range is set before the value because a spin box clamps setValue to the range it has
        // at that moment.
        seconds->setRange(kAlarmMinSeconds, kAlarmMaxSeconds);
        seconds->setValue(alarms.rules[k].seconds);
    }

    ui->editSnapshotPath->setText(config.snapshotPath);
    ui->editRecordPath->setText(config.recordPath);
    ui->chkEnableLog->setChecked(config.enableLog);

    // The lists must be filled by now, since selectIndex compares against the entry count.
    // Fallback 2 is INFO; fallback 0 is the first entry.
    selectIndex(ui->cmbVideoRenderMode, config.videoRenderMode, 0);
    selectIndex(ui->cmbLogLevel, config.logLevel, 2);
    selectIndex(ui->cmbLanguage, config.sysLang, 0);

    // The limit in seconds is shown as a time counted from midnight: 5400 appears as 01:30:00, and
    // slotConfirm turns it back into 5400 with secsTo. This form can express at most 86399
    // seconds, which is 23:59:59.
    ui->timeRecordTime->setTime(QTime(0, 0).addSecs(config.recordTime));
    ui->spinRecordSize->setValue(config.recordSize);

    // Looks the value up in the item data, so 4 gives index 2 and -1 gives index 3. A value
    // outside the table, such as 1, is not found and shows Automatic.
    const int hw = ui->cmbHWDecoding->findData(config.hwDecoding);
    ui->cmbHWDecoding->setCurrentIndex(hw >= 0 ? hw : 0);
}

void SystemSetting::connSignalSlot()
{
    connect(ui->btnCancel, &QPushButton::clicked, this, &SystemSetting::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &SystemSetting::slotConfirm);
    connect(ui->btnOpenSnapshotPath, &QPushButton::clicked, this,
            &SystemSetting::slotOpenSnapshotPath);
    connect(ui->btnOpenRecordPath, &QPushButton::clicked, this, &SystemSetting::slotOpenRecordPath);
    connect(ui->btnBrowseSnapshotPath, &QPushButton::clicked, this,
            &SystemSetting::slotBrowseSnapshotPath);
    connect(ui->btnBrowseRecordPath, &QPushButton::clicked, this,
            &SystemSetting::slotBrowseRecordPath);
    connect(ui->btnSaveLayout, &QPushButton::clicked, this, &SystemSetting::slotSaveLayout);
    connect(ui->btnLoadLayout, &QPushButton::clicked, this, &SystemSetting::slotLoadLayout);
}

/* The check box and seconds field of one alarm (AlarmKind order). */
void SystemSetting::alarmFields(int kind, QCheckBox **on, QSpinBox **seconds) const
{
    // Both arrays are indexed by kind without a range check, so callers must stay within 0 to
    // ALARM_KINDS - 1. Their order also has to match that of alarms.rules.
    QCheckBox *const boxes[ALARM_KINDS] = {ui->chkAlarmLost, ui->chkAlarmBlack,
                                           ui->chkAlarmFrozen, ui->chkAlarmSilent};
    QSpinBox *const spins[ALARM_KINDS] = {ui->spinAlarmLost, ui->spinAlarmBlack,
                                          ui->spinAlarmFrozen, ui->spinAlarmSilent};
    *on = boxes[kind];
    *seconds = spins[kind];
}

void SystemSetting::showTips(const QString &title, const QString &text)
{
    QMessageBox::information(this, title, text, QMessageBox::Ok);
}

void SystemSetting::slotConfirm()
{
    // The copy is filled before the checks, so after a refused confirmation it holds the edited
    // values while the store still has the old ones.
    config.recordPath = ui->editRecordPath->text();
    config.snapshotPath = ui->editSnapshotPath->text();
    config.enableLog = ui->chkEnableLog->isChecked();
    config.logLevel = ui->cmbLogLevel->currentIndex();
    config.videoRenderMode = ui->cmbVideoRenderMode->currentIndex();
    config.sysLang = ui->cmbLanguage->currentIndex();
    config.recordTime = QTime(0, 0).secsTo(ui->timeRecordTime->time());
    config.recordSize = ui->spinRecordSize->value();
    config.hwDecoding = ui->cmbHWDecoding->currentData().toInt();

    // Both folders are checked before the first save, so a refusal leaves the store untouched. An
    // empty field is refused too, as an empty path does not exist. Returning without accept()
    // keeps the dialog open with the focus on the field to correct.
    if (!QFileInfo::exists(config.snapshotPath)) {
        showTips(tr("Tips"), tr("Please specify the correct snapshot path"));
        ui->editSnapshotPath->setFocus();
        return;
    }
    if (!QFileInfo::exists(config.recordPath)) {
        showTips(tr("Tips"), tr("Please specify the correct video recording path"));
        ui->editRecordPath->setFocus();
        return;
    }

    saveSnapshotPath(config.snapshotPath);
    saveRecordPath(config.recordPath);
    saveEnableLogFlag(config.enableLog);
    saveLogLevel(config.logLevel);
    saveVideoRenderMode(config.videoRenderMode);
    saveSysLang(config.sysLang);
    saveRecordTime(config.recordTime);
    saveRecordSize(config.recordSize);
    saveHWDecoding(config.hwDecoding);
    for (int k = 0; k < ALARM_KINDS; ++k) {
        QCheckBox *on = nullptr;
        QSpinBox *seconds = nullptr;
        alarmFields(k, &on, &seconds);
        alarms.rules[k] = {on->isChecked(), seconds->value()};
    }
    saveAlarmConfig(alarms);
    saveShowClock(ui->chkShowClock->isChecked());
    saveAudioFollowsSelection(ui->chkAudioFollowsSelection->isChecked());
    // Comes last, so the store is already complete when the caller learns that the dialog was
    // accepted.
    accept();
}

void SystemSetting::openPath(QLineEdit *edit, const QString &missingText)
{
    const QString path = edit->text();
    // An empty field is ignored silently; the message is for a path that was entered but does not
    // exist.
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        showTips(tr("Tips"), missingText);
        return;
    }
    /* A local file URL, so names with '#', '?' or '%' reach the file
     * manager as the folder they are. */
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void SystemSetting::slotOpenSnapshotPath()
{
    openPath(ui->editSnapshotPath, tr("Snapshot path not exist"));
}

void SystemSetting::slotOpenRecordPath()
{
    openPath(ui->editRecordPath, tr("Record path not exist"));
}

void SystemSetting::browsePath(QLineEdit *edit, const QString &caption)
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, caption, edit->text(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog returns an empty string, and the field then keeps its text.
    if (!dir.isEmpty())
        edit->setText(dir);
}

void SystemSetting::slotBrowseSnapshotPath()
{
    browsePath(ui->editSnapshotPath, tr("Select snapshot save path"));
}

void SystemSetting::slotBrowseRecordPath()
{
    browsePath(ui->editRecordPath, tr("Select record save path"));
}

void SystemSetting::slotSaveLayout()
{
    QString path = QFileDialog::getSaveFileName(this, tr("Save layout"), QString(),
                                                QLatin1String(LAYOUT_FILTER));
    if (path.isEmpty())
        return;
    /* The filter shows only *.xml files: a name without it would not show
     * up when the user looks for the file to import. */
    if (!path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        path += QLatin1String(".xml");
    emit saveLayout(path);
}

void SystemSetting::slotLoadLayout()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load layout"), QString(),
                                                      QLatin1String(LAYOUT_FILTER));
    if (path.isEmpty())
        return;
    /* Read and checked here first, so the user sees what the file holds
     * (or why it is refused) before the wall changes; the main window
     * reads it again when it applies it. */
    Layout layout;
    QString message;
    // On failure message holds the reason for the refusal; on success it is passed on to the
    // preview as a note about the file.
    if (loadLayoutFile(path, layout, &message) != LAYOUT_FILE_OK) {
        showTips(tr("Load layout"), message);
        return;
    }
    LayoutPreview preview(path, layout, message, this);
    if (preview.exec() == QDialog::Accepted)
        emit loadLayout(path);
}

// Shows the message without looking at result, because the main window emits this signal only for
// a failed export.
void SystemSetting::slotSaveLayoutResult(int result, QString message)
{
    showTips(tr("Save layout"), message);
}

void SystemSetting::slotLoadLayoutResult(int result, QString message)
{
    /* The preview already showed a note of the file. */
    if (result == 0)
        showTips(tr("Load layout"), message);
}
