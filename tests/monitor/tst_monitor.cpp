// The monitoring wall with real streams: a cell that listens and plays
// whoever calls it (ffmpeg, then GStreamer after the first one left); cell
// names as captions over the picture, kept by the saved wall and by layout
// files. Read back from the screen and the sound sink.

#include "CellMarks.h"
#include "SetMediaUri.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "layout_store.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "wall_test_util.h"

#include <QLineEdit>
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

bool waitPicture(VideoWidget *cell, int ms)
{
    return walltest::waitCellPicture(cell, ms);
}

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
    int light = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            light += qGray(img.pixel(x, y)) > 180;
            dark += qGray(img.pixel(x, y)) < 30;
        }
    const int all = img.width() * img.height();
    return all > 0 && light > all / 50 && dark > all / 2;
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

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void listenerCell();
    void captionOverPicture();
    void nameInAddressDialog();
    void nameKeptBySavedWallAndFiles();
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
        QVERIFY(waitPicture(s.cell, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            barsMatching(grabScreen(s.cell->getVideoSurface())) >= 6, 5000);
        QVERIFY(toneLevel(1500) > 1000);
    }
    // The caller is gone: the cell waits again (after its reconnection pause).
    QTRY_COMPARE_WITH_TIMEOUT(s.cell->getTips(), waiting, 15000);
    Caller next(gstCaller(port, pass));
    QVERIFY(waitPicture(s.cell, 10000));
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
    QVERIFY(waitPicture(s.cell, 10000));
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
        walltest::TopWindow top;
        top.setGeometry(100, 100, 640, 360);
        auto *wall = new WidgetManager(&top);
        (new QVBoxLayout(&top))->addWidget(wall);
        wall->setLayoutMode(LAYOUT_MODE_4);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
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
        walltest::TopWindow top;
        top.setGeometry(100, 100, 640, 360);
        auto *wall = new WidgetManager(&top);
        (new QVBoxLayout(&top))->addWidget(wall);
        wall->setLayout(restored.rows, restored.cols, restored.zones, true);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        VideoWidget *cell = wall->getWidget(1);
        QCOMPARE(cell->getLabel(), QStringLiteral("Newsroom"));
        QVERIFY(waitPicture(cell, 10000));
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

WALL_TEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
