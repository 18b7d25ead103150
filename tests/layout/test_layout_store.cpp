// The saved wall layout (settings store + the desktop's credential store)
// and the XML layout files.
//
// Runs inside scripts/test-env, whose private D-Bus session carries an
// unlocked gnome-keyring. Cases that need an unreachable store run this
// program again as a child whose session bus points nowhere.
#include "layout_store.h"
#include "sys_log.h"

#include "layout_test_support.h"
#include "thread_cpu.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Layout)

namespace {

const char ORG[] = "lumarrolabs";

QString zoneText(const LayoutZone &z)
{
    return QStringLiteral("%1,%2,%3,%4|%5|%6|%7")
        .arg(z.left).arg(z.right).arg(z.top).arg(z.bottom).arg(z.url, z.acct, z.pass);
}

QStringList zoneTexts(const Layout &layout)
{
    QStringList out;
    for (const LayoutZone &z : layout.zones)
        out << zoneText(z);
    return out;
}

using layouttest::makeLayout;
using layouttest::zone;

QJsonObject toJson(const Layout &layout)
{
    QJsonArray zones;
    for (const LayoutZone &z : layout.zones) {
        zones.append(QJsonObject{{"l", z.left}, {"r", z.right}, {"t", z.top}, {"b", z.bottom},
                                 {"url", z.url}, {"acct", z.acct}, {"pass", z.pass}});
    }
    return QJsonObject{{"rows", layout.rows}, {"cols", layout.cols}, {"zones", zones}};
}

Layout fromJson(const QJsonObject &o)
{
    Layout layout;
    layout.rows = o.value("rows").toInt();
    layout.cols = o.value("cols").toInt();
    for (const QJsonValue &v : o.value("zones").toArray()) {
        const QJsonObject z = v.toObject();
        layout.zones << zone(z.value("l").toInt(), z.value("r").toInt(), z.value("t").toInt(),
                             z.value("b").toInt(), z.value("url").toString(),
                             z.value("acct").toString(), z.value("pass").toString());
    }
    return layout;
}

using layouttest::clearStore;
using layouttest::storeKeys;
using layouttest::storeLookup;
using layouttest::storeOnBus;

QString storeKey(int index)
{
    return QStringLiteral("layout zone %1").arg(index);
}

// What the desktop's store holds for a zone; a null string when nothing.
QString storedSecret(int index)
{
    return storeLookup(storeKey(index));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

int countOf(const QByteArray &hay, const QByteArray &needle)
{
    int n = 0;
    for (qsizetype at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1))
        ++n;
    return n;
}

const QByteArray STORE_WARNING = "credential store not reachable";

// Child mode: one getLayout or saveLayout with the settings folder, names
// and log file given by the parent, usually with no store on the bus.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(ORG);
    QCoreApplication::setApplicationName(qEnvironmentVariable("LAYOUT_STORE_APP"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       qEnvironmentVariable("LAYOUT_STORE_CONFIG"));
    log_set_level(LOG_TRACE);
    log_set_rewind(0); /* exactly the file the parent reads */
    if (log_init(qEnvironmentVariable("LAYOUT_STORE_LOG").toLocal8Bit().constData()) != 0)
        return 3;

    const QByteArray mode = qgetenv("LAYOUT_STORE_CHILD");
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    if (mode == "load") {
        Layout layout;
        getLayout(layout);
        out.write(QJsonDocument(toJson(layout)).toJson(QJsonDocument::Compact));
    } else if (mode == "save") {
        const QJsonDocument in = QJsonDocument::fromJson(qgetenv("LAYOUT_STORE_INPUT"));
        saveLayout(fromJson(in.object()));
    } else {
        return 2;
    }
    log_close();
    return 0;
}

} // namespace

class TestLayoutStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *m_pConfig = nullptr;
    QTemporaryDir m_files;

    QString settingsFile() const
    {
        return m_pConfig->path() + "/" + ORG + "/" + QCoreApplication::applicationName() + ".conf";
    }

    // Every value and the raw text of every file in the settings folder.
    QByteArray settingsDump() const
    {
        QByteArray dump;
        QDirIterator it(m_pConfig->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            dump += readAll(it.next());
        QSettings settings;
        for (const QString &key : settings.allKeys())
            dump += "\n" + key.toUtf8() + "=" + settings.value(key).toString().toUtf8();
        return dump;
    }

    void writeSettingsFile(const QByteArray &ini)
    {
        QDir().mkpath(QFileInfo(settingsFile()).path());
        QVERIFY(writeAll(settingsFile(), ini));
    }

    struct ChildResult
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray log;
    };

    // Runs this program as a child against the same settings folder and
    // store names, with the session bus pointing at nothing.
    ChildResult runChild(const QByteArray &mode, const Layout &input = Layout())
    {
        const QString logFile = m_files.filePath(QStringLiteral("child-%1.log").arg(++m_nChild));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LAYOUT_STORE_CHILD", mode);
        env.insert("LAYOUT_STORE_APP", QCoreApplication::applicationName());
        env.insert("LAYOUT_STORE_CONFIG", m_pConfig->path());
        env.insert("LAYOUT_STORE_LOG", logFile);
        env.insert("LAYOUT_STORE_INPUT", QJsonDocument(toJson(input)).toJson());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_files.filePath("no-bus"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {});
        ChildResult r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.log = readAll(logFile);
        return r;
    }

    int m_nChild = 0;

    void requireStore()
    {
        if (!storeOnBus())
            QSKIP("no credential store on the session bus (run under scripts/test-env)");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QCoreApplication::setOrganizationName(ORG);
        // Own store entries: other programs may use the same keyring at once.
        QCoreApplication::setApplicationName(
            QStringLiteral("srtclient-layout-test-%1").arg(QCoreApplication::applicationPid()));
    }

    void init()
    {
        m_pConfig = new QTemporaryDir;
        QVERIFY(m_pConfig->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_pConfig->path());
        if (storeOnBus())
            clearStore();
    }

    void cleanup()
    {
        delete m_pConfig;
        m_pConfig = nullptr;
    }

    void cleanupTestCase()
    {
        if (storeOnBus())
            clearStore();
    }

    void roundTripKeepsPasswordsInTheStore_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::newRow("no zones") << makeLayout(3, 3, {});
        QTest::newRow("2x2, one playing")
            << makeLayout(2, 2,
                          {zone(0, 0, 0, 0, "srt://10.0.0.5:9000?streamid=cam1", "viewer",
                                "Wall-Pass#1"),
                           zone(1, 1, 0, 0), zone(0, 0, 1, 1), zone(1, 1, 1, 1)});
        QTest::newRow("odd characters")
            << makeLayout(4, 5,
                          {zone(0, 2, 0, 2, "srt://h:1/live/streamid=a b", "ü ser",
                                "pässwörd = ; [x] \"q\" \\ ✓"),
                           zone(3, 4, 0, 0, "srt://h:2", "", "line1\nline2"),
                           zone(3, 4, 1, 3, "", "only-user", "")});
    }

    void roundTripKeepsPasswordsInTheStore()
    {
        requireStore();
        QFETCH(Layout, layout);

        saveLayout(layout);
        Layout back;
        getLayout(back);

        QCOMPARE(back.rows, layout.rows);
        QCOMPARE(back.cols, layout.cols);
        QCOMPARE(zoneTexts(back), zoneTexts(layout));

        const QByteArray dump = settingsDump();
        for (int i = 0; i < layout.zones.size(); ++i) {
            const QString &pass = layout.zones.at(i).pass;
            QCOMPARE(storedSecret(i), pass.isEmpty() ? QString() : pass);
            if (!pass.isEmpty())
                QVERIFY2(!dump.contains(pass.toUtf8()), qPrintable("password in settings: " + pass));
        }
        QVERIFY(!dump.contains("pass="));
    }

    void shorterLayoutDropsOldSecrets()
    {
        requireStore();
        saveLayout(makeLayout(1, 3,
                              {zone(0, 0, 0, 0, "srt://a:1", "u", "p0"),
                               zone(1, 1, 0, 0, "srt://b:1", "u", "p1"),
                               zone(2, 2, 0, 0, "srt://c:1", "u", "p2")}));
        QCOMPARE(storedSecret(2), QString("p2"));

        saveLayout(makeLayout(1, 2, {zone(0, 0, 0, 0, "srt://a:1", "u", "new0"), zone(1, 1, 0, 0)}));
        QCOMPARE(storedSecret(0), QString("new0"));
        QCOMPARE(storedSecret(1), QString());
        QCOMPARE(storedSecret(2), QString());

        Layout back;
        getLayout(back);
        QCOMPARE(zoneTexts(back), QStringList({"0,0,0,0|srt://a:1|u|new0", "1,1,0,0|||"}));
    }

    // The saved wall's store entries follow its zones: after a save the
    // store holds the secrets of the zones saved and nothing else, and what
    // it holds comes back with the wall.
    void savedWallKeepsOnlyItsSecrets_data()
    {
        QTest::addColumn<Layout>("before");
        QTest::addColumn<Layout>("after");
        QTest::addColumn<QStringList>("keys");
        const QString a = "srt://a:1?passphrase=phrase-of-a-1";
        const QString b = "srt://b:1";
        const QString c = "srt://cam:door-of-c@c:1?passphrase=phrase-of-c-1";
        const Layout three = makeLayout(1, 3, {zone(0, 0, 0, 0, a, "u", "pa"), zone(1, 1, 0, 0, b),
                                               zone(2, 2, 0, 0, c, "u", "pc")});
        QTest::newRow("last zone removed")
            << three << makeLayout(1, 2, {zone(0, 0, 0, 0, a, "u", "pa"), zone(1, 1, 0, 0, b)})
            << QStringList{"layout zone 0", "layout zone 0 passphrase"};
        QTest::newRow("zone between removed")
            << three
            << makeLayout(1, 2, {zone(0, 0, 0, 0, a, "u", "pa"), zone(1, 1, 0, 0, c, "u", "pc")})
            << QStringList{"layout zone 0", "layout zone 0 passphrase", "layout zone 1",
                           "layout zone 1 passphrase"};
        QTest::newRow("address replaced by one without secrets")
            << three
            << makeLayout(1, 3, {zone(0, 0, 0, 0, "srt://a:2", "u", "pa"), zone(1, 1, 0, 0, b),
                                 zone(2, 2, 0, 0, "srt://c:2")})
            << QStringList{"layout zone 0"};
        QTest::newRow("address replaced by another passphrase")
            << three
            << makeLayout(1, 3, {zone(0, 0, 0, 0, "srt://a:2?passphrase=other-phrase-a", "u", "pa"),
                                 zone(1, 1, 0, 0, b), zone(2, 2, 0, 0, c, "u", "pc")})
            << QStringList{"layout zone 0", "layout zone 0 passphrase", "layout zone 2",
                           "layout zone 2 passphrase"};
        QTest::newRow("all zones cleared")
            << three << makeLayout(2, 2, {zone(0, 1, 0, 1)}) << QStringList{};
    }

    void savedWallKeepsOnlyItsSecrets()
    {
        requireStore();
        QFETCH(Layout, before);
        QFETCH(Layout, after);
        QFETCH(QStringList, keys);
        saveLayout(before);
        saveLayout(after);
        QCOMPARE(storeKeys(), keys);
        Layout back;
        QVERIFY(getLayout(back));
        QCOMPARE(zoneTexts(back), zoneTexts(after));
    }

    // A save while the store does not answer cannot drop what the layout
    // before it kept there; the next save that reaches the store does, and
    // keeps what it writes anew.
    void secretsASaveCouldNotDropGoLater()
    {
        requireStore();
        saveLayout(makeLayout(1, 2,
                              {zone(0, 0, 0, 0, "srt://a:1?passphrase=phrase-of-a-1", "u", "pa"),
                               zone(1, 1, 0, 0, "srt://b:1?passphrase=phrase-of-b-1", "u", "pb")}));
        const QStringList before = storeKeys();
        QCOMPARE(before.size(), 4);

        const Layout plain = makeLayout(1, 1, {zone(0, 0, 0, 0, "srt://a:1")});
        QCOMPARE(runChild("save", plain).exitCode, 0);
        QCOMPARE(storeKeys(), before);
        QVERIFY(settingsDump().contains("layout_StoreLeftovers"));

        const Layout again = makeLayout(1, 1, {zone(0, 0, 0, 0, "srt://a:2?passphrase=new-phrase-0")});
        saveLayout(again);
        QCOMPARE(storeKeys(), QStringList{"layout zone 0 passphrase"});
        QVERIFY(storedSecret(0).isNull());
        QVERIFY(!settingsDump().contains("layout_StoreLeftovers"));
        Layout back;
        QVERIFY(getLayout(back));
        QCOMPARE(zoneTexts(back), zoneTexts(again));
    }

    // An exported file's secrets stay in the store while a file the
    // program wrote names them: exporting again over the file drops the
    // entry the old file named, a failed export leaves none behind, other
    // files keep theirs, and a file imported over the wall leaves the
    // store with the secrets of the imported zones and the file's own.
    void exportedFilesKeepOnlyTheirSecrets()
    {
        requireStore();
        const QString first = m_files.filePath("first.xml");
        const QString second = m_files.filePath("second.xml");
        const Layout a = makeLayout(1, 2, {zone(0, 0, 0, 0, "srt://a:1?passphrase=phrase-of-a-1",
                                                "u", "pa"),
                                           zone(1, 1, 0, 0)});
        const Layout b = makeLayout(1, 1, {zone(0, 0, 0, 0, "srt://b:1", "u", "pb")});
        const Layout c = makeLayout(1, 3, {zone(0, 0, 0, 0, "srt://c:1?passphrase=phrase-of-c-1"),
                                           zone(1, 1, 0, 0, "srt://c:2", "u", "pc2"),
                                           zone(2, 2, 0, 0, "srt://c:3", "u", "pc3")});
        const auto fileKeys = [] { return storeKeys().filter(QRegularExpression("^layout file ")); };
        const auto imports = [&](const QString &path, const Layout &want) {
            Layout back;
            QString message;
            return loadLayoutFile(path, back, &message) == LAYOUT_FILE_OK && message.isEmpty()
                   && zoneTexts(back) == zoneTexts(want);
        };

        QCOMPARE(saveLayoutFile(first, a), LAYOUT_FILE_OK);
        const QStringList ofA = fileKeys();
        QCOMPARE(ofA.size(), 1);
        QCOMPARE(saveLayoutFile(first, b), LAYOUT_FILE_OK);
        const QStringList ofB = fileKeys();
        QCOMPARE(ofB.size(), 1);
        QVERIFY(ofB != ofA);
        QVERIFY(imports(first, b));

        QCOMPARE(saveLayoutFile(second, a), LAYOUT_FILE_OK);
        QCOMPARE(fileKeys().size(), 2);
        QVERIFY(imports(first, b));
        QVERIFY(imports(second, a));
        // A layout without secrets over the second file: its entry goes.
        QCOMPARE(saveLayoutFile(second, makeLayout(1, 1, {zone(0, 0, 0, 0, "srt://d:1")})),
                 LAYOUT_FILE_OK);
        QCOMPARE(fileKeys(), ofB);

        for (const QString &bad : {QString("/dev/full"), m_files.filePath("no/such/dir/l.xml")}) {
            QCOMPARE(saveLayoutFile(bad, a), LAYOUT_FILE_SAVE_FAILED);
            QVERIFY2(fileKeys() == ofB, qPrintable(bad));
        }
        // A file that is no layout names no entry: nothing else goes.
        const QString text = m_files.filePath("notes.xml");
        QVERIFY(writeAll(text, "<notes secrets=\"" + ofB.first().mid(12).toUtf8() + "\"/>"));
        QCOMPARE(saveLayoutFile(text, c), LAYOUT_FILE_OK);
        QCOMPARE(fileKeys().size(), 2);
        QVERIFY(fileKeys().contains(ofB.first()));
        QVERIFY(imports(first, b));

        // The wall showed c; the first file imported over it, then saved.
        saveLayout(c);
        Layout imported;
        QCOMPARE(loadLayoutFile(first, imported), LAYOUT_FILE_OK);
        saveLayout(imported);
        QCOMPARE(storeKeys().filter(QRegularExpression("^layout zone ")),
                 QStringList{"layout zone 0"});
        QCOMPARE(storedSecret(0), QString("pb"));
        QVERIFY(imports(first, b));
    }

    // Settings written by hand (an older version, or edited): what getLayout
    // makes of them. The store holds nothing for these zones.
    void readsSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QStringList>("zones");

        QTest::newRow("no settings file") << QByteArray() << 0 << 0 << QStringList();
        QTest::newRow("grid but empty array")
            << QByteArray("[General]\nlayout_Rows=3\nlayout_Cols=3\nzones\\size=0\n") << 3 << 3
            << QStringList();
        QTest::newRow("entry fields missing or not numbers")
            << QByteArray("[General]\nlayout_Rows=2\nlayout_Cols=2\nzones\\size=2\n"
                          "zones\\1\\left=1\nzones\\1\\right=1\nzones\\1\\top=x\nzones\\1\\url=srt://h:1\n"
                          "zones\\2\\top=1\nzones\\2\\bottom=1\n")
            << 2 << 2 << QStringList({"1,1,0,0|srt://h:1||", "0,0,1,1|||"});
        QTest::newRow("clear-text pass of an older file")
            << QByteArray("[General]\nlayout_Rows=1\nlayout_Cols=2\nzones\\size=2\n"
                          "zones\\1\\left=0\nzones\\1\\right=0\nzones\\1\\top=0\nzones\\1\\bottom=0\n"
                          "zones\\1\\url=srt://h:1\nzones\\1\\acct=me\nzones\\1\\pass=old-secret\n"
                          "zones\\2\\left=1\nzones\\2\\right=1\nzones\\2\\top=0\nzones\\2\\bottom=0\n")
            << 1 << 2 << QStringList({"0,0,0,0|srt://h:1|me|old-secret", "1,1,0,0|||"});
    }

    void readsSettingsFile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QStringList, zones);
        if (!ini.isEmpty())
            writeSettingsFile(ini);

        Layout layout;
        QVERIFY(getLayout(layout));
        QCOMPARE(layout.rows, rows);
        QCOMPARE(layout.cols, cols);
        QCOMPARE(zoneTexts(layout), zones);
    }

    // A hand-edited settings file whose layout breaks the layout rule: refused
    // whole with its reason, nothing of it returned, the file left as it was
    // and no secret asked of the store.
    void refusesBrokenSavedLayout_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("problem");
        const QByteArray grid = "[General]\nlayout_Rows=2\nlayout_Cols=2\n";
        const QByteArray z1 = "zones\\1\\left=0\nzones\\1\\right=1\nzones\\1\\top=0\n"
                              "zones\\1\\bottom=1\nzones\\1\\url=srt://h:1\n"
                              "zones\\1\\passStored=1\n";
        QTest::newRow("grid of zero")
            << QByteArray("[General]\nlayout_Rows=0\nlayout_Cols=2\nzones\\size=1\n") + z1
            << "The grid has 0 rows; a layout has 1 to 64.";
        QTest::newRow("grid not a number")
            << QByteArray("[General]\nlayout_Rows=2\nlayout_Cols=abc\nzones\\size=1\n") + z1
            << "The grid has 0 columns; a layout has 1 to 64.";
        QTest::newRow("grid of 65")
            << QByteArray("[General]\nlayout_Rows=65\nlayout_Cols=2\nzones\\size=1\n") + z1
            << "The grid has 65 rows; a layout has 1 to 64.";
        QTest::newRow("zone count of a hand-edited file")
            << grid + "zones\\size=2000000000\n" + z1 << "More than 4096 zones.";
        QTest::newRow("zone off the grid")
            << grid + "zones\\size=2\n" + z1
                   + "zones\\2\\left=1\nzones\\2\\right=2\nzones\\2\\top=0\n"
                     "zones\\2\\bottom=0\n"
            << "Zone 2 lies outside the 2 x 2 grid.";
        QTest::newRow("overlapping zones")
            << grid + "zones\\size=2\n" + z1
                   + "zones\\2\\left=1\nzones\\2\\right=1\nzones\\2\\top=1\n"
                     "zones\\2\\bottom=1\n"
            << "Zone 2 overlaps zone 1.";
        QTest::newRow("address too long")
            << grid + "zones\\size=1\nzones\\1\\url=srt://" + QByteArray(600, 'h') + "\n"
            << "The address of zone 1 is longer than 511 bytes.";
    }

    void refusesBrokenSavedLayout()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, problem);
        writeSettingsFile(ini);
        const QByteArray before = readAll(settingsFile());

        Layout layout;
        layout.rows = 7;
        QString why;
        const long long cpu = threadCpuMs();
        QVERIFY(!getLayout(layout, &why));
        QVERIFY2(threadCpuMs() - cpu < 1000, qPrintable(QString::number(threadCpuMs() - cpu)));
        QCOMPARE(why, problem);
        QCOMPARE(layout.rows, 7);
        QVERIFY(layout.zones.isEmpty());
        QCOMPARE(readAll(settingsFile()), before);
    }

    void savingMovesClearTextPassIntoTheStore()
    {
        requireStore();
        writeSettingsFile("[General]\nlayout_Rows=1\nlayout_Cols=1\nzones\\size=1\n"
                          "zones\\1\\url=srt://h:1\nzones\\1\\pass=old-secret\n");
        Layout layout;
        getLayout(layout);
        saveLayout(layout);

        QVERIFY(!settingsDump().contains("old-secret"));
        QCOMPARE(storedSecret(0), QString("old-secret"));
        Layout back;
        getLayout(back);
        QCOMPARE(zoneTexts(back), QStringList({"0,0,0,0|srt://h:1||old-secret"}));
    }

    void loadWithoutStoreWarnsOnceAndKeepsTheRest()
    {
        requireStore();
        saveLayout(makeLayout(2, 2,
                              {zone(0, 0, 0, 0, "srt://a:1", "ua", "pa"),
                               zone(1, 1, 0, 0, "srt://b:1", "ub", ""),
                               zone(0, 1, 1, 1, "srt://c:1", "uc", "pc")}));
        {
            // A clear-text "pass" beside a stored one: the fallback.
            QSettings settings;
            settings.setValue("zones/3/pass", "fallback-c");
        }

        const ChildResult r = runChild("load");
        QCOMPARE(r.exitCode, 0);
        const Layout got = fromJson(QJsonDocument::fromJson(r.out).object());
        QCOMPARE(got.rows, 2);
        QCOMPARE(got.cols, 2);
        QCOMPARE(zoneTexts(got), QStringList({"0,0,0,0|srt://a:1|ua|", "1,1,0,0|srt://b:1|ub|",
                                              "0,1,1,1|srt://c:1|uc|fallback-c"}));
        QCOMPARE(countOf(r.log, STORE_WARNING), 1);
        QVERIFY(r.log.contains("[WARN] getLayout, "));

        // With the store back, its passwords win over the clear-text one.
        Layout back;
        getLayout(back);
        QCOMPARE(back.zones.at(0).pass, QString("pa"));
        QCOMPARE(back.zones.at(2).pass, QString("pc"));
    }

    void saveWithoutStoreKeepsPasswordsOutOfTheFile()
    {
        const Layout layout = makeLayout(1, 3,
                                         {zone(0, 0, 0, 0, "srt://a:1", "ua", "never-in-file-1"),
                                          zone(1, 1, 0, 0, "srt://b:1", "ub", "never-in-file-2"),
                                          zone(2, 2, 0, 0)});
        const ChildResult r = runChild("save", layout);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(countOf(r.log, STORE_WARNING), 1);
        QVERIFY(r.log.contains("[WARN] saveLayout, "));

        const QByteArray dump = settingsDump();
        QVERIFY(!dump.contains("never-in-file"));
        Layout back;
        getLayout(back);
        QCOMPARE(zoneTexts(back),
                 QStringList({"0,0,0,0|srt://a:1|ua|", "1,1,0,0|srt://b:1|ub|", "2,2,0,0|||"}));
    }

    void noPasswordsNeedNoStore()
    {
        const Layout layout =
            makeLayout(1, 2, {zone(0, 0, 0, 0, "srt://a:1", "ua", ""), zone(1, 1, 0, 0)});
        const ChildResult saved = runChild("save", layout);
        QCOMPARE(saved.exitCode, 0);
        const ChildResult loaded = runChild("load");
        QCOMPARE(loaded.exitCode, 0);
        QCOMPARE(zoneTexts(fromJson(QJsonDocument::fromJson(loaded.out).object())),
                 zoneTexts(layout));
        QCOMPARE(countOf(saved.log + loaded.log, STORE_WARNING), 0);
    }

    void exportWritesTheFileFormat()
    {
        const QString path = m_files.filePath("format.xml");
        const Layout layout = makeLayout(
            2, 2,
            {zone(0, 0, 0, 0), zone(1, 1, 0, 0, "srt://10.1.1.1:9000?streamid=a&b", "ann", ""),
             zone(0, 0, 1, 1), zone(1, 1, 1, 1)});
        QCOMPARE(saveLayoutFile(path, layout), LAYOUT_FILE_OK);
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Layout rows=\"2\" cols=\"2\">\n"
            "    <zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"\" acct=\"\" pass=\"\"/>\n"
            "    <zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" "
            "url=\"srt://10.1.1.1:9000?streamid=a&amp;b\" acct=\"ann\" pass=\"\"/>\n"
            "    <zone left=\"0\" right=\"0\" top=\"1\" bottom=\"1\" url=\"\" acct=\"\" pass=\"\"/>\n"
            "    <zone left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" url=\"\" acct=\"\" pass=\"\"/>\n"
            "</Layout>\n";
        QCOMPARE(readAll(path), expected);
    }

    // Secrets never go into an exported file: placeholders, a note, and the
    // secrets in the store under the id the file names; importing it gives
    // them back, and without the store entry the zones come without them.
    void exportKeepsSecretsOutOfTheFile()
    {
        requireStore();
        const QString path = m_files.filePath("secret.xml");
        const Layout layout = makeLayout(
            1, 3,
            {zone(0, 0, 0, 0, "srt://cam:door-pw-1@10.1.1.1:9000?passphrase=phrase-number-1", "ann",
                  "zone-pw-<1>"),
             zone(1, 1, 0, 0, "srt://h:2?streamid=x", "bob", "zone-pw-2"),
             zone(2, 2, 0, 0, "srt://h:3")});
        QString note;
        QCOMPARE(saveLayoutFile(path, layout, &note), LAYOUT_FILE_OK);
        QVERIFY(note.isEmpty());
        const QByteArray text = readAll(path);
        for (const char *secret : {"door-pw-1", "phrase-number-1", "zone-pw"})
            QVERIFY2(!text.contains(secret), secret);
        QVERIFY(text.contains("<!-- Passwords and passphrases are not written into this file"));
        QVERIFY(text.contains("url=\"srt://cam:********@10.1.1.1:9000?passphrase=********\""));
        QVERIFY(text.contains("acct=\"bob\" pass=\"********\""));
        QVERIFY(text.contains("url=\"srt://h:3\" acct=\"\" pass=\"\""));

        Layout back;
        QString message;
        QCOMPARE(loadLayoutFile(path, back, &message), LAYOUT_FILE_OK);
        QCOMPARE(zoneTexts(back), zoneTexts(layout));
        QVERIFY(message.isEmpty());

        // On another desktop (the store without the entry) the placeholders
        // stay in the address, the password is empty, and the note says so.
        clearStore();
        Layout other;
        QCOMPARE(loadLayoutFile(path, other, &message), LAYOUT_FILE_OK);
        QCOMPARE(zoneTexts(other),
                 QStringList({"0,0,0,0|srt://cam:********@10.1.1.1:9000?passphrase=********|ann|",
                              "1,1,0,0|srt://h:2?streamid=x|bob|", "2,2,0,0|srt://h:3||"}));
        QVERIFY2(message.contains("2 zone(s)"), qPrintable(message));
    }

    void exportThenImportReproducesTheWall_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::newRow("2x2 one playing")
            << makeLayout(2, 2,
                          {zone(0, 0, 0, 0, "srt://h:1", "u", "p"), zone(1, 1, 0, 0),
                           zone(0, 0, 1, 1), zone(1, 1, 1, 1)});
        QTest::newRow("large zones, odd text")
            << makeLayout(63, 63,
                          {zone(0, 40, 0, 30, "srt://[::1]:9000/x?streamid=ü&r=1", "ä'\"<>&", ""),
                           zone(41, 62, 31, 62, "srt://h:2", "user two", "pässwörd ✓")});
        QTest::newRow("64 x 64 full") << [] {
            Layout l = makeLayout(64, 64, {});
            for (int r = 0; r < 64; ++r)
                for (int c = 0; c < 64; ++c)
                    l.zones << zone(c, c, r, r, c == r ? QString("srt://h:%1").arg(r + 1) : QString());
            return l;
        }();
    }

    void exportThenImportReproducesTheWall()
    {
        QFETCH(Layout, layout);
        const QString path = m_files.filePath("round.xml");
        if (!storeOnBus())
            for (const LayoutZone &z : layout.zones)
                if (!z.pass.isEmpty())
                    QSKIP("passwords come back through the credential store");
        QCOMPARE(saveLayoutFile(path, layout), LAYOUT_FILE_OK);
        Layout back;
        QCOMPARE(loadLayoutFile(path, back), LAYOUT_FILE_OK);
        QCOMPARE(back.rows, layout.rows);
        QCOMPARE(back.cols, layout.cols);
        QCOMPARE(zoneTexts(back), zoneTexts(layout));
    }

    void exportIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("existing world-readable file, longer") << true;
    }

    void exportIsOwnerOnly()
    {
        QFETCH(bool, existing);
        const QString path = m_files.filePath(existing ? "old.xml" : "new.xml");
        if (existing) {
            QVERIFY(writeAll(path, QByteArray(10000, 'x')));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        const mode_t oldMask = ::umask(0);
        const LayoutFileResult result =
            saveLayoutFile(path, makeLayout(1, 1, {zone(0, 0, 0, 0, "srt://h:1", "u", "")}));
        ::umask(oldMask);
        QCOMPARE(result, LAYOUT_FILE_OK);

        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        const QByteArray text = readAll(path);
        QVERIFY(!text.contains("xxxx"));
        QVERIFY(text.endsWith("</Layout>\n"));
    }

    void exportFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing folder") << m_files.filePath("no/such/dir/l.xml");
        QTest::newRow("a directory") << m_files.path();
        QTest::newRow("disk full") << QString("/dev/full");
    }

    void exportFailures()
    {
        QFETCH(QString, path);
        QCOMPARE(saveLayoutFile(path, makeLayout(2, 2, {zone(0, 0, 0, 0, "srt://h:1", "u", "p")})),
                 LAYOUT_FILE_SAVE_FAILED);
    }

    // Import is all or nothing: a file is refused whole, with the reason,
    // or taken whole. `problem` is the second line of the message shown.
    void import_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QStringList>("zones");

        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        const QByteArray z00 = "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"a\"/>";
        const int load = LAYOUT_FILE_LOAD_FAILED, format = LAYOUT_FILE_INVALID_FORMAT;
        QTest::newRow("empty file") << QByteArray() << load << "The file is empty." << 0 << 0
                                    << QStringList();
        QTest::newRow("not xml") << QByteArray("hello world") << load
                                 << "Line 1, column 1: Start tag expected." << 0 << 0
                                 << QStringList();
        QTest::newRow("declaration only") << head << load << "The file is empty." << 0 << 0
                                          << QStringList();
        QTest::newRow("root in lower case")
            << head + "<layout rows=\"2\" cols=\"2\">" + z00 + "</layout>" << format
            << "The file is no layout (its root is \"layout\", not \"Layout\")." << 0 << 0
            << QStringList();
        QTest::newRow("rows 65") << head + "<Layout rows=\"65\" cols=\"2\">" + z00 + "</Layout>"
                                 << format << "The grid has 65 rows; a layout has 1 to 64." << 0
                                 << 0 << QStringList();
        QTest::newRow("rows -1") << head + "<Layout rows=\"-1\" cols=\"2\">" + z00 + "</Layout>"
                                 << format << "The grid has -1 rows; a layout has 1 to 64." << 0
                                 << 0 << QStringList();
        QTest::newRow("rows abc") << head + "<Layout rows=\"abc\" cols=\"2\">" + z00 + "</Layout>"
                                  << format << "The grid has 0 rows; a layout has 1 to 64." << 0
                                  << 0 << QStringList();
        QTest::newRow("64 x 64")
            << head + "<Layout rows=\"64\" cols=\"64\"><zone left=\"63\" right=\"63\" top=\"0\" "
                      "bottom=\"63\" url=\"u\"/></Layout>"
            << int(LAYOUT_FILE_OK) << "" << 64 << 64 << QStringList({"63,63,0,63|u||"});
        QTest::newRow("no zone") << head + "<Layout rows=\"2\" cols=\"2\"/>" << format
                                 << "The file holds no zone." << 0 << 0 << QStringList();
        QTest::newRow("a zone out of range refuses all")
            << head + "<Layout rows=\"2\" cols=\"3\">" + z00
                   + "<zone left=\"1\" right=\"0\" top=\"1\" bottom=\"1\" url=\"b\"/></Layout>"
            << format << "Zone 2 lies outside the 2 x 3 grid." << 0 << 0 << QStringList();
        QTest::newRow("overlap")
            << head + "<Layout rows=\"2\" cols=\"2\">" + z00
                   + "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\"/>"
                     "<zone left=\"0\" right=\"1\" top=\"0\" bottom=\"1\"/></Layout>"
            << format << "Zone 3 overlaps zone 1." << 0 << 0 << QStringList();
        QTest::newRow("repeated zone")
            << head + "<Layout rows=\"1\" cols=\"1\">" + z00 + z00 + "</Layout>" << format
            << "Zone 2 overlaps zone 1." << 0 << 0 << QStringList();
        QTest::newRow("password too long")
            << head + "<Layout rows=\"1\" cols=\"1\"><zone left=\"0\" right=\"0\" top=\"0\" "
                      "bottom=\"0\" pass=\"" + QByteArray(64, 'p') + "\"/></Layout>"
            << format << "The password of zone 1 is longer than 63 bytes." << 0 << 0
            << QStringList();
        QTest::newRow("control character in a url")
            << head + "<Layout rows=\"1\" cols=\"1\"><zone left=\"0\" right=\"0\" top=\"0\" "
                      "bottom=\"0\" url=\"srt://h:1&#10;x\"/></Layout>"
            << format << "The address of zone 1 holds a control character." << 0 << 0
            << QStringList();
        QTest::newRow("other elements and nested ones skipped")
            << head + "<Layout rows=\"2\" cols=\"2\"><note>text<zone left=\"1\" right=\"1\" "
                      "top=\"1\" bottom=\"1\" url=\"nested\"/></note>"
                      "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"a\">"
                      "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" url=\"inner\"/>text"
                      "</zone><Zone left=\"1\" right=\"1\" top=\"1\" bottom=\"1\"/></Layout>"
            << int(LAYOUT_FILE_OK) << "" << 2 << 2 << QStringList({"0,0,0,0|a||"});
        QTest::newRow("cut in the zone list")
            << head + "<Layout rows=\"2\" cols=\"2\">\n"
                      "    <zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"a\"/>\n"
                      "    <zone left=\"0\" right=\"0\" to"
            << load << "Line 4, column 31: Premature end of document." << 0 << 0
            << QStringList();
        QTest::newRow("xml error after the root")
            << head + "<Layout rows=\"1\" cols=\"2\">" + z00 + "\n<zone left=\"1\" right=\"1\" "
                      "top=\"0\" bottom=\"0\"></bad></Layout>"
            << load << "Line 3, column 50: Opening and ending tag mismatch." << 0 << 0
            << QStringList();
        QTest::newRow("undeclared entity")
            << head + "<Layout rows=\"1\" cols=\"1\"><zone left=\"0\" right=\"0\" top=\"0\" "
                      "bottom=\"0\" url=\"srt://h:1?streamid=&cam;\"/></Layout>"
            << load << "Line 2, column 99: Entity 'cam' not declared." << 0 << 0
            << QStringList();
        QTest::newRow("document type")
            << head + "<!DOCTYPE Layout [<!ENTITY cam \"x\">]>\n<Layout rows=\"1\" cols=\"1\">"
                   + z00 + "</Layout>"
            << format << "Line 2: a layout file has no document type declaration." << 0 << 0
            << QStringList();
    }

    void import()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, result);
        QFETCH(QString, problem);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QStringList, zones);

        const QString path = m_files.filePath("import.xml");
        QVERIFY(writeAll(path, content));
        Layout layout;
        QString message;
        QCOMPARE(int(loadLayoutFile(path, layout, &message)), result);
        QCOMPARE(layout.rows, rows);
        QCOMPARE(layout.cols, cols);
        QCOMPARE(zoneTexts(layout), zones);
        if (result == LAYOUT_FILE_OK) {
            QVERIFY(message.isEmpty());
        } else {
            const QStringList lines = message.split('\n');
            QCOMPARE(lines.value(0), layoutFileMessage(LayoutFileResult(result)));
            QCOMPARE(lines.value(1), problem);
        }
    }

    // Crafted files: each refused whole, with its reason, quickly, and the
    // record passed in untouched.
    void importCraftedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");

        auto file = [](int rows, int cols, int count, bool overlapping) {
            QByteArray xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Layout rows=\"%1\" "
                                            "cols=\"%2\">\n").arg(rows).arg(cols).toUtf8();
            for (int i = 0; i < count; ++i) {
                const int c = overlapping ? 0 : i % cols, r = overlapping ? 0 : (i / cols) % rows;
                xml += QStringLiteral("<zone left=\"%1\" right=\"%2\" top=\"%3\" bottom=\"%4\" "
                                      "url=\"srt://h:%5\"/>\n")
                           .arg(c).arg(overlapping ? cols - 1 : c).arg(r)
                           .arg(overlapping ? rows - 1 : r).arg(i + 1).toUtf8();
            }
            return xml + "</Layout>\n";
        };
        QTest::newRow("100,000 zones") << file(63, 63, 100000, false) << "More than 4096 zones.";
        QTest::newRow("1,000 overlapping zones") << file(8, 8, 1000, true)
                                                 << "Zone 2 overlaps zone 1.";
        QByteArray late = file(64, 64, 4000, false);
        late.insert(late.size() - 40, "\xff");
        QTest::newRow("a bad byte late in the file")
            << late << "Line 3972, column 53: Encountered incorrectly encoded content.";
        QTest::newRow("larger than 16 MB") << QByteArray(16 * 1024 * 1024 + 1, ' ')
                                           << "The file is larger than 16 MB.";
    }

    void importCraftedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        const QString path = m_files.filePath("crafted.xml");
        QVERIFY(writeAll(path, content));

        Layout layout = makeLayout(2, 2, {zone(0, 0, 0, 0, "srt://kept:1")});
        QString message;
        const long long cpu = threadCpuMs();
        const LayoutFileResult r = loadLayoutFile(path, layout, &message);
        QVERIFY2(threadCpuMs() - cpu < 1000, qPrintable(QString::number(threadCpuMs() - cpu)));
        QVERIFY(r != LAYOUT_FILE_OK);
        QCOMPARE(message.section('\n', 1), problem);
        QCOMPARE(zoneTexts(layout), QStringList("0,0,0,0|srt://kept:1||"));
    }

    void importMissingFile()
    {
        Layout layout;
        QCOMPARE(loadLayoutFile(m_files.filePath("missing.xml"), layout), LAYOUT_FILE_LOAD_FAILED);
        QCOMPARE(loadLayoutFile(m_files.path(), layout), LAYOUT_FILE_LOAD_FAILED);
        QVERIFY(layout.zones.isEmpty());
    }

    // A file cut at any byte is refused whole, or (cut only after its last
    // element) taken whole; never a part of it.
    void importCutAtEveryByte()
    {
        const Layout full = makeLayout(
            3, 3,
            {zone(0, 1, 0, 1, "srt://h:1?streamid=ä", "u1", ""), zone(2, 2, 0, 0, "srt://h:2"),
             zone(2, 2, 1, 1), zone(0, 0, 2, 2, "x", "y", ""), zone(1, 2, 2, 2)});
        const QString source = m_files.filePath("full.xml");
        QCOMPARE(saveLayoutFile(source, full), LAYOUT_FILE_OK);
        const QByteArray text = readAll(source);
        const QStringList all = zoneTexts(full);

        const QString path = m_files.filePath("cut.xml");
        for (int len = 0; len <= text.size(); ++len) {
            QVERIFY(writeAll(path, text.left(len)));
            Layout layout;
            QString message;
            const LayoutFileResult r = loadLayoutFile(path, layout, &message);
            const QString where = QString("length %1").arg(len);
            if (r == LAYOUT_FILE_OK) {
                QVERIFY2(len >= text.indexOf("</Layout>") + 9, qPrintable(where));
                QVERIFY2(zoneTexts(layout) == all, qPrintable(where));
            } else {
                QVERIFY2(r == LAYOUT_FILE_LOAD_FAILED, qPrintable(where));
                QVERIFY2(layout.zones.isEmpty(), qPrintable(where));
                QVERIFY2(message.contains('\n'), qPrintable(where + ": " + message));
            }
        }
    }

    void messages_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("ok") << int(LAYOUT_FILE_OK) << QString();
        QTest::newRow("save") << int(LAYOUT_FILE_SAVE_FAILED) << "Save layout file failed!";
        QTest::newRow("load") << int(LAYOUT_FILE_LOAD_FAILED) << "Load layout file failed!";
        QTest::newRow("format") << int(LAYOUT_FILE_INVALID_FORMAT) << "Invalid file format!";
        QTest::newRow("unknown") << 99 << QString();
    }

    void messages()
    {
        QFETCH(int, result);
        QFETCH(QString, text);
        QCOMPARE(layoutFileMessage(static_cast<LayoutFileResult>(result)), text);

        // Translated as texts of the main window.
        layouttest::MarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        const QString translated = layoutFileMessage(static_cast<LayoutFileResult>(result));
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translated, text.isEmpty() ? QString() : "T:" + text);
        if (!text.isEmpty())
            QCOMPARE(translator.asked, QStringList("SrtClient|" + text));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("LAYOUT_STORE_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestLayoutStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_layout_store.moc"
