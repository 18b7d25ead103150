/*
 * Turns an English failure text of the client into the interface's language. translatedReason
 * first looks for an exact match among the fixed texts, then tries the patterns for texts that
 * carry an option name or a port, and otherwise hands the text back unchanged. The tables hold
 * English source texts only; the translation is looked up at each call, so it follows the
 * translators installed at that moment.
 */
#include "fail_reason.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Has to equal the context written in each QT_TRANSLATE_NOOP below. The macro only marks a text
// for extraction and yields the plain literal, so with a different name here the lookup would find
// no translation and the English text would be shown.
const char CONTEXT[] = "VideoWidget";

/* Fixed texts of the client (connection, listening) and of its table of
 * SRT reject reasons. */
const char *const FIXED[] = {
    QT_TRANSLATE_NOOP("VideoWidget", "host not found"),
    QT_TRANSLATE_NOOP("VideoWidget", "cannot connect without blocking"),
    QT_TRANSLATE_NOOP("VideoWidget", "cannot wait for data"),
    QT_TRANSLATE_NOOP("VideoWidget", "waiting for data failed"),
    QT_TRANSLATE_NOOP("VideoWidget", "connection lost: the peer closed it or stopped answering"),
    QT_TRANSLATE_NOOP("VideoWidget", "passphrase must have 10 to 79 characters"),
    QT_TRANSLATE_NOOP("VideoWidget", "cannot create a socket"),
    QT_TRANSLATE_NOOP("VideoWidget", "cannot set up the socket"),
    QT_TRANSLATE_NOOP("VideoWidget", "listening failed"),
    QT_TRANSLATE_NOOP("VideoWidget", "no answer from the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "system error while connecting"),
    QT_TRANSLATE_NOOP("VideoWidget", "refused by the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer out of resources"),
    QT_TRANSLATE_NOOP("VideoWidget", "invalid handshake from the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer's listen backlog is full"),
    QT_TRANSLATE_NOOP("VideoWidget", "socket closed while connecting"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer's SRT version is too old"),
    QT_TRANSLATE_NOOP("VideoWidget", "wrong passphrase"),
    QT_TRANSLATE_NOOP("VideoWidget", "passphrase required by one side only"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer uses a different transfer mode"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer uses a different congestion control"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer uses a different packet filter"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer uses a different group setting"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer does not answer"),
    QT_TRANSLATE_NOOP("VideoWidget", "stream id rejected by the peer (bad request)"),
    QT_TRANSLATE_NOOP("VideoWidget", "stream id rejected by the peer (unauthorized)"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer is overloaded"),
    QT_TRANSLATE_NOOP("VideoWidget", "stream id rejected by the peer (forbidden)"),
    QT_TRANSLATE_NOOP("VideoWidget", "stream id not found at the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "stream id rejected by the peer (mode not supported)"),
    QT_TRANSLATE_NOOP("VideoWidget", "stream id rejected by the peer (unacceptable)"),
    QT_TRANSLATE_NOOP("VideoWidget", "stream is locked at the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "internal error at the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "request not supported by the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "peer's upstream refused the connection"),
    QT_TRANSLATE_NOOP("VideoWidget", "service at the peer is down"),
    QT_TRANSLATE_NOOP("VideoWidget", "SRT version not supported by the peer"),
    QT_TRANSLATE_NOOP("VideoWidget", "refused by the peer's application"),
    QT_TRANSLATE_NOOP("VideoWidget", "refused by the peer's access control"),
    QT_TRANSLATE_NOOP("VideoWidget", "connection refused"),
    QT_TRANSLATE_NOOP("VideoWidget", "the peer is busy with another caller"),
};

/* Texts with a part of their own: the pattern and the translatable form
 * with %1 (and %2) for the captured parts. */
struct Shaped
{
    // Anchored at both ends, so a longer text that merely contains the phrase does not match. Its
    // capture groups are numbered like the places in text.
    const char *pattern;
    const char *text;
};

const Shaped SHAPED[] = {
    {"^option (\\S+) not accepted$", QT_TRANSLATE_NOOP("VideoWidget", "option %1 not accepted")},
    {"^cannot listen on port (\\d+): (.*)$",
     QT_TRANSLATE_NOOP("VideoWidget", "cannot listen on port %1: %2")},
    {"^cannot use port (\\d+): (.*)$", QT_TRANSLATE_NOOP("VideoWidget", "cannot use port %1: %2")},
};

} // namespace

QString translatedReason(const QString &reason)
{
    for (const char *text : FIXED) {
        // The comparison is exact and case-sensitive: a text reworded in the client is not
        // translated until its entry here is changed too.
        if (reason == QLatin1String(text))
            return QCoreApplication::translate(CONTEXT, text);
    }
    for (const Shaped &s : SHAPED) {
        const QRegularExpressionMatch m = QRegularExpression(QLatin1String(s.pattern)).match(reason);
        if (!m.hasMatch())
            continue;
        QString out = QCoreApplication::translate(CONTEXT, s.text);
        // For "cannot use port 9000: in use" group 1 is "9000" and group 2 is "in use". arg fills
        // the lowest-numbered place left, so the groups go in ascending order. Where a second
        // group follows, group 1 is digits only and cannot bring in a place marker of its own. The
        // second part stays in the language it came in.
        for (int i = 1; i <= m.lastCapturedIndex(); ++i)
            out = out.arg(m.captured(i));
        return out;
    }
    return reason;
}
