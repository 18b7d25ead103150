/* Codec and pixel format id tables; see media_codec.h. */
#include "media_codec.h"

#include <stddef.h>

/* Translates between the system's codec and pixel format ids and FFmpeg's. Each codec table serves
   both directions: the public functions pass a table and its length to map_to_av or map_from_av,
   which search it row by row. Pixel formats go one way only, by direct index. The tables are
   constant, so calls share no changing state. */
typedef struct {
    int id;
    enum AVCodecID avid;
} CodecMap;

static const CodecMap k_video_codecs[] = {
    {VIDEO_CODEC_H264, AV_CODEC_ID_H264},
    {VIDEO_CODEC_MP4, AV_CODEC_ID_MPEG4},
    {VIDEO_CODEC_MJPEG, AV_CODEC_ID_MJPEG},
    {VIDEO_CODEC_H265, AV_CODEC_ID_HEVC},
};

static const CodecMap k_audio_codecs[] = {
    {AUDIO_CODEC_G711A, AV_CODEC_ID_PCM_ALAW},
    {AUDIO_CODEC_G711U, AV_CODEC_ID_PCM_MULAW},
    {AUDIO_CODEC_G726, AV_CODEC_ID_ADPCM_G726},
    {AUDIO_CODEC_AAC, AV_CODEC_ID_AAC},
    {AUDIO_CODEC_G722, AV_CODEC_ID_ADPCM_G722},
    {AUDIO_CODEC_OPUS, AV_CODEC_ID_OPUS},
};

/* Indexed by VIDEO_FMT_* id; slot 0 is unused. RGB32 is BGRA in memory on
 * little-endian machines, which is what callers mean by it. */
static const enum AVPixelFormat k_pix_fmts[] = {
    AV_PIX_FMT_NONE,
    AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YVYU422, AV_PIX_FMT_UYVY422,
    AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,    AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGRA,
    AV_PIX_FMT_ARGB,    AV_PIX_FMT_BGRA,    AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24,
    AV_PIX_FMT_RGBA,    AV_PIX_FMT_YUV422P,
};

/* Valid for true arrays only; a pointer parameter would give a wrong count, so the map functions
   are handed n. */
#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

static enum AVCodecID map_to_av(const CodecMap *map, int n, int id)
{
    for (int i = 0; i < n; i++) {
        if (map[i].id == id)
            return map[i].avid;
    }
    return AV_CODEC_ID_NONE;
}

/* The result 0 for an unmatched id equals both VIDEO_CODEC_NONE and AUDIO_CODEC_NONE, so one
   helper serves both tables. */
static int map_from_av(const CodecMap *map, int n, enum AVCodecID avid)
{
    if (avid == AV_CODEC_ID_NONE)
        return 0;
    for (int i = 0; i < n; i++) {
        if (map[i].avid == avid)
            return map[i].id;
    }
    return 0;
}

enum AVCodecID to_video_avcodecid(int codec)
{
    return map_to_av(k_video_codecs, COUNT_OF(k_video_codecs), codec);
}

enum AVCodecID to_audio_avcodecid(int codec)
{
    return map_to_av(k_audio_codecs, COUNT_OF(k_audio_codecs), codec);
}

int to_video_codec(enum AVCodecID id)
{
    return map_from_av(k_video_codecs, COUNT_OF(k_video_codecs), id);
}

int to_audio_codec(enum AVCodecID id)
{
    return map_from_av(k_audio_codecs, COUNT_OF(k_audio_codecs), id);
}

enum AVPixelFormat to_avpixelformat(int fmt)
{
    /* The table has 15 slots, so ids 1 to 14 pass. Its order must follow the VIDEO_FMT_* numbers. */
    if (fmt <= 0 || fmt >= COUNT_OF(k_pix_fmts))
        return AV_PIX_FMT_NONE;
    return k_pix_fmts[fmt];
}
