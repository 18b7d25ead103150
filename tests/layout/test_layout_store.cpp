// The saved wall layout (settings store + the desktop's credential store)
// and the XML layout files.
//
// Runs inside scripts/test-env, whose private D-Bus session carries an
// unlocked gnome-keyring. Cases that need an unreachable store run this
// program again as a child whose session bus points nowhere.
#include "layout_store.h"
#include "sys_log.h"

#include "layout_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

LayoutZone zone(int l, int r, int t, int b, const QString &url = QString(),
                const QString &acct = QString(), const QString &pass = QString())
{
    LayoutZone z;
    z.left = l;
    z.right = r;
    z.top = t;
    z.bottom = b;
    z.url = url;
    z.acct = acct;
    z.pass = pass;
    return z;
}

Layout makeLayout(int rows, int cols, const QList<LayoutZone> &zones)
{
    Layout layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.zones = zones;
    return layout;
}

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

QString storeService()
{
    return QCoreApplication::organizationName() + QLatin1Char('/')
        + QCoreApplication::applicationName();
}

QString storeKey(int index)
{
    return QStringLiteral("layout zone %1").arg(index);
}

// What the desktop's store holds for a zone, read with its own tool;
// a null string when it holds nothing.
QString storedSecret(int index)
{
    QProcess p;
    p.start("secret-tool", {"lookup", "server", storeService(), "user", storeKey(index)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

void clearStore()
{
    QProcess p;
    p.start("secret-tool", {"clear", "server", storeService()});
    p.waitForFinished(10000);
}

bool storeOnBus()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QProcess p;
    p.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                          "string:org.freedesktop.secrets"});
    return p.waitForFinished(10000) && p.exitCode() == 0;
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
        QTest::newRow("values kept unvalidated")
            << makeLayout(0, 7, {zone(5, 2, -1, 99, "not a url", "a", "p-unvalidated")});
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
            << QByteArray("[General]\nlayout_Rows=abc\nlayout_Cols=2\nzones\\size=2\n"
                          "zones\\1\\left=1\nzones\\1\\right=x\nzones\\1\\url=srt://h:1\n"
                          "zones\\2\\top=1\nzones\\2\\bottom=1\n")
            << 0 << 2 << QStringList({"1,0,0,0|srt://h:1||", "0,0,1,1|||"});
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
        getLayout(layout);
        QCOMPARE(layout.rows, rows);
        QCOMPARE(layout.cols, cols);
        QCOMPARE(zoneTexts(layout), zones);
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
            {zone(0, 0, 0, 0), zone(1, 1, 0, 0, "srt://10.1.1.1:9000?streamid=a&b", "ann", "p<w>\""),
             zone(0, 0, 1, 1), zone(1, 1, 1, 1)});
        QCOMPARE(saveLayoutFile(path, layout), LAYOUT_FILE_OK);
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Layout rows=\"2\" cols=\"2\">\n"
            "    <zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"\" acct=\"\" pass=\"\"/>\n"
            "    <zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" "
            "url=\"srt://10.1.1.1:9000?streamid=a&amp;b\" acct=\"ann\" pass=\"p&lt;w&gt;&quot;\"/>\n"
            "    <zone left=\"0\" right=\"0\" top=\"1\" bottom=\"1\" url=\"\" acct=\"\" pass=\"\"/>\n"
            "    <zone left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" url=\"\" acct=\"\" pass=\"\"/>\n"
            "</Layout>\n";
        QCOMPARE(readAll(path), expected);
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
                          {zone(0, 40, 0, 30, "srt://[::1]:9000/x?streamid=ü&r=1", "ä'\"<>&", "\t p\n"),
                           zone(41, 62, 31, 62, "srt://h:2", "user two", "pässwörd ✓")});
        QTest::newRow("no zones") << makeLayout(5, 7, {});
    }

    void exportThenImportReproducesTheWall()
    {
        QFETCH(Layout, layout);
        const QString path = m_files.filePath("round.xml");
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
            saveLayoutFile(path, makeLayout(1, 1, {zone(0, 0, 0, 0, "srt://h:1", "u", "secret")}));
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

    void import_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QStringList>("zones");

        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        QTest::newRow("empty file") << QByteArray() << int(LAYOUT_FILE_LOAD_FAILED) << 0 << 0
                                    << QStringList();
        QTest::newRow("not xml") << QByteArray("hello world") << int(LAYOUT_FILE_LOAD_FAILED) << 0
                                 << 0 << QStringList();
        QTest::newRow("declaration only") << head << int(LAYOUT_FILE_LOAD_FAILED) << 0 << 0
                                          << QStringList();
        QTest::newRow("root in lower case")
            << head + "<layout rows=\"2\" cols=\"2\"><zone left=\"0\" right=\"0\" top=\"0\" "
                      "bottom=\"0\"/></layout>"
            << int(LAYOUT_FILE_INVALID_FORMAT) << 0 << 0 << QStringList();
        QTest::newRow("rows 64") << head + "<Layout rows=\"64\" cols=\"2\"/>"
                                 << int(LAYOUT_FILE_INVALID_FORMAT) << 0 << 0 << QStringList();
        QTest::newRow("cols 64") << head + "<Layout rows=\"2\" cols=\"64\"/>"
                                 << int(LAYOUT_FILE_INVALID_FORMAT) << 0 << 0 << QStringList();
        QTest::newRow("rows -1") << head + "<Layout rows=\"-1\" cols=\"2\"/>"
                                 << int(LAYOUT_FILE_INVALID_FORMAT) << 0 << 0 << QStringList();
        QTest::newRow("63 x 63")
            << head + "<Layout rows=\"63\" cols=\"63\"><zone left=\"62\" right=\"62\" top=\"0\" "
                      "bottom=\"62\" url=\"u\"/></Layout>"
            << int(LAYOUT_FILE_OK) << 63 << 63 << QStringList({"62,62,0,62|u||"});
        QTest::newRow("rows abc: no zone fits")
            << head + "<Layout rows=\"abc\" cols=\"2\"><zone left=\"0\" right=\"0\" top=\"0\" "
                      "bottom=\"0\"/></Layout>"
            << int(LAYOUT_FILE_OK) << 0 << 2 << QStringList();
        QTest::newRow("rows beyond 32 bits")
            << head + "<Layout rows=\"4294967298\" cols=\"2\"/>" << int(LAYOUT_FILE_OK) << 0 << 2
            << QStringList();
        QTest::newRow("zones out of range dropped")
            << head + "<Layout rows=\"2\" cols=\"3\">"
                      "<zone left=\"1\" right=\"0\" top=\"0\" bottom=\"0\" url=\"a\"/>"
                      "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"2\" url=\"b\"/>"
                      "<zone left=\"0\" right=\"3\" top=\"0\" bottom=\"0\" url=\"c\"/>"
                      "<zone left=\"-1\" right=\"0\" top=\"0\" bottom=\"0\" url=\"d\"/>"
                      "<zone left=\"0\" right=\"2\" top=\"1\" bottom=\"1\" url=\"e\" acct=\"f\" "
                      "pass=\"g\"/>"
                      "<zone left=\"x\" right=\"0\" top=\"0\" bottom=\"0\" url=\"h\"/>"
                      "</Layout>"
            << int(LAYOUT_FILE_OK) << 2 << 3 << QStringList({"0,2,1,1|e|f|g", "0,0,0,0|h||"});
        QTest::newRow("other elements and nested ones skipped")
            << head + "<Layout rows=\"2\" cols=\"2\"><note>text<zone left=\"1\" right=\"1\" "
                      "top=\"1\" bottom=\"1\" url=\"nested\"/></note>"
                      "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"a\">"
                      "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" url=\"inner\"/>text"
                      "</zone><Zone left=\"1\" right=\"1\" top=\"1\" bottom=\"1\"/></Layout>"
            << int(LAYOUT_FILE_OK) << 2 << 2 << QStringList({"0,0,0,0|a||"});
        QTest::newRow("cut in the zone list")
            << head + "<Layout rows=\"2\" cols=\"2\">\n"
                      "    <zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"a\"/>\n"
                      "    <zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" url=\"b\"/>\n"
                      "    <zone left=\"0\" right=\"0\" to"
            << int(LAYOUT_FILE_OK) << 2 << 2 << QStringList({"0,0,0,0|a||", "1,1,0,0|b||"});
        QTest::newRow("xml error after the root")
            << head + "<Layout rows=\"1\" cols=\"2\"><zone left=\"0\" right=\"0\" top=\"0\" "
                      "bottom=\"0\"/><zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\"></bad>"
                      "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\"/></Layout>"
            << int(LAYOUT_FILE_OK) << 1 << 2 << QStringList({"0,0,0,0|||", "1,1,0,0|||"});
    }

    void import()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, result);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QStringList, zones);

        const QString path = m_files.filePath("import.xml");
        QVERIFY(writeAll(path, content));
        Layout layout;
        QCOMPARE(int(loadLayoutFile(path, layout)), result);
        QCOMPARE(layout.rows, rows);
        QCOMPARE(layout.cols, cols);
        QCOMPARE(zoneTexts(layout), zones);
    }

    void importMissingFile()
    {
        Layout layout;
        QCOMPARE(loadLayoutFile(m_files.filePath("missing.xml"), layout), LAYOUT_FILE_LOAD_FAILED);
        QCOMPARE(loadLayoutFile(m_files.path(), layout), LAYOUT_FILE_LOAD_FAILED);
        QVERIFY(layout.zones.isEmpty());
    }

    // A file cut at any byte yields a failure or the zones before the cut,
    // never more and never anything else.
    void importCutAtEveryByte()
    {
        const Layout full = makeLayout(
            3, 3,
            {zone(0, 1, 0, 1, "srt://h:1?streamid=ä", "u1", "p&1"), zone(2, 2, 0, 0, "srt://h:2"),
             zone(2, 2, 1, 1), zone(0, 0, 2, 2, "x", "y", "z"), zone(1, 2, 2, 2)});
        const QString source = m_files.filePath("full.xml");
        QCOMPARE(saveLayoutFile(source, full), LAYOUT_FILE_OK);
        const QByteArray text = readAll(source);
        const QStringList all = zoneTexts(full);

        const QString path = m_files.filePath("cut.xml");
        for (int len = 0; len <= text.size(); ++len) {
            QVERIFY(writeAll(path, text.left(len)));
            Layout layout;
            const LayoutFileResult r = loadLayoutFile(path, layout);
            QVERIFY2(r == LAYOUT_FILE_OK || r == LAYOUT_FILE_LOAD_FAILED,
                     qPrintable(QString("length %1").arg(len)));
            const QStringList got = zoneTexts(layout);
            QVERIFY2(got == all.mid(0, got.size()), qPrintable(QString("length %1").arg(len)));
            if (r == LAYOUT_FILE_OK)
                QCOMPARE(layout.rows, 3);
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
