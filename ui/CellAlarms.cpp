/*
 * Polls one cell on a timer and turns how long each condition has held into a bit mask of alarms.
 * A tick runs evaluate, which has conditions compare the player's probe times with the configured
 * rules; only a mask that differs from the stored one goes on to changed, which logs it, records
 * events and updates the marks. The last picture time and the player's first-seen time are kept
 * between ticks, so the lost count continues when a reconnection swaps the player.
 */
#include "CellAlarms.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "CellMarks.h"
#include "VideoWidget.h"
#include "srt_player.h"
#include "sys_log.h"
#include "sys_os.h"

namespace {

// Indexed by AlarmKind, so the rows must stay in the order of that enum.
const struct
{
    const char *name; /* translated in the CellAlarms context */
    QRgb colour;
} kAlarmLooks[ALARM_KINDS] = {
    {QT_TRANSLATE_NOOP("CellAlarms", "LOST"), qRgb(230, 0, 0)},
    {QT_TRANSLATE_NOOP("CellAlarms", "BLACK"), qRgb(255, 140, 0)},
    {QT_TRANSLATE_NOOP("CellAlarms", "FROZEN"), qRgb(255, 140, 0)},
    {QT_TRANSLATE_NOOP("CellAlarms", "SILENT"), qRgb(255, 230, 0)},
};

/* Whether a condition that holds since sinceMs has lasted the rule's time. */
bool lasted(const AlarmRule &rule, uint32_t nowMs, uint32_t sinceMs)
{
    return rule.on && nowMs - sinceMs >= uint32_t(rule.seconds) * 1000u;
}

} // namespace

CellAlarms::CellAlarms(VideoWidget *cell, CellMarks *marks)
    : QObject(cell), m_pCell(cell), m_pMarks(marks)
{
    m_timer.setInterval(kCheckMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { evaluate(sys_os_get_ms()); });
    m_timer.start();
}

QString CellAlarms::alarmName(AlarmKind kind)
{
    return QCoreApplication::translate("CellAlarms", kAlarmLooks[kind].name);
}

QColor CellAlarms::alarmColour(AlarmKind kind)
{
    return QColor(kAlarmLooks[kind].colour);
}

QString CellAlarms::cellName() const
{
    // Falls back from label to base name to address, so an unlabelled cell can still be told apart
    // in the log.
    if (!m_pCell->getLabel().isEmpty())
        return m_pCell->getLabel();
    const QString base = m_pCell->getBaseName();
    return base.isEmpty() ? m_pCell->url : base;
}

/* The alarms whose condition has lasted long enough now. */
unsigned CellAlarms::conditions(uint32_t nowMs, const AlarmConfig &config)
{
    CSrtPlayer *player = m_pCell->getPlayer();
    // Without this restart a new address would inherit the waiting time of the old one and could
    // be reported lost at once.
    if (m_pCell->url != m_sUrl) {
        m_sUrl = m_pCell->url;
        m_nLastPictureMs = nowMs;
    }
    // The zero test covers the first tick of a cell without a player, where both pointers are null
    // and would compare equal. The QPointer clears itself when its player is deleted, so a new
    // player at the same memory address is still noticed.
    if (player != m_pPlayer.data() || m_nPlayerSinceMs == 0) {
        m_pPlayer = player;
        m_nPlayerSinceMs = nowMs;
    }
    if (m_pCell->url.isEmpty())
        return 0;
    const ProbeState p = player ? player->getProbe() : ProbeState{};
    const AlarmRule *r = config.rules;
    /* The newest player is the one that may have drawn last. */
    if (player && p.pictures)
        m_nLastPictureMs = p.lastPictureMs;
    /* Without pictures coming nothing else can be judged, whether the
     * lost alarm itself is on or not. */
    const bool stalled = nowMs - m_nLastPictureMs >= uint32_t(r[ALARM_LOST].seconds) * 1000u;
    // This return also has to catch a null player, because the sound check below dereferences it.
    if (stalled || !player)
        return stalled && r[ALARM_LOST].on ? 1u << ALARM_LOST : 0;

    // Frozen is tried only if black did not match, while silent is judged independently and can
    // join either. Until a sound frame has come, silence is counted from when the player was first
    // seen.
    unsigned on = 0;
    if (p.pictures && lasted(r[ALARM_BLACK], nowMs, p.lastBrightMs))
        on |= 1u << ALARM_BLACK;
    else if (p.pictures && lasted(r[ALARM_FROZEN], nowMs, p.lastChangeMs))
        on |= 1u << ALARM_FROZEN;
    /* Sound is expected once the stream announced it. */
    if (player->getAudioCodec() != 0
        && lasted(r[ALARM_SILENT], nowMs, p.audio ? p.lastLoudMs : m_nPlayerSinceMs))
        on |= 1u << ALARM_SILENT;
    return on;
}

void CellAlarms::evaluate(uint32_t nowMs)
{
    const unsigned now = conditions(nowMs, getAlarmConfig());
    if (now != m_nActive)
        changed(now);
}

void CellAlarms::changed(unsigned now)
{
    const QByteArray who = cellName().toUtf8();
    QStringList names;
    QColor border;
    // Runs in enum order, so the first active kind sets the border. Going from black to black and
    // silent keeps the orange border, shows both names and logs only the start of silent.
    for (int k = 0; k < ALARM_KINDS; k++) {
        const AlarmKind kind = AlarmKind(k);
        const bool was = (m_nActive >> k) & 1u;
        const bool is = (now >> k) & 1u;
        if (is) {
            names << alarmName(kind);
            if (!border.isValid())
                border = alarmColour(kind);
        }
        // Must stay after the names are gathered, or an alarm that merely continues would vanish
        // from the text.
        if (was == is)
            continue;
        log_print(is ? LOG_WARN : LOG_INFO, "%s, alarm %s %s: %s\r\n", "CellAlarms",
                  alarmKey(kind), is ? "started" : "ended", who.constData());
        m_recent.append({QDateTime::currentDateTime(), kind, is});
        if (m_recent.size() > kRecent)
            m_recent.removeFirst();
    }
    m_nActive = now;
    // With no alarm left the border colour is still invalid, which tells the marks to remove the
    // border.
    m_pMarks->setAlarm(border, names.join(QStringLiteral("  ")));
}

QMenu *CellAlarms::recentMenu(QWidget *parent) const
{
    auto *menu = new QMenu(tr("Alarms"), parent);
    if (m_recent.isEmpty())
        menu->addAction(tr("No alarms"))->setEnabled(false);
    // The signed index lets the countdown pass zero and end, also for an empty list.
    for (int i = int(m_recent.size()) - 1; i >= 0; i--) {
        const AlarmEvent &e = m_recent.at(i);
        const QString text = (e.started ? tr("%1  %2 started") : tr("%1  %2 ended"))
                                 .arg(e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                      alarmName(e.kind));
        menu->addAction(text)->setEnabled(false);
    }
    return menu;
}
