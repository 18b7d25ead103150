// The monitoring wall with real streams: a cell that listens and plays
// whoever calls it (ffmpeg, then GStreamer after the first one left); cell
// names as captions over the picture, kept by the saved wall and by layout
// files. Read back from the screen and the sound sink.

#include "CellAlarms.h"
#include "CellMarks.h"
#include "CellOverlay.h"
#include "FloatWidget.h"
#include "UMSlider.h"
#include "LevelMeter.h"
#include "SetMediaUri.h"
#include "SystemSetting.h"
#include "WallClock.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "layout_store.h"
#include "recent_addresses.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "sys_log.h"
#include "wall_test_util.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <signal.h>
#include <unistd.h>

using walltest::grabScreen;

namespace {

const char kSecret[] = "monitor-wall-secret";

struct Stage : walltest::CellWindow
{
    Stage() : CellWindow(QRect(100, 100, 642, 362)) {}
};

// A caller pipeline (sh -c) in a process group of its own, ended with it.
struct Caller
{
    QProcess process;
    explicit Caller(const QString &command)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setChildProcessModifier([] { setpgid(0, 0); });
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    }
    ~Caller() { stop(); }
    void stop()
    {
        const qint64 pid = process.processId();
        if (process.state() == QProcess::NotRunning || pid <= 0)
            return;
        kill(-pid_t(pid), SIGTERM);
        if (!process.waitForFinished(3000)) {
            kill(-pid_t(pid), SIGKILL);
            process.waitForFinished(3000);
        }
    }
};

QString media()
{
    return QString::fromStdString(mediaFile("h264_aac.ts"));
}

QString ffmpegCaller(int port, const QString &query)
{
    return QStringLiteral("ffmpeg -hide_banner -loglevel error -nostdin -re -stream_loop -1 -i '%1'"
                          " -c copy -f mpegts 'srt://127.0.0.1:%2?pkt_size=1316%3'")
        .arg(media())
        .arg(port)
        .arg(query);
}

QString gstCaller(int port, const QString &query)
{
    return QStringLiteral("ffmpeg -hide_banner -loglevel error -nostdin -re -stream_loop -1"
                          " -i '%1' -c copy -f mpegts - | gst-launch-1.0 -q fdsrc fd=0 !"
                          " tsparse alignment=7 ! srtsink uri='srt://127.0.0.1:%2?mode=caller%3'")
        .arg(media())
        .arg(port)
        .arg(query);
}

// RMS of the 1 kHz tone this process plays over ms, -1 without a sound stream.
double toneLevel(int ms)
{
    if (!waitEvents([] { return ownSinkInput() >= 0; }, 10000))
        return -1;
    QTest::qWait(500);
    double rms = 0, share = 0;
    analyseTone(captureOwnSound(ownSinkInput(), ms), 1000.0, &rms, &share);
    return share > 0.5 ? rms : 0;
}

// Light text on a black panel: a few per cent light pixels, most black.
bool isCaption(const QImage &img)
{
    return walltest::isLightTextOnDark(img, 180, 30, 0.02);
}

QRect localRect(const QWidget *of, const QWidget *window)
{
    return QRect(of->mapFromGlobal(window->geometry().topLeft()), window->size());
}

struct Source
{
    SrtTestListener listener;
    bool start() { return listener.start(mediaFile("h264_aac.ts")); }
    QString url() const { return walltest::srtUrl(listener.port()); }
};

// Share of the pixels along the picture's four edges (the border strips)
// that have colour c.
double borderShare(VideoSubWidget *surface, const QColor &c)
{
    const int b = CellMarks::kBorder;
    const QRect strips[] = {
        QRect(0, 0, surface->width(), b), QRect(0, surface->height() - b, surface->width(), b),
        QRect(0, 0, b, surface->height()), QRect(surface->width() - b, 0, b, surface->height())};
    int hit = 0, all = 0;
    for (const QRect &r : strips) {
        const QImage img = grabScreen(surface, r);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor p = img.pixelColor(x, y);
                hit += std::abs(p.red() - c.red()) < 30 && std::abs(p.green() - c.green()) < 30
                       && std::abs(p.blue() - c.blue()) < 30;
                all++;
            }
    }
    return all ? double(hit) / all : 0.0;
}

bool borderIs(VideoSubWidget *surface, AlarmKind kind)
{
    return borderShare(surface, CellAlarms::alarmColour(kind)) > 0.9;
}

// The tones among `freqs` this program sends to the sink: each of its sound
// streams (one per playing cell) read at the sink's monitor of that stream,
// as other test programs share the sink. A tone counts when it is loud and
// clean; `rms` (if given) gets each tone's level.
QSet<int> tonesHeard(const QList<int> &freqs, QMap<int, double> *rms = nullptr)
{
    QSet<int> heard;
    for (int input : ownSinkInputs()) {
        const QByteArray pcm = captureOwnSound(input, 1000);
        for (int hz : freqs) {
            double level = 0, share = 0;
            analyseTone(pcm, hz, &level, &share);
            if (level > 200 && share > 0.5) {
                heard << hz;
                if (rms)
                    (*rms)[hz] = level;
            }
        }
    }
    return heard;
}

// A change of volume reaches the sink after the output's buffer: listen
// again for up to about six seconds until the expected tones are heard.
bool hearOnly(const QSet<int> &expected, QString *got)
{
    QSet<int> heard;
    for (int i = 0; i < 5; ++i) {
        heard = tonesHeard({1000, 1500});
        if (heard == expected)
            return true;
        QTest::qWait(200);
    }
    QStringList names;
    for (int hz : heard)
        names << QString::number(hz);
    *got = QStringLiteral("heard: ") + names.join(QLatin1Char(' '));
    return false;
}

#define VERIFY_HEARD(...)                                                                          \
    do {                                                                                           \
        QString got_;                                                                              \
        QVERIFY2(hearOnly(QSet<int>{__VA_ARGS__}, &got_), qPrintable(got_));                       \
    } while (0)

// Share of the pixels of img within 40 of colour c in each component.
double colourShare(const QImage &img, const QColor &c)
{
    int hit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            hit += std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40
                   && std::abs(p.blue() - c.blue()) < 40;
        }
    const int all = img.width() * img.height();
    return all ? double(hit) / all : 0.0;
}

// A wall of two cells side by side, each playing its own source: 1 kHz on
// the left, 1.5 kHz on the right.
struct TwoTones : walltest::WallWindow
{
    SrtTestListener left, right;

    TwoTones() : WallWindow(QRect(60, 100, 1282, 362)) {}
    bool start()
    {
        if (!left.start(mediaFile("h264_aac.ts")) || !right.start(MONITOR_TONE_MEDIA))
            return false;
        QList<LayoutZone> zones;
        WidgetManager::addZone(zones, 0, 0, 0, 0);
        WidgetManager::addZone(zones, 1, 1, 0, 0);
        zones[0].url = walltest::srtUrl(left.port());
        zones[1].url = walltest::srtUrl(right.port());
        wall->setLayout(1, 2, zones, true);
        return ready() && walltest::waitCellPicture(cell(0), 10000) &&
               walltest::waitCellPicture(cell(1), 10000) &&
               waitEvents([] { return ownSinkInputs().size() == 2; }, 10000);
    }
    VideoWidget *cell(int i) const { return wall->getWidget(i); }
    // Presses the cell's level meter with the real pointer.
    bool pressMeter(int i)
    {
        QWidget *meter = cell(i)->getOverlay()->meterWindow();
        top.raise();
        return waitEvents([&] { return meter->isVisible(); }, 5000)
               && QTest::qWaitForWindowExposed(meter) && uitest::clickWidget(meter);
    }
};

QString readFile(const QString &path);

// Uses an address: the address dialog filled in and confirmed.
void useAddress(const QString &url, const QString &acct = QString(), const QString &pass = QString())
{
    SetMediaUri dialog(QString(), {}, {});
    dialog.findChild<QLineEdit *>(QStringLiteral("editUrl"))->setText(url);
    dialog.findChild<QLineEdit *>(QStringLiteral("editUser"))->setText(acct);
    dialog.findChild<QLineEdit *>(QStringLiteral("editPass"))->setText(pass);
    dialog.findChild<QPushButton *>(QStringLiteral("btnConfirm"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

QStringList offered(SetMediaUri &dialog)
{
    auto *list = dialog.findChild<QComboBox *>(QStringLiteral("cmbRecent"));
    QStringList items;
    for (int i = 0; list && i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

// Chooses entry `index` of the dialog's recent list with the real pointer.
bool chooseOffered(SetMediaUri &dialog, int index)
{
    auto *list = dialog.findChild<QComboBox *>(QStringLiteral("cmbRecent"));
    dialog.raise();
    if (!list || !uitest::clickWidget(list))
        return false;
    QAbstractItemView *view = list->view();
    if (!waitEvents([&] { return view->isVisible() && view->window()->windowHandle()
                                 && view->window()->windowHandle()->isExposed(); },
                    3000))
        return false;
    const QModelIndex item = list->model()->index(index, 0);
    view->scrollTo(item);
    QTest::qWait(150);
    const QRect r = view->visualRect(item);
    if (!uitest::clickAt(view->viewport()->mapToGlobal(r.center())))
        return false;
    return waitEvents([&] { return !view->isVisible(); }, 3000);
}

QString settingsText()
{
    QSettings settings;
    settings.sync();
    return readFile(settings.fileName());
}

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void listenerCell();
    void captionOverPicture();
    void nameInAddressDialog();
    void nameKeptBySavedWallAndFiles();
    void alarmsRaisedAndCleared();
    void lostHeldWhileReconnecting();
    void alarmSettings();
    void meterBallistics();
    void wallClock();
    void soloAudio();
    void audioFollowsSelection();
    void clockInFullScreenCell();
    void recentAddresses();
    void recentWithoutKeyring();
};

// The cell says where it waits, plays the encrypted caller with picture and
// sound, and once that caller left waits for and plays the next one.
void TestMonitor::listenerCell()
{
    Stage s;
    QVERIFY(s.ready());
    const int port = freeUdpPort();
    const QString pass = QStringLiteral("&passphrase=") + kSecret;
    s.cell->setMediaInfo(QStringLiteral("srt://@:%1?latency=200%2").arg(port).arg(pass), {}, {});
    const QString waiting = QStringLiteral("Waiting for a caller on port %1").arg(port);
    QTRY_COMPARE_WITH_TIMEOUT(s.cell->getTips(), waiting, 5000);
    {
        Caller first(ffmpegCaller(port, pass));
        QVERIFY(walltest::waitCellPicture(s.cell, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            barsMatching(grabScreen(s.cell->getVideoSurface())) >= 6, 5000);
        // A loaded sound server may take a few seconds to pass a new stream on:
        // listen again until the tone is heard, for up to about eight seconds.
        double level = -1;
        for (int i = 0; i < 4 && level <= 1000; ++i)
            level = toneLevel(1500);
        QVERIFY2(level > 1000, qPrintable(QStringLiteral("tone level %1").arg(level)));
    }
    // The caller is gone: the cell waits again (after its reconnection pause).
    QTRY_COMPARE_WITH_TIMEOUT(s.cell->getTips(), waiting, 15000);
    Caller next(gstCaller(port, pass));
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(barsMatching(grabScreen(s.cell->getVideoSurface())) >= 6, 5000);
}

// The caption sits at the bottom-left of the picture, black with white text
// whatever the picture is, and goes away with the name.
void TestMonitor::captionOverPicture()
{
    Source src;
    QVERIFY(src.start());
    Stage s;
    QVERIFY(s.ready());
    s.cell->setLabel(QStringLiteral("  Studio A  "));
    QCOMPARE(s.cell->getLabel(), QStringLiteral("Studio A"));
    s.cell->setMediaInfo(src.url(), {}, {});
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    QWidget *caption = s.cell->getMarks()->captionWindow();
    QTRY_VERIFY(caption->isVisible());
    VideoSubWidget *surface = s.cell->getVideoSurface();
    const QRect at = localRect(surface, caption);
    QVERIFY2(surface->rect().contains(at), "caption outside the picture");
    QVERIFY(at.bottom() > surface->height() * 3 / 4);
    QVERIFY(at.left() < surface->width() / 4);
    QTRY_VERIFY_WITH_TIMEOUT(isCaption(grabScreen(surface, at)), 3000);
    // The picture is still seen around it.
    QTRY_VERIFY_WITH_TIMEOUT(barsMatching(grabScreen(surface)) >= 6, 5000);

    s.cell->setLabel(QString());
    QTRY_VERIFY(!caption->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!isCaption(grabScreen(surface, at)), 3000);
}

void TestMonitor::nameInAddressDialog()
{
    SetMediaUri dialog(QStringLiteral("srt://127.0.0.1:9000"), {}, {});
    dialog.setName(QStringLiteral("Old name"));
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("editName"));
    QVERIFY(edit);
    QCOMPARE(edit->text(), QStringLiteral("Old name"));
    edit->setText(QStringLiteral(" Cam 7 "));
    dialog.findChild<QPushButton *>(QStringLiteral("btnConfirm"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.name, QStringLiteral("Cam 7"));
}

// A cell's name survives the saved wall (a restart) and an exported and
// imported layout file; files and settings from before names load.
void TestMonitor::nameKeptBySavedWallAndFiles()
{
    Source src;
    QVERIFY(src.start());
    Layout saved;
    {
        walltest::WallWindow w(QRect(100, 100, 640, 360));
        WidgetManager *wall = w.wall;
        wall->setLayoutMode(LAYOUT_MODE_4);
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        wall->getWidget(1)->setLabel(QStringLiteral("Newsroom"));
        wall->getWidget(1)->setMediaInfo(src.url(), {}, {});
        wall->getLayout(saved.rows, saved.cols, saved.zones);
    }
    QCOMPARE(saved.zones.size(), 4);
    QCOMPARE(saved.zones.at(1).name, QStringLiteral("Newsroom"));
    QCOMPARE(saved.zones.at(0).name, QString());
    saveLayout(saved);

    Layout restored;
    getLayout(restored);
    QCOMPARE(restored.zones.size(), 4);
    QCOMPARE(restored.zones.at(1).name, QStringLiteral("Newsroom"));
    QCOMPARE(restored.zones.at(1).url, src.url());
    {
        walltest::WallWindow w(QRect(100, 100, 640, 360));
        WidgetManager *wall = w.wall;
        wall->setLayout(restored.rows, restored.cols, restored.zones, true);
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        VideoWidget *cell = wall->getWidget(1);
        QCOMPARE(cell->getLabel(), QStringLiteral("Newsroom"));
        QVERIFY(walltest::waitCellPicture(cell, 10000));
        QTRY_VERIFY(cell->getMarks()->captionWindow()->isVisible());
        QVERIFY(!wall->getWidget(0)->getMarks()->captionWindow()->isVisible());
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("wall.xml"));
    QCOMPARE(saveLayoutFile(file, saved), LAYOUT_FILE_OK);
    Layout imported;
    QCOMPARE(loadLayoutFile(file, imported), LAYOUT_FILE_OK);
    QCOMPARE(imported.zones.size(), 4);
    QCOMPARE(imported.zones.at(1).name, QStringLiteral("Newsroom"));
    QCOMPARE(imported.zones.at(2).name, QString());

    // A file written before zones had names.
    QFile old(dir.filePath(QStringLiteral("old.xml")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("<?xml version=\"1.0\"?>\n<Layout rows=\"1\" cols=\"2\">\n"
              "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"srt://h:1\" acct=\"\" pass=\"\"/>\n"
              "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" url=\"\" acct=\"\" pass=\"\"/>\n"
              "</Layout>\n");
    old.close();
    Layout legacy;
    QCOMPARE(loadLayoutFile(old.fileName(), legacy), LAYOUT_FILE_OK);
    QCOMPARE(legacy.zones.size(), 2);
    QCOMPARE(legacy.zones.at(0).url, QStringLiteral("srt://h:1"));
    QCOMPARE(legacy.zones.at(0).name, QString());
}

// One stream goes black, then shows one picture over and over, then moves
// again without sound, then stops: each alarm comes and goes in turn, with
// its border on the screen and its start and end in the log.
void TestMonitor::alarmsRaisedAndCleared()
{
    QTemporaryDir logDir;
    QCOMPARE(log_init(logDir.filePath(QStringLiteral("alarms.log")).toUtf8().constData()), 0);
    log_set_level(LOG_INFO);
    SrtTestListener listener;
    listener.setLoop(false);
    QVERIFY(listener.start(MONITOR_ALARMS_MEDIA));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setLabel(QStringLiteral("Cam 3"));
    s.cell->setMediaInfo(walltest::srtUrl(listener.port()), {}, {});
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    CellAlarms *alarms = s.cell->getAlarms();
    VideoSubWidget *surface = s.cell->getVideoSurface();
    const auto only = [](AlarmKind k) { return 1u << k; };

    // Moving pictures with sound: nothing to say, no border.
    QTRY_COMPARE_WITH_TIMEOUT(alarms->active(), 0u, 3000);
    QVERIFY(!s.cell->getMarks()->alarmWindow()->isVisible());

    // Black from 5 s: raised 3 s later; a black picture is not also frozen.
    QTRY_VERIFY_WITH_TIMEOUT(alarms->isActive(ALARM_BLACK), 12000);
    QCOMPARE(alarms->active(), only(ALARM_BLACK));
    QCOMPARE(s.cell->getMarks()->alarmText(), QStringLiteral("BLACK"));
    QTRY_VERIFY_WITH_TIMEOUT(borderIs(surface, ALARM_BLACK), 2000);

    // One still picture from 11 s: black ends, frozen follows.
    QTRY_VERIFY_WITH_TIMEOUT(alarms->isActive(ALARM_FROZEN), 8000);
    QCOMPARE(alarms->active(), only(ALARM_FROZEN));
    QTRY_VERIFY_WITH_TIMEOUT(borderIs(surface, ALARM_FROZEN), 2000);
    QVERIFY(barsMatching(grabScreen(surface)) >= 6);

    // Moving again from 17 s, but silent: frozen ends, silent after 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(alarms->active(), 0u, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(alarms->active(), only(ALARM_SILENT), 9000);
    QCOMPARE(s.cell->getMarks()->alarmText(), QStringLiteral("SILENT"));
    QTRY_VERIFY_WITH_TIMEOUT(borderIs(surface, ALARM_SILENT), 2000);

    // The source stops: lost, and nothing else is judged (silent ends as
    // lost starts).
    listener.stop();
    QTRY_COMPARE_WITH_TIMEOUT(alarms->active(), only(ALARM_LOST), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(borderIs(surface, ALARM_LOST), 2000);

    // The cell's recent list, newest first in its menu.
    QList<QPair<AlarmKind, bool>> seen;
    for (const AlarmEvent &e : alarms->recent())
        seen.append({e.kind, e.started});
    const QList<QPair<AlarmKind, bool>> expected = {
        {ALARM_BLACK, true},  {ALARM_BLACK, false}, {ALARM_FROZEN, true}, {ALARM_FROZEN, false},
        {ALARM_SILENT, true}, {ALARM_LOST, true},   {ALARM_SILENT, false}};
    if (seen.mid(seen.size() - expected.size()) != expected) {
        // What the cell and its players logged says why an alarm came or went.
        QStringList shown;
        for (const AlarmEvent &e : alarms->recent())
            shown << QString("%1 %2 %3").arg(e.at.toString(QStringLiteral("HH:mm:ss.zzz")),
                                             CellAlarms::alarmName(e.kind),
                                             e.started ? "started" : "ended");
        char name[512];
        log_get_file_name(name, sizeof name);
        QFAIL(qPrintable(shown.join(", ") + QStringLiteral("\n---- log ----\n")
                         + readFile(QString::fromUtf8(name))));
    }
    std::unique_ptr<QMenu> menu(alarms->recentMenu(nullptr));
    QCOMPARE(menu->title(), QStringLiteral("Alarms"));
    QVERIFY(menu->actions().at(0)->text().endsWith(QStringLiteral("SILENT ended")));
    QVERIFY(menu->actions().at(1)->text().endsWith(QStringLiteral("LOST started")));

    s.cell->setMediaInfo(QString(), {}, {});
    QTRY_COMPARE(alarms->active(), 0u);
    QTRY_VERIFY(!s.cell->getMarks()->alarmWindow()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(borderShare(surface, CellAlarms::alarmColour(ALARM_LOST)) < 0.1, 3000);

    char name[512];
    log_get_file_name(name, sizeof name);
    log_close();
    const QString log = readFile(QString::fromUtf8(name));
    for (const char *line : {"alarm black started: Cam 3", "alarm black ended: Cam 3",
                             "alarm frozen started: Cam 3", "alarm frozen ended: Cam 3",
                             "alarm silent started: Cam 3", "alarm lost started: Cam 3",
                             "alarm lost ended: Cam 3"})
        QVERIFY2(log.contains(QLatin1String(line)), line);
}

// A source that stays away: the cell tries again every few seconds with a
// new player each time, and no attempt brings a picture, so the lost alarm
// stays up through them (one start, no end); it ends once when the source
// is back and the cell plays again.
void TestMonitor::lostHeldWhileReconnecting()
{
    Source src;
    QVERIFY(src.start());
    const int port = src.listener.port();
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(src.url(), {}, {});
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    CellAlarms *alarms = s.cell->getAlarms();
    const auto events = [alarms](AlarmKind kind) {
        QStringList list;
        for (const AlarmEvent &e : alarms->recent())
            if (e.kind == kind)
                list << (e.started ? QStringLiteral("started") : QStringLiteral("ended"));
        return list.join(QStringLiteral(", "));
    };

    src.listener.stop();
    QTRY_COMPARE_WITH_TIMEOUT(alarms->active(), 1u << ALARM_LOST, 8000);
    // Watched through the next attempt and past the lost time after it.
    const QPointer<CSrtPlayer> lostWith = s.cell->getPlayer();
    QElapsedTimer away, sinceAttempt;
    away.start();
    while (away.elapsed() < 30000 && !(sinceAttempt.isValid() && sinceAttempt.elapsed() > 3000)) {
        QTest::qWait(50);
        QVERIFY2(alarms->active() == 1u << ALARM_LOST, qPrintable(events(ALARM_LOST)));
        if (!sinceAttempt.isValid() && s.cell->getPlayer() && s.cell->getPlayer() != lostWith.data())
            sinceAttempt.start();
    }
    QVERIFY2(sinceAttempt.isValid(), "the cell made no new attempt");
    QCOMPARE(events(ALARM_LOST), QStringLiteral("started"));

    QVERIFY(src.listener.start(mediaFile("h264_aac.ts"), port));
    QTRY_VERIFY_WITH_TIMEOUT(!alarms->isActive(ALARM_LOST), 20000);
    QCOMPARE(events(ALARM_LOST), QStringLiteral("started, ended"));
}

// The settings dialog shows each alarm on with its time, and keeps changes.
void TestMonitor::alarmSettings()
{
    SysConfig config;
    config.snapshotPath = getSnapshotPath();
    config.recordPath = getRecordPath();
    {
        SystemSetting dialog(config);
        const struct
        {
            const char *chk, *spin;
            int seconds;
        } rows[] = {{"chkAlarmLost", "spinAlarmLost", 2},
                    {"chkAlarmBlack", "spinAlarmBlack", 3},
                    {"chkAlarmFrozen", "spinAlarmFrozen", 3},
                    {"chkAlarmSilent", "spinAlarmSilent", 5}};
        for (const auto &r : rows) {
            QVERIFY(dialog.findChild<QCheckBox *>(r.chk)->isChecked());
            QCOMPARE(dialog.findChild<QSpinBox *>(r.spin)->value(), r.seconds);
        }
        dialog.findChild<QSpinBox *>("spinAlarmBlack")->setValue(7);
        dialog.findChild<QCheckBox *>("chkAlarmSilent")->setChecked(false);
        dialog.findChild<QPushButton *>("btnConfirm")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    const AlarmConfig now = getAlarmConfig();
    QCOMPARE(now.rules[ALARM_BLACK].seconds, 7);
    QVERIFY(!now.rules[ALARM_SILENT].on);
    QVERIFY(now.rules[ALARM_LOST].on);
    SystemSetting again(config);
    QCOMPARE(again.findChild<QSpinBox *>("spinAlarmBlack")->value(), 7);
    QVERIFY(!again.findChild<QCheckBox *>("chkAlarmSilent")->isChecked());
    saveAlarmConfig(AlarmConfig());
}

// A tone at half scale for a second, then silence: the peak reads -6 dBFS
// at once and falls at its rate, the average rises and falls slowly, the
// hold keeps -6 dBFS for two seconds.
void TestMonitor::meterBallistics()
{
    LevelMeter m;
    const float half[2] = {0.5f, 0.5f}, none[2] = {0.0f, 0.0f};
    uint32_t t = 1000;
    m.update(half, 2, t);
    QCOMPARE(m.channels(), 2);
    QVERIFY(std::abs(m.peakDb()[0] + 6.02f) < 0.1f);
    QVERIFY(m.averageDb()[0] < -40.0f);
    for (int i = 0; i < 4; i++)
        m.update(half, 2, t += 250);
    QVERIFY(std::abs(m.peakDb()[1] + 6.02f) < 0.1f);
    // About 63 % of the level after the one-second time constant.
    QVERIFY2(std::abs(m.averageDb()[0] - 20.0f * std::log10(0.5f * 0.632f)) < 1.0f,
             qPrintable(QString::number(m.averageDb()[0])));
    m.update(none, 2, t += 1000);
    QVERIFY(std::abs(m.peakDb()[0] - (-6.02f - LevelMeter::kFallDbPerS)) < 0.2f);
    QVERIFY(std::abs(m.holdDb()[0] + 6.02f) < 0.1f);
    m.update(none, 2, t += 1100);
    QVERIFY(m.holdDb()[0] < -20.0f);
    for (int i = 0; i < 20; i++)
        m.update(none, 2, t += 250);
    QCOMPARE(m.peakDb()[0], LevelMeter::kFloorDb);
    QVERIFY(m.averageDb()[0] < -40.0f);
    QCOMPARE(LevelMeter::toScale(LevelMeter::kFloorDb), 0.0f);
    QCOMPARE(LevelMeter::toScale(0.0f), 1.0f);
    QCOMPARE(LevelMeter::toScale(-18.0f), 0.7f);
}

// Off by default; when on, the local time with seconds, following the clock.
void TestMonitor::wallClock()
{
    QVERIFY(!getShowClock());
    QWidget window;
    auto *label = new QLabel(&window);
    WallClock clock(label);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!label->isVisible());

    saveShowClock(true);
    clock.refresh();
    QVERIFY(label->isVisible());
    const auto offset = [&] {
        const QTime shown = QTime::fromString(label->text(), QStringLiteral("HH:mm:ss"));
        return shown.isValid() ? std::abs(shown.secsTo(QTime::currentTime())) : 999;
    };
    QVERIFY2(offset() <= 1, qPrintable(label->text()));
    const QString first = label->text();
    QTRY_VERIFY_WITH_TIMEOUT(label->text() != first, 1500);
    QVERIFY2(offset() <= 1, qPrintable(label->text()));

    saveShowClock(false);
    clock.refresh();
    QVERIFY(!label->isVisible());
}

// A click on a cell's meter makes it the only one heard, with its mark, until
// clicked again; Mute all silences the solo too and gives it back; a cell's
// own volume is the same after the solo. In a full-screen cell the solo key
// does the same, and soloing a muted cell gives it its sound.
void TestMonitor::soloAudio()
{
    TwoTones w;
    QVERIFY(w.start());
    VERIFY_HEARD(1000, 1500);

    // The left cell's own volume at about a quarter, through its bar.
    w.top.raise();
    QVERIFY(uitest::moveTo(w.cell(0)->mapToGlobal(w.cell(0)->rect().center())));
    QTRY_VERIFY_WITH_TIMEOUT(w.cell(0)->getFloatWidget()
                                 && w.cell(0)->getFloatWidget()->isVisible(), 3000);
    QVERIFY(QTest::qWaitForWindowExposed(w.cell(0)->getFloatWidget()));
    QTest::qWait(150);
    UMSlider *slider = uitest::child<UMSlider>(w.cell(0)->getFloatWidget(), "sliderVolume");
    QVERIFY(slider);
    QVERIFY(uitest::clickAt(
        slider->mapToGlobal(QPoint(slider->width() / 4, slider->height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() < 120, 3000);
    const int ownVolume = slider->value();
    QTest::qWait(500);
    QMap<int, double> before;
    tonesHeard({1000, 1500}, &before);
    QVERIFY2(before.value(1000) > 0 && before.value(1000) < before.value(1500) * 0.8,
             qPrintable(QStringLiteral("%1 / %2").arg(before.value(1000)).arg(before.value(1500))));

    QVERIFY(w.pressMeter(1));
    QTRY_COMPARE_WITH_TIMEOUT(w.wall->getSoloWidget(), w.cell(1), 3000);
    QVERIFY(w.cell(1)->isSelected());
    VERIFY_HEARD(1500);
    QWidget *tag = w.cell(1)->getOverlay()->soloWindow();
    QTRY_VERIFY(tag->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(colourShare(grabScreen(tag), QColor(0, 190, 255)) > 0.5, 3000);
    QVERIFY(!w.cell(0)->getOverlay()->soloWindow()->isVisible());

    QVERIFY(w.wall->muteAll());
    VERIFY_HEARD();
    QVERIFY(!w.wall->muteAll());
    VERIFY_HEARD(1500);

    QVERIFY(w.pressMeter(1));
    QTRY_VERIFY_WITH_TIMEOUT(!w.wall->getSoloWidget(), 3000);
    QTRY_VERIFY(!tag->isVisible());
    VERIFY_HEARD(1000, 1500);
    QCOMPARE(slider->value(), ownVolume);
    QMap<int, double> after;
    tonesHeard({1000, 1500}, &after);
    QVERIFY2(std::abs(after.value(1000) - before.value(1000)) < before.value(1000) * 0.25,
             qPrintable(QStringLiteral("%1 then %2").arg(before.value(1000)).arg(after.value(1000))));

    // The cell's menu has the entry with its key, and the key solos it. The
    // menu runs a loop of its own: a poll inside it looks and types.
    QString entryKey;
    bool entryChecked = true;
    auto *poll = new QTimer(&w.top);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, [&, poll] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || !menu->windowHandle()
            || !menu->windowHandle()->isExposed())
            return;
        poll->stop();
        for (QAction *a : menu->actions())
            if (a->text() == QStringLiteral("&Solo sound")) {
                entryKey = a->shortcut().toString();
                entryChecked = a->isChecked();
            }
        QTimer::singleShot(4000, menu, &QMenu::close); /* the key did nothing */
        QTest::qWait(100);
        uitest::xdotool({"key", "s"});
    });
    poll->start();
    w.top.raise();
    QVERIFY(uitest::clickWidget(w.cell(0)->getVideoSurface(), 3));
    QTRY_COMPARE_WITH_TIMEOUT(w.wall->getSoloWidget(), w.cell(0), 5000);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(entryKey, QStringLiteral("S"));
    QVERIFY(!entryChecked);
    VERIFY_HEARD(1000);
    QVERIFY(w.pressMeter(0));
    QTRY_VERIFY_WITH_TIMEOUT(!w.wall->getSoloWidget(), 3000);
    VERIFY_HEARD(1000, 1500);

    // The key in a full-screen cell: a muted cell soloed is heard.
    w.cell(0)->setMuted(true);
    VERIFY_HEARD(1500);
    w.cell(0)->fullScreen();
    QTRY_VERIFY_WITH_TIMEOUT(w.cell(0)->isInFullScreen() && w.cell(0)->isVisible(), 3000);
    QVERIFY(QTest::qWaitForWindowExposed(w.cell(0)));
    QTest::qWait(300);
    QVERIFY(uitest::xdotool({"key", "s"}));
    QTRY_COMPARE_WITH_TIMEOUT(w.wall->getSoloWidget(), w.cell(0), 3000);
    QVERIFY(!w.cell(0)->isMuted());
    VERIFY_HEARD(1000);
    QVERIFY(uitest::xdotool({"key", "s"}));
    QTRY_VERIFY_WITH_TIMEOUT(!w.wall->getSoloWidget(), 3000);
    VERIFY_HEARD(1000, 1500);
    w.cell(0)->resumeWidget();

    // A layout that puts the soloed cell aside ends its solo, and what the
    // wall no longer shows is not heard; back on the wall, it is again.
    w.wall->toggleSolo(w.cell(1));
    VERIFY_HEARD(1500);
    VideoWidget *right = w.cell(1);
    w.wall->setLayoutMode(LAYOUT_MODE_1);
    QCOMPARE(w.wall->getWidget(0), w.cell(0));
    QVERIFY(!w.wall->getSoloWidget());
    QVERIFY(!right->getOverlay()->soloWindow()->isVisible());
    VERIFY_HEARD(1000);
    {
        QList<LayoutZone> zones;
        WidgetManager::addZone(zones, 0, 0, 0, 0);
        WidgetManager::addZone(zones, 1, 1, 0, 0);
        zones[0].url = w.cell(0)->url;
        zones[1].url = right->url;
        w.wall->setLayout(1, 2, zones, false);
    }
    QCOMPARE(w.cell(1), right);
    VERIFY_HEARD(1000, 1500);

    // A soloed cell that is closed takes its solo along: the other is heard.
    w.wall->toggleSolo(w.cell(1));
    VERIFY_HEARD(1500);
    w.cell(1)->slotCloseVideo();
    QVERIFY(!w.wall->getSoloWidget());
    QVERIFY(!w.cell(1)->getOverlay()->soloWindow()->isVisible());
    VERIFY_HEARD(1000);
}

// The setting, kept in the settings: only the selected cell is heard, and a
// click on another cell takes the sound along.
void TestMonitor::audioFollowsSelection()
{
    SysConfig config;
    config.snapshotPath = getSnapshotPath();
    config.recordPath = getRecordPath();
    {
        SystemSetting dialog(config);
        auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("chkAudioFollowsSelection"));
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        box->setChecked(true);
        dialog.findChild<QPushButton *>(QStringLiteral("btnConfirm"))->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QVERIFY(getAudioFollowsSelection());
    QVERIFY(SystemSetting(config).findChild<QCheckBox *>(QStringLiteral("chkAudioFollowsSelection"))
                ->isChecked());

    TwoTones w;
    QVERIFY(w.start());
    VERIFY_HEARD(1000, 1500);
    w.wall->setAudioFollowsSelection(getAudioFollowsSelection());
    VERIFY_HEARD();
    for (int i : {0, 1, 0}) {
        w.top.raise();
        // Clear of the control bar, which shows in the middle of the cell.
        VideoSubWidget *surface = w.cell(i)->getVideoSurface();
        QVERIFY(uitest::clickAt(surface->mapToGlobal(QPoint(surface->width() / 4, surface->height() / 4))));
        QTRY_VERIFY_WITH_TIMEOUT(w.cell(i)->isSelected(), 3000);
        if (i == 0)
            VERIFY_HEARD(1000);
        else
            VERIFY_HEARD(1500);
    }
    saveAudioFollowsSelection(false);
    w.wall->setAudioFollowsSelection(getAudioFollowsSelection());
    VERIFY_HEARD(1000, 1500);
}

// With the clock on, a full-screen cell shows the time in its top-right
// corner, light on an opaque dark panel whatever the picture; it goes with
// the setting and with the full screen.
void TestMonitor::clockInFullScreenCell()
{
    Source src;
    QVERIFY(src.start());
    saveShowClock(true);
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(src.url(), {}, {});
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    auto *clock = qobject_cast<OverlayPanel *>(s.cell->getOverlay()->clockWindow());
    QVERIFY(clock);
    QVERIFY(!clock->isVisible());

    s.cell->fullScreen();
    QTRY_VERIFY_WITH_TIMEOUT(s.cell->isInFullScreen() && clock->isVisible(), 3000);
    QVERIFY(QTest::qWaitForWindowExposed(s.cell));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTRY_VERIFY_WITH_TIMEOUT(clock->mapToGlobal(QPoint(clock->width(), 0)).x() > screen.width() * 9 / 10
                                 && clock->mapToGlobal(QPoint(0, 0)).y() < screen.height() / 10,
                             3000);
    const QString first = clock->lines().value(0);
    const QTime shown = QTime::fromString(first, QStringLiteral("HH:mm:ss"));
    QVERIFY2(shown.isValid() && std::abs(shown.secsTo(QTime::currentTime())) <= 1, qPrintable(first));
    QTRY_VERIFY_WITH_TIMEOUT(isCaption(grabScreen(clock)), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(clock->lines().value(0) != first, 1500);
    // The picture is still there around it.
    QTRY_VERIFY_WITH_TIMEOUT(barsMatching(grabScreen(s.cell->getVideoSurface())) >= 6, 5000);

    saveShowClock(false);
    QTRY_VERIFY_WITH_TIMEOUT(!clock->isVisible(), 1500);
    saveShowClock(true);
    QTRY_VERIFY_WITH_TIMEOUT(clock->isVisible(), 1500);
    s.cell->resumeWidget();
    QTRY_VERIFY(!clock->isVisible());
    saveShowClock(false);
}

// The address dialog offers the last 20 addresses used, newest first and
// each once, secrets masked; the settings file holds none of them; a chosen
// entry comes back with its passphrase and password from the keyring.
void TestMonitor::recentAddresses()
{
    const QString phrase = QStringLiteral("recent-secret-1");
    const QString encrypted = QStringLiteral("srt://10.0.0.1:9000?passphrase=%1&latency=200").arg(phrase);
    for (int i = 0; i < 22; ++i)
        useAddress(QStringLiteral("srt://10.1.0.%1:7000").arg(i));
    useAddress(encrypted);
    useAddress(QStringLiteral("srt://10.0.0.2:9001"), QStringLiteral("ops"),
               QStringLiteral("pw-recent-2"));
    useAddress(QStringLiteral("srt://10.0.0.3:9002?streamid=cam3"));
    useAddress(QStringLiteral("  ") + encrypted + QStringLiteral("\n")); // folded, to the top

    const QString file = settingsText();
    QVERIFY(file.contains(QStringLiteral("10.0.0.1:9000")));
    for (const QString &secret : {phrase, QStringLiteral("pw-recent-2")})
        QVERIFY2(!file.contains(secret), qPrintable(secret));

    SetMediaUri dialog(QString(), {}, {});
    dialog.show();
    // The first field takes the focus once the window manager makes the
    // dialog the active window, which a loaded one does a while after it
    // is on screen.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.focusWidget(), dialog.findChild<QLineEdit *>(QStringLiteral("editUrl")));
    const QStringList items = offered(dialog);
    QCOMPARE(items.size(), RECENT_ADDRESSES_MAX);
    const QStringList top = {QStringLiteral("srt://10.0.0.1:9000?passphrase=***&latency=200"),
                             QStringLiteral("srt://10.0.0.3:9002?streamid=cam3"),
                             QStringLiteral("srt://10.0.0.2:9001  (ops)"),
                             QStringLiteral("srt://10.1.0.21:7000")};
    QCOMPARE(items.mid(0, 4), top);
    QCOMPARE(items.last(), QStringLiteral("srt://10.1.0.5:7000"));
    QVERIFY(!items.join(QLatin1Char(' ')).contains(phrase));

    auto *url = dialog.findChild<QLineEdit *>(QStringLiteral("editUrl"));
    auto *user = dialog.findChild<QLineEdit *>(QStringLiteral("editUser"));
    auto *pass = dialog.findChild<QLineEdit *>(QStringLiteral("editPass"));
    const struct
    {
        int index;
        QString url, user, pass;
    } choices[] = {
        {0, encrypted, {}, {}},
        {2, QStringLiteral("srt://10.0.0.2:9001"), QStringLiteral("ops"), QStringLiteral("pw-recent-2")},
        {3, QStringLiteral("srt://10.1.0.21:7000"), {}, {}},
    };
    for (const auto &c : choices) {
        QVERIFY2(chooseOffered(dialog, c.index), qPrintable(QString::number(c.index)));
        QCOMPARE(url->text(), c.url);
        QCOMPARE(user->text(), c.user);
        QCOMPARE(pass->text(), c.pass);
    }
}

// Without a keyring an address is kept without its secrets, and offered
// and chosen without them (run with no session bus).
void TestMonitor::recentWithoutKeyring()
{
    useAddress(QStringLiteral("srt://10.2.0.1:9000?latency=120&passphrase=no-keyring-phrase"),
               QStringLiteral("ops"), QStringLiteral("no-keyring-pass"));
    if (!credentialStoreDown())
        QSKIP("a keyring answers here; this case runs without a session bus");
    const QString file = settingsText();
    QVERIFY(file.contains(QStringLiteral("10.2.0.1:9000")));
    for (const char *kept : {"no-keyring-phrase", "no-keyring-pass", "********"})
        QVERIFY2(!file.contains(QLatin1String(kept)), kept);
    SetMediaUri dialog(QString(), {}, {});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(offered(dialog).value(0), QStringLiteral("srt://10.2.0.1:9000?latency=120  (ops)"));
    QVERIFY(chooseOffered(dialog, 0));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("editUrl"))->text(),
             QStringLiteral("srt://10.2.0.1:9000?latency=120"));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("editPass"))->text(), QString());
}

WALL_TEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
