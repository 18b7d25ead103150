/* Snapshot capture and same-size pixel format conversion of decoded
 * pictures. Everything here runs on the delivering thread, inside
 * onVideoFrame. */
#include "video_player.h"

#include <QCoreApplication>

extern "C" {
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
    int ret = sws_scale(sws, srcframe->data, srcframe->linesize, 0, srcframe->height,
                        dstframe->data, dstframe->linesize);
    if (ret <= 0) {
        log_print(LOG_ERR, "%s, sws_scale failed\r\n", __FUNCTION__);
        sws_freeContext(sws);
        return nullptr;
    }
    dstframe->pts = srcframe->pts;
    dstframe->pkt_dts = srcframe->pkt_dts;
    sws_freeContext(sws);
    return dstframe;
}
