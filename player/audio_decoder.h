/* Audio decoder: compressed units in, signed 16-bit interleaved samples out
 * through a callback (FrameCallback, video_decoder.h), with the rate and
 * the channels (any layout, in its own order) of the stream itself.
 *
 * Used by one thread at a time, like CVideoDecoder; the callback runs on the
 * thread that calls decode.
 */
#ifndef SRTCLIENT_AUDIO_DECODER_H
#define SRTCLIENT_AUDIO_DECODER_H

#include <stdint.h>

#include "video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

class CAudioDecoder
{
public:
    CAudioDecoder();
    ~CAudioDecoder();

    /* Opens the decoder; bitsPerSample matters for G.726 only. True on success. */
    bool init(AVCodecID codec, int samplerate, int channels, int bitsPerSample);
    /* The same for an AUDIO_CODEC_* id. */
    bool init(int codec, int samplerate, int channels, int bitsPerSample);
    void uninit();

    /* Stores the frame callback; call after a successful init. */
    void setCallback(FrameCallback callback, void *userdata);

    /* Sends one packet (null drains) and delivers every ready frame; false
     * before init or on a decoder error. */
    bool decode(AVPacket *pkt);
    /* Decodes one unit; the bytes need only stay valid during the call. */
    bool decode(uint8_t *data, int len, int64_t pts);
    /* Converts one decoded frame to the output format if needed and hands
     * it to the callback; a null frame is ignored. */
    void render(AVFrame *frame);
    void flush();

private:
    bool m_bInited;
    int m_nSamplerate;          /* of the stream; the decoded frames' once they come */
    int m_nChannels;
    const AVCodec *m_pCodec;
    AVCodecContext *m_pContext;
    AVFrame *m_pFrame;
    AVFrame *m_pResampleFrame;  /* allocated on first conversion */
    SwrContext *m_pSwrCtx;      /* from the first frame not in m_nDstFormat */
    int m_nDstFormat;           /* AVSampleFormat, AV_SAMPLE_FMT_S16 */
    FrameCallback m_pCallback;
    void *m_pUserdata;

    AVPacket *m_pPacket;        /* reused for every unit */
    CBufferPool m_packetPool;   /* padded copies of the units */
    CBufferPool m_samplePool;   /* converted samples; receivers may keep references */

    bool attachSampleBuffer(AVFrame *frame, int samples);
    bool prepareConverter(const AVFrame *frame);

    int m_nSrcFormat;            /* AVSampleFormat the converter was made for */
    AVChannelLayout m_srcLayout; /* layout the converter was made for */
};

#endif
