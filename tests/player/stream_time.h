/* Waiting for a stretch of a live test stream rather than of wall time.
 * Header only, so tests that do not link the player test helpers (and
 * their X11 reads) can use it too. UI thread only. */
#ifndef STREAM_TIME_H
#define STREAM_TIME_H

#include <stdint.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "video_player.h"

/* Waits, processing events, until ms have passed and the player has
 * received ms worth of pictures since the call (the test streams run at 25
 * per second), so a recording covers that much of the stream even when
 * reception stalls for a while (a sound server slow to take a new stream
 * holds up the lossless audio queue); false when that takes 20 s longer. */
inline bool waitStreamTime(CVideoPlayer *player, int ms)
{
    const uint64_t start = player->getStats().framesReceived;
    const uint64_t want = (uint64_t)ms * 25 / 1000;
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (t.elapsed() >= ms && player->getStats().framesReceived - start >= want)
            return true;
        if (t.elapsed() > ms + 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

#endif
