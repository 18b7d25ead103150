/* NAL unit utilities for Annex B byte streams (H.264 / H.265).
 *
 * A start code is 00 00 01 or 00 00 00 01. No function reads outside
 * [data, data + len). Pure functions: any thread may call them.
 */
#ifndef SRTCLIENT_MEDIA_UTIL_H
#define SRTCLIENT_MEDIA_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define H26X_PARAMSET_MAX 512

/* VPS, SPS and PPS of one stream, each stored with its start code.
 * A length of 0 means the unit has not been found yet; zero the record
 * before the first avc_get_h26x_paramsets call. */
typedef struct {
    uint8_t vps[H26X_PARAMSET_MAX];
    int vps_len;
    uint8_t sps[H26X_PARAMSET_MAX];
    int sps_len;
    uint8_t pps[H26X_PARAMSET_MAX];
    int pps_len;
} H26xParamSets;

/* First start code in [begin, end): points at the leading 00 of a four-byte
 * code; end when there is none. */
const uint8_t *avc_find_startcode(const uint8_t *begin, const uint8_t *end);

/* Splits off the first unit of data. Sets *start_code_len (3, 4, or 0 when
 * there is no start code) and *nalu_len: from data up to the next start
 * code or the end, which for a buffer that begins with a start code is the
 * unit with its start code. Returns the next start code, data + len when
 * the unit runs to the end, or NULL when the buffer holds no start code
 * (then *nalu_len = len). Counting from data keeps a caller that steps to
 * the result with len - *nalu_len inside the buffer even when data does
 * not begin with a start code. */
const uint8_t *avc_split_nalu(const uint8_t *data, int len, int *start_code_len, int *nalu_len);

/* Walks the units of [*pos, end): returns the next unit, start code
 * included, and sets *nalu_len; advances *pos past it. NULL when no start
 * code is left. Bytes before the first start code are skipped. */
const uint8_t *avc_next_nalu(const uint8_t **pos, const uint8_t *end, int *nalu_len);

/* Stores the parameter sets found in data into the empty slots of ps
 * (units over 512 bytes are passed over). codec is VIDEO_CODEC_H264 or
 * VIDEO_CODEC_H265. 1 as soon as the record is complete (SPS+PPS for
 * H.264, VPS+SPS+PPS for H.265), else 0. */
int avc_get_h26x_paramsets(const uint8_t *data, int len, int codec, H26xParamSets *ps);

/* 1 when data holds picture data (a VCL unit as nal_unit.h classifies it:
 * H.264 types 1..5, H.265 types 0..31; end of sequence, end of bitstream
 * and filler are no pictures), else 0, also for any codec other than
 * H.264/H.265 and empty buffers. */
int avc_is_decodable_frame(const uint8_t *data, int len, int codec);

/* 1 when data holds a picture a decoder can start from (nal_starts_decoding:
 * an H.264 IDR or H.265 IRAP slice, or picture data behind a recovery point
 * SEI), else 0 under the same rules as avc_is_decodable_frame. */
int avc_is_key_frame(const uint8_t *data, int len, int codec);

#ifdef __cplusplus
}
#endif

#endif
