/* Deinterlacing for display; see video_deinterlace.h. */
#include "video_deinterlace.h"

#include <string.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

inline int absi(int v)
{
    return v < 0 ? -v : v;
}

inline int max3(int a, int b, int c)
{
    return std::max(a, std::max(b, c));
}

inline int min3(int a, int b, int c)
{
    return std::min(a, std::min(b, c));
}

/* The lines around one missing line y of a plane. "Kept" lines belong to
 * the field that stays; the missing line's own row in the previous and the
 * current picture holds the other field at the times around it. */
struct Rows {
    const uint8_t *up, *down;          /* current picture: kept lines y-1, y+1 */
    const uint8_t *prevY, *curY;       /* previous and current picture: line y */
    const uint8_t *prevUp, *prevDown;  /* previous picture: lines y-1, y+1 */
    const uint8_t *nextUp, *nextDown;  /* next picture: lines y-1, y+1 */
    /* Lines y-2 and y+2 of the previous and current picture; null near the
     * top and bottom, where the check that uses them is left out. */
    const uint8_t *prev2Up, *cur2Up, *prev2Down, *cur2Down;
};

/* One missing line: the temporal estimate (the line before and after), and
 * a spatial one along the edge direction (of five) that matches best,
 * kept within how much the picture moves around this point. */
void fill_line(uint8_t *dst, const Rows &r, int w)
{
    for (int x = 0; x < w; x++) {
        const int c = r.up[x], e = r.down[x];
        const int d = (r.prevY[x] + r.curY[x]) >> 1;
        const int moved0 = absi(r.prevY[x] - r.curY[x]);
        const int moved1 = (absi(r.prevUp[x] - c) + absi(r.prevDown[x] - e)) >> 1;
        const int moved2 = (absi(r.nextUp[x] - c) + absi(r.nextDown[x] - e)) >> 1;
        int diff = max3(moved0 >> 1, moved1, moved2);

        int pred = (c + e) >> 1;
        if (x >= 3 && x < w - 3) {
            int best = absi(r.up[x - 1] - r.down[x - 1]) + absi(c - e) +
                       absi(r.up[x + 1] - r.down[x + 1]) - 1;
            /* Each side: the steeper direction only when the nearer one
             * matched better than what was found before. */
            for (int side = -1; side <= 1; side += 2) {
                for (int j = side; absi(j) <= 2; j += side) {
                    const int score = absi(r.up[x - 1 + j] - r.down[x - 1 - j]) +
                                      absi(r.up[x + j] - r.down[x - j]) +
                                      absi(r.up[x + 1 + j] - r.down[x + 1 - j]);
                    if (score >= best) {
                        break;
                    }
                    best = score;
                    pred = (r.up[x + j] + r.down[x - j]) >> 1;
                }
            }
        }
        if (r.prev2Up && r.prev2Down) {
            const int b = (r.prev2Up[x] + r.cur2Up[x]) >> 1;
            const int f = (r.prev2Down[x] + r.cur2Down[x]) >> 1;
            const int hi = max3(d - e, d - c, std::min(b - c, f - e));
            const int lo = min3(d - e, d - c, std::max(b - c, f - e));
            diff = max3(diff, lo, -hi);
        }
        if (pred > d + diff) {
            pred = d + diff;
        } else if (pred < d - diff) {
            pred = d - diff;
        }
        dst[x] = (uint8_t)pred;
    }
}

inline const uint8_t *row(const AVFrame *f, int plane, int y)
{
    return f->data[plane] + (ptrdiff_t)y * f->linesize[plane];
}

bool same_shape(const AVFrame *a, const AVFrame *b)
{
    return a->width == b->width && a->height == b->height && a->format == b->format;
}

} // namespace

bool video_frame_is_interlaced(const AVFrame *frame)
{
#ifdef AV_FRAME_FLAG_INTERLACED
    return (frame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return frame->interlaced_frame != 0;
#endif
}

static bool top_field_first(const AVFrame *frame)
{
#ifdef AV_FRAME_FLAG_TOP_FIELD_FIRST
    return (frame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
    return frame->top_field_first != 0;
#endif
}

CVideoDeinterlacer::CVideoDeinterlacer()
    : m_bActive(false), m_pPrev(nullptr), m_pCur(nullptr), m_pOut(nullptr), m_pLastIn(nullptr),
      m_pLastData(nullptr), m_nLastPts(AV_NOPTS_VALUE), m_pLastAnswer(nullptr)
{
}

CVideoDeinterlacer::~CVideoDeinterlacer()
{
    reset();
    av_frame_free(&m_pOut);
}

void CVideoDeinterlacer::reset()
{
    av_frame_free(&m_pPrev);
    av_frame_free(&m_pCur);
    m_pLastIn = nullptr;
    m_pLastData = nullptr;
    m_nLastPts = AV_NOPTS_VALUE;
    m_pLastAnswer = nullptr;
}

bool CVideoDeinterlacer::deinterlace(const AVFrame *next)
{
    const AVFrame *cur = m_pCur;
    const AVFrame *prev = m_pPrev ? m_pPrev : m_pCur;
    if (!m_pOut || !same_shape(m_pOut, cur)) {
        av_frame_free(&m_pOut);
        m_pOut = av_frame_alloc();
        if (!m_pOut) {
            return false;
        }
        m_pOut->width = cur->width;
        m_pOut->height = cur->height;
        m_pOut->format = cur->format;
        if (av_frame_get_buffer(m_pOut, 0) < 0) {
            av_frame_free(&m_pOut);
            return false;
        }
    }
    /* The field shown first stays; the other one is made. */
    const int missing = top_field_first(cur) ? 1 : 0;
    for (int plane = 0; plane < 3; plane++) {
        const int w = plane ? (cur->width + 1) / 2 : cur->width;
        const int h = plane ? (cur->height + 1) / 2 : cur->height;
        for (int y = 0; y < h; y++) {
            uint8_t *dst = m_pOut->data[plane] + (ptrdiff_t)y * m_pOut->linesize[plane];
            if ((y & 1) != missing || h < 2) {
                memcpy(dst, row(cur, plane, y), (size_t)w);
                continue;
            }
            const int yu = y > 0 ? y - 1 : y + 1;
            const int yd = y + 1 < h ? y + 1 : y - 1;
            const bool far = y >= 2 && y + 2 < h;
            Rows r = {row(cur, plane, yu),  row(cur, plane, yd),  row(prev, plane, y),
                      row(cur, plane, y),   row(prev, plane, yu), row(prev, plane, yd),
                      row(next, plane, yu), row(next, plane, yd),
                      far ? row(prev, plane, y - 2) : nullptr,
                      far ? row(cur, plane, y - 2) : nullptr,
                      far ? row(prev, plane, y + 2) : nullptr,
                      far ? row(cur, plane, y + 2) : nullptr};
            fill_line(dst, r, w);
        }
    }
    m_pOut->pts = cur->pts;
    m_pOut->sample_aspect_ratio = cur->sample_aspect_ratio;
    m_pOut->colorspace = cur->colorspace;
    m_pOut->color_range = cur->color_range;
    m_pOut->color_primaries = cur->color_primaries;
    m_pOut->color_trc = cur->color_trc;
    return true;
}

const AVFrame *CVideoDeinterlacer::process(const AVFrame *frame)
{
    if (!frame) {
        return frame;
    }
    if (frame == m_pLastIn && frame->data[0] == m_pLastData && frame->pts == m_nLastPts &&
        m_pLastAnswer) {
        return m_pLastAnswer;   /* the same picture shown again */
    }
    m_bActive = m_bActive || video_frame_is_interlaced(frame);
    const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    const AVFrame *answer = frame;
    if (m_bActive && planar420) {
        if (m_pCur && !same_shape(m_pCur, frame)) {
            reset();
        }
        AVFrame *ref = av_frame_alloc();
        if (ref && av_frame_ref(ref, frame) == 0) {
            if (m_pCur) {
                answer = video_frame_is_interlaced(m_pCur) && deinterlace(ref) ? m_pOut : m_pCur;
            }
            av_frame_free(&m_pPrev);
            m_pPrev = m_pCur;
            m_pCur = ref;
            ref = nullptr;
        }
        av_frame_free(&ref);
    }
    m_pLastIn = frame;
    m_pLastData = frame->data[0];
    m_nLastPts = frame->pts;
    m_pLastAnswer = answer;
    return answer;
}
