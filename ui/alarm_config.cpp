/*
 * Holds the alarm settings in memory and maps them to QSettings keys. The first getAlarmConfig
 * call starts from the built-in defaults, overlays the stored values that pass the checks and
 * caches the result. saveAlarmConfig writes all alarms and replaces that cache, so later reads
 * need no settings access.
 */
#include "alarm_config.h"

#include <QSettings>
#include <QString>

namespace {

// Indexed by AlarmKind, so the rows have to follow the order of that enum.
const struct
{
    const char *key;
    int32_t seconds;
} kAlarmDefaults[ALARM_KINDS] = {
    {"lost", 2},
    {"black", 3},
    {"frozen", 3},
    {"silent", 5},
};

// ALARM_LOST with "On" gives "alarms/lostOn".
QString settingKey(AlarmKind kind, const char *what)
{
    return QStringLiteral("alarms/%1%2").arg(QLatin1String(alarmKey(kind)), QLatin1String(what));
}

bool g_cached = false;
AlarmConfig g_config;

} // namespace

AlarmConfig::AlarmConfig()
{
    for (int k = 0; k < ALARM_KINDS; k++)
        rules[k].seconds = kAlarmDefaults[k].seconds;
}

const char *alarmKey(AlarmKind kind)
{
    return kind >= 0 && kind < ALARM_KINDS ? kAlarmDefaults[kind].key : "";
}

AlarmConfig getAlarmConfig()
{
    if (g_cached)
        return g_config;
    const QSettings settings;
    AlarmConfig config;
    for (int k = 0; k < ALARM_KINDS; k++) {
        const AlarmKind kind = AlarmKind(k);
        AlarmRule &rule = config.rules[k];
        rule.on = settings.value(settingKey(kind, "On"), true).toBool();
        bool ok = false;
        const int s = settings.value(settingKey(kind, "Seconds"), rule.seconds).toInt(&ok);
        // Text that is not a number, or a value such as 0 or 601, leaves the default in place;
        // nothing is clamped.
        if (ok && s >= kAlarmMinSeconds && s <= kAlarmMaxSeconds)
            rule.seconds = s;
    }
    g_config = config;
    g_cached = true;
    return config;
}

void saveAlarmConfig(const AlarmConfig &config)
{
    QSettings settings;
    for (int k = 0; k < ALARM_KINDS; k++) {
        const AlarmKind kind = AlarmKind(k);
        settings.setValue(settingKey(kind, "On"), config.rules[k].on);
        settings.setValue(settingKey(kind, "Seconds"), config.rules[k].seconds);
    }
    g_config = config;
    g_cached = true;
}
