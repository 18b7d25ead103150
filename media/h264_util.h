/* H.264 sequence parameter set parser: picture size, the frame rate of
 * the VUI timing information and the reorder depth of its bitstream
 * restriction.
 * Pure functions on a caller-owned record: any thread may call them.
 */
#ifndef SRTCLIENT_H264_UTIL_H
#define SRTCLIENT_H264_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int profile_idc;
    int level_idc;
    int chroma_format_idc;
    int separate_colour_plane_flag;
    int frame_mbs_only_flag;
    int width;   /* luma samples, cropped */
    int height;  /* luma samples, cropped */
    uint32_t num_units_in_tick;  /* VUI timing: 0 when the SPS has none; a */
    uint32_t time_scale;         /* frame lasts 2 * num_units_in_tick / time_scale s */
    int reorder_stated;          /* the VUI's bitstream restriction was read whole: */
    uint32_t max_num_reorder_frames; /* pictures a decoder holds back for display order */
} H264SpsInfo;

/* Clears the record. */
void h264_parser_init(H264SpsInfo *info);

/* Parses an SPS payload (the bytes after its one-byte NAL header, emulation
 * prevention bytes still in). Fills width and height and returns 0; -1 when
 * the header is cut short or carries out-of-range values (then width and
 * height stay 0). The timing and reorder fields are filled when the VUI has
 * them whole; a damaged VUI leaves them 0 and the size stands. */
int h264_parser_parse(H264SpsInfo *info, const uint8_t *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
