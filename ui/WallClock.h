/* The wall clock: local time with seconds, shown when the settings say so
 * ("showClock", off by default), updated at each new second; in the main
 * window's button row and in the corner of a full-screen cell.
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
    /* Only tells textChanged; for other places to show the time. */
    explicit WallClock(QObject *parent);

    /* Shows or hides the clock after getShowClock() and sets its text. */
    void refresh();
    /* The text for the time now ("HH:mm:ss"). */
    static QString now();

signals:
    /* The time to show now, at each refresh; empty while the clock is off. */
    void textChanged(const QString &text);

private:
    void tick();

    QLabel *m_pLabel = nullptr;
    QTimer m_timer;
};

#endif
