/* NAL unit utilities for Annex B byte streams; see media_util.h. */
#include "media_util.h"

#include <stddef.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "media_codec.h"
#include "nal_unit.h"

/* 1 when one of the eight bytes of w is zero. */
static inline int has_zero_byte(uint64_t w)
{
    return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0;
}

/* A three-byte code found at p: the four-byte form starts one byte earlier. */
static inline const uint8_t *found_at(const uint8_t *begin, const uint8_t *p)
{
    return (p > begin && p[-1] == 0) ? p - 1 : p;
}

const uint8_t *avc_find_startcode(const uint8_t *begin, const uint8_t *end)
{
    if (!begin || !end || end - begin < 3)
        return end;
    const uint8_t *p = begin;
    /* A start code at q needs zeros at q and q + 1. Eight bytes without a
     * zero rule out every q among them, so slice data, where zeros are rare,
     * is passed over a word at a time; otherwise the four positions p..p+3
     * are tried (they read up to p[5], inside the eight bytes loaded). */
    while (end - p >= 8) {
#ifdef __SSE2__
        /* Sixteen bytes at a time where the buffer allows. */
        while (end - p >= 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)(const void *)p);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0)
                break;
            p += 16;
        }
        /* The wide steps may leave fewer than eight bytes. */
        if (end - p < 8)
            break;
#endif
        uint64_t w;
        memcpy(&w, p, sizeof(w));
        if (!has_zero_byte(w)) {
            p += 8;
            continue;
        }
        if (p[1] == 0) {
            if (p[0] == 0 && p[2] == 1)
                return found_at(begin, p);
            if (p[2] == 0 && p[3] == 1)
                return found_at(begin, p + 1);
        }
        if (p[3] == 0) {
            if (p[2] == 0 && p[4] == 1)
                return found_at(begin, p + 2);
            if (p[4] == 0 && p[5] == 1)
                return found_at(begin, p + 3);
        }
        p += 4;
    }
    for (; end - p >= 3; p++)
        if (p[0] == 0 && p[1] == 0 && p[2] == 1)
            return found_at(begin, p);
    return end;
}

const uint8_t *avc_split_nalu(const uint8_t *data, int len, int *start_code_len, int *nalu_len)
{
    if (!start_code_len || !nalu_len)
        return NULL;
    *start_code_len = 0;
    *nalu_len = 0;
    if (!data || len <= 0)
        return NULL;
    const uint8_t *end = data + len;
    const uint8_t *sc = avc_find_startcode(data, end);
    if (sc == end) {
        *nalu_len = len;
        return NULL;
    }
    *start_code_len = (sc[2] == 1) ? 3 : 4;
    const uint8_t *next = avc_find_startcode(sc + *start_code_len, end);
    *nalu_len = (int)(next - data);
    return next;
}

const uint8_t *avc_next_nalu(const uint8_t **pos, const uint8_t *end, int *nalu_len)
{
    if (!nalu_len)
        return NULL;
    *nalu_len = 0;
    if (!pos || !*pos || !end || *pos >= end)
        return NULL;
    const uint8_t *sc = avc_find_startcode(*pos, end);
    if (sc == end) {
        *pos = end;
        return NULL;
    }
    int sc_len = (sc[2] == 1) ? 3 : 4;
    const uint8_t *next = avc_find_startcode(sc + sc_len, end);
    *nalu_len = (int)(next - sc);
    *pos = next;
    return sc;
}

static void store_paramset(uint8_t *slot, int *slot_len, const uint8_t *nalu, int len)
{
    if (*slot_len != 0 || len > H26X_PARAMSET_MAX)
        return;
    memcpy(slot, nalu, (size_t)len);
    *slot_len = len;
}

int avc_get_h26x_paramsets(const uint8_t *data, int len, int codec, H26xParamSets *ps)
{
    if (!data || len <= 0 || !ps || (codec != VIDEO_CODEC_H264 && codec != VIDEO_CODEC_H265))
        return 0;
    const uint8_t *pos = data;
    const uint8_t *end = data + len;
    const uint8_t *nalu;
    int n;
    while ((nalu = avc_next_nalu(&pos, end, &n)) != NULL) {
        switch (nal_classify(codec, nalu, n, NULL)) {
        case NAL_KIND_VPS:
            if (codec == VIDEO_CODEC_H265)
                store_paramset(ps->vps, &ps->vps_len, nalu, n);
            break;
        case NAL_KIND_SPS:
            store_paramset(ps->sps, &ps->sps_len, nalu, n);
            break;
        case NAL_KIND_PPS:
            store_paramset(ps->pps, &ps->pps_len, nalu, n);
            break;
        default:
            break;
        }
        if (ps->sps_len > 0 && ps->pps_len > 0 && (codec == VIDEO_CODEC_H264 || ps->vps_len > 0))
            return 1;
    }
    return 0;
}

/* 1 when a unit of data classifies as picture data (with key_only: and
 * some unit makes it a starting point). A bare start code at the end of a
 * buffer has no header: the classifier gives it no kind, so it is no
 * picture. */
static int has_picture(const uint8_t *data, int len, int codec, int key_only)
{
    if (!data || len <= 0 || (codec != VIDEO_CODEC_H264 && codec != VIDEO_CODEC_H265))
        return 0;
    const uint8_t *pos = data;
    const uint8_t *end = data + len;
    const uint8_t *nalu;
    int n;
    int picture = 0, start = 0;
    while ((nalu = avc_next_nalu(&pos, end, &n)) != NULL) {
        NalInfo info;
        picture |= nal_classify(codec, nalu, n, &info) == NAL_KIND_VCL;
        start |= nal_starts_decoding(&info);
    }
    return picture && (!key_only || start);
}

int avc_is_decodable_frame(const uint8_t *data, int len, int codec)
{
    return has_picture(data, len, codec, 0);
}

int avc_is_key_frame(const uint8_t *data, int len, int codec)
{
    return has_picture(data, len, codec, 1);
}
