/* Picture size from stream headers; see media_parse.h. */
#include "media_parse.h"

#include <stddef.h>

#include "h264_util.h"
#include "h265_util.h"
#include "media_bits.h"
#include "media_codec.h"
#include "media_util.h"
#include "sys_log.h"

static int sc_len_at(const uint8_t *nalu)
{
    return nalu[2] == 1 ? 3 : 4;
}

static int parse_h264(const uint8_t *data, int len, int *width, int *height)
{
    const uint8_t *pos = data;
    const uint8_t *nalu;
    int n;
    while ((nalu = avc_next_nalu(&pos, data + len, &n)) != NULL) {
        if (avc_h264_nalu_type(nalu, n) != 7)
            continue;
        /* The first SPS decides; a damaged one gives no size. */
        int hdr = sc_len_at(nalu) + 1;
        H264SpsInfo info;
        h264_parser_init(&info);
        if (n <= hdr || h264_parser_parse(&info, nalu + hdr, n - hdr) != 0)
            return 0;
        *width = info.width;
        *height = info.height;
        log_print(LOG_INFO, "%s, H264 width[%d],height[%d]\r\n", "avc_parse_video_size", *width,
                  *height);
        return 1;
    }
    return 0;
}

static int parse_h265(const uint8_t *data, int len, int *width, int *height)
{
    const uint8_t *pos = data;
    const uint8_t *nalu;
    int n;
    while ((nalu = avc_next_nalu(&pos, data + len, &n)) != NULL) {
        if (avc_h265_nalu_type(nalu, n) != 33)
            continue;
        int sc = sc_len_at(nalu);
        H265SpsInfo info;
        h265_parser_init(&info);
        if (h265_parser_parse(&info, nalu + sc, n - sc) != 0)
            continue;
        h265_sps_picture_size(&info, width, height);
        log_print(LOG_INFO, "%s, H265 width[%d],height[%d]\r\n", "avc_parse_video_size", *width,
                  *height);
        return 1;
    }
    return 0;
}

static int be16(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

static int parse_mjpeg(const uint8_t *data, int len, int *width, int *height)
{
    int off = 0;
    while (len - off >= 9 && data[off] == 0xFF) {
        uint8_t marker = data[off + 1];
        if (marker == 0xC0) {
            *height = be16(data + off + 5);
            *width = be16(data + off + 7);
            log_print(LOG_INFO, "%s, MJPEG width[%d],height[%d]\r\n", "avc_parse_video_size",
                      *width, *height);
            return 1;
        }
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
    for (int i = 0; i + 4 <= len; i++) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (is_vol_start(data + i)) {
            start = i + 4;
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
    if (bits_read1(br)) /* vbv_parameters */
        bits_skip(br, 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
}

static int bits_for(uint32_t v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n > 0 ? n : 1;
}

static int parse_mpeg4(const uint8_t *data, int len, int *width, int *height)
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
    uint32_t resolution = bits_read(&br, 16);
    bits_read1(&br); /* marker */
    if (bits_read1(&br)) { /* fixed_vop_rate */
        if (resolution == 0)
            return 0; /* forbidden value: the increment width is undefined */
        bits_skip(&br, bits_for(resolution - 1));
    }
    if (shape != 0)
        return 0;
    bits_read1(&br); /* marker */
    int w = (int)bits_read(&br, 13);
    bits_read1(&br); /* marker */
    int h = (int)bits_read(&br, 13);
    if (!bits_ok(&br))
        return 0;
    *width = w;
    *height = h;
    log_print(LOG_INFO, "%s, MPEG4 width[%d],height[%d]\r\n", "avc_parse_video_size", w, h);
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
