/* AVI 1.0 writer; see avi_write.h for the threading rules.
 *
 * All offsets and sizes are 32-bit: the recording control switches files
 * long before 2 GiB.
 */
#define _POSIX_C_SOURCE 200809L

#include "avi_write.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "media_codec.h"
#include "media_util.h"
#include "sys_log.h"
#include "sys_os.h"

#define AVI_IDX_SUFFIX ".idx"
/* make_candidate keeps path + suffix under AVI_PATH_MAX; the slack only
 * quiets the compiler's truncation analysis. */
#define AVI_IDX_NAME_MAX (AVI_PATH_MAX + sizeof(AVI_IDX_SUFFIX))
#define AVI_MAX_NAME_TRIES 10000
#define AVI_IDX_BLOCK 512

#define AVIF_HASINDEX 0x10
#define AVIF_ISINTERLEAVED 0x100
#define AVIF_TRUSTCKTYPE 0x800
#define AVIIF_KEYFRAME 0x10

/* ---- little-endian builders for the header payloads ---- */

static uint8_t *put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
    return p + 4;
}

static uint8_t *put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    return p + 2;
}

static uint8_t *put_fourcc(uint8_t *p, const char *cc)
{
    memcpy(p, cc, 4);
    return p + 4;
}

/* ---- primitive writers: 1 on success ---- */

static int avi_write_buffer_(FILE *f, const void *data, size_t len)
{
    if (!f)
        return 0;
    return len == 0 || fwrite(data, 1, len, f) == len;
}

static int avi_write_fourcc_(FILE *f, const char *cc)
{
    return avi_write_buffer_(f, cc, 4);
}

static int avi_write_uint32_(FILE *f, uint32_t v)
{
    uint8_t b[4];
    put32(b, v);
    return avi_write_buffer_(f, b, 4);
}

static int is_fourcc(const avi_file_context *ctx, const char *cc)
{
    return memcmp(ctx->fourcc, cc, 4) == 0;
}

static int is_h26x(const avi_file_context *ctx)
{
    return is_fourcc(ctx, "H264") || is_fourcc(ctx, "H265");
}

static int video_extra_len(const avi_file_context *ctx)
{
    return ctx->video_extra ? ctx->video_extra_len : 0;
}

static int audio_extra_len(const avi_file_context *ctx)
{
    return ctx->audio_extra ? ctx->audio_extra_len : 0;
}

/* ---- opening without ever replacing an existing file ---- */

/* Candidate name number n: the path itself for 0, else "_n" before the
 * extension. 0 when it does not fit beside its ".idx" name. */
static int make_candidate(const char *path, int n, char *out, size_t size)
{
    size_t room = size - sizeof(AVI_IDX_SUFFIX) + 1; /* keep path + ".idx" whole */
    int len;
    if (n == 0) {
        len = snprintf(out, room, "%s", path);
    } else {
        const char *slash = strrchr(path, '/');
        const char *dot = strrchr(path, '.');
        if (!dot || (slash && dot < slash) || dot == (slash ? slash + 1 : path))
            dot = path + strlen(path);
        len = snprintf(out, room, "%.*s_%d%s", (int)(dot - path), path, n, dot);
    }
    return len > 0 && (size_t)len < room;
}

static FILE *open_new(const char *name)
{
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return NULL;
    FILE *f = fdopen(fd, "w+b");
    if (!f) {
        int saved = errno;
        close(fd);
        unlink(name);
        errno = saved;
    }
    return f;
}

static void log_open_failed(const char *name)
{
    log_print(LOG_ERR, "%s, fopen [%s] failed!!!\r\n", "avi_write_open", name);
}

/* Creates the AVI file and its side file under the first free name; a
 * name is free only when neither file exists. 0, or -1 (logged). */
static int open_files(avi_file_context *ctx, const char *path)
{
    char idx[AVI_IDX_NAME_MAX];
    for (int n = 0; n < AVI_MAX_NAME_TRIES; n++) {
        if (!make_candidate(path, n, ctx->path, sizeof(ctx->path)))
            break;
        ctx->file = open_new(ctx->path);
        if (!ctx->file) {
            if (errno == EEXIST)
                continue;
            log_open_failed(ctx->path);
            return -1;
        }
        snprintf(idx, sizeof(idx), "%s%s", ctx->path, AVI_IDX_SUFFIX);
        ctx->index_file = open_new(idx);
        if (ctx->index_file)
            return 0;
        int saved = errno;
        fclose(ctx->file);
        ctx->file = NULL;
        if (saved == EEXIST) {
            /* Another recording still owns this side file: the name is taken. */
            unlink(ctx->path);
            continue;
        }
        /* The empty AVI file stays on disk, as after any failed start. */
        log_open_failed(idx);
        return -1;
    }
    log_open_failed(path);
    return -1;
}

avi_file_context *avi_write_open(const char *path)
{
    if (!path || !*path)
        return NULL;
    avi_file_context *ctx = (avi_file_context *)calloc(1, sizeof(*ctx));
    if (!ctx) {
        log_print(LOG_ERR, "%s, malloc fail!!!\r\n", __FUNCTION__);
        return NULL;
    }
    if (open_files(ctx, path) != 0) {
        free(ctx);
        return NULL;
    }
    ctx->mutex = sys_os_create_mutex();
    if (!ctx->mutex) {
        char idx[AVI_IDX_NAME_MAX];
        snprintf(idx, sizeof(idx), "%s%s", ctx->path, AVI_IDX_SUFFIX);
        fclose(ctx->index_file);
        fclose(ctx->file);
        unlink(idx);
        unlink(ctx->path);
        free(ctx);
        log_print(LOG_ERR, "%s, malloc fail!!!\r\n", __FUNCTION__);
        return NULL;
    }
    return ctx;
}

/* ---- stream declarations (no lock, see header) ---- */

void avi_set_video_info(avi_file_context *ctx, int fps, int width, int height, const char *fourcc)
{
    if (!ctx)
        return;
    ctx->flags |= AVI_FLAG_VIDEO;
    if (fps > 0) {
        ctx->fps = fps;
        ctx->flags &= (uint8_t)~AVI_FLAG_CALC_FPS;
    } else {
        ctx->fps = 0;
        ctx->flags |= AVI_FLAG_CALC_FPS;
    }
    ctx->width = width;
    ctx->height = height;
    if (fourcc)
        memcpy(ctx->fourcc, fourcc, 4);
}

static void replace_extra(uint8_t **slot, int *slot_len, const uint8_t *data, int len)
{
    if (!data || len <= 0)
        return;
    free(*slot);
    *slot = (uint8_t *)malloc((size_t)len);
    *slot_len = *slot ? len : 0;
    if (*slot)
        memcpy(*slot, data, (size_t)len);
}

/* Extra data sits inside the header: once the header is on disk with
 * media after it, a change of length would overwrite the first chunks. */
static int header_fixed(const avi_file_context *ctx, const char *who)
{
    if (ctx->movi_start == 0)
        return 0;
    log_print(LOG_WARN, "%s, header already written, extra data ignored\r\n", who);
    return 1;
}

void avi_set_video_extra_info(avi_file_context *ctx, const uint8_t *data, int len)
{
    if (ctx && !header_fixed(ctx, __FUNCTION__))
        replace_extra(&ctx->video_extra, &ctx->video_extra_len, data, len);
}

void avi_set_audio_extra_info(avi_file_context *ctx, const uint8_t *data, int len)
{
    if (ctx && !header_fixed(ctx, __FUNCTION__))
        replace_extra(&ctx->audio_extra, &ctx->audio_extra_len, data, len);
}

void avi_set_audio_info(avi_file_context *ctx, int channels, int sample_rate, uint16_t format_tag)
{
    if (!ctx)
        return;
    ctx->flags |= AVI_FLAG_AUDIO;
    ctx->channels = channels;
    ctx->sample_rate = sample_rate;
    ctx->format_tag = format_tag;
}

/* ---- header ---- */

void avi_calc_fps(avi_file_context *ctx)
{
    if (!ctx || !(ctx->flags & AVI_FLAG_CALC_FPS) || ctx->video_frames < 100)
        return;
    uint32_t span = ctx->video_last_ms - ctx->video_first_ms;
    if (span == 0)
        return; /* a burst within one millisecond says nothing about the rate */
    float fps = (float)(ctx->video_frames * 1000.0) / (float)span;
    ctx->fps = fps < (float)INT_MAX ? (int)fps : INT_MAX;
    log_print(LOG_DBG, "%s, stime=%u, etime=%u, frames=%d, fps=%d\r\n", __FUNCTION__,
              ctx->video_first_ms, ctx->video_last_ms, ctx->video_frames, ctx->fps);
}

static void avi_build_video_hdr(avi_file_context *ctx)
{
    avi_calc_fps(ctx);
    uint8_t *p = ctx->video_stream_header;
    p = put_fourcc(p, "vids");
    p = put_fourcc(p, ctx->fourcc);
    p = put32(p, 0);      /* flags */
    p = put16(p, 0);      /* priority */
    p = put16(p, 0);      /* language */
    p = put32(p, 0);      /* initial frames */
    p = put32(p, 1);      /* scale */
    p = put32(p, (uint32_t)(ctx->fps > 0 ? ctx->fps : 25));
    p = put32(p, 0);      /* start */
    p = put32(p, (uint32_t)ctx->video_frames);
    p = put32(p, 0x100000);
    p = put32(p, 0xFFFFFFFF); /* quality */
    p = put32(p, 0);      /* sample size */
    p = put16(p, 0);
    p = put16(p, 0);
    p = put16(p, (uint16_t)ctx->width);
    put16(p, (uint16_t)ctx->height);

    p = ctx->video_format;
    p = put32(p, 40);
    p = put32(p, (uint32_t)ctx->width);
    p = put32(p, (uint32_t)ctx->height);
    p = put16(p, 1);      /* planes */
    p = put16(p, 24);     /* bit count */
    p = put_fourcc(p, ctx->fourcc);
    p = put32(p, (uint32_t)ctx->width * (uint32_t)ctx->height * 3u);
    memset(p, 0, 16);     /* pixels per metre, colours */
}

static uint16_t bits_per_sample(uint16_t tag)
{
    static const struct {
        uint16_t tag;
        uint16_t bits;
    } table[] = {{AVI_FORMAT_TAG_AAC, 16}, {6, 8}, {7, 8}, {100, 8}, {655, 4}};
    for (unsigned i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
        if (table[i].tag == tag)
            return table[i].bits;
    }
    return 8;
}

static uint32_t avg_bytes_per_sec(const avi_file_context *ctx, int aac)
{
    uint32_t span = ctx->audio_last_ms - ctx->audio_first_ms;
    if (ctx->audio_bytes != 0 && span > 5000)
        return (uint32_t)ctx->audio_bytes / (span / 1000u);
    if (aac)
        return (uint32_t)(ctx->sample_rate * ctx->channels / 8);
    return (uint32_t)(ctx->sample_rate * ctx->channels);
}

static void avi_build_audio_hdr(avi_file_context *ctx)
{
    int aac = ctx->format_tag == AVI_FORMAT_TAG_AAC;
    /* A stream declared without channels must not divide by zero. */
    uint32_t ch = ctx->channels > 0 ? (uint32_t)ctx->channels : 1u;
    /* Block alignment: the largest AAC frame (768 bytes a channel), else one
     * sample of every channel. */
    uint32_t block_align = aac ? (uint32_t)ctx->channels * 768u : (uint32_t)ctx->channels;
    /* AAC frames vary in size and each chunk holds exactly one, so the
     * stream is counted in frames (length = chunks) with a sample size of
     * 0. A non-zero size would make readers time the audio by bytes, which
     * for AAC puts ten seconds of sound into about two. */
    uint32_t sample_size = aac ? 0u : block_align;
    uint8_t *p = ctx->audio_stream_header;
    p = put_fourcc(p, "auds");
    p = put32(p, 1);      /* handler */
    p = put32(p, 0);      /* flags */
    p = put16(p, 0);      /* priority */
    p = put16(p, 0);      /* language */
    p = put32(p, 0);      /* initial frames */
    p = put32(p, aac ? 1024 : 1);
    p = put32(p, (uint32_t)ctx->sample_rate);
    p = put32(p, 0);      /* start */
    p = put32(p, aac ? (uint32_t)ctx->audio_chunks : (uint32_t)ctx->audio_bytes / ch);
    p = put32(p, 12288);
    p = put32(p, 0xFFFFFFFF); /* quality */
    p = put32(p, sample_size);
    memset(p, 0, 8);      /* frame rectangle */

    p = ctx->audio_format;
    p = put16(p, ctx->format_tag);
    p = put16(p, (uint16_t)ctx->channels);
    p = put32(p, (uint32_t)ctx->sample_rate);
    p = put32(p, avg_bytes_per_sec(ctx, aac));
    p = put16(p, (uint16_t)block_align);
    p = put16(p, bits_per_sample(ctx->format_tag));
    put16(p, (uint16_t)audio_extra_len(ctx));
}

static void avi_build_main_hdr(avi_file_context *ctx)
{
    uint8_t *p = ctx->main_header;
    p = put32(p, ctx->fps > 0 ? (uint32_t)(1000000 / ctx->fps) : 40000u);
    p = put32(p, 0xFFFFFFFF); /* max bytes per second */
    p = put32(p, 0);          /* padding granularity */
    p = put32(p, AVIF_HASINDEX | AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE);
    p = put32(p, (uint32_t)ctx->video_frames);
    p = put32(p, 0);          /* initial frames */
    /* The stream lists that follow: an audio-only file has one. */
    p = put32(p, (uint32_t)(!!(ctx->flags & AVI_FLAG_VIDEO) + !!(ctx->flags & AVI_FLAG_AUDIO)));
    p = put32(p, 0x100000);
    p = put32(p, (uint32_t)ctx->width);
    p = put32(p, (uint32_t)ctx->height);
    memset(p, 0, 16);
}

static uint32_t video_list_size(const avi_file_context *ctx)
{
    int v = video_extra_len(ctx);
    return 116u + (uint32_t)v + (uint32_t)(v & 1);
}

static uint32_t audio_list_size(const avi_file_context *ctx)
{
    int a = audio_extra_len(ctx);
    return 94u + (uint32_t)a + (uint32_t)(a & 1);
}

static uint32_t header_list_size(const avi_file_context *ctx)
{
    uint32_t size = (ctx->flags & AVI_FLAG_VIDEO) ? 76u + video_list_size(ctx) : 68u;
    if (ctx->flags & AVI_FLAG_AUDIO)
        size += 8u + audio_list_size(ctx);
    return size;
}

static int write_extra(FILE *f, const uint8_t *data, int len)
{
    static const uint8_t zero = 0;
    if (len <= 0)
        return 1;
    return avi_write_buffer_(f, data, (size_t)len) && ((len & 1) == 0 || avi_write_buffer_(f, &zero, 1));
}

/* One "strl" list: stream header, format and its extra data. */
static int write_stream_list(FILE *f, uint32_t list_size, const uint8_t *strh, const uint8_t *fmt,
                             uint32_t fmt_len, const uint8_t *extra, int extra_len)
{
    return avi_write_fourcc_(f, "LIST") && avi_write_uint32_(f, list_size) && avi_write_fourcc_(f, "strl") &&
           avi_write_fourcc_(f, "strh") && avi_write_uint32_(f, 56) && avi_write_buffer_(f, strh, 56) &&
           avi_write_fourcc_(f, "strf") && avi_write_uint32_(f, fmt_len + (uint32_t)extra_len) &&
           avi_write_buffer_(f, fmt, fmt_len) && write_extra(f, extra, extra_len);
}

static int write_video_list(avi_file_context *ctx)
{
    return write_stream_list(ctx->file, video_list_size(ctx), ctx->video_stream_header, ctx->video_format,
                             sizeof(ctx->video_format), ctx->video_extra, video_extra_len(ctx));
}

static int write_audio_list(avi_file_context *ctx)
{
    return write_stream_list(ctx->file, audio_list_size(ctx), ctx->audio_stream_header, ctx->audio_format,
                             sizeof(ctx->audio_format), ctx->audio_extra, audio_extra_len(ctx));
}

static void close_file(FILE **f)
{
    if (*f) {
        fclose(*f);
        *f = NULL;
    }
}

/* Writes everything up to and including "movi". Called with the mutex
 * held or while closing. 0, or -1 with the AVI file closed. */
static int avi_write_header(avi_file_context *ctx)
{
    log_print(LOG_DBG, "%s, enter...\r\n", __FUNCTION__);
    if (!ctx->file)
        return -1;
    if (ctx->flags & AVI_FLAG_VIDEO)
        avi_build_video_hdr(ctx);
    if (ctx->flags & AVI_FLAG_AUDIO)
        avi_build_audio_hdr(ctx);
    avi_build_main_hdr(ctx);

    uint32_t hdrl = header_list_size(ctx);
    /* A header that grew after media chunks followed it would overwrite
     * them; refuse rather than corrupt the recording. */
    if (ctx->movi_start != 0 && (int)(12 + 8 + hdrl + 12) != ctx->movi_start) {
        log_print(LOG_ERR, "%s, header size changed after recording started!!!\r\n", __FUNCTION__);
        return -1;
    }
    FILE *f = ctx->file;
    uint32_t riff = ctx->file_length ? (uint32_t)ctx->file_length - 8u : 0xFFFFFFFFu;
    uint32_t movi = ctx->movi_end ? (uint32_t)(ctx->movi_end - ctx->movi_start + 4) : 0xFFFFFFFFu;
    int ok = fseek(f, 0, SEEK_SET) == 0 && avi_write_fourcc_(f, "RIFF") && avi_write_uint32_(f, riff) &&
             avi_write_fourcc_(f, "AVI ") && avi_write_fourcc_(f, "LIST") && avi_write_uint32_(f, hdrl) &&
             avi_write_fourcc_(f, "hdrl") && avi_write_fourcc_(f, "avih") && avi_write_uint32_(f, 56) &&
             avi_write_buffer_(f, ctx->main_header, 56);
    if (ok && (ctx->flags & AVI_FLAG_VIDEO))
        ok = write_video_list(ctx);
    if (ok && (ctx->flags & AVI_FLAG_AUDIO))
        ok = write_audio_list(ctx);
    ok = ok && avi_write_fourcc_(f, "LIST") && avi_write_uint32_(f, movi) && avi_write_fourcc_(f, "movi");
    long pos = ok ? ftell(f) : -1;
    if (pos < 0) {
        log_print(LOG_ERR, "%s, err[%d] [%s]!!!\r\n", __FUNCTION__, errno, strerror(errno));
        close_file(&ctx->file);
        return -1;
    }
    ctx->movi_start = (int)pos;
    return 0;
}

int avi_update_header(avi_file_context *ctx)
{
    log_print(LOG_DBG, "%s, enter...\r\n", __FUNCTION__);
    if (!ctx)
        return -1;
    int ret = -1;
    sys_os_mutex_enter(ctx->mutex);
    if (ctx->file && avi_write_header(ctx) == 0 && fseek(ctx->file, 0, SEEK_END) == 0)
        ret = 0;
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

/* ---- media chunks and their index entries ---- */

static int flush_index_buffer(avi_file_context *ctx)
{
    if (ctx->index_buffer_used == 0)
        return 1;
    uint8_t block[AVI_INDEX_WORDS * 4];
    for (int i = 0; i < ctx->index_buffer_used; i++)
        put32(block + 4 * i, (uint32_t)ctx->index_buffer[i]);
    int ok = avi_write_buffer_(ctx->index_file, block, (size_t)ctx->index_buffer_used * 4);
    ctx->index_buffer_used = 0;
    return ok;
}

static int add_index_entry(avi_file_context *ctx, const char *cc, uint32_t flags, long pos, int len)
{
    int32_t *e = ctx->index_buffer + ctx->index_buffer_used;
    /* The identifier keeps its byte order: the word is written as stored. */
    uint8_t id[4];
    memcpy(id, cc, 4);
    e[0] = (int32_t)((uint32_t)id[0] | (uint32_t)id[1] << 8 | (uint32_t)id[2] << 16 | (uint32_t)id[3] << 24);
    e[1] = (int32_t)flags;
    e[2] = (int32_t)pos;
    e[3] = len;
    ctx->index_buffer_used += 4;
    ctx->index_entries++;
    if (ctx->index_buffer_used < AVI_INDEX_WORDS)
        return 1;
    return flush_index_buffer(ctx);
}

/* Writes one chunk with its pad byte and index entry; the position after
 * it, or -1. Caller holds the mutex and has checked the file is open. */
static long write_chunk(avi_file_context *ctx, const char *cc, const uint8_t *data, int len, uint32_t flags)
{
    static const uint8_t zero = 0;
    FILE *f = ctx->file;
    long pos = ftell(f);
    if (pos < 0)
        return pos;
    if (!avi_write_fourcc_(f, cc) || !avi_write_uint32_(f, (uint32_t)len) ||
        !avi_write_buffer_(f, data, (size_t)len) || ((len & 1) && !avi_write_buffer_(f, &zero, 1)))
        return -1;
    if (!add_index_entry(ctx, cc, flags, pos, len))
        return -1;
    return ftell(f);
}

/* After a write error nothing more goes to either file; the AVI file keeps
 * its placeholder header and the side file stays for recovery. */
static void close_after_error(avi_file_context *ctx)
{
    close_file(&ctx->file);
    close_file(&ctx->index_file);
}

static int count_as_frame(const avi_file_context *ctx, const uint8_t *data, int len)
{
    if (is_fourcc(ctx, "H264"))
        return avc_is_decodable_frame(data, len, VIDEO_CODEC_H264);
    if (is_fourcc(ctx, "H265"))
        return avc_is_decodable_frame(data, len, VIDEO_CODEC_H265);
    return 1;
}

static int avi_write_video_frame(avi_file_context *ctx, const uint8_t *data, int len, int key)
{
    if (!ctx || !ctx->file || !ctx->index_file)
        return -1;
    long ret = write_chunk(ctx, "00dc", data, len, key ? AVIIF_KEYFRAME : 0);
    if (ret < 0) {
        log_print(LOG_ERR, "%s, ret[%d] err[%d] [%s]!!!\r\n", __FUNCTION__, (int)ret, errno,
                  strerror(errno));
        close_after_error(ctx);
        return -1;
    }
    if (count_as_frame(ctx, data, len))
        ctx->video_frames++;
    ctx->video_last_ms = sys_os_get_ms();
    if (ctx->video_first_ms == 0)
        ctx->video_first_ms = ctx->video_last_ms;
    return (int)ret;
}

static int write_paramset(avi_file_context *ctx, const uint8_t *unit, int len)
{
    return unit && len > 0 && avi_write_video_frame(ctx, unit, len, 0) > 0;
}

static int avi_write_h264_nalu(avi_file_context *ctx, const uint8_t *sps, int sps_len,
                               const uint8_t *pps, int pps_len)
{
    int any = write_paramset(ctx, sps, sps_len);
    any |= write_paramset(ctx, pps, pps_len);
    if (any)
        ctx->flags |= AVI_FLAG_PARAMSETS;
    else
        ctx->flags &= (uint8_t)~AVI_FLAG_PARAMSETS;
    return any;
}

static int avi_write_h265_nalu(avi_file_context *ctx, const uint8_t *vps, int vps_len,
                               const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len)
{
    int any = write_paramset(ctx, vps, vps_len);
    any |= write_paramset(ctx, sps, sps_len);
    any |= write_paramset(ctx, pps, pps_len);
    if (any)
        ctx->flags |= AVI_FLAG_PARAMSETS;
    else
        ctx->flags &= (uint8_t)~AVI_FLAG_PARAMSETS;
    return any;
}

int avi_write_nalu(avi_file_context *ctx, const uint8_t *vps, int vps_len, const uint8_t *sps,
                   int sps_len, const uint8_t *pps, int pps_len)
{
    if (!ctx || (ctx->flags & AVI_FLAG_PARAMSETS))
        return 0;
    int ret = 0;
    sys_os_mutex_enter(ctx->mutex);
    if (is_fourcc(ctx, "H264"))
        ret = avi_write_h264_nalu(ctx, sps, sps_len, pps, pps_len);
    else if (is_fourcc(ctx, "H265"))
        ret = avi_write_h265_nalu(ctx, vps, vps_len, sps, sps_len, pps, pps_len);
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

/* H.264 and H.265 alike: nothing before the parameter sets, then nothing
 * before the first key frame, so the file starts decodable. */
static int write_h26x(avi_file_context *ctx, const uint8_t *data, int len, int key, const char *who)
{
    if (!(ctx->flags & AVI_FLAG_PARAMSETS))
        return 0;
    if (!(ctx->state & AVI_STATE_KEYFRAME) && !key)
        return 0;
    if (avi_write_video_frame(ctx, data, len, key) < 0) {
        log_print(LOG_ERR, "%s, avi_write_video_frame failed\r\n", who);
        return -1;
    }
    ctx->state |= AVI_STATE_KEYFRAME;
    return 0;
}

static int avi_write_h264(avi_file_context *ctx, const uint8_t *data, int len, int key)
{
    return write_h26x(ctx, data, len, key, __FUNCTION__);
}

static int avi_write_h265(avi_file_context *ctx, const uint8_t *data, int len, int key)
{
    return write_h26x(ctx, data, len, key, __FUNCTION__);
}

int avi_write_video(avi_file_context *ctx, const uint8_t *data, int len, int key)
{
    if (!ctx || !data || len < 0)
        return -1;
    int ret;
    sys_os_mutex_enter(ctx->mutex);
    if (ctx->fps == 0)
        avi_calc_fps(ctx);
    if (is_fourcc(ctx, "H264"))
        ret = avi_write_h264(ctx, data, len, key);
    else if (is_fourcc(ctx, "H265"))
        ret = avi_write_h265(ctx, data, len, key);
    else
        ret = avi_write_video_frame(ctx, data, len, key);
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

/* Length of an ADTS header at the start of an AAC unit, 0 when none: 7
 * bytes, 9 when protection_absent is 0 and a CRC follows. */
static int adts_header_len(const uint8_t *data, int len)
{
    if (len < 7 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0)
        return 0;
    return (data[1] & 0x01) ? 7 : 9;
}

int avi_write_audio(avi_file_context *ctx, const uint8_t *data, int len)
{
    if (!ctx || !data || len < 0)
        return -1;
    int ret;
    sys_os_mutex_enter(ctx->mutex);
    if ((ctx->flags & AVI_FLAG_VIDEO) && is_h26x(ctx) && !(ctx->state & AVI_STATE_KEYFRAME)) {
        sys_os_mutex_leave(ctx->mutex);
        return 0;
    }
    if (ctx->format_tag == AVI_FORMAT_TAG_AAC) {
        int skip = adts_header_len(data, len);
        if (skip > len)
            skip = len;
        data += skip;
        len -= skip;
    }
    if (!ctx->file || !ctx->index_file) {
        ret = -1;
    } else {
        long pos = write_chunk(ctx, "01wb", data, len, AVIIF_KEYFRAME);
        if (pos < 0) {
            log_print(LOG_ERR, "%s, ret[%d]!!!\r\n", __FUNCTION__, (int)pos);
            close_after_error(ctx);
            ret = -1;
        } else {
            ctx->audio_chunks++;
            ctx->audio_bytes += len;
            ctx->audio_last_ms = sys_os_get_ms();
            if (ctx->audio_first_ms == 0)
                ctx->audio_first_ms = ctx->audio_last_ms;
            ret = (int)pos;
        }
    }
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

/* ---- finishing ---- */

static int copy_index(avi_file_context *ctx)
{
    uint8_t block[AVI_IDX_BLOCK];
    if (fseek(ctx->index_file, 0, SEEK_SET) != 0)
        return -1;
    size_t n;
    while ((n = fread(block, 1, sizeof(block), ctx->index_file)) > 0) {
        if (!avi_write_buffer_(ctx->file, block, n)) {
            log_print(LOG_ERR, "%s, write idx into avi file failed!!!\r\n", "avi_write_idx");
            return -1;
        }
    }
    return ferror(ctx->index_file) ? -1 : 0;
}

static int avi_write_idx(avi_file_context *ctx)
{
    if (!ctx->index_file)
        return -1;
    int fix_words = ctx->index_buffer_used;
    /* The side file is checked before "idx1" goes out, so a mismatch leaves
     * no half-written index behind the media list. */
    if (!flush_index_buffer(ctx) || fflush(ctx->index_file) != 0 ||
        fseek(ctx->index_file, 0, SEEK_END) != 0)
        return -1;
    long idx_len = ftell(ctx->index_file);
    if (idx_len != (long)ctx->index_entries * 16) {
        log_print(LOG_ERR, "%s, idx real len[%d] != idx file len[%d],idx_fix_off[%d]!!!\r\n",
                  __FUNCTION__, ctx->index_entries * 16, (int)idx_len, fix_words * 4);
        return -1;
    }
    if (!avi_write_fourcc_(ctx->file, "idx1") ||
        !avi_write_uint32_(ctx->file, (uint32_t)ctx->index_entries * 16u))
        return -1;
    return copy_index(ctx);
}

static void avi_free_idx(avi_file_context *ctx)
{
    close_file(&ctx->index_file);
    ctx->index_entries = 0;
    ctx->index_buffer_used = 0;
}

static int avi_end(avi_file_context *ctx)
{
    if (!ctx->file) {
        avi_free_idx(ctx);
        return -1;
    }
    long pos = ftell(ctx->file);
    if (pos >= 0) {
        ctx->movi_end = (int)pos;
        if (avi_write_idx(ctx) == 0 && (pos = ftell(ctx->file)) >= 0) {
            ctx->file_length = (int)pos;
            /* The side file goes only once the finished header is on disk. */
            if (avi_write_header(ctx) == 0 && fflush(ctx->file) == 0) {
                char idx[AVI_IDX_NAME_MAX];
                snprintf(idx, sizeof(idx), "%s%s", ctx->path, AVI_IDX_SUFFIX);
                close_file(&ctx->index_file);
                unlink(idx);
            }
        }
    }
    if (ctx->file && fclose(ctx->file) != 0)
        log_print(LOG_ERR, "%s, close [%s] err[%d] [%s]!!!\r\n", __FUNCTION__, ctx->path, errno,
                  strerror(errno));
    ctx->file = NULL;
    avi_free_idx(ctx);
    return 0;
}

void avi_write_close(avi_file_context *ctx)
{
    if (!ctx)
        return;
    sys_os_mutex_enter(ctx->mutex);
    avi_end(ctx);
    avi_free_idx(ctx);
    free(ctx->video_extra);
    ctx->video_extra = NULL;
    free(ctx->audio_extra);
    ctx->audio_extra = NULL;
    sys_os_mutex_leave(ctx->mutex);
    sys_os_destroy_sig_mutex(ctx->mutex);
    free(ctx);
}

/* ---- getters (no lock) ---- */

uint64_t avi_get_file_length(avi_file_context *ctx)
{
    if (!ctx || !ctx->file)
        return 0;
    long pos = ftell(ctx->file);
    return pos > 0 ? (uint64_t)pos : 0;
}

uint32_t avi_get_media_time(avi_file_context *ctx)
{
    if (!ctx)
        return 0;
    uint32_t video = ctx->video_last_ms - ctx->video_first_ms;
    uint32_t audio = ctx->audio_last_ms - ctx->audio_first_ms;
    int has_video = (ctx->flags & AVI_FLAG_VIDEO) != 0;
    int has_audio = (ctx->flags & AVI_FLAG_AUDIO) != 0;
    if (has_video && has_audio)
        return video > audio ? video : audio;
    if (has_video)
        return video;
    return has_audio ? audio : 0;
}
