/* Clocks of the presentation.
 *
 * monoUs: the steady clock the player's threads pace themselves by.
 * streamClockUs: the same steady clock in the unit of stream positions
 * (the positions of both streams start at the time their first time stamp
 * arrived; sys_os_get_ms, the time a unit arrived, is that clock too).
 *
 * CPlayClock is the position of the sound being heard: the audio thread
 * sets it (the stream position under the output's play head and when that
 * was read), the video thread reads it extrapolated to the present. An
 * output that stalls (a frozen sound server) leaves the clock running on
 * at its own pace for up to kHoldUs, so the pictures do not jump to
 * another clock and back; a clock never set, or stalled for longer, reads
 * as absent and pictures keep their own pace. One mutex, any thread.
 */
#ifndef SRTCLIENT_PLAY_CLOCK_H
#define SRTCLIENT_PLAY_CLOCK_H

#include <stdint.h>
#include <sys/time.h>

#include <mutex>

int64_t monoUs();
int64_t streamClockUs();
struct timeval streamClockNow();

class CPlayClock
{
public:
    /* A position that has not moved on for this long is no clock at all. */
    static const int64_t kHoldUs = 3000000;

    /* pts: stream position heard at monotonic time atUs. */
    void set(int64_t pts, int64_t atUs);
    /* The position heard at nowUs; false when there is none or it stalled
     * for longer than kHoldUs. */
    bool get(int64_t nowUs, int64_t *pts);
    void reset();

private:
    std::mutex m_mutex;
    bool m_bValid = false;       /* m_mutex, and the fields below */
    int64_t m_nPts = 0;
    int64_t m_nAtUs = 0;
    int64_t m_nMovedUs = 0;      /* when the position last moved on */
};

/* The smallest value seen over the last one to two windows of time: a
 * level that bursts (values that come and go within a window) do not
 * raise. One owner thread; no lock. */
class CRecentMin
{
public:
    explicit CRecentMin(int64_t windowUs) : m_nWindowUs(windowUs) {}

    void add(int64_t value, int64_t nowUs);
    /* A whole window has passed since the first value (or the reset). */
    bool settled() const { return m_nPrev != kNone; }
    /* The smallest recent value; false before any. */
    bool get(int64_t *value) const;
    /* Forgets every value; the next window starts at nowUs. */
    void reset(int64_t nowUs);

private:
    static const int64_t kNone = INT64_MAX;
    int64_t m_nWindowUs;
    int64_t m_nCur = kNone;     /* smallest of the current window */
    int64_t m_nPrev = kNone;    /* smallest of the window before */
    int64_t m_nStartUs = INT64_MIN;   /* when the current window began */
};

/* Units come in decoding order. With B-frames a unit's position runs ahead
 * of those that follow it, and a decoder gives a picture out only once the
 * units after it are in: held until near the clock by its own position
 * each, the unit that releases the picture due next came too late, and
 * pictures left the decoder in pairs just after their time. A unit's
 * position less the stream's recent reordering is its place in decoding
 * order. One thread (the video decode thread). */
class CDecodeOrder
{
public:
    /* How far recent units lay behind the furthest position before them,
     * at most, in microseconds: 0 without B-frames. A position a second or
     * more off the furthest is a new clock: reordering starts afresh. */
    int64_t reorderUs(int64_t pts, int64_t nowUs);

private:
    static const int64_t kJumpUs = 1000000;
    static const int64_t kWindowUs = 2000000;
    bool m_bSeen = false;
    int64_t m_nMaxPts = 0;
    /* Minus how far each recent unit lay behind the furthest. */
    CRecentMin m_negSpan{kWindowUs};
};

#endif
