/*
 * Checks finished AVI recordings in two independent ways and returns what it finds as text,
 * numbers or Qt Test failures. External ffprobe and ffmpeg processes tell what a player would make
 * of the file, while the AviFile from readAvi gives the raw chunks, headers and index.
 * checkRecording ties these together: structure first, then decoding, then the stream properties
 * and the content of the chunks. The luma and silence helpers turn ffmpeg's printed output into
 * times for the sync tests, and the log helpers let a test count messages.
 */
#include "record_test_util.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include "media_codec.h"
#include "media_util.h"
#include "nal_unit.h"
#include "sys_log.h"

namespace rectest {

QJsonObject probeStream(const QString &file, const QString &which, bool count)
{
    QStringList args{"-v", "error", "-select_streams", which, "-show_streams", "-of", "json"};
    // Makes ffprobe decode the stream, which fills nb_read_frames; nb_frames comes from the
    // container without decoding.
    if (count)
        args << "-count_frames";
    args << file;
    QProcess p;
    p.start("ffprobe", args);
    p.waitForFinished(60000);
    // Output that is not JSON parses to a null document and so to an empty array: a failed probe
    // looks the same as a missing stream.
    const QJsonArray streams = QJsonDocument::fromJson(p.readAllStandardOutput()).object()["streams"].toArray();
    return streams.isEmpty() ? QJsonObject() : streams[0].toObject();
}

QString decodeErrors(const QString &file)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-f", "null", "-"});
    p.waitForFinished(60000);
    QString out = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    // Added even when nothing was printed, so that a silent failure still gives a text that is not
    // empty.
    if (p.exitCode() != 0)
        out += QString("\n(exit code %1)").arg(p.exitCode());
    return out;
}

double streamSeconds(const AviFile &f, const char *type)
{
    for (const AviStreamHeader &h : f.streams) {
        // A header with rate 0 is passed over, as it would divide by zero. Length 250, scale 1 and
        // rate 25 give 10 s.
        if (h.type == type && h.rate)
            return (double)h.length * h.scale / h.rate;
    }
    return -1;
}

QString chunkErrors(const AviFile &f, const QString &vcodec)
{
    // 0 stands for codecs whose payload is not parsed here, such as mpeg4: for them only the key
    // frame flag of the first video chunk is checked.
    const int codec = vcodec == "h264" ? VIDEO_CODEC_H264 : vcodec == "hevc" ? VIDEO_CODEC_H265 : 0;
    bool first = true;
    for (int i = 0; i < f.chunks.size(); i++) {
        const AviChunk &c = f.chunks[i];
        if (c.id != "00dc")
            continue;
        if (c.size == 0 && !first)
            continue; /* the time of a picture the source did not send */
        // The index is read at the chunk's own position, which holds only when entries and chunks
        // correspond one to one. checkRecording makes sure of that with structureErrors before it
        // calls this.
        if (first && (i >= f.index.size() || !(f.index[i].flags & 0x10)))
            return QString("the first video chunk (%1) is not a key frame").arg(i);
        if (!codec) {
            first = false;
            continue;
        }
        const uint8_t *pos = reinterpret_cast<const uint8_t *>(c.data.constData());
        const uint8_t *end = pos + c.data.size();
        const uint8_t *nalu;
        int n = 0, pictures = 0, slices = 0;
        bool vps = false, sps = false, pps = false, key = false;
        while ((nalu = avc_next_nalu(&pos, end, &n)) != nullptr) {
            NalInfo info;
            const NalKind kind = nal_classify(codec, nalu, n, &info);
            key = key || nal_starts_decoding(&info);
            switch (kind) {
            case NAL_KIND_VCL:
                slices++;
                // Only a slice that opens a picture adds to the count, so a picture cut into four
                // slices gives slices 4 and pictures 1. Two pictures in one chunk give 2 and fail
                // below.
                pictures += info.first_slice;
                break;
            case NAL_KIND_VPS:
                vps = true;
                break;
            case NAL_KIND_SPS:
                sps = true;
                break;
            case NAL_KIND_PPS:
                pps = true;
                break;
            default:
                break;
            }
        }
        if (pictures != 1)
            return QString("video chunk %1 holds %2 pictures (%3 slices)").arg(i).arg(pictures).arg(slices);
        // Only H.265 has a VPS, so H.264 is not asked for one.
        if (first && (!key || !sps || !pps || (codec == VIDEO_CODEC_H265 && !vps)))
            return QString("the first video chunk lacks its key frame or parameter sets "
                           "(key %1 vps %2 sps %3 pps %4)")
                .arg(key).arg(vps).arg(sps).arg(pps);
        first = false;
    }
    return QString();
}

QString structureErrors(const QString &path, const AviFile &f)
{
    if (!f.error.isEmpty())
        return f.error;
    // The RIFF size leaves out its own identifier and size field, 8 bytes: a file of 1000 bytes
    // must state 992.
    if ((qint64)f.riffSize != f.fileLength - 8)
        return QString("RIFF size %1 for a file of %2 bytes").arg(f.riffSize).arg(f.fileLength);
    // 12 bytes of RIFF header and 8 of LIST header come before what hdrlSize counts: with hdrlSize
    // 300 the media list must start at 320.
    if (f.moviListPos <= 0 || (qint64)12 + 8 + f.hdrlSize != f.moviListPos)
        return "the header list does not end at the media list";
    // Must come before the loop, which reads both lists with one subscript.
    if (f.index.size() != f.chunks.size())
        return QString("%1 index entries for %2 chunks").arg(f.index.size()).arg(f.chunks.size());
    for (int i = 0; i < f.index.size(); i++) {
        const AviIndexEntry &e = f.index[i];
        if (e.id != f.chunks[i].id || (qint64)e.offset != f.chunks[i].offset || e.size != f.chunks[i].size)
            return QString("index entry %1 does not match its chunk").arg(i);
    }
    if (QFile::exists(path + ".idx"))
        return "the side index file is still there";
    return QString();
}

// A failed check returns from this function only, so a calling test goes on to its next statement.
void checkRecording(const QString &path, const Expect &e, bool durationsAgree)
{
    const AviFile f = readAvi(path);
    const QString structure = structureErrors(path, f);
    QVERIFY2(structure.isEmpty(), qPrintable(path + ": " + structure));
    QString decode = decodeErrors(path);
    if (!e.decoderNote.isEmpty()) {
        QStringList lines = decode.split('\n', Qt::SkipEmptyParts);
        const int noted = lines.size();
        // Matched at the end of the line because ffmpeg puts the decoder's name and address in
        // front of its messages. An exit code line does not match and still fails the check.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const QString &l) { return l.endsWith(e.decoderNote); }),
                    lines.end());
        QVERIFY2(noted - lines.size() <= 1, qPrintable(path + ": " + decode));
        decode = lines.join('\n');
    }
    QVERIFY2(decode.isEmpty(), qPrintable(path + ": " + decode));

    int videoChunks = 0, audioChunks = 0, emptyChunks = 0;
    for (const AviChunk &c : f.chunks) {
        (c.id == "00dc" ? videoChunks : audioChunks)++;
        emptyChunks += c.id == "00dc" && c.size == 0;
    }

    const QJsonObject v = probeStream(path, "v:0", true);
    QVERIFY2(!v.isEmpty(), qPrintable(path + ": no video stream"));
    QCOMPARE(v["codec_name"].toString(), e.vcodec);
    QCOMPARE(v["width"].toInt(), e.width);
    QCOMPARE(v["height"].toInt(), e.height);
    QCOMPARE(v["r_frame_rate"].toString(), e.rate);
    QCOMPARE(v["avg_frame_rate"].toString(), e.rate);
    /* One chunk per picture: the header, the chunks and the decoder agree. */
    QVERIFY(videoChunks > 0);
    QCOMPARE((int)f.totalFrames, videoChunks);
    QCOMPARE(v["nb_frames"].toString().toInt(), videoChunks);
    const int decoded = v["nb_read_frames"].toString().toInt();
    // Empty chunks give no picture, and up to heldBack pictures may be missing. With 75 chunks, 2
    // of them empty, heldBack 0 demands exactly 73 decoded pictures; heldBack 24 accepts 49 to 73.
    QVERIFY2(decoded <= videoChunks - emptyChunks && decoded + e.heldBack + emptyChunks >= videoChunks,
             qPrintable(QString("%1 of %2 pictures decoded (%3 empty)").arg(decoded).arg(videoChunks)
                            .arg(emptyChunks)));
    const QString chunks = chunkErrors(f, e.vcodec);
    QVERIFY2(chunks.isEmpty(), qPrintable(path + ": " + chunks));
    QVERIFY2(f.chunks[0].id == "00dc", "the file starts with its first picture");

    const QJsonObject a = probeStream(path, "a:0");
    if (!e.sampleRate) {
        QVERIFY2(a.isEmpty(), "no sound stream");
        return;
    }
    QVERIFY2(!a.isEmpty(), qPrintable(path + ": no sound stream"));
    QCOMPARE(a["codec_name"].toString(), QString("aac"));
    QCOMPARE(a["sample_rate"].toString().toInt(), e.sampleRate);
    QCOMPARE(a["channels"].toInt(), e.channels);
    QVERIFY(audioChunks > 0);
    if (!durationsAgree)
        return;
    const QStringList r = e.rate.split('/');
    // The length of one picture, the most the two streams may differ by: "30000/1001" gives about
    // 0.0334 s.
    const double interval = r.size() == 2 ? r[1].toDouble() / r[0].toDouble() : 0.04;
    const double vs = v["duration"].toString().toDouble();
    const double as = a["duration"].toString().toDouble();
    QVERIFY2(qAbs(vs - as) <= interval + 1e-6,
             qPrintable(QString("%1: video %2 s, sound %3 s").arg(path).arg(vs).arg(as)));
}

QVector<QPair<double, double>> pictureLuma(const QString &path)
{
    QProcess v;
    v.start("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-an", "-vf",
                       "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"});
    v.waitForFinished(60000);
    QVector<QPair<double, double>> out;
    double pts = -1;
    // The filter prints a line with the time of each picture before the line with its luma, so pts
    // holds the time that belongs to the next value.
    for (const QString &line : QString::fromLocal8Bit(v.readAllStandardOutput()).split('\n')) {
        const int at = line.indexOf("pts_time:");
        if (at >= 0)
            pts = line.mid(at + 9).section(' ', 0, 0).toDouble();
        else if (line.startsWith("lavfi.signalstats.YAVG="))
            out << qMakePair(pts, line.mid(23).toDouble());
    }
    return out;
}

QVector<QPair<double, double>> flashBeepOffsets(const QString &path, double *firstPicture)
{
    const QVector<QPair<double, double>> pictures = pictureLuma(path);
    if (firstPicture && !pictures.isEmpty())
        *firstPicture = pictures[0].first;
    QVector<double> flashes;
    bool white = false;
    for (const auto &p : pictures) {
        // Only the change from dark to white counts: lumas 16, 235, 235, 16, 235 give two flashes.
        // A file that opens on a white picture starts with a flash.
        const bool now = p.second > 128;
        if (now && !white)
            flashes << p.first;
        white = now;
    }
    QProcess a;
    // No "-v error" here: silencedetect reports through ffmpeg's log at info level, on standard
    // error. The end of a silence is taken as the start of a tone.
    a.start("ffmpeg", {"-nostdin", "-i", path, "-vn", "-af", "silencedetect=n=-30dB:d=0.05", "-f", "null", "-"});
    a.waitForFinished(60000);
    QVector<double> beeps;
    for (const QString &line : QString::fromLocal8Bit(a.readAllStandardError()).split('\n')) {
        const int at = line.indexOf("silence_end: ");
        if (at >= 0)
            beeps << line.mid(at + 13).section(' ', 0, 0).toDouble();
    }
    QVector<QPair<double, double>> out;
    // The search below starts from beeps[0], so it needs at least one beep.
    if (flashes.isEmpty() || beeps.isEmpty())
        return out;
    for (double f : flashes) {
        double best = beeps[0];
        for (double b : beeps)
            if (qAbs(b - f) < qAbs(best - f))
                best = b;
        // Negative when the nearest tone starts before the flash. A flash at 2.00 with beeps at
        // 1.02 and 2.03 gives +0.03; one beep can serve several flashes.
        out << qMakePair(f, best - f);
    }
    return out;
}

QStringList aviFiles(const QString &dir)
{
    QDir d(dir);
    QStringList files;
    // Sorted by name, which is oldest first only as long as the names of the recordings sort by
    // time.
    for (const QString &n : d.entryList({"*.avi"}, QDir::Files, QDir::Name))
        files << d.filePath(n);
    return files;
}

QString openLog(const QString &file)
{
    log_set_rewind(0);
    log_set_level(LOG_INFO);
    if (log_init(file.toLocal8Bit().constData()) != 0)
        return QString();
    char name[256];
    log_get_file_name(name, sizeof(name));
    return QString::fromLocal8Bit(name);
}

// Counts lines, not occurrences, over the whole log so far; the tests compare the counts before
// and after a step. -1 means the log could not be opened.
int logLines(const QString &logFile, const QString &text)
{
    QFile f(logFile);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (QString::fromUtf8(line).contains(text))
            n++;
    return n;
}

} // namespace rectest
