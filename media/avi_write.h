/* AVI 1.0 writer for live recordings: one video stream ("00dc"), one audio
 * stream ("01wb") and a legacy "idx1" index.
 *
 * Units are stored as they arrive, nothing is re-encoded. The header goes
 * out first with placeholder sizes and is rewritten in place when the file
 * is finished; index entries go to a side file (path + ".idx") while
 * recording, so they survive a crash, and are appended at the end.
 *
 * Threads: the writing calls (avi_write_video, avi_write_audio,
 * avi_write_nalu, avi_update_header, avi_write_close) serialise on the
 * context mutex. The declaration calls, avi_calc_fps and the getters take
 * no lock; call them only while no other thread writes to the context.
 */
#ifndef SRTCLIENT_AVI_WRITE_H
#define SRTCLIENT_AVI_WRITE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AVI_FLAG_AUDIO      0x08 /* the file has an audio stream */
#define AVI_FLAG_VIDEO      0x10 /* the file has a video stream */
#define AVI_FLAG_CALC_FPS   0x40 /* measure the frame rate from arrival times */
#define AVI_FLAG_PARAMSETS  0x80 /* the parameter sets have been written */

#define AVI_STATE_KEYFRAME  0x01 /* the first video key frame has been written */

#define AVI_FORMAT_TAG_AAC  255

#define AVI_PATH_MAX 256
#define AVI_INDEX_WORDS 128 /* 32 entries of 4 words: one 512-byte block */

typedef struct {
    uint8_t flags;
    uint8_t state;
    uint8_t main_header[56];
    uint8_t video_stream_header[56];
    uint8_t video_format[40];
    uint8_t audio_stream_header[56];
    uint8_t audio_format[18];
    FILE *file;                /* NULL after a write error or once finished */
    char path[AVI_PATH_MAX];   /* the name actually written to */
    void *mutex;
    int fps;                   /* 0 = not yet determined */
    char fourcc[4];            /* "H264", "H265", "JPEG" or "MP4V" */
    int width, height;         /* 0 = not yet determined */
    uint8_t *video_extra;      /* owned copy */
    int video_extra_len;
    int sample_rate;
    uint16_t format_tag;       /* WAVE format tag */
    int channels;
    uint8_t *audio_extra;      /* owned copy */
    int audio_extra_len;
    int movi_start;            /* position right after "movi" */
    int movi_end;              /* 0 until finished */
    int file_length;           /* 0 until finished */
    int video_frames;
    int audio_chunks;
    int audio_bytes;
    uint32_t video_first_ms, video_last_ms; /* 0 = none yet */
    uint32_t audio_first_ms, audio_last_ms;
    int index_entries;
    FILE *index_file;
    int32_t index_buffer[AVI_INDEX_WORDS];
    int index_buffer_used;     /* words */
} avi_file_context;

/* Creates the AVI file and its side index file; never replaces an existing
 * file: when path is taken, "_1", "_2", ... goes before the extension and
 * ctx->path holds the name used. NULL on failure (logged). UI or recording
 * thread. */
avi_file_context *avi_write_open(const char *path);

/* Finishes the file (index appended, header completed, side file removed)
 * and frees the context; NULL is ignored. */
void avi_write_close(avi_file_context *ctx);

/* Declares the video stream; fps <= 0 asks for the rate to be measured.
 * fourcc points at four characters. */
void avi_set_video_info(avi_file_context *ctx, int fps, int width, int height, const char *fourcc);
/* Replace the stored extra data; ignored for NULL data or len <= 0. */
void avi_set_video_extra_info(avi_file_context *ctx, const uint8_t *data, int len);
void avi_set_audio_extra_info(avi_file_context *ctx, const uint8_t *data, int len);
/* Declares the audio stream. */
void avi_set_audio_info(avi_file_context *ctx, int channels, int sample_rate, uint16_t format_tag);

/* Rewrites the header in place and returns to the end: 0, or -1. */
int avi_update_header(avi_file_context *ctx);

/* Writes the parameter sets once, each as its own chunk (VPS, SPS, PPS;
 * absent ones skipped). 1 when at least one was written, 0 otherwise or
 * when they are already in the file. */
int avi_write_nalu(avi_file_context *ctx, const uint8_t *vps, int vps_len, const uint8_t *sps,
                   int sps_len, const uint8_t *pps, int pps_len);

/* Writes one video unit. H.264/H.265 units wait for the parameter sets and
 * the first key frame (dropped units return 0); 0 on success for those, the
 * file position after the chunk for other codecs; negative on failure. */
int avi_write_video(avi_file_context *ctx, const uint8_t *data, int len, int key);

/* Writes one audio unit (an AAC unit loses its ADTS header). Dropped while
 * H.264/H.265 video waits for its first key frame (returns 0). The position
 * after the chunk, or negative on failure. */
int avi_write_audio(avi_file_context *ctx, const uint8_t *data, int len);

/* Measures fps from the arrival times once 100 frames are counted, when the
 * rate is to be measured. No lock. */
void avi_calc_fps(avi_file_context *ctx);

/* The AVI file's current length; 0 for NULL or a closed file. No lock. */
uint64_t avi_get_file_length(avi_file_context *ctx);

/* Recorded time in ms (the longer of video and audio); 0 for NULL. No lock. */
uint32_t avi_get_media_time(avi_file_context *ctx);

#ifdef __cplusplus
}
#endif

#endif
