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
};

struct AviIndexEntry {
    QByteArray id;
    quint32 flags, offset, size;
};

struct AviFile {
    QString error;         /* empty when the structure is sound */
    qint64 fileLength = 0;
    quint32 riffSize = 0;
    quint32 hdrlSize = 0;  /* size field of LIST hdrl */
    qint64 moviListPos = 0;/* position of the LIST of "movi" */
    quint32 moviSize = 0;
    QVector<AviChunk> chunks;
    QVector<AviIndexEntry> index;
};

AviFile readAvi(const QString &path);

#endif
