/* Colour matrix and range of pictures, and their conversion to RGB. */
#include "video_colour.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "video_render.h"

namespace {

/* Pictures taller than this are high definition by convention. */
const int kSdMaxHeight = 576;

struct MatrixOf {
    AVColorSpace space;
    int matrix;
};

const MatrixOf k_matrices[] = {
    {AVCOL_SPC_BT709, SWS_CS_ITU709},
    {AVCOL_SPC_BT470BG, SWS_CS_ITU601},
    {AVCOL_SPC_SMPTE170M, SWS_CS_ITU601},
    {AVCOL_SPC_SMPTE240M, SWS_CS_SMPTE240M},
    {AVCOL_SPC_FCC, SWS_CS_FCC},
    {AVCOL_SPC_BT2020_NCL, SWS_CS_BT2020},
    {AVCOL_SPC_BT2020_CL, SWS_CS_BT2020},
};

bool is_full_range_format(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

} // namespace

VideoColour video_colour_of(const AVFrame *frame)
{
    VideoColour c = {frame->height > kSdMaxHeight ? SWS_CS_ITU709 : SWS_CS_ITU601, 0};
    for (const MatrixOf &m : k_matrices) {
        if (m.space == frame->colorspace) {
            c.matrix = m.matrix;
        }
    }
    c.fullRange = frame->color_range == AVCOL_RANGE_JPEG || is_full_range_format(frame->format);
    return c;
}

bool video_colour_is_sdl_default(VideoColour c)
{
    return c.matrix == SWS_CS_ITU601 && !c.fullRange;
}

bool video_colour_apply(SwsContext *sws, VideoColour src, bool dstRgb)
{
    const int *coeffs = sws_getCoefficients(src.matrix);
    /* A YUV destination keeps the matrix and gets studio range; for RGB the
     * destination table is not used. */
    return sws_setColorspaceDetails(sws, coeffs, src.fullRange, coeffs, dstRgb ? 1 : 0, 0,
                                    1 << 16, 1 << 16) >= 0;
}

CVideoRgbConverter::CVideoRgbConverter() : m_pSws(nullptr), m_colour{-1, -1}, m_shape{0, 0, 0, 0, 0}
{
}

CVideoRgbConverter::~CVideoRgbConverter()
{
    sws_freeContext(m_pSws);
}

/* A scaler from frame's shape to w x h BGRA, on the threads its size
 * calls for; null when refused. */
static SwsContext *make_rgb_scaler(const AVFrame *frame, int w, int h)
{
    SwsContext *sws = sws_alloc_context();
    if (!sws) {
        return nullptr;
    }
    const struct {
        const char *name;
        int64_t value;
    } opts[] = {
        {"srcw", frame->width},
        {"srch", frame->height},
        {"src_format", frame->format},
        {"dstw", w},
        {"dsth", h},
        {"dst_format", AV_PIX_FMT_BGRA},
        {"sws_flags", SWS_BILINEAR},
        {"threads", video_picture_threads(frame->width, frame->height)},
    };
    for (const auto &o : opts) {
        if (av_opt_set_int(sws, o.name, o.value, 0) < 0) {
            sws_freeContext(sws);
            return nullptr;
        }
    }
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

static void keep_pixels(void *, uint8_t *)
{
    /* The pixels belong to the caller. */
}

bool CVideoRgbConverter::convert(const AVFrame *frame, uint8_t *dst, int pitch, int w, int h)
{
    if (!frame || !dst || w <= 0 || h <= 0) {
        return false;
    }
    const VideoColour colour = video_colour_of(frame);
    const int shape[5] = {frame->width, frame->height, frame->format, w, h};
    bool fresh = false;
    for (int i = 0; i < 5; i++) {
        fresh = fresh || shape[i] != m_shape[i];
    }
    if (fresh || !m_pSws) {
        sws_freeContext(m_pSws);
        m_pSws = make_rgb_scaler(frame, w, h);
        if (!m_pSws) {
            return false;
        }
        for (int i = 0; i < 5; i++) {
            m_shape[i] = shape[i];
        }
        m_colour = VideoColour{-1, -1};
    }
    if (colour.matrix != m_colour.matrix || colour.fullRange != m_colour.fullRange) {
        m_colour = colour;
        video_colour_apply(m_pSws, colour, true);
    }
    /* The frame interface is the one that runs on the scaler's threads; it
     * writes into the caller's pixels through a reference that frees
     * nothing. */
    AVFrame *out = av_frame_alloc();
    if (!out) {
        return false;
    }
    out->width = w;
    out->height = h;
    out->format = AV_PIX_FMT_BGRA;
    out->data[0] = dst;
    out->linesize[0] = pitch;
    out->buf[0] = av_buffer_create(dst, (size_t)pitch * h, keep_pixels, nullptr, 0);
    const bool ok = out->buf[0] && sws_scale_frame(m_pSws, out, frame) >= 0;
    av_frame_free(&out);
    return ok;
}
