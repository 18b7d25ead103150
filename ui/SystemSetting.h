/* The system settings dialog: language, logging, hardware decoding, render
 * mode, snapshot and recording folders and limits, and the wall layout's
 * export and import. It edits its own copy of the settings and writes the
 * settings store only on a valid confirmation.
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_SYSTEMSETTING_H
#define SRTCLIENT_UI_SYSTEMSETTING_H

#include "DialogTitle.h"
#include "alarm_config.h"
#include "utils.h"

namespace Ui {
class SystemSetting;
}

class QCheckBox;
class QLineEdit;
class QSpinBox;

class SystemSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    SystemSetting(const SysConfig &sysConfig, QWidget *parent = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags());
    ~SystemSetting() override;

private:
    Ui::SystemSetting *ui;

public:
    /* The dialog's copy: as given, then as confirmed. Read by the main
     * window after an accepted run. */
    SysConfig config;
    /* The wall's alarm settings, read from the store and saved on confirmation. */
    AlarmConfig alarms;

signals:
    /* The user chose a file; the receiver does the export / import (a
     * direct connection, so it is done when the emission returns). */
    void saveLayout(QString path);
    void loadLayout(QString path);

public slots:
    void slotConfirm();
    void slotOpenSnapshotPath();
    void slotOpenRecordPath();
    void slotBrowseSnapshotPath();
    void slotBrowseRecordPath();
    void slotSaveLayout();
    void slotLoadLayout();
    void slotSaveLayoutResult(int result, QString message);
    void slotLoadLayoutResult(int result, QString message);

private:
    void initDialog();
    void connSignalSlot();
    void showTips(const QString &title, const QString &text);
    void openPath(QLineEdit *edit, const QString &missingText);
    void browsePath(QLineEdit *edit, const QString &caption);
    void alarmFields(int kind, QCheckBox **on, QSpinBox **seconds) const;
};

#endif
