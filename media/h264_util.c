/* H.264 SPS parser (ITU-T H.264, 7.3.2.1.1), as far as the cropped size. */
#include "h264_util.h"

#include <string.h>

#include "media_bits.h"

/* The fields the size needs sit well inside the first kilobytes; anything
 * longer is cut, and a parse that would need the cut part fails. */
#define H264_SPS_RBSP_MAX 4096

/* Standard limits that bound loops and arithmetic on stream values. */
#define H264_MAX_SPS_ID 31
#define H264_MAX_CHROMA_FORMAT 3
#define H264_MAX_BIT_DEPTH_MINUS8 6
#define H264_MAX_LOG2_MINUS4 12
#define H264_MAX_POC_TYPE 2
#define H264_MAX_POC_CYCLE 255
#define H264_MAX_REF_FRAMES 16
#define H264_MAX_CPBS 32     /* cpb_cnt_minus1 + 1 */
#define H264_MAX_REORDER 16  /* max_num_reorder_frames: at most the frame buffer */
/* Level 6.2 allows 139264 macroblocks: no side passes 1056 of them at the
 * smallest permitted aspect; 2048 leaves room and keeps sums in range. */
#define H264_MAX_MBS_SIDE 2048

static const uint8_t k_high_profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};

static int has_chroma_info(int profile_idc)
{
    for (unsigned i = 0; i < sizeof(k_high_profiles); i++) {
        if (k_high_profiles[i] == profile_idc)
            return 1;
    }
    return 0;
}

/* Drops the 03 of every 00 00 03; returns the bytes written (<= max). */
static int strip_emulation(const uint8_t *src, int len, uint8_t *dst, int max)
{
    int out = 0;
    int zeros = 0;
    for (int i = 0; i < len && out < max; i++) {
        if (zeros >= 2 && src[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = (src[i] == 0) ? zeros + 1 : 0;
        dst[out++] = src[i];
    }
    return out;
}

static void skip_scaling_list(BitReader *br, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && next != 0 && bits_ok(br); j++) {
        int64_t delta = bits_read_se(br);
        next = (int)(((last + delta + 256) % 256 + 256) % 256);
        if (next != 0)
            last = next;
    }
}

static int read_chroma_info(BitReader *br, H264SpsInfo *info)
{
    uint32_t chroma = bits_read_ue(br);
    if (chroma > H264_MAX_CHROMA_FORMAT)
        return -1;
    info->chroma_format_idc = (int)chroma;
    if (chroma == 3)
        info->separate_colour_plane_flag = (int)bits_read1(br);
    if (bits_read_ue(br) > H264_MAX_BIT_DEPTH_MINUS8 || bits_read_ue(br) > H264_MAX_BIT_DEPTH_MINUS8)
        return -1;
    bits_read1(br); /* qpprime_y_zero_transform_bypass_flag */
    if (bits_read1(br)) {
        int lists = (chroma == 3) ? 12 : 8;
        for (int i = 0; i < lists && bits_ok(br); i++) {
            if (bits_read1(br))
                skip_scaling_list(br, i < 6 ? 16 : 64);
        }
    }
    return bits_ok(br) ? 0 : -1;
}

static int skip_frame_num_and_poc(BitReader *br)
{
    if (bits_read_ue(br) > H264_MAX_LOG2_MINUS4)
        return -1;
    uint32_t poc_type = bits_read_ue(br);
    if (poc_type > H264_MAX_POC_TYPE)
        return -1;
    if (poc_type == 0) {
        if (bits_read_ue(br) > H264_MAX_LOG2_MINUS4)
            return -1;
    } else if (poc_type == 1) {
        bits_read1(br);   /* delta_pic_order_always_zero_flag */
        bits_read_se(br); /* offset_for_non_ref_pic */
        bits_read_se(br); /* offset_for_top_to_bottom_field */
        uint32_t cycle = bits_read_ue(br);
        if (cycle > H264_MAX_POC_CYCLE)
            return -1;
        for (uint32_t i = 0; i < cycle && bits_ok(br); i++)
            bits_read_se(br);
    }
    return bits_ok(br) ? 0 : -1;
}

/* Crop units from the chroma sampling (H.264 equations 7-19 to 7-22). */
static void crop_units(const H264SpsInfo *info, int *unit_x, int *unit_y)
{
    int frame_factor = 2 - info->frame_mbs_only_flag;
    int array_type = info->separate_colour_plane_flag ? 0 : info->chroma_format_idc;
    if (array_type == 0) {
        *unit_x = 1;
        *unit_y = frame_factor;
        return;
    }
    int sub_w = (array_type == 3) ? 1 : 2;
    int sub_h = (array_type == 1) ? 2 : 1;
    *unit_x = sub_w;
    *unit_y = sub_h * frame_factor;
}

static int read_size(BitReader *br, H264SpsInfo *info)
{
    if (bits_read_ue(br) > H264_MAX_REF_FRAMES)
        return -1;
    bits_read1(br); /* gaps_in_frame_num_value_allowed_flag */
    uint32_t w_mbs = bits_read_ue(br) + 1u;
    uint32_t h_units = bits_read_ue(br) + 1u;
    info->frame_mbs_only_flag = (int)bits_read1(br);
    if (!info->frame_mbs_only_flag)
        bits_read1(br); /* mb_adaptive_frame_field_flag */
    bits_read1(br);     /* direct_8x8_inference_flag */
    uint32_t crop[4] = {0, 0, 0, 0};
    if (bits_read1(br)) {
        for (int i = 0; i < 4; i++)
            crop[i] = bits_read_ue(br);
    }
    if (!bits_ok(br) || w_mbs == 0 || h_units == 0 || w_mbs > H264_MAX_MBS_SIDE ||
        h_units > H264_MAX_MBS_SIDE)
        return -1;
    int unit_x, unit_y;
    crop_units(info, &unit_x, &unit_y);
    int64_t width = 16 * (int64_t)w_mbs - (int64_t)unit_x * ((int64_t)crop[0] + crop[1]);
    int64_t height = 16 * (int64_t)(2 - info->frame_mbs_only_flag) * h_units -
                     (int64_t)unit_y * ((int64_t)crop[2] + crop[3]);
    if (width <= 0 || height <= 0)
        return -1;
    info->width = (int)width;
    info->height = (int)height;
    return 0;
}

/* hrd_parameters (E.1.2), skipped; an out-of-range count is an error. */
static void skip_hrd(BitReader *br)
{
    const uint32_t cpbs = bits_read_ue(br) + 1; /* cpb_cnt_minus1 */
    if (cpbs > H264_MAX_CPBS) {
        br->error = 1;
        return;
    }
    bits_skip(br, 4 + 4); /* bit_rate_scale, cpb_size_scale */
    for (uint32_t i = 0; i < cpbs && bits_ok(br); i++) {
        bits_read_ue(br); /* bit_rate_value_minus1 */
        bits_read_ue(br); /* cpb_size_value_minus1 */
        bits_read1(br);   /* cbr_flag */
    }
    bits_skip(br, 4 * 5); /* the three delay lengths, time_offset_length */
}

/* The VUI (E.1.1): its timing information, then through the HRD
 * parameters to the bitstream restriction's reorder depth. */
static void read_vui(BitReader *br, H264SpsInfo *info)
{
    if (!bits_read1(br)) /* vui_parameters_present_flag */
        return;
    bits_skip_vui_picture(br);
    if (bits_read1(br)) { /* timing_info_present_flag */
        bits_read_vui_timing(br, &info->num_units_in_tick, &info->time_scale);
        bits_read1(br); /* fixed_frame_rate_flag */
    }
    const uint32_t nal = bits_read1(br); /* nal_hrd_parameters_present_flag */
    if (nal)
        skip_hrd(br);
    const uint32_t vcl = bits_read1(br); /* vcl_hrd_parameters_present_flag */
    if (vcl)
        skip_hrd(br);
    if (nal || vcl)
        bits_read1(br); /* low_delay_hrd_flag */
    bits_read1(br);     /* pic_struct_present_flag */
    if (!bits_read1(br) || !bits_ok(br)) /* bitstream_restriction_flag */
        return;
    bits_read1(br); /* motion_vectors_over_pic_boundaries_flag */
    for (int i = 0; i < 4; i++)
        bits_read_ue(br); /* bytes a picture, bits a macroblock, motion vector lengths */
    const uint32_t reorder = bits_read_ue(br);
    bits_read_ue(br); /* max_dec_frame_buffering */
    if (bits_ok(br) && reorder <= H264_MAX_REORDER) {
        info->reorder_stated = 1;
        info->max_num_reorder_frames = reorder;
    }
}

void h264_parser_init(H264SpsInfo *info)
{
    if (info)
        memset(info, 0, sizeof(*info));
}

int h264_parser_parse(H264SpsInfo *info, const uint8_t *buf, int len)
{
    if (!info || !buf || len <= 0)
        return -1;
    uint8_t rbsp[H264_SPS_RBSP_MAX];
    int n = strip_emulation(buf, len, rbsp, (int)sizeof(rbsp));
    BitReader br;
    bits_init(&br, rbsp, n);

    info->profile_idc = (int)bits_read(&br, 8);
    bits_read(&br, 8); /* constraint flags, reserved bits */
    info->level_idc = (int)bits_read(&br, 8);
    if (bits_read_ue(&br) > H264_MAX_SPS_ID)
        return -1;
    info->chroma_format_idc = 1;
    info->separate_colour_plane_flag = 0;
    if (has_chroma_info(info->profile_idc) && read_chroma_info(&br, info) != 0)
        return -1;
    if (skip_frame_num_and_poc(&br) != 0)
        return -1;
    if (read_size(&br, info) != 0)
        return -1;
    read_vui(&br, info);
    return 0;
}
