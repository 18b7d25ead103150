/*
 * Shows the time of day, or nothing, as one cached setting decides. A single-shot timer runs
 * tick(), which refreshes and arms the timer again; the text goes to the label, if there is one,
 * and out through textChanged.
 */
#include "WallClock.h"

#include <QLabel>
#include <QSettings>
#include <QTime>

namespace {

const char KEY_SHOW_CLOCK[] = "showClock";
bool g_cached = false;
bool g_show = false;

} // namespace

bool getShowClock()
{
    if (!g_cached) {
        g_show = QSettings().value(QLatin1String(KEY_SHOW_CLOCK), false).toBool();
        g_cached = true;
    }
    return g_show;
}

void saveShowClock(bool show)
{
    QSettings().setValue(QLatin1String(KEY_SHOW_CLOCK), show);
    g_show = show;
    g_cached = true;
}

WallClock::WallClock(QLabel *label) : WallClock(static_cast<QObject *>(label))
{
    m_pLabel = label;
    // The delegated constructor has already ticked once while m_pLabel was null, so the label
    // still needs its first update.
    refresh();
}

WallClock::WallClock(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &WallClock::tick);
    tick();
}

QString WallClock::now()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

void WallClock::refresh()
{
    const bool show = getShowClock();
    const QString text = show ? now() : QString();
    if (m_pLabel) {
        if (show)
            m_pLabel->setText(text);
        m_pLabel->setVisible(show);
    }
    emit textChanged(text);
}

/* Once a second, just after the second changes, so the clock never lags. */
void WallClock::tick()
{
    refresh();
    // At 250 ms into a second this waits 755 ms and wakes 5 ms into the next; working it out anew
    // each time keeps delays from adding up.
    m_timer.start(1000 - QTime::currentTime().msec() + 5);
}
