/* What the benchmarks and the video thread read from a playing player:
 * silence written for want of sound, the position of the sound and what
 * the output holds of it. */
#include <signal.h>
#include <sys/types.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtTest>

#include "srt_player.h"
#include "srt_test_listener.h"

namespace {

/* Bytes of 48 kHz stereo 16-bit sound in ms milliseconds. */
uint64_t soundBytes(int ms)
{
    return (uint64_t)ms * 48 * 2 * 2;
}

/* The audio position the video thread keeps step with. */
class ProbePlayer : public CSrtPlayer
{
public:
    /* The player's threads call virtuals: gone before this destructor ends. */
    ~ProbePlayer() override { close(); }
    int64_t lastAudioPts() const { return m_nLastAudioPts; }
};

/* The test stream from a listener of its own, played without a window. */
bool startPlaying(SrtTestListener &listener, ProbePlayer &player)
{
    return listener.start(std::string(TEST_MEDIA_DIR) + "/h264_aac.ts") &&
           player.open(QString("srt://127.0.0.1:%1").arg(listener.port()), 0) && player.play();
}

} // namespace

class TestPlayerCounters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void silenceCountsOnlyTheGap();
    void everyAudioFrameHasAPosition();
    void frozenSoundServerLeavesNoDelay();
};

void TestPlayerCounters::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        QSKIP("needs the test sound server (scripts/test-env)");
    }
}

/* A pause of the source is counted as silence, never more than it lasted,
 * and the sound comes back after it. */
void TestPlayerCounters::silenceCountsOnlyTheGap()
{
    SrtTestListener listener;
    ProbePlayer player;
    QVERIFY(startPlaying(listener, player));

    /* Past the output's start-up, sound is flowing. */
    QVERIFY(QTest::qWaitFor([&] { return player.getStats().audioFrames >= 150; }, 20000));
    const PlayerStats before = player.getStats();

    /* Part of the pause is bridged by what reception still holds back (the
     * sound output's start-up delayed it), so only a part is heard. */
    const int pauseMs = 3000;
    listener.pause(pauseMs);
    QVERIFY(QTest::qWaitFor([&] { return player.getStats().audioSilenceBytes >= before.audioSilenceBytes +
                                 soundBytes(300); },
                    pauseMs + 3000));
    const uint64_t afterGapFrames = player.getStats().audioFrames;
    QVERIFY2(QTest::qWaitFor([&] { return player.getStats().audioFrames >= afterGapFrames + 50; }, 10000),
             "no sound after the source came back");

    const PlayerStats after = player.getStats();
    const uint64_t silence = after.audioSilenceBytes - before.audioSilenceBytes;
    qInfo("silence over a %d ms pause: %llu ms", pauseMs,
          (unsigned long long)(silence / soundBytes(1)));
    /* Never more silence than the gap and what followed it lasted. */
    QVERIFY(silence < soundBytes(pauseMs + 3000));
    player.stop();
}

/* The test streams carry several AAC frames per payload under one time
 * stamp. Every frame handed to the output must still have a position, and
 * positions must advance by one frame's duration. */
void TestPlayerCounters::everyAudioFrameHasAPosition()
{
    SrtTestListener listener;
    ProbePlayer player;
    QVERIFY(startPlaying(listener, player));
    QVERIFY(QTest::qWaitFor([&] { return player.getStats().audioFrames >= 100; }, 20000));

    int missing = 0, samples = 0, heldUnknown = 0, heldMax = 0;
    int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    uint64_t frames0 = player.getStats().audioFrames, frames1 = frames0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
        const PlayerStats st = player.getStats();
        const uint64_t n = st.audioFrames;
        const int64_t pts = player.lastAudioPts();
        samples++;
        heldUnknown += st.audioHeldMs < 0;
        heldMax = std::max(heldMax, st.audioHeldMs);
        if (pts == AV_NOPTS_VALUE) {
            missing++;
        } else {
            if (first == AV_NOPTS_VALUE) {
                first = pts;
                frames0 = n;
            }
            last = pts;
            frames1 = n;
        }
        QTest::qWait(7);
    }
    QCOMPARE(missing, 0);
    QVERIFY(samples > 50);
    /* What the playing output holds unheard is known at every look, and is
     * a buffer's worth, not seconds. */
    QCOMPARE(heldUnknown, 0);
    QVERIFY2(heldMax > 0 && heldMax < 1000, qPrintable(QString("output held %1 ms").arg(heldMax)));
    /* 1024 samples at 48 kHz per frame; counters and position are read
     * apart, so allow a frame either way. */
    const double perFrame = 1024.0 * 1e6 / 48000;
    const double frames = (double)(frames1 - frames0);
    QVERIFY2(frames > 20, qPrintable(QString("only %1 frames in 2 s").arg(frames)));
    const double got = (double)(last - first) / perFrame;
    QVERIFY2(got > frames - 2 && got < frames + 2,
             qPrintable(QString("positions advanced %1 frames over %2 frames").arg(got).arg(frames)));
    player.stop();
}

/* The sound server stops for two seconds (SIGSTOP) while a stream plays:
 * the sound that piled up meanwhile is dropped, counted, and the sound is
 * back near live soon after the server resumes. Runs against a server of
 * its own (the private-pulse wrapper), which it may freeze. */
void TestPlayerCounters::frozenSoundServerLeavesNoDelay()
{
    const pid_t server = (pid_t)qEnvironmentVariableIntValue("PRIVATE_PULSE_PID");
    if (server <= 0) {
        QSKIP("needs a sound server of its own (PRIVATE_PULSE_PID)");
    }
    SrtTestListener listener;
    ProbePlayer player;
    QVERIFY(startPlaying(listener, player));
    QVERIFY(QTest::qWaitFor([&] { return player.getStats().audioFrames >= 150; }, 20000));
    QTest::qWait(1000);
    const PlayerStats before = player.getStats();

    QCOMPARE(kill(server, SIGSTOP), 0);
    QTest::qWait(2000);
    const int frozenLag = player.getStats().audioLagMs;
    QCOMPARE(kill(server, SIGCONT), 0);

    /* Sound a second ahead of what plays would be a delay for good. */
    QVERIFY2(frozenLag > 1000, qPrintable(QString("lag %1 ms while frozen").arg(frozenLag)));
    QVERIFY2(QTest::qWaitFor([&] { return player.getStats().audioLagMs < 450; }, 3000),
             qPrintable(QString("lag still %1 ms 3 s after the server resumed")
                            .arg(player.getStats().audioLagMs)));
    const PlayerStats after = player.getStats();
    qInfo("lag %d ms before, %d ms frozen, %d ms after; %llu ms of sound dropped",
          before.audioLagMs, frozenLag, after.audioLagMs,
          (unsigned long long)(after.audioDroppedMs - before.audioDroppedMs));
    QVERIFY(after.audioDroppedLive > before.audioDroppedLive);
    const uint64_t frames = after.audioFrames;
    QVERIFY2(QTest::qWaitFor([&] { return player.getStats().audioFrames >= frames + 50; }, 5000),
             "no sound after the server resumed");
    player.stop();
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestPlayerCounters t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_player_counters.moc"
