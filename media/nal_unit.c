/* NAL unit classifier; see nal_unit.h. */
#include "nal_unit.h"

#include <stddef.h>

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
    }
    /* Units of an H.265 enhancement layer travel in the base layer's
     * access unit. */
    if (layer != 0)
        info->opens_au = 0;
    return info->kind;
}
