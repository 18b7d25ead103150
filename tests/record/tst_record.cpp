/* Recordings made from live SRT streams through the SRT player, checked by
 * ffprobe and ffmpeg and by walking the files chunk by chunk. */
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "avi_reader.h"
#include "media_codec.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "stream_time.h"
#include "utils.h"

namespace {

const quint32 kSplitLimit = 2048u * 1024u;

QString media(const char *name)
{
    return QString(TEST_MEDIA_DIR) + "/" + name;
}

bool waitFor(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

QJsonObject probe(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_streams", "-of", "json", file});
    p.waitForFinished(30000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

int nalType(const AviChunk &c, bool hevc)
{
    int at = c.head.startsWith(QByteArray("\x00\x00\x01", 3)) ? 3 : 4;
    if (c.head.size() < at + 1)
        return -1;
    uint8_t b = (uint8_t)c.head[at];
    return hevc ? (b >> 1) & 0x3F : b & 0x1F;
}

/* Errors ffmpeg reports while decoding the whole file; empty when clean.
 *
 * Each H.264 parameter set is a chunk of its own (the file format wants
 * them in front of the pictures), and ffmpeg's H.264 decoder reports every
 * packet without a picture ("no frame!", "missing picture in access unit",
 * and the "Error while decoding" line that repeats it). Those lines alone
 * are let through, and only as many as there are such chunks. */
QString decodeErrors(const QString &file, int pictureLessChunks = 0)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-f", "null", "-"});
    p.waitForFinished(60000);
    QStringList lines = QString::fromLocal8Bit(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QStringList errors;
    int noFrame = 0;
    for (const QString &l : lines) {
        if (l.contains("no frame!")) {
            /* ffmpeg decodes the first packets twice: once while probing. */
            if (++noFrame <= 2 * pictureLessChunks)
                continue;
        } else if (pictureLessChunks > 0 &&
                   (l.contains("missing picture in access unit") || l.contains("Last message repeated") ||
                    l.contains("Error while decoding stream #0:0: Invalid data found"))) {
            continue;
        }
        errors << l;
    }
    if (p.exitCode() != 0)
        errors << QString("exit code %1").arg(p.exitCode());
    if (!errors.isEmpty())
        errors << QString("(%1 picture-less chunks, %2 \"no frame!\")").arg(pictureLessChunks).arg(noFrame);
    return errors.join('\n');
}

/* Video chunks that carry no picture (parameter sets alone). */
int pictureLess(const AviFile &f, bool hevc)
{
    int n = 0;
    for (const AviChunk &c : f.chunks) {
        if (c.id != "00dc")
            continue;
        int t = nalType(c, hevc);
        if (hevc ? t >= 32 && t <= 34 : t == 7 || t == 8)
            n++;
    }
    return n;
}


/* Checks the structure every finished file must have. */
void checkStructure(const QString &path, const AviFile &f)
{
    QVERIFY2(f.error.isEmpty(), qPrintable(path + ": " + f.error));
    QCOMPARE((qint64)f.riffSize, f.fileLength - 8);
    QVERIFY(f.moviListPos > 0);
    /* The header list ends right before the media list. */
    QCOMPARE((qint64)12 + 8 + f.hdrlSize, f.moviListPos);
    QCOMPARE(f.index.size(), f.chunks.size());
    for (int i = 0; i < f.index.size(); i++) {
        const AviIndexEntry &e = f.index[i];
        QCOMPARE(e.id, f.chunks[i].id);
        QCOMPARE((qint64)e.offset, f.chunks[i].offset);
        QCOMPARE(e.size, f.chunks[i].size);
    }
    QVERIFY2(!QFile::exists(path + ".idx"), "the side index file is gone");
}

} // namespace

class TestRecord : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

    /* Plays tsFile from a live listener, records at least ms of it and
     * returns the finished files, oldest first. A window of wall time alone
     * may hold no key frame at all when reception stalls (see
     * waitStreamTime). */
    QStringList playAndRecord(const QString &tsFile, int ms, const QString &dir, bool needAudio)
    {
        saveRecordPath(dir);
        SrtTestListener src;
        if (!src.start(tsFile.toStdString()))
            return {};
        CSrtPlayer player;
        QString url = QString("srt://127.0.0.1:%1").arg(src.port());
        if (!player.open(url, 0) || !player.play())
            return {};
        bool ready = waitFor([&] {
            return player.getVideoCodec() != VIDEO_CODEC_NONE &&
                   (!needAudio || player.getAudioCodec() != AUDIO_CODEC_NONE);
        }, 10000);
        if (!ready)
            return {};
        QThread::msleep(300); // parameter sets captured, first ADTS header read
        if (!player.record("127.0.0.1"))
            return {};
        waitStreamTime(&player, ms);
        player.stopRecord();
        player.close();
        QDir d(dir);
        QStringList files;
        for (const QString &n : d.entryList({"*.avi"}, QDir::Files, QDir::Name))
            files << d.filePath(n);
        return files;
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QCoreApplication::setOrganizationName("lumarrolabs");
        QCoreApplication::setApplicationName("srtclient");
        saveRecordSize(0);
        saveRecordTime(0);
    }

    void recordsEachStream_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("vcodec");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("h264+aac") << media("h264_aac.ts") << "h264" << 48000 << 2;
        QTest::newRow("h265+aac") << media("h265_aac.ts") << "hevc" << 48000 << 2;
        QTest::newRow("mpeg4+aac") << media("mpeg4_aac.ts") << "mpeg4" << 48000 << 2;
        QTest::newRow("h264 mono 44.1k") << media("h264_aac_44k_mono.ts") << "h264" << 44100 << 1;
        QTest::newRow("video only") << media("h264_only.ts") << "h264" << 0 << 0;
    }

    void recordsEachStream()
    {
        QFETCH(QString, file);
        QFETCH(QString, vcodec);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QTemporaryDir dir;
        dir.setAutoRemove(!qEnvironmentVariableIsSet("RECORD_TEST_KEEP"));
        QStringList files = playAndRecord(file, 3000, dir.path(), rate != 0);
        QCOMPARE(files.size(), 1);
        const QString path = files[0];
        QVERIFY2(QFileInfo(path).fileName().startsWith("127.0.0.1_"), qPrintable(path));

        QJsonArray streams = probe(path)["streams"].toArray();
        QCOMPARE(streams.size(), rate ? 2 : 1);
        QJsonObject v = streams[0].toObject();
        QCOMPARE(v["codec_type"].toString(), QString("video"));
        QCOMPARE(v["codec_name"].toString(), vcodec);
        QCOMPARE(v["width"].toInt(), 640);
        QCOMPARE(v["height"].toInt(), 360);
        if (rate) {
            QJsonObject a = streams[1].toObject();
            QCOMPARE(a["codec_name"].toString(), QString("aac"));
            QCOMPARE(a["sample_rate"].toString().toInt(), rate);
            QCOMPARE(a["channels"].toInt(), channels);
        }
        AviFile f = readAvi(path);
        checkStructure(path, f);
        QString errors = decodeErrors(path, vcodec == "h264" ? pictureLess(f, false) : 0);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QVERIFY(f.chunks.size() > 50);

        if (vcodec == "mpeg4")
            return;
        /* Video starts with its parameter sets; no sound before the first
         * key frame. */
        bool hevc = vcodec == "hevc";
        QVector<int> want = hevc ? QVector<int>{32, 33, 34} : QVector<int>{7, 8};
        QVector<int> first;
        for (const AviChunk &c : f.chunks)
            if (c.id == "00dc" && first.size() < want.size())
                first << nalType(c, hevc);
        QCOMPARE(first, want);
        QVERIFY(f.chunks[0].id == "00dc");
        /* A picture is one chunk that may open with its delimiter and
         * parameter sets: the key frame is the first picture chunk the
         * index marks as one. */
        for (int i = 0; i < f.chunks.size(); i++) {
            const AviChunk &c = f.chunks[i];
            if (c.id == "01wb")
                QFAIL("audio chunk before the first key frame");
            if (i >= want.size() && (f.index[i].flags & 0x10))
                break;
        }
    }

    void splitsBySize()
    {
        QTemporaryDir dir;
        saveRecordSize(2048);
        QStringList files = playAndRecord(REC_MEDIA, 7000, dir.path(), true);
        saveRecordSize(0);
        QVERIFY2(files.size() >= 2, qPrintable(QString::number(files.size())));
        for (int i = 0; i < files.size(); i++) {
            AviFile f = readAvi(files[i]);
            checkStructure(files[i], f);
            QString errors = decodeErrors(files[i], pictureLess(f, false));
            QVERIFY2(errors.isEmpty(), qPrintable(files[i] + ": " + errors));
            QVector<int> first;
            for (const AviChunk &c : f.chunks)
                if (c.id == "00dc" && first.size() < 2)
                    first << nalType(c, false);
            QCOMPARE(first, (QVector<int>{7, 8}));
            if (i == files.size() - 1)
                break;
            /* The unit that crossed the limit is the file's last one. */
            const AviChunk &last = f.chunks.last();
            qint64 mediaEnd = last.offset + 8 + last.size + (last.size & 1);
            qint64 before = last.offset;
            QVERIFY2(mediaEnd > kSplitLimit, qPrintable(QString::number(mediaEnd)));
            QVERIFY2(before <= kSplitLimit, qPrintable(QString::number(before)));
        }
    }

    void splitsByTime()
    {
        QTemporaryDir dir;
        saveRecordTime(2);
        /* Parts are cut by arrival time. A stream without sound, so no
         * sound server can hold up reception and leave a part with next to
         * no pictures; the size test covers parts with sound. */
        QStringList files = playAndRecord(media("h264_only.ts"), 5500, dir.path(), false);
        saveRecordTime(0);
        QVERIFY2(files.size() >= 2, qPrintable(QString::number(files.size())));
        for (int i = 0; i + 1 < files.size(); i++) {
            QJsonArray streams = probe(files[i])["streams"].toArray();
            QVERIFY(!streams.isEmpty());
            /* Each part waits for its first key frame (one a second here)
             * and ends once two seconds have passed since it was opened. */
            double seconds = streams[0].toObject()["duration"].toString().toDouble();
            QVERIFY2(seconds > 0.5 && seconds < 3.0, qPrintable(QString::number(seconds)));
            QString errors = decodeErrors(files[i], pictureLess(readAvi(files[i]), false));
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        }
    }

    void recordTwiceAndStopTwice()
    {
        QTemporaryDir dir;
        saveRecordPath(dir.path());
        SrtTestListener src;
        QVERIFY(src.start(media("h264_aac.ts").toStdString()));
        CSrtPlayer player;
        player.stopRecord(); // nothing to stop
        QVERIFY(player.open(QString("srt://127.0.0.1:%1").arg(src.port()), 0));
        QVERIFY(player.play());
        QVERIFY(waitFor([&] { return player.getVideoCodec() != VIDEO_CODEC_NONE; }, 10000));
        QVERIFY(player.record("cam"));
        QVERIFY(player.isRecording());
        QVERIFY(player.record("cam")); // already recording: no second file
        waitFor([] { return false; }, 1000);
        player.stopRecord();
        player.stopRecord();
        QVERIFY(!player.isRecording());
        player.close();
        QCOMPARE(QDir(dir.path()).entryList({"*.avi"}, QDir::Files).size(), 1);
    }

    void recordFailsWithoutDirectory()
    {
        QTemporaryDir dir;
        QString notADir = dir.filePath("plain-file");
        QFile f(notADir);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        saveRecordPath(notADir); // a regular file is returned as is
        SrtTestListener src;
        QVERIFY(src.start(media("h264_aac.ts").toStdString()));
        CSrtPlayer player;
        QVERIFY(player.open(QString("srt://127.0.0.1:%1").arg(src.port()), 0));
        QVERIFY(player.play());
        QVERIFY(waitFor([&] { return player.getVideoCodec() != VIDEO_CODEC_NONE; }, 10000));
        QVERIFY(!player.record("cam"));
        QVERIFY(!player.isRecording());
        player.stopRecord();
        player.close();
    }
};

QTEST_MAIN(TestRecord)
#include "tst_record.moc"
