// The settings store against a real settings file in a private
// XDG_CONFIG_HOME, and the file name helpers against a real directory.

#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The default folders: the program's own in the user's pictures and videos.
QString defaultSnapshotDir()
{
    // Worked out here without the getters, so the tests compare getSnapshotPath() with a
    // separately derived path.
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/srtclient";
}

QString defaultRecordDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/srtclient";
}

// The file the application's default store lives in, opened on its own.
QString settingsFile()
{
    // The folder and file name are the organisation and application names that main() sets. If
    // either changes there, this path must follow, or integerKeysRoundTrip reads a file nobody
    // writes.
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/lumarrolabs/srtclient.conf";
}

void removeAllSettings()
{
    QSettings settings;
    settings.clear();
    // Writes the emptied store to disk now, so a later reader of the file finds no old keys.
    settings.sync();
}

using IntGetter = std::function<int32_t()>;
using IntSaver = std::function<void(int32_t)>;

// Ties one integer key to its fallback and its accessors. The key also serves as the failure
// message, so a failed check inside a loop names its setting.
struct IntSetting
{
    const char *key;
    int32_t def;
    IntGetter get;
    IntSaver save;
};

const std::vector<IntSetting> &intSettings()
{
    // Built on first use and shared by three tests, so a new row here is checked for its default,
    // its round trip and its handling of text. The flag's accessors deal in bool, so lambdas adapt
    // them: any non-zero value is saved as true and reads back as 1.
    static const std::vector<IntSetting> table = {
        {"enableLog", 1, [] { return getEnableLogFlag() ? 1 : 0; },
         [](int32_t v) { saveEnableLogFlag(v != 0); }},
        {"videoRenderMode", 0, getVideoRenderMode, saveVideoRenderMode},
        {"logLevel", 2, getLogLevel, saveLogLevel},
        {"sysLang", 0, getSysLang, saveSysLang},
        {"recordTime", 0, getRecordTime, saveRecordTime},
        {"recordSize", 0, getRecordSize, saveRecordSize},
        {"HWDecoding", 0, getHWDecoding, saveHWDecoding},
    };
    return table;
}

// Values a saver must carry through unchanged (the flag only knows 0/1).
QList<int32_t> sampleValues(const char *key)
{
    if (qstrcmp(key, "enableLog") == 0)
        return {0, 1};
    // Covers a negative number and the top of the int32_t range: the savers must neither clamp nor
    // reject values outside a setting's meaningful choices.
    return {-1, 0, 3, 4, 5, 1048576, INT32_MAX};
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before each data row, so no row sees
    // keys saved by an earlier one.
    void init() { removeAllSettings(); }

    void freshAccountDefaults();
    void integerKeysRoundTrip();
    void nonNumericValueGivesZero();
    void pathFallbackCreatesDefault_data();
    void pathFallbackCreatesDefault();
    void pathKeepsExistingName_data();
    void pathKeepsExistingName();
    void tempFileName();
    void uniqueFilePath_data();
    void uniqueFilePath();
    void uniqueFilePathSkipsDanglingLink();
    void gettersFromManyThreads();
};

void TestSettings::freshAccountDefaults()
{
    // With both folders gone, finding them after the getter calls proves that the getters created
    // them.
    QDir(defaultSnapshotDir()).removeRecursively();
    QDir(defaultRecordDir()).removeRecursively();
    QVERIFY(QSettings().allKeys().isEmpty());

    QCOMPARE(getSnapshotPath(), defaultSnapshotDir());
    QVERIFY(QFileInfo(defaultSnapshotDir()).isDir());
    QCOMPARE(getRecordPath(), defaultRecordDir());
    QVERIFY(QFileInfo(defaultRecordDir()).isDir());

    for (const IntSetting &s : intSettings())
        QVERIFY2(s.get() == s.def, s.key);

    // A default-constructed SysConfig must agree with the getters' fallbacks. This comparison only
    // means something while the store is still empty.
    SysConfig config;
    QCOMPARE(config.enableLog, getEnableLogFlag());
    QCOMPARE(config.logLevel, getLogLevel());
    QCOMPARE(config.hwDecoding, getHWDecoding());
    // Reading never writes the fallbacks back.
    QSettings settings;
    QVERIFY(!settings.contains("snapshotPath"));
    QVERIFY(!settings.contains("recordPath"));
}

void TestSettings::integerKeysRoundTrip()
{
    for (const IntSetting &s : intSettings()) {
        for (int32_t v : sampleValues(s.key)) {
            s.save(v);
            QVERIFY2(s.get() == v, qPrintable(QString("%1 = %2").arg(s.key).arg(v)));
            // Under exactly this key, as an integer, in the store's own file.
            QSettings file(settingsFile(), QSettings::IniFormat);
            // Compared as text because INI values are read back as strings. A flag stored as a
            // bool would read "true" here and fail against "1".
            QCOMPARE(file.value(s.key).toString(), QString::number(v));
        }
    }
}

void TestSettings::nonNumericValueGivesZero()
{
    for (const IntSetting &s : intSettings()) {
        {
            // The inner scope destroys this object, and so flushes the text, before the getter
            // runs.
            QSettings settings;
            settings.setValue(s.key, "verbose");
        }
        // Unreadable text must not act like a missing key: logLevel gives 0 here, although its
        // fallback is 2.
        QVERIFY2(s.get() == 0, s.key);
    }
}

void TestSettings::pathFallbackCreatesDefault_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("deleted directory") << QString("deleted");
    QTest::newRow("empty") << QString();
}

void TestSettings::pathFallbackCreatesDefault()
{
    QFETCH(QString, stored);
    QTemporaryDir tmp;
    QString value = stored;
    // "deleted" is only a marker. It is replaced by a path that did exist but is gone by the time
    // it is saved.
    if (stored == "deleted") {
        value = tmp.path() + "/gone";
        QVERIFY(QDir().mkdir(value));
        QVERIFY(QDir(value).removeRecursively());
    }

    struct Case
    {
        void (*save)(const QString &);
        QString (*get)();
        const char *key;
        QString dir;
    };
    const Case cases[] = {{saveSnapshotPath, getSnapshotPath, "snapshotPath", defaultSnapshotDir()},
                          {saveRecordPath, getRecordPath, "recordPath", defaultRecordDir()}};
    for (const Case &c : cases) {
        c.save(value);
        // Removed after saving and before reading, so the folder found below can only come from
        // this getter call.
        QDir(c.dir).removeRecursively();
        QCOMPARE(c.get(), c.dir);
        QVERIFY(QFileInfo(c.dir).isDir());
        QSettings settings;
        QCOMPARE(settings.value(c.key).toString(), value); // left as it was
    }
}

void TestSettings::pathKeepsExistingName_data()
{
    QTest::addColumn<bool>("regularFile");
    QTest::newRow("directory") << false;
    QTest::newRow("regular file") << true;
}

void TestSettings::pathKeepsExistingName()
{
    QFETCH(bool, regularFile);
    QTemporaryDir tmp;
    QString name = tmp.path() + "/shots";
    if (regularFile) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(name));
    }
    saveSnapshotPath(name);
    saveRecordPath(name);
    // Existence is enough for a stored path to be kept: even a regular file's name comes back
    // instead of the default folder.
    QCOMPARE(getSnapshotPath(), name);
    QCOMPARE(getRecordPath(), name);
}

void TestSettings::tempFileName()
{
    // Eight digits of date, then nine of time down to the millisecond, as in 20240131_235959123.
    const QRegularExpression format("^cam_(\\d{8}_\\d{9})\\.jpg$");
    for (int i = 0; i < 3; ++i) {
        const QDateTime before = QDateTime::currentDateTime();
        const QString name = getTempFile("cam", ".jpg");
        const QDateTime after = QDateTime::currentDateTime();

        const QRegularExpressionMatch m = format.match(name);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), "yyyyMMdd_HHmmsszzz");
        QVERIFY2(stamp.isValid(), qPrintable(name));
        // The stamp must lie between the two clock readings. Equality is allowed, since all three
        // may fall in the same millisecond.
        QVERIFY(before.msecsTo(stamp) >= 0);
        QVERIFY(stamp.msecsTo(after) >= 0);
        // Lets the clock move on, so each pass checks a different stamp.
        QTest::qWait(3);
    }
    QVERIFY(getTempFile("192.168.1.20", ".avi").startsWith("192.168.1.20_"));
    QVERIFY(getTempFile("", ".avi").startsWith("_"));
}

void TestSettings::uniqueFilePath_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    const QString shot = "cam_20240131_235959123.jpg";
    QTest::newRow("free") << QStringList() << shot << shot;
    QTest::newRow("taken") << QStringList{shot} << shot << "cam_20240131_235959123_1.jpg";
    QTest::newRow("taken twice")
        << QStringList{shot, "cam_20240131_235959123_1.jpg"} << shot
        << "cam_20240131_235959123_2.jpg";
    // The lowest free number wins: with _2 taken and _1 free, the result is _1, not _3.
    QTest::newRow("gap is reused")
        << QStringList{shot, "cam_20240131_235959123_2.jpg"} << shot
        << "cam_20240131_235959123_1.jpg";
    // The number goes before the last dot only; the dots inside the address do not start an
    // extension.
    QTest::newRow("dots in the host")
        << QStringList{"192.168.1.20_20240131_235959123.avi"}
        << "192.168.1.20_20240131_235959123.avi" << "192.168.1.20_20240131_235959123_1.avi";
    QTest::newRow("no extension") << QStringList{"clip"} << "clip" << "clip_1";
    // A dot at the very start does not begin an extension, so the number goes at the end and not
    // in front of the dot.
    QTest::newRow("leading dot") << QStringList{".clip"} << ".clip" << ".clip_1";
    QTest::newRow("taken by a directory") << QStringList{"dir/"} << "dir" << "dir_1";
}

void TestSettings::uniqueFilePath()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    for (const QString &e : existing) {
        // A trailing slash in the table asks for a directory; "dir/" is created as "dir".
        if (e.endsWith('/')) {
            QVERIFY(QDir(tmp.path()).mkdir(e.chopped(1)));
        } else {
            QFile f(tmp.filePath(e));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("taken");
        }
    }
    QCOMPARE(getUniqueFilePath(tmp.path(), name), tmp.path() + "/" + expected);
    // Only looked at: nothing is created and nothing existing is touched.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                 .size(),
             existing.size());
}

void TestSettings::uniqueFilePathSkipsDanglingLink()
{
    QTemporaryDir tmp;
    // The link's target does not exist, and QFile::exists() follows links, so that check alone
    // would report a.jpg as free. The name is nevertheless taken in the directory.
    QVERIFY(QFile::link(tmp.filePath("nowhere/target.jpg"), tmp.filePath("a.jpg")));
    QCOMPARE(getUniqueFilePath(tmp.path(), "a.jpg"), tmp.path() + "/a_1.jpg");
}

void TestSettings::gettersFromManyThreads()
{
    // A recording player reads limits on its receive thread while the
    // settings dialog saves on the interface thread.
    saveRecordSize(100);
    // Workers report through this flag and the main thread does the verifying. It is declared
    // before the threads because their lambdas hold a reference to it.
    std::atomic<bool> bad{false};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&bad] {
            for (int i = 0; i < 2000; ++i) {
                const int32_t v = getRecordSize();
                // Only 100 and 200 are ever stored during the run, so anything else, such as the
                // fallback 0, means a read caught the store half updated.
                if (v != 100 && v != 200)
                    bad = true;
                getTempFile("cam", ".avi");
                getRecordTime();
            }
        }));
        threads.back()->start();
    }
    // Starts with 200 at i = 0 and ends with 100 at i = 199, so the value changes on every pass.
    for (int i = 0; i < 200; ++i)
        saveRecordSize(i % 2 ? 100 : 200);
    for (auto &t : threads)
        QVERIFY(t->wait(30000));
    // Read only after every thread has been waited for, so no late result is missed.
    QVERIFY(!bad);
}

int main(int argc, char **argv)
{
    // The store's location is fixed the first time any settings object is
    // made, so the private folder must be in place before that.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    QCoreApplication app(argc, argv);
    // Default-constructed QSettings objects find their file through these two names, so both must
    // be set before the first test runs.
    QCoreApplication::setApplicationName("srtclient");
    QCoreApplication::setOrganizationName("lumarrolabs");
    TestSettings test;
    // qExec() returns the number of failed tests, which makes the exit code non-zero on failure.
    // The private folder is removed when main() returns.
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings.moc"
