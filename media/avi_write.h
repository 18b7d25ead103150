/* AVI 1.0 writer for live recordings: one video stream ("00dc"), one audio
 * stream ("01wb") and a legacy "idx1" index.
 *
 * Units are stored as they arrive, nothing is re-encoded; one video chunk
 * is one picture. For H.264/H.265 a unit without picture data (parameter
 * sets, SEI alone) never becomes a chunk of its own: it is held and goes
 * out in front of the next picture, and the first key frame of a file
 * carries the parameter sets (its own, or those given to avi_write_nalu)
 * inside its chunk, as one Annex B access unit.
 *
 * The header goes out first with placeholder sizes and is rewritten in
 * place when the file is finished. Files are written without stdio
 * buffering, so every chunk written is on its way to disk; index entries
 * are kept in memory and copied to a side file (path + ".idx") at least
 * every 32 entries and at avi_flush, so a file whose program died can be
 * finished later by avi_repair. While a context lives its side file holds
 * an exclusive flock, so avi_repair leaves a file that is still being
 * written alone.
 *
 * A failed write does not lose the file: the chunk is taken back (the file
 * truncated to the end of the last whole chunk), every later write is
 * refused with -1 and avi_get_error tells why; avi_write_close still
 * finishes what was written into a valid file, making room for the index
 * on a full disk or under a file size limit by giving up trailing chunks.
 *
 * Threads: the writing calls (avi_write_video, avi_write_audio,
 * avi_write_nalu, avi_update_header, avi_flush, avi_write_close) serialise
 * on the context mutex. The declaration calls, avi_calc_fps and the
 * getters take no lock; call them only while no other thread writes to the
 * context.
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
#define AVI_FLAG_PARAMSETS  0x80 /* parameter sets are known for the first key frame */

#define AVI_STATE_KEYFRAME  0x01 /* the first video key frame has been written */

#define AVI_FORMAT_TAG_AAC  255

#define AVI_PATH_MAX 256
#define AVI_INDEX_SYNC_ENTRIES 32 /* entries copied to the side file in one block */

typedef struct {
    uint8_t flags;
    uint8_t state;
    uint8_t main_header[56];
    uint8_t video_stream_header[56];
    uint8_t video_format[40];
    uint8_t audio_stream_header[56];
    uint8_t audio_format[18];
    FILE *file;                /* unbuffered; NULL once finished */
    char path[AVI_PATH_MAX];   /* the name actually written to */
    void *mutex;
    int fps;                   /* rate / scale rounded, for readers; 0 = not yet determined */
    uint32_t rate, scale;      /* frame rate as rate / scale frames per second; rate 0 = unknown */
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
    int media_end;             /* end of the last whole media chunk */
    int video_frames;          /* video chunks written: one per picture */
    int audio_chunks;
    int audio_bytes;
    uint32_t video_first_ms, video_last_ms; /* 0 = none yet */
    uint32_t audio_first_ms, audio_last_ms;
    int error;                 /* errno of the first failure; 0 while none */
    /* H.264/H.265: the parameter sets for the first key frame (Annex B,
     * VPS SPS PPS), and units without a picture waiting for the next one. */
    uint8_t *paramsets;
    int paramsets_len;
    uint8_t *pending;
    int pending_len, pending_size;
    /* Index: every entry in memory (4 words each), the first index_synced
     * of them also in the side file. */
    uint32_t *index;
    int index_entries;
    int index_capacity;
    int index_synced;
    FILE *index_file;
} avi_file_context;

/* vop_coding_type of an MPEG-4 Part 2 picture: 0 I (a key frame), 1 P,
 * 2 B, 3 S; -1 when data holds no VOP. */
int avi_mpeg4_vop_type(const uint8_t *data, int len);

/* What avi_repair found and did. */
typedef struct {
    int video_frames;
    int audio_chunks;
    int chunks;                /* media chunks kept */
    int dropped_bytes;         /* bytes cut off after the last whole chunk */
    uint32_t duration_ms;      /* the longer of the two streams */
} avi_repair_report;

/* Creates the AVI file and its side index file; never replaces an existing
 * file: when path is taken, "_1", "_2", ... goes before the extension and
 * ctx->path holds the name used. NULL on failure (logged, errno kept). */
avi_file_context *avi_write_open(const char *path);

/* Finishes the file (index appended, header completed, synced to disk,
 * side file removed) and frees the context; NULL is ignored. Returns 0
 * when the file was finished, -1 when it could not be (the side file is
 * then kept for avi_repair). */
int avi_write_close(avi_file_context *ctx);

/* Declares the video stream; fps <= 0 asks for the rate to be measured
 * from arrival times. fourcc points at four characters. */
void avi_set_video_info(avi_file_context *ctx, int fps, int width, int height, const char *fourcc);
/* The frame rate as rate / scale (30000 / 1001 for 29.97); takes the place
 * of a measured one. Ignored for rate or scale 0. */
void avi_set_video_rate(avi_file_context *ctx, uint32_t rate, uint32_t scale);
/* Replace the stored extra data; ignored for NULL data or len <= 0, and
 * once the header is on disk. */
void avi_set_video_extra_info(avi_file_context *ctx, const uint8_t *data, int len);
void avi_set_audio_extra_info(avi_file_context *ctx, const uint8_t *data, int len);
/* Declares the audio stream. */
void avi_set_audio_info(avi_file_context *ctx, int channels, int sample_rate, uint16_t format_tag);

/* Rewrites the header in place and returns to the end: 0, or -1. */
int avi_update_header(avi_file_context *ctx);

/* H.264/H.265: the parameter sets (each with its start code) that go in
 * front of the first key frame when it brings none of its own. Stored
 * once per file: 1 when stored, 0 when none was given or some are already
 * stored. */
int avi_write_nalu(avi_file_context *ctx, const uint8_t *vps, int vps_len, const uint8_t *sps,
                   int sps_len, const uint8_t *pps, int pps_len);

/* Writes one picture as one chunk. H.264/H.265: the file starts at the
 * first key frame that has parameter sets (its own or stored ones); units
 * before it are dropped, and a unit without picture data is held for the
 * next picture. Returns the file position after the chunk, 0 when the unit
 * was dropped or held, -1 on failure. */
int avi_write_video(avi_file_context *ctx, const uint8_t *data, int len, int key);

/* Writes a picture's time without a picture: an empty video chunk, the
 * format's dropped frame, so pictures the source never sent keep their
 * place and those after them stay with the sound. Only once the file has
 * its first picture. Returns the file position after the chunk, 0 before
 * the first picture, -1 on failure. */
int avi_write_video_skip(avi_file_context *ctx);

/* Writes one audio unit (an AAC unit loses its ADTS header). Dropped while
 * H.264/H.265 video waits for its first key frame (returns 0). The position
 * after the chunk, or -1 on failure. */
int avi_write_audio(avi_file_context *ctx, const uint8_t *data, int len);

/* Copies the index entries not yet in the side file there and, with sync,
 * asks the system to put both files on disk. 0, or -1 on failure. */
int avi_flush(avi_file_context *ctx, int sync);

/* Measures the rate from the arrival times once 100 frames are counted,
 * when the rate is to be measured. No lock. */
void avi_calc_fps(avi_file_context *ctx);

/* errno of the first failed write (ENOSPC, EFBIG, EIO, ...); 0 while none.
 * No lock. */
int avi_get_error(avi_file_context *ctx);

/* The AVI file's current length; 0 for NULL or a finished file. No lock. */
uint64_t avi_get_file_length(avi_file_context *ctx);

/* Recorded time in ms (the longer of video and audio, by arrival); 0 for
 * NULL. No lock. */
uint32_t avi_get_media_time(avi_file_context *ctx);

/* Finishes a file whose writer died: keeps every whole media chunk (the
 * side index gives the key frame flags, chunks after its last entry are
 * found by walking the media list), cuts off a torn last chunk, appends the
 * index, completes the header sizes and counts and removes the side file.
 * 1 when repaired, 0 when the side file is held by a live writer, -1 when
 * the file could not be repaired (errno set). */
int avi_repair(const char *path, avi_repair_report *report);

#ifdef __cplusplus
}
#endif

#endif
