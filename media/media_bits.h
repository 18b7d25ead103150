/* Most-significant-bit-first reader over a bounded buffer, shared by the
 * picture size parsers. Reads past the end give 0 bits and set `overrun`,
 * so a parser can tell a complete header from a cut-short one; a ue code
 * with 32 or more leading zeros sets `error` instead of looping on. */
#ifndef SRTCLIENT_MEDIA_BITS_H
#define SRTCLIENT_MEDIA_BITS_H

#include <stdint.h>

typedef struct {
    const uint8_t *buf;
    int len;       /* bytes */
    int64_t pos;   /* bits consumed */
    int overrun;   /* a read went past the end */
    int error;     /* an Exp-Golomb code was too long */
} BitReader;

static inline void bits_init(BitReader *br, const uint8_t *buf, int len)
{
    br->buf = buf;
    br->len = len > 0 ? len : 0;
    br->pos = 0;
    br->overrun = 0;
    br->error = 0;
}

static inline uint32_t bits_read1(BitReader *br)
{
    int64_t byte = br->pos >> 3;
    if (byte >= br->len) {
        br->overrun = 1;
        br->pos++;
        return 0;
    }
    uint32_t bit = (br->buf[byte] >> (7 - (br->pos & 7))) & 1u;
    br->pos++;
    return bit;
}

/* u(n) for n <= 32. */
static inline uint32_t bits_read(BitReader *br, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 1) | bits_read1(br);
    return v;
}

static inline void bits_skip(BitReader *br, int n)
{
    if (n <= 0)
        return;
    br->pos += n;
    if ((br->pos + 7) >> 3 > br->len)
        br->overrun = 1;
}

/* ue(v): 0..2^32-2; a longer prefix is an error (returns 0). */
static inline uint32_t bits_read_ue(BitReader *br)
{
    int zeros = 0;
    while (bits_read1(br) == 0) {
        if (++zeros >= 32) {
            br->error = 1;
            return 0;
        }
    }
    if (zeros == 0)
        return 0;
    return (uint32_t)((1ull << zeros) - 1 + bits_read(br, zeros));
}

/* se(v): k -> (-1)^(k+1) * ceil(k / 2). */
static inline int32_t bits_read_se(BitReader *br)
{
    uint32_t k = bits_read_ue(br);
    int64_t mag = ((int64_t)k + 1) / 2;
    return (int32_t)((k & 1) ? mag : -mag);
}

/* The fields H.264 (E.1.1) and H.265 (E.2.1) video usability information
 * begin alike with, up to the chroma sample location: aspect ratio,
 * overscan, video signal type. */
static inline void bits_skip_vui_picture(BitReader *br)
{
    if (bits_read1(br) && bits_read(br, 8) == 255) /* aspect_ratio_idc: extended SAR */
        bits_skip(br, 32);
    if (bits_read1(br)) /* overscan_info_present_flag */
        bits_read1(br);
    if (bits_read1(br)) { /* video_signal_type_present_flag */
        bits_skip(br, 3 + 1);
        if (bits_read1(br)) /* colour_description_present_flag */
            bits_skip(br, 24);
    }
    if (bits_read1(br)) { /* chroma_loc_info_present_flag */
        bits_read_ue(br);
        bits_read_ue(br);
    }
}

/* num_units_in_tick and time_scale of the VUI timing information, both
 * stored when read whole and not 0. */
static inline void bits_read_vui_timing(BitReader *br, uint32_t *units, uint32_t *scale)
{
    const uint32_t u = bits_read(br, 32);
    const uint32_t s = bits_read(br, 32);
    if (!br->overrun && !br->error && u > 0 && s > 0) {
        *units = u;
        *scale = s;
    }
}

/* True when every read so far stayed inside the data. */
static inline int bits_ok(const BitReader *br)
{
    return !br->overrun && !br->error;
}

#endif
