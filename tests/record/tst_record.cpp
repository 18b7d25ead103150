/* Recordings made from live SRT streams through the SRT player: every kind
 * of stream the tests make, recordings asked for before the stream is
 * known, whole streams against the pictures received, split parts, write
 * failures (unwritable folder, full disk, file size limit) and the repair
 * of a recording whose program was killed. */
#include <signal.h>
#include <algorithm>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "avi_reader.h"
#include "media_codec.h"
#include "record_test_util.h"
#include "recorder.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "stream_time.h"
#include "sys_log.h"
#include "utils.h"

#include "CellRecord.h"

using rectest::Expect;

namespace {

const quint32 kSplitLimit = 2048u * 1024u;

/* What the cell would give a recording named prefix. */
RecordLimits limitsFor(const QString &prefix)
{
    return recordLimitsFromSettings(prefix);
}

QString media(const char *name)
{
    return QString(TEST_MEDIA_DIR) + "/" + name;
}

QString recMedia(const char *name)
{
    return QString(RECORD_MEDIA_DIR) + "/" + name;
}

/* Keeps the files of a test for a look afterwards when RECORD_TEST_KEEP
 * names a folder. */
void keep(const QStringList &files)
{
    const QString to = qEnvironmentVariable("RECORD_TEST_KEEP");
    if (to.isEmpty())
        return;
    QDir().mkpath(to);
    for (const QString &f : files)
        QFile::copy(f, to + "/" + QString(QTest::currentTestFunction()) + "_" +
                           QString(QTest::currentDataTag()).replace(' ', '_') + "_" + QFileInfo(f).fileName());
}

/* Waits until no picture has arrived for quietMs (a source that played its
 * file once and stopped). */
bool waitStreamEnd(CVideoPlayer *player, int quietMs, int ms)
{
    uint64_t last = player->getStats().framesReceived;
    QElapsedTimer quiet, total;
    quiet.start();
    total.start();
    while (total.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(20);
        const uint64_t now = player->getStats().framesReceived;
        if (now != last) {
            last = now;
            quiet.restart();
        } else if (last > 0 && quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

/* A folder files cannot be created in, even by root: a read-only mount
 * when the tests may mount, else one without write permission. */
struct UnwritableFolder {
    QString path;
    bool mounted = false;
    bool make(const QString &where)
    {
        path = where;
        QDir().mkpath(path);
        if (geteuid() == 0) {
            mounted = mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
            return mounted;
        }
        return QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~UnwritableFolder()
    {
        if (mounted)
            umount2(path.toLocal8Bit().constData(), MNT_DETACH);
        else if (!path.isEmpty())
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

/* A small file system that fills up: a tmpfs of the given size. */
struct SmallDisk {
    QString path;
    bool mounted = false;
    bool make(const QString &where, int kb)
    {
        path = where;
        QDir().mkpath(path);
        const QByteArray opts = QByteArray("size=") + QByteArray::number(kb) + "k";
        mounted = geteuid() == 0 &&
                  mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, opts.constData()) == 0;
        return mounted;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(path.toLocal8Bit().constData(), MNT_DETACH);
    }
};

/* A player connected to a live listener playing file. */
struct Playing {
    SrtTestListener src;
    CSrtPlayer player;
    /* Starts the source and opens the player; with play it also plays until
     * the video (and with needAudio the sound) is known. */
    bool start(const QString &file, bool play = true, bool needAudio = false)
    {
        if (!src.start(file.toStdString()) ||
            !player.open(QString("srt://127.0.0.1:%1").arg(src.port()), 0))
            return false;
        return !play || this->play(needAudio);
    }
    bool play(bool needAudio = false)
    {
        return player.play() && QTest::qWaitFor([&] {
                   return player.getVideoCodec() != VIDEO_CODEC_NONE &&
                          (!needAudio || player.getAudioCodec() != AUDIO_CODEC_NONE);
               }, 10000);
    }
};

/* The recording side of a child process started by the tests below (this
 * program again): records the source on port into dir, then, by mode,
 *   "crash": says "recording" after 3 s of stream and waits to be killed;
 *   "fsize": runs under a file size limit of limitKb until the recording
 *            fails, says "failed <error>" and ends normally. */
int childMain()
{
    const QByteArray mode = qgetenv("RECORD_CHILD_MODE");
    const int port = qEnvironmentVariableIntValue("RECORD_CHILD_PORT");
    const QString dir = qEnvironmentVariable("RECORD_CHILD_DIR");
    if (mode == "fsize") {
        struct rlimit rl;
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = (rlim_t)qEnvironmentVariableIntValue("RECORD_CHILD_LIMIT_KB") * 1024;
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    CSrtPlayer player;
    if (!player.open(QString("srt://127.0.0.1:%1").arg(port), 0) || !player.play())
        return 2;
    RecordLimits limits;
    limits.folder = dir;
    limits.baseName = "child";
    int failure = -1;
    QObject::connect(&player, &CVideoPlayer::recordFailed, [&](int error, const QString &) { failure = error; });
    if (!player.recorder()->start(limits))
        return 3;
    if (mode == "crash") {
        waitStreamTime(&player, 3000);
        printf("recording\n");
        fflush(stdout);
        QTest::qWait(60000);
        return 4;
    }
    const bool failed = QTest::qWaitFor([&] { return failure >= 0; }, 30000);
    player.stopRecord();
    player.close();
    printf("failed %d\n", failed ? failure : -1);
    fflush(stdout);
    return 0;
}

} // namespace

class TestRecord : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    QString m_log;

    /* Plays tsFile from a live listener, records at least ms of it and
     * returns the finished files, oldest first. With early the recording is
     * asked for before the player connects. */
    QStringList playAndRecord(const QString &tsFile, int ms, const QString &dir, bool needAudio,
                              bool early = false, uint64_t *pictures = nullptr)
    {
        saveRecordPath(dir);
        SrtTestListener src;
        if (!src.start(tsFile.toStdString()))
            return {};
        CSrtPlayer player;
        QString url = QString("srt://127.0.0.1:%1").arg(src.port());
        if (!player.open(url, 0))
            return {};
        if (early && !player.record(limitsFor("127.0.0.1")))
            return {};
        if (!player.play())
            return {};
        bool ready = QTest::qWaitFor([&] {
            return player.getVideoCodec() != VIDEO_CODEC_NONE &&
                   (!needAudio || player.getAudioCodec() != AUDIO_CODEC_NONE);
        }, 10000);
        if (!ready)
            return {};
        if (!early && !player.record(limitsFor("127.0.0.1")))
            return {};
        const uint64_t before = player.getStats().framesReceived;
        waitStreamTime(&player, ms);
        player.stop(); /* no more units: the recording holds all that came */
        if (pictures)
            *pictures = player.getStats().framesReceived - (early ? 0 : before);
        player.stopRecord();
        player.close();
        const QStringList files = rectest::aviFiles(dir);
        keep(files);
        return files;
    }

    /* A source that plays tsFile once, recorded into dir from before the
     * player connects to the stream's end: the finished files, oldest
     * first (none when the stream did not play), and the pictures the
     * player received. */
    QStringList recordWholeStream(const QString &tsFile, const QString &dir, uint64_t *received = nullptr)
    {
        saveRecordPath(dir);
        SrtTestListener src;
        src.setLoop(false);
        if (!src.start(tsFile.toStdString()))
            return {};
        CSrtPlayer player;
        if (!player.open(QString("srt://127.0.0.1:%1").arg(src.port()), 0) ||
            !player.record(limitsFor("whole")) || !player.play() || !waitStreamEnd(&player, 1500, 30000))
            return {};
        if (received)
            *received = player.getStats().framesReceived;
        player.stopRecord();
        player.close();
        const QStringList files = rectest::aviFiles(dir);
        keep(files);
        return files;
    }

    /* A copy of source into dir in a container with time stamps
     * (Matroska, by ffmpeg); empty when ffmpeg failed. */
    static QString copyWithTimeStamps(const QString &source, const QString &dir)
    {
        const QString copy = dir + "/copy.mkv";
        QProcess p;
        p.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", source, "-c", "copy", copy});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QString();
        return copy;
    }

    /* The pictures of a stream whose brightness counts them (16 + 8 n for
     * picture n of each 25): the time each one is shown at, from the
     * first one shown, by its number from that one on (numbers of pictures
     * never sent are left out). */
    static QMap<int, double> countedPictures(const QString &path)
    {
        QMap<int, double> out;
        int number = 0, last = -1;
        double first = 0;
        for (const auto &p : rectest::pictureLuma(path)) {
            const int n = qBound(0, (int)lround((p.second - 16) / 8), 24);
            if (last < 0)
                first = p.first;
            else
                number += (n - last + 25) % 25;
            last = n;
            out[number] = p.first - first;
        }
        return out;
    }

    QMap<QString, double> m_referenceSync;

    /* Flash to tone of a flash-and-beep stream as sent (the one without
     * gaps unless named), in a copy of it with time stamps (Matroska, by
     * ffmpeg): the median over its flashes. */
    double referenceSync(const QString &source = recMedia("h264_sync_aac.ts"))
    {
        if (m_referenceSync.contains(source))
            return m_referenceSync[source];
        QTemporaryDir dir;
        const QString copy = copyWithTimeStamps(source, dir.path());
        if (copy.isEmpty())
            return qQNaN();
        QVector<double> all;
        for (const auto &o : rectest::flashBeepOffsets(copy))
            all << o.second;
        if (all.size() < 3)
            return qQNaN();
        std::sort(all.begin(), all.end());
        m_referenceSync[source] = all[all.size() / 2];
        return m_referenceSync[source];
    }

    /* Each flash of a recording of a flash-and-beep stream against its
     * tone, as the copy with time stamps has them (reference), once the
     * player's delay of the file's first picture is taken out: within
     * picture (s). At least minToned flashes with a tone near them, the
     * last one among them. */
    static void checkFlashes(const QString &file, double reference, double picture, int minToned)
    {
        double firstPicture = 0;
        const QVector<QPair<double, double>> offsets = rectest::flashBeepOffsets(file, &firstPicture);
        QStringList shown;
        for (const auto &o : offsets)
            shown << QString("%1 s: %2 ms").arg(o.first).arg(o.second * 1000, 0, 'f', 1);
        const QString why = QString("%1: %2; the first picture shown at %3 s, %4 ms in the copy with time stamps")
                                .arg(QFileInfo(file).fileName(), shown.join(", ")).arg(firstPicture)
                                .arg(reference * 1000, 0, 'f', 1);
        /* A flash while the sound paused has no tone near it; the last one
         * of the file has (the sound came back where it belongs). */
        int toned = 0;
        for (const auto &o : offsets) {
            if (qAbs(o.second) > 0.5)
                continue;
            toned++;
            QVERIFY2(qAbs(o.second + firstPicture - reference) <= picture + 1e-6, qPrintable(why));
        }
        QVERIFY2(toned >= minToned && !offsets.isEmpty() && qAbs(offsets.last().second) <= 0.5, qPrintable(why));
    }

    /* The columns of the tables of streams below. */
    static void streamColumns()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("vcodec");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("early");
        QTest::addColumn<int>("heldBack");
        QTest::addColumn<QString>("decoderNote");
    }

    /* Records 3 s of the row's stream (asked for before the player
     * connects when early) into one file and checks it. */
    void recordAndCheck(bool early)
    {
        QFETCH(QString, file);
        QFETCH(QString, vcodec);
        QFETCH(int, width);
        QFETCH(QString, rate);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(int, heldBack);
        QFETCH(QString, decoderNote);
        QTemporaryDir dir;
        QStringList files = playAndRecord(file, 3000, dir.path(), sampleRate != 0, early);
        QCOMPARE(files.size(), 1);
        QVERIFY2(QFileInfo(files[0]).fileName().startsWith("127.0.0.1_"), qPrintable(files[0]));
        Expect e{vcodec, width, width * 9 / 16, rate, sampleRate, channels, heldBack, decoderNote};
        rectest::checkRecording(files[0], e);
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QCoreApplication::setOrganizationName("lumarrolabs");
        QCoreApplication::setApplicationName("srtclient");
        saveRecordSize(0);
        saveRecordTime(0);
        m_log = rectest::openLog(m_config.filePath("record.log"));
        QVERIFY(!m_log.isEmpty());
    }

    void cleanupTestCase()
    {
        log_close();
    }

    void frameRateFromTimeStamps_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<bool>("reordered");
        QTest::addColumn<bool>("pts");
        QTest::addColumn<QString>("want");
        QTest::newRow("25") << 25.0 << false << true << "25/1";
        QTest::newRow("29.97") << 30000.0 / 1001 << false << true << "30000/1001";
        QTest::newRow("29.97 B-frames") << 30000.0 / 1001 << true << true << "30000/1001";
        QTest::newRow("59.94") << 60000.0 / 1001 << false << true << "60000/1001";
        QTest::newRow("23.976 B-frames") << 24000.0 / 1001 << true << true << "24000/1001";
        QTest::newRow("50 B-frames") << 50.0 << true << true << "50/1";
        QTest::newRow("12.5") << 12.5 << false << true << "25/2";
        QTest::newRow("no time stamps") << 25.0 << false << false << "25/1";
    }

    void frameRateFromTimeStamps()
    {
        QFETCH(double, fps);
        QFETCH(bool, reordered);
        QFETCH(bool, pts);
        QFETCH(QString, want);
        FrameRateEstimator e;
        uint32_t rate = 0, scale = 0;
        QVERIFY(!e.rate(&rate, &scale));
        /* Decode order I P B B P B B ...: display slots 0 3 1 2 6 4 5 ...;
         * the clock starts near its wrap. */
        const int order[] = {0, 3, 1, 2};
        const uint32_t base = 0xFFFF0000u;
        for (int i = 0; i < 100; i++) {
            int slot = i;
            if (reordered)
                slot = i == 0 ? 0 : ((i - 1) / 3) * 3 + order[1 + (i - 1) % 3];
            const uint32_t ts = base + (uint32_t)llround(slot * 90000.0 / fps);
            e.addPicture(pts ? ts : 0, (uint32_t)llround(1000 + i * 1000.0 / fps));
        }
        QVERIFY(e.rate(&rate, &scale));
        QCOMPARE(QString("%1/%2").arg(rate).arg(scale), want);
    }

    void recordsEachStream_data()
    {
        streamColumns();
        QTest::newRow("h264+aac") << media("h264_aac.ts") << "h264" << 640 << "25/1" << 48000 << 2 << false << 0 << "";
        QTest::newRow("h265+aac") << media("h265_aac.ts") << "hevc" << 640 << "25/1" << 48000 << 2 << false << 0 << "";
        QTest::newRow("mpeg4+aac") << media("mpeg4_aac.ts") << "mpeg4" << 640 << "25/1" << 48000 << 2 << false << 0 << "";
        QTest::newRow("h264 mono 44.1k") << media("h264_aac_44k_mono.ts") << "h264" << 640 << "25/1" << 44100 << 1 << false << 0 << "";
        QTest::newRow("h264 alone") << media("h264_only.ts") << "h264" << 640 << "25/1" << 0 << 0 << false << 0 << "";
        QTest::newRow("h264 B slices 29.97+aac")
            << recMedia("h264_b_slices_2997_aac.ts") << "h264" << 320 << "30000/1001" << 48000 << 2 << false << 0 << "";
        QTest::newRow("h264 B slices 29.97 alone")
            << recMedia("h264_b_slices_2997.ts") << "h264" << 320 << "30000/1001" << 0 << 0 << false << 0 << "";
        QTest::newRow("h265 B slices 50+aac")
            << recMedia("h265_b_slices_50_aac.ts") << "hevc" << 320 << "50/1" << 44100 << 1 << false << 0 << "";
        QTest::newRow("h264 B 59.94+aac")
            << recMedia("h264_b_5994_aac.ts") << "h264" << 320 << "60000/1001" << 48000 << 2 << false << 0 << "";
        QTest::newRow("h264 1080i+aac")
            << recMedia("h264_1080i_aac.ts") << "h264" << 1920 << "25/1" << 48000 << 2 << false << 0 << "";
        QTest::newRow("h265 B slices 50 alone")
            << recMedia("h265_b_slices_50.ts") << "hevc" << 320 << "50/1" << 0 << 0 << false << 0 << "";
        QTest::newRow("mpeg4 B 23.976+aac")
            << recMedia("mpeg4_b_24_aac.ts") << "mpeg4" << 320 << "24000/1001" << 48000 << 2 << false << 0 << "";
        QTest::newRow("mpeg4 B 23.976 alone")
            << recMedia("mpeg4_b_24.ts") << "mpeg4" << 320 << "24000/1001" << 0 << 0 << false << 0 << "";
        QTest::newRow("early h264+aac") << media("h264_aac.ts") << "h264" << 640 << "25/1" << 48000 << 2 << true << 0 << "";
        QTest::newRow("early h265 B slices 50+aac")
            << recMedia("h265_b_slices_50_aac.ts") << "hevc" << 320 << "50/1" << 44100 << 1 << true << 0 << "";
        QTest::newRow("early mpeg4 B 23.976 alone")
            << recMedia("mpeg4_b_24.ts") << "mpeg4" << 320 << "24000/1001" << 0 << 0 << true << 0 << "";
        /* Joined while they play: the file begins at a recovery point (the
         * refresh then completes within one period, 18 pictures here) or
         * at an open-GOP I or CRA picture. The memory management commands
         * of x264's B-pyramid after an I picture name pictures of the GOP
         * before it, which the decoder reports once (as it does for
         * ffmpeg's own copy of the stream from the same picture). */
        QTest::newRow("h264 intra refresh+aac")
            << recMedia("h264_refresh_aac.ts") << "h264" << 320 << "25/1" << 48000 << 2 << false << 24 << "";
        QTest::newRow("h264 open GOP+aac")
            << recMedia("h264_open_gop_aac.ts") << "h264" << 320 << "25/1" << 48000 << 2 << false << 0
            << "mmco: unref short failure";
        /* The sound's layout came in the stream's first frame only; the
         * file's configuration carries it. */
        QTest::newRow("h264+aac 5.1 side, layout in the first frame")
            << recMedia("h264_aac_51side.ts") << "h264" << 320 << "25/1" << 48000 << 6 << false << 0 << "";
        /* Time stamps alternately early and late: the rate is the one the
         * SPS states, not what their intervals suggest. */
        QTest::newRow("h264 29.97, jittering time stamps")
            << recMedia("h264_jitter_2997.ts") << "h264" << 320 << "30000/1001" << 0 << 0 << false << 0 << "";
        QTest::newRow("h264 50, jittering time stamps")
            << recMedia("h264_jitter_50.ts") << "h264" << 320 << "50/1" << 0 << 0 << false << 0 << "";
        QTest::newRow("h265 50, jittering time stamps")
            << recMedia("h265_jitter_50.ts") << "hevc" << 320 << "50/1" << 0 << 0 << false << 0 << "";
        QTest::newRow("h265 open GOP+aac")
            << recMedia("h265_open_gop_aac.ts") << "hevc" << 320 << "25/1" << 48000 << 2 << false << 0 << "";
    }

    /* Asked for while the stream plays (or, early, before the player
     * connects): one file from the next key frame (from the first one once
     * the streams are known) with sound from its first picture, the
     * source's rate, one chunk per picture, both streams as long. */
    void recordsEachStream()
    {
        QFETCH(bool, early);
        recordAndCheck(early);
    }

    void keepsSyncAcrossGaps_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("ms");
        QTest::newRow("as sent") << recMedia("h264_sync_aac.ts") << 5000;
        QTest::newRow("sound frames lost") << recMedia("h264_sync_sound_lost_aac.ts") << 5000;
        QTest::newRow("pictures skipped, B-frames") << recMedia("h264_sync_skipped_aac.ts") << 5000;
        QTest::newRow("source restarted, clock ahead") << recMedia("h264_sync_restart_ahead_aac.ts") << 5000;
        QTest::newRow("source restarted, clock behind") << recMedia("h264_sync_restart_behind_aac.ts") << 5000;
        QTest::newRow("sound paused 11.5 s") << recMedia("h264_sync_sound_pause_aac.ts") << 15000;
    }

    /* A file has no time stamps: what the source lost or never sent keeps
     * its time in it (silence, empty video chunks), so every flash of the
     * stream is still heard with its tone, seconds after the gaps; a source
     * restarted on a new clock keeps its own relation of sound to pictures.
     * Each flash against its tone is what a container with time stamps
     * gives for the same stream (a copy of it into Matroska), once the
     * player's delay of the first picture (a decoder holding B-frames back)
     * is taken out: within a picture. */
    void keepsSyncAcrossGaps()
    {
        QFETCH(QString, file);
        QFETCH(int, ms);
        const double reference = referenceSync();
        QVERIFY(!qIsNaN(reference));
        QTemporaryDir dir;
        const QStringList files = playAndRecord(file, ms, dir.path(), true);
        QCOMPARE(files.size(), 1);
        rectest::checkRecording(files[0], Expect{"h264", 320, 180, "25/1", 48000, 2});
        QVERIFY2(rectest::flashBeepOffsets(files[0]).size() >= ms / 1000 - 2, "too few flashes");
        checkFlashes(files[0], reference, 0.040, 2);
    }

    void picturesKeepTheirTimeAcrossSkips_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("vcodec");
        QTest::newRow("h264") << recMedia("h264_ramp_skipped_bf0.ts") << "h264";
        QTest::newRow("h264 B-frames") << recMedia("h264_ramp_skipped_bf2.ts") << "h264";
        QTest::newRow("h265 B-frames") << recMedia("h265_ramp_skipped.ts") << "hevc";
        QTest::newRow("mpeg4 B-frames") << recMedia("mpeg4_ramp_skipped.ts") << "mpeg4";
    }

    /* A source whose encoder skipped a picture each second, mid-GOP: the
     * file holds an empty chunk in its place, so every picture is shown at
     * its own time, as the copy with time stamps shows it, within half a
     * picture (the gap's empty chunk put in later left the pictures in
     * between shown one early). */
    void picturesKeepTheirTimeAcrossSkips()
    {
        QFETCH(QString, file);
        QFETCH(QString, vcodec);
        QTemporaryDir dir;
        const QString copy = copyWithTimeStamps(file, dir.path());
        QVERIFY(!copy.isEmpty());
        const QMap<int, double> reference = countedPictures(copy);
        QTemporaryDir recording;
        const QStringList files = recordWholeStream(file, recording.path());
        QCOMPARE(files.size(), 1);
        rectest::checkRecording(files[0], Expect{vcodec, 320, 180, "25/1", 0, 0});
        const QMap<int, double> shown = countedPictures(files[0]);
        QStringList off;
        int compared = 0;
        for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
            if (!reference.contains(it.key()))
                continue;
            /* The stream's last packet never arrives: a picture shown after
             * B-frames that did not come is timed by a guess of the decoder
             * (the file ends; no chunk after it tells). */
            if (it.key() > 0 && reference.contains(it.key() - 1) && !shown.contains(it.key() - 1))
                break;
            compared++;
            const double ms = (it.value() - reference[it.key()]) * 1000;
            if (qAbs(ms) > 20 + 1e-3)
                off << QString("picture %1 at %2 s: %3 ms").arg(it.key()).arg(it.value()).arg(ms, 0, 'f', 1);
        }
        QVERIFY2(off.isEmpty(), qPrintable(off.join(", ")));
        /* The whole stream but the last pictures, which travel in no
         * finished packet: 8 s of 24 pictures a second. */
        QVERIFY2(compared >= 8 * 24 - 4, qPrintable(QString("%1 pictures compared").arg(compared)));
    }

    void keepsRateAcrossRestarts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("25 to 50, new clock") << recMedia("h264_sync_rate_25_50_aac.ts") << "25/1" << "50/1";
        QTest::newRow("59.94 to 25, clock goes on")
            << recMedia("h264_sync_rate_5994_25_aac.ts") << "60000/1001" << "25/1";
    }

    /* A source that restarts at another frame rate, recorded from its
     * start to its end: the file has no time stamps, so the new rate
     * begins a new part at its first key frame. Each part is its stretch
     * of the source (4 s each; the last pictures and sound of the source
     * travel in no finished packet) in that stretch's rate, and every flash
     * is seen with its tone as in the copy with time stamps. */
    void keepsRateAcrossRestarts()
    {
        QFETCH(QString, file);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const double reference = referenceSync(file);
        QVERIFY(!qIsNaN(reference));
        QTemporaryDir dir;
        const QStringList files = recordWholeStream(file, dir.path());
        QCOMPARE(files.size(), 2);
        const QString rates[2] = {before, after};
        for (int i = 0; i < 2; i++) {
            rectest::checkRecording(files[i], Expect{"h264", 320, 180, rates[i], 48000, 2});
            const QStringList r = rates[i].split('/');
            const double picture = r[1].toDouble() / r[0].toDouble();
            const double seconds = rectest::probeStream(files[i], "v:0")["duration"].toString().toDouble();
            QVERIFY2(seconds <= 4.0 + picture + 1e-6 && seconds >= (i == 0 ? 4.0 - picture : 3.5),
                     qPrintable(QString("%1: %2 s").arg(files[i]).arg(seconds)));
            checkFlashes(files[i], reference, picture, 3);
        }
    }

    void wholeStreamHoldsEveryPicture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("vcodec");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::newRow("h264 B slices") << recMedia("h264_b_slices_2997.ts") << "h264" << "30000/1001" << 0 << 0;
        QTest::newRow("h265 B slices") << recMedia("h265_b_slices_50.ts") << "hevc" << "50/1" << 0 << 0;
        QTest::newRow("mpeg4 B") << recMedia("mpeg4_b_24.ts") << "mpeg4" << "24000/1001" << 0 << 0;
        QTest::newRow("h264 B slices+aac")
            << recMedia("h264_b_slices_2997_aac.ts") << "h264" << "30000/1001" << 48000 << 2;
    }

    /* A source that plays its file once, recorded from before it starts:
     * the file has a chunk for every picture that arrived (less, with
     * sound, the last ones that outlast the sound). */
    void wholeStreamHoldsEveryPicture()
    {
        QFETCH(QString, file);
        QFETCH(QString, vcodec);
        QFETCH(QString, rate);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QTemporaryDir dir;
        uint64_t received = 0;
        const QStringList files = recordWholeStream(file, dir.path(), &received);
        QCOMPARE(files.size(), 1);
        Expect e{vcodec, 320, 180, rate, sampleRate, channels};
        rectest::checkRecording(files[0], e);
        const AviFile f = readAvi(files[0]);
        /* 8 s of pictures were sent; the last one travels in no finished
         * packet and never arrives. */
        const QStringList r = rate.split('/');
        const int sent = (int)llround(8.0 * r[0].toDouble() / r[1].toDouble());
        QVERIFY2(received >= (uint64_t)sent - 2, qPrintable(QString::number(received)));
        if (!sampleRate) {
            QCOMPARE((uint64_t)f.totalFrames, received);
        } else {
            /* The sound's last packet is lost the same way; the pictures
             * past its end are not kept. */
            QVERIFY2(f.totalFrames <= received && f.totalFrames + 12 >= received,
                     qPrintable(QString("%1 of %2").arg(f.totalFrames).arg(received)));
        }
    }

    /* Parts switch at the first key frame past the size limit: each part
     * starts decodable with its parameter sets, keeps the rate, and no
     * picture is lost between parts. */
    void splitsBySize()
    {
        QTemporaryDir dir;
        saveRecordSize(2048);
        uint64_t pictures = 0;
        QStringList files = playAndRecord(REC_MEDIA, 7000, dir.path(), true, true, &pictures);
        saveRecordSize(0);
        QVERIFY2(files.size() >= 2, qPrintable(QString::number(files.size())));
        uint64_t frames = 0;
        for (int i = 0; i < files.size(); i++) {
            rectest::checkRecording(files[i], Expect{"h264", 640, 360, "25/1", 48000, 2});
            const AviFile f = readAvi(files[i]);
            frames += f.totalFrames;
            if (i == files.size() - 1)
                break;
            /* Past the limit by less than one second of this stream. */
            QVERIFY2(f.fileLength > kSplitLimit && f.fileLength < kSplitLimit + 1200 * 1024,
                     qPrintable(QString::number(f.fileLength)));
        }
        QVERIFY2(frames + 12 >= pictures && frames <= pictures,
                 qPrintable(QString("%1 pictures in the parts, %2 received").arg(frames).arg(pictures)));
    }

    /* Parts of two seconds: each one ends at the first key frame (one a
     * second) past two seconds of stream. */
    void splitsByTime_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("heldBack");
        QTest::newRow("h264") << media("h264_only.ts") << 640 << 0 << 0;
        /* One IDR only: the later parts begin at recovery points. */
        QTest::newRow("h264 intra refresh+aac") << recMedia("h264_refresh_aac.ts") << 320 << 48000 << 24;
    }

    /* Parts of at most the time limit, each from a key frame (within one
     * key frame interval past the limit), no picture lost between them. */
    void splitsByTime()
    {
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, sampleRate);
        QFETCH(int, heldBack);
        QTemporaryDir dir;
        saveRecordTime(2);
        uint64_t pictures = 0;
        QStringList files = playAndRecord(file, 5500, dir.path(), sampleRate != 0, true, &pictures);
        saveRecordTime(0);
        QVERIFY2(files.size() >= 2, qPrintable(QString::number(files.size())));
        uint64_t frames = 0;
        for (int i = 0; i < files.size(); i++) {
            rectest::checkRecording(files[i], Expect{"h264", width, width * 9 / 16, "25/1", sampleRate,
                                                     sampleRate ? 2 : 0, heldBack});
            const AviFile f = readAvi(files[i]);
            frames += f.totalFrames;
            if (i + 1 < files.size())
                QVERIFY2(f.totalFrames > 50 && f.totalFrames <= 75, qPrintable(QString::number(f.totalFrames)));
        }
        if (!sampleRate) {
            QCOMPARE(frames, pictures);
        } else {
            /* The last part's pictures past the end of its sound are not kept. */
            QVERIFY2(frames <= pictures && frames + 12 >= pictures,
                     qPrintable(QString("%1 pictures in the parts, %2 received").arg(frames).arg(pictures)));
        }
    }

    void recordTwiceAndStopTwice()
    {
        QTemporaryDir dir;
        saveRecordPath(dir.path());
        Playing p;
        CSrtPlayer &player = p.player;
        player.stopRecord(); // nothing to stop
        QVERIFY(p.start(media("h264_aac.ts")));
        QVERIFY(player.record(limitsFor("cam")));
        QVERIFY(player.isRecording());
        QVERIFY(player.record(limitsFor("cam"))); // already recording: no second file
        waitStreamTime(&player, 2000);
        player.stopRecord();
        player.stopRecord();
        QVERIFY(!player.isRecording());
        player.close();
        QCOMPARE(rectest::aviFiles(dir.path()).size(), 1);
    }

    /* Stopped without waiting, as the interface does: the player says at
     * once that it no longer records, a recording started right after goes
     * to a new file, and the close leaves both finished, with no side
     * index left. */
    void stopWithoutWaiting()
    {
        QTemporaryDir dir;
        saveRecordPath(dir.path());
        Playing p;
        CSrtPlayer &player = p.player;
        QVERIFY(p.start(media("h264_aac.ts")));
        QVERIFY(player.record(limitsFor("cam")));
        waitStreamTime(&player, 2000);
        player.stopRecordSoon();
        QVERIFY(!player.isRecording());
        QVERIFY(player.record(limitsFor("cam")));
        waitStreamTime(&player, 2000);
        player.stopRecordSoon();
        player.close();
        const QStringList files = rectest::aviFiles(dir.path());
        QCOMPARE(files.size(), 2);
        QVERIFY(QDir(dir.path()).entryList({"*.idx"}, QDir::Files).isEmpty());
        for (const QString &f : files)
            rectest::checkRecording(f, Expect{"h264", 640, 360, "25/1", 48000, 2});
    }

    void refusesAFolderWithoutRoom_data()
    {
        QTest::addColumn<bool>("plainFile");
        QTest::newRow("a plain file") << true;
        QTest::newRow("read only") << false;
    }

    /* A folder that takes no files: refused at once, reported once. */
    void refusesAFolderWithoutRoom()
    {
        QFETCH(bool, plainFile);
        QTemporaryDir dir;
        QString folder = dir.filePath("plain-file");
        UnwritableFolder ro;
        if (plainFile) {
            QFile f(folder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (ro.make(dir.filePath("ro"))) {
            folder = ro.path;
        } else {
            QSKIP("cannot make a folder this user cannot write");
        }
        saveRecordPath(folder);
        Playing p;
        QSignalSpy failed(&p.player, &CVideoPlayer::recordFailed);
        QVERIFY(p.start(media("h264_aac.ts")));
        const int before = rectest::logLines(m_log, folder);
        QVERIFY(!p.player.record(limitsFor("cam")));
        QVERIFY(!p.player.isRecording());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toInt(), (int)RECORD_ERR_FOLDER);
        QVERIFY(failed[0][1].toString().contains(folder));
        QCOMPARE(rectest::logLines(m_log, folder) - before, 1);
        p.player.stopRecord();
        p.player.close();
        if (!plainFile)
            QVERIFY(rectest::aviFiles(folder).isEmpty());
    }

    /* The folder is gone by the time the stream is known: the recording
     * stops on its own and says why, once. */
    void folderGoneBeforeTheFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("gone");
        QVERIFY(QDir().mkpath(folder));
        saveRecordPath(folder);
        Playing p;
        CSrtPlayer &player = p.player;
        QSignalSpy failed(&player, &CVideoPlayer::recordFailed);
        QVERIFY(p.start(media("h264_aac.ts"), false));
        QVERIFY(player.record(limitsFor("cam")));
        QVERIFY(QDir(folder).removeRecursively());
        const int before = rectest::logLines(m_log, "recording stopped");
        QVERIFY(p.play());
        QVERIFY(QTest::qWaitFor([&] { return failed.size() > 0; }, 15000));
        QCOMPARE(failed[0][0].toInt(), (int)RECORD_ERR_CREATE);
        QVERIFY(!player.isRecording());
        waitStreamTime(&player, 1000);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(rectest::logLines(m_log, "recording stopped") - before, 1);
        player.close();
    }

    /* The disk fills up: the recording stops, says so once, and what it
     * wrote is a valid file without its side index. */
    void diskFull()
    {
        QTemporaryDir dir;
        SmallDisk disk;
        if (!disk.make(dir.filePath("small"), 3072))
            QSKIP("cannot mount a small file system here");
        saveRecordPath(disk.path);
        Playing p;
        CSrtPlayer &player = p.player;
        QSignalSpy failed(&player, &CVideoPlayer::recordFailed);
        QVERIFY(p.start(REC_MEDIA, true, true));
        const int before = rectest::logLines(m_log, "recording stopped");
        QVERIFY(player.record(limitsFor("full")));
        QVERIFY(QTest::qWaitFor([&] { return failed.size() > 0; }, 30000));
        QCOMPARE(failed[0][0].toInt(), (int)RECORD_ERR_NO_SPACE);
        QVERIFY(!player.isRecording());
        waitStreamTime(&player, 1000);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(rectest::logLines(m_log, "recording stopped") - before, 1);
        player.close();
        const QStringList files = rectest::aviFiles(disk.path);
        keep(files);
        QCOMPARE(files.size(), 1);
        rectest::checkRecording(files[0], Expect{"h264", 640, 360, "25/1", 48000, 2}, false);
        QVERIFY(QFileInfo(files[0]).size() > 1024 * 1024);
    }

    /* The file size limit of the process is reached (a child process runs
     * under it): as with a full disk, a valid file of what was written. */
    void fileSizeLimit()
    {
        QTemporaryDir dir;
        SrtTestListener src;
        QVERIFY(src.start(REC_MEDIA));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RECORD_CHILD_MODE", "fsize");
        env.insert("RECORD_CHILD_PORT", QString::number(src.port()));
        env.insert("RECORD_CHILD_DIR", dir.path());
        env.insert("RECORD_CHILD_LIMIT_KB", "3072");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(),
                 QString("failed %1").arg(RECORD_ERR_TOO_LARGE));
        const QStringList files = rectest::aviFiles(dir.path());
        keep(files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QFileInfo(files[0]).size() <= 3072 * 1024);
        rectest::checkRecording(files[0], Expect{"h264", 640, 360, "25/1", 48000, 2}, false);
    }

    /* Killed in the middle of a recording: the file and its side index
     * stay; the repair at the next start finishes the file, which then
     * plays up to where it stopped. */
    void repairsAfterKill()
    {
        QTemporaryDir dir;
        SrtTestListener src;
        QVERIFY(src.start(media("h264_aac.ts").toStdString()));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RECORD_CHILD_MODE", "crash");
        env.insert("RECORD_CHILD_PORT", QString::number(src.port()));
        env.insert("RECORD_CHILD_DIR", dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return child.canReadLine() || child.state() != QProcess::Running; }, 30000));
        QCOMPARE(QString::fromLocal8Bit(child.readLine()).trimmed(), QString("recording"));
        QThread::msleep(300);
        ::kill((pid_t)child.processId(), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        const QStringList files = rectest::aviFiles(dir.path());
        QCOMPARE(files.size(), 1);
        QVERIFY(QFile::exists(files[0] + ".idx"));
        QVERIFY(!readAvi(files[0]).error.isEmpty() || readAvi(files[0]).index.isEmpty());

        const int before = rectest::logLines(m_log, "repaired");
        QCOMPARE(Recorder::repairFolder(dir.path()), 1);
        QCOMPARE(rectest::logLines(m_log, "repaired") - before, 1);
        keep(files);
        QVERIFY(!QFile::exists(files[0] + ".idx"));
        rectest::checkRecording(files[0], Expect{"h264", 640, 360, "25/1", 48000, 2}, false);
        const double seconds = rectest::probeStream(files[0], "v:0")["duration"].toString().toDouble();
        QVERIFY2(seconds >= 2.0, qPrintable(QString::number(seconds)));
        const double sound = rectest::probeStream(files[0], "a:0")["duration"].toString().toDouble();
        QVERIFY2(qAbs(seconds - sound) < 0.5, qPrintable(QString("%1 %2").arg(seconds).arg(sound)));
        /* A second run finds nothing left to do. */
        QCOMPARE(Recorder::repairFolder(dir.path()), 0);
    }

    /* AAC frames that run on from one payload into the next are put back
     * together; bytes between frames that are no frame are left out. */
    void soundFramesAcrossPayloads()
    {
        QTemporaryDir dir;
        const QString adts = dir.filePath("sound.aac");
        QProcess ff;
        ff.start("ffmpeg", {"-v", "error", "-nostdin", "-i", media("h264_aac.ts"), "-map", "0:a", "-c", "copy",
                            "-f", "adts", adts});
        QVERIFY(ff.waitForFinished(30000) && ff.exitCode() == 0);
        QFile in(adts);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        int frames = 0;
        QList<int> starts;
        for (int at = 0; at + 7 <= bytes.size(); frames++) {
            starts << at;
            const uint8_t *h = reinterpret_cast<const uint8_t *>(bytes.constData() + at);
            at += ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        }
        QVERIFY(frames > 300);
        Recorder rec([](RecordStreams *s) {
            s->audioCodec = AUDIO_CODEC_AAC;
            s->sampleRate = 48000;
            s->channels = 2;
        }, nullptr);
        RecordLimits limits = limitsFor("sound");
        limits.folder = dir.path();
        QVERIFY(rec.start(limits));
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.constData());
        const QByteArray junk(100, '\x11');
        /* One frame, then (the file open: a stream without pictures waits
         * 2 s for them) whole frames up to frame 20, something that is no
         * frame, and the rest in payloads that cut frames anywhere. */
        rec.audio(p, starts[1], 0);
        QVERIFY(QTest::qWaitFor([&] { return !rec.files().isEmpty(); }, 5000));
        rec.audio(p + starts[1], starts[20] - starts[1], 0);
        rec.audio(reinterpret_cast<const uint8_t *>(junk.constData()), junk.size(), 0);
        for (int at = starts[20]; at < bytes.size(); at += 700)
            rec.audio(p + at, std::min(700, (int)bytes.size() - at), 0);
        rec.stop();
        QCOMPARE(rec.files().size(), 1);
        keep(rec.files() << adts);
        const AviFile f = readAvi(rec.files()[0]);
        QVERIFY2(rectest::structureErrors(rec.files()[0], f).isEmpty(), qPrintable(f.error));
        QCOMPARE(f.chunks.size(), frames);
        const QString decode = rectest::decodeErrors(rec.files()[0]);
        QVERIFY2(decode.isEmpty(), qPrintable(decode));
    }

    /* A file still being written is left alone by the repair. */
    void repairLeavesLiveRecordings()
    {
        QTemporaryDir dir;
        saveRecordPath(dir.path());
        Playing p;
        CSrtPlayer &player = p.player;
        QVERIFY(p.start(media("h264_aac.ts"), true, true));
        QVERIFY(player.record(limitsFor("live")));
        QVERIFY(QTest::qWaitFor([&] { return !player.recorder()->files().isEmpty(); }, 10000));
        waitStreamTime(&player, 1500);
        QCOMPARE(Recorder::repairFolder(dir.path()), 0);
        QVERIFY(QFile::exists(player.recorder()->files()[0] + ".idx"));
        player.stopRecord();
        player.close();
        rectest::checkRecording(rectest::aviFiles(dir.path())[0], Expect{"h264", 640, 360, "25/1", 48000, 2});
    }
};

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("RECORD_CHILD_MODE"))
        return childMain();
    TestRecord test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_record.moc"
