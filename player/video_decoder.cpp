/* Video decoding over libavcodec's send/receive interface, with optional
 * hardware decoding through a libavutil hardware device. */
#include "video_decoder.h"

#include <limits.h>
#include <string.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mem.h>
}

#include "avcodec_mutex.h"
#include "media_codec.h"
#include "media_parse.h"
#include "sys_log.h"
#include "sys_os.h"

namespace {

/* libavcodec may report EAGAIN on send until its output is drained; after
 * this many tries the unit is given up rather than blocking the stream. */
const int kSendAttempts = 4;

/* Pool buffers never shrink below this, so that small units at the start of
 * a stream do not cause a chain of pool re-creations. */
const int kMinPoolBuffer = 16 * 1024;

/* Threads of one decoder: slices cost no delay; whole pictures cost one
 * picture of delay per thread, so only as many as real time needs. */
const int kSliceThreads = 4;
const int kFrameThreads = 6;

void setThreads(AVCodecContext *ctx, bool frameThreads)
{
    int cpus = av_cpu_count();
    if (frameThreads) {
        /* Frame threads are refused while low delay is asked for. */
        ctx->flags &= ~AV_CODEC_FLAG_LOW_DELAY;
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        ctx->thread_count = cpus < kFrameThreads ? cpus : kFrameThreads;
    } else {
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = cpus < kSliceThreads ? cpus : kSliceThreads;
    }
}

} // namespace

CBufferPool::CBufferPool() : m_pPool(nullptr), m_nBufSize(0)
{
}

CBufferPool::~CBufferPool()
{
    /* Buffers still referenced keep the pool alive until they are released. */
    av_buffer_pool_uninit(&m_pPool);
}

AVBufferRef *CBufferPool::get(int size)
{
    if (size <= 0) {
        return nullptr;
    }
    if (m_pPool == nullptr || size > m_nBufSize) {
        int grown = m_nBufSize < INT_MAX / 2 ? m_nBufSize + m_nBufSize / 2 : INT_MAX;
        int want = size > grown ? size : grown;
        if (want < kMinPoolBuffer) {
            want = kMinPoolBuffer;
        }
        av_buffer_pool_uninit(&m_pPool);
        m_nBufSize = 0;
        m_pPool = av_buffer_pool_init(want, nullptr);
        if (m_pPool == nullptr) {
            return nullptr;
        }
        m_nBufSize = want;
    }
    return av_buffer_pool_get(m_pPool);
}

bool CBufferPool::fillPacket(AVPacket *pkt, const uint8_t *data, int len, int64_t pts)
{
    if (pkt == nullptr || data == nullptr || len <= 0 || len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        return false;
    }
    AVBufferRef *buf = get(len + AV_INPUT_BUFFER_PADDING_SIZE);
    if (buf == nullptr) {
        return false;
    }
    memcpy(buf->data, data, len);
    /* Bitstream readers fetch whole words past the end of the unit. */
    memset(buf->data + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    pkt->buf = buf;
    pkt->data = buf->data;
    pkt->size = len;
    pkt->pts = pts;
    pkt->dts = pts;
    return true;
}

CVideoDecoder::CVideoDecoder()
    : m_bInited(false), m_pCodec(nullptr), m_pContext(nullptr), m_pFrame(nullptr), m_pSwFrame(nullptr),
      m_pCallback(nullptr), m_pUserdata(nullptr), m_nHWPixFmt(AV_PIX_FMT_NONE), m_pHWDeviceCtx(nullptr),
      m_pPacket(nullptr)
{
}

CVideoDecoder::~CVideoDecoder()
{
    uninit();
}

bool CVideoDecoder::init(int codec, uint8_t *extradata, int extradataSize, int hwDecoding)
{
    return init(to_video_avcodecid(codec), extradata, extradataSize, hwDecoding);
}

bool CVideoDecoder::init(AVCodecID codec, uint8_t *extradata, int extradataSize, int hwDecoding)
{
    /* A second init would otherwise leak the first context and its device. */
    if (m_pContext != nullptr || m_pHWDeviceCtx != nullptr) {
        uninit();
    }

    bool hasExtradata = extradata != nullptr && extradataSize > 0;
    int width = 0;
    int height = 0;
    if (hasExtradata) {
        avc_parse_video_size(to_video_codec(codec), extradata, extradataSize, &width, &height);
    }

    m_pCodec = avcodec_find_decoder(codec);
    if (m_pCodec == nullptr) {
        log_print(LOG_ERR, "%s, m_pCodec is NULL\r\n", __FUNCTION__);
        return false;
    }
    m_pContext = avcodec_alloc_context3(m_pCodec);
    if (m_pContext == nullptr) {
        log_print(LOG_ERR, "%s, avcodec_alloc_context3 failed\r\n", __FUNCTION__);
        return false;
    }

    /* Live display: show frames with errors and trade exactness for speed.
     * Pictures leave in presentation order: codecs with B-frames hold back
     * as many as their stream says it reorders (none for a stream without
     * B-frames), so the low-delay flag, which hands them out in decoding
     * order, is only for codecs that never reorder. */
    m_pContext->width = width;
    m_pContext->height = height;
    m_pContext->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    const AVCodecDescriptor *desc = avcodec_descriptor_get(codec);
    if (desc == nullptr || !(desc->props & AV_CODEC_PROP_REORDER)) {
        m_pContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    m_pContext->flags2 |= AV_CODEC_FLAG2_FAST;
    setThreads(m_pContext, m_bFrameThreads);

    if (hwDecoding != HW_DECODING_DISABLE && hwDecoderInit(m_pContext, hwDecoding) < 0) {
        log_print(LOG_WARN, "%s, hwDecoderInit failed\r\n", __FUNCTION__);
    }

    if (hasExtradata) {
        uint8_t *copy = (uint8_t *)av_mallocz((size_t)extradataSize + AV_INPUT_BUFFER_PADDING_SIZE);
        if (copy != nullptr) {
            memcpy(copy, extradata, extradataSize);
            m_pContext->extradata = copy;
            m_pContext->extradata_size = extradataSize;
        }
    }

    if (avcodec_thread_open(m_pContext, m_pCodec, nullptr) < 0) {
        log_print(LOG_ERR, "%s, avcodec_thread_open failed\r\n", __FUNCTION__);
        return false;
    }

    m_pFrame = av_frame_alloc();
    m_pSwFrame = m_pFrame != nullptr ? av_frame_alloc() : nullptr;
    if (m_pFrame == nullptr || m_pSwFrame == nullptr) {
        log_print(LOG_ERR, "%s, av_frame_alloc failed\r\n", __FUNCTION__);
        return false;
    }
    m_pPacket = av_packet_alloc();
    if (m_pPacket == nullptr) {
        log_print(LOG_ERR, "%s, av_packet_alloc failed\r\n", __FUNCTION__);
        return false;
    }

    m_bInited = true;
    return true;
}

void CVideoDecoder::uninit()
{
    flush();

    if (m_pContext != nullptr) {
        avcodec_thread_close(m_pContext);
        avcodec_free_context(&m_pContext);
    }
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pSwFrame);
    av_packet_free(&m_pPacket);

    if (m_pHWDeviceCtx != nullptr) {
        av_buffer_unref(&m_pHWDeviceCtx);
        sys_os_mutex_enter(g_hw_decoder_mutex);
        if (g_hw_decoder_nums > 0) {
            g_hw_decoder_nums--;
        }
        sys_os_mutex_leave(g_hw_decoder_mutex);
    }
    m_nHWPixFmt = AV_PIX_FMT_NONE;
    m_pCodec = nullptr;
    m_bInited = false;
}

void CVideoDecoder::setCallback(FrameCallback callback, void *userdata)
{
    m_pCallback = callback;
    m_pUserdata = userdata;
}

bool CVideoDecoder::decode(uint8_t *data, int len, int64_t pts)
{
    /* An empty packet would put libavcodec into draining mode for good. */
    if (!m_bInited || data == nullptr || len <= 0) {
        return false;
    }
    if (!m_packetPool.fillPacket(m_pPacket, data, len, pts)) {
        return false;
    }
    bool ret = decode(m_pPacket);
    av_packet_unref(m_pPacket);
    return ret;
}

bool CVideoDecoder::decode(AVPacket *pkt)
{
    if (!m_bInited) {
        return false;
    }
    for (int i = 0; i < kSendAttempts; i++) {
        int ret = avcodec_send_packet(m_pContext, pkt);
        if (ret == AVERROR(EAGAIN)) {
            readFrame();
            continue;
        }
        if (ret < 0) {
            return false;
        }
        return readFrame();
    }
    return false;
}

bool CVideoDecoder::readFrame()
{
    if (m_pContext == nullptr || m_pFrame == nullptr) {
        return false;
    }
    for (;;) {
        int ret = avcodec_receive_frame(m_pContext, m_pFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return true;
        }
        if (ret < 0) {
            log_print(LOG_ERR, "%s, avcodec_receive_frame, ret=%d\r\n", __FUNCTION__, ret);
            return false;
        }

        AVFrame *out = m_pFrame;
        if (m_nHWPixFmt != AV_PIX_FMT_NONE && m_pFrame->format == m_nHWPixFmt) {
            ret = av_hwframe_transfer_data(m_pSwFrame, m_pFrame, 0);
            if (ret < 0) {
                log_print(LOG_ERR, "%s, error transferring the data to system memory, ret=%d\r\n",
                          __FUNCTION__, ret);
                av_frame_unref(m_pSwFrame);
                av_frame_unref(m_pFrame);
                return false;
            }
            m_pSwFrame->pts = m_pFrame->pts;
            m_pSwFrame->pkt_dts = m_pFrame->pkt_dts;
            out = m_pSwFrame;
        }

        if (m_pCallback != nullptr) {
            m_pCallback(out, m_pUserdata);
        }
        av_frame_unref(out);
        if (out != m_pFrame) {
            /* Give the hardware surface back to the device pool now. */
            av_frame_unref(m_pFrame);
        }
    }
}

void CVideoDecoder::flush()
{
    if (m_pContext != nullptr && avcodec_is_open(m_pContext)) {
        decode((AVPacket *)nullptr);
    }
}

int CVideoDecoder::getWidth()
{
    return m_pContext != nullptr ? m_pContext->width : 0;
}

int CVideoDecoder::getHeight()
{
    return m_pContext != nullptr ? m_pContext->height : 0;
}

double CVideoDecoder::getFrameRate()
{
    if (m_pContext != nullptr && m_pContext->framerate.den > 0) {
        return (double)m_pContext->framerate.num / m_pContext->framerate.den;
    }
    return 0.0;
}

namespace {

/* Device type name for a selector; empty for values that name no type. */
void hwDeviceName(int hwDecoding, char *name, size_t size)
{
    memset(name, 0, size);
    const char *chosen = "";
    switch (hwDecoding) {
    case HW_DECODING_VAAPI:
        chosen = "vaapi";
        break;
    case HW_DECODING_OPENCL:
        chosen = "opencl";
        break;
    case HW_DECODING_AUTO:
        chosen = av_hwdevice_find_type_by_name("vaapi") != AV_HWDEVICE_TYPE_NONE ? "vaapi" : "opencl";
        break;
    default:
        break;
    }
    strncpy(name, chosen, size - 1);
}

/* The codec's configuration for a device of this type, or null. */
const AVCodecHWConfig *findHWConfig(const AVCodec *codec, AVHWDeviceType type)
{
    for (int i = 0;; i++) {
        const AVCodecHWConfig *config = avcodec_get_hw_config(codec, i);
        if (config == nullptr) {
            return nullptr;
        }
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == type) {
            return config;
        }
    }
}

/* The first entry of list (ended by AV_PIX_FMT_NONE) equal to a or b. */
bool findFormat(const AVPixelFormat *list, AVPixelFormat a, AVPixelFormat b, AVPixelFormat *dst)
{
    for (const AVPixelFormat *p = list; *p != AV_PIX_FMT_NONE; p++) {
        if (*p == a || *p == b) {
            *dst = *p;
            return true;
        }
    }
    return false;
}

} // namespace

int CVideoDecoder::hwDecoderInit(AVCodecContext *ctx, int hwDecoding)
{
    if (hwDecoding == HW_DECODING_DISABLE) {
        return 0;
    }
    if (ctx == nullptr || m_pCodec == nullptr || m_pHWDeviceCtx != nullptr) {
        return -1;
    }

    /* Held until the count is updated, so two cells opening at once cannot
     * both take the last hardware slot. */
    sys_os_mutex_enter(g_hw_decoder_mutex);
    int ret = 0;
    if (g_hw_decoder_max == 0 || g_hw_decoder_nums >= g_hw_decoder_max) {
        sys_os_mutex_leave(g_hw_decoder_mutex);
        return 0;
    }

    char name[32];
    hwDeviceName(hwDecoding, name, sizeof(name));
    AVHWDeviceType type = av_hwdevice_find_type_by_name(name);
    const AVCodecHWConfig *config = nullptr;
    if (type == AV_HWDEVICE_TYPE_NONE) {
        log_print(LOG_WARN, "%s, hwdevice type %s not support\r\n", __FUNCTION__, name);
        for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); t != AV_HWDEVICE_TYPE_NONE;
             t = av_hwdevice_iterate_types(t)) {
            log_print(LOG_INFO, "%s, %s\r\n", __FUNCTION__, av_hwdevice_get_type_name(t));
        }
        ret = -1;
    } else if ((config = findHWConfig(m_pCodec, type)) == nullptr) {
        log_print(LOG_WARN, "%s, decoder %s does not support device type %s\r\n", __FUNCTION__,
                  m_pCodec->name, av_hwdevice_get_type_name(type));
        ret = -1;
    } else {
        m_nHWPixFmt = config->pix_fmt;
        ret = av_hwdevice_ctx_create(&m_pHWDeviceCtx, type, nullptr, nullptr, 0);
        if (ret < 0) {
            log_print(LOG_ERR, "%s, Failed to create specified HW device, type=%s\r\n", __FUNCTION__,
                      av_hwdevice_get_type_name(type));
            av_buffer_unref(&m_pHWDeviceCtx);
            m_nHWPixFmt = AV_PIX_FMT_NONE;
        } else {
            ctx->opaque = this;
            ctx->get_format = ::getHWFormat;
            ctx->hw_device_ctx = av_buffer_ref(m_pHWDeviceCtx);
            g_hw_decoder_nums++;
        }
    }
    sys_os_mutex_leave(g_hw_decoder_mutex);
    return ret;
}

bool CVideoDecoder::getHWFormat(AVCodecContext *ctx, const AVPixelFormat *pixFmts, AVPixelFormat *dst)
{
    *dst = AV_PIX_FMT_NONE;
    if (pixFmts == nullptr || pixFmts[0] == AV_PIX_FMT_NONE) {
        log_print(LOG_ERR, "%s, Failed to get HW surface format\r\n", __FUNCTION__);
        return false;
    }

    /* The hardware surface first, then what the renderer takes without
     * conversion, then the full-range variants that Motion JPEG offers. */
    if (findFormat(pixFmts, (AVPixelFormat)m_nHWPixFmt, (AVPixelFormat)m_nHWPixFmt, dst) ||
        findFormat(pixFmts, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, dst) ||
        findFormat(pixFmts, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, dst)) {
        return true;
    }
    *dst = pixFmts[0];
    return true;
}

AVPixelFormat getHWFormat(AVCodecContext *ctx, const AVPixelFormat *pixFmts)
{
    CVideoDecoder *decoder = ctx != nullptr ? (CVideoDecoder *)ctx->opaque : nullptr;
    AVPixelFormat chosen = AV_PIX_FMT_NONE;
    if (decoder == nullptr || !decoder->getHWFormat(ctx, pixFmts, &chosen)) {
        return AV_PIX_FMT_NONE;
    }
    return chosen;
}
