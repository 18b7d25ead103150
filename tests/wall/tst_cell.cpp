// One video cell playing real streams from the SRT listener fixture: status
// texts and reconnection, the picture and the status text on screen, the
// control bar driven with the real pointer, snapshots, recordings, sound at
// the PulseAudio sink, the context menu, media information and full screen.

#include "FloatWidget.h"
#include "MediaInfo.h"
#include "SetMediaUri.h"
#include "UMSlider.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "utils.h"
#include "wall_test_util.h"

#include <memory>

#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

using walltest::srtUrl;

namespace {

// Where test windows go on the shared screen: tests that click or read the
// screen back (one at a time, under the pointer lock) on the left, the
// others out of their way on the right.
const QRect kPointerArea(100, 100, 642, 362);
const QRect kAside(1200, 620, 642, 362);

// A cell filling a window that stands for the main window, by default
// where the pointer tests click.
struct Stage : walltest::CellWindow
{
    explicit Stage(const QRect &geometry = kPointerArea) : CellWindow(geometry) {}
};

bool waitTips(VideoWidget *cell, const QString &tips, int ms)
{
    return waitEvents([&] { return cell->getTips() == tips; }, ms);
}

// Starts the listener on file and plays it in the stage's cell.
bool playStream(Stage &s, SrtTestListener &listener, const char *file)
{
    if (!listener.start(mediaFile(file)) || !s.ready())
        return false;
    s.cell->setMediaInfo(srtUrl(listener.port()), QString(), QString());
    return walltest::waitCellPicture(s.cell, 10000);
}

// A recording ffprobe reads with the test stream's 640 x 360 H.264
// pictures and its AAC sound; `seen` says what it found.
bool holdsPictureAndSound(const QString &path, QString *seen)
{
    const QStringList streams = walltest::probeStreams(path);
    *seen = path + ": " + streams.join(" | ");
    return streams.contains("h264,640,360")
           && !streams.filter(QRegularExpression("^aac")).isEmpty();
}

bool showBar(Stage &s)
{
    s.top.raise();
    if (!uitest::moveTo(s.cell->mapToGlobal(s.cell->rect().center())))
        return false;
    if (!waitEvents([&] { return s.bar() && s.bar()->isVisible(); }, 3000))
        return false;
    // Clicks go to the bar only once the window system shows it.
    if (!QTest::qWaitForWindowExposed(s.bar()))
        return false;
    QTest::qWait(150);
    return true;
}

// Every place barsMatching samples is black: Qt's background, not a picture
// and not some other window.
bool blackAtBars(const QImage &img)
{
    const int y = img.height() * 3 / 10;
    for (int i = 0; i < 7; ++i) {
        const QColor c = img.pixelColor((2 * i + 1) * img.width() / 14, y);
        if (c.red() > 16 || c.green() > 16 || c.blue() > 16)
            return false;
    }
    return true;
}

// The stream's colour bars show on screen in w (waiting for the window
// system to settle the window's place).
bool waitBars(const QWidget *w, int ms = 3000)
{
    return waitEvents(
        [&] {
            w->window()->raise(); // another test's window may have come up on top
            return barsMatching(walltest::grabScreen(w)) == 7;
        },
        ms);
}

// Whether rows y0..y1 of img hold pure red pixels (the status text).
bool hasRedText(const QImage &img, int y0, int y1)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 40 && c.blue() < 40)
                return true;
        }
    return false;
}

double soundRms(int ms)
{
    const int input = ownSinkInput();
    if (input < 0)
        return -1;
    double rms = 0, share = 0;
    analyseTone(captureOwnSound(input, ms), 1000.0, &rms, &share);
    return rms;
}

bool waitSound()
{
    if (!waitEvents([] { return ownSinkInput() >= 0; }, 10000))
        return false;
    QTest::qWait(700);
    return true;
}

bool sameIcon(const QIcon &icon, const char *resource)
{
    return icon.pixmap(20, 20).toImage() == QIcon(resource).pixmap(20, 20).toImage();
}

// Polls every 20 ms for a visible widget of type W that find() returns and
// runs fn on it once. The poll lasts as long as the returned handle: the
// step that armed it decides how long it waits, however late a loaded
// machine opens the widget, and a poll a step leaves behind can never run
// on the next step's widget with this one's variables gone.
using Poll = std::unique_ptr<QTimer>;

template <typename W>
Poll onNext(QWidget *(*find)(), const std::function<void(W *)> &fn)
{
    Poll poll(new QTimer);
    QTimer *timer = poll.get();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, find, fn] {
        auto *w = qobject_cast<W *>(find());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        fn(w);
    });
    timer->start();
    return poll;
}

// Runs fn on the next popup menu that opens, then closes the menu.
[[nodiscard]] Poll onNextMenu(const std::function<void(QMenu *)> &fn)
{
    return onNext<QMenu>(&QApplication::activePopupWidget, [fn](QMenu *menu) {
        fn(menu);
        menu->close();
    });
}

template <typename Dialog>
[[nodiscard]] Poll onNextDialog(const std::function<void(Dialog *)> &fn)
{
    return onNext<Dialog>(&QApplication::activeModalWidget, fn);
}

QString field(QWidget *dialog, const char *name)
{
    auto *edit = dialog->findChild<QLineEdit *>(name);
    return edit ? edit->text() : QStringLiteral("<missing>");
}

} // namespace

class TestCell : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QTest::qWait(300); }

    void connectFailedRetries();
    void invalidAddress_data();
    void invalidAddress();
    void emptyCell();
    void sourceCloseReconnects();
    void sameMediaInfo_data();
    void sameMediaInfo();
    void silence_data();
    void silence();
    void pictureAndStatusOnScreen();
    void barFollowsPointer();
    void barLeavesNoTrace();
    void barStopAndPlay();
    void snapshotButton_data();
    void snapshotButton();
    void snapshotKeepsExistingFiles();
    void recordButton();
    void recordResumesAfterReconnect();
    void volumeAndMute();
    void muteBeforeBar();
    void contextMenu_data();
    void contextMenu();
    void mediaInfo_data();
    void mediaInfo();
    void fullScreenAndBack();
    void startsOnceShown();
    void notifyTexts_data();
    void notifyTexts();
    void notifyTimer_data();
    void notifyTimer();
};

// Nobody listens: "Connecting", "Connect failed", and a new attempt 5 s
// after every failure, for as long as it fails.
void TestCell::connectFailedRetries()
{
    Stage s(kAside);
    QVERIFY(s.ready());
    s.cell->setMediaInfo(srtUrl(freeUdpPort()), QString(), QString());
    QVERIFY(waitTips(s.cell, "Connecting", 2000));

    QElapsedTimer clock;
    clock.start();
    QString last = s.cell->getTips();
    qint64 failedAt = -1;
    QList<qint64> retryDelays;
    while (clock.elapsed() < 27000 && retryDelays.size() < 2) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(5);
        const QString tips = s.cell->getTips();
        if (tips == last)
            continue;
        QVERIFY2(tips == "Connecting" || tips == "Connect failed", qPrintable(tips));
        if (tips == "Connect failed")
            failedAt = clock.elapsed();
        else if (failedAt >= 0)
            retryDelays << clock.elapsed() - failedAt;
        last = tips;
    }
    QVERIFY2(retryDelays.size() >= 2, "fewer than two retries");
    for (qint64 delay : retryDelays)
        QVERIFY2(delay >= 4500 && delay <= 6500, qPrintable(QString::number(delay)));
}

void TestCell::invalidAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("no host") << "srt://:9000";
    QTest::newRow("no port") << "srt://192.168.1.20";
    // Passes the player's host and port check; the client refuses the scheme.
    QTest::newRow("not srt") << "udp://127.0.0.1:9000";
}

// An address the player cannot use: "Invalid srt url", no player, no retry.
void TestCell::invalidAddress()
{
    QFETCH(QString, url);
    Stage s(kAside);
    QVERIFY(s.ready());
    s.cell->setMediaInfo(url, QString(), QString());
    QCOMPARE(s.cell->getTips(), QString("Invalid srt url"));
    QVERIFY(!s.cell->getPlayer());
    QCOMPARE(s.cell->url, url);
    QTest::qWait(5500);
    QVERIFY(!s.cell->getPlayer());
    QCOMPARE(s.cell->getTips(), QString("Invalid srt url"));
}

// No address: no player, plain black surface, no status, no menu.
void TestCell::emptyCell()
{
    QVERIFY(walltest::parkPointer());
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(QString(), QString(), QString());
    QVERIFY(!s.cell->getPlayer());
    QVERIFY(s.cell->getTips().isEmpty());
    const QImage img = walltest::grabScreen(s.surface());
    QCOMPARE(img.pixel(img.width() / 2, img.height() / 2) & 0xffffff, 0u);
    QCOMPARE(img.pixel(img.width() / 4, img.height() / 4) & 0xffffff, 0u);
    // Returns at once: a menu would block here in its own loop.
    s.cell->slotContextMenu(s.cell->mapToGlobal(QPoint(10, 10)));
    QVERIFY(!QApplication::activePopupWidget());
}

// The source closes the connection: the cell connects again 5 s later.
void TestCell::sourceCloseReconnects()
{
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_aac.ts")));
    Stage s(kAside);
    QVERIFY(s.ready());
    s.cell->setMediaInfo(srtUrl(listener.port(), "cam1"), QString(), QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    QCOMPARE(listener.connectionCount(), 1);

    QElapsedTimer clock;
    clock.start();
    listener.closeConnection();
    QVERIFY(waitEvents([&] { return listener.connectionCount() >= 2; }, 12000));
    QVERIFY2(clock.elapsed() >= 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(QString::fromStdString(listener.lastStreamId()), QString("cam1"));
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
}

void TestCell::sameMediaInfo_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("identical values") << "bob" << "secret" << false;
    QTest::newRow("other user") << "alice" << "secret" << true;
    QTest::newRow("other password") << "bob" << "Secret" << true;
}

// The same three values again change nothing; any difference restarts.
void TestCell::sameMediaInfo()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, reconnects);
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_only.ts")));
    Stage s(kAside);
    QVERIFY(s.ready());
    const QString url = srtUrl(listener.port());
    s.cell->setMediaInfo(url, "bob", "secret");
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    CSrtPlayer *before = s.cell->getPlayer();

    s.cell->setMediaInfo(url, user, password);
    QTest::qWait(1500);
    QCOMPARE(listener.connectionCount(), reconnects ? 2 : 1);
    if (!reconnects)
        QCOMPARE(s.cell->getPlayer(), before);
    QCOMPARE(s.cell->acct, user);
    QCOMPARE(s.cell->pass, password);
}

void TestCell::silence_data()
{
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("data back within 5 s") << 13000 << false;
    QTest::newRow("silence goes on") << 24000 << true;
}

// A silent source: "NO Data" within two seconds of the last picture; data
// flowing again before the connection's own silence timeout (ten seconds)
// and five more clears it with no reconnection, otherwise the cell
// connects again at that unchanged time.
void TestCell::silence()
{
    QFETCH(int, pauseMs);
    QFETCH(bool, reconnects);
    SrtTestListener listener;
    Stage s(kAside);
    QVERIFY(playStream(s, listener, "h264_aac.ts"));

    QElapsedTimer clock;
    clock.start();
    listener.pause(pauseMs);
    QVERIFY(waitTips(s.cell, "NO Data", 15000));
    const qint64 noDataAt = clock.elapsed();
    QVERIFY2(noDataAt <= 2500, qPrintable(QString::number(noDataAt)));
    QVERIFY(!s.surface()->isPictureShown()); // the text is painted on black

    if (reconnects) {
        QVERIFY(waitEvents([&] { return listener.connectionCount() >= 2; }, 20000));
        const qint64 delay = clock.elapsed();
        QVERIFY2(delay >= 14000 && delay <= 17500, qPrintable(QString::number(delay)));
        QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    } else {
        QVERIFY(waitTips(s.cell, QString(), pauseMs + 3000 - int(clock.elapsed())));
        QVERIFY(walltest::waitCellPicture(s.cell, 5000));
        // Past the moment a reconnection would have come.
        QTest::qWait(int(qMax<qint64>(0, 16500 - clock.elapsed())));
        QCOMPARE(listener.connectionCount(), 1);
    }
}

// The renderer's picture stays on screen through Qt repaints; a status
// text shows in red on black when no picture is drawn.
void TestCell::pictureAndStatusOnScreen()
{
    QVERIFY(walltest::parkPointer());
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_only.ts")));
    Stage s;
    QVERIFY(s.ready());
    QCOMPARE(s.surface()->size(), QSize(640, 360));
    s.cell->setMediaInfo(srtUrl(listener.port()), QString(), QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    QVERIFY(waitBars(s.surface()));

    // Qt painting over the picture would leave the surface black until the
    // next picture; another test's window passing over it is told apart.
    int seenPicture = 0;
    for (int i = 0; i < 10; ++i) {
        s.surface()->update();
        s.cell->update();
        s.surface()->repaint();
        s.cell->repaint();
        const QImage img = walltest::grabScreen(s.surface());
        if (barsMatching(img) == 7)
            ++seenPicture;
        else
            QVERIFY2(!blackAtBars(img), "Qt painted over the picture");
    }
    QVERIFY2(seenPicture >= 5, qPrintable(QString::number(seenPicture)));

    listener.stop();
    QVERIFY(waitTips(s.cell, "Connect failed", 20000));
    // The repaint that follows the status may come late on a busy machine.
    QImage img;
    bool red = false;
    waitEvents(
        [&] {
            img = walltest::grabScreen(s.surface());
            red = hasRedText(img, img.height() / 2 - 10, img.height() / 2 + 9);
            return red && (img.pixel(img.width() / 2, img.height() / 4) & 0xffffff) == 0u;
        },
        3000);
    QCOMPARE(img.pixel(img.width() / 2, img.height() / 4) & 0xffffff, 0u);
    QVERIFY2(red, "no red status text in the middle band");
}

// The bar covers the video surface while the pointer is over the cell and
// goes away once it has left.
void TestCell::barFollowsPointer()
{
    QVERIFY(walltest::parkPointer());
    Stage s;
    QVERIFY(s.ready());
    QVERIFY(!s.bar());
    QVERIFY(showBar(s));
    QCOMPARE(s.bar()->geometry(), s.surface()->geometry());
    QVERIFY(!uitest::child<QPushButton>(s.bar(), "btnPause")->isVisible());
    // An empty cell offers the address dialog only; no seek bar.
    QVERIFY(uitest::child<QPushButton>(s.bar(), "btnPlay")->isVisible());
    QVERIFY(!uitest::child<QPushButton>(s.bar(), "btnStop")->isVisible());
    QVERIFY(!uitest::child<UMSlider>(s.bar(), "sliderProgress")->isVisible());

    QVERIFY(walltest::parkPointer());
    QTRY_VERIFY_WITH_TIMEOUT(!s.bar()->isVisible(), 3000);
}

// A bar that goes away leaves the picture under it as it was, also while no
// new picture comes to draw over it (a source that stalled, no compositor):
// its buttons stayed on screen until the next picture.
void TestCell::barLeavesNoTrace()
{
    QVERIFY(walltest::parkPointer());
    SrtTestListener listener;
    Stage s;
    QVERIFY(playStream(s, listener, "h264_only.ts"));
    QVERIFY(waitBars(s.surface()));
    listener.pause(20000);
    QTest::qWait(400);
    const QImage before = walltest::grabScreen(s.surface());
    QVERIFY(showBar(s));
    QVERIFY(walltest::parkPointer());
    QTRY_VERIFY_WITH_TIMEOUT(!s.bar()->isVisible(), 3000);
    QTest::qWait(150);
    const QImage after = walltest::grabScreen(s.surface());
    if (!s.cell->getTips().isEmpty())
        QSKIP("the stall's status text came first (a busy machine)");
    // Where the bar drew: its row of buttons at the foot, its play button
    // in the middle.
    const int w = after.width(), h = after.height();
    const QRect areas[] = {QRect(0, h - 36, w, 36), QRect(w / 2 - 40, h / 2 - 30, 80, 60)};
    int differ = 0;
    for (const QRect &r : areas)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                differ += before.pixel(x, y) != after.pixel(x, y);
    QVERIFY2(differ < 20, qPrintable(QString("%1 pixels of the bar left").arg(differ)));
}

// Stop empties the cell; play asks for an address and plays it.
void TestCell::barStopAndPlay()
{
    QVERIFY(walltest::parkPointer());
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_only.ts")));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(srtUrl(listener.port(), "first"), "u", "p");
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));

    QVERIFY(showBar(s));
    QVERIFY(uitest::clickWidget(uitest::child<QPushButton>(s.bar(), "btnStop")));
    QTRY_VERIFY_WITH_TIMEOUT(s.cell->url.isEmpty(), 3000);
    QVERIFY(!s.cell->getPlayer());
    QVERIFY(s.cell->acct.isEmpty() && s.cell->pass.isEmpty());
    QVERIFY(s.cell->getTips().isEmpty());

    const QString next = srtUrl(listener.port(), "second");
    QStringList prefilled;
    const Poll dialogPoll = onNextDialog<SetMediaUri>([&](SetMediaUri *dialog) {
        prefilled << field(dialog, "editUrl") << field(dialog, "editUser");
        dialog->findChild<QLineEdit *>("editUrl")->setText(next);
        dialog->findChild<QLineEdit *>("editUser")->setText("bob");
        dialog->findChild<QPushButton *>("btnConfirm")->click();
    });
    QVERIFY(uitest::clickWidget(uitest::child<QPushButton>(s.bar(), "btnPlay")));
    QTRY_COMPARE_WITH_TIMEOUT(s.cell->url, next, 8000);
    QCOMPARE(prefilled, (QStringList{QString(), QString()}));
    QCOMPARE(s.cell->acct, QString("bob"));
    QVERIFY(waitEvents([&] { return listener.connectionCount() >= 2; }, 5000));
    QCOMPARE(QString::fromStdString(listener.lastStreamId()), QString("second"));
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
}

void TestCell::snapshotButton_data()
{
    QTest::addColumn<bool>("writable");
    QTest::newRow("snapshot directory") << true;
    QTest::newRow("path is a plain file") << false;
}

// The snapshot button writes a JPEG of the stream's picture into the
// snapshot directory and says so; a path that cannot hold files says that.
void TestCell::snapshotButton()
{
    QFETCH(bool, writable);
    QTemporaryDir tmp;
    QString dir = tmp.path() + "/snaps";
    if (writable) {
        QVERIFY(QDir().mkpath(dir));
    } else {
        QFile plain(dir);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    saveSnapshotPath(dir);
    QCOMPARE(getSnapshotPath(), dir);

    SrtTestListener listener;
    Stage s;
    QVERIFY(playStream(s, listener, "h264_only.ts"));

    QVERIFY(showBar(s));
    uitest::BoxSeen seen;
    uitest::catchNextMessageBox(&seen);
    QVERIFY(uitest::clickWidget(uitest::child<QPushButton>(s.bar(), "btnSnapshot")));
    QTRY_VERIFY_WITH_TIMEOUT(seen.shown, 6000);
    QCOMPARE(seen.title, QString("Tips"));
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!seen.hasParent);

    if (!writable) {
        QCOMPARE(seen.text, "Write file failed to check the file path, save path:\n" + dir);
        return;
    }
    QCOMPARE(seen.text, "Snapshot successful. save path:\n" + dir);
    const QStringList files = walltest::filesIn(dir, "*");
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().startsWith("127.0.0.1_") && files.first().endsWith(".jpg"),
             qPrintable(files.first()));
    QImage img;
    QVERIFY(img.load(dir + "/" + files.first(), "JPG"));
    QCOMPARE(img.size(), QSize(640, 360));
    QCOMPARE(barsMatching(img.convertToFormat(QImage::Format_RGB32)), 7);
}

// Every name the clock could give the snapshot is taken already: the
// snapshot goes to a new name beside them and no existing file changes.
void TestCell::snapshotKeepsExistingFiles()
{
    QTemporaryDir tmp;
    saveSnapshotPath(tmp.path());
    SrtTestListener listener;
    Stage s;
    QVERIFY(playStream(s, listener, "h264_only.ts"));
    QVERIFY(showBar(s));

    const QByteArray marker("not a picture");
    const QDateTime start = QDateTime::currentDateTime();
    QStringList taken;
    for (int ms = -100; ms < 5000; ++ms) {
        const QDateTime t = start.addMSecs(ms);
        const QString name = QStringLiteral("127.0.0.1_") +
                             t.toString(QStringLiteral("yyyyMMdd_HHmmsszzz")) +
                             QStringLiteral(".jpg");
        QFile f(tmp.path() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(marker);
        taken << name;
    }

    uitest::BoxSeen seen;
    uitest::catchNextMessageBox(&seen);
    QVERIFY(uitest::clickWidget(uitest::child<QPushButton>(s.bar(), "btnSnapshot")));
    QTRY_VERIFY_WITH_TIMEOUT(seen.shown, 6000);
    QVERIFY(QDateTime::currentDateTime() < start.addMSecs(5000));
    QCOMPARE(seen.text, "Snapshot successful. save path:\n" + tmp.path());

    QStringList files = walltest::filesIn(tmp.path(), "*.jpg");
    QCOMPARE(files.size(), taken.size() + 1);
    for (const QString &name : taken) {
        QFile f(tmp.path() + "/" + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), marker);
        files.removeOne(name);
    }
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().endsWith("_1.jpg"), qPrintable(files.first()));
    QImage img;
    QVERIFY(img.load(tmp.path() + "/" + files.first(), "JPG"));
    QCOMPARE(img.size(), QSize(640, 360));
}

// Record on, record off: one finished AVI that ffprobe reads.
void TestCell::recordButton()
{
    QTemporaryDir tmp;
    saveRecordPath(tmp.path());
    SrtTestListener listener;
    Stage s;
    QVERIFY(playStream(s, listener, "h264_aac.ts"));

    QVERIFY(showBar(s));
    QPushButton *button = uitest::child<QPushButton>(s.bar(), "btnRecord");
    QVERIFY(uitest::clickWidget(button));
    QTRY_VERIFY_WITH_TIMEOUT(s.cell->getPlayer()->isRecording(), 3000);
    QVERIFY(s.cell->isAutoRecord());
    QCOMPARE(button->toolTip(), QString("Stop video record"));
    QVERIFY(sameIcon(button->icon(), ":/res/Resources/stop_record.png"));

    QVERIFY(waitStreamTime(s.cell->getPlayer(), 3000));
    QVERIFY(uitest::clickWidget(button));
    QTRY_VERIFY_WITH_TIMEOUT(!s.cell->getPlayer()->isRecording(), 3000);
    QVERIFY(!s.cell->isAutoRecord());
    QCOMPARE(button->toolTip(), QString("Video record"));

    // The recorder's thread finishes the file after the press; once it has,
    // no side index is left behind.
    QTRY_COMPARE_WITH_TIMEOUT(walltest::filesIn(tmp.path(), "*").size(), 1, 10000);
    const QStringList files = walltest::filesIn(tmp.path(), "*");
    QVERIFY2(files.first().startsWith("127.0.0.1_") && files.first().endsWith(".avi"),
             qPrintable(files.first()));
    QString seen;
    QVERIFY2(holdsPictureAndSound(tmp.path() + "/" + files.first(), &seen), qPrintable(seen));
}

// A wanted recording goes on in a new file once the cell has reconnected.
void TestCell::recordResumesAfterReconnect()
{
    QTemporaryDir tmp;
    saveRecordPath(tmp.path());
    SrtTestListener listener;
    Stage s;
    QVERIFY(playStream(s, listener, "h264_aac.ts"));

    QVERIFY(showBar(s));
    QVERIFY(uitest::clickWidget(uitest::child<QPushButton>(s.bar(), "btnRecord")));
    QTRY_VERIFY_WITH_TIMEOUT(s.cell->isAutoRecord(), 3000);
    QVERIFY(waitStreamTime(s.cell->getPlayer(), 2000));

    listener.closeConnection();
    QVERIFY(waitEvents([&] { return listener.connectionCount() >= 2; }, 12000));
    QVERIFY(waitEvents(
        [&] { return s.cell->getPlayer() && s.cell->getPlayer()->isRecording(); }, 10000));
    /* The new file is made once the new connection's streams are known. */
    QVERIFY(waitEvents([&] { return walltest::filesIn(tmp.path(), "*.avi").size() == 2; }, 10000));
    QCOMPARE(uitest::child<QPushButton>(s.bar(), "btnRecord")->toolTip(), QString("Stop video record"));
    QVERIFY(waitStreamTime(s.cell->getPlayer(), 2500));

    QVERIFY(showBar(s));
    QVERIFY(uitest::clickWidget(uitest::child<QPushButton>(s.bar(), "btnRecord")));
    QTRY_VERIFY_WITH_TIMEOUT(!s.cell->isAutoRecord(), 3000);
    // Finished by the recorder's thread after the press: no side index left.
    QTRY_COMPARE_WITH_TIMEOUT(walltest::filesIn(tmp.path(), "*").size(), 2, 10000);
    const QStringList files = walltest::filesIn(tmp.path(), "*");
    /* Sound in every file, the one after the reconnection too. */
    for (const QString &f : files) {
        QString seen;
        QVERIFY2(holdsPictureAndSound(tmp.path() + "/" + f, &seen), qPrintable(seen));
    }
}

// The volume button mutes and unmutes what reaches the sink; the slider
// sets the level.
void TestCell::volumeAndMute()
{
    SrtTestListener listener;
    Stage s;
    QVERIFY(playStream(s, listener, "h264_aac.ts"));
    QVERIFY(waitSound());

    QVERIFY(showBar(s));
    const double full = soundRms(1000);
    QVERIFY2(full > 1000, qPrintable(QString::number(full)));

    QPushButton *volume = uitest::child<QPushButton>(s.bar(), "btnVolume");
    QVERIFY(uitest::clickWidget(volume));
    QTRY_VERIFY_WITH_TIMEOUT(volume->property("mute").toBool(), 3000);
    QVERIFY(s.cell->isMuted());
    QVERIFY(sameIcon(volume->icon(), ":/res/Resources/mute.png"));
    QTest::qWait(500);
    double rms = soundRms(1000);
    QVERIFY2(rms < 50, qPrintable(QString::number(rms)));

    QVERIFY(uitest::clickWidget(volume));
    QTRY_VERIFY_WITH_TIMEOUT(!volume->property("mute").toBool(), 3000);
    QVERIFY(!s.cell->isMuted());
    QTest::qWait(500);
    rms = soundRms(1000);
    QVERIFY2(rms > 1000, qPrintable(QString::number(rms)));

    UMSlider *slider = uitest::child<UMSlider>(s.bar(), "sliderVolume");
    QVERIFY(uitest::clickAt(slider->mapToGlobal(QPoint(slider->width() / 4, slider->height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() < 100, 3000);
    QTest::qWait(500);
    const double quarter = soundRms(1000);
    QVERIFY2(quarter > 50 && quarter < full * 0.7,
             qPrintable(QString("%1 of %2").arg(quarter).arg(full)));
}

// Mute all before the bar ever existed: a reconnection stays silent, the
// bar shows the mute state and its button brings the sound back.
void TestCell::muteBeforeBar()
{
    SrtTestListener listener;
    Stage s;
    QVERIFY(playStream(s, listener, "h264_aac.ts"));
    QVERIFY(waitSound());

    s.cell->slotMute();
    QVERIFY(s.cell->isMuted());
    QTest::qWait(500);
    double rms = soundRms(1000);
    QVERIFY2(rms < 50, qPrintable(QString::number(rms)));

    listener.closeConnection();
    QVERIFY(waitEvents([&] { return listener.connectionCount() >= 2; }, 12000));
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    QVERIFY(waitSound());
    // The new output may start with a moment of sound before the mute
    // reaches it; from then on it stays silent.
    QElapsedTimer settle;
    settle.start();
    while ((rms = soundRms(500)) >= 50 && settle.elapsed() < 4000) {
    }
    QVERIFY2(rms < 50, qPrintable(QString("%1 after the reconnection").arg(rms)));
    rms = soundRms(1000);
    QVERIFY2(rms < 50, qPrintable(QString("%1 after the reconnection").arg(rms)));

    QVERIFY(showBar(s));
    QPushButton *volume = uitest::child<QPushButton>(s.bar(), "btnVolume");
    QVERIFY(volume->property("mute").toBool());
    QVERIFY(sameIcon(volume->icon(), ":/res/Resources/mute.png"));
    QVERIFY(uitest::clickWidget(volume));
    QTRY_VERIFY_WITH_TIMEOUT(!s.cell->isMuted(), 3000);
    QTest::qWait(500);
    rms = soundRms(1000);
    QVERIFY2(rms > 1000, qPrintable(QString::number(rms)));
}

void TestCell::contextMenu_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("entries");
    const QString close = "Close Video", fill = "Fill the whole window",
                  keep = "Keep the original aspect ratio", full = "Full Screen",
                  exitFull = "Exit Full Screen", info = "Media information ...",
                  stats = "Show statistics", solo = "&Solo sound", alarms = "Alarms";
    QTest::newRow("empty cell") << "empty" << QStringList();
    QTest::newRow("keeping the aspect ratio")
        << "keep" << QStringList{close, fill, full, info, stats, solo, alarms};
    QTest::newRow("filling the window")
        << "fill" << QStringList{close, keep, full, info, stats, solo, alarms};
    QTest::newRow("wall in full screen")
        << "wallFull" << QStringList{close, fill, info, stats, solo, alarms};
    QTest::newRow("cell in full screen")
        << "cellFull" << QStringList{close, fill, exitFull, info, stats, solo, alarms};
}

// A real right click on the cell opens the menu of its state.
void TestCell::contextMenu()
{
    QVERIFY(walltest::parkPointer());
    QFETCH(QString, state);
    QFETCH(QStringList, entries);

    // For the wall in full screen the cell's window is a maximised window
    // below the main window, as the main window makes it.
    walltest::TopWindow top;
    QWidget container;
    QWidget *host = &top;
    if (state == "wallFull") {
        host = &container;
        container.setWindowFlags(Qt::FramelessWindowHint);
    }
    auto *cell = new VideoWidget(host);
    new QVBoxLayout(host);
    host->layout()->setContentsMargins(0, 0, 0, 0);
    host->layout()->addWidget(cell);
    if (state == "wallFull") {
        container.showMaximized();
    } else {
        top.setGeometry(100, 100, 500, 300);
        top.show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(host));
    QTest::qWait(300);

    if (state == "fill")
        cell->setRenderMode(1);
    if (state != "empty")
        cell->setMediaInfo(srtUrl(freeUdpPort()), QString(), QString());
    if (state == "cellFull") {
        cell->fullScreen();
        QTRY_VERIFY(cell->isWindow() && cell->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(cell));
        QTest::qWait(300);
    }

    QStringList seen;
    bool opened = false;
    QPointer<QAction> fillAction;
    const Poll menuPoll = onNextMenu([&](QMenu *menu) {
        opened = true;
        for (QAction *a : menu->actions()) {
            seen << a->text();
            if (a->text() == "Fill the whole window")
                fillAction = a;
        }
    });
    // Clicked where only the tests holding the pointer put windows: a
    // cell in full screen covers the places of other tests' windows too,
    // and a click one of them took could pick an entry of its menu.
    QVERIFY(uitest::clickReaching(cell, cell->mapFromGlobal(kPointerArea.center()), 3));
    if (entries.isEmpty()) {
        QTest::qWait(1500);
        QVERIFY(!opened);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(opened, 5000);
        QCOMPARE(seen, entries);
        if (fillAction) {
            fillAction->trigger();
            QCOMPARE(cell->getRenderMode(), 1);
        }
    }
    if (cell->isInFullScreen())
        cell->resumeWidget();
}

void TestCell::mediaInfo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("no stream") << QString() << QStringList{"", "", "", "", "", "", ""};
    QTest::newRow("h264, aac 48 kHz stereo")
        << "h264_aac.ts"
        << QStringList{"H264", "640 x 360", "25", "AAC", "48000 Hz", "Stereo", "url"};
    QTest::newRow("h264, aac 44.1 kHz mono")
        << "h264_aac_44k_mono.ts"
        << QStringList{"H264", "640 x 360", "25", "AAC", "44100 Hz", "Mono", "url"};
    QTest::newRow("video only") << "h264_only.ts"
                                << QStringList{"H264", "640 x 360", "25", "N/A", "", "", "url"};
}

// The media information dialog shows the playing stream's values.
void TestCell::mediaInfo()
{
    QFETCH(QString, file);
    QFETCH(QStringList, fields);
    SrtTestListener listener;
    Stage s;
    QVERIFY(s.ready());
    QString url;
    if (!file.isEmpty()) {
        QVERIFY(listener.start(mediaFile(file.toUtf8().constData())));
        url = srtUrl(listener.port());
        s.cell->setMediaInfo(url, QString(), QString());
        QVERIFY(walltest::waitCellPicture(s.cell, 10000));
        QTest::qWait(1000);
    }
    if (fields.last() == "url")
        fields.last() = url;

    QStringList shown;
    const Poll dialogPoll = onNextDialog<MediaInfo>([&](MediaInfo *dialog) {
        for (const char *name : {"editVideoCodec", "editResolution", "editFrameRate",
                                 "editAudioCodec", "editSampleRate", "editChannel", "editUrl"})
            shown << field(dialog, name);
        dialog->findChild<QPushButton *>("btnClose")->click();
    });
    s.cell->slotMediaInfo();
    QCOMPARE(shown, fields);
}

// A double click takes the cell to a maximised window of its own, hiding
// the wall and the main window; Escape puts it back at its place and size,
// still drawing into the same native window.
void TestCell::fullScreenAndBack()
{
    QVERIFY(walltest::parkPointer());
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_only.ts")));
    walltest::WallWindow w(QRect(100, 100, 900, 560));
    QVERIFY(w.ready());
    QTest::qWait(100);
    WidgetManager *wall = w.wall;
    QWidget &top = w.top;

    VideoWidget *cell = wall->getWidget(1);
    QVERIFY(cell);
    cell->setMediaInfo(srtUrl(listener.port()), QString(), QString());
    QVERIFY(walltest::waitCellPicture(cell, 10000));
    const QRect place = cell->geometry();

    // Escape outside full screen does nothing.
    QVERIFY(uitest::xdotool({"key", "Escape"}));
    QTest::qWait(300);
    QVERIFY(top.isVisible());

    QVERIFY(uitest::clickOn(cell, cell->rect().center(), 1, 2));
    QTRY_VERIFY_WITH_TIMEOUT(cell->isInFullScreen(), 3000);
    QVERIFY(cell->isWindow());
    QVERIFY(!top.isVisible());
    QVERIFY(!wall->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_COMPARE_WITH_TIMEOUT(cell->frameGeometry().size(), screen.size(), 3000);
    QCOMPARE(wall->getWidget(1), cell);
    QVERIFY(walltest::waitCellPicture(cell, 10000));

    QTest::qWait(300);
    QVERIFY(uitest::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(!cell->isInFullScreen(), 3000);
    QCOMPARE(cell->parentWidget(), wall);
    QVERIFY(!cell->isWindow());
    QTRY_VERIFY_WITH_TIMEOUT(top.isVisible(), 3000);
    QVERIFY(cell->isVisible());
    QCOMPARE(cell->geometry(), place);
    QCOMPARE(cell->url, srtUrl(listener.port()));

    // The picture comes back in the cell's own place, on the same
    // connection: a new native window only moves the renderer.
    QVERIFY(walltest::parkPointer());
    QVERIFY(walltest::waitCellPicture(cell, 10000));
    QVERIFY(waitBars(cell->getVideoSurface()));
    QCOMPARE(listener.connectionCount(), 1);
}

// An address given before the cell is on screen waits for the first show,
// so the renderer gets a mapped window of its final size.
void TestCell::startsOnceShown()
{
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_only.ts")));
    walltest::TopWindow top;
    top.setGeometry(100, 100, 642, 362);
    auto *cell = new VideoWidget(&top);
    cell->setGeometry(0, 0, 642, 362);
    cell->setMediaInfo(srtUrl(listener.port()), QString(), QString());
    QVERIFY(!cell->getPlayer());
    QTest::qWait(500);
    QCOMPARE(listener.connectionCount(), 0);

    top.show();
    QVERIFY(walltest::waitCellPicture(cell, 10000));
    QVERIFY(walltest::parkPointer());
    QVERIFY(waitBars(cell->getVideoSurface()));
}

void TestCell::notifyTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("tips");
    const QString unchanged = "Connecting"; // the text before the event
    QTest::newRow("60 stopped") << 60 << unchanged;
    QTest::newRow("61 connecting") << 61 << "Connecting";
    QTest::newRow("62 connect failed") << 62 << "Connect failed";
    QTest::newRow("63 no signal") << 63 << "NO Signal";
    QTest::newRow("64 data resumed") << 64 << "";
    QTest::newRow("65 authentication failed") << 65 << "Authenticate failed";
    QTest::newRow("66 no data") << 66 << "NO Data";
    QTest::newRow("67 video ready") << 67 << "";
    QTest::newRow("68 audio ready") << 68 << "";
    QTest::newRow("unknown code") << 99 << "";
}

// The status text of each player event.
void TestCell::notifyTexts()
{
    QFETCH(int, code);
    QFETCH(QString, tips);
    Stage s(kAside);
    QVERIFY(s.ready());
    s.cell->setMediaInfo(srtUrl(freeUdpPort()), QString(), QString());
    QVERIFY(waitTips(s.cell, "Connecting", 3000));
    s.cell->slotPlayerNotify(code);
    QCOMPARE(s.cell->getTips(), tips);
}

void TestCell::notifyTimer_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("no signal reconnects") << QList<int>{63} << true;
    QTest::newRow("stopped reconnects") << QList<int>{60} << true;
    QTest::newRow("authentication failure is not retried") << QList<int>{65} << false;
    QTest::newRow("data resumed cancels") << QList<int>{66, 64} << false;
    QTest::newRow("connecting does not cancel") << QList<int>{66, 61} << true;
}

// Which events schedule a new connection 5 s later, and which cancel it.
void TestCell::notifyTimer()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, reconnects);
    SrtTestListener listener;
    Stage s(kAside);
    QVERIFY(playStream(s, listener, "h264_only.ts"));

    for (int code : codes)
        s.cell->slotPlayerNotify(code);
    QTest::qWait(6500);
    QCOMPARE(listener.connectionCount(), reconnects ? 2 : 1);
}

WALL_TEST_MAIN(TestCell)
#include "tst_cell.moc"
