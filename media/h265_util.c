/* H.265 SPS parser (ITU-T H.265, 7.3.2.2): the size and format fields, then
 * on to the VUI's timing information. */
#include "h265_util.h"

#include <string.h>

#include "media_bits.h"
#include "sys_log.h"

/* Turns one SPS NAL unit into an H265SpsInfo. h265_parser_parse strips the emulation prevention
   bytes into a stack buffer, then a single BitReader walks it front to back through the profile,
   format, size and coding tool helpers to the VUI. Unwanted fields are still decoded or skipped at
   their exact width, since the position of the next one depends on it. Damage up to the bit depths
   rejects the unit; later damage only costs the reorder depth or the timing. The parser does not
   clear the record, so h265_parser_init has to run before each parse. */
#define H265_MAX_SUB_LAYERS_MINUS1 6
#define H265_MAX_REORDER 16 /* sps_max_num_reorder_pics: at most the picture buffer */
#define H265_MAX_SPS_ID 15
#define H265_MAX_CHROMA_FORMAT 3
#define H265_MAX_BIT_DEPTH_MINUS8 8
/* Level 6.2 allows 35,651,584 luma samples with no side above
 * sqrt(8 * MaxLumaPs) = 16888. */
#define H265_MAX_SIDE 16888

void h265_parser_init(H265SpsInfo *info)
{
    if (info)
        memset(info, 0, sizeof(*info));
}

/* Writes at most one byte for each byte read, so the output never outgrows len. zeros is the run
   of 0 bytes just before b. */
int h265_extract_rbsp(const uint8_t *src, int len, uint8_t *dst)
{
    if (!src || !dst || len <= 0)
        return 0;
    int out = 0;
    int zeros = 0;
    for (int i = 0; i < len; i++) {
        uint8_t b = src[i];
        if (zeros >= 2) {
            if (b == 3) {
                /* The run restarts after a dropped 03: in 00 00 03 01 the 01 then finds zeros at 0
                   and is copied as data instead of ending the unit. */
                zeros = 0;
                continue;
            }
            if (b == 1 || b == 2) {
                out -= 2; /* the 00 00 begins a start code, not unit data */
                break;
            }
        }
        zeros = (b == 0) ? zeros + 1 : 0;
        dst[out++] = b;
    }
    return out;
}

/* The general part is 2 + 1 + 5 + 32 + 48 = 88 bits of profile and 8 bits of level; each sub-layer
   repeats those two blocks when its flags say so. */
static void skip_profile_tier_level(BitReader *br, H265SpsInfo *info, int max_sub_layers_minus1)
{
    bits_read(br, 2); /* general_profile_space */
    bits_read1(br);   /* general_tier_flag */
    info->general_profile_idc = (int32_t)bits_read(br, 5);
    bits_skip(br, 32); /* general_profile_compatibility_flag[32] */
    bits_skip(br, 48); /* source, constraint and reserved flags */
    info->general_level_idc = (int32_t)bits_read(br, 8);
    if (max_sub_layers_minus1 <= 0)
        return;
    /* The flags of all sub-layers come before the first sub-layer's data, so they have to be kept
       until the second loop. */
    uint8_t profile_present[8] = {0};
    uint8_t level_present[8] = {0};
    for (int i = 0; i < max_sub_layers_minus1; i++) {
        profile_present[i] = (uint8_t)bits_read1(br);
        level_present[i] = (uint8_t)bits_read1(br);
    }
    /* With at least one sub-layer the flag pairs are padded to eight: for max_sub_layers_minus1 =
       2, two pairs are read and six skipped, 16 bits in all. */
    for (int i = max_sub_layers_minus1; i < 8; i++)
        bits_skip(br, 2); /* reserved_zero_2bits */
    for (int i = 0; i < max_sub_layers_minus1; i++) {
        if (profile_present[i])
            bits_skip(br, 88);
        if (level_present[i])
            bits_skip(br, 8);
    }
}

/* A ue value that must not pass limit; -1 marks a value out of range. */
static int32_t read_ue_max(BitReader *br, uint32_t limit)
{
    /* Compared while still unsigned, so a huge code cannot turn negative in the cast. A code that
       is too long comes back as 0 and passes here; only bits_ok reveals it. */
    uint32_t v = bits_read_ue(br);
    return v > limit ? -1 : (int32_t)v;
}

static int read_format(BitReader *br, H265SpsInfo *info)
{
    info->sps_seq_parameter_set_id = read_ue_max(br, H265_MAX_SPS_ID);
    if (info->sps_seq_parameter_set_id < 0)
        return -1;
    uint32_t chroma = bits_read_ue(br);
    if (chroma > H265_MAX_CHROMA_FORMAT) {
        log_print(LOG_ERR, "%s, chroma_format_idc[%d]!!!\r\n", "h265_parser_parse", (int)chroma);
        return -1;
    }
    info->chroma_format_idc = (int32_t)chroma;
    /* The flag is in the stream only for format 3. For the others nothing may be read, and the
       field keeps the 0 set by h265_parser_init. */
    if (chroma == 3)
        info->separate_colour_plane_flag = (int32_t)bits_read1(br);
    return 0;
}

static void sub_sampling(const H265SpsInfo *info, int *sub_w, int *sub_h)
{
    /* Separately coded colour planes are each handled like monochrome, so the cropping unit is one
       sample. Otherwise it is 2x2 for format 1, 2x1 for format 2 and 1x1 for 0 and 3. */
    int fmt = info->separate_colour_plane_flag ? 0 : info->chroma_format_idc;
    *sub_w = (fmt == 1 || fmt == 2) ? 2 : 1;
    *sub_h = (fmt == 1) ? 2 : 1;
}

static int read_size(BitReader *br, H265SpsInfo *info)
{
    info->pic_width_in_luma_samples = read_ue_max(br, H265_MAX_SIDE);
    info->pic_height_in_luma_samples = read_ue_max(br, H265_MAX_SIDE);
    /* Covers both the -1 of an out-of-range code and a coded size of 0. */
    if (info->pic_width_in_luma_samples <= 0 || info->pic_height_in_luma_samples <= 0)
        return -1;
    info->conformance_window_flag = (int32_t)bits_read1(br);
    if (info->conformance_window_flag) {
        /* The limit on each offset also keeps the later arithmetic small: 2 * (16888 + 16888) =
           67552 fits an int easily. */
        info->conf_win_left_offset = read_ue_max(br, H265_MAX_SIDE);
        info->conf_win_right_offset = read_ue_max(br, H265_MAX_SIDE);
        info->conf_win_top_offset = read_ue_max(br, H265_MAX_SIDE);
        info->conf_win_bottom_offset = read_ue_max(br, H265_MAX_SIDE);
        if (info->conf_win_left_offset < 0 || info->conf_win_right_offset < 0 ||
            info->conf_win_top_offset < 0 || info->conf_win_bottom_offset < 0)
            return -1;
        int w, h;
        /* Usable on the half-filled record because format, size and offsets are already stored. A
           4:2:0 width of 1920 with offsets 480 and 480 gives 1920 - 2 * 960 = 0 and is refused. */
        h265_sps_picture_size(info, &w, &h);
        if (w <= 0 || h <= 0)
            return -1;
    }
    info->bit_depth_luma_minus8 = read_ue_max(br, H265_MAX_BIT_DEPTH_MINUS8);
    info->bit_depth_chroma_minus8 = read_ue_max(br, H265_MAX_BIT_DEPTH_MINUS8);
    if (info->bit_depth_luma_minus8 < 0 || info->bit_depth_chroma_minus8 < 0)
        return -1;
    /* Reads past the end yield zeros, which pass as bit depths, so a cut-short header shows only
       here. */
    return bits_ok(br) ? 0 : -1;
}

#define H265_MAX_LOG2_POC_LSB 16
#define H265_MAX_SHORT_TERM_RPS 64
#define H265_MAX_DELTA_POCS 32
#define H265_MAX_LONG_TERM_PICS 32

/* scaling_list_data() (7.3.4): skipped. */
static void skip_scaling_lists(BitReader *br)
{
    for (int size = 0; size < 4; size++) {
        /* Size 3 has only matrices 0 and 3, hence the step of 3; the other sizes have six each. */
        for (int matrix = 0; matrix < 6 && bits_ok(br); matrix += size == 3 ? 3 : 1) {
            /* A 0 flag means the list is copied from another one or a default: a single ue follows
               and no coefficients. */
            if (!bits_read1(br)) { /* scaling_list_pred_mode_flag */
                bits_read_ue(br);
                continue;
            }
            /* Lists for blocks above 8x8 are still coded as 64 values, with a separate dc value in
               front. */
            const int coefs = size == 0 ? 16 : 64;
            if (size > 1)
                bits_read_se(br); /* dc coefficient */
            for (int i = 0; i < coefs && bits_ok(br); i++)
                bits_read_se(br);
        }
    }
}

/* st_ref_pic_set(idx) (7.3.7) as it appears in an SPS; deltas[] holds
 * NumDeltaPocs of the sets before. -1 when out of range. */
static int skip_short_term_rps(BitReader *br, int idx, int *deltas)
{
    /* Set 0 has no set before it to predict from, so the flag is absent there and must not be
       read. */
    if (idx > 0 && bits_read1(br)) { /* inter_ref_pic_set_prediction_flag */
        bits_read1(br);     /* delta_rps_sign */
        bits_read_ue(br);   /* abs_delta_rps_minus1 */
        int n = 0;
        /* One entry for each delta of the set before plus one for that set itself, hence <=: a set
           of 3 brings 4 entries. */
        for (int j = 0; j <= deltas[idx - 1] && bits_ok(br); j++) {
            const int used = (int)bits_read1(br);
            /* The short circuit matters: the second flag is in the stream only when the first is
               0. */
            if (used || bits_read1(br)) /* use_delta_flag */
                n++;
        }
        deltas[idx] = n;
        return n <= H265_MAX_DELTA_POCS ? 0 : -1;
    }
    const uint32_t negative = bits_read_ue(br);
    const uint32_t positive = bits_read_ue(br);
    /* Subtracting instead of adding keeps two large codes from wrapping around to a small sum. */
    if (negative > H265_MAX_DELTA_POCS || positive > H265_MAX_DELTA_POCS - negative)
        return -1;
    for (uint32_t i = 0; i < negative + positive && bits_ok(br); i++) {
        bits_read_ue(br); /* delta_poc_minus1 */
        bits_read1(br);   /* used_by_curr_pic_flag */
    }
    deltas[idx] = (int)(negative + positive);
    return 0;
}

/* From log2_max_pic_order_cnt_lsb_minus4 up to vui_parameters_present_flag,
 * keeping the highest sub-layer's reorder depth; -1 when out of range. */
static int skip_coding_tools(BitReader *br, int max_sub_layers_minus1, H265SpsInfo *info)
{
    const uint32_t log2_poc_lsb = bits_read_ue(br) + 4;
    if (log2_poc_lsb > H265_MAX_LOG2_POC_LSB)
        return -1;
    const int all = (int)bits_read1(br); /* sps_sub_layer_ordering_info_present_flag */
    uint32_t reorder = 0;
    /* Without the flag only the highest sub-layer's triple is coded, and the loop runs once.
       Either way the last pass leaves that sub-layer's value in reorder. */
    for (int i = all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; i++) {
        bits_read_ue(br); /* sps_max_dec_pic_buffering_minus1 */
        reorder = bits_read_ue(br); /* sps_max_num_reorder_pics */
        bits_read_ue(br); /* sps_max_latency_increase_plus1 */
    }
    /* Stored at once, so damage further on does not lose it. A depth above the limit is left
       unstated, but parsing goes on. */
    if (bits_ok(br) && reorder <= H265_MAX_REORDER) {
        info->reorder_stated = 1;
        info->sps_max_num_reorder_pics = (int32_t)reorder;
    }
    for (int i = 0; i < 6; i++)
        bits_read_ue(br); /* block sizes and transform hierarchy depths */
    if (bits_read1(br) && bits_read1(br)) /* scaling lists enabled, given in the SPS */
        skip_scaling_lists(br);
    bits_read1(br); /* amp_enabled_flag */
    bits_read1(br); /* sample_adaptive_offset_enabled_flag */
    if (bits_read1(br)) { /* pcm_enabled_flag */
        bits_skip(br, 4 + 4);
        bits_read_ue(br);
        bits_read_ue(br);
        bits_read1(br);
    }
    const uint32_t sets = bits_read_ue(br);
    /* Checked before the loop because deltas[] has exactly this many slots. */
    if (sets > H265_MAX_SHORT_TERM_RPS)
        return -1;
    int deltas[H265_MAX_SHORT_TERM_RPS] = {0};
    for (uint32_t i = 0; i < sets && bits_ok(br); i++)
        if (skip_short_term_rps(br, (int)i, deltas) != 0)
            return -1;
    if (bits_read1(br)) { /* long_term_ref_pics_present_flag */
        const uint32_t pics = bits_read_ue(br);
        if (pics > H265_MAX_LONG_TERM_PICS)
            return -1;
        /* Each picture takes log2_poc_lsb bits and one flag: 3 pictures with 8-bit values make 27
           bits. */
        bits_skip(br, (int)(pics * (log2_poc_lsb + 1)));
    }
    bits_read1(br); /* sps_temporal_mvp_enabled_flag */
    bits_read1(br); /* strong_intra_smoothing_enabled_flag */
    return bits_ok(br) ? 0 : -1;
}

/* The VUI up to its timing information (E.2.1). */
static void read_vui_timing(BitReader *br, H265SpsInfo *info)
{
    if (!bits_read1(br)) /* vui_parameters_present_flag */
        return;
    bits_skip_vui_picture(br);
    bits_skip(br, 3); /* neutral chroma, field_seq, frame_field_info_present */
    if (bits_read1(br)) { /* default_display_window_flag */
        for (int i = 0; i < 4; i++)
            bits_read_ue(br);
    }
    if (!bits_read1(br)) /* vui_timing_info_present_flag */
        return;
    bits_read_vui_timing(br, &info->num_units_in_tick, &info->time_scale);
}

int h265_parser_parse(H265SpsInfo *info, const uint8_t *nalu, int len)
{
    /* The length cap equals the size of rbsp, which the extracted data therefore cannot overflow. */
    if (!info || !nalu || len <= 0 || len > H265_SPS_MAX)
        return -1;
    uint8_t rbsp[H265_SPS_MAX];
    int n = h265_extract_rbsp(nalu, len, rbsp);
    BitReader br;
    bits_init(&br, rbsp, n);

    bits_skip(&br, 16); /* NAL unit header */
    bits_read(&br, 4);  /* sps_video_parameter_set_id */
    int max_sub_layers_minus1 = (int)bits_read(&br, 3);
    if (max_sub_layers_minus1 > H265_MAX_SUB_LAYERS_MINUS1) {
        log_print(LOG_ERR, "%s, sps_max_sub_layers_minus1[%d]>6!!!\r\n", "h265_parser_parse",
                  max_sub_layers_minus1);
        return -1;
    }
    info->sps_max_sub_layers_minus1 = max_sub_layers_minus1;
    bits_read1(&br); /* sps_temporal_id_nesting_flag */
    skip_profile_tier_level(&br, info, max_sub_layers_minus1);
    if (!bits_ok(&br) || read_format(&br, info) != 0)
        return -1;
    if (read_size(&br, info) != 0)
        return -1;
    /* Once the coding tools fail, the position of the VUI is unknown, so it is not tried. The
       result is still 0 because the size was already verified. */
    if (skip_coding_tools(&br, max_sub_layers_minus1, info) == 0)
        read_vui_timing(&br, info);
    return 0;
}

/* Offsets count chroma units, so they are scaled first: in 4:2:0, height 1088 with a bottom offset
   of 4 gives 1088 - 2 * 4 = 1080. */
void h265_sps_picture_size(const H265SpsInfo *info, int *width, int *height)
{
    int sub_w, sub_h;
    sub_sampling(info, &sub_w, &sub_h);
    *width = info->pic_width_in_luma_samples -
             sub_w * (info->conf_win_left_offset + info->conf_win_right_offset);
    *height = info->pic_height_in_luma_samples -
              sub_h * (info->conf_win_top_offset + info->conf_win_bottom_offset);
}
