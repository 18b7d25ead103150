/* NAL unit classifier for H.264 and H.265 (ITU-T H.264 7.4.1, H.265 7.4.2).
 *
 * One place that knows what each nal_unit_type means: picture data (VCL),
 * parameter set, SEI, access unit delimiter, end of sequence, and whether a
 * unit opens a new access unit. The SRT client assembles access units with
 * it and the recorder picks parameter sets and key frames with it.
 *
 * A key frame here is any picture a decoder can start from
 * (nal_starts_decoding): an IDR (H.264) or IRAP (H.265) picture, or one
 * behind a recovery point SEI message. Low-latency encoders refreshing
 * their pictures column by column send an IDR only once and mark every
 * later start of a refresh that way; open-GOP I pictures of H.264 carry
 * one too.
 *
 * Pure functions over one unit; no function reads outside [unit, unit + len).
 * Any thread may call them.
 */
#ifndef SRTCLIENT_NAL_UNIT_H
#define SRTCLIENT_NAL_UNIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* H.264 nal_unit_type (Table 7-1). */
enum {
    H264_NAL_SLICE = 1,          /* non-IDR slice */
    H264_NAL_DPA = 2,            /* slice data partitions A, B, C */
    H264_NAL_DPB = 3,
    H264_NAL_DPC = 4,
    H264_NAL_IDR = 5,
    H264_NAL_SEI = 6,
    H264_NAL_SPS = 7,
    H264_NAL_PPS = 8,
    H264_NAL_AUD = 9,
    H264_NAL_END_SEQ = 10,
    H264_NAL_END_STREAM = 11,
    H264_NAL_FILLER = 12,
    H264_NAL_SPS_EXT = 13,
    H264_NAL_PREFIX = 14,
    H264_NAL_SUBSET_SPS = 15,
    H264_NAL_AUX_SLICE = 19,     /* auxiliary picture: not a primary picture */
    H264_NAL_SLICE_EXT = 20,     /* SVC/MVC layers: not decoded here */
};

/* H.265 nal_unit_type (Table 7-1). */
enum {
    H265_NAL_TRAIL_N = 0,
    H265_NAL_TRAIL_R = 1,
    H265_NAL_RASL_R = 9,         /* last of the leading and trailing types */
    H265_NAL_BLA_W_LP = 16,      /* first IRAP type */
    H265_NAL_IDR_W_RADL = 19,
    H265_NAL_IDR_N_LP = 20,
    H265_NAL_CRA = 21,
    H265_NAL_IRAP_RSV_23 = 23,   /* last IRAP type */
    H265_NAL_VCL_RSV_31 = 31,    /* last VCL type */
    H265_NAL_VPS = 32,
    H265_NAL_SPS = 33,
    H265_NAL_PPS = 34,
    H265_NAL_AUD = 35,
    H265_NAL_EOS = 36,           /* end of sequence: no picture */
    H265_NAL_EOB = 37,           /* end of bitstream: no picture */
    H265_NAL_FD = 38,            /* filler data: no picture */
    H265_NAL_SEI_PREFIX = 39,
    H265_NAL_SEI_SUFFIX = 40,
};

/* What a unit is, whatever the codec. */
typedef enum {
    NAL_KIND_OTHER = 0,    /* reserved, unspecified, extensions, filler */
    NAL_KIND_VCL,          /* slice of the primary picture */
    NAL_KIND_VPS,
    NAL_KIND_SPS,
    NAL_KIND_PPS,
    NAL_KIND_SEI,          /* H.265: prefix SEI */
    NAL_KIND_SEI_SUFFIX,   /* H.265 only; belongs to the picture before it */
    NAL_KIND_AUD,
    NAL_KIND_END,          /* end of sequence / end of stream */
} NalKind;

/* One unit, classified. */
typedef struct {
    int type;            /* nal_unit_type; -1 when the unit has no header */
    NalKind kind;
    int first_slice;     /* VCL: first slice of its picture (first_mb_in_slice
                          * == 0, first_slice_segment_in_pic_flag == 1) */
    int keyframe;        /* VCL: IDR (H.264) or IRAP (H.265) slice */
    int opens_au;        /* after picture data, this unit begins the next
                          * access unit (7.4.1.2.3 / 7.4.2.4.4) */
    int recovery_point;  /* SEI: holds a recovery point message (payload
                          * type 6), so its access unit is a place to
                          * start decoding */
} NalInfo;

/* Classifies one unit that may begin with a start code. codec is
 * VIDEO_CODEC_H264 or VIDEO_CODEC_H265; any other codec, a null unit or a
 * unit without its header gives type -1, NAL_KIND_OTHER and 0 flags.
 * Returns info->kind. */
NalKind nal_classify(int codec, const uint8_t *unit, int len, NalInfo *info);

/* The rule for where decoding can begin: 1 for a unit that makes its
 * access unit a starting point (a key slice or a recovery point SEI). An
 * access unit with any such unit is a key frame. */
int nal_starts_decoding(const NalInfo *info);

/* Reads the SEI messages of one SEI unit (H.264 type 6, H.265 prefix SEI;
 * start code optional) for a recovery point (H.264 D.1.8, H.265 D.2.8).
 * 1 and *count = recovery_frame_cnt (H.264) or recovery_poc_cnt (H.265)
 * when there is one, else 0 (also for any other unit). count may be null. */
int nal_sei_recovery_point(int codec, const uint8_t *unit, int len, int *count);

/* Kind of a bare nal_unit_type (no header bytes needed). */
NalKind nal_kind_of_type(int codec, int type);

/* 1 for the types that carry picture data: H.264 1..5, H.265 0..31. */
int nal_type_is_vcl(int codec, int type);

/* Start code length (3 or 4) at unit, 0 when it does not begin with one. */
int nal_start_code_len(const uint8_t *unit, int len);

#ifdef __cplusplus
}
#endif

#endif
