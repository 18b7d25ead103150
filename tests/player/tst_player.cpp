/* End-to-end tests of the SRT player: real SRT sources on 127.0.0.1, real
 * decoding, SDL drawing into native X windows, sound at the PulseAudio test
 * sink. Run inside scripts/test-env. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QProcess>
#include <QGuiApplication>
#include <QtTest>

#include <SDL.h>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/pixdesc.h>

#include "media_codec.h"
#include "sys_os.h"
}

#include "player_test_util.h"
#include "srt_player.h"
#include "srt_test_listener.h"

/* Sanitizers make decoding several times slower: speed-bound checks scale
 * or step aside, the behaviour checks stay. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
static const bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
static const bool kSanitized = true;
#else
static const bool kSanitized = false;
#endif
#else
static const bool kSanitized = false;
#endif

/* Exposes the protected state the tests look at. */
class ProbePlayer : public CSrtPlayer
{
public:
    /* The player's threads call virtuals of this object: they must be gone
     * before its own destructor ends and the base's begins. */
    ~ProbePlayer() override { close(); }
    QString acct() const { return m_acct; }
    QString pass() const { return m_pass; }
    bool threadsGone() const
    {
        return !m_videoThread.running() && !m_audioThread.running() &&
               !m_videoDecodeThread.running() && !m_audioDecodeThread.running();
    }
    /* What onVideoFrame left in the picture queue (no thread drains it
     * before openVideo), taken out: the caller frees the frames. */
    std::vector<AVFrame *> takeQueued()
    {
        std::vector<AVFrame *> v;
        while (AVFrame *f = m_videoFrames.pop(0)) {
            v.push_back(f);
        }
        return v;
    }
    /* The sound heard now is at pts. */
    void setAudioPosition(int64_t pts) { m_heardClock.set(pts, monoUs()); }
};

/* One listener, one player, optionally one window, and the notify codes the
 * player raised (in order, received on the UI thread). */
struct Session {
    SrtTestListener listener;
    ProbePlayer *player = nullptr;
    QWindow *window = nullptr;
    QObject receiver;
    QList<int> codes;

    ~Session()
    {
        delete player;
        delete window;
    }

    /* Empty on success, else what failed. */
    QString begin(const char *file, bool withWindow, int w, int h)
    {
        if (!listener.start(mediaFile(file))) {
            return QString("listener did not start on %1").arg(file);
        }
        if (withWindow && !(window = makeShownWindow(0, 0, w, h))) {
            return "window never exposed";
        }
        player = new ProbePlayer();
        QObject::connect(player, &CVideoPlayer::notify, &receiver,
                         [this](int c) { codes.append(c); }, Qt::QueuedConnection);
        QString url = QString("srt://127.0.0.1:%1?streamid=test").arg(listener.port());
        if (!player->open(url, window ? window->winId() : 0)) {
            return "open refused " + url;
        }
        return player->play() ? QString() : "play refused " + url;
    }

    bool start(const char *file, bool withWindow, int w = 640, int h = 360)
    {
        QString err = begin(file, withWindow, w, h);
        if (!err.isEmpty()) {
            qWarning("session: %s", qPrintable(err));
        }
        return err.isEmpty();
    }

    bool waitDecoded(uint64_t n, int ms)
    {
        return waitEvents([&] { return player->getStats().framesDecoded >= n; }, ms);
    }

    bool waitDrawn(uint64_t n, int ms)
    {
        return waitEvents([&] { return player->getStats().framesDrawn >= n; }, ms);
    }

    bool waitCode(int code, int ms)
    {
        return waitEvents([&] { return codes.contains(code); }, ms);
    }
};

/* A w x h frame of the given format whose every luma byte is y. */
static AVFrame *makeFrame(AVPixelFormat fmt, int w, int h, uint8_t y, int64_t pts)
{
    AVFrame *f = av_frame_alloc();
    f->format = fmt;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    for (int r = 0; r < h; r++) {
        memset(f->data[0] + (size_t)r * f->linesize[0], y, w);
    }
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    int chromaRows = AV_CEIL_RSHIFT(h, desc->log2_chroma_h);
    for (int p = 1; p < 4 && f->data[p]; p++) {
        memset(f->data[p], 128, (size_t)chromaRows * f->linesize[p]);
    }
    f->pts = pts;
    return f;
}

static double processCpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

class TestPlayer : public QObject
{
    Q_OBJECT

private slots:
    void openRejectsAddress_data();
    void openRejectsAddress();
    void openTakesCredentials();
    void queueKeepsNewest();
    void convertedFramesKeepTheirPictures_data();
    void convertedFramesKeepTheirPictures();
    void updateClock_data();
    void updateClock();
    void drawsPictures_data();
    void drawsPictures();
    void followsWindowSize();
    void hiddenPicturesStayOffTheWindow();
    void reportsStreamInfo_data();
    void reportsStreamInfo();
    void pauseAndSeekChangeNothing();
    void toneReachesSink_data();
    void toneReachesSink();
    void soundServerSlowToStart();
    void soundBackAfterEachNewPlayer_data();
    void soundBackAfterEachNewPlayer();
    void soundBackAfterOutputKilled();
    void snapshotRgb24();
    void snapshotSurvivesClose();
    void snapshotUnmappedFormatStaysPending();
    void threadsDoNotSpin();
    void lateVideoDoesNotSpin();
    void teardownIsPrompt_data();
    void teardownIsPrompt();
    void wall16();
};

void TestPlayer::openRejectsAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("no host") << "srt://:9000" << false;
    QTest::newRow("no port") << "srt://192.168.1.20" << false;
    QTest::newRow("port zero") << "srt://192.168.1.20:0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("host and port") << "srt://192.168.1.20:9000?streamid=a" << true;
}

/* A rejected address registers nothing: play then starts no connection and
 * no notify ever arrives. */
void TestPlayer::openRejectsAddress()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    ProbePlayer p;
    QList<int> codes;
    connect(&p, &CVideoPlayer::notify, this, [&](int c) { codes.append(c); }, Qt::DirectConnection);
    QCOMPARE(p.open(url, 0), accepted);
    if (!accepted) {
        p.play();
        waitEvents([] { return false; }, 300);
        QVERIFY(codes.isEmpty());
    }
}

void TestPlayer::openTakesCredentials()
{
    ProbePlayer p;
    QVERIFY(p.open("srt://bob:s3cret@127.0.0.1:9000", 0));
    QCOMPARE(p.acct(), QString("bob"));
    QCOMPARE(p.pass(), QString("s3cret"));
    p.setAuthInfo("alice", "other");
    QCOMPARE(p.acct(), QString("alice"));
    QCOMPARE(p.pass(), QString("other"));
}

/* Twelve pictures before anything draws: the oldest go, the newest few
 * stay in order (a picture queue never grows into a standing delay). */
void TestPlayer::queueKeepsNewest()
{
    ProbePlayer p;
    const int keep = CVideoPlayer::kPictureQueue;
    for (int i = 0; i < 12; i++) {
        AVFrame *f = makeFrame(AV_PIX_FMT_YUV420P, 64, 32, (uint8_t)i, 1000 * i);
        p.onVideoFrame(f);
        av_frame_free(&f);
    }
    std::vector<AVFrame *> q = p.takeQueued();
    QCOMPARE(q.size(), size_t(keep));
    for (int i = 0; i < keep; i++) {
        QCOMPARE(q[i]->pts, int64_t(1000 * (i + 12 - keep)));
        av_frame_free(&q[i]);
    }
    QCOMPARE(p.getStats().framesDropped, uint64_t(12 - keep));
    QCOMPARE(p.getStats().framesDecoded, uint64_t(12));
}

void TestPlayer::convertedFramesKeepTheirPictures_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("nv12 (hardware decoding)") << int(AV_PIX_FMT_NV12);
    QTest::newRow("yuvj420p (motion jpeg)") << int(AV_PIX_FMT_YUVJ420P);
    QTest::newRow("yuv420p (no conversion)") << int(AV_PIX_FMT_YUV420P);
}

/* Pictures in another format reach the queue as YUV420P; each queued
 * picture keeps its own content although the conversion frame is reused. */
void TestPlayer::convertedFramesKeepTheirPictures()
{
    QFETCH(int, format);
    ProbePlayer p;
    const uint8_t lumas[3] = {40, 120, 200};
    for (uint8_t y : lumas) {
        AVFrame *f = makeFrame((AVPixelFormat)format, 64, 32, y, y);
        QVERIFY(f);
        p.onVideoFrame(f);
        av_frame_free(&f);
    }
    std::vector<AVFrame *> q = p.takeQueued();
    QCOMPARE(q.size(), size_t(3));
    for (int i = 0; i < 3; i++) {
        QCOMPARE(q[i]->format, int(AV_PIX_FMT_YUV420P));
        QCOMPARE(q[i]->pts, int64_t(lumas[i]));
        int got = q[i]->data[0][q[i]->linesize[0] * 16 + 32];
        /* Full-range JPEG luma is squeezed into the video range. */
        QVERIFY2(qAbs(got - lumas[i]) <= 30,
                 qPrintable(QString("picture %1 shows luma %2").arg(i).arg(got)));
    }
    QVERIFY(q[0]->data[0] != q[1]->data[0] && q[1]->data[0] != q[2]->data[0]);
    for (AVFrame *f : q) {
        av_frame_free(&f);
    }
}

void TestPlayer::updateClock_data()
{
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("second");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("deltaUs");
    QTest::newRow("one second on") << 90000u << 180000u << 90000 << qint64(1000000);
    QTest::newRow("one second back") << 180000u << 90000u << 90000 << qint64(-1000000);
    QTest::newRow("zero changes nothing") << 90000u << 0u << 90000 << qint64(0);
    QTest::newRow("32-bit wrap") << 4294967000u << 1000u << 90000 << qint64(14400);
    QTest::newRow("sub-second") << 1000u << 4600u << 90000 << qint64(40000);
    QTest::newRow("back across a second") << 90000u << 86400u << 90000 << qint64(-40000);
}

void TestPlayer::updateClock()
{
    QFETCH(quint32, first);
    QFETCH(quint32, second);
    QFETCH(int, rate);
    QFETCH(qint64, deltaUs);
    ProbePlayer p;
    MediaClock c = {};
    p.updateClock(&c, first, rate);
    QVERIFY(c.tv.tv_sec != 0 || c.tv.tv_usec != 0);
    QCOMPARE(c.lastTs, first);
    qint64 before = (qint64)c.tv.tv_sec * 1000000 + c.tv.tv_usec;
    p.updateClock(&c, second, rate);
    qint64 after = (qint64)c.tv.tv_sec * 1000000 + c.tv.tv_usec;
    QVERIFY(c.tv.tv_usec >= 0 && c.tv.tv_usec <= 999999);
    QVERIFY2(llabs(after - before - deltaUs) <= 1,
             qPrintable(QString("moved %1 us").arg(after - before)));
}

void TestPlayer::drawsPictures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("codec");
    QTest::newRow("h264") << "h264_aac.ts" << VIDEO_CODEC_H264;
    QTest::newRow("h265") << "h265_aac.ts" << VIDEO_CODEC_H265;
    QTest::newRow("mpeg4") << "mpeg4_aac.ts" << VIDEO_CODEC_MP4;
    /* No sound: the pictures are paced by the frame rate alone. */
    QTest::newRow("h264 without audio") << "h264_only.ts" << VIDEO_CODEC_H264;
}

/* The bars must appear in the window at their place, and keep coming: a
 * picture drawn a second later still shows them. */
void TestPlayer::drawsPictures()
{
    QFETCH(QString, file);
    QFETCH(int, codec);
    Session s;
    QVERIFY(s.start(file.toUtf8().constData(), true));
    QVERIFY(s.waitCode(NOTIFY_VIDEO_READY, 10000));
    QCOMPARE(s.player->getVideoCodec(), codec);
    QVERIFY2(s.waitDrawn(10, 10000), "no pictures drawn");
    QImage img = grabNative(s.window);
    QCOMPARE(img.size(), QSize(640, 360));
    QCOMPARE(barsMatching(img), 7);
    uint64_t drawn = s.player->getStats().framesDrawn;
    QVERIFY(s.waitDrawn(drawn + 20, 5000));
    QCOMPARE(barsMatching(grabNative(s.window)), 7);

    /* Every picture drawn has its arrival and presentation on record, in
     * presentation order, a live distance apart. */
    std::vector<LatencyMark> marks = s.player->getLatencyRecord();
    QVERIFY(marks.size() >= 20);
    for (size_t i = 0; i < marks.size(); i++) {
        uint32_t latency = marks[i].presentedMs - marks[i].receivedMs;
        QVERIFY2(latency < 2000, qPrintable(QString("latency %1 ms").arg(latency)));
        QVERIFY(i == 0 || (int32_t)(marks[i].presentedMs - marks[i - 1].presentedMs) >= 0);
    }
}

/* A wider window keeps the aspect ratio: the picture is centred with bars
 * on both sides once the player is told the new size. */
void TestPlayer::followsWindowSize()
{
    Session s;
    QVERIFY(s.start("h264_aac.ts", true, 640, 360));
    QVERIFY(s.waitDrawn(5, 10000));
    QVERIFY(resizeOnServer(s.window, 960, 360));
    s.player->setWindowSize(QSize(960, 360));
    uint64_t drawn = s.player->getStats().framesDrawn;
    QVERIFY(s.waitDrawn(drawn + 10, 5000));
    QImage img = grabNative(s.window);
    QCOMPARE(img.width(), 960);
    /* 640x360 in 960x360 keeps 640 wide at x = 160. */
    QCOMPARE(barsMatching(img.copy(160, 0, 640, 360)), 7);
    QRgb side = img.pixel(40, 100);
    QVERIFY2(qRed(side) < 40 && qGreen(side) < 40 && qBlue(side) < 40, "side bar not dark");
}

/* While the cell shows a status text the player draws nothing into the
 * window, not even its last picture again; the pictures go on being
 * decoded and are drawn again once allowed. */
void TestPlayer::hiddenPicturesStayOffTheWindow()
{
    Session s;
    QVERIFY(s.start("h264_aac.ts", true));
    QVERIFY(s.waitDrawn(10, 10000));
    s.player->showPictures(false);
    waitEvents([] { return false; }, 200);
    const PlayerStats hidden = s.player->getStats();
    /* A new size would be drawn at once while pictures are shown. */
    s.player->setWindowSize(QSize(640, 360));
    QVERIFY(s.waitDecoded(hidden.framesDecoded + 25, 5000));
    const PlayerStats still = s.player->getStats();
    QCOMPARE(still.framesDrawn, hidden.framesDrawn);
    QCOMPARE(still.framesRepeated, hidden.framesRepeated);
    s.player->showPictures(true);
    QVERIFY2(s.waitDrawn(still.framesDrawn + 10, 5000), "pictures not drawn again");
}

void TestPlayer::reportsStreamInfo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("vcodec");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("h264 aac 48k stereo") << "h264_aac.ts" << VIDEO_CODEC_H264 << 48000 << 2;
    QTest::newRow("h264 aac 44.1k mono") << "h264_aac_44k_mono.ts" << VIDEO_CODEC_H264 << 44100 << 1;
    QTest::newRow("h265 aac") << "h265_aac.ts" << VIDEO_CODEC_H265 << 48000 << 2;
    QTest::newRow("mpeg4 aac") << "mpeg4_aac.ts" << VIDEO_CODEC_MP4 << 48000 << 2;
}

void TestPlayer::reportsStreamInfo()
{
    QFETCH(QString, file);
    QFETCH(int, vcodec);
    QFETCH(int, rate);
    QFETCH(int, channels);
    Session s;
    QCOMPARE(s.player, nullptr);
    QVERIFY(s.start(file.toUtf8().constData(), false));
    QCOMPARE(s.player->getVideoWidth(), 0);
    QVERIFY(s.waitCode(NOTIFY_VIDEO_READY, 10000));
    QVERIFY(s.waitCode(NOTIFY_AUDIO_READY, 10000));
    QVERIFY(s.waitDecoded(5, 10000));
    QCOMPARE(s.player->getVideoCodec(), vcodec);
    QCOMPARE(s.player->getAudioCodec(), AUDIO_CODEC_AAC);
    QCOMPARE(s.player->getVideoWidth(), 640);
    QCOMPARE(s.player->getVideoHeight(), 360);
    QVERIFY2(qAbs(s.player->getFrameRate() - 25.0) < 0.01,
             qPrintable(QString::number(s.player->getFrameRate())));
    QCOMPARE(s.player->getSampleRate(), rate);
    QCOMPARE(s.player->getChannels(), channels);
    QVERIFY(s.player->isPlaying());
}

void TestPlayer::pauseAndSeekChangeNothing()
{
    Session s;
    QVERIFY(s.start("h264_aac.ts", false));
    QVERIFY(s.waitDecoded(5, 10000));
    QCOMPARE(s.player->pause(), false);
    QVERIFY(s.player->isPlaying());
    QVERIFY(!s.player->isPaused());
    QCOMPARE(s.player->seek(50), false);
    uint64_t decoded = s.player->getStats().framesDecoded;
    QVERIFY2(s.waitDecoded(decoded + 10, 5000), "reception stopped after pause");
}

void TestPlayer::toneReachesSink_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("hz");
    QTest::newRow("1 kHz 48k stereo") << "h264_aac.ts" << 1000.0;
    QTest::newRow("440 Hz 44.1k mono") << "h264_aac_44k_mono.ts" << 440.0;
}

/* The tone is heard at its pitch; volume 0 silences it and full volume
 * brings it back. */
void TestPlayer::toneReachesSink()
{
    QFETCH(QString, file);
    QFETCH(double, hz);
    Session s;
    QVERIFY(s.start(file.toUtf8().constData(), false));
    QVERIFY(s.waitCode(NOTIFY_AUDIO_READY, 10000));
    int input = -1;
    QVERIFY2(waitEvents([&] { return (input = ownSinkInput()) >= 0; }, 10000),
             "no sound stream of this process at the sink");
    waitEvents([] { return false; }, 500);

    double rms, share;
    analyseTone(captureOwnSound(input, 1500), hz, &rms, &share);
    qInfo("tone: rms %.0f, share %.3f", rms, share);
    QVERIFY2(rms > 1000, qPrintable(QString("rms %1").arg(rms)));
    QVERIFY2(share > 0.8, qPrintable(QString("%1 of the sound is the tone").arg(share)));

    s.player->setVolume(0);
    waitEvents([] { return false; }, 500);
    analyseTone(captureOwnSound(input, 1000), hz, &rms, &share);
    QVERIFY2(rms < 50, qPrintable(QString("rms %1 after setVolume(0)").arg(rms)));

    s.player->setVolume(255);
    waitEvents([] { return false; }, 500);
    analyseTone(captureOwnSound(input, 1000), hz, &rms, &share);
    QVERIFY2(rms > 1000, qPrintable(QString("rms %1 after setVolume(255)").arg(rms)));
    QVERIFY2(share > 0.8, qPrintable(QString("%1 of the sound is the tone").arg(share)));
}

/* A sound server that does not answer while the player starts (stopped
 * with SIGSTOP before the connect, as a loaded server may take seconds to
 * set up a stream): the pictures must show and go on while the server
 * is still stopped, and the level set meanwhile (a muted cell) must hold
 * once the sound plays. Runs against a server of its own (the private-pulse
 * wrapper), which it may stop. */
void TestPlayer::soundServerSlowToStart()
{
    const pid_t server = (pid_t)qEnvironmentVariableIntValue("PRIVATE_PULSE_PID");
    if (server <= 0) {
        QSKIP("needs a sound server of its own (PRIVATE_PULSE_PID)");
    }
    /* Long enough to tell pictures that waited for the server from ones
     * that did not, on any machine: the first shows in well under a
     * second. */
    const int kStoppedMs = 6000;
    struct Resume {
        pid_t pid;
        bool stopped = false;
        void cont()
        {
            if (stopped && kill(pid, SIGCONT) == 0) {
                stopped = false;
            }
        }
        ~Resume() { cont(); }
    } resume{server};
    QCOMPARE(kill(server, SIGSTOP), 0);
    resume.stopped = true;
    QElapsedTimer stopped;
    stopped.start();

    Session s;
    QVERIFY(s.start("h264_aac.ts", true));
    /* Two seconds of pictures, and the bars on screen. */
    const bool shown = waitEvents(
        [&] {
            return s.player->getStats().framesDrawn >= 50 &&
                   barsMatching(grabNative(s.window)) == 7;
        },
        kStoppedMs - (int)stopped.elapsed());
    const qint64 shownMs = stopped.elapsed();
    qInfo("%llu pictures drawn in %lld ms, the server stopped",
          (unsigned long long)s.player->getStats().framesDrawn, (long long)shownMs);
    QVERIFY2(shown, "the pictures waited for the sound server");
    /* As a cell puts its level on a player whose sound was found. */
    QVERIFY2(s.waitCode(NOTIFY_AUDIO_READY, 1000), "the sound was not reported");
    s.player->setVolume(0);
    QVERIFY2(stopped.elapsed() < kStoppedMs + 1000, "setVolume waited for the sound server");
    resume.cont();

    int input = -1;
    QVERIFY2(waitEvents([&] { return (input = ownSinkInput()) >= 0; }, 10000),
             "no sound stream of this process at the sink");
    QVERIFY2(waitEvents([&] { return s.player->getStats().audioFrames >= 50; }, 10000),
             "no sound played after the server resumed");
    double rms, share;
    analyseTone(captureOwnSound(input, 1000), 1000.0, &rms, &share);
    QVERIFY2(rms < 50, qPrintable(QString("rms %1 with the level set to 0 before the output "
                                          "started")
                                      .arg(rms)));
    /* The sound does play: the silence above was the level's. */
    s.player->setVolume(255);
    waitEvents([] { return false; }, 500);
    analyseTone(captureOwnSound(input, 1000), 1000.0, &rms, &share);
    QVERIFY2(rms > 1000, qPrintable(QString("rms %1 after setVolume(255)").arg(rms)));
    QVERIFY2(share > 0.8, qPrintable(QString("%1 of the sound is the tone").arg(share)));
}

void TestPlayer::soundBackAfterEachNewPlayer_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<int>("others");
    /* The new player at once, as a cell calling again, while the old
     * output is still being taken down; after a first player that only
     * just started its sound (a connect that broke at once); and beside
     * other cells that play on meanwhile. */
    QTest::newRow("at once") << 0 << 1500 << 0;
    QTest::newRow("after 150 ms") << 150 << 1500 << 0;
    QTest::newRow("first player short-lived") << 0 << 100 << 0;
    QTest::newRow("beside 15 playing") << 0 << 1500 << 15;
}

/* A cell that calls again ends its player and makes a new one on the same
 * source: each new player's tone must be heard at the sink, every time. */
void TestPlayer::soundBackAfterEachNewPlayer()
{
    QFETCH(int, gapMs);
    QFETCH(int, firstMs);
    QFETCH(int, others);
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_aac.ts")));
    const QString url = QString("srt://127.0.0.1:%1?streamid=test").arg(listener.port());
    std::vector<std::unique_ptr<ProbePlayer>> beside;
    for (int i = 0; i < others; i++) {
        beside.emplace_back(new ProbePlayer());
        QVERIFY(beside.back()->open(url + "&conntimeo=10000", 0));
        beside.back()->setVolume(0);
        QVERIFY(beside.back()->play());
    }
    QVERIFY(waitEvents([&] {
        for (auto &p : beside)
            if (p->getStats().audioFrames < 100)
                return false;
        return true;
    }, 20000));
    const QList<int> besideInputs = ownSinkInputs();
    const int kPlayers = 5;
    for (int i = 0; i < kPlayers; i++) {
        std::unique_ptr<ProbePlayer> player(new ProbePlayer());
        QVERIFY(player->open(url, 0));
        QVERIFY(player->play());
        if (i == 0 && firstMs < 1000) {
            waitEvents([&] { return player->getStats().audioFrames > 0; }, 10000);
            waitEvents([] { return false; }, firstMs);
            player.reset();
            continue;
        }
        /* Sound that goes on: the output keeps taking it. */
        const bool flows = waitEvents([&] { return player->getStats().audioFrames >= 100; }, 10000);
        int input = -1;
        const QList<int> inputs = ownSinkInputs();
        for (int in : inputs)
            if (!besideInputs.contains(in))
                input = std::max(input, in);
        double rms = 0, share = 0;
        if (input >= 0)
            analyseTone(captureOwnSound(input, 1000), 1000.0, &rms, &share);
        const PlayerStats st = player->getStats();
        qInfo("player %d: %llu frames, %d sink inputs, rms %.0f share %.3f", i,
              (unsigned long long)st.audioFrames, int(inputs.size()), rms, share);
        QVERIFY2(flows && rms > 1000 && share > 0.8,
                 qPrintable(QString("player %1: %2 sound frames played, %3 sink inputs, "
                                    "tone rms %4, share %5")
                                .arg(i)
                                .arg(st.audioFrames)
                                .arg(inputs.size())
                                .arg(rms)
                                .arg(share)));
        player.reset();
        if (gapMs > 0)
            waitEvents([] { return false; }, gapMs);
    }
}

/* The sound server drops the player's stream (as when its client is
 * killed from the server's side): the player opens a new output after a
 * while, and the tone is heard again, twice over. */
void TestPlayer::soundBackAfterOutputKilled()
{
    Session s;
    QVERIFY(s.start("h264_aac.ts", false));
    int input = -1;
    QVERIFY2(waitEvents([&] { return s.player->getStats().audioFrames >= 50; }, 10000),
             "no sound played");
    QVERIFY2(waitEvents([&] { return (input = ownSinkInput()) >= 0; }, 10000),
             "no sound stream of this process at the sink");
    for (int round = 0; round < 2; round++) {
        QVERIFY2(QProcess::execute("pacmd", {"kill-sink-input", QString::number(input)}) == 0,
                 "pacmd kill-sink-input failed");
        const int killed = input;
        QVERIFY2(waitEvents(
                     [&] {
                         input = ownSinkInput();
                         return input >= 0 && input != killed;
                     },
                     20000),
                 qPrintable(QString("round %1: no new sound stream after the server dropped "
                                    "stream %2")
                                .arg(round)
                                .arg(killed)));
        waitEvents([] { return false; }, 500);
        double rms = 0, share = 0;
        analyseTone(captureOwnSound(input, 1000), 1000.0, &rms, &share);
        QVERIFY2(rms > 1000 && share > 0.8,
                 qPrintable(QString("round %1: tone rms %2, share %3 on the new stream")
                                .arg(round)
                                .arg(rms)
                                .arg(share)));
    }
    QCOMPARE(s.player->getStats().audioReopened, uint64_t(2));
}

/* Checks one captured frame and counts it. */
struct SnapReceiver {
    int seen = 0;
    int good = 0;
    QList<AVFrame *> frames;

    void check(AVFrame *f)
    {
        seen++;
        frames.append(f);
        if (f && f->format == AV_PIX_FMT_RGB24 && f->width == 640 && f->height == 360 &&
            f->linesize[0] >= 1920 &&
            barsMatchingRgb24(f->data[0], f->linesize[0], f->width, f->height) == 7) {
            good++;
        }
    }
};

void TestPlayer::snapshotRgb24()
{
    Session s;
    QVERIFY(s.start("h264_aac.ts", false));
    QVERIFY(s.waitDecoded(5, 10000));
    SnapReceiver r;
    connect(s.player, &CVideoPlayer::snapshoted, this, [&](AVFrame *f) { r.check(f); },
            Qt::QueuedConnection);
    s.player->snapshot(VIDEO_FMT_RGB24);
    QVERIFY(waitEvents([&] { return r.seen == 1; }, 5000));
    QCOMPARE(r.good, 1);
    s.player->snapshot(VIDEO_FMT_RGB24);
    QVERIFY(waitEvents([&] { return r.seen == 2; }, 5000));
    QCOMPARE(r.good, 2);
}

/* Two captures taken and the player destroyed before the queued slots run:
 * each slot still gets its own intact picture. */
void TestPlayer::snapshotSurvivesClose()
{
    Session s;
    QVERIFY(s.start("h264_aac.ts", false));
    QVERIFY(s.waitDecoded(5, 10000));
    SnapReceiver r;
    std::atomic<int> emitted{0};
    connect(s.player, &CVideoPlayer::snapshoted, this, [&](AVFrame *f) { r.check(f); },
            Qt::QueuedConnection);
    connect(s.player, &CVideoPlayer::snapshoted, this, [&](AVFrame *) { emitted++; },
            Qt::DirectConnection);
    s.player->snapshot(VIDEO_FMT_RGB24);
    QVERIFY(waitNoEvents([&] { return emitted == 1; }, 5000));
    s.player->snapshot(VIDEO_FMT_RGB24);
    QVERIFY(waitNoEvents([&] { return emitted == 2; }, 5000));
    delete s.player;
    s.player = nullptr;
    QCOMPARE(r.seen, 0);
    QVERIFY(waitEvents([&] { return r.seen == 2; }, 2000));
    QCOMPARE(r.good, 2);
    QVERIFY(r.frames[0] != r.frames[1]);
}

/* A format without an FFmpeg counterpart never completes; a later valid
 * request replaces it. */
void TestPlayer::snapshotUnmappedFormatStaysPending()
{
    Session s;
    QVERIFY(s.start("h264_aac.ts", false));
    QVERIFY(s.waitDecoded(5, 10000));
    SnapReceiver r;
    connect(s.player, &CVideoPlayer::snapshoted, this, [&](AVFrame *f) { r.check(f); },
            Qt::QueuedConnection);
    s.player->snapshot(0);
    uint64_t decoded = s.player->getStats().framesDecoded;
    QVERIFY(s.waitDecoded(decoded + 25, 5000));
    QCOMPARE(r.seen, 0);
    s.player->snapshot(VIDEO_FMT_RGB24);
    QVERIFY(waitEvents([&] { return r.seen == 1; }, 5000));
    QCOMPARE(r.good, 1);
}

/* A playing 640x360 cell costs its decoding and little else: no thread
 * spins, with or without a working sound output (the "no audio output"
 * ctest entry runs this with an unreachable sound server). */
void TestPlayer::threadsDoNotSpin()
{
    if (kSanitized) {
        QSKIP("a sanitized build's CPU use says nothing about spinning");
    }
    Session s;
    QVERIFY(s.start("h264_aac.ts", true));
    QVERIFY(s.waitDrawn(25, 10000));
    QVERIFY(s.waitCode(NOTIFY_AUDIO_READY, 5000));
    double cpu0 = processCpuSeconds();
    QElapsedTimer t;
    t.start();
    uint64_t drawn0 = s.player->getStats().framesDrawn;
    waitEvents([] { return false; }, 4000);
    double cores = (processCpuSeconds() - cpu0) / (t.elapsed() / 1000.0);
    uint64_t drawn = s.player->getStats().framesDrawn - drawn0;
    qInfo("cpu %.3f cores, %llu pictures drawn in %lld ms", cores, (unsigned long long)drawn,
          (long long)t.elapsed());
    QVERIFY2(cores < 0.5, qPrintable(QString("%1 cores").arg(cores)));
    QVERIFY2(drawn >= 50, "pictures stopped");
    QVERIFY(s.player->getStats().audioFrames > 0);
}

/* A picture far behind the sound is drawn at once; once the queue runs dry
 * the picture shown again must not be taken for late over and over (that
 * would redraw without pause). No window: the pacing runs without drawing. */
void TestPlayer::lateVideoDoesNotSpin()
{
    ProbePlayer p;
    QVERIFY(p.openVideo(VIDEO_CODEC_H264, nullptr, 0));
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 64;
    f->height = 64;
    QVERIFY(av_frame_get_buffer(f, 0) == 0);
    f->pts = 10000000;
    p.setAudioPosition(f->pts + 1000000);
    p.onVideoFrame(f);
    av_frame_free(&f);

    double cpu0 = processCpuSeconds();
    QElapsedTimer t;
    t.start();
    waitNoEvents([] { return false; }, 1500);
    double cores = (processCpuSeconds() - cpu0) / (t.elapsed() / 1000.0);
    qInfo("cpu %.3f cores", cores);
    QVERIFY2(cores < 0.2, qPrintable(QString("%1 cores").arg(cores)));
    p.close();
    QVERIFY(p.threadsGone());
}

void TestPlayer::teardownIsPrompt_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("limitMs");
    /* A connect attempt in progress ends only with libsrt's connect timeout. */
    QTest::newRow("connecting") << "connecting" << 4000;
    QTest::newRow("playing") << "playing" << 1500;
    QTest::newRow("peer closed") << "closed" << 1500;
}

/* Destruction returns within the limit, ends the player's threads and
 * raises no notify once it has returned. */
void TestPlayer::teardownIsPrompt()
{
    QFETCH(QString, state);
    QFETCH(int, limitMs);

    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile("h264_aac.ts")));
    std::unique_ptr<QWindow> win(makeShownWindow(0, 0, 320, 180));
    QVERIFY(win);
    int port = state == "connecting" ? freeUdpPort() : listener.port();
    /* Sound server, renderer driver and SRT library keep process-wide
     * threads once used: start them all before counting. */
    static bool warmedUp = false;
    if (!warmedUp) {
        Session warm;
        QVERIFY(warm.start("h264_aac.ts", true, 320, 180));
        QVERIFY(warm.waitDrawn(5, 10000));
        QVERIFY(warm.waitCode(NOTIFY_AUDIO_READY, 5000));
        warmedUp = true;
    }
    waitEvents([] { return false; }, 1500);
    int baseline = threadCount();

    ProbePlayer *p = new ProbePlayer();
    std::atomic<bool> deleted{false};
    std::atomic<int> late{0};
    std::atomic<int> connecting{0}, stopped{0};
    connect(p, &CVideoPlayer::notify, this, [&](int c) {
        if (deleted) {
            late++;
        }
        connecting += c == NOTIFY_CONNECTING;
        stopped += c == NOTIFY_STOPPED;
    }, Qt::DirectConnection);
    QVERIFY(p->open(QString("srt://127.0.0.1:%1").arg(port), win->winId()));
    QVERIFY(p->play());

    if (state == "connecting") {
        QVERIFY(waitEvents([&] { return connecting > 0; }, 3000));
        waitEvents([] { return false; }, 200);
    } else {
        QVERIFY(waitEvents([&] { return p->getStats().framesDrawn >= 10; }, 10000));
        if (state == "closed") {
            listener.closeConnection();
            QVERIFY(waitEvents([&] { return stopped > 0; }, 5000));
        }
    }

    QElapsedTimer t;
    t.start();
    delete p;
    qint64 took = t.elapsed();
    deleted = true;
    qInfo("destroyed in %lld ms", (long long)took);
    if (kSanitized) {
        limitMs *= 3;
    }
    QVERIFY2(took < limitMs, qPrintable(QString("took %1 ms").arg(took)));

    waitEvents([] { return false; }, 500);
    QCOMPARE(late.load(), 0);
    /* The receive, video and audio threads are gone (the listener's sender
     * for this caller may take a moment to notice). */
    QVERIFY2(waitEvents([&] { return threadCount() <= baseline; }, 5000),
             qPrintable(QString("%1 threads, %2 before").arg(threadCount()).arg(baseline)));
}

/* Sixteen cells into sixteen windows for a minute (SRTCLIENT_WALL_SECONDS
 * overrides): every cell keeps drawing, nothing stalls, and all close. */
void TestPlayer::wall16()
{
    const char *files[4] = {"h264_aac.ts", "h265_aac.ts", "mpeg4_aac.ts", "h264_aac_44k_mono.ts"};
    int seconds = qEnvironmentVariableIntValue("SRTCLIENT_WALL_SECONDS");
    if (seconds <= 0) {
        seconds = 60;
    }
    SrtTestListener listeners[4];
    for (int i = 0; i < 4; i++) {
        QVERIFY(listeners[i].start(mediaFile(files[i])));
    }
    std::vector<std::unique_ptr<QWindow>> windows;
    for (int i = 0; i < 16; i++) {
        QWindow *w = makeShownWindow((i % 4) * 330, (i / 4) * 190, 320, 180);
        QVERIFY(w);
        windows.emplace_back(w);
    }
    /* Declared after the windows, so a failed check on the way ends the
     * players before their windows go and before the program exits. */
    std::vector<std::unique_ptr<CSrtPlayer>> players;
    std::vector<QStringList> events(16);
    for (int i = 0; i < 16; i++) {
        players.emplace_back(new CSrtPlayer());
        CSrtPlayer *p = players.back().get();
        connect(p, &CVideoPlayer::notify, this, [&events, i](int code) { events[i] << QString::number(code); });
        connect(p, &CSrtPlayer::failed, this, [&events, i](const QString &why) { events[i] << why; });
        /* Sixteen handshakes at once, while sixteen players start their
         * decoders and renderers: on a loaded two-core machine one of them
         * could pass SRT's default 3 s connect timeout ("no answer from the
         * peer"). This player has no cell to call again, so it may wait
         * longer. */
        QVERIFY(p->open(QString("srt://127.0.0.1:%1?conntimeo=10000").arg(listeners[i % 4].port()),
                        windows[i]->winId()));
        p->setVolume(i == 0 ? 64 : 0);
        QVERIFY(p->play());
    }

    std::vector<uint64_t> drawn(16, 0);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000LL) {
        waitEvents([] { return false; }, 10000);
        for (int i = 0; i < 16; i++) {
            const PlayerStats st = players[i]->getStats();
            const uint64_t now = st.framesDrawn;
            /* 25 pictures a second; a sanitized build only has to keep going.
             * The counters so far tell at which stage pictures stopped. */
            QVERIFY2(now > drawn[i] + (kSanitized ? 0 : 100),
                     qPrintable(QString("cell %1 drew %2 pictures in 10 s (so far %3 received, "
                                        "%4 decoded, %5 late, %6 dropped; events %7)")
                                    .arg(i)
                                    .arg(now - drawn[i])
                                    .arg(st.framesReceived)
                                    .arg(st.framesDecoded)
                                    .arg(st.framesLate)
                                    .arg(st.framesDropped)
                                    .arg(events[i].join(", "))));
            drawn[i] = now;
        }
    }
    for (int i = 0; i < 4; i++) {
        QCOMPARE(barsMatching(grabNative(windows[i].get())), 7);
    }

    QElapsedTimer closing;
    closing.start();
    players.clear();
    qInfo("16 players closed in %lld ms", (long long)closing.elapsed());
    QVERIFY(closing.elapsed() < 10000);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fprintf(stderr, "tst_player: no X display; run inside scripts/test-env\n");
        return 77;
    }
    QGuiApplication app(argc, argv);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "tst_player: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    TestPlayer t;
    int rc = QTest::qExec(&t, argc, argv);
    SDL_Quit();
    return rc;
}

#include "tst_player.moc"
