#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys_os.h"

namespace {

const char KEY_SNAPSHOT_PATH[] = "snapshotPath";
const char KEY_RECORD_PATH[] = "recordPath";
const char KEY_ENABLE_LOG[] = "enableLog";
const char KEY_RENDER_MODE[] = "videoRenderMode";
const char KEY_LOG_LEVEL[] = "logLevel";
const char KEY_SYS_LANG[] = "sysLang";
const char KEY_RECORD_TIME[] = "recordTime";
const char KEY_RECORD_SIZE[] = "recordSize";
const char KEY_HW_DECODING[] = "HWDecoding";
const char KEY_HELP_HOST[] = "helpHost";
const char KEY_AUDIO_FOLLOWS_SELECTION[] = "audioFollowsSelection";
const char DEFAULT_HELP_HOST[] = "www.lumarrolabs.com";

/* A fresh settings object per call keeps threads apart; QSettings shares
 * its parsed file between objects, so this does not reread the disk. */
int32_t readInt(const char *key, int32_t def)
{
    QSettings settings;
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return def;
    /* A number beyond 32 bits in a hand-edited file is no integer setting;
     * the plain conversion would keep its low 32 bits instead. */
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    return ok && n >= INT32_MIN && n <= INT32_MAX ? int32_t(n) : 0;
}

void writeValue(const char *key, const QVariant &value)
{
    QSettings settings;
    restrictSettingsFile(settings);
    settings.setValue(QLatin1String(key), value);
    restrictSettingsFile(settings);
}

/* The stored name whenever it exists (file or directory alike); otherwise
 * a folder of the program's own in the user's standard folder of that kind,
 * made on first use. The fallback is not written back, so a directory that
 * reappears is picked up again. */
QString readPath(const char *key, QStandardPaths::StandardLocation kind, const char *oldLeaf)
{
    QString path;
    {
        QSettings settings;
        path = settings.value(QLatin1String(key)).toString();
    }
    if (!path.isEmpty() && QFileInfo::exists(path))
        return path;

    const QString standard = QStandardPaths::writableLocation(kind);
    if (!standard.isEmpty())
        path = standard + QStringLiteral("/srtclient");
    else
        path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(oldLeaf);
    if (!QFileInfo::exists(path))
        QDir().mkpath(path); /* a failure shows up where the caller writes */
    return path;
}

/* A dangling symbolic link occupies its name too: writing through it would
 * create a file somewhere else. */
bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString findDataFile(const QString &name)
{
    const QString bin = QCoreApplication::applicationDirPath();
    for (const QString &dir : {bin, bin + QStringLiteral("/../share/srtclient")}) {
        const QString path = dir + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile())
            return QDir::cleanPath(path);
    }
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("srtclient/") + name);
}

QString getLogDir()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = state + QStringLiteral("/srtclient");
    if (!QFileInfo::exists(dir)) {
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return dir;
}

void restrictSettingsFile(QSettings &settings)
{
    settings.sync();
    const QString name = settings.fileName();
    const QByteArray native = QFile::encodeName(name);
    if (!QFileInfo::exists(name)) {
        /* The store replaces its file by a new one with the old one's mode,
         * so a file made owner-only here stays so from its first write. */
        QDir().mkpath(QFileInfo(name).path());
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), st.st_mode & 0700);
}

QString getSnapshotPath()
{
    return readPath(KEY_SNAPSHOT_PATH, QStandardPaths::PicturesLocation, "snapshot");
}

QString getRecordPath()
{
    return readPath(KEY_RECORD_PATH, QStandardPaths::MoviesLocation, "record");
}

bool getEnableLogFlag()
{
    return readInt(KEY_ENABLE_LOG, 1) != 0;
}

int32_t getVideoRenderMode()
{
    return readInt(KEY_RENDER_MODE, 0);
}

int32_t getLogLevel()
{
    return readInt(KEY_LOG_LEVEL, 2);
}

int32_t getSysLang()
{
    return readInt(KEY_SYS_LANG, 0);
}

int32_t getRecordTime()
{
    return readInt(KEY_RECORD_TIME, 0);
}

int32_t getRecordSize()
{
    return readInt(KEY_RECORD_SIZE, 0);
}

int32_t getHWDecoding()
{
    return readInt(KEY_HW_DECODING, 0);
}

bool getAudioFollowsSelection()
{
    return readInt(KEY_AUDIO_FOLLOWS_SELECTION, 0) != 0;
}

void saveSnapshotPath(const QString &path)
{
    writeValue(KEY_SNAPSHOT_PATH, path);
}

void saveRecordPath(const QString &path)
{
    writeValue(KEY_RECORD_PATH, path);
}

void saveEnableLogFlag(bool flag)
{
    writeValue(KEY_ENABLE_LOG, flag ? 1 : 0);
}

void saveVideoRenderMode(int32_t mode)
{
    writeValue(KEY_RENDER_MODE, mode);
}

void saveLogLevel(int32_t level)
{
    writeValue(KEY_LOG_LEVEL, level);
}

void saveSysLang(int32_t lang)
{
    writeValue(KEY_SYS_LANG, lang);
}

void saveRecordTime(int32_t seconds)
{
    writeValue(KEY_RECORD_TIME, seconds);
}

void saveRecordSize(int32_t kb)
{
    writeValue(KEY_RECORD_SIZE, kb);
}

void saveHWDecoding(int32_t selector)
{
    writeValue(KEY_HW_DECODING, selector);
}

void saveAudioFollowsSelection(bool on)
{
    writeValue(KEY_AUDIO_FOLLOWS_SELECTION, on ? 1 : 0);
}

QString getHelpHost()
{
    QString host;
    {
        QSettings settings;
        host = settings.value(QLatin1String(KEY_HELP_HOST)).toString().trimmed();
    }
    /* Only a bare host goes into the help address: a stored text with a
     * path, user part or scheme must not steer the browser elsewhere. */
    QUrl probe;
    probe.setHost(host, QUrl::StrictMode);
    if (host.isEmpty() || !probe.isValid() || probe.host().isEmpty())
        return QLatin1String(DEFAULT_HELP_HOST);
    return probe.host();
}

void saveHelpHost(const QString &host)
{
    writeValue(KEY_HELP_HOST, host);
}

QString getTempFile(const QString &prefix, const QString &ext)
{
    const QByteArray p = prefix.toUtf8(), e = ext.toUtf8();
    QByteArray name(sys_os_stamped_name(nullptr, 0, p.constData(), e.constData()), Qt::Uninitialized);
    sys_os_stamped_name(name.data(), (size_t)name.size() + 1, p.constData(), e.constData());
    return QString::fromUtf8(name);
}

QString getUniqueFilePath(const QString &dir, const QString &name)
{
    const QString base = dir + QLatin1Char('/');
    QString candidate = base + name;
    if (!nameTaken(candidate))
        return candidate;

    /* The suffix goes before the extension so the file keeps its type; a
     * leading dot (".hidden") is part of the stem, not an extension. */
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();

    /* Bounded so a directory full of look-alikes cannot hang the caller;
     * past the bound the caller's exclusive open reports the clash. */
    for (int n = 1; n <= 100000; ++n) {
        candidate = base + stem + QLatin1Char('_') + QString::number(n) + ext;
        if (!nameTaken(candidate))
            break;
    }
    return candidate;
}
