/* Picture and sound probe of one stream; see stream_probe.h. */
#include "stream_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace {

const int kSamplesPerBlock = 4; /* per direction: 16 reads per block */
const float kDigitalSilenceDbfs = -120.0f;

/* One luma sample at (x, y), scaled to 8 bits. */
inline int luma_at(const AVFrame *f, const AVComponentDescriptor &c, int x, int y)
{
    // The row offset is computed as ptrdiff_t so that a negative linesize (rows stored bottom up)
    // or a large picture still lands on the right row.
    const uint8_t *row = f->data[0] + (ptrdiff_t)y * f->linesize[0] + c.offset;
    if (c.depth <= 8)
        return row[(ptrdiff_t)x * c.step];
    // Copying the two bytes needs no alignment of the address. They are taken in machine order,
    // which is why measure refuses big-endian formats.
    uint16_t v;
    memcpy(&v, row + (ptrdiff_t)x * c.step, sizeof(v));
    // The shift drops padding below the sample, then the extra depth goes: a 10-bit sample stored
    // with shift 6 as 0x8000 gives 512, then 128.
    return (int)(((unsigned)v >> c.shift) >> (c.depth - 8)) & 0xFF;
}

} // namespace

CStreamProbe::CStreamProbe()
{
    // Before C++20 a default-constructed atomic holds no defined value, so the first values come
    // from here.
    reset();
}

void CStreamProbe::reset()
{
    memset(m_grid, 0, sizeof(m_grid));
    m_bHaveGrid = false;
    m_bPictures = false;
    m_bAudio = false;
    m_nLastPictureMs = 0;
    m_nLastChangeMs = 0;
    m_nLastBrightMs = 0;
    m_nLastAudioMs = 0;
    m_nLastLoudMs = 0;
    m_fLuma = -1.0f;
    m_fPeakDbfs = kDigitalSilenceDbfs;
}

bool CStreamProbe::measure(const AVFrame *frame, float *luma, uint8_t *grid)
{
    // At least one pixel per block in both directions, or the block size below would be 0.
    if (!frame || !frame->data[0] || frame->width < kGridW || frame->height < kGridH)
        return false;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get((enum AVPixelFormat)frame->format);
    if (!d || d->nb_components < 1 || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB |
                                                   AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)))
        return false;
    const AVComponentDescriptor &c = d->comp[0];
    // luma_at reads two bytes for depths above 8, so the step between samples must cover them.
    if (c.plane != 0 || c.depth < 8 || c.depth > 16 || c.step < (c.depth > 8 ? 2 : 1))
        return false;

    // The division rounds down, so a remainder at the right and bottom is not sampled: a width of
    // 1366 gives blocks of 42 and leaves out 22 columns.
    const int bw = frame->width / kGridW;
    const int bh = frame->height / kGridH;
    long sum = 0;
    for (int gy = 0; gy < kGridH; gy++) {
        for (int gx = 0; gx < kGridW; gx++) {
            int block = 0;
            for (int sy = 0; sy < kSamplesPerBlock; sy++) {
                const int y = gy * bh + (2 * sy + 1) * bh / (2 * kSamplesPerBlock);
                for (int sx = 0; sx < kSamplesPerBlock; sx++)
                    block += luma_at(frame, c, gx * bw + (2 * sx + 1) * bw / (2 * kSamplesPerBlock), y);
            }
            const int avg = block / (kSamplesPerBlock * kSamplesPerBlock);
            grid[gy * kGridW + gx] = (uint8_t)avg;
            sum += avg;
        }
    }
    const float mean = (float)sum / (float)(kGridW * kGridH);
    /* Studio range puts black at 16 and white at 235. */
    const bool full = frame->color_range == AVCOL_RANGE_JPEG || strncmp(d->name, "yuvj", 4) == 0;
    // Codes outside the studio range would leave 0..1, hence the clamp. In studio range the black
    // level of 0.06 lies at a mean of about 29.
    const float v = full ? mean / 255.0f : (mean - 16.0f) / 219.0f;
    *luma = std::clamp(v, 0.0f, 1.0f);
    return true;
}

bool CStreamProbe::peakDbfs(const AVFrame *frame, float *dbfs)
{
    if (!frame || !frame->data[0] || frame->nb_samples <= 0)
        return false;
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0)
        return false;
    const enum AVSampleFormat fmt = (enum AVSampleFormat)frame->format;
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int planes = planar ? channels : 1;
    // Interleaved stereo of 1024 samples is one plane of 2048 values; planar, it is two planes of
    // 1024.
    const int perPlane = planar ? frame->nb_samples : frame->nb_samples * channels;
    // data has room for AV_NUM_DATA_POINTERS planes only; further channels are reachable through
    // extended_data alone.
    if (planes > AV_NUM_DATA_POINTERS && !frame->extended_data)
        return false;
    // Stays 0 for digital silence, which is tested before the logarithm because log10(0) is minus
    // infinity. A peak of 0.5 gives about -6 dBFS.
    float peak = 0.0f;
    for (int p = 0; p < planes; p++) {
        const uint8_t *data = frame->extended_data ? frame->extended_data[p] : frame->data[p];
        if (!data)
            return false;
        if (fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P) {
            const int16_t *s = reinterpret_cast<const int16_t *>(data);
            // Held as int because the magnitude of -32768 does not fit in 16 bits; it becomes
            // exactly 1.0.
            int m = 0;
            for (int i = 0; i < perPlane; i++)
                m = std::max(m, std::abs((int)s[i]));
            peak = std::max(peak, (float)m / 32768.0f);
        } else if (fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_FLTP) {
            const float *s = reinterpret_cast<const float *>(data);
            for (int i = 0; i < perPlane; i++)
                peak = std::max(peak, std::fabs(s[i]));
        } else {
            return false;
        }
    }
    *dbfs = peak > 0.0f ? std::max(kDigitalSilenceDbfs, 20.0f * std::log10(peak))
                        : kDigitalSilenceDbfs;
    return true;
}

void CStreamProbe::onPicture(const AVFrame *frame, uint32_t nowMs)
{
    uint8_t grid[kGridW * kGridH];
    float luma = -1.0f;
    const bool measured = measure(frame, &luma, grid);
    if (!m_bPictures) {
        /* The first picture starts every clock. */
        m_nLastChangeMs = nowMs;
        m_nLastBrightMs = nowMs;
    }
    if (measured) {
        bool changed = !m_bHaveGrid;
        for (int i = 0; i < kGridW * kGridH && !changed; i++)
            changed = std::abs((int)grid[i] - (int)m_grid[i]) >= kChangeStep;
        // The kept grid is that of the last picture counted as changed, so slow drift adds up: a
        // block going 100, 101, 102, 103 counts as a change at 103.
        if (changed) {
            memcpy(m_grid, grid, sizeof(m_grid));
            m_nLastChangeMs = nowMs;
        }
        m_bHaveGrid = true;
        if (luma >= PROBE_BLACK_LUMA)
            m_nLastBrightMs = nowMs;
    } else {
        /* Nothing to compare: such a stream never counts as frozen or black. */
        m_nLastChangeMs = nowMs;
        m_nLastBrightMs = nowMs;
    }
    m_fLuma = luma;
    m_nLastPictureMs = nowMs;
    // Set after the times, and get reads it first, so a reader that sees true also finds times
    // from a real picture.
    m_bPictures = true;
}

void CStreamProbe::onAudio(const AVFrame *frame, uint32_t nowMs)
{
    float dbfs = kDigitalSilenceDbfs;
    if (!peakDbfs(frame, &dbfs))
        return;
    // The first frame starts the silence clock even when it is silent itself, so silence is not
    // counted from time 0.
    if (!m_bAudio)
        m_nLastLoudMs = nowMs;
    if (dbfs >= PROBE_SILENT_DBFS)
        m_nLastLoudMs = nowMs;
    m_fPeakDbfs = dbfs;
    m_nLastAudioMs = nowMs;
    m_bAudio = true;
}

// Each field is loaded on its own, so a snapshot taken during an update may mix values of two
// neighbouring pictures or sound frames.
ProbeState CStreamProbe::get() const
{
    ProbeState s;
    s.pictures = m_bPictures;
    s.audio = m_bAudio;
    s.lastPictureMs = m_nLastPictureMs;
    s.lastChangeMs = m_nLastChangeMs;
    s.lastBrightMs = m_nLastBrightMs;
    s.lastAudioMs = m_nLastAudioMs;
    s.lastLoudMs = m_nLastLoudMs;
    s.luma = m_fLuma;
    s.peakDbfs = m_fPeakDbfs;
    return s;
}
