/* The program's persistent user settings, and file names built from the clock.
 *
 * Every function opens its own QSettings on the application's default store
 * (organisation and application name set on the application object first),
 * so they share no data and may be called from any thread at the same time:
 * the user interface thread, and the receive thread of a recording player.
 * QSettings caches the file, so one getter costs a few microseconds.
 *
 * Qt Core only: the player links this library for its recording settings.
 */
#ifndef SRTCLIENT_UI_UTILS_H
#define SRTCLIENT_UI_UTILS_H

#include <QString>
#include <stdint.h>

class QSettings;

/* The in-memory copy of the system settings. Owned by the main window and
 * copied by value into the settings dialog; persisted only via the savers. */
struct SysConfig
{
    QString snapshotPath;
    QString recordPath;
    bool enableLog = true;
    int32_t videoRenderMode = 0;  /* 0 keep aspect ratio, 1 fill the window */
    int32_t logLevel = 2;         /* LOG_TRACE..LOG_FATAL */
    int32_t sysLang = 0;          /* 0 system locale, 1 English, 2 Chinese */
    int32_t recordSize = 0;       /* KB per file, 0 = the recorder's cap */
    int32_t recordTime = 0;       /* seconds per file, 0 = no time limit */
    int32_t hwDecoding = 0;       /* -1 off, 0 auto, 3 VA-API, 4 OpenCL */
};

/* Directory for snapshots / recordings. Returns the stored name whenever it
 * names an existing file or directory; otherwise the user's pictures (resp.
 * videos) folder + "/srtclient", created when missing (beside the
 * executable when the user has no such folder). Never empty. Any thread. */
QString getSnapshotPath();
QString getRecordPath();

/* Integer settings: the stored value as an integer, the default when the key
 * is absent, 0 when the stored text is not a number. Any thread. */
bool getEnableLogFlag();      /* "enableLog", default 1 */
int32_t getVideoRenderMode(); /* "videoRenderMode", default 0 */
int32_t getLogLevel();        /* "logLevel", default 2 */
int32_t getSysLang();         /* "sysLang", default 0 */
int32_t getRecordTime();      /* "recordTime", default 0 */
int32_t getRecordSize();      /* "recordSize", default 0 */
int32_t getHWDecoding();      /* "HWDecoding", default 0 (automatic) */
/* "audioFollowsSelection", default 0: only the selected cell is heard. */
bool getAudioFollowsSelection();

/* Savers write the value unchecked, replacing an earlier one; the value is
 * with the store when they return. Callers validate (the settings dialog). */
void saveSnapshotPath(const QString &path);
void saveRecordPath(const QString &path);
void saveEnableLogFlag(bool flag);
void saveVideoRenderMode(int32_t mode);
void saveLogLevel(int32_t level);
void saveSysLang(int32_t lang);
void saveRecordTime(int32_t seconds);
void saveRecordSize(int32_t kb);
void saveHWDecoding(int32_t selector);
void saveAudioFollowsSelection(bool on);

/* A file the program ships (style sheet, translation): beside the
 * executable (a build tree), else in <executable>/../share/srtclient (an
 * install under any prefix), else in "srtclient" under the desktop's data
 * folders ($XDG_DATA_HOME, $XDG_DATA_DIRS). Empty when none has it. */
QString findDataFile(const QString &name);

/* Folder of the log files: $XDG_STATE_HOME/srtclient, or
 * ~/.local/state/srtclient, made owner-only when missing. */
QString getLogDir();

/* Keeps the settings file readable and writable by its owner only (it names
 * the user's streams and their user names): creates it with mode 0600 when
 * it does not exist yet, writes what `settings` holds and narrows the mode of
 * an older file. Every saver calls it; so does the layout store. Any thread. */
void restrictSettingsFile(QSettings &settings);

/* Host of the online help page ("helpHost"): the stored name when it is a
 * valid host name or address, otherwise the maker's web server. The help
 * page is always fetched over https from this host. Any thread. */
QString getHelpHost();
void saveHelpHost(const QString &host);

/* prefix + "_" + local time as YYYYMMDD_HHMMSSmmm + ext (ext with its dot).
 * A bare file name; two calls in one millisecond give the same name, so
 * callers that must not overwrite use getUniqueFilePath. Any thread. */
QString getTempFile(const QString &prefix, const QString &ext);

/* dir + "/" + name when no such file exists yet, otherwise the first free
 * dir + "/" + stem + "_N" + extension (N = 1, 2, ...). The name is only
 * checked, not reserved: a caller that may race with another thread must
 * still open the file exclusively. Any thread. */
QString getUniqueFilePath(const QString &dir, const QString &name);

#endif
