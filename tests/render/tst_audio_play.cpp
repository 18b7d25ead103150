/* Audio output tests: what the output plays is read back from the null
 * sink's monitor of the sound server the tests run against. */
#include <math.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <pulse/error.h>
#include <pulse/simple.h>

#include "stalled_server.h"

#include "audio_play_qt.h"

namespace {

const int kMonitorRate = 48000;

QString pactl(const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    bool done = p.waitForFinished(10000);
    if (ok) {
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

/* 1 kHz at half scale, interleaved s16. */
std::vector<int16_t> tone(int rate, int channels, double seconds, double freq = 1000.0)
{
    size_t frames = (size_t)(rate * seconds);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; i++) {
        int16_t s = (int16_t)(16384 * sin(2 * M_PI * freq * i / rate));
        for (int c = 0; c < channels; c++) {
            out[i * channels + c] = s;
        }
    }
    return out;
}

double rms(const std::vector<int16_t> &x)
{
    double sum = 0;
    for (int16_t s : x) {
        sum += (double)s * s;
    }
    return x.empty() ? 0 : sqrt(sum / x.size());
}

/* Amplitude of the component at freq (Goertzel). */
double amplitude_at(const std::vector<int16_t> &x, double freq, int rate)
{
    double w = 2 * M_PI * freq / rate, coeff = 2 * cos(w), s1 = 0, s2 = 0;
    for (int16_t v : x) {
        double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * sqrt(power > 0 ? power : 0) / x.size();
}

double thread_cpu_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Pushes interleaved samples to the output in player-sized pieces. */
class Pusher
{
public:
    Pusher(CAudioPlay &out, std::vector<int16_t> samples, int chunkBytes = 4096)
        : m_out(out), m_samples(std::move(samples)), m_chunk(chunkBytes)
    {
        m_thread = std::thread([this]() { run(); });
    }
    ~Pusher() { join(); }
    void join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    double wallSeconds = 0, cpuSeconds = 0;   /* valid after join */

private:
    void run()
    {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = thread_cpu_seconds();
        const uint8_t *p = (const uint8_t *)m_samples.data();
        size_t total = m_samples.size() * 2;
        for (size_t off = 0; off < total && !stop; off += m_chunk) {
            int n = (int)std::min<size_t>(m_chunk, total - off);
            if (!m_out.playAudio(p + off, n)) {
                refused++;
            }
        }
        cpuSeconds = thread_cpu_seconds() - c0;
        wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    CAudioPlay &m_out;
    std::vector<int16_t> m_samples;
    int m_chunk;
    std::thread m_thread;
};

/* Warnings Qt prints when an audio object is used from the wrong thread. */
QStringList g_threadWarnings;
std::mutex g_warnLock;
QtMessageHandler g_prevHandler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtWarningMsg && (msg.contains(QLatin1String("QBasicTimer")) ||
                                 msg.contains(QLatin1String("thread"), Qt::CaseInsensitive) ||
                                 msg.contains(QLatin1String("Timers")))) {
        std::lock_guard<std::mutex> l(g_warnLock);
        g_threadWarnings << msg;
    }
    if (g_prevHandler) {
        g_prevHandler(type, ctx, msg);
    }
}

} // namespace

class TestAudioPlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void volumeLevels_data();
    void volumeLevels();
    void refusesDataWhenNotRunning();
    void toneReachesSink_data();
    void toneReachesSink();
    void writeTakesWholeSourceFramesOfAMixedDownStream();
    void writeReadsPlayHeadAndRunningDry();
    void volumeZeroSilences();
    void pacesWithoutSpinning();
    void playsOnAfterRunningDry();
    void callerThreadsNeverBlockOnEachOther();
    void stalledServerHoldsNoCaller();
    void givingUpLetsWaitingCallersGo();
    void noSoundServer();
    void serverGoesAway();

private:
    bool openMonitor();
    std::vector<int16_t> record(int ms);
    bool runOfWithin(bool silent, int neededMs, int withinMs, QString *profile);

    bool m_noServer = false;
    pa_simple *m_rec = nullptr;
};

void TestAudioPlay::initTestCase()
{
    g_prevHandler = qInstallMessageHandler(message_handler);
    m_noServer = qEnvironmentVariableIsSet("SRTCLIENT_EXPECT_NO_SOUND");
    if (m_noServer) {
        return;
    }
    bool ok = false;
    pactl({"info"}, &ok);
    QVERIFY2(ok, "no sound server (run under scripts/test-env)");
}

void TestAudioPlay::cleanupTestCase()
{
    qInstallMessageHandler(g_prevHandler);
}

void TestAudioPlay::init()
{
    if (m_noServer && QString(QTest::currentTestFunction()) != QLatin1String("noSoundServer")) {
        QSKIP("needs a sound server");
    }
    std::lock_guard<std::mutex> l(g_warnLock);
    g_threadWarnings.clear();
}

void TestAudioPlay::cleanup()
{
    if (m_rec) {
        pa_simple_free(m_rec);
        m_rec = nullptr;
    }
    std::lock_guard<std::mutex> l(g_warnLock);
    QVERIFY2(g_threadWarnings.isEmpty(), qPrintable(g_threadWarnings.join("\n")));
}

/* Opens the monitor of the sink the output plays to. The tests run against
 * a sound server of their own (private-pulse), so nothing else plays there. */
bool TestAudioPlay::openMonitor()
{
    pa_sample_spec spec = {PA_SAMPLE_S16LE, kMonitorRate, 1};
    pa_buffer_attr attr = {(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1,
                           kMonitorRate * 2 / 50};
    int err = 0;
    m_rec = pa_simple_new(nullptr, "render-test", PA_STREAM_RECORD, "srt_test.monitor", "monitor",
                          &spec, nullptr, &attr, &err);
    return m_rec != nullptr;
}

std::vector<int16_t> TestAudioPlay::record(int ms)
{
    std::vector<int16_t> buf((size_t)kMonitorRate * ms / 1000);
    int err = 0;
    if (!m_rec || pa_simple_read(m_rec, buf.data(), buf.size() * 2, &err) < 0) {
        buf.clear();
    }
    return buf;
}

void TestAudioPlay::volumeLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("expected");
    QTest::newRow("full") << 255 << 255;
    QTest::newRow("half") << 128 << 128;
    QTest::newRow("mute") << 0 << 0;
    QTest::newRow("above range") << 300 << 255;
    QTest::newRow("below range") << -5 << 0;
}

void TestAudioPlay::volumeLevels()
{
    QFETCH(int, level);
    QFETCH(int, expected);
    CQAudioPlay out;
    QVERIFY(!out.setVolume(level));
    QCOMPARE(out.getVolume(), 0);
    QVERIFY(out.startPlay(48000, 2));
    QVERIFY(out.setVolume(level));
    QCOMPARE(out.getVolume(), expected);
    out.stopPlay();
    QVERIFY(!out.setVolume(level));
}

void TestAudioPlay::refusesDataWhenNotRunning()
{
    std::vector<int16_t> s = tone(48000, 2, 0.1);
    CQAudioPlay out;
    QVERIFY(!out.playAudio((const uint8_t *)s.data(), (int)s.size() * 2));
    QVERIFY(out.startPlay(48000, 2));
    QVERIFY(out.isInited());
    QVERIFY(out.playAudio((const uint8_t *)s.data(), (int)s.size() * 2));
    out.stopPlay();
    QVERIFY(!out.isInited());
    /* Refused at once, not after the 2 s a writer gives an output that
     * takes nothing; the bound leaves a loaded machine its moments. */
    QElapsedTimer t;
    t.start();
    QVERIFY(!out.playAudio((const uint8_t *)s.data(), (int)s.size() * 2));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString("refused after %1 ms").arg(t.elapsed())));
}

void TestAudioPlay::toneReachesSink_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("48000 stereo") << 48000 << 2;
    QTest::newRow("44100 mono") << 44100 << 1;
    /* More channels than the desktop plays: mixed down, still the tone. */
    QTest::newRow("48000 3.0") << 48000 << 3;
    QTest::newRow("48000 5.1") << 48000 << 6;
    QTest::newRow("44100 7.1") << 44100 << 8;
}

void TestAudioPlay::toneReachesSink()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    CQAudioPlay out;
    QVERIFY(out.startPlay(rate, channels));
    const int frameBytes = channels * 2;   /* the player hands out whole sample frames */
    Pusher push(out, tone(rate, channels, 4.0), 4096 / frameBytes * frameBytes);
    QVERIFY(openMonitor());
    record(300);   /* the start of the stream */
    std::vector<int16_t> got = record(1000);
    push.stop = true;
    push.join();
    QVERIFY(!got.empty());
    double level = rms(got);
    double at1k = amplitude_at(got, 1000, kMonitorRate);
    double off = amplitude_at(got, 2500, kMonitorRate);
    QVERIFY2(level > 3000, qPrintable(QString("rms %1").arg(level)));
    /* A pure tone: nearly all of the energy sits at 1 kHz. */
    /* (0.6 rather than near 1: a loaded machine may let the sink run dry
     * for a moment, and a gap spreads some energy off the tone.) */
    QVERIFY2(at1k * at1k / 2 > 0.6 * level * level,
             qPrintable(QString("1 kHz amplitude %1, rms %2").arg(at1k).arg(level)));
    QVERIFY2(off < at1k / 20, qPrintable(QString("2.5 kHz amplitude %1").arg(off)));
    QCOMPARE(push.refused.load(), 0);
}

/* The player's path: write() takes what fits without waiting. For a 5.1
 * source it answers in bytes of the source, whole six-channel frames, and
 * what it took is heard as the tone, mixed down. */
void TestAudioPlay::writeTakesWholeSourceFramesOfAMixedDownStream()
{
    const int rate = 48000, channels = 6, frameBytes = channels * 2;
    CQAudioPlay out;
    QVERIFY(out.startPlay(rate, channels));
    const std::vector<int16_t> samples = tone(rate, channels, 3.0);
    std::atomic<bool> stop{false};
    std::atomic<int> partial{0}, failed{0};
    std::thread writer([&]() {
        const uint8_t *p = (const uint8_t *)samples.data();
        const size_t total = samples.size() * 2;
        for (size_t off = 0; off < total && !stop;) {
            const int n = out.write(p + off, (int)std::min<size_t>(4800, total - off)).taken;
            if (n < 0) {
                failed++;
                return;
            }
            if (n % frameBytes != 0)
                partial++;
            off += (size_t)n;
            if (n == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });
    QVERIFY(openMonitor());
    record(300);
    std::vector<int16_t> got = record(1000);
    stop = true;
    writer.join();
    QCOMPARE(failed.load(), 0);
    QCOMPARE(partial.load(), 0);
    const double level = rms(got);
    const double at1k = amplitude_at(got, 1000, kMonitorRate);
    QVERIFY2(level > 3000, qPrintable(QString("rms %1").arg(level)));
    QVERIFY2(at1k * at1k / 2 > 0.6 * level * level,
             qPrintable(QString("1 kHz amplitude %1, rms %2").arg(at1k).arg(level)));
}

/* Each write comes back with the play head (a write of nothing only reads
 * it): it moves on at the sound's pace while sound goes in, and ends where
 * the written sound ends. An output left without sound says so at the
 * next write, once; a fresh one, idle before its first sound, does not. */
void TestAudioPlay::writeReadsPlayHeadAndRunningDry()
{
    const int rate = 48000, frameBytes = 4;
    CQAudioPlay out;
    QVERIFY(out.startPlay(rate, 2));
    const std::vector<int16_t> samples = tone(rate, 2, 3.0);
    const uint8_t *p = (const uint8_t *)samples.data();
    const int64_t total = (int64_t)samples.size() * 2;
    auto usOf = [&](int64_t bytes) { return bytes * 1000000 / (rate * frameBytes); };

    AudioWrite w = out.write(nullptr, 0);
    QCOMPARE(w.taken, 0);
    QVERIFY(!w.ranDry);
    int64_t written = 0, lastHeard = -1;
    int backwards = 0;
    QElapsedTimer t;
    t.start();
    while (written < total && t.elapsed() < 20000) {
        w = out.write(p + written, (int)std::min<int64_t>(4800, total - written));
        QVERIFY(w.taken >= 0);
        QCOMPARE(w.taken % frameBytes, 0);
        written += w.taken;
        backwards += w.heardUs < lastHeard;
        lastHeard = std::max(lastHeard, w.heardUs);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCOMPARE(written, total);
    QCOMPARE(backwards, 0);

    /* Drained: the head reaches the end of the sound, then the output is
     * idle and the next look says it ran dry. */
    bool dry = false;
    t.restart();
    while (!dry && t.elapsed() < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w = out.write(nullptr, 0);
        QCOMPARE(w.taken, 0);
        dry = w.ranDry;
    }
    QVERIFY2(dry, qPrintable(QString("no running dry reported; head %1 of %2 us")
                                 .arg(w.heardUs).arg(usOf(written))));
    QVERIFY2(qAbs(w.heardUs - usOf(written)) < 20000,
             qPrintable(QString("head %1 us at the end of %2 us").arg(w.heardUs).arg(usOf(written))));
    QVERIFY(!out.write(nullptr, 0).ranDry);
    w = out.write(p, 4800);
    QVERIFY(w.taken > 0);
    QVERIFY(!w.ranDry);
    out.stopPlay();
    QCOMPARE(out.write(p, 4800).taken, -1);
}

void TestAudioPlay::volumeZeroSilences()
{
    CQAudioPlay out;
    QVERIFY(out.startPlay(48000, 2));
    Pusher push(out, tone(48000, 2, 12.0));
    QVERIFY(openMonitor());
    record(500);
    double loud = rms(record(500));
    QVERIFY2(loud > 3000, qPrintable(QString("rms before mute %1").arg(loud)));
    QVERIFY(out.setVolume(0));
    /* The change reaches the monitor after what the sink and the server
     * hold and after the recording's own lag, which on a busy machine has
     * been seen near two seconds. So look for a full second of silence
     * within six seconds; the tone goes on for ten more, so an output that
     * ignored the change would stay loud throughout. (That the server never
     * holds seconds of sound is pacesWithoutSpinning's check.) */
    QString profile;
    const bool silenced = runOfWithin(true, 1000, 6000, &profile);
    push.stop = true;
    push.join();
    QVERIFY2(silenced, qPrintable("no second of silence after mute, per 100 ms:" + profile));
}

/* Whether the monitor gives neededMs on end of silence (or of sound) within
 * withinMs, read in 100 ms pieces; profile gets each piece's RMS. */
bool TestAudioPlay::runOfWithin(bool silent, int neededMs, int withinMs, QString *profile)
{
    const int piece = 100;
    int run = 0;
    for (int t = 0; t < withinMs && run < neededMs; t += piece) {
        const std::vector<int16_t> part = record(piece);
        if (part.size() != (size_t)kMonitorRate * piece / 1000) {
            *profile += " (short read)";
            return false;
        }
        const double r = rms(part);
        *profile += QString(" %1").arg((int)r);
        run = (silent ? r < 30 : r > 3000) ? run + piece : 0;
    }
    return run >= neededMs;
}

void TestAudioPlay::pacesWithoutSpinning()
{
    CQAudioPlay out;
    QVERIFY(out.startPlay(48000, 2));
    Pusher push(out, tone(48000, 2, 5.0));
    push.join();
    QCOMPARE(push.refused.load(), 0);
    /* Loose bounds: the point is that 5 s of sound is not swallowed at once
     * and that waiting for room does not burn a core. */
    QVERIFY2(push.wallSeconds >= 3.0, qPrintable(QString("took %1 s").arg(push.wallSeconds)));
    QVERIFY2(push.wallSeconds < 20.0, qPrintable(QString("took %1 s").arg(push.wallSeconds)));
    QVERIFY2(push.cpuSeconds < 0.5 * push.wallSeconds,
             qPrintable(QString("cpu %1 s over %2 s").arg(push.cpuSeconds).arg(push.wallSeconds)));
}

/* A live stream that stalls lets the sink run dry; once data flows again
 * it must be played, not refused for the rest of the stream. */
void TestAudioPlay::playsOnAfterRunningDry()
{
    CQAudioPlay out;
    QVERIFY(out.startPlay(48000, 2));
    {
        Pusher first(out, tone(48000, 2, 0.3));
        first.join();
        QCOMPARE(first.refused.load(), 0);
    }
    QTest::qWait(1500);   /* well past the end of what was written */
    Pusher push(out, tone(48000, 2, 4.0));
    QVERIFY(openMonitor());
    record(500);
    std::vector<int16_t> got = record(1000);
    push.stop = true;
    push.join();
    QCOMPARE(push.refused.load(), 0);
    QVERIFY2(rms(got) > 3000, qPrintable(QString("rms after the gap %1").arg(rms(got))));
}

/* The receive thread opens the output while holding a lock that the UI
 * thread may be waiting for; opening must not need the UI thread. Writing
 * happens on yet another plain thread and the stop on the UI thread, with
 * no Qt thread warnings. */
void TestAudioPlay::callerThreadsNeverBlockOnEachOther()
{
    CQAudioPlay out;
    std::timed_mutex receiveLock;
    std::atomic<bool> holding{false}, started{false};
    std::thread receiver([&]() {
        std::lock_guard<std::timed_mutex> l(receiveLock);
        holding = true;
        started = out.startPlay(44100, 2);
    });
    while (!holding) {
        std::this_thread::yield();
    }
    /* The UI thread blocks here without running its event loop. */
    bool got = receiveLock.try_lock_for(std::chrono::seconds(15));
    if (got) {
        receiveLock.unlock();
    }
    receiver.join();
    QVERIFY2(got, "startPlay needed the blocked UI thread");
    QVERIFY(started);

    Pusher push(out, tone(44100, 2, 0.5));
    push.join();
    QCOMPARE(push.refused.load(), 0);
    QVERIFY(out.setVolume(64));
    out.stopPlay();
    QVERIFY(!out.isInited());
}

/* The sound server stalls while one output plays and another is being
 * opened again, as a player replaces an output that took nothing: its
 * start waits for the server on the audio thread, and the playing
 * output's writer waits behind it. Setting and reading either's level
 * return at once meanwhile, and the levels set then hold once the server
 * is back. */
void TestAudioPlay::stalledServerHoldsNoCaller()
{
    const pid_t server = StalledServer::ownServer();
    if (server <= 0)
        QSKIP("needs a sound server of its own that it may stop (private-pulse)");
    CQAudioPlay playing, reopened;
    QVERIFY(playing.startPlay(48000, 2));
    QVERIFY(reopened.startPlay(48000, 2));
    auto push = std::make_unique<Pusher>(playing, tone(48000, 2, 30.0));
    QTest::qWait(300);

    StalledServer stall(server);
    QVERIFY(stall.stopped());
    std::atomic<bool> reopenedOk{false};
    struct Joined {
        std::thread t;
        ~Joined() { join(); }
        void join()
        {
            if (t.joinable())
                t.join();
        }
    } feeder{std::thread([&] {
        reopened.stopPlay();
        reopenedOk = reopened.startPlay(48000, 2);
    })};
    QTest::qWait(500);   /* the new start under way, held up by the server */
    QVERIFY(playing.setVolume(0));
    QCOMPARE(playing.getVolume(), 0);
    reopened.setVolume(0);
    QVERIFY2(!stall.heldUp(), "a level change waited for the stalled sound server");
    stall.resume();
    feeder.join();
    QVERIFY(reopenedOk);
    QCOMPARE(reopened.getVolume(), 0);

    QVERIFY(openMonitor());
    QString profile;
    QVERIFY2(runOfWithin(true, 1000, 6000, &profile),
             qPrintable("the level set while stalled did not hold:" + profile));
    QVERIFY(playing.setVolume(255));
    profile.clear();
    QVERIFY2(runOfWithin(false, 500, 6000, &profile), qPrintable("no sound at full level:" + profile));
    push->stop = true;
    push.reset();
    playing.stopPlay();

    /* The output started while stalled started at the level set meanwhile. */
    push = std::make_unique<Pusher>(reopened, tone(48000, 2, 10.0));
    profile.clear();
    QVERIFY2(runOfWithin(true, 1000, 6000, &profile),
             qPrintable("the output reopened while stalled was heard:" + profile));
    push->stop = true;
}

/* The sound server stalls while an output is being opened again (its
 * start waits for the server on the audio thread) and another output's
 * writer waits behind it, as when a player is ended then: giving both up
 * lets both callers go, failed, and later calls fail without waiting. The
 * output being opened goes to the audio thread, which retires it once the
 * server is back: the stream is gone from the server, and a new output
 * plays. */
void TestAudioPlay::givingUpLetsWaitingCallersGo()
{
    const pid_t server = StalledServer::ownServer();
    if (server <= 0)
        QSKIP("needs a sound server of its own that it may stop (private-pulse)");
    const QString ownStream =
        QString("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    const auto ownStreams = [&] { return pactl({"list", "sink-inputs"}).count(ownStream); };
    auto playing = std::make_unique<CQAudioPlay>();
    auto reopened = std::make_unique<CQAudioPlay>();
    QVERIFY(playing->startPlay(48000, 2));
    const std::vector<int16_t> sound = tone(48000, 2, 0.1);
    const uint8_t *data = (const uint8_t *)sound.data();
    const int bytes = (int)sound.size() * 2;

    auto stall = std::make_unique<StalledServer>(server);
    QVERIFY(stall->stopped());
    auto opening = std::async(std::launch::async, [&] { return reopened->startPlay(48000, 2); });
    QTest::qWait(300);   /* the start under way, held up by the server */
    auto writing = std::async(std::launch::async, [&] { return playing->write(data, bytes).taken; });
    QTest::qWait(200);
    QVERIFY2(opening.wait_for(std::chrono::seconds(0)) == std::future_status::timeout,
             "the start did not wait for the stalled server");
    QVERIFY2(writing.wait_for(std::chrono::seconds(0)) == std::future_status::timeout,
             "the write did not wait behind the start");

    reopened->giveUp();
    playing->giveUp();
    QVERIFY2(opening.wait_for(std::chrono::seconds(3)) == std::future_status::ready,
             "a start given up still waits for the server");
    QVERIFY2(writing.wait_for(std::chrono::seconds(3)) == std::future_status::ready,
             "a write given up still waits for the audio thread");
    QVERIFY(!opening.get());
    QCOMPARE(writing.get(), -1);
    QVERIFY(!reopened->startPlay(48000, 2));
    QCOMPARE(playing->write(data, bytes).taken, -1);
    QVERIFY2(!stall->heldUp(), "a call after giving up waited for the server");
    reopened.reset();   /* gone while the audio thread still runs its start */
    playing.reset();
    stall->resume();

    CQAudioPlay fresh;
    QVERIFY(fresh.startPlay(48000, 2));
    Pusher push(fresh, tone(48000, 2, 8.0));
    QTRY_COMPARE_WITH_TIMEOUT(ownStreams(), 1, 10000);
    QVERIFY(openMonitor());
    QString profile;
    QVERIFY2(runOfWithin(false, 500, 6000, &profile), qPrintable("no sound after the stall:" + profile));
    push.stop = true;
}

void TestAudioPlay::noSoundServer()
{
    if (!m_noServer) {
        QSKIP("runs in its own process with PULSE_SERVER pointing nowhere");
    }
    QElapsedTimer t;
    t.start();
    CQAudioPlay out;
    QVERIFY(!out.startPlay(48000, 2));
    QVERIFY2(t.elapsed() < 15000, qPrintable(QString("startPlay took %1 ms").arg(t.elapsed())));
    std::vector<int16_t> s = tone(48000, 2, 1.0);
    t.restart();
    QVERIFY(!out.playAudio((const uint8_t *)s.data(), (int)s.size() * 2));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString("refused after %1 ms").arg(t.elapsed())));
    out.stopPlay();
    QVERIFY(!out.isInited());
}

/* The sound server ends while a writer waits for room: the writer must be
 * told (so the player paces itself) instead of hanging, and stopping must
 * return. */
void TestAudioPlay::serverGoesAway()
{
    bool ok = false;
    qint64 server = qEnvironmentVariable("PRIVATE_PULSE_PID").toLongLong(&ok);
    if (!ok || server <= 0 || !qEnvironmentVariableIsSet("SRTCLIENT_SERVER_MAY_GO")) {
        QSKIP("runs in its own process against a private sound server it may end");
    }
    CQAudioPlay out;
    QVERIFY(out.startPlay(48000, 2));
    Pusher push(out, tone(48000, 2, 30.0));
    QTest::qWait(500);
    QCOMPARE(push.refused.load(), 0);
    QCOMPARE(kill((pid_t)server, SIGKILL), 0);
    QElapsedTimer t;
    t.start();
    while (push.refused.load() == 0 && t.elapsed() < 10000) {
        QTest::qWait(50);
    }
    QVERIFY2(push.refused.load() > 0, "playAudio kept accepting data with no server");
    push.stop = true;
    push.join();
    QVERIFY(push.wallSeconds < 15);
    t.restart();
    out.stopPlay();
    QVERIFY(t.elapsed() < 5000);
}

QTEST_GUILESS_MAIN(TestAudioPlay)
#include "tst_audio_play.moc"
