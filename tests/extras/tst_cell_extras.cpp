// A cell playing the listener fixture's streams: why a connection failed,
// shown under the status text; the statistics panel and the level meter
// over the picture, their values against what the fixture sent and the
// screen read back from the X server.

#include "CellMarks.h"
#include "CellOverlay.h"
#include "FloatWidget.h"
#include "MediaInfo.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "ui_MediaInfo.h"
#include "wall_test_util.h"

#include <srt/access_control.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using walltest::grabScreen;

namespace {

// Where a window of the cell lies on screen.
QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

const char kSecret[] = "correct-horse-battery";

struct Stage : walltest::CellWindow
{
    Stage() : CellWindow(QRect(100, 100, 642, 362)) {}
};

QString address(int port, const QString &query)
{
    return QStringLiteral("srt://127.0.0.1:%1%2").arg(port).arg(query);
}

bool isRed(QRgb c)
{
    return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Red pixels in rows [y0, y1) of img.
int redPixels(const QImage &img, int y0, int y1)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += isRed(img.pixel(x, y));
    return n;
}

// The number that follows `label` in the overlay's lines; NaN when absent.
double figure(const QStringList &lines, const QString &label)
{
    for (const QString &line : lines) {
        const int at = line.indexOf(label);
        if (at < 0)
            continue;
        static const QRegularExpression num(QStringLiteral("^\\s*(-?[0-9.]+)"));
        const auto m = num.match(line.mid(at + label.size()));
        if (m.hasMatch())
            return m.captured(1).toDouble();
    }
    return std::nan("");
}

// The median of a figure over several readings of the panel: one second's
// rate on a busy machine may dip (a retransmission, a late batch), a
// sustained wrong rate does not go away.
double medianFigure(const QList<QStringList> &readings, const QString &label)
{
    std::vector<double> v;
    for (const QStringList &lines : readings)
        v.push_back(figure(lines, label));
    std::sort(v.begin(), v.end());
    return v.empty() ? std::nan("") : v[v.size() / 2];
}

// True once the player has handed out a second's worth of audio frames
// within one second (AAC frames: 47 a second at 48 kHz, 43 at 44.1 kHz).
bool waitSteadySound(CVideoPlayer *player, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const uint64_t before = player->getStats().audioFrames;
        QTest::qWait(1000);
        if (player->getStats().audioFrames - before >= 35)
            return true;
    }
    return false;
}

// The statistics panel's light text on dark.
bool isTextPanel(const QImage &img)
{
    return walltest::isLightTextOnDark(img, 150, 40, 0.01);
}

double fileKbps(const char *name)
{
    return double(QFileInfo(QString::fromStdString(mediaFile(name))).size()) * 8.0 / 10.0 / 1000.0;
}

// A UDP port that is bound but never answers an SRT handshake.
struct SilentPeer
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    SilentPeer()
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~SilentPeer() { close(fd); }
};

} // namespace

class TestCellExtras : public QObject
{
    Q_OBJECT

private slots:
    void failureReason_data();
    void failureReason();
    void encryptedStreamPlays();
    void statistics();
    void overlaysFollowWindowState();
    void levelMeter_data();
    void levelMeter();
    void unsupportedAudioNotice();
    void mediaInfoMasksPassphrase_data();
    void mediaInfoMasksPassphrase();
};

void TestCellExtras::failureReason_data()
{
    QTest::addColumn<QString>("listenerPass");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("silentPeer");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong passphrase") << kSecret << "?passphrase=not-the-right-one" << false
                                      << "wrong passphrase";
    QTest::newRow("passphrase missing") << kSecret << "" << false
                                        << "passphrase required by one side only";
    QTest::newRow("stream id rejected") << "" << "?streamid=nope" << false
                                        << "stream id not found at the peer";
    QTest::newRow("peer does not answer") << "" << "?conntimeo=600" << true
                                          << "peer does not answer";
}

// Refusals show "Connect failed" with libsrt's reason on a second line, in
// the cell's model and on screen; the next attempt keeps it while connecting.
void TestCellExtras::failureReason()
{
    QFETCH(QString, listenerPass);
    QFETCH(QString, query);
    QFETCH(bool, silentPeer);
    QFETCH(QString, reason);

    SrtTestListener listener;
    SilentPeer silent;
    int port = silent.port;
    if (!silentPeer) {
        listener.setPassphrase(listenerPass.toStdString());
        listener.setStreamIdFilter(
            [](const std::string &sid) { return sid == "nope" ? SRT_REJX_NOTFOUND : 0; });
        QVERIFY(listener.start(mediaFile("h264_aac.ts")));
        port = listener.port();
    }
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(address(port, query), QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(s.cell->getTips(), QString("Connect failed"), 8000);
    QCOMPARE(s.surface()->getDetail(), reason);

    // Below the status text (centred at mid-height) a second red line shows.
    const int mid = s.surface()->height() / 2;
    QVERIFY(waitEvents([&] { return redPixels(grabScreen(s.surface()), mid + 12, mid + 30) > 20; },
                       3000));
    const int statusRed = redPixels(grabScreen(s.surface()), mid - 10, mid + 10);
    QVERIFY(statusRed > 20);

    // The reconnection 5 s later (a new player) fails again for the same
    // reason, which stays in place meanwhile.
    QPointer<CSrtPlayer> first = s.cell->getPlayer();
    QVERIFY(first);
    QVERIFY(waitEvents(
        [&] {
            if (s.surface()->getDetail() != reason)
                return true; // fails below
            return !first && s.cell->getPlayer() && s.cell->getTips() == "Connect failed";
        },
        9000));
    QCOMPARE(s.surface()->getDetail(), reason);
    QVERIFY(!first);

    s.cell->slotCloseVideo();
    QCOMPARE(s.surface()->getDetail(), QString());
}

// The right passphrase plays; a lost connection then explains itself.
void TestCellExtras::encryptedStreamPlays()
{
    SrtTestListener listener;
    listener.setPassphrase(kSecret);
    QVERIFY(listener.start(mediaFile("h264_aac.ts")));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(address(listener.port(), QString("?passphrase=") + kSecret), QString(),
                         QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    QVERIFY(waitEvents(
        [&] {
            s.top.raise();
            return barsMatching(grabScreen(s.surface())) == 7;
        },
        3000));
    QCOMPARE(s.surface()->getDetail(), QString());

    listener.closeConnection();
    QVERIFY(waitEvents([&] { return s.surface()->getDetail().startsWith("connection lost"); },
                       8000));
}

// "Show statistics" is off at first; on, the panel shows the transport and
// decoding figures over the picture without disturbing it.
void TestCellExtras::statistics()
{
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_aac.ts")));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(address(listener.port(), "?latency=250"), QString(), QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));

    QAction *act = s.overlay()->statsAction();
    QCOMPARE(act->text(), QString("Show statistics"));
    QVERIFY(act->isCheckable());
    QVERIFY(!act->isChecked());
    QTest::qWait(600);
    QVERIFY(!s.overlay()->statsWindow()->isVisible());

    act->trigger();
    QTest::qWait(2600);
    // Five readings a second apart (the panel's refresh).
    QList<QStringList> readings;
    QString shown;
    QElapsedTimer clock;
    PlayerStats first{}, last{};
    for (int i = 0; i < 5; ++i) {
        if (i)
            QTest::qWait(1000);
        readings << s.overlay()->statsLines();
        shown += readings.last().join(" | ") + "\n";
        (i ? last : first) = s.cell->getPlayer()->getStats();
        if (!i)
            clock.start();
    }
    // The panel's picture rates are the engine's, whatever pace this machine
    // keeps: compared with its counters over the same seconds.
    const double seconds = clock.elapsed() / 1000.0;
    const double decoded = (last.framesDecoded - first.framesDecoded) / seconds;
    const double drawn = (last.framesDrawn - first.framesDrawn) / seconds;
    shown += QString("engine: decoded %1/s, drawn %2/s").arg(decoded).arg(drawn);
    const QStringList lines = readings.last();
    QVERIFY2(lines.size() == 8, qPrintable(lines.join(" | ")));
    const double kbps = fileKbps("h264_aac.ts");
    QVERIFY2(std::abs(medianFigure(readings, "Receive rate:") - kbps) < kbps * 0.5,
             qPrintable(shown + QString(" file %1 kbit/s").arg(kbps)));
    QCOMPARE(figure(lines, "Latency:"), 250.0);
    QVERIFY(figure(lines, "RTT:") >= 0.0 && figure(lines, "RTT:") < 100.0);
    QVERIFY(figure(lines, "Lost:") <= 5);
    QVERIFY(figure(lines, "Dropped (too late):") <= 5);
    QVERIFY2(decoded > 5.0 && drawn > 5.0, qPrintable(shown));
    QVERIFY2(std::abs(medianFigure(readings, "Decoded:") - decoded) <= 3.0, qPrintable(shown));
    QVERIFY2(std::abs(medianFigure(readings, "Drawn:") - drawn) <= 3.0, qPrintable(shown));
    QVERIFY(lines.contains("Decoder: H264, software"));
    // A figure in milliseconds (the test source runs a little faster than
    // the sound plays, so some sound may go to keep up with it).
    QVERIFY(figure(lines, "Audio dropped to stay live:") >= 0.0);

    // The panel lies inside the surface's top-left corner, on screen.
    QWidget *panel = s.overlay()->statsWindow();
    QVERIFY(panel->isVisible());
    const QRect area(s.surface()->mapToGlobal(QPoint(0, 0)), s.surface()->size());
    QVERIFY2(area.contains(onScreen(panel)), "panel outside the picture");
    QVERIFY(panel->width() > 80 && panel->height() > 60);

    // Read back several times: the panel's light text on dark, and the
    // stream's bars beside it, every time (no flashes either way).
    const QRect local(onScreen(panel).translated(-area.topLeft()));
    for (int i = 0; i < 8; ++i) {
        s.top.raise();
        const QImage screen = grabScreen(s.surface());
        QVERIFY(isTextPanel(screen.copy(local)));
        // The bars right of the panel are the picture's own.
        QVERIFY2(barsMatching(screen) >= 4, qPrintable(QString::number(barsMatching(screen))));
        QTest::qWait(250);
    }

    // Full screen of the cell: the panel follows it and stays on top.
    s.cell->fullScreen();
    struct Resume
    {
        VideoWidget *cell;
        ~Resume()
        {
            if (cell->isInFullScreen())
                cell->resumeWidget();
        }
    } resume{s.cell};
    QTRY_VERIFY_WITH_TIMEOUT(s.cell->isWindow() && s.cell->isVisible(), 3000);
    QVERIFY(QTest::qWaitForWindowExposed(s.cell));
    QVERIFY(waitEvents(
        [&] {
            // The pointer rests over the full-screen cell, which brings its
            // control bar up over everything; this is about the panel.
            if (s.cell->getFloatWidget())
                s.cell->getFloatWidget()->hide();
            const QRect full(s.surface()->mapToGlobal(QPoint(0, 0)), s.surface()->size());
            if (!panel->isVisible() || !full.contains(onScreen(panel))
                || full.width() < 1000)
                return false;
            return isTextPanel(grabScreen(panel, panel->rect()));
        },
        5000));
    s.cell->resumeWidget();
    QTRY_VERIFY_WITH_TIMEOUT(!s.cell->isWindow(), 3000);

    act->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 1000);
}

// The statistics panel and the caption follow the cell through changes of
// its window's state: full screen, minimised, restored and back into its
// window. Each change places them again in the same pass of the event loop
// (the panel's refresh timer would only come later, and the caption, a
// window of its own, has none).
void TestCellExtras::overlaysFollowWindowState()
{
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_aac.ts")));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setLabel(QStringLiteral("Studio four"));
    s.cell->setMediaInfo(address(listener.port(), QString()), QString(), QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    s.overlay()->statsAction()->trigger();
    QWidget *stats = s.overlay()->statsWindow();
    QWidget *caption = s.cell->getMarks()->captionWindow();

    // Both shown inside the picture: the panel at its top-left corner, the
    // caption in its lower third.
    const auto overPicture = [&] {
        const QRect area(s.surface()->mapToGlobal(QPoint(0, 0)), s.surface()->size());
        return stats->isVisible() && caption->isVisible() && area.contains(onScreen(stats))
               && area.contains(onScreen(caption))
               && (onScreen(stats).topLeft() - area.topLeft()).manhattanLength() < 20
               && onScreen(caption).top() > area.top() + area.height() * 2 / 3;
    };
    const auto hidden = [&] { return !stats->isVisible() && !caption->isVisible(); };
    QTRY_VERIFY_WITH_TIMEOUT(overPicture(), 3000);

    // A failed check leaves no full-screen cell outside the stage's window.
    const auto backInWindow = qScopeGuard([&] { s.cell->resumeWidget(); });
    s.cell->slotFullscreen();
    QVERIFY(s.cell->isWindow());
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    QTRY_COMPARE_WITH_TIMEOUT(s.cell->frameGeometry().size(), screen, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(overPicture(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(isTextPanel(grabScreen(stats)), 3000);

    struct Step
    {
        const char *name;
        Qt::WindowStates state;
        bool shown;
    } const steps[] = {
        {"minimised", Qt::WindowMinimized, false},
        {"restored", Qt::WindowMaximized, true},
        {"minimised again", Qt::WindowMinimized, false},
        {"restored again", Qt::WindowMaximized, true},
    };
    for (const Step &step : steps) {
        s.cell->setWindowState(step.state);
        if (!step.shown) {
            // Minimising is a change of state alone: no move, no resize.
            QCoreApplication::processEvents();
            QVERIFY2(hidden(), step.name);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(overPicture(), step.name, 3000);
        }
    }

    s.cell->slotFullscreen();
    QVERIFY(!s.cell->isWindow());
    QTRY_VERIFY_WITH_TIMEOUT(overPicture(), 3000);
    QCOMPARE(s.surface()->window(), &s.top);
    QTRY_VERIFY_WITH_TIMEOUT(isTextPanel(grabScreen(stats)), 3000);
}

void TestCellExtras::levelMeter_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<double>>("levels");
    // ffmpeg's sine source plays at 1/8 of full scale.
    QTest::newRow("stereo 1 kHz") << "h264_aac.ts" << QList<double>{0.125, 0.125};
    QTest::newRow("mono 440 Hz") << "h264_aac_44k_mono.ts" << QList<double>{0.125};
    QTest::newRow("left loud, right soft") << EXTRAS_LEVELS_MEDIA << QList<double>{0.5, 0.1};
    QTest::newRow("no audio") << "h264_only.ts" << QList<double>{};
}

// One bar per channel at the right edge while audio plays, at the level of
// the samples the fixture sent, as the screen shows it.
void TestCellExtras::levelMeter()
{
    QFETCH(QString, file);
    QFETCH(QList<double>, levels);
    const std::string path =
        QFileInfo(file).isAbsolute() ? file.toStdString() : mediaFile(file.toUtf8().constData());

    SrtTestListener listener;
    QVERIFY(listener.start(path));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(address(listener.port(), ""), QString(), QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));

    QWidget *meter = s.overlay()->meterWindow();
    if (levels.isEmpty()) {
        QTest::qWait(1500);
        QVERIFY(!meter->isVisible());
        return;
    }
    // Read once sound has flowed for a whole second: while a busy sound
    // server holds up a new stream no frame is decoded and the bars fall.
    QVERIFY(waitSteadySound(s.cell->getPlayer(), 15000));
    QTRY_VERIFY_WITH_TIMEOUT(meter->isVisible(), 3000);
    // In dBFS: the peak of a steady tone of amplitude a is 20 log10(a).
    const QVector<float> shown = s.overlay()->meterLevels();
    QCOMPARE(shown.size(), levels.size());
    for (int c = 0; c < levels.size(); ++c)
        QVERIFY2(std::abs(shown[c] - 20.0 * std::log10(levels[c])) < 3.5,
                 qPrintable(QString("channel %1: %2 dBFS").arg(c).arg(shown[c])));

    // At the surface's right edge, over its full height but the margins.
    const QRect area(s.surface()->mapToGlobal(QPoint(0, 0)), s.surface()->size());
    QVERIFY(area.contains(onScreen(meter)));
    QVERIFY(area.right() - onScreen(meter).right() < 10);
    QVERIFY(meter->height() > area.height() * 9 / 10);
    QVERIFY(meter->width() < 8 * levels.size() + 4);

    // Lit pixels per bar column, read back from the X server.
    s.top.raise();
    QTest::qWait(300);
    // The scale runs from -60 dBFS at the bottom to 0 dBFS at the top, with
    // grey marks at -18 and -6 dBFS (seen between the bars).
    const QImage img = grabScreen(meter, meter->rect());
    const int span = img.height() - 4;
    const auto scale = [](double db) { return std::clamp((db + 60.0) / 60.0, 0.0, 1.0); };
    for (double mark : {-18.0, -6.0}) {
        const int y = img.height() - 2 - int(scale(mark) * span + 0.5);
        QVERIFY2(qGray(img.pixel(0, y)) > 80 && qGray(img.pixel(0, y)) < 150,
                 qPrintable(QString("no mark at %1 dBFS").arg(mark)));
    }
    for (int c = 0; c < levels.size(); ++c) {
        const int x = 2 + c * 8 + 3;
        int lit = 0;
        for (int y = 0; y < img.height(); ++y)
            lit += qGreen(img.pixel(x, y)) > 150 || qRed(img.pixel(x, y)) > 150;
        const double want = scale(20.0 * std::log10(levels[c])) * span;
        QVERIFY2(std::abs(lit - want) < want * 0.35 + 3,
                 qPrintable(QString("channel %1: %2 px, want %3").arg(c).arg(lit).arg(want)));
    }

    // The meter goes with the player.
    s.cell->slotCloseVideo();
    QTRY_VERIFY_WITH_TIMEOUT(!meter->isVisible(), 1000);
}

// A stream whose sound the player cannot decode plays its picture and says
// why it is silent, over the picture, until the cell is closed.
void TestCellExtras::unsupportedAudioNotice()
{
    SrtTestListener listener;
    QVERIFY(listener.start(RECEPTION_MEDIA_DIR "/mp2.ts"));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(address(listener.port(), ""), QString(), QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    QWidget *notice = s.overlay()->noticeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 5000);
    auto *panel = qobject_cast<OverlayPanel *>(notice);
    QVERIFY(panel);
    QCOMPARE(panel->lines(), QStringList{"Audio format not supported: MP2"});
    QCOMPARE(s.cell->getPlayer()->getUnsupportedAudio(), QString("MP2"));

    // Over the bottom of the picture, its text readable on the screen.
    const QRect area(s.surface()->mapToGlobal(QPoint(0, 0)), s.surface()->size());
    QVERIFY(area.contains(onScreen(notice)));
    QVERIFY(area.bottom() - onScreen(notice).bottom() < 10);
    s.top.raise();
    QTest::qWait(300);
    const QImage img = grabScreen(notice, notice->rect());
    int light = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            light += qGray(img.pixel(x, y)) > 160;
    QVERIFY2(light > 40, qPrintable(QString("%1 light pixels").arg(light)));

    s.cell->slotCloseVideo();
    QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), 1000);
}

void TestCellExtras::mediaInfoMasksPassphrase_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << "srt://h:1?streamid=a" << "srt://h:1?streamid=a";
    QTest::newRow("option") << "srt://h:1?latency=20&passphrase=topsecret123&streamid=a"
                            << "srt://h:1?latency=20&passphrase=***&streamid=a";
    QTest::newRow("in the stream id") << "srt://h:1?streamid=a&passphrase=topsecret123"
                                      << "srt://h:1?streamid=a&passphrase=***";
}

void TestCellExtras::mediaInfoMasksPassphrase()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    MediaInfo dialog;
    dialog.setUrl(url);
    QCOMPARE(dialog.findChild<QLineEdit *>("editUrl")->text(), shown);
}

WALL_TEST_MAIN(TestCellExtras)
#include "tst_cell_extras.moc"
