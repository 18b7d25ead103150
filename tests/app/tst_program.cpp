// The srtclient program itself, started as a user starts it: its settings
// land in the application's own store, the demo address plays, closing the
// window through the window manager saves the wall, the next start plays the
// saved stream again, and the usual signals end it.

#include "srt_test_listener.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

const QString TITLE = "Lumarro srt client V2.3";

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The X window of the program's main window, or 0 once `ms` have passed.
qulonglong findWindow(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const QStringList ids = xdotool({"search", "--onlyvisible", "--name", "^" + TITLE + "$"})
                                    .split('\n', Qt::SkipEmptyParts);
        if (!ids.isEmpty())
            return ids.last().toULongLong();
        QTest::qWait(200);
    }
    return 0;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;
    QTemporaryDir m_work;

    void startProgram(QProcess &program, const QString &demo)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_config.path());
        if (demo.isEmpty())
            env.remove("SRTCLIENT_DEMO_URL");
        else
            env.insert("SRTCLIENT_DEMO_URL", demo);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(m_work.path());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(SRTCLIENT_PROGRAM, {});
        QVERIFY(program.waitForStarted(10000));
    }

private slots:
    void demoCloseAndNextStart()
    {
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString demo = QString("srt://127.0.0.1:%1?streamid=demo").arg(source.port());

        QProcess first;
        startProgram(first, demo);
        QVERIFY(source.waitForConnection(20000));
        QCOMPARE(QString::fromStdString(source.lastStreamId()), QString("demo"));
        const qulonglong window = findWindow(20000);
        QVERIFY(window != 0);
        // Shown maximised: as wide as the screen.
        const QString geometry = xdotool({"getwindowgeometry", QString::number(window)});
        QVERIFY2(geometry.contains("1920x"), qPrintable(geometry));
        QCOMPARE(QDir(m_work.path()).entryList({"srtclient-*.log"}, QDir::Files).size(), 1);
        QTest::qWait(1500); // let a few pictures through

        // Alt+F4: the window manager asks the window to close.
        // --sync: on a busy machine the window manager may take a while to
        // hand the focus over, and a key pressed before that goes elsewhere.
        xdotool({"windowactivate", "--sync", QString::number(window)});
        xdotool({"key", "alt+F4"});
        QVERIFY2(first.waitForFinished(15000), "the program did not end after its window closed");
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(source.waitForDisconnect(10000));

        // The wall went into the application's own settings store.
        QFile conf(m_config.path() + "/lumarrolabs/srtclient.conf");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY(conf.readAll().contains("streamid=demo"));

        // The next start, without the demo variable, plays the saved cell.
        const int callers = source.connectionCount();
        QProcess second;
        startProgram(second, QString());
        QVERIFY(source.waitForConnections(callers + 1, 20000));
        QCOMPARE(QString::fromStdString(source.lastStreamId()), QString("demo"));
        QVERIFY(findWindow(20000) != 0);

        ::kill(second.processId(), SIGTERM);
        QVERIFY2(second.waitForFinished(10000), "SIGTERM did not end the program");
    }

    // Closing the window ends the program at once whatever its cells are
    // doing: playing, connecting to a peer that never answers (with a
    // connect timeout of 20 s), failing and reconnecting. The bound is far
    // from the 20 s a close waiting for the connect took; the figure itself
    // is printed.
    void closeEndsSoonInEveryState()
    {
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        SilentUdpPort silent;
        QVERIFY(silent.port() > 0);
        const int silentPort = silent.port();

        const QStringList urls = {
            QString("srt://127.0.0.1:%1?streamid=a").arg(source.port()),
            QString("srt://127.0.0.1:%1?conntimeo=20000").arg(silentPort),
            QString("srt://127.0.0.1:%1?streamid=b").arg(source.port()),
            QString("srt://127.0.0.1:%1?conntimeo=500").arg(silentPort),
        };
        {
            QDir().mkpath(m_config.path() + "/lumarrolabs");
            QSettings conf(m_config.path() + "/lumarrolabs/srtclient.conf", QSettings::IniFormat);
            conf.clear();
            conf.setValue("layout_Rows", 2);
            conf.setValue("layout_Cols", 2);
            conf.beginWriteArray("zones");
            for (int i = 0; i < urls.size(); ++i) {
                conf.setArrayIndex(i);
                conf.setValue("left", i % 2);
                conf.setValue("right", i % 2);
                conf.setValue("top", i / 2);
                conf.setValue("bottom", i / 2);
                conf.setValue("url", urls[i]);
                conf.setValue("acct", QString());
            }
            conf.endArray();
        }

        QProcess program;
        startProgram(program, QString());
        QVERIFY(source.waitForConnections(2, 20000));
        const qulonglong window = findWindow(20000);
        QVERIFY(window != 0);
        QTest::qWait(2500); // pictures flow, one cell connects, one has failed and retries

        xdotool({"windowactivate", "--sync", QString::number(window)});
        QElapsedTimer closing;
        closing.start();
        xdotool({"key", "alt+F4"});
        QVERIFY2(program.waitForFinished(15000), "the program did not end after its window closed");
        const qint64 took = closing.elapsed();
        qInfo("the program ended %lld ms after the close key", took);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(took < 5000, qPrintable(QString("the program took %1 ms to end").arg(took)));
    }

    void interruptEnds()
    {
        QProcess program;
        startProgram(program, QString());
        QVERIFY(findWindow(20000) != 0);
        ::kill(program.processId(), SIGINT);
        QVERIFY2(program.waitForFinished(10000), "SIGINT did not end the program");
    }
};

QTEST_GUILESS_MAIN(TestProgram)

#include "tst_program.moc"
