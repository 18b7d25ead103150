/* Picture size, frame rate and reorder depth from the first bytes of a
 * video stream, without decoding: SPS for H.264/H.265, video object layer
 * for MPEG-4 Part 2, baseline start of frame for Motion JPEG. Any thread
 * may call them.
 */
#ifndef SRTCLIENT_MEDIA_PARSE_H
#define SRTCLIENT_MEDIA_PARSE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* codec is a VIDEO_CODEC_* id. When the size is found, stores both outputs,
 * logs it and returns 1; otherwise leaves them untouched and returns 0.
 * Buffers of 4 bytes or fewer are ignored. */
int avc_parse_video_size(int codec, const uint8_t *data, int len, int *width, int *height);

/* The frame rate the stream's headers state: the VUI timing of the first
 * H.264 / H.265 SPS (a tick of H.264 is a field; none for interlaced H.264,
 * whose pictures may be fields or frames), the fixed VOP rate of an MPEG-4
 * video object layer. 1 and rate / scale (reduced) when stated and
 * between 1 and 300 frames a second; 0 otherwise, outputs untouched. */
int avc_parse_frame_rate(int codec, const uint8_t *data, int len, uint32_t *rate, uint32_t *scale);

/* The pictures a decoder holds back to put them in display order, as the
 * first H.264 / H.265 SPS states it: max_num_reorder_frames of the H.264
 * VUI's bitstream restriction, sps_max_num_reorder_pics of the highest
 * H.265 sub-layer. 0..16; -1 when not stated (another codec, no SPS, no
 * bitstream restriction, a damaged one). */
int avc_parse_reorder(int codec, const uint8_t *data, int len);

/* num / den as rate / scale in lowest terms, both halved first while
 * either does not fit 32 bits (a rate counted over hours of frames). 1 on
 * success; 0 when either is 0, outputs untouched. */
int media_reduce_rate(uint64_t num, uint64_t den, uint32_t *rate, uint32_t *scale);

#ifdef __cplusplus
}
#endif

#endif
