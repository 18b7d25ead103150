/* NAL unit classifier; see nal_unit.h. */
#include "nal_unit.h"

#include <stddef.h>

#include "media_bits.h"
#include "media_codec.h"

int nal_start_code_len(const uint8_t *unit, int len)
{
    if (!unit || len < 3 || unit[0] != 0 || unit[1] != 0)
        return 0;
    if (unit[2] == 1)
        return 3;
    if (len >= 4 && unit[2] == 0 && unit[3] == 1)
        return 4;
    return 0;
}

int nal_type_is_vcl(int codec, int type)
{
    if (codec == VIDEO_CODEC_H264)
        return type >= H264_NAL_SLICE && type <= H264_NAL_IDR;
    if (codec == VIDEO_CODEC_H265)
        return type >= 0 && type <= H265_NAL_VCL_RSV_31;
    return 0;
}

NalKind nal_kind_of_type(int codec, int type)
{
    if (nal_type_is_vcl(codec, type))
        return NAL_KIND_VCL;
    if (codec == VIDEO_CODEC_H264) {
        switch (type) {
        case H264_NAL_SPS: return NAL_KIND_SPS;
        case H264_NAL_PPS: return NAL_KIND_PPS;
        case H264_NAL_SEI: return NAL_KIND_SEI;
        case H264_NAL_AUD: return NAL_KIND_AUD;
        case H264_NAL_END_SEQ:
        case H264_NAL_END_STREAM: return NAL_KIND_END;
        default: return NAL_KIND_OTHER;
        }
    }
    if (codec == VIDEO_CODEC_H265) {
        switch (type) {
        case H265_NAL_VPS: return NAL_KIND_VPS;
        case H265_NAL_SPS: return NAL_KIND_SPS;
        case H265_NAL_PPS: return NAL_KIND_PPS;
        case H265_NAL_SEI_PREFIX: return NAL_KIND_SEI;
        case H265_NAL_SEI_SUFFIX: return NAL_KIND_SEI_SUFFIX;
        case H265_NAL_AUD: return NAL_KIND_AUD;
        case H265_NAL_EOS:
        case H265_NAL_EOB: return NAL_KIND_END;
        default: return NAL_KIND_OTHER;
        }
    }
    return NAL_KIND_OTHER;
}

/* Non-VCL types that, after picture data, begin the next access unit.
 * H.264: SEI, SPS, PPS, AUD and 14..18. H.265: VPS, SPS, PPS, AUD, prefix
 * SEI, 41..44 and 48..55. End of sequence, filler and suffix SEI close the
 * current one instead. */
static int non_vcl_opens_au(int codec, int type)
{
    if (codec == VIDEO_CODEC_H264)
        return (type >= H264_NAL_SEI && type <= H264_NAL_AUD) || (type >= 14 && type <= 18);
    return (type >= H265_NAL_VPS && type <= H265_NAL_AUD) || type == H265_NAL_SEI_PREFIX ||
           (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}

/* Bytes of a unit's payload with the emulation prevention bytes (the 03 of
 * 00 00 03) dropped, one at a time. */
typedef struct {
    const uint8_t *p;
    int len;
    int pos;
    int zeros;
} RbspReader;

/* The next payload byte, -1 at the end. */
static int rbsp_byte(RbspReader *r)
{
    if (r->pos >= r->len)
        return -1;
    int b = r->p[r->pos++];
    if (r->zeros >= 2 && b == 3) {
        r->zeros = 0;
        if (r->pos >= r->len)
            return -1;
        b = r->p[r->pos++];
    }
    r->zeros = b == 0 ? r->zeros + 1 : 0;
    return b;
}

/* payloadType and payloadSize: a run of FF bytes each adding 255, then
 * the last byte. -1 when the unit ends first. */
static int sei_number(RbspReader *r)
{
    int v = 0;
    for (;;) {
        const int b = rbsp_byte(r);
        if (b < 0)
            return -1;
        v += b;
        if (b != 0xFF)
            return v;
        if (v > (1 << 24))
            return -1; /* no unit here is that large: a run of garbage */
    }
}

enum { SEI_RECOVERY_POINT = 6 };

/* The SEI messages after the unit's header: see nal_sei_recovery_point. */
static int sei_recovery_point(int codec, const uint8_t *payload, int len, int *count)
{
    RbspReader r = {payload, len, 0, 0};
    /* Each message needs its type and size; the rest of a unit shorter
     * than that is the trailing bits. */
    while (r.len - r.pos >= 2) {
        const int type = sei_number(&r);
        const int size = sei_number(&r);
        if (type < 0 || size < 0)
            return 0;
        if (type == SEI_RECOVERY_POINT) {
            /* The count is the first field: an Exp-Golomb code of at most
             * 63 bits fits in eight bytes. */
            uint8_t head[8] = {0};
            int n = 0;
            for (int b; n < size && n < (int)sizeof(head) && (b = rbsp_byte(&r)) >= 0; n++)
                head[n] = (uint8_t)b;
            BitReader br;
            bits_init(&br, head, n);
            const int32_t value = codec == VIDEO_CODEC_H264 ? (int32_t)bits_read_ue(&br)
                                                            : bits_read_se(&br);
            if (!bits_ok(&br) || value < -(1 << 16) || value > (1 << 16))
                return 0;
            if (count)
                *count = value;
            return 1;
        }
        for (int i = 0; i < size; i++)
            if (rbsp_byte(&r) < 0)
                return 0;
    }
    return 0;
}

int nal_sei_recovery_point(int codec, const uint8_t *unit, int len, int *count)
{
    if (nal_classify(codec, unit, len, NULL) != NAL_KIND_SEI)
        return 0;
    const int sc = nal_start_code_len(unit, len);
    const int header_len = codec == VIDEO_CODEC_H264 ? 1 : 2;
    return sei_recovery_point(codec, unit + sc + header_len, len - sc - header_len, count);
}

int nal_starts_decoding(const NalInfo *info)
{
    return info && (info->keyframe || info->recovery_point);
}

NalKind nal_classify(int codec, const uint8_t *unit, int len, NalInfo *info)
{
    NalInfo dummy;
    if (!info)
        info = &dummy;
    info->type = -1;
    info->kind = NAL_KIND_OTHER;
    info->first_slice = 0;
    info->keyframe = 0;
    info->opens_au = 0;
    info->recovery_point = 0;
    if (!unit || len <= 0 || (codec != VIDEO_CODEC_H264 && codec != VIDEO_CODEC_H265))
        return info->kind;

    const int sc = nal_start_code_len(unit, len);
    const uint8_t *h = unit + sc;
    const int n = len - sc;   /* header and payload bytes */
    const int header_len = codec == VIDEO_CODEC_H264 ? 1 : 2;
    if (n < header_len)
        return info->kind;

    int layer = 0;
    if (codec == VIDEO_CODEC_H264) {
        info->type = h[0] & 0x1F;
    } else {
        info->type = (h[0] >> 1) & 0x3F;
        layer = ((h[0] & 0x01) << 5) | (h[1] >> 3);
    }
    info->kind = nal_kind_of_type(codec, info->type);

    if (info->kind == NAL_KIND_VCL) {
        /* first_mb_in_slice is ue(v), 0 exactly when its first bit is 1;
         * first_slice_segment_in_pic_flag is the first bit itself. Data
         * partitions B and C carry neither. */
        const int has_first_bit = codec == VIDEO_CODEC_H265 || info->type == H264_NAL_SLICE ||
                                  info->type == H264_NAL_DPA || info->type == H264_NAL_IDR;
        if (has_first_bit && n > header_len)
            info->first_slice = (h[header_len] & 0x80) != 0;
        info->keyframe = codec == VIDEO_CODEC_H264
                             ? info->type == H264_NAL_IDR
                             : (info->type >= H265_NAL_BLA_W_LP && info->type <= H265_NAL_IRAP_RSV_23);
        info->opens_au = info->first_slice;
    } else {
        info->opens_au = non_vcl_opens_au(codec, info->type);
        if (info->kind == NAL_KIND_SEI)
            info->recovery_point = sei_recovery_point(codec, h + header_len, n - header_len, NULL);
    }
    /* Units of an H.265 enhancement layer travel in the base layer's
     * access unit. */
    if (layer != 0)
        info->opens_au = 0;
    return info->kind;
}
