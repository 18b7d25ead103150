/* The wall's alarm settings: for each alarm whether it is on and how long
 * its condition must last before it is raised. Kept in the settings store
 * under "alarms/<name>On" and "alarms/<name>Seconds"; all on by default.
 *
 * User interface thread (the value is cached after the first read and
 * replaced by saveAlarmConfig).
 */
#ifndef SRTCLIENT_UI_ALARM_CONFIG_H
#define SRTCLIENT_UI_ALARM_CONFIG_H

#include <stdint.h>

/* In order of weight: a cell shows the border of the first active one. */
enum AlarmKind
{
    ALARM_LOST = 0,  /* no pictures, or not connected */
    ALARM_BLACK,     /* mean luma under PROBE_BLACK_LUMA */
    ALARM_FROZEN,    /* pictures come but none differs from the one before */
    ALARM_SILENT,    /* the stream has sound but its peak stays under PROBE_SILENT_DBFS */
    ALARM_KINDS
};

struct AlarmRule
{
    bool on = true;
    int32_t seconds = 3;
};

struct AlarmConfig
{
    AlarmRule rules[ALARM_KINDS];
    AlarmConfig();
};

/* Settings key stem of an alarm ("lost", "black", "frozen", "silent"). */
const char *alarmKey(AlarmKind kind);
/* Seconds a setting may have. */
constexpr int32_t kAlarmMinSeconds = 1;
constexpr int32_t kAlarmMaxSeconds = 600;

/* The stored settings, with defaults for absent or out-of-range values. */
AlarmConfig getAlarmConfig();
/* Writes the settings and makes them the ones getAlarmConfig returns. */
void saveAlarmConfig(const AlarmConfig &config);

#endif
