// SRT passphrases inside the saved layout's addresses: kept in the desktop's
// credential store, a placeholder in the settings file, the address as typed
// back at the next start. Runs inside scripts/test-env (unlocked
// gnome-keyring on a private session bus); the case without a store runs
// this program again as a child whose session bus points nowhere.
#include "layout_store.h"
#include "layout_test_support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

const char ORG[] = "lumarrolabs";
const char kSecret[] = "correct-horse-battery";
const char kOther[] = "second-secret-phrase";

using layouttest::clearStore;
using layouttest::storeLookup;
using layouttest::storeOnBus;

Layout oneZone(const QString &url, const QString &pass = QString())
{
    Layout l;
    l.rows = l.cols = 1;
    LayoutZone z;
    z.left = z.right = z.top = z.bottom = 0;
    z.url = url;
    z.pass = pass;
    l.zones << z;
    return l;
}

QByteArray settingsDump(const QString &dir)
{
    QByteArray dump;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            dump += f.readAll();
    }
    return dump;
}

// Child mode: save and read one zone without a reachable store; prints the
// address read back.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(ORG);
    QCoreApplication::setApplicationName(qEnvironmentVariable("PHRASE_CHILD_APP"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       qEnvironmentVariable("PHRASE_CHILD_CONFIG"));
    saveLayout(oneZone(qEnvironmentVariable("PHRASE_CHILD_URL")));
    Layout back;
    getLayout(back);
    printf("%s\n", back.zones.value(0).url.toUtf8().constData());
    return 0;
}

} // namespace

class TestLayoutPassphrase : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_pConfig = nullptr;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(ORG);
        QCoreApplication::setApplicationName(
            QStringLiteral("srtclient-phrase-test-%1").arg(QCoreApplication::applicationPid()));
    }
    void init()
    {
        m_pConfig = new QTemporaryDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_pConfig->path());
    }
    void cleanup()
    {
        delete m_pConfig;
        if (storeOnBus())
            clearStore();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("saved");
        const QString base = "srt://192.0.2.1:9000";
        QTest::newRow("no passphrase") << base + "?latency=200&streamid=cam1"
                                       << base + "?latency=200&streamid=cam1";
        QTest::newRow("option") << base + "?passphrase=" + kSecret + "&streamid=cam1"
                                << base + "?passphrase=********&streamid=cam1";
        QTest::newRow("in the stream id") << base + "?streamid=cam1&passphrase=" + kSecret
                                          << base + "?streamid=cam1&passphrase=********";
        QTest::newRow("two, the last empty")
            << base + "?passphrase=" + kOther + "&latency=1&passphrase=&streamid=x"
            << base + "?passphrase=********&latency=1&passphrase=********&streamid=x";
        QTest::newRow("user information")
            << "srt://cam:" + QString(kOther) + "@192.0.2.1:9000?streamid=cam1"
            << "srt://cam:********@192.0.2.1:9000?streamid=cam1";
        QTest::newRow("user information and passphrase")
            << "srt://cam:" + QString(kOther) + "@192.0.2.1:9000?passphrase=" + kSecret
            << "srt://cam:********@192.0.2.1:9000?passphrase=********";
        QTest::newRow("user name alone") << "srt://cam@192.0.2.1:9000" << "srt://cam@192.0.2.1:9000";
        QTest::newRow("value equal to the placeholder")
            << base + "?passphrase=********&x=" + "&passphrase=" + kSecret
            << base + "?passphrase=********&x=&passphrase=********";
    }

    // The settings file holds the placeholder only; the next read gives the
    // address back exactly as typed, the zone password beside it.
    void roundTrip()
    {
        if (!storeOnBus())
            QSKIP("no credential store on the session bus (run under scripts/test-env)");
        QFETCH(QString, url);
        QFETCH(QString, saved);
        saveLayout(oneZone(url, "zone-pw"));
        const QByteArray dump = settingsDump(m_pConfig->path());
        QVERIFY(!dump.contains(kSecret));
        QVERIFY(!dump.contains(kOther));
        QVERIFY(!dump.contains("zone-pw"));
        QCOMPARE(QSettings().value("zones/1/url").toString(), saved);

        Layout back;
        getLayout(back);
        QCOMPARE(back.zones.size(), 1);
        QCOMPARE(back.zones[0].url, url);
        QCOMPARE(back.zones[0].pass, QString("zone-pw"));
        const bool hasPhrase = url != saved;
        QCOMPARE(storeLookup("layout zone 0 passphrase").isEmpty(), !hasPhrase);
    }

    // A later layout without the passphrase leaves nothing in the store.
    void replacedLayoutDropsStoredPassphrase()
    {
        if (!storeOnBus())
            QSKIP("no credential store on the session bus (run under scripts/test-env)");
        saveLayout(oneZone(QString("srt://h:1?passphrase=") + kSecret));
        QVERIFY(storeLookup("layout zone 0 passphrase").contains(kSecret));
        saveLayout(oneZone("srt://h:1?latency=20"));
        QVERIFY(storeLookup("layout zone 0 passphrase").isEmpty());
        Layout back;
        getLayout(back);
        QCOMPARE(back.zones.value(0).url, QString("srt://h:1?latency=20"));
    }

    // Without a store the passphrase is not saved at all, not in the clear.
    void noStoreKeepsNoPlaceholder()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PHRASE_CHILD", "1");
        env.insert("PHRASE_CHILD_APP", QCoreApplication::applicationName());
        env.insert("PHRASE_CHILD_CONFIG", m_pConfig->path());
        env.insert("PHRASE_CHILD_URL", QString("srt://h:1?passphrase=") + kSecret);
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_pConfig->filePath("no-bus"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(p.waitForFinished(90000));
        QCOMPARE(p.exitCode(), 0);
        // Neither the secret nor a placeholder for it: the address goes
        // without it, and the user types it again.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString("srt://h:1"));
        QVERIFY(!settingsDump(m_pConfig->path()).contains("****"));
        QVERIFY(!settingsDump(m_pConfig->path()).contains(kSecret));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("PHRASE_CHILD"))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestLayoutPassphrase test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_layout_passphrase.moc"
