/* ADTS frames of AAC: where a frame begins and how long it is (the one
 * place that knows the header), and the channel layout a frame states.
 *
 * An ADTS header of channel configuration 0 leaves the layout to a program
 * config element (ISO/IEC 14496-3 4.4.1.1, 4.5.1.2) at the start of the
 * frame's raw data; encoders write one for layouts without a configuration
 * number (5.1 with side channels, 7.1 wide...), many only in the stream's
 * first frame. From it come the channel count and the AudioSpecificConfig
 * a decoder or a file needs in place of the header's number.
 *
 * Pure functions: any thread may call them; nothing is read outside
 * [frame, frame + len).
 */
#ifndef SRTCLIENT_ADTS_H
#define SRTCLIENT_ADTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when an ADTS header begins at data: the sync word and MPEG layer 0. */
int adts_sync(const uint8_t *data, int len);

/* Header length of the ADTS frame at data (7, or 9 with a CRC); 0 when no
 * whole header is there. */
int adts_header_len(const uint8_t *data, int len);

/* Length of the ADTS frame at data (header included) when a whole, sane
 * one is there; 0 otherwise. */
int adts_frame_length(const uint8_t *data, int len);

/* The fields of an ADTS header. */
typedef struct {
    int object_type;     /* the profile + 1: 2 is AAC LC */
    int rate_index;      /* into the standard's table of sampling rates */
    int sample_rate;     /* Hz */
    int channel_config;  /* 0: the layout is in a program config element */
    int channels;        /* of channel_config; 0 for configuration 0 */
    int frame_length;    /* header included, as the header states it */
} AdtsHeader;

/* Reads the whole header at data into out: 1 when it is there and sane (a
 * known sampling rate, a frame no shorter than its header), 0 otherwise. The
 * frame itself may go on past len. */
int adts_read_header(const uint8_t *data, int len, AdtsHeader *out);

/* The two-byte AudioSpecificConfig that header h stands for (object type,
 * rate index, channel configuration), as a decoder or a file wants it in
 * place of the header. Returns its length, 2. */
int adts_header_config(const AdtsHeader *h, uint8_t out[2]);

/* Longest AudioSpecificConfig written: the largest element without its
 * comment fits. */
#define AAC_CONFIG_MAX 64

typedef struct {
    int channels;                    /* front, side and back elements (a pair
                                      * counts two) and LFE channels */
    uint8_t config[AAC_CONFIG_MAX];  /* AudioSpecificConfig: the header's object
                                      * type and rate, configuration 0, the
                                      * element (its comment left out) */
    int config_len;
} AacPceLayout;

/* For a whole ADTS frame of channel configuration 0 whose raw data begins
 * with a program config element: fills out and returns 1. 0 for any other
 * frame, one cut short, or an element naming no channel. */
int adts_pce_layout(const uint8_t *frame, int len, AacPceLayout *out);

/* An ADTS frame of silence (1024 samples of every channel) with the
 * profile, rate and channel configuration of the whole frame at like, for
 * a gap in the sound that must keep its length: its elements carry no
 * spectral data. Written to out (7 header bytes, no CRC); returns its
 * length, or 0 when like is no whole frame, states channel configuration
 * 0 (its elements are in a program config element) or out is too small. */
#define ADTS_SILENT_FRAME_MAX 48
int adts_silent_frame(const uint8_t *like, int len, uint8_t *out, int cap);

#ifdef __cplusplus
}
#endif

#endif
