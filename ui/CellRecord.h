/* A cell's recording: the limits it starts with, from the settings, and
 * why it stopped, shown over the cell's picture.
 *
 * The picture belongs to SDL, which draws into the surface's native window,
 * so the notice is a small top-level window of its own (like the control bar
 * and the statistics panel) kept over the bottom of the surface: a status
 * line saying the recording stopped and why, and under it the file or
 * folder with the system's reason. It takes no input and no focus, and stays
 * until the cell records again or loses its stream.
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_CELLRECORD_H
#define SRTCLIENT_UI_CELLRECORD_H

#include <QString>
#include <QTimer>
#include <QWidget>

#include "recorder.h"

/* The folder, part size and part time of the settings for a recording
 * whose files are named after baseName. Sizes and times the settings
 * dialog cannot give (a hand-edited store) fall back to no limit. */
RecordLimits recordLimitsFromSettings(const QString &baseName);

class RecordNotice : public QWidget
{
    Q_OBJECT

public:
    /* Belongs to cell (its parent), placed over surface. */
    RecordNotice(QWidget *cell, QWidget *surface);

    /* Shows why the recording stopped: a RecordError (recorder.h) and the
     * detail the recorder gave (file or folder, system reason). */
    void showFailure(int error, const QString &detail);
    /* Hides the notice and forgets its text. */
    void clear();

    /* The two lines, empty while there is no notice. */
    QString statusLine() const { return m_status; }
    QString detailLine() const { return m_detail; }

    /* The status line for a RecordError, translated. */
    static QString reasonText(int error);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QWidget *m_pCell;
    QWidget *m_pSurface;
    QString m_status;
    QString m_detail;
    QTimer m_follow;
};

#endif
