/*
 * Ages each channel's readings by the time since the last update, then takes in the new peaks.
 */
#include "LevelMeter.h"

#include <algorithm>
#include <cmath>

float LevelMeter::toDb(float linear)
{
    if (linear <= 0.0f)
        return kFloorDb;
    return std::max(kFloorDb, 20.0f * std::log10(linear));
}

float LevelMeter::toScale(float db)
{
    // The 60 dB range maps linearly to 0..1: -18 dBFS gives 42 / 60 = 0.7.
    return std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f);
}

void LevelMeter::reset()
{
    m_peak.clear();
    m_average.clear();
    m_averageDb.clear();
    m_hold.clear();
    m_holdMs.clear();
    m_nLastMs = 0;
}

void LevelMeter::update(const float *peaks, int n, uint32_t nowMs)
{
    if (n != channels()) {
        reset();
        m_peak.fill(kFloorDb, n);
        m_average.fill(0.0f, n);
        m_averageDb.fill(kFloorDb, n);
        m_hold.fill(kFloorDb, n);
        m_holdMs.fill(nowMs, n);
        m_nLastMs = nowMs;
    }
    // The unsigned difference stays right when the millisecond counter wraps. After a restart it
    // is 0, so peaks show at once while the average starts from silence.
    const float dt = float(nowMs - m_nLastMs) / 1000.0f;
    m_nLastMs = nowMs;
    // Makes the smoothing independent of the call rate: after 50 ms the average closes about 4.9%
    // of its gap to the new peak.
    const float follow = 1.0f - std::exp(-dt * 1000.0f / float(kAverageMs));
    for (int c = 0; c < n; c++) {
        const float db = toDb(peaks[c]);
        m_peak[c] = std::max(db, std::max(kFloorDb, m_peak[c] - kFallDbPerS * dt));
        m_average[c] += (std::clamp(peaks[c], 0.0f, 1.0f) - m_average[c]) * follow;
        m_averageDb[c] = toDb(m_average[c]);
        if (m_peak[c] >= m_hold[c] || nowMs - m_holdMs[c] >= uint32_t(kHoldMs)) {
            m_hold[c] = m_peak[c];
            m_holdMs[c] = nowMs;
        }
    }
}
