/* Picture size from the first bytes of a video stream, without decoding:
 * SPS for H.264/H.265, video object layer for MPEG-4 Part 2, baseline
 * start of frame for Motion JPEG. Any thread may call it.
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

#ifdef __cplusplus
}
#endif

#endif
