// The srtclient program itself, started as a user starts it: its settings
// land in the application's own store, its log in the user's state folder,
// the demo address plays, closing the window through the window manager
// saves the wall, the next start plays the saved stream again, the usual
// signals end it (also while its sound server does not answer), its
// command line answers and refuses as documented, and
// the program installed into a prefix of its own starts from its desktop
// entry with an address and plays it.

#include "srt_test_listener.h"
#include "stalled_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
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

// A session bus configuration in dir listening on address, whose only
// service is a secret service that is started on the first call and never
// comes up: the call stays unanswered for a minute.
bool writeSilentSecretsBus(const QString &dir, const QString &address)
{
    QFile service(dir + "/org.freedesktop.secrets.service");
    QFile conf(dir + "/bus.conf");
    if (!service.open(QIODevice::WriteOnly) || !conf.open(QIODevice::WriteOnly))
        return false;
    service.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 60\n");
    conf.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>%1</listen>"
                       "<servicedir>%2</servicedir>"
                       "<limit name=\"service_start_timeout\">60000</limit>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(address, dir)
                   .toUtf8());
    return service.error() == QFile::NoError && conf.error() == QFile::NoError;
}

// The sound server's streams of process pid.
int sinkInputsOf(qint64 pid)
{
    QProcess p;
    p.start("pactl", {"list", "sink-inputs"});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    const QString prop = QString("application.process.id = \"%1\"").arg(pid);
    return QString::fromUtf8(p.readAllStandardOutput()).count(prop);
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;
    QTemporaryDir m_work;
    QTemporaryDir m_state;

    QStringList logFiles() const
    {
        return QDir(m_state.path() + "/srtclient").entryList({"srtclient-*.log"}, QDir::Files);
    }

    void startProgram(QProcess &program, const QString &demo, const QStringList &args = {},
                      const QString &binary = SRTCLIENT_PROGRAM,
                      const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment())
    {
        QProcessEnvironment env = base;
        env.insert("XDG_CONFIG_HOME", m_config.path());
        env.insert("XDG_STATE_HOME", m_state.path());
        if (demo.isEmpty())
            env.remove("SRTCLIENT_DEMO_URL");
        else
            env.insert("SRTCLIENT_DEMO_URL", demo);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(m_work.path());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(binary, args);
        QVERIFY(program.waitForStarted(10000));
    }

    // What the program's log files say, all of them.
    QString logText() const
    {
        QString text;
        for (const QString &name : logFiles()) {
            QFile f(m_state.path() + "/srtclient/" + name);
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    // Waits up to ms for the program to end after its window was asked to
    // close. When it has not, says what it is doing before the case fails:
    // every thread's stack and the end of its log, which go with the test's
    // temporary folders otherwise.
    bool endsAfterClose(QProcess &program, int ms)
    {
        if (program.waitForFinished(ms))
            return true;
        QProcess gdb;
        gdb.start("gdb", {"-p", QString::number(program.processId()), "-batch", "-ex",
                          "thread apply all bt"});
        if (gdb.waitForFinished(60000))
            qWarning("the program's threads:\n%s", gdb.readAllStandardOutput().constData());
        qWarning("the end of its log:\n%s", qPrintable(logText().right(6000)));
        return false;
    }

    // A saved wall of `cols` columns, urls[i] in cell i (row by row), for
    // the next start to restore.
    void saveWall(int cols, const QStringList &urls)
    {
        QDir().mkpath(m_config.path() + "/lumarrolabs");
        QSettings conf(m_config.path() + "/lumarrolabs/srtclient.conf", QSettings::IniFormat);
        conf.clear();
        conf.setValue("layout_Rows", (int(urls.size()) + cols - 1) / cols);
        conf.setValue("layout_Cols", cols);
        conf.beginWriteArray("zones");
        for (int i = 0; i < urls.size(); ++i) {
            conf.setArrayIndex(i);
            conf.setValue("left", i % cols);
            conf.setValue("right", i % cols);
            conf.setValue("top", i / cols);
            conf.setValue("bottom", i / cols);
            conf.setValue("url", urls[i]);
            conf.setValue("acct", QString());
        }
        conf.endArray();
    }

    // Runs the program to its end with `args`; its exit code and output.
    int runToEnd(const QStringList &args, QByteArray *out, QByteArray *err)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_config.path());
        env.insert("XDG_STATE_HOME", m_state.path());
        p.setProcessEnvironment(env);
        p.start(SRTCLIENT_PROGRAM, args);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    // A wall saved by an earlier case would keep its playing cells.
    void init() { QFile::remove(m_config.path() + "/lumarrolabs/srtclient.conf"); }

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
        // The log goes to the user's state folder, not the working one.
        QCOMPARE(logFiles().size(), 1);
        QVERIFY(QDir(m_work.path()).entryList({"*.log"}, QDir::Files).isEmpty());
        QTest::qWait(1500); // let a few pictures through

        // Alt+F4: the window manager asks the window to close.
        // --sync: on a busy machine the window manager may take a while to
        // hand the focus over, and a key pressed before that goes elsewhere.
        xdotool({"windowactivate", "--sync", QString::number(window)});
        xdotool({"key", "alt+F4"});
        QVERIFY2(endsAfterClose(first, 15000), "the program did not end after its window closed");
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
    // connect timeout of a minute), failing and reconnecting. The bound is
    // far from the minute a close waiting for the connect would take, and
    // leaves a loaded machine the seconds its ordinary close takes; the
    // figure itself is printed.
    void closeEndsSoonInEveryState()
    {
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        SilentUdpPort silent;
        QVERIFY(silent.port() > 0);
        const int silentPort = silent.port();

        const QStringList urls = {
            QString("srt://127.0.0.1:%1?streamid=a").arg(source.port()),
            QString("srt://127.0.0.1:%1?conntimeo=60000").arg(silentPort),
            QString("srt://127.0.0.1:%1?streamid=b").arg(source.port()),
            QString("srt://127.0.0.1:%1?conntimeo=500").arg(silentPort),
        };
        saveWall(2, urls);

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
        QVERIFY2(endsAfterClose(program, 15000), "the program did not end after its window closed");
        const qint64 took = closing.elapsed();
        qInfo("the program ended %lld ms after the close key", took);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(took < 12000, qPrintable(QString("the program took %1 ms to end").arg(took)));
    }

    // The program ends as asked while the sound server does not answer
    // (stopped), with two cells playing sound into it: nothing at the end
    // may wait for the server without a bound. The bound catches a hang
    // (the end waited until the server came back) and leaves a loaded
    // machine its ordinary close; the figure itself is printed.
    void endsWhileSoundServerStalled_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("window closed") << true;
        QTest::newRow("SIGTERM") << false;
    }

    void endsWhileSoundServerStalled()
    {
        QFETCH(bool, closeWindow);
        const pid_t server = StalledServer::ownServer();
        if (server <= 0)
            QSKIP("needs a sound server of its own that it may stop (PRIVATE_PULSE_PID)");
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        source.setLoop(true);
        const QString url = QString("srt://127.0.0.1:%1?streamid=").arg(source.port());
        saveWall(2, {url + "left", url + "right"});

        QProcess program;
        startProgram(program, QString());
        QVERIFY(source.waitForConnections(2, 20000));
        const qulonglong window = findWindow(20000);
        QVERIFY(window != 0);
        QTRY_VERIFY2_WITH_TIMEOUT(sinkInputsOf(program.processId()) == 2,
                                  "the two cells' sound did not reach the sound server", 20000);
        if (closeWindow)
            xdotool({"windowactivate", "--sync", QString::number(window)});

        // Stopped, the server takes no more sound: the cells give their
        // outputs up and open new ones, whose start waits for the server.
        const char *reopening = "opening a new one";
        const int reopened = logText().count(reopening);
        StalledServer stall(server);
        QVERIFY(stall.stopped());
        QTRY_VERIFY2_WITH_TIMEOUT(logText().count(reopening) > reopened,
                                  "no cell gave its stalled output up", 10000);
        QTest::qWait(200);
        QElapsedTimer ending;
        ending.start();
        if (closeWindow)
            xdotool({"key", "alt+F4"});
        else
            ::kill(program.processId(), SIGTERM);
        const bool ended = program.waitForFinished(5000);
        const qint64 took = ending.elapsed();
        stall.resume();
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        qInfo("the program ended %lld ms after it was asked to", took);
        QVERIFY2(ended, "the program waited for the stalled sound server to end");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "srtclient 2.3\n" << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--layout <FILE>" << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "srtclient: Unknown option 'bogus'.";
        QTest::newRow("no srt address") << QStringList{"http://example.org/x"} << 2 << ""
                                        << "srtclient: 'http://example.org/x' is no srt:// address";
        QTest::newRow("missing layout file") << QStringList{"--layout", "/nonexistent/l.xml"} << 2
                                             << "" << "no layout file '/nonexistent/l.xml'";
        QTest::newRow("layout without a file") << QStringList{"--layout"} << 2 << ""
                                               << "Missing value after '--layout'.";
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QByteArray o, e;
        QCOMPARE(runToEnd(args, &o, &e), exitCode);
        QVERIFY2(QString::fromUtf8(o).contains(out), o.constData());
        QVERIFY2(QString::fromUtf8(e).contains(err), e.constData());
        QVERIFY(findWindow(500) == 0);
    }

    // Addresses on the command line go into the free cells of the restored
    // wall; a layout file given with --layout comes first.
    void addressesIntoFreeCells()
    {
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString base = QString("srt://127.0.0.1:%1?streamid=").arg(source.port());
        const QString layout = m_work.path() + "/wall.xml";
        QFile f(layout);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("<Layout rows=\"1\" cols=\"3\"><zone left=\"0\" right=\"0\" top=\"0\" "
                 "bottom=\"0\" url=\"" + base + "from-file\"/><zone left=\"1\" right=\"1\" "
                 "top=\"0\" bottom=\"0\"/><zone left=\"2\" right=\"2\" top=\"0\" "
                 "bottom=\"0\"/></Layout>").toUtf8());
        f.close();

        QProcess program;
        startProgram(program, QString(), {"--layout", layout, base + "arg-1", base + "arg-2"});
        const bool three = source.waitForConnections(3, 20000);
        std::vector<std::string> ids = source.streamIds();
        QString seen;
        for (const std::string &id : ids)
            seen += QString::fromStdString(id) + " ";
        QVERIFY2(three, qPrintable(seen));
        std::sort(ids.begin(), ids.end());
        QCOMPARE(QString::fromStdString(ids[0] + " " + ids[1] + " " + ids[2]),
                 QString("arg-1 arg-2 from-file"));
        const qulonglong window = findWindow(20000);
        QVERIFY(window != 0);
        xdotool({"windowactivate", "--sync", QString::number(window)});
        xdotool({"key", "alt+F4"});
        QVERIFY(endsAfterClose(program, 15000));
        QFile conf(m_config.path() + "/lumarrolabs/srtclient.conf");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray stored = conf.readAll();
        QVERIFY(stored.contains("from-file") && stored.contains("arg-1") && stored.contains("arg-2"));
    }

    // Installed into a prefix of its own, started from its desktop entry with
    // an address as a desktop would (%U), the program plays it, with its
    // style sheet and translation read from <prefix>/share/srtclient.
    void installedProgramFromDesktopEntry()
    {
        QTemporaryDir prefix;
        QProcess install;
        install.start(CMAKE_COMMAND, {"--install", SRTCLIENT_BUILD_DIR, "--prefix", prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QCOMPARE(install.exitCode(), 0);
        for (const char *file :
             {"bin/srtclient", "share/srtclient/SrtClient.css", "share/srtclient/srtclient_zh.qm",
              "share/applications/com.lumarrolabs.srtclient.desktop",
              "share/metainfo/com.lumarrolabs.srtclient.metainfo.xml",
              "share/icons/hicolor/48x48/apps/com.lumarrolabs.srtclient.png",
              "share/icons/hicolor/256x256/apps/com.lumarrolabs.srtclient.png"})
            QVERIFY2(QFile::exists(prefix.path() + "/" + file), file);

        QFile entry(prefix.path() + "/share/applications/com.lumarrolabs.srtclient.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.contains("MimeType=x-scheme-handler/srt;"));
        const QRegularExpressionMatch exec =
            QRegularExpression("^Exec=(\\S+) %U$", QRegularExpression::MultilineOption).match(text);
        QVERIFY2(exec.hasMatch(), qPrintable(text));

        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        source.setLoop(true);
        const QString url = QString("srt://127.0.0.1:%1?streamid=desktop").arg(source.port());
        // The entry names the program; the desktop finds it on its PATH.
        const QString binary = prefix.path() + "/bin/" + exec.captured(1);
        QProcess program;
        startProgram(program, QString(), {url}, binary);
        QVERIFY(source.waitForConnection(20000));
        QCOMPARE(QString::fromStdString(source.lastStreamId()), QString("desktop"));
        QVERIFY(findWindow(20000) != 0);
        QTest::qWait(3000); // playing holds the connection: no new call
        QCOMPARE(source.connectionCount(), 1);
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(program.processId(), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(logFiles().size() >= 1, true);
    }

    // Only the last ten log files stay in the log folder.
    void logFilesKept()
    {
        const QString dir = m_state.path() + "/srtclient";
        QDir().mkpath(dir);
        for (int i = 0; i < 12; ++i) {
            QFile f(dir + QString("/srtclient-20200101_0000%1.log").arg(i, 2, 10, QChar('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile other(dir + "/notes.txt");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QProcess program;
        startProgram(program, QString());
        QVERIFY(findWindow(20000) != 0);
        ::kill(program.processId(), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        const QStringList logs = logFiles();
        QCOMPARE(logs.size(), 10);
        QVERIFY(!logs.contains("srtclient-20200101_000002.log"));
        QVERIFY(logs.contains("srtclient-20200101_000011.log"));
        QVERIFY(QFile::exists(dir + "/notes.txt"));
    }

    // A desktop without a keyring (a session bus whose secret service never
    // answers, or no bus at all): the passphrase typed into an address plays
    // for the session, the program still ends at once, and neither the
    // secret nor a placeholder for it is kept in the settings. The bus starts
    // the service on the first call and keeps that call waiting for a minute:
    // a close that waited for the store's answer would take that minute (or
    // the 20 s the store was once given), far beyond the bound, which leaves
    // a loaded machine the seconds its ordinary close takes. The figure
    // itself is printed.
    void withoutKeyring_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::newRow("bus whose secret service never answers") << true;
        QTest::newRow("no bus") << false;
    }

    void withoutKeyring()
    {
        QFETCH(bool, bus);
        QDir(m_config.path()).removeRecursively();
        QTemporaryDir busDir;
        const QString address = "unix:path=" + busDir.path() + "/bus";
        QProcess daemon;
        if (bus) {
            QVERIFY(writeSilentSecretsBus(busDir.path(), address));
            daemon.start("dbus-daemon", {"--config-file=" + busDir.path() + "/bus.conf",
                                         "--nofork", "--nopidfile"});
            QVERIFY(daemon.waitForStarted(5000));
            QTRY_VERIFY(QFile::exists(busDir.path() + "/bus"));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);

        const std::string secret = "no-keyring-secret-42";
        SrtTestListener source;
        source.setPassphrase(secret);
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString demo = QString("srt://127.0.0.1:%1?streamid=k&passphrase=%2")
                                 .arg(source.port())
                                 .arg(QString::fromStdString(secret));
        QProcess program;
        startProgram(program, demo, {}, SRTCLIENT_PROGRAM, env);
        QVERIFY(source.waitForConnection(20000));
        QVERIFY(findWindow(20000) != 0);
        QTest::qWait(1000);
        QCOMPARE(source.rejectedCount(), 0);

        QElapsedTimer closing;
        closing.start();
        ::kill(program.processId(), SIGTERM);
        QVERIFY2(program.waitForFinished(15000), "the program did not end");
        const qint64 took = closing.elapsed();
        qInfo("ended %lld ms after SIGTERM", took);
        QVERIFY2(took < 12000, qPrintable(QString("took %1 ms").arg(took)));
        QCOMPARE(program.exitCode(), 0);

        QFile conf(m_config.path() + "/lumarrolabs/srtclient.conf");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray saved = conf.readAll();
        QVERIFY(saved.contains("streamid=k"));
        QVERIFY2(!saved.contains("passphrase") && !saved.contains("***")
                     && !saved.contains(QByteArray::fromStdString(secret)),
                 saved.constData());
        if (bus) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
    }

    // kill -TERM (and Ctrl+C) end the program like a close of its window:
    // the wall is saved, and the next start plays it again.
    void terminationSavesTheWall_data()
    {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void terminationSavesTheWall()
    {
        QFETCH(int, signo);
        QDir(m_config.path()).removeRecursively();
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString demo = QString("srt://127.0.0.1:%1?streamid=sig%2").arg(source.port()).arg(signo);

        QProcess first;
        startProgram(first, demo);
        QVERIFY(source.waitForConnection(20000));
        QVERIFY(findWindow(20000) != 0);
        QTest::qWait(1000);
        ::kill(first.processId(), signo);
        QVERIFY2(first.waitForFinished(10000), "the signal did not end the program");
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QFile conf(m_config.path() + "/lumarrolabs/srtclient.conf");
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY(conf.readAll().contains(QString("streamid=sig%1").arg(signo).toUtf8()));

        const int callers = source.connectionCount();
        QProcess second;
        startProgram(second, QString());
        QVERIFY(source.waitForConnections(callers + 1, 20000));
        QCOMPARE(QString::fromStdString(source.lastStreamId()), QString("sig%1").arg(signo));
        QVERIFY(findWindow(20000) != 0);
        ::kill(second.processId(), SIGTERM);
        QVERIFY2(second.waitForFinished(10000), "SIGTERM did not end the program");
    }
};

QTEST_GUILESS_MAIN(TestProgram)

#include "tst_program.moc"
