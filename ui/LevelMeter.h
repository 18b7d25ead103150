/* Audio level meter ballistics in dBFS, per channel: a fast peak that falls
 * at a fixed rate, a slower average of the peaks (one second's time
 * constant) and a peak hold that keeps the highest peak for two seconds.
 * The scale runs from -60 dBFS (the bottom) to 0 dBFS, with marks at -18
 * (the usual alignment level) and -6 dBFS.
 *
 * A value type; the cell's overlay feeds it the peaks it takes from the
 * player. User interface thread.
 */
#ifndef SRTCLIENT_UI_LEVELMETER_H
#define SRTCLIENT_UI_LEVELMETER_H

#include <QVector>
#include <stdint.h>

class LevelMeter
{
public:
    static constexpr float kFloorDb = -60.0f;
    static constexpr float kMarkLowDb = -18.0f;
    static constexpr float kMarkHighDb = -6.0f;
    static constexpr float kFallDbPerS = 12.0f; /* 20 dB in 1.7 s, as a programme meter falls */
    static constexpr int kAverageMs = 1000;
    static constexpr int kHoldMs = 2000;

    /* dBFS of a linear level (0..1), kFloorDb at and below the floor. */
    static float toDb(float linear);
    /* Height on the scale (0 at the floor, 1 at 0 dBFS) of a dBFS value. */
    static float toScale(float db);

    /* Forgets every channel. */
    void reset();
    /* Peaks (0..1) of n channels since the previous call, at nowMs. A
     * change of the channel count starts over. */
    void update(const float *peaks, int n, uint32_t nowMs);

    int channels() const { return int(m_peak.size()); }
    /* dBFS per channel. */
    const QVector<float> &peakDb() const { return m_peak; }
    const QVector<float> &averageDb() const { return m_averageDb; }
    const QVector<float> &holdDb() const { return m_hold; }

private:
    QVector<float> m_peak;
    QVector<float> m_average;   /* linear */
    QVector<float> m_averageDb;
    QVector<float> m_hold;
    QVector<uint32_t> m_holdMs; /* when each hold was set */
    uint32_t m_nLastMs = 0;
};

#endif
