/* The wall clock of the main window's button row: local time with seconds,
 * shown when the settings say so ("showClock", off by default), updated at
 * each new second.
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_WALLCLOCK_H
#define SRTCLIENT_UI_WALLCLOCK_H

#include <QObject>
#include <QTimer>

class QLabel;

/* Whether the clock is shown; the stored value is cached after the first
 * read and replaced by saveShowClock. */
bool getShowClock();
void saveShowClock(bool show);

class WallClock : public QObject
{
    Q_OBJECT

public:
    /* Drives `label` (shown or hidden, its text), a child of the window. */
    explicit WallClock(QLabel *label);

    /* Shows or hides the clock after getShowClock() and sets its text. */
    void refresh();
    /* The text for the time now ("HH:mm:ss"). */
    static QString now();

private:
    void tick();

    QLabel *m_pLabel;
    QTimer m_timer;
};

#endif
