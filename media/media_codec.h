/* The system's own codec and pixel format numbers, and their mapping to
 * FFmpeg's identifiers at the decoder boundary.
 *
 * Every module stores and compares these ids; FFmpeg's enums appear only
 * in the conversions below. Pure functions: any thread may call them.
 */
#ifndef SRTCLIENT_MEDIA_CODEC_H
#define SRTCLIENT_MEDIA_CODEC_H

#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Video codec ids */
#define VIDEO_CODEC_NONE   0
#define VIDEO_CODEC_H264   1
#define VIDEO_CODEC_MP4    2
#define VIDEO_CODEC_MJPEG  3
#define VIDEO_CODEC_H265   4

/* Audio codec ids */
#define AUDIO_CODEC_NONE   0
#define AUDIO_CODEC_G711A  1
#define AUDIO_CODEC_G711U  2
#define AUDIO_CODEC_G726   3
#define AUDIO_CODEC_AAC    4
#define AUDIO_CODEC_G722   5
#define AUDIO_CODEC_OPUS   6

/* Pixel format ids */
#define VIDEO_FMT_YUYV422  1
#define VIDEO_FMT_YUV420P  2
#define VIDEO_FMT_YVYU422  3
#define VIDEO_FMT_UYVY422  4
#define VIDEO_FMT_NV12     5
#define VIDEO_FMT_NV21     6
#define VIDEO_FMT_RGB24    7
#define VIDEO_FMT_RGB32    8
#define VIDEO_FMT_ARGB     9
#define VIDEO_FMT_BGRA     10
#define VIDEO_FMT_I420     11
#define VIDEO_FMT_BGR24    12
#define VIDEO_FMT_RGBA     13
#define VIDEO_FMT_YUV422P  14

/* FFmpeg codec id for video ids 1..4, else AV_CODEC_ID_NONE (0). */
enum AVCodecID to_video_avcodecid(int codec);
/* FFmpeg codec id for audio ids 1..6, else AV_CODEC_ID_NONE (0). */
enum AVCodecID to_audio_avcodecid(int codec);
/* Video id of an FFmpeg codec id; VIDEO_CODEC_NONE when not in the table. */
int to_video_codec(enum AVCodecID id);
/* Audio id of an FFmpeg codec id; AUDIO_CODEC_NONE when not in the table. */
int to_audio_codec(enum AVCodecID id);
/* FFmpeg pixel format of a VIDEO_FMT_* id, else AV_PIX_FMT_NONE (-1). */
enum AVPixelFormat to_avpixelformat(int fmt);

#ifdef __cplusplus
}
#endif

#endif
