/*
 * Walks a RIFF AVI file held whole in memory and gathers its sizes, stream headers, media chunks
 * and index into one AviFile. The outer loop goes from one top-level chunk to the next and handles
 * the header list, the media list and the index as it meets them. A structural error sets the
 * error text and returns at once, so the result then holds only what was read before that point.
 */
#include "avi_reader.h"

#include <QFile>
#include <QtEndian>

namespace {

// Does no bounds check: the caller must know that four bytes exist from this offset on.
quint32 le32(const QByteArray &b, qint64 at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData() + at));
}

} // namespace

AviFile readAvi(const QString &path)
{
    AviFile f;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        f.error = "cannot open";
        return f;
    }
    const QByteArray b = file.readAll();
    f.fileLength = b.size();
    if (b.size() < 12 || b.mid(0, 4) != "RIFF" || b.mid(8, 4) != "AVI ") {
        f.error = "no RIFF AVI header";
        return f;
    }
    f.riffSize = le32(b, 4);
    qint64 pos = 12;
    while (pos + 8 <= b.size()) {
        QByteArray id = b.mid(pos, 4);
        quint32 size = le32(b, pos + 4);
        // Widened to 64 bits so that a huge size field cannot wrap the sum and pass.
        if (pos + 8 + (qint64)size > (qint64)b.size()) {
            f.error = QString("chunk %1 at %2 runs past the end").arg(QString(id)).arg(pos);
            return f;
        }
        if (id == "LIST" && b.mid(pos + 8, 4) == "hdrl") {
            f.hdrlSize = size;
            /* avih, then one strl list per stream with its strh. */
            for (qint64 c = pos + 12; c + 8 <= pos + 8 + size;) {
                QByteArray cid = b.mid(c, 4);
                quint32 csize = le32(b, c + 4);
                if (cid == "LIST") {
                    // Steps over only the list's id, size and type, so its children are the next
                    // chunks this same loop reads.
                    c += 12;
                    continue;
                }
                if (cid == "avih" && csize >= 56) {
                    f.usPerFrame = le32(b, c + 8);
                    f.totalFrames = le32(b, c + 8 + 16);
                } else if (cid == "strh" && csize >= 56) {
                    AviStreamHeader h;
                    h.type = b.mid(c + 8, 4);
                    h.handler = b.mid(c + 12, 4);
                    h.scale = le32(b, c + 8 + 20);
                    h.rate = le32(b, c + 8 + 24);
                    h.length = le32(b, c + 8 + 32);
                    h.sampleSize = le32(b, c + 8 + 44);
                    f.streams.push_back(h);
                }
                // Chunks start on even offsets: a size of 5 advances 8 + 5 + 1 = 14 bytes.
                c += 8 + csize + (csize & 1);
            }
        } else if (id == "LIST" && b.mid(pos + 8, 4) == "movi") {
            f.moviListPos = pos;
            f.moviSize = size;
            // The list size counts its four type bytes: at position 100 with size 24, chunks start
            // at 112 and end at 132.
            qint64 c = pos + 12, end = pos + 8 + size;
            while (c + 8 <= end) {
                AviChunk ch{b.mid(c, 4), c, le32(b, c + 4), QByteArray(), QByteArray()};
                if (c + 8 + ch.size > end) {
                    f.error = QString("media chunk at %1 runs past the media list").arg(c);
                    return f;
                }
                ch.head = b.mid(c + 8, qMin<quint32>(ch.size, 8));
                ch.data = b.mid(c + 8, ch.size);
                f.chunks.push_back(ch);
                c += 8 + ch.size + (ch.size & 1);
            }
            // Also catches a last chunk of odd size whose pad byte the list size leaves out, as c
            // is then end + 1.
            if (c != end) {
                f.error = QString("media list ends at %1, its last chunk at %2").arg(end).arg(c);
                return f;
            }
        } else if (id == "idx1") {
            // Entries are 16 bytes each; a shorter remainder is ignored.
            for (qint64 e = pos + 8; e + 16 <= pos + 8 + size; e += 16)
                f.index.push_back({b.mid(e, 4), le32(b, e + 4), le32(b, e + 8), le32(b, e + 12)});
        }
        pos += 8 + size + (size & 1);
    }
    return f;
}
