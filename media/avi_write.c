/* AVI 1.0 writer; see avi_write.h for the threading rules.
 *
 * All offsets and sizes are 32-bit: the recording control switches files
 * long before 2 GiB.
 */
#define _GNU_SOURCE

#include "avi_write.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adts.h"
#include "media_codec.h"
#include "media_parse.h"
#include "media_util.h"
#include "nal_unit.h"
#include "sys_log.h"
#include "sys_os.h"

#define AVI_IDX_SUFFIX ".idx"
/* make_candidate keeps path + suffix under AVI_PATH_MAX; the slack only
 * quiets the compiler's truncation analysis. */
#define AVI_IDX_NAME_MAX (AVI_PATH_MAX + sizeof(AVI_IDX_SUFFIX))
#define AVI_MAX_NAME_TRIES 10000
#define AVI_PENDING_MAX (1 << 20) /* units without a picture held for the next one */
/* Room asked for beyond the index itself when a full disk makes the writer
 * give up trailing chunks (a file system needs a block or so of its own);
 * doubled at every further try. */
#define AVI_ROOM_SLACK 4096
#define AVI_FINISH_TRIES 8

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

static uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t get16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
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

static int h26x_codec(const avi_file_context *ctx)
{
    if (is_fourcc(ctx, "H264"))
        return VIDEO_CODEC_H264;
    if (is_fourcc(ctx, "H265"))
        return VIDEO_CODEC_H265;
    return VIDEO_CODEC_NONE;
}

static int video_extra_len(const avi_file_context *ctx)
{
    return ctx->video_extra ? ctx->video_extra_len : 0;
}

static int audio_extra_len(const avi_file_context *ctx)
{
    return ctx->audio_extra ? ctx->audio_extra_len : 0;
}

static void side_name(const char *path, char *out, size_t size)
{
    snprintf(out, size, "%s%s", path, AVI_IDX_SUFFIX);
}

/* ---- what an access unit holds ---- */

typedef struct {
    int picture;   /* a slice of a picture */
    int key;       /* a picture to start from (nal_starts_decoding) */
    int vps, sps, pps;
} AuContents;

static AuContents au_contents(int codec, const uint8_t *data, int len)
{
    AuContents c = {0, 0, 0, 0, 0};
    const uint8_t *pos = data, *end = data + len;
    const uint8_t *nalu;
    int n;
    NalInfo info;
    while ((nalu = avc_next_nalu(&pos, end, &n)) != NULL) {
        const NalKind kind = nal_classify(codec, nalu, n, &info);
        c.key |= nal_starts_decoding(&info);
        switch (kind) {
        case NAL_KIND_VCL:
            c.picture = 1;
            break;
        case NAL_KIND_VPS:
            c.vps = 1;
            break;
        case NAL_KIND_SPS:
            c.sps = 1;
            break;
        case NAL_KIND_PPS:
            c.pps = 1;
            break;
        default:
            break;
        }
    }
    return c;
}

static int has_paramsets(int codec, const AuContents *c)
{
    return c->sps && c->pps && (codec != VIDEO_CODEC_H265 || c->vps);
}

/* vop_coding_type: the two bits right after the 00 00 01 B6 start code. */
int avi_mpeg4_vop_type(const uint8_t *data, int len)
{
    for (int i = 0; data && i + 4 < len; i++)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return data[i + 4] >> 6;
    return -1;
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

/* A new file, unbuffered: every write goes straight to the system, so a
 * program killed mid-recording loses nothing it had written. */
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
        return NULL;
    }
    setvbuf(f, NULL, _IONBF, 0);
    return f;
}

static void log_open_failed(const char *name)
{
    int saved = errno;
    log_print(LOG_ERR, "%s, fopen [%s] failed!!! [%s]\r\n", "avi_write_open", name, strerror(saved));
    errno = saved;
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
        side_name(ctx->path, idx, sizeof(idx));
        ctx->index_file = open_new(idx);
        if (ctx->index_file) {
            /* Held while this writer lives: avi_repair leaves the file alone. */
            flock(fileno(ctx->index_file), LOCK_EX | LOCK_NB);
            return 0;
        }
        int saved = errno;
        fclose(ctx->file);
        ctx->file = NULL;
        unlink(ctx->path);
        if (saved == EEXIST)
            continue; /* another recording still owns this side file: the name is taken */
        errno = saved;
        log_open_failed(idx);
        return -1;
    }
    errno = ENAMETOOLONG;
    log_open_failed(path);
    return -1;
}

avi_file_context *avi_write_open(const char *path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return NULL;
    }
    avi_file_context *ctx = (avi_file_context *)calloc(1, sizeof(*ctx));
    if (!ctx) {
        log_print(LOG_ERR, "%s, malloc fail!!!\r\n", __FUNCTION__);
        errno = ENOMEM;
        return NULL;
    }
    if (open_files(ctx, path) != 0) {
        int saved = errno;
        free(ctx);
        errno = saved;
        return NULL;
    }
    ctx->mutex = sys_os_create_mutex();
    if (!ctx->mutex) {
        char idx[AVI_IDX_NAME_MAX];
        side_name(ctx->path, idx, sizeof(idx));
        fclose(ctx->index_file);
        fclose(ctx->file);
        unlink(idx);
        unlink(ctx->path);
        free(ctx);
        log_print(LOG_ERR, "%s, malloc fail!!!\r\n", __FUNCTION__);
        errno = ENOMEM;
        return NULL;
    }
    return ctx;
}

/* ---- stream declarations (no lock, see header) ---- */

static void set_rate(avi_file_context *ctx, uint64_t rate, uint64_t scale)
{
    if (!media_reduce_rate(rate, scale, &ctx->rate, &ctx->scale))
        return;
    uint64_t fps = ((uint64_t)ctx->rate + ctx->scale / 2) / ctx->scale;
    ctx->fps = fps > INT_MAX ? INT_MAX : (fps == 0 ? 1 : (int)fps);
}

void avi_set_video_info(avi_file_context *ctx, int fps, int width, int height, const char *fourcc)
{
    if (!ctx)
        return;
    ctx->flags |= AVI_FLAG_VIDEO;
    if (fps > 0) {
        set_rate(ctx, (uint32_t)fps, 1);
        ctx->flags &= (uint8_t)~AVI_FLAG_CALC_FPS;
    } else {
        ctx->fps = 0;
        ctx->rate = 0;
        ctx->scale = 0;
        ctx->flags |= AVI_FLAG_CALC_FPS;
    }
    ctx->width = width;
    ctx->height = height;
    if (fourcc)
        memcpy(ctx->fourcc, fourcc, 4);
}

void avi_set_video_rate(avi_file_context *ctx, uint32_t rate, uint32_t scale)
{
    if (!ctx || rate == 0 || scale == 0)
        return;
    set_rate(ctx, rate, scale);
    ctx->flags &= (uint8_t)~AVI_FLAG_CALC_FPS;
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
    /* Frames over the span, exactly: (frames - 1) intervals in span ms. */
    set_rate(ctx, (uint64_t)(ctx->video_frames - 1) * 1000u, span);
    log_print(LOG_DBG, "%s, stime=%u, etime=%u, frames=%d, fps=%u/%u\r\n", __FUNCTION__,
              ctx->video_first_ms, ctx->video_last_ms, ctx->video_frames, ctx->rate, ctx->scale);
}

static void avi_build_video_hdr(avi_file_context *ctx)
{
    avi_calc_fps(ctx);
    uint32_t rate = ctx->rate ? ctx->rate : 25u;
    uint32_t scale = ctx->rate ? ctx->scale : 1u;
    uint8_t *p = ctx->video_stream_header;
    p = put_fourcc(p, "vids");
    p = put_fourcc(p, ctx->fourcc);
    p = put32(p, 0);      /* flags */
    p = put16(p, 0);      /* priority */
    p = put16(p, 0);      /* language */
    p = put32(p, 0);      /* initial frames */
    p = put32(p, scale);
    p = put32(p, rate);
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
    uint32_t us = 40000u;
    if (ctx->rate)
        us = (uint32_t)(((uint64_t)ctx->scale * 1000000u + ctx->rate / 2) / ctx->rate);
    p = put32(p, us);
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

static void note_error(avi_file_context *ctx, int err)
{
    if (ctx->error == 0)
        ctx->error = err ? err : EIO;
}

/* Writes everything up to and including "movi" at the start of the file
 * and leaves the position at the end of the media. Called with the mutex
 * held or while closing. 0, or -1 (the error noted). */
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
        int err = errno;
        log_print(LOG_DBG, "%s, err[%d] [%s]!!!\r\n", __FUNCTION__, err, strerror(err));
        note_error(ctx, err);
        return -1;
    }
    ctx->movi_start = (int)pos;
    if (ctx->media_end < ctx->movi_start)
        ctx->media_end = ctx->movi_start;
    /* The end of a finished file lies past its media: the index. */
    long end = ctx->file_length ? ctx->file_length : ctx->media_end;
    return fseek(f, end, SEEK_SET) == 0 ? 0 : -1;
}

int avi_update_header(avi_file_context *ctx)
{
    log_print(LOG_DBG, "%s, enter...\r\n", __FUNCTION__);
    if (!ctx)
        return -1;
    int ret = -1;
    sys_os_mutex_enter(ctx->mutex);
    if (ctx->file && ctx->error == 0 && avi_write_header(ctx) == 0)
        ret = 0;
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

/* ---- the index: in memory, and in the side file for a crash ---- */

static int add_index_entry(avi_file_context *ctx, const char *cc, uint32_t flags, uint32_t pos,
                           uint32_t len)
{
    if (ctx->index_entries == ctx->index_capacity) {
        int cap = ctx->index_capacity ? ctx->index_capacity * 2 : 1024;
        uint32_t *grown = (uint32_t *)realloc(ctx->index, (size_t)cap * 16u);
        if (!grown)
            return 0;
        ctx->index = grown;
        ctx->index_capacity = cap;
    }
    uint32_t *e = ctx->index + 4 * ctx->index_entries;
    e[0] = get32((const uint8_t *)cc);
    e[1] = flags;
    e[2] = pos;
    e[3] = len;
    ctx->index_entries++;
    return 1;
}

/* Entries [from, to) as bytes, appended to f. 1 on success. */
static int write_entries(FILE *f, const uint32_t *index, int from, int to)
{
    uint8_t block[AVI_INDEX_SYNC_ENTRIES * 16];
    while (from < to) {
        int n = to - from < AVI_INDEX_SYNC_ENTRIES ? to - from : AVI_INDEX_SYNC_ENTRIES;
        for (int i = 0; i < 4 * n; i++)
            put32(block + 4 * i, index[4 * from + i]);
        if (!avi_write_buffer_(f, block, (size_t)n * 16u))
            return 0;
        from += n;
    }
    return 1;
}

/* Copies the entries not yet in the side file there. On failure the side
 * file is cut back to whole blocks. 0, or -1 (the error noted). */
static int sync_index(avi_file_context *ctx)
{
    if (!ctx->index_file || ctx->index_synced == ctx->index_entries)
        return 0;
    if (fseek(ctx->index_file, (long)ctx->index_synced * 16, SEEK_SET) == 0 &&
        write_entries(ctx->index_file, ctx->index, ctx->index_synced, ctx->index_entries)) {
        ctx->index_synced = ctx->index_entries;
        return 0;
    }
    int err = errno;
    if (ftruncate(fileno(ctx->index_file), (off_t)ctx->index_synced * 16) != 0) {
        /* nothing more to do: the entries are still in memory */
    }
    note_error(ctx, err);
    return -1;
}

/* ---- media chunks ---- */

/* Writes one chunk (prefix and data as one payload) with its pad byte and
 * index entry; the position after it, or -1 with the file cut back to the
 * end of the last whole chunk. Caller holds the mutex. */
static long write_chunk(avi_file_context *ctx, const char *cc, const uint8_t *prefix, int prefix_len,
                        const uint8_t *data, int len, uint32_t flags)
{
    static const uint8_t zero = 0;
    FILE *f = ctx->file;
    if (!f || !ctx->index_file || ctx->error)
        return -1;
    if (ctx->media_end < ctx->movi_start)
        ctx->media_end = ctx->movi_start;
    const long pos = ctx->media_end;
    const uint32_t total = (uint32_t)prefix_len + (uint32_t)len;
    uint8_t head[8];
    memcpy(head, cc, 4);
    put32(head + 4, total);
    int ok = fseek(f, pos, SEEK_SET) == 0 && avi_write_buffer_(f, head, 8) &&
             avi_write_buffer_(f, prefix, (size_t)prefix_len) && avi_write_buffer_(f, data, (size_t)len) &&
             ((total & 1) == 0 || avi_write_buffer_(f, &zero, 1));
    if (ok && !add_index_entry(ctx, cc, flags, (uint32_t)pos, total)) {
        errno = ENOMEM;
        ok = 0;
    }
    if (!ok) {
        int err = errno;
        /* Take back the torn chunk: the file stays whole up to here. */
        if (ftruncate(fileno(f), pos) != 0 || fseek(f, pos, SEEK_SET) != 0) {
            /* the finishing step cuts the file at media_end again */
        }
        note_error(ctx, err);
        return -1;
    }
    ctx->media_end = (int)(pos + 8 + total + (total & 1));
    if (ctx->index_entries - ctx->index_synced >= AVI_INDEX_SYNC_ENTRIES && sync_index(ctx) != 0)
        return -1;
    return ctx->media_end;
}

static void log_write_failed(const avi_file_context *ctx, const char *who)
{
    log_print(LOG_DBG, "%s, [%s] err[%d] [%s]!!!\r\n", who, ctx->path, ctx->error, strerror(ctx->error));
}

static int avi_write_video_frame(avi_file_context *ctx, const uint8_t *prefix, int prefix_len,
                                 const uint8_t *data, int len, int key)
{
    long ret = write_chunk(ctx, "00dc", prefix, prefix_len, data, len, key ? AVIIF_KEYFRAME : 0);
    if (ret < 0) {
        log_write_failed(ctx, __FUNCTION__);
        return -1;
    }
    ctx->video_frames++;
    ctx->video_last_ms = sys_os_get_ms();
    if (ctx->video_first_ms == 0)
        ctx->video_first_ms = ctx->video_last_ms;
    return (int)ret;
}

int avi_write_nalu(avi_file_context *ctx, const uint8_t *vps, int vps_len, const uint8_t *sps,
                   int sps_len, const uint8_t *pps, int pps_len)
{
    if (!ctx || (ctx->flags & AVI_FLAG_PARAMSETS))
        return 0;
    int ret = 0;
    sys_os_mutex_enter(ctx->mutex);
    const int codec = h26x_codec(ctx);
    const uint8_t *sets[3] = {codec == VIDEO_CODEC_H265 ? vps : NULL, sps, pps};
    const int lens[3] = {codec == VIDEO_CODEC_H265 ? vps_len : 0, sps_len, pps_len};
    int total = 0;
    for (int i = 0; i < 3; i++)
        if (sets[i] && lens[i] > 0)
            total += lens[i];
    if (codec != VIDEO_CODEC_NONE && total > 0) {
        uint8_t *joined = (uint8_t *)malloc((size_t)total);
        if (joined) {
            int at = 0;
            for (int i = 0; i < 3; i++) {
                if (sets[i] && lens[i] > 0) {
                    memcpy(joined + at, sets[i], (size_t)lens[i]);
                    at += lens[i];
                }
            }
            free(ctx->paramsets);
            ctx->paramsets = joined;
            ctx->paramsets_len = total;
            ctx->flags |= AVI_FLAG_PARAMSETS;
            ret = 1;
        }
    }
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

/* Holds a unit without a picture for the next picture's chunk. */
static void hold_pending(avi_file_context *ctx, const uint8_t *data, int len)
{
    if (len <= 0 || ctx->pending_len + len > AVI_PENDING_MAX)
        return;
    if (ctx->pending_len + len > ctx->pending_size) {
        int size = ctx->pending_size ? ctx->pending_size : 4096;
        while (size < ctx->pending_len + len)
            size *= 2;
        uint8_t *grown = (uint8_t *)realloc(ctx->pending, (size_t)size);
        if (!grown)
            return;
        ctx->pending = grown;
        ctx->pending_size = size;
    }
    memcpy(ctx->pending + ctx->pending_len, data, (size_t)len);
    ctx->pending_len += len;
}

/* H.264 and H.265 alike: nothing before the first key frame that has
 * parameter sets, which then travel inside its chunk. */
static int write_h26x(avi_file_context *ctx, const uint8_t *data, int len, int key, const char *who)
{
    const int codec = h26x_codec(ctx);
    AuContents c = au_contents(codec, data, len);
    if (!c.picture) {
        /* Parameter sets or SEI alone: they belong to the next picture. */
        hold_pending(ctx, data, len);
        return 0;
    }
    key = key || c.key;
    const uint8_t *prefix = ctx->pending;
    int prefix_len = ctx->pending_len;
    if (!(ctx->state & AVI_STATE_KEYFRAME)) {
        if (!key) {
            ctx->pending_len = 0; /* went with the picture that was dropped */
            return 0;
        }
        AuContents p = au_contents(codec, ctx->pending, ctx->pending_len);
        if (!has_paramsets(codec, &c)) {
            if (has_paramsets(codec, &p)) {
                /* held parameter sets */
            } else if (ctx->paramsets_len > 0) {
                prefix = ctx->paramsets;
                prefix_len = ctx->paramsets_len;
            } else {
                return 0; /* nothing could decode it */
            }
        }
    }
    int ret = avi_write_video_frame(ctx, prefix, prefix_len, data, len, key);
    ctx->pending_len = 0;
    if (ret < 0) {
        log_print(LOG_DBG, "%s, avi_write_video_frame failed\r\n", who);
        return -1;
    }
    ctx->state |= AVI_STATE_KEYFRAME;
    return ret;
}

int avi_write_video(avi_file_context *ctx, const uint8_t *data, int len, int key)
{
    if (!ctx || !data || len < 0)
        return -1;
    int ret;
    sys_os_mutex_enter(ctx->mutex);
    if (!ctx->file || ctx->error) {
        ret = -1;
    } else {
        if (ctx->fps == 0)
            avi_calc_fps(ctx);
        if (is_fourcc(ctx, "H264"))
            ret = write_h26x(ctx, data, len, key, "avi_write_h264");
        else if (is_fourcc(ctx, "H265"))
            ret = write_h26x(ctx, data, len, key, "avi_write_h265");
        else
            ret = avi_write_video_frame(ctx, NULL, 0, data, len, key);
        if (ret > 0 && !is_fourcc(ctx, "H264") && !is_fourcc(ctx, "H265"))
            ctx->state |= AVI_STATE_KEYFRAME;
    }
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

int avi_write_video_skip(avi_file_context *ctx)
{
    if (!ctx)
        return -1;
    int ret;
    sys_os_mutex_enter(ctx->mutex);
    if (!ctx->file || ctx->error)
        ret = -1;
    else if (!(ctx->state & AVI_STATE_KEYFRAME))
        ret = 0;
    else
        ret = avi_write_video_frame(ctx, NULL, 0, NULL, 0, 0);
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

int avi_write_audio(avi_file_context *ctx, const uint8_t *data, int len)
{
    if (!ctx || !data || len < 0)
        return -1;
    int ret;
    sys_os_mutex_enter(ctx->mutex);
    if (!ctx->file || ctx->error) {
        sys_os_mutex_leave(ctx->mutex);
        return -1;
    }
    if ((ctx->flags & AVI_FLAG_VIDEO) && h26x_codec(ctx) != VIDEO_CODEC_NONE &&
        !(ctx->state & AVI_STATE_KEYFRAME)) {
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
    long pos = write_chunk(ctx, "01wb", NULL, 0, data, len, AVIIF_KEYFRAME);
    if (pos < 0) {
        log_write_failed(ctx, __FUNCTION__);
        ret = -1;
    } else {
        ctx->audio_chunks++;
        ctx->audio_bytes += len;
        ctx->audio_last_ms = sys_os_get_ms();
        if (ctx->audio_first_ms == 0)
            ctx->audio_first_ms = ctx->audio_last_ms;
        ret = (int)pos;
    }
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

int avi_flush(avi_file_context *ctx, int sync)
{
    if (!ctx)
        return -1;
    int ret = -1;
    sys_os_mutex_enter(ctx->mutex);
    if (ctx->file && ctx->error == 0 && sync_index(ctx) == 0) {
        ret = 0;
        if (sync && (fdatasync(fileno(ctx->file)) != 0 || fdatasync(fileno(ctx->index_file)) != 0)) {
            /* EINVAL: a file that cannot be synced (a pipe, some FUSE mounts) */
            if (errno != EINVAL && errno != EROFS) {
                note_error(ctx, errno);
                ret = -1;
            }
        }
    }
    sys_os_mutex_leave(ctx->mutex);
    return ret;
}

/* ---- finishing ---- */

static int room_error(int err)
{
    return err == ENOSPC || err == EFBIG || err == EDQUOT;
}

/* Gives up trailing chunks until at least need bytes are free behind the
 * last one kept. 0 when nothing is left to give up. */
static int drop_trailing_chunks(avi_file_context *ctx, long need)
{
    long freed = 0;
    int dropped = 0;
    while (ctx->index_entries > 0 && freed < need) {
        const uint32_t *e = ctx->index + 4 * (ctx->index_entries - 1);
        const uint32_t size = e[3];
        if (e[0] == get32((const uint8_t *)"00dc")) {
            ctx->video_frames--;
        } else {
            ctx->audio_chunks--;
            ctx->audio_bytes -= (int)size;
        }
        freed += 8 + (long)size + (long)(size & 1) + 16;
        ctx->media_end = (int)e[2];
        ctx->index_entries--;
        dropped++;
    }
    if (ctx->index_synced > ctx->index_entries)
        ctx->index_synced = ctx->index_entries;
    if (dropped)
        log_print(LOG_WARN, "%s, [%s] %d chunks given up to make room for the index\r\n",
                  "avi_end", ctx->path, dropped);
    return dropped;
}

/* Appends the index from memory behind the media and rewrites the header
 * with the real sizes. 0, or the errno of the failure. */
static int write_tail(avi_file_context *ctx)
{
    FILE *f = ctx->file;
    ctx->movi_end = ctx->media_end;
    ctx->file_length = 0;
    if (ftruncate(fileno(f), ctx->media_end) != 0 || fseek(f, ctx->media_end, SEEK_SET) != 0)
        return errno ? errno : EIO;
    if (!avi_write_fourcc_(f, "idx1") || !avi_write_uint32_(f, (uint32_t)ctx->index_entries * 16u) ||
        !write_entries(f, ctx->index, 0, ctx->index_entries))
        return errno ? errno : EIO;
    long end = ftell(f);
    if (end < 0)
        return errno ? errno : EIO;
    ctx->file_length = (int)end;
    int saved_error = ctx->error;
    ctx->error = 0;
    int ok = avi_write_header(ctx) == 0;
    int err = ok ? 0 : (ctx->error ? ctx->error : EIO);
    ctx->error = saved_error;
    if (!ok) {
        ctx->file_length = 0;
        return err;
    }
    if (fdatasync(fileno(f)) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

static void avi_free_idx(avi_file_context *ctx)
{
    close_file(&ctx->index_file);
    free(ctx->index);
    ctx->index = NULL;
    ctx->index_entries = 0;
    ctx->index_capacity = 0;
    ctx->index_synced = 0;
}

/* 0 when the file was finished (side file removed), else -1 (side file
 * kept for avi_repair). */
static int avi_end(avi_file_context *ctx)
{
    if (!ctx->file) {
        avi_free_idx(ctx);
        return -1;
    }
    /* A unit held for a picture that never came has nowhere to go. */
    ctx->pending_len = 0;
    int err = 0;
    for (int attempt = 0; attempt < AVI_FINISH_TRIES; attempt++) {
        err = write_tail(ctx);
        if (err == 0 || !room_error(err))
            break;
        /* A full disk or a file size limit: the side file's copy of the
         * entries goes first (memory has them all), then trailing chunks
         * until the index fits. */
        if (attempt == 0 && ctx->index_file && ftruncate(fileno(ctx->index_file), 0) == 0) {
            ctx->index_synced = 0;
            continue;
        }
        if (!drop_trailing_chunks(ctx, (long)ctx->index_entries * 16 + 8 + ((long)AVI_ROOM_SLACK << attempt)))
            break;
    }
    int ret = -1;
    if (err == 0) {
        char idx[AVI_IDX_NAME_MAX];
        side_name(ctx->path, idx, sizeof(idx));
        close_file(&ctx->index_file);
        unlink(idx);
        ret = 0;
    } else {
        log_print(LOG_ERR, "%s, cannot finish [%s] err[%d] [%s]!!!\r\n", __FUNCTION__, ctx->path, err,
                  strerror(err));
        note_error(ctx, err);
        /* What the side file needs for a later repair. */
        if (ctx->index_file) {
            ctx->index_synced = 0;
            sync_index(ctx);
        }
    }
    if (fclose(ctx->file) != 0 && ret == 0)
        log_print(LOG_ERR, "%s, close [%s] err[%d] [%s]!!!\r\n", __FUNCTION__, ctx->path, errno,
                  strerror(errno));
    ctx->file = NULL;
    avi_free_idx(ctx);
    return ret;
}

int avi_write_close(avi_file_context *ctx)
{
    if (!ctx)
        return 0;
    sys_os_mutex_enter(ctx->mutex);
    int ret = avi_end(ctx);
    avi_free_idx(ctx);
    free(ctx->video_extra);
    free(ctx->audio_extra);
    free(ctx->paramsets);
    free(ctx->pending);
    sys_os_mutex_leave(ctx->mutex);
    sys_os_destroy_sig_mutex(ctx->mutex);
    free(ctx);
    return ret;
}

/* ---- getters (no lock) ---- */

int avi_get_error(avi_file_context *ctx)
{
    return ctx ? ctx->error : 0;
}

uint64_t avi_get_file_length(avi_file_context *ctx)
{
    if (!ctx || !ctx->file)
        return 0;
    return ctx->media_end > 0 ? (uint64_t)ctx->media_end : 0;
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

/* ---- repair of a file whose writer died ---- */

typedef struct {
    int fd;
    off_t size;
    off_t movi_list;      /* position of the media list's "LIST" */
    off_t movi_start;     /* right after "movi" */
    off_t avih_frames;    /* file positions of the fields to complete; 0 = none */
    off_t video_length;
    off_t audio_length;
    off_t audio_avg_bytes;
    char fourcc[4];
    uint32_t video_rate, video_scale;
    int audio_aac;
    uint32_t audio_rate;
    uint32_t audio_block;
} RepairFile;

/* Reads or writes len bytes at pos, whatever the system splits them into.
 * 1 on success. */
static int transfer_at(int fd, off_t pos, uint8_t *p, size_t len, int writing)
{
    while (len > 0) {
        ssize_t n = writing ? pwrite(fd, p, len, pos) : pread(fd, p, len, pos);
        if (n <= 0)
            return 0;
        p += n;
        pos += n;
        len -= (size_t)n;
    }
    return 1;
}

static int read_at(int fd, off_t pos, void *buf, size_t len)
{
    return transfer_at(fd, pos, (uint8_t *)buf, len, 0);
}

static int write_at(int fd, off_t pos, const void *buf, size_t len)
{
    return transfer_at(fd, pos, (uint8_t *)(uintptr_t)buf, len, 1);
}

static int write32_at(int fd, off_t pos, uint32_t v)
{
    uint8_t b[4];
    put32(b, v);
    return write_at(fd, pos, b, 4);
}

/* Finds the header fields and the media list. 1 when the file has both. */
static int parse_header(RepairFile *r)
{
    uint8_t b[12];
    if (!read_at(r->fd, 0, b, 12) || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "AVI ", 4) != 0)
        return 0;
    off_t pos = 12;
    while (pos + 12 <= r->size) {
        if (!read_at(r->fd, pos, b, 12))
            return 0;
        uint32_t size = get32(b + 4);
        if (memcmp(b, "LIST", 4) == 0 && memcmp(b + 8, "movi", 4) == 0) {
            r->movi_list = pos;
            r->movi_start = pos + 12;
            return 1;
        }
        if (memcmp(b, "LIST", 4) == 0 && memcmp(b + 8, "hdrl", 4) == 0) {
            off_t end = pos + 8 + size, p = pos + 12;
            const char *stream = NULL;
            while (p + 8 <= end && p + 8 <= r->size) {
                uint8_t c[8];
                if (!read_at(r->fd, p, c, 8))
                    return 0;
                uint32_t csize = get32(c + 4);
                if (memcmp(c, "LIST", 4) == 0) {
                    p += 12; /* into the stream list */
                    continue;
                }
                uint8_t payload[56];
                size_t want = csize < sizeof(payload) ? csize : sizeof(payload);
                if (!read_at(r->fd, p + 8, payload, want))
                    return 0;
                if (memcmp(c, "avih", 4) == 0 && csize >= 56) {
                    r->avih_frames = p + 8 + 16;
                } else if (memcmp(c, "strh", 4) == 0 && csize >= 56) {
                    if (memcmp(payload, "vids", 4) == 0) {
                        stream = "vids";
                        memcpy(r->fourcc, payload + 4, 4);
                        r->video_scale = get32(payload + 20);
                        r->video_rate = get32(payload + 24);
                        r->video_length = p + 8 + 32;
                    } else if (memcmp(payload, "auds", 4) == 0) {
                        stream = "auds";
                        r->audio_rate = get32(payload + 24);
                        r->audio_length = p + 8 + 32;
                    } else {
                        stream = NULL;
                    }
                } else if (memcmp(c, "strf", 4) == 0 && stream && strcmp(stream, "auds") == 0 && csize >= 16) {
                    r->audio_aac = get16(payload) == AVI_FORMAT_TAG_AAC;
                    r->audio_block = get16(payload + 12);
                    r->audio_avg_bytes = p + 8 + 8;
                }
                p += 8 + (off_t)csize + (csize & 1);
            }
        }
        pos += 8 + (off_t)size + (size & 1);
    }
    return 0;
}

/* Whether a recovered video chunk is a key frame, from its content. */
static int chunk_is_key(const RepairFile *r, const uint8_t *data, int len)
{
    if (memcmp(r->fourcc, "H264", 4) == 0)
        return avc_is_key_frame(data, len, VIDEO_CODEC_H264);
    if (memcmp(r->fourcc, "H265", 4) == 0)
        return avc_is_key_frame(data, len, VIDEO_CODEC_H265);
    if (memcmp(r->fourcc, "MP4V", 4) == 0)
        return avi_mpeg4_vop_type(data, len) == 0;
    return 1;
}

static int is_media_id(const uint8_t *id)
{
    return memcmp(id, "00dc", 4) == 0 || memcmp(id, "01wb", 4) == 0;
}

/* The index being rebuilt, four words a chunk as idx1 holds them (id,
 * flags, position, size), and the sound bytes it lists. */
typedef struct {
    uint32_t *e;
    int count, capacity;
    uint64_t audio_bytes;
} RepairIndex;

static int index_add(RepairIndex *x, const uint8_t *id, uint32_t flags, off_t pos, uint32_t size)
{
    if (x->count == x->capacity) {
        int capacity = x->capacity ? x->capacity * 2 : 1024;
        uint32_t *grown = (uint32_t *)realloc(x->e, (size_t)capacity * 16u);
        if (!grown)
            return 0;
        x->e = grown;
        x->capacity = capacity;
    }
    uint32_t *e = x->e + 4 * x->count++;
    e[0] = get32(id);
    e[1] = flags;
    e[2] = (uint32_t)pos;
    e[3] = size;
    return 1;
}

/* Opens the side file, locked against a live writer, and the recording
 * with its header read. 1 when both are open; 0 when a writer holds the
 * side file; -1 otherwise (errno set), with nothing left open. */
static int repair_open(const char *path, char *idx, size_t idx_size, int *xfd, RepairFile *r)
{
    if (!path || strlen(path) >= AVI_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    side_name(path, idx, idx_size);
    *xfd = open(idx, O_RDWR | O_CLOEXEC);
    if (*xfd < 0)
        return -1;
    if (flock(*xfd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        close(*xfd);
        errno = saved;
        return saved == EWOULDBLOCK ? 0 : -1;
    }
    memset(r, 0, sizeof(*r));
    r->fd = open(path, O_RDWR | O_CLOEXEC);
    struct stat st;
    if (r->fd < 0 || fstat(r->fd, &st) != 0) {
        const int saved = errno;
        if (r->fd >= 0)
            close(r->fd);
        if (saved == ENOENT)
            unlink(idx); /* a side file without its recording is of no use */
        close(*xfd);
        errno = saved;
        return -1;
    }
    r->size = st.st_size;
    if (!parse_header(r)) {
        /* Killed before its header was out: nothing was recorded. */
        close(r->fd);
        close(*xfd);
        errno = EINVAL;
        return -1;
    }
    return 1;
}

/* The side file's whole entries; NULL when it has none or cannot be read. */
static uint8_t *read_side(int xfd, size_t *len)
{
    struct stat xst;
    *len = 0;
    if (fstat(xfd, &xst) != 0 || xst.st_size < 16)
        return NULL;
    const size_t n = (size_t)xst.st_size / 16 * 16;
    uint8_t *side = (uint8_t *)malloc(n);
    if (side && !read_at(xfd, 0, side, n)) {
        free(side);
        return NULL;
    }
    *len = side ? n : 0;
    return side;
}

/* The flags of a chunk the side file did not list, from its content: 1
 * when found, 0 when the chunk cannot be read (the media end there), -1
 * when out of memory. buf grows to the largest chunk read. */
static int content_flags(const RepairFile *r, const uint8_t *head, off_t pos, uint32_t size,
                         uint8_t **buf, size_t *buf_size, uint32_t *flags)
{
    if (memcmp(head, "01wb", 4) == 0) {
        *flags = AVIIF_KEYFRAME;
        return 1;
    }
    if (size > *buf_size) {
        uint8_t *grown = (uint8_t *)realloc(*buf, size);
        if (!grown)
            return -1;
        *buf = grown;
        *buf_size = size;
    }
    if (size > 0 && !read_at(r->fd, pos + 8, *buf, size))
        return 0;
    /* an empty chunk is a picture's time without a picture */
    *flags = size > 0 && chunk_is_key(r, *buf, (int)size) ? AVIIF_KEYFRAME : 0;
    return 1;
}

/* Walks the media list from its start and indexes every whole chunk, with
 * the side file's flags while its entries agree with the file and from the
 * chunk's content after that. Returns the media end, right after the last
 * whole chunk, or -1 when out of memory. */
static off_t scan_chunks(const RepairFile *r, const uint8_t *side, size_t side_len, RepairIndex *x,
                         avi_repair_report *rep)
{
    off_t pos = r->movi_start;
    size_t at = 0;
    uint8_t *buf = NULL;
    size_t buf_size = 0;
    int ok = 1;
    for (;;) {
        uint8_t head[8];
        if (pos + 8 > r->size || !read_at(r->fd, pos, head, 8) || !is_media_id(head))
            break;
        uint32_t size = get32(head + 4);
        off_t next = pos + 8 + size + (size & 1);
        if (pos + 8 + (off_t)size > r->size || next > (off_t)0x7FFFFFFF)
            break;
        uint32_t flags = 0;
        if (side && at + 16 <= side_len && get32(side + at + 8) == (uint32_t)pos &&
            memcmp(side + at, head, 4) == 0 && get32(side + at + 12) == size) {
            flags = get32(side + at + 4);
            at += 16;
        } else {
            at = side_len; /* past what the side file knew */
            const int got = content_flags(r, head, pos, size, &buf, &buf_size, &flags);
            if (got <= 0) {
                ok = got == 0;
                break;
            }
        }
        if (!index_add(x, head, flags, pos, size)) {
            ok = 0;
            break;
        }
        if (memcmp(head, "00dc", 4) == 0) {
            rep->video_frames++;
        } else {
            rep->audio_chunks++;
            x->audio_bytes += size;
        }
        pos = next;
    }
    free(buf);
    return ok ? pos : -1;
}

/* Sound length in the stream header's units: AAC counts frames, PCM
 * blocks. */
static uint32_t repaired_audio_length(const RepairFile *r, const avi_repair_report *rep, uint64_t bytes)
{
    return r->audio_aac ? (uint32_t)rep->audio_chunks : (uint32_t)(bytes / (r->audio_block ? r->audio_block : 1));
}

/* Cuts the file after its last whole chunk (a pad byte lost with the
 * program is written again), appends the index and completes the
 * header's sizes and counts, synced to disk. 1 on success. */
static int write_repaired(const RepairFile *r, const RepairIndex *x, off_t media_end, const avi_repair_report *rep)
{
    int written = ftruncate(r->fd, media_end) == 0;
    if (written && x->count > 0 && (x->e[4 * (x->count - 1) + 3] & 1))
        written = write_at(r->fd, media_end - 1, "", 1);
    uint8_t hdr[8];
    memcpy(hdr, "idx1", 4);
    put32(hdr + 4, (uint32_t)x->count * 16u);
    written = written && write_at(r->fd, media_end, hdr, 8);
    off_t at_out = media_end + 8;
    for (int i = 0; written && i < x->count; i += AVI_INDEX_SYNC_ENTRIES) {
        uint8_t block[AVI_INDEX_SYNC_ENTRIES * 16];
        int n = x->count - i < AVI_INDEX_SYNC_ENTRIES ? x->count - i : AVI_INDEX_SYNC_ENTRIES;
        for (int w = 0; w < 4 * n; w++)
            put32(block + 4 * w, x->e[4 * i + w]);
        written = write_at(r->fd, at_out, block, (size_t)n * 16u);
        at_out += n * 16;
    }
    const off_t file_length = at_out;
    written = written && write32_at(r->fd, 4, (uint32_t)(file_length - 8));
    written = written && write32_at(r->fd, r->movi_list + 4, (uint32_t)(media_end - r->movi_start + 4));
    if (r->avih_frames)
        written = written && write32_at(r->fd, r->avih_frames, (uint32_t)rep->video_frames);
    if (r->video_length)
        written = written && write32_at(r->fd, r->video_length, (uint32_t)rep->video_frames);
    if (r->audio_length)
        written = written && write32_at(r->fd, r->audio_length, repaired_audio_length(r, rep, x->audio_bytes));
    return written && fdatasync(r->fd) == 0;
}

/* The longer of the two streams, by the header's rates. */
static uint32_t repaired_duration_ms(const RepairFile *r, const avi_repair_report *rep, uint64_t audio_bytes)
{
    uint64_t video_ms = 0, audio_ms = 0;
    if (r->video_rate)
        video_ms = (uint64_t)rep->video_frames * r->video_scale * 1000u / r->video_rate;
    if (r->audio_rate) {
        uint64_t samples = r->audio_aac ? (uint64_t)rep->audio_chunks * 1024u
                                        : repaired_audio_length(r, rep, audio_bytes);
        audio_ms = samples * 1000u / r->audio_rate;
    }
    return (uint32_t)(video_ms > audio_ms ? video_ms : audio_ms);
}

int avi_repair(const char *path, avi_repair_report *report)
{
    char idx[AVI_IDX_NAME_MAX];
    int xfd = -1;
    RepairFile r;
    const int opened = repair_open(path, idx, sizeof(idx), &xfd, &r);
    if (opened <= 0)
        return opened;
    avi_repair_report rep;
    memset(&rep, 0, sizeof(rep));
    RepairIndex x;
    memset(&x, 0, sizeof(x));
    size_t side_len = 0;
    uint8_t *side = read_side(xfd, &side_len);
    const off_t media_end = scan_chunks(&r, side, side_len, &x, &rep);
    free(side);
    if (media_end < 0) {
        free(x.e);
        close(r.fd);
        close(xfd);
        errno = ENOMEM;
        return -1;
    }
    rep.chunks = x.count;
    rep.dropped_bytes = r.size > media_end ? (int)(r.size - media_end) : 0;
    const int written = write_repaired(&r, &x, media_end, &rep);
    const int saved = errno;
    free(x.e);
    close(r.fd);
    if (!written) {
        close(xfd);
        errno = saved;
        return -1;
    }
    unlink(idx);
    close(xfd);
    rep.duration_ms = repaired_duration_ms(&r, &rep, x.audio_bytes);
    if (report)
        *report = rep;
    return 1;
}
