/* MPEG-2 transport stream demultiplexer (ISO/IEC 13818-1).
 *
 * Learns programs from the PAT and their elementary streams from the PMTs,
 * gathers each stream's PES packet and hands the finished payload with its
 * PTS and stream_type to one callback: as soon as the bytes its header
 * declares have come (audio PES carry their length), else (a length of 0,
 * as video PES have) when the next PES of the same PID begins. No clock, no continuity or CRC checks, no multi-packet sections.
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
/* M2TS / Blu-ray packets: a 4-byte arrival time stamp before each packet. */
#define TS_M2TS_PACKET_SIZE 192
#define TS_SYNC_BYTE 0x47
/* Bytes a parser keeps between calls: a partial packet, or while it looks
 * for sync, enough for three sync bytes in a row at either packet size. */
#define TS_CARRY_SIZE (3 * TS_M2TS_PACKET_SIZE + 8)
/* Room for one gathered PES per stream; appending never allocates. */
#define TS_STREAM_DATA_SIZE 2097152

struct _TSStream;

/* Payload callback: one finished PES payload of stream (its PID, type and
 * program). payload points into the stream's own buffer and is valid only
 * during the call; pts is the 33-bit PTS in 90 kHz units, 0 when the PES
 * header has none. The result is ignored. */
typedef int (*TSPayloadCallback)(uint8_t *payload, uint32_t length, const struct _TSStream *stream,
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

struct _TSParser;

typedef struct _TSProgram {
    struct _TSParser *parser; /* owner */
    uint32_t pmt_pid;         /* PID carrying this program's PMT */
    uint32_t program_number;  /* from the PAT */
    TSList streams;           /* of TSStream, in PMT order */
} TSProgram;

/* All fields belong to the receive thread. */
typedef struct _TSStream {
    TSProgram *program;
    uint32_t pid;
    uint32_t stream_type;                  /* as first announced by a PMT */
    /* A PES start was seen and its PES is still gathering; until the next
     * start packets drop (also after a PES of declared length was complete). */
    uint32_t started;
    uint8_t data[TS_STREAM_DATA_SIZE];     /* the PES being gathered, from its first byte */
    int length;                            /* bytes gathered in data */
} TSStream;

typedef struct _TSParser {
    TSList programs;               /* of TSProgram in PAT order; receive thread */
    /* Framing across calls; receive thread. */
    uint8_t carry[TS_CARRY_SIZE];  /* bytes of the input not used yet */
    int carry_len;
    int packet_size;               /* TS_PACKET_SIZE or TS_M2TS_PACKET_SIZE */
    int synced;                    /* the next packet is expected where the last ended */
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

/* Consumes the next bytes of a transport stream. Calls form one byte
 * stream: a packet may straddle calls (its start is kept until the rest
 * comes), and buffers may be cut anywhere. Packets of 188 bytes, or of 192
 * (a 4-byte prefix before each, as M2TS files have), are told apart when
 * the parser synchronises: it starts out expecting a 188-byte packet at the
 * first byte, and once a packet is not where it should be it looks for
 * three sync bytes in a row at either spacing. 1 when the bytes were taken
 * (an empty buffer included), 0 for a null parser, null data with a
 * positive length, or a negative length. Receive thread only. */
int ts_parser_parse(TSParser *parser, const uint8_t *data, int length);

/* Frees every program and stream and destroys the mutex; the record is
 * cleared and may be initialised again. Owner's thread, after parsing ended. */
void ts_parser_free(TSParser *parser);

#ifdef __cplusplus
}
#endif

#endif
