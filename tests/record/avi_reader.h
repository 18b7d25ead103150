/* A strict reader of the recorder's AVI files for the tests: walks the RIFF
 * tree with bounds checks and collects the media chunks and the index. */
#ifndef TEST_AVI_READER_H
#define TEST_AVI_READER_H

#include <QByteArray>
#include <QString>
#include <QVector>

struct AviChunk {
    QByteArray id;     /* "00dc" or "01wb" */
    qint64 offset;     /* absolute position of the identifier */
    quint32 size;      /* payload bytes, pad not counted */
    QByteArray head;   /* the first bytes of the payload */
    QByteArray data;   /* the whole payload */
};

struct AviIndexEntry {
    QByteArray id;
    quint32 flags, offset, size;
};

/* The stream header fields a reader times the streams by. */
struct AviStreamHeader {
    QByteArray type;   /* "vids" or "auds" */
    QByteArray handler;
    quint32 scale = 0, rate = 0, length = 0, sampleSize = 0;
};

struct AviFile {
    QString error;         /* empty when the structure is sound */
    qint64 fileLength = 0;
    quint32 riffSize = 0;
    quint32 hdrlSize = 0;  /* size field of LIST hdrl */
    qint64 moviListPos = 0;/* position of the LIST of "movi" */
    quint32 moviSize = 0;
    quint32 usPerFrame = 0;/* avih */
    quint32 totalFrames = 0;
    QVector<AviStreamHeader> streams;
    QVector<AviChunk> chunks;
    QVector<AviIndexEntry> index;
};

AviFile readAvi(const QString &path);

#endif
