/* Helpers for the player tests: waiting with or without the event loop,
 * reading a native window back, and capturing this process's own sound
 * from the PulseAudio test sink. UI thread only. */
#ifndef PLAYER_TEST_UTIL_H
#define PLAYER_TEST_UTIL_H

#include <functional>
#include <string>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QWindow>

#include "stream_time.h"

/* Polls pred every 10 ms for up to ms, processing events; its last value. */
bool waitEvents(const std::function<bool()> &pred, int ms);
/* The same without touching the event loop (queued slots stay pending). */
bool waitNoEvents(const std::function<bool()> &pred, int ms);

/* A shown, exposed top-level window of w x h at (x, y); null when the window
 * system never exposed it. */
QWindow *makeShownWindow(int x, int y, int w, int h);
/* Resizes the window and waits until the X server itself has the new size
 * (the renderer asks the server, which may lag behind Qt's own idea). */
bool resizeOnServer(QWindow *window, int w, int h);
/* What the window shows now, read back from the X server. */
QImage grabNative(QWindow *window);

/* The 75 % colour bars of the test pattern's upper part, left to right. */
extern const QRgb kBarColours[7];
/* Number of the seven bars found at their place in img (or in a w x h RGB24
 * plane), sampled on the row at 30 % of the height. */
int barsMatching(const QImage &img);
int barsMatchingRgb24(const uint8_t *data, int linesize, int w, int h);

/* Sink input index of this process's sound stream, -1 when none. */
int ownSinkInput();
/* Every sound stream of this process (one per playing cell). */
QList<int> ownSinkInputs();
/* Records ms of this process's sound (mono s16 48 kHz) from the sink
 * input's own monitor, so other tests' sound cannot mix in; waits up to 5 s
 * longer for samples a held-up server sends late. */
QByteArray captureOwnSound(int sinkInput, int ms);
/* RMS (0..32767) of mono s16 48 kHz samples, and the share (0..1) of their
 * 100 ms blocks' amplitude that lies in a sine of frequency hz: near 1 for a
 * clean, gapless tone of that pitch. */
void analyseTone(const QByteArray &pcm, double hz, double *rms, double *share);

/* Threads of this process now. */
int threadCount();
/* A UDP port nothing listens on (bound then released). */
int freeUdpPort();

/* Folder of the generated test media (the TEST_MEDIA_DIR definition of the
 * program, see test_media_file.cpp). */
std::string mediaFile(const char *name);

#endif
