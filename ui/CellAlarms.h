/* The alarms of one cell: lost, black, frozen and silent, each raised when
 * its condition has lasted the time the settings give (alarm_config.h) and
 * ended when it no longer holds.
 *
 * Four times a second it reads the cell's player probe (stream_probe.h):
 * - lost: the cell has an address but no picture came for the time (not
 *   connected, waiting for a caller, or the stream stopped), through any
 *   number of reconnection attempts;
 * - black: pictures come, but their mean luma stays under black;
 * - frozen: pictures come, but none differs from the one before (a black
 *   picture is reported as black, not as frozen too);
 * - silent: the stream has sound, but its peak stays under -60 dBFS (or no
 *   sound frame comes).
 * A lost cell reports nothing else. The first active alarm in that order
 * gives the cell's border colour (red lost, orange black and frozen, yellow
 * silent); the names of all active ones are shown at the top. Every start
 * and end is logged with the cell's name and kept, with its time, in the
 * cell's recent list (the "Alarms" entry of its context menu).
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_CELLALARMS_H
#define SRTCLIENT_UI_CELLALARMS_H

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "alarm_config.h"

class CellMarks;
class CSrtPlayer;
class QMenu;
class VideoWidget;

struct AlarmEvent
{
    QDateTime at;
    AlarmKind kind;
    bool started; /* false: ended */
};

class CellAlarms : public QObject
{
    Q_OBJECT

public:
    CellAlarms(VideoWidget *cell, CellMarks *marks);

    /* One look at the cell at nowMs (sys_os_get_ms()); the timer calls it. */
    void evaluate(uint32_t nowMs);

    /* Active alarms, one bit per AlarmKind. */
    unsigned active() const { return m_nActive; }
    bool isActive(AlarmKind kind) const { return (m_nActive >> kind) & 1u; }
    /* Starts and ends, oldest first, at most kRecent. */
    const QList<AlarmEvent> &recent() const { return m_recent; }
    /* A submenu "Alarms" listing the recent events, newest first; owned by parent. */
    QMenu *recentMenu(QWidget *parent) const;

    /* Translated name ("LOST", "BLACK", "FROZEN", "SILENT") and border colour. */
    static QString alarmName(AlarmKind kind);
    static QColor alarmColour(AlarmKind kind);

    static constexpr int kCheckMs = 250;
    static constexpr int kRecent = 50;

private:
    unsigned conditions(uint32_t nowMs, const AlarmConfig &config);
    void changed(unsigned now);
    QString cellName() const;

    VideoWidget *m_pCell;
    CellMarks *m_pMarks;
    QTimer m_timer;
    /* A cell's lost time runs across the players its reconnection makes:
     * each attempt is a new player with no picture yet, and it must not
     * end the alarm by starting the count again. The count starts afresh
     * only with a new address. */
    QString m_sUrl;                   /* the address the time below belongs to */
    uint32_t m_nLastPictureMs = 0;    /* its last picture from whichever player, or
                                       * when the address was first seen */
    QPointer<CSrtPlayer> m_pPlayer;   /* the player the time below belongs to */
    uint32_t m_nPlayerSinceMs = 0;    /* when that player (or its absence) was first seen */
    unsigned m_nActive = 0;
    QList<AlarmEvent> m_recent;
};

#endif
