/* What every recording must be, checked by ffprobe, ffmpeg and a walk of
 * the file chunk by chunk: shared by the player and the cell recording
 * tests. Qt Test macros: call from test functions (or through QVERIFY of
 * the boolean helpers). */
#ifndef RECORD_TEST_UTIL_H
#define RECORD_TEST_UTIL_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "avi_reader.h"

namespace rectest {

/* What a file of a stream must hold. */
struct Expect {
    Expect(const QString &vcodec, int width, int height, const QString &rate, int sampleRate,
           int channels, int heldBack = 0, const QString &decoderNote = QString())
        : vcodec(vcodec), width(width), height(height), rate(rate), sampleRate(sampleRate),
          channels(channels), heldBack(heldBack), decoderNote(decoderNote)
    {
    }
    QString vcodec;        /* ffprobe's codec_name; empty = no video */
    int width, height;
    QString rate;          /* r_frame_rate, "30000/1001" */
    int sampleRate;        /* 0 = no audio stream */
    int channels;
    int heldBack;          /* pictures a decoder may keep back at the start: a
                            * file that begins at a recovery point shows its
                            * pictures once the refresh is complete */
    QString decoderNote;   /* a message the decoder may print once, for a
                            * stream that names pictures before the file's
                            * start; empty = none */
};

/* ffprobe's stream of the file ("v:0", "a:0"), with nb_read_frames when
 * count is set; empty when there is none. */
QJsonObject probeStream(const QString &file, const QString &which, bool count = false);
/* All ffmpeg prints at "-v error" while decoding the whole file, and its
 * exit code when not 0; empty for a clean file. */
QString decodeErrors(const QString &file);
/* Seconds of a stream by its header (length * scale / rate); -1 without. */
double streamSeconds(const AviFile &f, const char *type);
/* One picture per video chunk, and the first chunk a key frame carrying
 * its parameter sets (H.264/H.265): the reason when not, else empty. */
QString chunkErrors(const AviFile &f, const QString &vcodec);
/* The finished structure: sizes, index and chunks agree, no side file. */
QString structureErrors(const QString &path, const AviFile &f);

/* Every check of a finished recording (Qt Test failures). */
void checkRecording(const QString &path, const Expect &e, bool durationsAgree = true);

/* The files in dir matching "*.avi", oldest first by name. */
/* For a recording of a flash-and-beep stream (a white picture, and the
 * start of a tone at least 50 ms long, at the same moments of the
 * source): each flash's time in the file, as a player of the file shows
 * it, and how much later the nearest tone starts; with firstPicture, the
 * time that player shows the file's first picture at. Empty when ffmpeg
 * could not read either stream. */
QVector<QPair<double, double>> flashBeepOffsets(const QString &path, double *firstPicture = nullptr);
/* Each picture a player of the file shows, in order: its time and its
 * mean luma (0-255). */
QVector<QPair<double, double>> pictureLuma(const QString &path);

QStringList aviFiles(const QString &dir);

/* Opens the process log at INFO level as file; the name it writes to, empty
 * when it cannot. */
QString openLog(const QString &file);

/* Lines of the log file that contain text. */
int logLines(const QString &logFile, const QString &text);

} // namespace rectest

#endif
