/* Picture and sound in step when the sound comes late: a stream whose
 * picture turns white for 0.4 s while a beep sounds is fed to a player as
 * a multiplexer sends it live, the pictures on time and the sound in
 * bursts well behind them. The white picture must not be on screen before
 * the sound of that moment has even reached the player, and must still be
 * shown once it has. Real decoders, a window read back from the X server
 * and the sound server of the test session. */
#include <QtTest>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

extern "C" {
#include "ts_parser.h"
}

#include "player_test_util.h"
#include "video_player.h"

namespace {

/* One PES payload of the file with its time stamp in ms. */
struct Unit {
    bool video;
    uint32_t ms;
    std::vector<uint8_t> data;
};

int collectUnit(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts,
                void *user)
{
    const bool video = stream->stream_type == 0x1B;
    if (!video && stream->stream_type != 0x0F)
        return 0;
    /* Never 0: the player takes a time stamp of 0 as none. */
    const uint32_t ms = (uint32_t)(pts / 90) + 1;
    static_cast<std::vector<Unit> *>(user)->push_back(
        {video, ms, std::vector<uint8_t>(payload, payload + length)});
    return 0;
}

std::vector<Unit> readUnits(const std::string &path)
{
    std::vector<Unit> units;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return units;
    const QByteArray ts = f.readAll();
    TSParser parser;
    ts_parser_init(&parser);
    ts_parser_set_cb(&parser, collectUnit, &units);
    ts_parser_parse(&parser, (const uint8_t *)ts.constData(), (int)ts.size());
    ts_parser_free(&parser);
    return units;
}

/* The engine fed by the test itself, which plays the delivering thread. */
class FeedPlayer : public CVideoPlayer
{
public:
    ~FeedPlayer() override { close(); }
    bool play() override { return true; }
    bool stop() override { return false; }
    bool pause() override { return false; }
    /* Whether the pictures have a heard sound to follow. */
    bool soundHeard()
    {
        int64_t pts;
        return m_heardClock.get(monoUs(), &pts);
    }
};

bool isWhite(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
}

} // namespace

class TestSync : public QObject
{
    Q_OBJECT

private slots:
    void pictureWaitsForLateSound_data();
    void pictureWaitsForLateSound();
    void lastingDelayComesDown_data();
    void lastingDelayComesDown();
};

void TestSync::pictureWaitsForLateSound_data()
{
    /* Sound sent as bursts of burstMs, each lateMs after its first sample. */
    QTest::addColumn<int>("burstMs");
    QTest::addColumn<int>("lateMs");
    QTest::newRow("bursts of 360 ms, 1 s late") << 360 << 1000;
    QTest::newRow("every unit 1.5 s late") << 1 << 1500;
}

void TestSync::pictureWaitsForLateSound()
{
    QFETCH(int, burstMs);
    QFETCH(int, lateMs);
    std::vector<Unit> units = readUnits(mediaFile("flash_beep.ts"));
    QVERIFY2(units.size() > 150, "the test stream did not demultiplex");
    uint32_t videoStart = 0, audioStart = 0;
    for (const Unit &u : units) {
        uint32_t &start = u.video ? videoStart : audioStart;
        if (!start)
            start = u.ms;
    }
    QVERIFY(videoStart && audioStart);
    /* The beep starts 6 s into the sound; the unit holding its start is the
     * last one that begins before it. */
    const uint32_t beepMs = audioStart + 6000;
    size_t beepUnit = 0;
    for (size_t i = 0; i < units.size(); i++)
        if (!units[i].video && units[i].ms <= beepMs)
            beepUnit = i;

    /* When each unit leaves: pictures at their time, sound in late bursts. */
    const uint32_t base = std::min(videoStart, audioStart);
    std::vector<std::pair<uint32_t, size_t>> plan;
    for (size_t i = 0; i < units.size(); i++) {
        const uint32_t rel = units[i].ms - base;
        plan.push_back({units[i].video ? rel : rel / burstMs * burstMs + lateMs, i});
    }
    std::stable_sort(plan.begin(), plan.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    QScopedPointer<QWindow> window(makeShownWindow(0, 0, 320, 180));
    QVERIFY2(window, "window never exposed");
    FeedPlayer player;
    player.open(QString(), window->winId());
    std::atomic<bool> beepSent{false}, soundBeforeBeep{false}, done{false};
    std::thread feeder([&] {
        player.openVideo(AV_CODEC_ID_H264, nullptr, 0);
        player.openAudio(AV_CODEC_ID_AAC, 48000, 2, 16);
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto &[at, i] : plan) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(at));
            Unit &u = units[i];
            if (i == beepUnit) {
                soundBeforeBeep = player.soundHeard();
                beepSent = true;
            }
            if (u.video)
                player.playVideo(u.data.data(), (int)u.data.size(), u.ms);
            else
                player.playAudio(u.data.data(), (int)u.data.size(), u.ms);
        }
        done = true;
    });

    /* The middle of the window, read back while the stream plays. */
    bool whiteEarly = false, whiteSeen = false;
    const QPoint centre(160, 90);
    /* Until the stream has been sent, then while what it left queued plays
     * out. */
    QElapsedTimer after;
    for (;;) {
        if (done && !after.isValid())
            after.start();
        if (done && (whiteSeen || after.elapsed() > 3000))
            break;
        const bool sent = beepSent;
        const QImage img = grabNative(window.data());
        if (!img.isNull() && isWhite(img.pixel(centre))) {
            whiteSeen = true;
            whiteEarly |= !sent;
        }
        QTest::qWait(15);
    }
    feeder.join();
    player.close();

    QVERIFY2(!whiteEarly, "the white picture was on screen before its sound had arrived");
    QVERIFY2(whiteSeen, "the white picture never showed");
    /* Else the pictures had nothing to wait for, and the check above
     * proved nothing. */
    QVERIFY2(soundBeforeBeep, "the sound was not heard within 6 s of its start");
}

void TestSync::lastingDelayComesDown_data()
{
    /* Sound sent as a multiplexer sends it (bursts of 320 ms, each 340 ms
     * after its first sample), except that the units of [fromMs, toMs)
     * leave together extraMs after the first of them would have. */
    QTest::addColumn<int>("fromMs");
    QTest::addColumn<int>("toMs");
    QTest::addColumn<int>("extraMs");
    QTest::newRow("bursts at a steady pace") << 0 << 0 << 0;
    QTest::newRow("one burst 250 ms late") << 5760 << 6080 << 250;
    QTest::newRow("the first second held back") << 0 << 960 << 960;
}

/* Whatever happened before, the sound ends up waiting no longer than its
 * bursts need: a start or a late burst that left the output playing
 * further behind (silence played while the sound was not there, the sound
 * then queued behind it for good) is cut back to a small margin, and the
 * sound plays on. What waits is the engine's own count of the sound
 * queued behind the newest received, least just before each burst. */
void TestSync::lastingDelayComesDown()
{
    QFETCH(int, fromMs);
    QFETCH(int, toMs);
    QFETCH(int, extraMs);
    std::vector<Unit> units = readUnits(mediaFile("tone_750.ts"));
    QVERIFY2(units.size() > 50, qPrintable(QString("the tone stream gave %1 units").arg(units.size())));
    const uint32_t base = units.front().ms;
    const int burstMs = 320, lateMs = 340;
    std::vector<std::pair<uint32_t, size_t>> plan;
    for (size_t i = 0; i < units.size(); i++) {
        const uint32_t rel = units[i].ms - base;
        uint32_t at = rel / burstMs * burstMs + lateMs;
        if ((int)rel >= fromMs && (int)rel < toMs)
            at = fromMs / burstMs * burstMs + lateMs + extraMs;
        plan.push_back({at, i});
    }
    std::stable_sort(plan.begin(), plan.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    FeedPlayer player;
    player.open(QString(), 0);
    std::atomic<uint32_t> sentMs{0};
    std::thread feeder([&] {
        player.openAudio(AV_CODEC_ID_AAC, 48000, 2, 16);
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto &[at, i] : plan) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(at));
            sentMs = at;
            player.playAudio(units[i].data.data(), (int)units[i].data.size(), units[i].ms);
        }
    });
    /* The last three seconds of the stream: long after any cut was due. */
    int least = INT_MAX;
    uint64_t framesBefore = 0;
    const uint32_t lastMs = plan.back().first;
    QVERIFY(waitNoEvents([&] { return sentMs >= lastMs - 3500; }, 20000));
    framesBefore = player.getStats().audioFrames;
    while (sentMs < lastMs - 500) {
        least = std::min(least, player.getStats().audioLagMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const PlayerStats stats = player.getStats();
    feeder.join();
    player.close();

    qInfo("least sound waiting %d ms; dropped %llu ms in %llu frames", least,
          (unsigned long long)stats.audioDroppedMs, (unsigned long long)stats.audioDroppedLive);
    QVERIFY2(stats.audioFrames > framesBefore + 100, "the sound did not play on to the end");
    /* The margin kept, a frame that did not fit the cut, and the play head
     * read a little late. Left alone, the late burst kept 250 ms. */
    QVERIFY2(least <= 60, qPrintable(QString("%1 ms of sound waited all along").arg(least)));
}

QTEST_MAIN(TestSync)
#include "tst_sync.moc"
