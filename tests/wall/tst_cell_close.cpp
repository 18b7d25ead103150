// Closing a cell never holds up the interface: a cell still connecting to a
// peer that does not answer (with a connect timeout of 20 s), a playing
// cell, a recording cell, and a cell destroyed right after its close. The
// interface answers at once (the bound below is far from the 20 s a waiting
// close took; the figure itself is printed), and the player is gone soon
// after on its own thread.

#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "player_teardown.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "stream_time.h"
#include "utils.h"
#include "wall_test_util.h"

#include <QElapsedTimer>
#include <QTimer>


using walltest::srtUrl;

namespace {

const QRect kArea(1200, 100, 642, 362);

// Bounds that tell "does not wait for the connect" from "waits for it" even
// on a busy machine.
const qint64 kAnswerMs = 1000;
const int kTeardownMs = 3000;

struct Stage : walltest::CellWindow
{
    Stage() : walltest::CellWindow(kArea) {}
};

// The cell connects to a peer that never answers, with a 20 s timeout.
bool startConnecting(Stage &s, const SilentUdpPort &silent)
{
    if (silent.port() <= 0 || !s.ready())
        return false;
    s.cell->setMediaInfo(srtUrl(silent.port()) + "?conntimeo=20000", QString(), QString());
    return waitEvents([&] { return s.cell->getTips() == "Connecting"; }, 3000);
}

// Runs close and then measures when the event loop next gets to run a
// queued call: how long the user would wait for the interface to answer.
qint64 answerAfter(const std::function<void()> &close)
{
    QElapsedTimer t;
    t.start();
    close();
    qint64 answered = -1;
    QTimer::singleShot(0, [&] { answered = t.elapsed(); });
    waitEvents([&] { return answered >= 0; }, 5000);
    qInfo("the interface answered %lld ms after the close began", answered);
    return answered;
}

} // namespace

class TestCellClose : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        QVERIFY(CPlayerTeardown::waitAll(5000));
    }

    // Still connecting to a peer that does not answer, with a 20 s timeout.
    void closeWhileConnecting()
    {
        SilentUdpPort silent;
        Stage s;
        QVERIFY(startConnecting(s, silent));
        QTest::qWait(1000);

        const qint64 answered = answerAfter([&] { s.cell->slotCloseVideo(); });
        QVERIFY2(answered >= 0 && answered <= kAnswerMs, qPrintable(QString::number(answered)));
        QVERIFY(!s.cell->getPlayer());
        QVERIFY(s.cell->url.isEmpty());
        QVERIFY2(CPlayerTeardown::waitAll(kTeardownMs), "the player did not end in time");
        // The abandoned attempt reports nothing afterwards.
        QTest::qWait(300);
        QCOMPARE(s.cell->getTips(), QString());
    }

    // A reconnection replaces a player that is still connecting.
    void reconnectWhileConnecting()
    {
        SilentUdpPort silent;
        Stage s;
        QVERIFY(startConnecting(s, silent));
        QTest::qWait(500);
        const qint64 answered = answerAfter([&] { s.cell->slotReconn(); });
        QVERIFY2(answered >= 0 && answered <= kAnswerMs, qPrintable(QString::number(answered)));
        QVERIFY(s.cell->getPlayer());
        QVERIFY(waitEvents([&] { return s.cell->getTips() == "Connecting"; }, 3000));
        QVERIFY2(CPlayerTeardown::waitForWindow(s.cell->getVideoSurface()->internalWinId(),
                                                kTeardownMs),
                 "the replaced player did not end in time");
        s.cell->slotCloseVideo();
    }

    // Playing, and then recording: closing still answers at once, the stream
    // is let go and the recording file is finished.
    void closeWhilePlayingAndRecording_data()
    {
        QTest::addColumn<bool>("record");
        QTest::newRow("playing") << false;
        QTest::newRow("recording") << true;
    }

    void closeWhilePlayingAndRecording()
    {
        QFETCH(bool, record);
        QTemporaryDir tmp;
        saveRecordPath(tmp.path());
        SrtTestListener listener;
        QVERIFY(listener.start(mediaFile("h264_aac.ts")));
        Stage s;
        QVERIFY(s.ready());
        s.cell->setMediaInfo(srtUrl(listener.port()), QString(), QString());
        QVERIFY(walltest::waitCellPicture(s.cell, 10000));
        if (record) {
            s.cell->slotRecord();
            QVERIFY(s.cell->getPlayer()->isRecording());
            QVERIFY(waitStreamTime(s.cell->getPlayer(), 3000));
        } else {
            QTest::qWait(1000);
        }

        const qint64 answered = answerAfter([&] { s.cell->slotCloseVideo(); });
        QVERIFY2(answered >= 0 && answered <= kAnswerMs, qPrintable(QString::number(answered)));
        QVERIFY2(CPlayerTeardown::waitAll(kTeardownMs), "the player did not end in time");
        QVERIFY(listener.waitForDisconnect(5000));
        if (record) {
            const QStringList files = walltest::filesIn(tmp.path(), "*.avi");
            QCOMPARE(files.size(), 1);
            const QStringList streams = walltest::probeStreams(tmp.path() + "/" + files.first());
            QVERIFY2(streams.contains("h264,640,360"), qPrintable(streams.join(" | ")));
        }
    }

    // A cell destroyed right after its close (a layout change) waits for its
    // player to stop drawing into the window that goes with it.
    void destroyRightAfterClose()
    {
        SrtTestListener listener;
        QVERIFY(listener.start(mediaFile("h264_only.ts")));
        for (int i = 0; i < 3; ++i) {
            Stage s;
            QVERIFY(s.ready());
            s.cell->setMediaInfo(srtUrl(listener.port()), QString(), QString());
            QVERIFY(walltest::waitCellPicture(s.cell, 10000));
            const WId window = s.cell->getVideoSurface()->internalWinId();
            s.cell->slotCloseVideo();
            delete s.cell;
            QVERIFY(CPlayerTeardown::waitForWindow(window, 0));
        }
    }
};

WALL_TEST_MAIN(TestCellClose)
#include "tst_cell_close.moc"
