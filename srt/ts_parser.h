/* MPEG-2 transport stream demultiplexer (ISO/IEC 13818-1).
 *
 * Learns programs from the PAT and their elementary streams from the PMTs,
 * gathers each stream's PES packet and, when the next PES of the same PID
 * begins, hands the finished payload with its PTS and stream_type to one
 * callback. No clock, no continuity or CRC checks, no multi-packet sections.
 *
 * Threads: ts_parser_init / ts_parser_set_cb / ts_parser_free run on the
 * owner's thread; ts_parser_parse runs on one receive thread only. The
 * parser mutex is held around every callback call and around the callback
 * update, so it always comes before any lock the callback takes.
 */
#ifndef SRTCLIENT_TS_PARSER_H
#define SRTCLIENT_TS_PARSER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TS_PACKET_SIZE 188
#define TS_SYNC_BYTE 0x47
/* Room for one gathered PES per stream; appending never allocates. */
#define TS_STREAM_DATA_SIZE 2097152

/* Payload callback: one finished PES payload. payload points into the
 * stream's own buffer and is valid only during the call; pts is the 33-bit
 * PTS in 90 kHz units, 0 when the PES header has none. The result is ignored. */
typedef int (*TSPayloadCallback)(uint8_t *payload, uint32_t length, uint32_t stream_type,
                                 uint64_t pts, void *user_data);

typedef struct _TSListNode {
    void *data;
    struct _TSListNode *next;
} TSListNode;

/* Append-only list; nodes live until ts_parser_free. */
typedef struct _TSList {
    TSListNode *head;
    TSListNode *tail;
} TSList;

typedef struct _TSProgram {
    uint32_t pmt_pid;     /* PID carrying this program's PMT */
    TSList streams;       /* of TSStream, in order of addition */
} TSProgram;

/* All fields belong to the receive thread. */
typedef struct _TSStream {
    TSProgram *program;
    uint32_t pid;
    uint32_t stream_type;                  /* as first announced by a PMT */
    uint32_t started;                      /* a PES start was seen; until then packets drop */
    uint8_t data[TS_STREAM_DATA_SIZE];     /* the PES being gathered, from its first byte */
    int length;                            /* bytes gathered in data */
} TSStream;

typedef struct _TSParser {
    TSList programs;               /* of TSProgram; receive thread */
    TSPayloadCallback callback;    /* guarded by mutex */
    void *user_data;               /* guarded by mutex */
    void *mutex;
} TSParser;

/* Clears the record and creates its mutex. 1, or 0 for a null parser.
 * Owner's thread, before any other call. */
int ts_parser_init(TSParser *parser);

/* Stores callback and user data under the mutex; a null parser is ignored.
 * Any thread except from inside the callback itself. */
void ts_parser_set_cb(TSParser *parser, TSPayloadCallback callback, void *user_data);

/* Consumes a buffer of 188-byte packets, resynchronising on 0x47.
 * 1 when every byte was used (an empty buffer included), 0 when a trailing
 * partial packet was dropped, the parser is null, data is null with a
 * positive length, or length is negative. Receive thread only. */
int ts_parser_parse(TSParser *parser, const uint8_t *data, int length);

/* Frees every program and stream and destroys the mutex; the record is
 * cleared and may be initialised again. Owner's thread, after parsing ended. */
void ts_parser_free(TSParser *parser);

#ifdef __cplusplus
}
#endif

#endif
