/* CStreamProbe: what a monitoring wall needs to know about a playing
 * stream's content, taken from its decoded pictures and sound: when the
 * last picture came, when a picture last differed from the one before it,
 * when the picture was last brighter than black, and when the sound was
 * last above silence.
 *
 * A picture is looked at through a small copy (a grid of block averages of
 * its luma, each block sampled sparsely), so a probe costs a few thousand
 * reads per picture whatever its size. Pictures whose format has no 8- or
 * 16-bit luma plane (hardware surfaces, RGB) count as pictures only.
 *
 * Threads: onPicture and onAudio run on the thread that decodes (one at a
 * time for each kind); get() may run on any thread. The times are
 * sys_os_get_ms() values published through atomics.
 */
#ifndef SRTCLIENT_PLAYER_STREAM_PROBE_H
#define SRTCLIENT_PLAYER_STREAM_PROBE_H

#include <atomic>
#include <stdint.h>

struct AVFrame;

/* Levels a picture or a sound must stay under to count as black or
 * silent. */
#define PROBE_BLACK_LUMA    0.06f   /* mean luma, 0 = black, 1 = white */
#define PROBE_SILENT_DBFS   (-60.0f)

struct ProbeState
{
    bool pictures;          /* a picture came since the last reset */
    bool audio;             /* a sound frame came since the last reset */
    uint32_t lastPictureMs;
    uint32_t lastChangeMs;  /* a picture differed from the one before */
    uint32_t lastBrightMs;  /* a picture's mean luma was at or above black */
    uint32_t lastAudioMs;
    uint32_t lastLoudMs;    /* a sound frame's peak was at or above silence */
    float luma;             /* mean luma of the last picture, 0..1; -1 unknown */
    float peakDbfs;         /* peak of the last sound frame; -120 for digital silence */
};

class CStreamProbe
{
public:
    CStreamProbe();

    /* Forgets everything (a new stream). Not while onPicture / onAudio run. */
    void reset();
    /* One decoded picture / sound frame (interleaved signed 16-bit or
     * planar / interleaved float samples), at nowMs. */
    void onPicture(const AVFrame *frame, uint32_t nowMs);
    void onAudio(const AVFrame *frame, uint32_t nowMs);
    ProbeState get() const;

    /* Grid of the small copy, and how far one block average must move (in
     * 8-bit luma steps) for a picture to count as changed: coding noise of
     * a repeated picture stays below it, a moving object does not. */
    static constexpr int kGridW = 32;
    static constexpr int kGridH = 18;
    static constexpr int kChangeStep = 3;

    /* Mean luma (0..1) of the frame into *luma and its block averages into
     * grid (kGridW * kGridH); false when its format has no luma plane to
     * read. Any thread. */
    static bool measure(const AVFrame *frame, float *luma, uint8_t *grid);
    /* Peak of a sound frame in dBFS; false for a sample format not read. */
    static bool peakDbfs(const AVFrame *frame, float *dbfs);

private:
    uint8_t m_grid[kGridW * kGridH]; /* decoding thread */
    bool m_bHaveGrid;                /* decoding thread */

    std::atomic<bool> m_bPictures;
    std::atomic<bool> m_bAudio;
    std::atomic<uint32_t> m_nLastPictureMs;
    std::atomic<uint32_t> m_nLastChangeMs;
    std::atomic<uint32_t> m_nLastBrightMs;
    std::atomic<uint32_t> m_nLastAudioMs;
    std::atomic<uint32_t> m_nLastLoudMs;
    std::atomic<float> m_fLuma;
    std::atomic<float> m_fPeakDbfs;
};

#endif
