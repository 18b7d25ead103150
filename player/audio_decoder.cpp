/* Audio decoding over libavcodec's send/receive interface; every delivered
 * frame carries signed 16-bit interleaved samples. */
#include "audio_decoder.h"

#include <limits.h>
#include <string.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "avcodec_mutex.h"
#include "media_codec.h"
#include "sys_log.h"

CAudioDecoder::CAudioDecoder()
    : m_bInited(false), m_nSamplerate(0), m_nChannels(0), m_pCodec(nullptr), m_pContext(nullptr),
      m_pFrame(nullptr), m_pResampleFrame(nullptr), m_pSwrCtx(nullptr), m_nDstFormat(AV_SAMPLE_FMT_S16),
      m_pCallback(nullptr), m_pUserdata(nullptr), m_pPacket(nullptr), m_nSrcFormat(AV_SAMPLE_FMT_NONE)
{
    memset(&m_srcLayout, 0, sizeof(m_srcLayout));
}

CAudioDecoder::~CAudioDecoder()
{
    uninit();
}

bool CAudioDecoder::init(int codec, int samplerate, int channels, int bitsPerSample)
{
    return init(to_audio_avcodecid(codec), samplerate, channels, bitsPerSample);
}

bool CAudioDecoder::init(AVCodecID codec, int samplerate, int channels, int bitsPerSample)
{
    /* A second init would otherwise leak the first context. */
    if (m_pContext != nullptr) {
        uninit();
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

    m_pContext->sample_rate = samplerate;
    av_channel_layout_default(&m_pContext->ch_layout, channels);
    if (codec == AV_CODEC_ID_ADPCM_G726) {
        /* G.726 carries no header: the bit depth is only known from outside. */
        m_pContext->bits_per_coded_sample = bitsPerSample != 0 ? bitsPerSample : 2;
        m_pContext->bit_rate = bitsPerSample != 0 ? (int64_t)bitsPerSample * 8000 : 16000;
    }

    if (avcodec_thread_open(m_pContext, m_pCodec, nullptr) < 0) {
        log_print(LOG_ERR, "%s, avcodec_thread_open failed\r\n", __FUNCTION__);
        return false;
    }

    /* The converter is made from the first decoded frame: only then are
     * the stream's sample format and channel layout known for sure (an AAC
     * header may name its channels only in the stream itself). */
    m_pFrame = av_frame_alloc();
    if (m_pFrame == nullptr) {
        log_print(LOG_ERR, "%s, av_frame_alloc failed\r\n", __FUNCTION__);
        return false;
    }
    m_pPacket = av_packet_alloc();
    if (m_pPacket == nullptr) {
        log_print(LOG_ERR, "%s, av_packet_alloc failed\r\n", __FUNCTION__);
        return false;
    }

    m_nSamplerate = samplerate;
    m_nChannels = channels;
    m_bInited = true;
    return true;
}

void CAudioDecoder::uninit()
{
    flush();

    if (m_pContext != nullptr) {
        avcodec_thread_close(m_pContext);
        avcodec_free_context(&m_pContext);
    }
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pResampleFrame);
    av_packet_free(&m_pPacket);
    swr_free(&m_pSwrCtx);
    av_channel_layout_uninit(&m_srcLayout);
    m_nSrcFormat = AV_SAMPLE_FMT_NONE;
    m_pCodec = nullptr;
    m_bInited = false;
}

void CAudioDecoder::setCallback(FrameCallback callback, void *userdata)
{
    m_pCallback = callback;
    m_pUserdata = userdata;
}

bool CAudioDecoder::decode(uint8_t *data, int len, int64_t pts)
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

bool CAudioDecoder::decode(AVPacket *pkt)
{
    if (!m_bInited) {
        return false;
    }
    int ret = avcodec_send_packet(m_pContext, pkt);
    if (pkt == nullptr && ret == AVERROR_EOF) {
        /* Already drained by an earlier flush: nothing is left to deliver. */
        return true;
    }
    if (ret < 0) {
        log_print(LOG_ERR, "%s, error submitting the packet to the decoder\r\n", __FUNCTION__);
        return false;
    }
    for (;;) {
        ret = avcodec_receive_frame(m_pContext, m_pFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return true;
        }
        if (ret < 0) {
            log_print(LOG_ERR, "%s, error during decoding\r\n", __FUNCTION__);
            return false;
        }
        render(m_pFrame);
        av_frame_unref(m_pFrame);
    }
}

bool CAudioDecoder::attachSampleBuffer(AVFrame *frame, int samples)
{
    int bytesPerSample = av_get_bytes_per_sample((AVSampleFormat)m_nDstFormat);
    if (samples <= 0 || m_nChannels <= 0 || bytesPerSample <= 0 ||
        samples > INT_MAX / m_nChannels / bytesPerSample) {
        return false;
    }
    int size = samples * m_nChannels * bytesPerSample;
    AVBufferRef *buf = m_samplePool.get(size);
    if (buf == nullptr) {
        return false;
    }
    /* Interleaved output: one plane holds every channel. */
    frame->buf[0] = buf;
    frame->data[0] = buf->data;
    frame->extended_data = frame->data;
    frame->linesize[0] = size;
    frame->nb_samples = samples;
    return true;
}

/* Sets the converter up for frames like this one: the same rate and
 * channel layout, signed 16-bit interleaved. Kept while frames stay alike. */
bool CAudioDecoder::prepareConverter(const AVFrame *frame)
{
    if (m_pSwrCtx != nullptr && frame->format == m_nSrcFormat && frame->sample_rate == m_nSamplerate &&
        av_channel_layout_compare(&frame->ch_layout, &m_srcLayout) == 0) {
        return true;
    }
    swr_free(&m_pSwrCtx);
    av_channel_layout_uninit(&m_srcLayout);
    /* libswresample 4 takes the layouts without const. */
    AVChannelLayout *layout = const_cast<AVChannelLayout *>(&frame->ch_layout);
    if (layout->nb_channels <= 0 ||
        swr_alloc_set_opts2(&m_pSwrCtx, layout, (AVSampleFormat)m_nDstFormat, frame->sample_rate,
                            layout, (AVSampleFormat)frame->format, frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(m_pSwrCtx) < 0) {
        log_print(LOG_ERR, "%s, cannot convert %d channels of format %d\r\n", __FUNCTION__,
                  frame->ch_layout.nb_channels, frame->format);
        swr_free(&m_pSwrCtx);
        return false;
    }
    av_channel_layout_copy(&m_srcLayout, &frame->ch_layout);
    m_nSrcFormat = frame->format;
    m_nSamplerate = frame->sample_rate;
    m_nChannels = frame->ch_layout.nb_channels;
    return true;
}

void CAudioDecoder::render(AVFrame *frame)
{
    if (frame == nullptr) {
        return;
    }
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0) {
        /* Channels without names (AAC's from a program config element):
         * taken as the usual layout of as many, which the converter and
         * the sound output know; every channel stays where it is. */
        const int channels = frame->ch_layout.nb_channels;
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, channels);
    }
    if (frame->format == m_nDstFormat) {
        if (m_pCallback != nullptr) {
            m_pCallback(frame, m_pUserdata);
        }
        return;
    }
    if (!prepareConverter(frame)) {
        return;
    }
    if (m_pResampleFrame == nullptr) {
        m_pResampleFrame = av_frame_alloc();
        if (m_pResampleFrame == nullptr) {
            return;
        }
    }

    AVFrame *out = m_pResampleFrame;
    out->sample_rate = m_nSamplerate;
    out->format = m_nDstFormat;
    av_channel_layout_copy(&out->ch_layout, &m_srcLayout);
#if FF_API_OLD_CHANNEL_LAYOUT
    /* Receivers written against the older fields still find the count. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    out->channels = m_nChannels;
    out->channel_layout = out->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? out->ch_layout.u.mask : 0;
#pragma GCC diagnostic pop
#endif
    /* The converted samples live in pooled buffers: a receiver that keeps
     * the frame keeps its buffer, and the next frame gets another one. */
    if (attachSampleBuffer(out, swr_get_out_samples(m_pSwrCtx, frame->nb_samples)) &&
        swr_convert_frame(m_pSwrCtx, out, frame) == 0 && out->nb_samples > 0) {
        out->pts = frame->pts;
        out->pkt_dts = frame->pkt_dts;
        if (m_pCallback != nullptr) {
            m_pCallback(out, m_pUserdata);
        }
    }
    av_frame_unref(out);
}

void CAudioDecoder::flush()
{
    if (m_pContext != nullptr && avcodec_is_open(m_pContext)) {
        decode((AVPacket *)nullptr);
    }
}
