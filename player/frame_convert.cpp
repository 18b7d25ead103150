/* Snapshot capture and same-size pixel format conversion of decoded
 * pictures. Everything here runs on the delivering thread, inside
 * onVideoFrame. */
#include "video_player.h"

#include <QCoreApplication>

#include "video_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>

#include "media_codec.h"
#include "sys_log.h"
}

/* The receiver of snapshoted reads the frame later, in a queued slot on the
 * application thread. Its release is queued to that thread behind the
 * signal, so it happens only after the slot has run, whatever becomes of
 * this player or of the next capture in the meantime. */
static void releaseAfterReceivers(AVFrame *frame)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        av_frame_free(&frame);
        return;
    }
    QMetaObject::invokeMethod(app, [frame]() mutable { av_frame_free(&frame); },
                              Qt::QueuedConnection);
}

bool CVideoPlayer::doSnapshot(AVFrame *srcframe)
{
    AVPixelFormat fmt = to_avpixelformat(m_nSnapVideoFmt);
    if (!initFrame(m_pSnapFrame, srcframe->width, srcframe->height, fmt)) {
        return false;
    }
    /* A capture handed out earlier may still share these buffers. */
    if (av_frame_make_writable(m_pSnapFrame) < 0) {
        return false;
    }
    if (!convertFrame(srcframe, m_pSnapFrame)) {
        return false;
    }
    AVFrame *out = av_frame_clone(m_pSnapFrame);
    if (!out) {
        return false;
    }
    emit snapshoted(out);
    releaseAfterReceivers(out);
    return true;
}

bool CVideoPlayer::initFrame(AVFrame *&frame, int width, int height, AVPixelFormat pixfmt)
{
    if (width <= 0 || height <= 0 || pixfmt == AV_PIX_FMT_NONE) {
        return false;
    }
    if (frame && frame->width == width && frame->height == height && frame->format == pixfmt) {
        return true;
    }
    av_frame_free(&frame);
    frame = av_frame_alloc();
    if (!frame) {
        return false;
    }
    frame->format = pixfmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return false;
    }
    av_frame_make_writable(frame);
    return true;
}

AVFrame *CVideoPlayer::convertFrame(AVFrame *srcframe, AVFrame *dstframe)
{
    if (!srcframe || !dstframe) {
        return nullptr;
    }
    /* The destination is made with the source's size by initFrame; a
     * mismatch would make the scaler write past its planes. */
    if (dstframe->width != srcframe->width || dstframe->height != srcframe->height) {
        return nullptr;
    }
    SwsContext *sws = sws_getContext(srcframe->width, srcframe->height,
                                     (AVPixelFormat)srcframe->format, srcframe->width,
                                     srcframe->height, (AVPixelFormat)dstframe->format,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) {
        return nullptr;
    }
    /* The picture's own matrix and range, not the scaler's BT.601 guess: a
     * high-definition snapshot would otherwise come out with dull reds. */
    const AVPixFmtDescriptor *dst_desc = av_pix_fmt_desc_get((AVPixelFormat)dstframe->format);
    const bool dst_rgb = dst_desc && (dst_desc->flags & AV_PIX_FMT_FLAG_RGB);
    const VideoColour colour = video_colour_of(srcframe);
    video_colour_apply(sws, colour, dst_rgb);
    int ret = sws_scale(sws, srcframe->data, srcframe->linesize, 0, srcframe->height,
                        dstframe->data, dstframe->linesize);
    if (ret <= 0) {
        log_print(LOG_ERR, "%s, sws_scale failed\r\n", __FUNCTION__);
        sws_freeContext(sws);
        return nullptr;
    }
    dstframe->pts = srcframe->pts;
    dstframe->pkt_dts = srcframe->pkt_dts;
    /* What the display needs to show the picture as it was meant. */
    dstframe->colorspace = srcframe->colorspace;
    dstframe->color_primaries = srcframe->color_primaries;
    dstframe->color_trc = srcframe->color_trc;
    dstframe->color_range = dst_rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    dstframe->sample_aspect_ratio = srcframe->sample_aspect_ratio;
    dstframe->interlaced_frame = srcframe->interlaced_frame;
    dstframe->top_field_first = srcframe->top_field_first;
    /* A picture that did not say what it is was converted as its size
     * suggests; say so, since the size alone no longer tells for RGB. */
    if (dstframe->colorspace == AVCOL_SPC_UNSPECIFIED) {
        dstframe->colorspace = colour.matrix == SWS_CS_ITU709 ? AVCOL_SPC_BT709
                                                              : AVCOL_SPC_SMPTE170M;
    }
    sws_freeContext(sws);
    return dstframe;
}
