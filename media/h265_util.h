/* H.265 sequence parameter set parser: picture size, format fields and the
 * frame rate of the VUI timing information.
 * Pure functions on caller-owned records: any thread may call them.
 */
#ifndef SRTCLIENT_H265_UTIL_H
#define SRTCLIENT_H265_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest SPS unit (NAL header included) the parser accepts. */
#define H265_SPS_MAX 512

typedef struct {
    int32_t general_profile_idc;
    int32_t general_level_idc;
    int32_t separate_colour_plane_flag;
    int32_t pic_width_in_luma_samples;
    int32_t pic_height_in_luma_samples;
    int32_t sps_max_sub_layers_minus1;
    int32_t sps_seq_parameter_set_id;
    int32_t chroma_format_idc;
    int32_t conformance_window_flag;
    int32_t conf_win_left_offset;
    int32_t conf_win_right_offset;
    int32_t conf_win_top_offset;
    int32_t conf_win_bottom_offset;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    uint32_t num_units_in_tick;  /* VUI timing: 0 when the SPS has none; a */
    uint32_t time_scale;         /* picture lasts num_units_in_tick / time_scale s */
    int32_t reorder_stated;      /* the highest sub-layer's ordering was read whole: */
    int32_t sps_max_num_reorder_pics; /* pictures a decoder holds back for display order */
} H265SpsInfo;

/* Clears the record. */
void h265_parser_init(H265SpsInfo *info);

/* Parses an SPS NAL unit given from its two-byte NAL header (after the
 * start code). 0 when parsed, -1 for a unit over 512 bytes, a cut-short or
 * out-of-range header. The timing fields are filled when the VUI has them
 * whole; a damaged rest of the SPS leaves them 0 and the size stands. */
int h265_parser_parse(H265SpsInfo *info, const uint8_t *nalu, int len);

/* Copies src to dst dropping emulation prevention bytes (the 03 of each
 * 00 00 03); a 00 00 01 or 00 00 02 ends the data. dst must hold len
 * bytes. Returns the bytes written. */
int h265_extract_rbsp(const uint8_t *src, int len, uint8_t *dst);

/* Cropped picture size of a parsed SPS (conformance window applied). */
void h265_sps_picture_size(const H265SpsInfo *info, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif
