/* Video decoder: compressed units in, decoded pictures out through a callback.
 *
 * Used by one thread at a time: the owner initialises and feeds it on the
 * thread that delivers stream data and may release it on another thread once
 * feeding has stopped. The callback runs on the thread that calls decode.
 */
#ifndef SRTCLIENT_VIDEO_DECODER_H
#define SRTCLIENT_VIDEO_DECODER_H

#include <stdint.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

/* Hands one decoded frame to the decoder's owner. The frame belongs to the
 * decoder and is unreferenced as soon as the callback returns: a receiver
 * that keeps it takes its own reference (av_frame_clone). */
typedef void (*FrameCallback)(AVFrame *frame, void *user);

/* Hardware decoding selector. */
enum {
    HW_DECODING_DISABLE = -1,
    HW_DECODING_AUTO = 0,
    HW_DECODING_VAAPI = 3,
    HW_DECODING_OPENCL = 4,
};

/* Buffers for data handed to libavcodec, taken from a pool that grows with
 * the largest request, so the steady state allocates nothing while buffers
 * still referenced elsewhere (a queued frame, a decoder's packet) stay
 * untouched. Used by one thread at a time; a buffer may be released on any
 * thread, also after the pool object is gone. */
class CBufferPool
{
public:
    CBufferPool();
    ~CBufferPool();
    /* A buffer of at least size bytes (contents undefined), or null. */
    AVBufferRef *get(int size);
    /* Fills pkt, which must hold no data, with a copy of data followed by
     * AV_INPUT_BUFFER_PADDING_SIZE zero bytes; pts and dts are set to pts.
     * False when len <= 0 or on allocation failure. */
    bool fillPacket(AVPacket *pkt, const uint8_t *data, int len, int64_t pts);

private:
    CBufferPool(const CBufferPool &) = delete;
    CBufferPool &operator=(const CBufferPool &) = delete;

    AVBufferPool *m_pPool;
    int m_nBufSize;  /* size of every buffer of m_pPool */
};

class CVideoDecoder
{
public:
    CVideoDecoder();
    ~CVideoDecoder();

    /* Opens the decoder for an FFmpeg codec id; extradata may be null.
     * hwDecoding is a HW_DECODING_* selector; a failed hardware set-up falls
     * back to software. True on success. */
    bool init(AVCodecID codec, uint8_t *extradata, int extradataSize, int hwDecoding);
    /* The same for a VIDEO_CODEC_* id. */
    bool init(int codec, uint8_t *extradata, int extradataSize, int hwDecoding);
    void uninit();

    /* Stores the frame callback; call after a successful init. */
    void setCallback(FrameCallback callback, void *userdata);
    /* Whether the next init decodes whole pictures on several threads
     * (each packet then has to hold one whole picture, and pictures come
     * out a few later) instead of the slices of one picture at once. */
    void setFrameThreads(bool on) { m_bFrameThreads = on; }

    /* Sends one packet (null drains at end of stream) and delivers every
     * ready frame. False before init, on a decoder error, or when the
     * decoder would not take the packet. */
    bool decode(AVPacket *pkt);
    /* Decodes one unit; the bytes need only stay valid during the call.
     * pts comes back in the delivered frames. */
    bool decode(uint8_t *data, int len, int64_t pts);
    /* Delivers every frame libavcodec has ready; false on a decoder error. */
    bool readFrame();
    /* Drains the decoder at end of stream. */
    void flush();

    int getWidth();
    int getHeight();
    /* Frames per second from the stream, 0.0 when unknown. */
    double getFrameRate();
    /* Whether a hardware device decodes (set up by init, kept until uninit). */
    bool isHardware() const { return m_pHWDeviceCtx != nullptr; }

    /* Sets up a hardware device for ctx: >= 0 on success or when hardware
     * decoding is not used (selector -1, budget exhausted), < 0 on failure. */
    int hwDecoderInit(AVCodecContext *ctx, int hwDecoding);
    /* Chooses the surface format from libavcodec's offer (ended by
     * AV_PIX_FMT_NONE); false for an empty list. */
    bool getHWFormat(AVCodecContext *ctx, const AVPixelFormat *pixFmts, AVPixelFormat *dst);

private:
    bool m_bInited;
    const AVCodec *m_pCodec;
    AVCodecContext *m_pContext;
    AVFrame *m_pFrame;
    AVFrame *m_pSwFrame;
    FrameCallback m_pCallback;
    void *m_pUserdata;
    int m_nHWPixFmt;              /* AVPixelFormat of the hardware surfaces */
    AVBufferRef *m_pHWDeviceCtx;  /* counts in g_hw_decoder_nums while set */

    AVPacket *m_pPacket;          /* reused for every unit */
    CBufferPool m_packetPool;     /* padded copies of the units */
    bool m_bFrameThreads = false;
};

/* get_format callback: finds the decoder through ctx->opaque. */
AVPixelFormat getHWFormat(AVCodecContext *ctx, const AVPixelFormat *pixFmts);

#endif
