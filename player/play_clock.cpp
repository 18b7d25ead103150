#include "play_clock.h"

#include <sys/time.h>
#include <time.h>

int64_t monoUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int64_t streamClockUs()
{
    /* Stream positions keep 32 bits of seconds. */
    struct timeval tv = streamClockNow();
    return (int64_t)(uint32_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

struct timeval streamClockNow()
{
    const int64_t us = monoUs();
    struct timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    return tv;
}

void CPlayClock::set(int64_t pts, int64_t atUs)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    /* Moved on: further than the time passed says it could have without
     * moving (a position read twice from a stalled output is the same). */
    if (!m_bValid || pts != m_nPts) {
        m_nMovedUs = atUs;
    }
    m_bValid = true;
    m_nPts = pts;
    m_nAtUs = atUs;
}

bool CPlayClock::get(int64_t nowUs, int64_t *pts)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_bValid || nowUs - m_nMovedUs > kHoldUs) {
        return false;
    }
    /* From the last time it moved: a stalled output's position, read again
     * and again, is still where it stopped. */
    *pts = m_nPts + (nowUs > m_nMovedUs ? nowUs - m_nMovedUs : 0);
    return true;
}

void CPlayClock::reset()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bValid = false;
}

void CRecentMin::add(int64_t value, int64_t nowUs)
{
    if (m_nStartUs == INT64_MIN) {
        m_nStartUs = nowUs;
    }
    if (value < m_nCur) {
        m_nCur = value;
    }
    if (nowUs - m_nStartUs >= m_nWindowUs) {
        m_nPrev = m_nCur;
        m_nCur = value;
        m_nStartUs = nowUs;
    }
}

bool CRecentMin::get(int64_t *value) const
{
    int64_t v = m_nCur < m_nPrev ? m_nCur : m_nPrev;
    if (v == kNone) {
        return false;
    }
    *value = v;
    return true;
}

void CRecentMin::reset(int64_t nowUs)
{
    m_nCur = m_nPrev = kNone;
    m_nStartUs = nowUs;
}

int64_t CDecodeOrder::reorderUs(int64_t pts, int64_t nowUs)
{
    if (!m_bSeen || pts > m_nMaxPts + kJumpUs || pts < m_nMaxPts - kJumpUs) {
        m_bSeen = true;
        m_nMaxPts = pts;
        m_negSpan.reset(nowUs);
    }
    m_nMaxPts = pts > m_nMaxPts ? pts : m_nMaxPts;
    m_negSpan.add(pts - m_nMaxPts, nowUs);
    int64_t least = 0;
    m_negSpan.get(&least);
    return -least;
}
