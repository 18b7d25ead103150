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

/* One pixel of a missing line: the temporal estimate (the line before and
 * after), and a spatial one along the edge direction (of five) that matches
 * best, kept within how much the picture moves around this point. Each
 * side's steeper direction counts only when the nearer one matched better
 * than what was found before (try_direction). spatial: the pixel is far enough from the
 * sides for the direction search; far: lines y-2 and y+2 exist.
 *
 * Written without branches (each test picks a value) so that the loop over
 * a line runs several pixels per instruction. */
/* The edge direction j (pixels of slope) at x: taken when the search on
 * its side still goes on (better) and it matches better than best. */
inline void try_direction(const Rows &r, int x, int j, int &better, int &best, int &pred)
{
    const int a = r.up[x + j], b = r.down[x - j];
    const int score = absi(r.up[x - 1 + j] - r.down[x - 1 - j]) + absi(a - b) +
                      absi(r.up[x + 1 + j] - r.down[x + 1 - j]);
    const int along = (a + b) >> 1;
    better = better & (score < best);
    best = better ? score : best;
    pred = better ? along : pred;
}

template <bool spatial, bool far>
inline uint8_t missing_pixel(const Rows &r, int x)
{
    const int c = r.up[x], e = r.down[x];
    const int d = (r.prevY[x] + r.curY[x]) >> 1;
    const int moved0 = absi(r.prevY[x] - r.curY[x]);
    const int moved1 = (absi(r.prevUp[x] - c) + absi(r.prevDown[x] - e)) >> 1;
    const int moved2 = (absi(r.nextUp[x] - c) + absi(r.nextDown[x] - e)) >> 1;
    int diff = max3(moved0 >> 1, moved1, moved2);

    int pred = (c + e) >> 1;
    if (spatial) {
        int best = absi(r.up[x - 1] - r.down[x - 1]) + absi(c - e) +
                   absi(r.up[x + 1] - r.down[x + 1]) - 1;
        int better = 1;
        try_direction(r, x, -1, better, best, pred);
        try_direction(r, x, -2, better, best, pred);
        better = 1;
        try_direction(r, x, 1, better, best, pred);
        try_direction(r, x, 2, better, best, pred);
    }
    if (far) {
        const int b = (r.prev2Up[x] + r.cur2Up[x]) >> 1;
        const int f = (r.prev2Down[x] + r.cur2Down[x]) >> 1;
        const int hi = max3(d - e, d - c, std::min(b - c, f - e));
        const int lo = min3(d - e, d - c, std::max(b - c, f - e));
        diff = max3(diff, lo, -hi);
    }
    return (uint8_t)std::min(std::max(pred, d - diff), d + diff);
}

/* One missing line of w pixels; the direction search leaves out the three
 * pixels at either side, whose neighbours it would read past the line. */
/* Built twice on x86-64: for processors with AVX2 (eight pixels per
 * instruction, with the minimum, maximum and absolute value the baseline
 * instruction set lacks) and for the baseline; the loader picks one.
 * Not under the thread checker: the loader runs the picking function,
 * instrumented like the rest, before the checker has set itself up, and
 * the program dies before main. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define DEINTERLACE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DEINTERLACE_CLONES
#endif

template <bool far>
DEINTERLACE_CLONES void fill_line_rows(uint8_t *__restrict dst, const Rows &rows, int w)
{
    /* A copy of its own: the compiler then knows that writing dst leaves
     * the line pointers as they are, and keeps them in registers. */
    const Rows r = rows;
    const int inner = w > 6 ? w - 3 : 3;
    int x = 0;
    for (; x < 3 && x < w; x++) {
        dst[x] = missing_pixel<false, far>(r, x);
    }
    /* dst is a line of another picture than any it reads: no pixel
     * written is read again, whatever the compiler can prove. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
    for (; x < inner; x++) {
        dst[x] = missing_pixel<true, far>(r, x);
    }
    for (; x < w; x++) {
        dst[x] = missing_pixel<false, far>(r, x);
    }
}

void fill_line(uint8_t *dst, const Rows &r, int w)
{
    if (r.prev2Up && r.prev2Down) {
        fill_line_rows<true>(dst, r, w);
    } else {
        fill_line_rows<false>(dst, r, w);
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
