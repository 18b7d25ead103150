/* Picture size from stream headers; see media_parse.h. */
#include "media_parse.h"

#include <stddef.h>

#include "h264_util.h"
#include "h265_util.h"
#include "media_bits.h"
#include "media_codec.h"
#include "media_util.h"
#include "nal_unit.h"
#include "sys_log.h"

/* Reads picture size, frame rate and reorder depth out of stream headers. The avc_parse_*
   functions check their arguments and choose by codec: H.264 and H.265 walk the start codes to an
   SPS, MPEG-4 reads the video object layer bit by bit, and Motion JPEG steps from marker to
   marker. Parsed records live on the stack of each call, and outputs are written only after a
   header is accepted. Rates pass through set_rate for the range check and reduction. This helper
   expects a unit that begins with a start code, as avc_next_nalu returns it. */
static int sc_len_at(const uint8_t *nalu)
{
    return nalu[2] == 1 ? 3 : 4;
}

/* What the first SPS of data says; 0 when there is none or it is damaged. */
static int h264_sps(const uint8_t *data, int len, H264SpsInfo *info)
{
    const uint8_t *pos = data;
    const uint8_t *nalu;
    int n;
    while ((nalu = avc_next_nalu(&pos, data + len, &n)) != NULL) {
        if (nal_classify(VIDEO_CODEC_H264, nalu, n, NULL) != NAL_KIND_SPS)
            continue;
        /* The first SPS decides; a damaged one gives nothing. */
        int hdr = sc_len_at(nalu) + 1;
        /* hdr spans the start code and the one-byte NAL header, and the parser gets what follows.
           The n > hdr test turns away a unit with nothing behind its header. */
        h264_parser_init(info);
        return n > hdr && h264_parser_parse(info, nalu + hdr, n - hdr) == 0;
    }
    return 0;
}

/* What the first SPS of data that parses says. */
static int h265_sps(const uint8_t *data, int len, H265SpsInfo *info)
{
    const uint8_t *pos = data;
    const uint8_t *nalu;
    int n;
    while ((nalu = avc_next_nalu(&pos, data + len, &n)) != NULL) {
        if (nal_classify(VIDEO_CODEC_H265, nalu, n, NULL) != NAL_KIND_SPS)
            continue;
        /* Only the start code is removed here, because h265_parser_parse skips the two-byte NAL
           header itself. */
        int sc = sc_len_at(nalu);
        /* Cleared for each candidate, since a failed parse may leave fields of the previous SPS
           behind. */
        h265_parser_init(info);
        if (h265_parser_parse(info, nalu + sc, n - sc) == 0)
            return 1;
    }
    return 0;
}

static int parse_h264(const uint8_t *data, int len, int *width, int *height)
{
    H264SpsInfo info;
    if (!h264_sps(data, len, &info))
        return 0;
    *width = info.width;
    *height = info.height;
    log_print(LOG_INFO, "%s, H264 width[%d],height[%d]\r\n", "avc_parse_video_size", *width, *height);
    return 1;
}

static int parse_h265(const uint8_t *data, int len, int *width, int *height)
{
    H265SpsInfo info;
    if (!h265_sps(data, len, &info))
        return 0;
    h265_sps_picture_size(&info, width, height);
    log_print(LOG_INFO, "%s, H265 width[%d],height[%d]\r\n", "avc_parse_video_size", *width, *height);
    return 1;
}

static int be16(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

static int parse_mjpeg(const uint8_t *data, int len, int *width, int *height)
{
    int off = 0;
    /* Nine bytes reach the end of the width in a frame header: marker 2, length 2, precision 1,
       height 2, width 2. */
    while (len - off >= 9 && data[off] == 0xFF) {
        uint8_t marker = data[off + 1];
        if (marker == 0xC0) {
            *height = be16(data + off + 5);
            *width = be16(data + off + 7);
            log_print(LOG_INFO, "%s, MJPEG width[%d],height[%d]\r\n", "avc_parse_video_size",
                      *width, *height);
            return 1;
        }
        /* The start of image marker has no length field. Other segments count their two length
           bytes but not the marker, so a length of 16 moves off by 18. */
        if (marker == 0xD8)
            off += 2;
        else
            off += 2 + be16(data + off + 2);
    }
    return 0;
}

static int is_vol_start(const uint8_t *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0x20 && p[3] <= 0x2F;
}

/* Finds the last video object layer header of the first run of them:
 * [*hdr, *hdr + *hdr_len), up to the next start code of another kind. */
static int find_vol_header(const uint8_t *data, int len, const uint8_t **hdr, int *hdr_len)
{
    int start = -1;
    /* The bound keeps the fourth byte, which is_vol_start reads, inside the data. */
    for (int i = 0; i + 4 <= len; i++) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (is_vol_start(data + i)) {
            /* A further layer header in the run overwrites start, which is how the last one wins. */
            start = i + 4;
            /* Together with the loop's i++ this passes the whole four-byte code. */
            i += 3;
        } else if (start >= 0) {
            *hdr = data + start;
            *hdr_len = i - start;
            return 1;
        }
    }
    if (start < 0)
        return 0;
    *hdr = data + start;
    *hdr_len = len - start;
    return 1;
}

static void skip_vol_control(BitReader *br)
{
    if (!bits_read1(br)) /* vol_control_parameters */
        return;
    bits_read(br, 2); /* chroma_format */
    bits_read1(br);   /* low_delay */
    /* The block is 79 bits with its marker bits, skipped in one go. */
    if (bits_read1(br)) /* vbv_parameters */
        bits_skip(br, 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
}

/* Width of the field that holds values up to v, at least 1: 24 needs 5 bits, 29999 needs 15, and 0
   still takes 1. */
static int bits_for(uint32_t v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n > 0 ? n : 1;
}

typedef struct {
    int width, height;
    uint32_t resolution;   /* vop_time_increment_resolution */
    uint32_t increment;    /* fixed_vop_time_increment; 0 without a fixed rate */
} VolInfo;

/* The video object layer header of data as far as the picture size; 0 when
 * there is none, it is cut short or its shape is not rectangular. */
static int read_vol(const uint8_t *data, int len, VolInfo *vol)
{
    const uint8_t *hdr;
    int hdr_len;
    if (!find_vol_header(data, len, &hdr, &hdr_len))
        return 0;
    BitReader br;
    bits_init(&br, hdr, hdr_len);
    bits_read1(&br);    /* random_accessible_vol */
    bits_read(&br, 8);  /* video_object_type_indication */
    int has_id = (int)bits_read1(&br);
    int verid = 0;
    if (has_id) {
        verid = (int)bits_read(&br, 4);
        bits_read(&br, 3); /* video_object_layer_priority */
    }
    if (bits_read(&br, 4) == 15) /* aspect_ratio_info: extended PAR */
        bits_skip(&br, 16);
    skip_vol_control(&br);
    uint32_t shape = bits_read(&br, 2);
    if (shape == 3 && (!has_id || verid != 1))
        bits_skip(&br, 4); /* video_object_layer_shape_extension */
    bits_read1(&br); /* marker */
    vol->resolution = bits_read(&br, 16);
    vol->increment = 0;
    bits_read1(&br); /* marker */
    if (bits_read1(&br)) { /* fixed_vop_rate */
        if (vol->resolution == 0)
            return 0; /* forbidden value: the increment width is undefined */
        /* The increment is coded in as many bits as resolution - 1 needs: a resolution of 25 gives
           a 5-bit field. */
        vol->increment = bits_read(&br, bits_for(vol->resolution - 1));
    }
    /* Width and height follow at this point only for the rectangular shape, 0. */
    if (shape != 0)
        return 0;
    bits_read1(&br); /* marker */
    vol->width = (int)bits_read(&br, 13);
    bits_read1(&br); /* marker */
    vol->height = (int)bits_read(&br, 13);
    /* A header that ends early reads as zeros, so the values count only if the reader never ran
       out. */
    return bits_ok(&br);
}

static int parse_mpeg4(const uint8_t *data, int len, int *width, int *height)
{
    VolInfo vol;
    if (!read_vol(data, len, &vol))
        return 0;
    *width = vol.width;
    *height = vol.height;
    log_print(LOG_INFO, "%s, MPEG4 width[%d],height[%d]\r\n", "avc_parse_video_size", vol.width,
              vol.height);
    return 1;
}

int avc_parse_video_size(int codec, const uint8_t *data, int len, int *width, int *height)
{
    if (!data || len <= 4 || !width || !height)
        return 0;
    switch (codec) {
    case VIDEO_CODEC_H264:
        return parse_h264(data, len, width, height);
    case VIDEO_CODEC_H265:
        return parse_h265(data, len, width, height);
    case VIDEO_CODEC_MJPEG:
        return parse_mjpeg(data, len, width, height);
    case VIDEO_CODEC_MP4:
        return parse_mpeg4(data, len, width, height);
    default:
        return 0;
    }
}

int media_reduce_rate(uint64_t num, uint64_t den, uint32_t *rate, uint32_t *scale)
{
    /* Halving both keeps the ratio nearly the same, at the cost of the lowest bits. */
    while (num > UINT32_MAX || den > UINT32_MAX) {
        num >>= 1;
        den >>= 1;
    }
    /* Tested after the shifts, as they can bring the smaller value to 0: 2^33 over 1 becomes 2^31
       over 0. */
    if (num == 0 || den == 0)
        return 0;
    uint32_t a = (uint32_t)num, b = (uint32_t)den;
    /* Euclid's algorithm leaves the greatest common divisor in a: 30000 and 1000 give 1000, so the
       result is 30 / 1. */
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    *rate = (uint32_t)num / a;
    *scale = (uint32_t)den / a;
    return 1;
}

/* Frames a second num / den, reduced; 0 outside 1 .. 300. */
static int set_rate(uint64_t num, uint64_t den, uint32_t *rate, uint32_t *scale)
{
    /* Zeros arrive here when a header states no timing or no fixed rate. Comparing by
       multiplication avoids the rounding of a division. */
    if (num == 0 || den == 0 || num < den || num > 300 * den)
        return 0;
    return media_reduce_rate(num, den, rate, scale);
}

int avc_parse_frame_rate(int codec, const uint8_t *data, int len, uint32_t *rate, uint32_t *scale)
{
    if (!data || len <= 4 || !rate || !scale)
        return 0;
    if (codec == VIDEO_CODEC_H264) {
        /* A tick is a field: a frame lasts two. Of an interlaced stream a
         * picture may be one field or both, which only the time stamps
         * tell. */
        H264SpsInfo info;
        /* With a time scale of 50 and 1 unit per tick this is 50 / 2 = 25 frames a second. The
           2ull makes the product 64 bits wide, so doubling cannot wrap. */
        return h264_sps(data, len, &info) && info.frame_mbs_only_flag &&
               set_rate(info.time_scale, 2ull * info.num_units_in_tick, rate, scale);
    }
    if (codec == VIDEO_CODEC_H265) {
        H265SpsInfo info;
        /* A tick here is a whole picture, so nothing is doubled: 25 over 1 is already 25 frames a
           second. */
        return h265_sps(data, len, &info) && set_rate(info.time_scale, info.num_units_in_tick, rate, scale);
    }
    if (codec == VIDEO_CODEC_MP4) {
        VolInfo vol;
        /* A resolution of 30000 with an increment of 1001 gives 30000 / 1001; without a fixed rate
           the increment is 0 and set_rate refuses it. */
        return read_vol(data, len, &vol) && set_rate(vol.resolution, vol.increment, rate, scale);
    }
    return 0;
}

int avc_parse_reorder(int codec, const uint8_t *data, int len)
{
    if (!data || len <= 4)
        return -1;
    if (codec == VIDEO_CODEC_H264) {
        H264SpsInfo info;
        /* && binds tighter than ?:, so both conditions guard the value. The -1 keeps "not stated"
           apart from a stated depth of 0. */
        return h264_sps(data, len, &info) && info.reorder_stated ? (int)info.max_num_reorder_frames : -1;
    }
    if (codec == VIDEO_CODEC_H265) {
        H265SpsInfo info;
        return h265_sps(data, len, &info) && info.reorder_stated ? info.sps_max_num_reorder_pics : -1;
    }
    return -1;
}
