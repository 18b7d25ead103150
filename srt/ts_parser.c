/* Transport stream demultiplexer: PAT/PMT learning and PES gathering.
 *
 * Every read goes through a bounded bit reader over one packet or one
 * gathered PES: bits past the end read as zero and the position never moves
 * past the end, so a hostile length field can shorten what we use but never
 * make us look outside the buffer.
 */
#include "ts_parser.h"

#include <stdlib.h>
#include <string.h>

#include "sys_log.h"
#include "sys_os.h"

/* A stream reserves TS_STREAM_DATA_SIZE bytes as soon as a PMT names it;
 * without a ceiling a peer could announce thousands of PIDs and make us
 * reserve gigabytes. Far above what a multi-program stream carries. */
#define TS_MAX_STREAMS 64

#define PID_PAT 0

/* ------------------------------------------------------------------------- */
/* Bounded bit reader                                                         */

typedef struct bs_s {
    const uint8_t *start;
    const uint8_t *p;     /* current byte; never beyond end */
    const uint8_t *end;
    int left;             /* bits still unread in *p, 8 at a byte boundary */
} bs_t;

static const uint32_t i_mask[33] = {
    0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff,
    0x1ff, 0x3ff, 0x7ff, 0xfff, 0x1fff, 0x3fff, 0x7fff, 0xffff,
    0x1ffff, 0x3ffff, 0x7ffff, 0xfffff, 0x1fffff, 0x3fffff, 0x7fffff, 0xffffff,
    0x1ffffff, 0x3ffffff, 0x7ffffff, 0xfffffff, 0x1fffffff, 0x3fffffff, 0x7fffffff,
    0xffffffff,
};

static void bs_init(bs_t *s, const uint8_t *data, size_t size)
{
    s->start = data;
    s->p = data;
    s->end = data + size;
    s->left = 8;
}

/* Unread bits from the current position to the end. */
static inline size_t bs_bits_left(const bs_t *s)
{
    if (s->p >= s->end)
        return 0;
    return (size_t)(s->end - s->p) * 8 - (size_t)(8 - s->left);
}

/* Whole bytes left, counted from the current byte (callers are byte aligned). */
static inline size_t bs_bytes_left(const bs_t *s)
{
    return s->p < s->end ? (size_t)(s->end - s->p) : 0;
}

/* Bit-by-bit read near the end of the buffer; bits past the end read as 0. */
static uint32_t bs_read_tail(bs_t *s, int count)
{
    uint64_t result = 0;
    int want = count;

    while (want > 0 && s->p < s->end) {
        int take = want < s->left ? want : s->left;
        uint32_t bits = ((uint32_t)*s->p >> (s->left - take)) & i_mask[take];
        result = (result << take) | bits;
        want -= take;
        s->left -= take;
        if (s->left == 0) {
            s->p++;
            s->left = 8;
        }
    }
    result <<= want;
    return (uint32_t)(result & i_mask[count]);
}

/* Reads 1..32 bits, most significant first; bits past the end read as 0. */
static inline uint32_t bs_read(bs_t *s, int count)
{
    /* Five whole bytes ahead cover any 1..32-bit read from any bit offset:
     * one load and one shift instead of a loop (the per-packet path). */
    if (s->end - s->p >= 5) {
        int total = (8 - s->left) + count;
        uint64_t w = ((uint64_t)s->p[0] << 32) | ((uint64_t)s->p[1] << 24) |
                     ((uint64_t)s->p[2] << 16) | ((uint64_t)s->p[3] << 8) | s->p[4];

        s->p += total / 8;
        s->left = 8 - total % 8;
        return (uint32_t)(w >> (40 - total)) & i_mask[count];
    }
    return bs_read_tail(s, count);
}

/* Moves on by count bits, stopping at the end. */
static inline void bs_skip(bs_t *s, size_t count)
{
    size_t total;

    if (count >= bs_bits_left(s)) {
        s->p = s->end;
        s->left = 8;
        return;
    }
    total = (size_t)(8 - s->left) + count;
    s->p += total / 8;
    s->left = 8 - (int)(total % 8);
}

/* Skips n whole bytes when they are all there; 0 (cursor at the end) when
 * the field runs past the buffer, which ends the caller's work on it. */
static int bs_skip_bytes(bs_t *s, size_t n)
{
    if (n > bs_bytes_left(s)) {
        bs_skip(s, bs_bits_left(s));
        return 0;
    }
    bs_skip(s, n * 8);
    return 1;
}

/* ------------------------------------------------------------------------- */
/* Lists, programs, streams                                                   */

/* Appends data; 0 when the node cannot be allocated. */
static int ts_list_append(TSList *list, void *data)
{
    TSListNode *node = (TSListNode *)calloc(1, sizeof(*node));

    if (!node)
        return 0;
    node->data = data;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    return 1;
}

static void ts_list_free(TSList *list, void (*free_data)(void *))
{
    TSListNode *node = list->head;

    while (node) {
        TSListNode *next = node->next;
        if (free_data)
            free_data(node->data);
        free(node);
        node = next;
    }
    list->head = list->tail = NULL;
}

static void ts_program_free(void *data)
{
    TSProgram *program = (TSProgram *)data;

    ts_list_free(&program->streams, free);
    free(program);
}

static TSProgram *ts_parser_find_program(TSParser *parser, uint32_t pmt_pid)
{
    for (TSListNode *n = parser->programs.head; n; n = n->next) {
        TSProgram *program = (TSProgram *)n->data;
        if (program->pmt_pid == pmt_pid)
            return program;
    }
    return NULL;
}

static TSStream *ts_program_find_stream(TSProgram *program, uint32_t pid)
{
    for (TSListNode *n = program->streams.head; n; n = n->next) {
        TSStream *stream = (TSStream *)n->data;
        if (stream->pid == pid)
            return stream;
    }
    return NULL;
}

static int ts_parser_count_streams(TSParser *parser)
{
    int count = 0;

    for (TSListNode *p = parser->programs.head; p; p = p->next) {
        TSProgram *program = (TSProgram *)p->data;
        for (TSListNode *s = program->streams.head; s; s = s->next)
            count++;
    }
    return count;
}

/* Adds a program for pmt_pid unless known; out of memory adds nothing. */
static void ts_parser_add_program(TSParser *parser, uint32_t pmt_pid, uint32_t program_number)
{
    TSProgram *program;

    if (ts_parser_find_program(parser, pmt_pid))
        return;
    program = (TSProgram *)calloc(1, sizeof(*program));
    if (!program)
        return;
    program->parser = parser;
    program->pmt_pid = pmt_pid;
    program->program_number = program_number;
    if (!ts_list_append(&parser->programs, program))
        free(program);
}

/* Adds a stream to program unless its PID is known there; the first
 * stream_type announced stays. Out of memory or the ceiling adds nothing. */
static void ts_parser_add_stream(TSParser *parser, TSProgram *program, uint32_t pid,
                                 uint32_t stream_type)
{
    TSStream *stream;

    if (ts_program_find_stream(program, pid))
        return;
    if (ts_parser_count_streams(parser) >= TS_MAX_STREAMS) {
        log_print(LOG_WARN, "%s, too many streams, pid %d ignored\r\n", __FUNCTION__, (int)pid);
        return;
    }
    stream = (TSStream *)calloc(1, sizeof(*stream));
    if (!stream)
        return;
    stream->program = program;
    stream->pid = pid;
    stream->stream_type = stream_type;
    if (!ts_list_append(&program->streams, stream)) {
        free(stream);
        return;
    }
    log_print(LOG_INFO, "%s, add stream, pid: %d, stream type: %d (%X)\r\n", __FUNCTION__,
              (int)pid, (int)stream_type, stream_type);
}

/* ------------------------------------------------------------------------- */
/* Tables                                                                     */

/* PAT: one program per non-zero program_number. */
static void ts_parser_parse_pmt(TSParser *parser, bs_t *bs)
{
    uint32_t table_id = bs_read(bs, 8);
    uint32_t section_length;
    uint32_t entries;

    if (table_id != 0) {
        log_print(LOG_ERR, "%s, table_id=%d\r\n", __FUNCTION__, (int)table_id);
        return;
    }
    bs_skip(bs, 4);
    section_length = bs_read(bs, 12);
    bs_skip(bs, 40);
    entries = section_length >= 9 ? (section_length - 9) / 4 : 0;

    /* The section may claim more than this packet holds: stop at its end. */
    for (uint32_t i = 0; i < entries && bs_bytes_left(bs) >= 4; i++) {
        uint32_t program_number = bs_read(bs, 16);
        uint32_t pid;

        bs_skip(bs, 3);
        pid = bs_read(bs, 13);
        if (program_number != 0)
            ts_parser_add_program(parser, pid, program_number);
    }
}

/* PMT of one program: one stream per elementary_PID. */
static void ts_parser_parse_program_map(TSParser *parser, TSProgram *program, bs_t *bs)
{
    uint32_t table_id = bs_read(bs, 8);
    long section_length;
    long program_info_length;
    long loop_left;

    if (table_id != 2) {
        log_print(LOG_ERR, "%s, table_id=%d\r\n", __FUNCTION__, (int)table_id);
        return;
    }
    bs_skip(bs, 4);
    section_length = (long)bs_read(bs, 12);
    bs_skip(bs, 40);
    bs_skip(bs, 16);  /* reserved, PCR_PID */
    bs_skip(bs, 4);
    program_info_length = (long)bs_read(bs, 12);
    if (!bs_skip_bytes(bs, (size_t)program_info_length))
        return;

    /* Bounded both by the section's own count and by this packet's bytes:
     * an entry that does not fit in either ends the loop. */
    loop_left = section_length - 13 - program_info_length;
    while (loop_left >= 5 && bs_bytes_left(bs) >= 5) {
        uint32_t stream_type = bs_read(bs, 8);
        uint32_t pid;
        long es_info_length;

        bs_skip(bs, 3);
        pid = bs_read(bs, 13);
        bs_skip(bs, 4);
        es_info_length = (long)bs_read(bs, 12);
        if (5 + es_info_length > loop_left || !bs_skip_bytes(bs, (size_t)es_info_length))
            return;
        ts_parser_add_stream(parser, program, pid, stream_type);
        loop_left -= 5 + es_info_length;
    }
}

/* ------------------------------------------------------------------------- */
/* PES                                                                        */

/* Stream ids whose PES carries no optional header (ISO/IEC 13818-1 2.4.3.7). */
static const uint8_t k_no_header_ids[] = {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};

static int ts_pes_has_header(uint32_t stream_id)
{
    for (size_t i = 0; i < sizeof(k_no_header_ids); i++)
        if (k_no_header_ids[i] == stream_id)
            return 0;
    return 1;
}

/* 33-bit time stamp; the trailing marker bit is the caller's. */
static uint64_t ts_parser_parse_timestamp(bs_t *bs)
{
    uint64_t a = bs_read(bs, 3);
    uint64_t b, c;

    bs_skip(bs, 1);
    b = bs_read(bs, 15);
    bs_skip(bs, 1);
    c = bs_read(bs, 15);
    return (a << 30) | (b << 15) | c;
}

static void ts_parser_deliver(TSParser *parser, TSStream *stream, uint8_t *payload,
                              uint32_t length, uint64_t pts)
{
    if (sys_os_mutex_enter(parser->mutex) != 0)
        return;
    if (parser->callback)
        parser->callback(payload, length, stream, pts, parser->user_data);
    sys_os_mutex_leave(parser->mutex);
}

/* Parses the PES gathered in stream->data and hands its payload on. */
static void ts_parser_parse_pes(TSParser *parser, TSStream *stream, bs_t *bs)
{
    uint32_t stream_id, pes_packet_length, pts_dts_flags, escr_flag, es_rate_flag;
    uint32_t header_data_length, used = 0;
    uint64_t pts = 0;
    size_t payload_offset, gathered;
    long payload_length;

    bs_skip(bs, 24);
    stream_id = bs_read(bs, 8);
    pes_packet_length = bs_read(bs, 16);
    if (!ts_pes_has_header(stream_id))
        return;

    bs_skip(bs, 8);
    pts_dts_flags = bs_read(bs, 2);
    escr_flag = bs_read(bs, 1);
    es_rate_flag = bs_read(bs, 1);
    bs_skip(bs, 4);
    header_data_length = bs_read(bs, 8);

    if (pts_dts_flags == 2 || pts_dts_flags == 3) {
        bs_skip(bs, 4);
        pts = ts_parser_parse_timestamp(bs);
        bs_skip(bs, 1);
        used += 5;
        if (pts_dts_flags == 3) {
            bs_skip(bs, 4);
            (void)ts_parser_parse_timestamp(bs);
            bs_skip(bs, 1);
            used += 5;
        }
    }
    if (escr_flag) {
        bs_skip(bs, 2);
        (void)ts_parser_parse_timestamp(bs);
        bs_skip(bs, 11);
        used += 6;
    }
    if (es_rate_flag) {
        bs_skip(bs, 24);
        used += 3;
    }
    /* Flagged fields that do not fit the declared header mean the header
     * is corrupt: its payload start and time stamp cannot be trusted. */
    if (used > header_data_length)
        return;

    gathered = (size_t)(bs->end - bs->start);
    payload_offset = 9 + (size_t)header_data_length;
    if (payload_offset >= gathered)
        return;
    if (pes_packet_length == 0)
        payload_length = (long)(gathered - payload_offset);
    else
        payload_length = (long)pes_packet_length - 3 - (long)header_data_length;
    /* A PES that lost packets is shorter than it claims; never hand on bytes
     * left over from an earlier PES, and nothing at all for a length <= 0. */
    if (payload_length > (long)(gathered - payload_offset))
        payload_length = (long)(gathered - payload_offset);
    if (payload_length <= 0)
        return;
    ts_parser_deliver(parser, stream, stream->data + payload_offset, (uint32_t)payload_length, pts);
}

static void ts_parser_flush_stream_data(TSParser *parser, TSStream *stream)
{
    bs_t bs;

    bs_init(&bs, stream->data, (size_t)stream->length);
    ts_parser_parse_pes(parser, stream, &bs);
    stream->length = 0;
}

/* Whether the gathered bytes hold all of a PES whose header declares its
 * length (PES_packet_length counts the bytes after its own field). */
static int ts_pes_complete(const uint8_t *data, size_t gathered)
{
    size_t declared;

    if (gathered < 6 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return 0;
    declared = ((size_t)data[4] << 8) | data[5];
    return declared != 0 && gathered >= 6 + declared;
}

/* Gathers one packet's payload; a new PES start delivers the previous one,
 * and a PES of declared length goes as soon as it is complete. */
static void ts_parser_parse_stream(TSParser *parser, TSStream *stream, bs_t *bs, int start)
{
    size_t n = bs_bytes_left(bs);

    if (start) {
        if (stream->started)
            ts_parser_flush_stream_data(parser, stream);
        stream->started = 1;
    } else if (!stream->started) {
        return;
    }
    if ((size_t)stream->length + n > TS_STREAM_DATA_SIZE) {
        log_print(LOG_WARN, "%s, packet size(%d) is too big!!!\r\n", __FUNCTION__,
                  (int)((size_t)stream->length + n));
        return;
    }
    /* Nearly every packet carries a full 184-byte payload; a copy of constant
     * size compiles to a few vector moves instead of a library call. */
    if (n == TS_PACKET_SIZE - 4)
        memcpy(stream->data + stream->length, bs->p, TS_PACKET_SIZE - 4);
    else
        memcpy(stream->data + stream->length, bs->p, n);
    stream->length += (int)n;
    /* A PES that declares its length is finished once that much has come:
     * waiting for the next start would hold each one back by a whole PES
     * interval (a few hundred milliseconds of sound with some muxers). */
    if (ts_pes_complete(stream->data, (size_t)stream->length)) {
        ts_parser_flush_stream_data(parser, stream);
        stream->started = 0;
    }
}

/* ------------------------------------------------------------------------- */
/* Packets                                                                    */

/* Skips pointer_field when a section starts here; 0 when it runs past the packet. */
static int ts_skip_pointer_field(bs_t *bs, int start)
{
    if (!start)
        return 1;
    return bs_skip_bytes(bs, bs_read(bs, 8));
}

static void ts_parser_parse_program(TSParser *parser, bs_t *bs, uint32_t pid, int start)
{
    if (pid == PID_PAT) {
        if (ts_skip_pointer_field(bs, start))
            ts_parser_parse_pmt(parser, bs);
        return;
    }
    for (TSListNode *n = parser->programs.head; n; n = n->next) {
        TSProgram *program = (TSProgram *)n->data;
        TSStream *stream;

        if (program->pmt_pid == pid) {
            if (ts_skip_pointer_field(bs, start))
                ts_parser_parse_program_map(parser, program, bs);
            return;
        }
        stream = ts_program_find_stream(program, pid);
        if (stream) {
            ts_parser_parse_stream(parser, stream, bs, start);
            return;
        }
    }
}

static void ts_parser_parse_packet(TSParser *parser, const uint8_t *packet)
{
    bs_t bs;
    uint32_t header, tei, start, pid, afc;

    bs_init(&bs, packet, TS_PACKET_SIZE);
    /* The four header bytes in one read: sync byte, transport_error_indicator,
     * payload_unit_start_indicator, transport_priority, PID,
     * transport_scrambling_control, adaptation_field_control, continuity_counter. */
    header = bs_read(&bs, 32);
    tei = (header >> 23) & 0x1;
    if (tei)
        log_print(LOG_WARN, "%s, transport error indicator: %u\n", __FUNCTION__, tei);
    start = (header >> 22) & 0x1;
    pid = (header >> 8) & 0x1FFF;
    afc = (header >> 4) & 0x3;

    if ((afc == 2 || afc == 3) && !bs_skip_bytes(&bs, bs_read(&bs, 8)))
        return;
    if (afc == 1 || afc == 3)
        ts_parser_parse_program(parser, &bs, pid, (int)start);
}

/* ------------------------------------------------------------------------- */
/* Public interface                                                           */

int ts_parser_init(TSParser *parser)
{
    if (!parser)
        return 0;
    memset(parser, 0, sizeof(*parser));
    parser->packet_size = TS_PACKET_SIZE;
    parser->synced = 1;   /* a stream normally begins with a packet */
    parser->mutex = sys_os_create_mutex();
    return parser->mutex ? 1 : 0;
}

void ts_parser_set_cb(TSParser *parser, TSPayloadCallback callback, void *user_data)
{
    if (!parser || sys_os_mutex_enter(parser->mutex) != 0)
        return;
    parser->callback = callback;
    parser->user_data = user_data;
    sys_os_mutex_leave(parser->mutex);
}

/* Looks for sync from data[pos]: a sync byte with two more one packet and
 * two packets further on, at 188 or 192 bytes. Sets the packet size and
 * returns the position of the first sync byte; -1 when more bytes are
 * needed to decide, with *pos at the first byte still worth keeping. */
static int ts_find_sync(TSParser *parser, const uint8_t *data, int length, int *pos)
{
    static const int sizes[] = {TS_PACKET_SIZE, TS_M2TS_PACKET_SIZE};

    for (int p = *pos; p < length; p++) {
        if (data[p] != TS_SYNC_BYTE)
            continue;
        for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
            const int size = sizes[i];
            if (length - p <= 2 * size) {
                *pos = p;   /* cannot tell yet: wait for more */
                return -1;
            }
            if (data[p + size] == TS_SYNC_BYTE && data[p + 2 * size] == TS_SYNC_BYTE) {
                parser->packet_size = size;
                return p;
            }
        }
    }
    *pos = length;
    return -1;
}

/* Parses the whole packets of one contiguous buffer and returns how many of
 * its bytes were used; the rest must come again with what follows. */
static int ts_parse_contiguous(TSParser *parser, const uint8_t *data, int length)
{
    int pos = 0;   /* where the next packet's sync byte is expected */

    for (;;) {
        if (parser->synced) {
            /* A 192-byte packet is taken with the next one's prefix, so the
             * position always stays on a sync byte. */
            if (length - pos < parser->packet_size)
                return pos;
            if (data[pos] == TS_SYNC_BYTE) {
                ts_parser_parse_packet(parser, data + pos);
                pos += parser->packet_size;
                continue;
            }
            parser->synced = 0;
            log_print(LOG_WARN, "%s, sync lost, searching\r\n", "ts_parser_parse");
        }
        int found = ts_find_sync(parser, data, length, &pos);
        if (found < 0)
            return pos;
        pos = found;
        parser->synced = 1;
    }
}

int ts_parser_parse(TSParser *parser, const uint8_t *data, int length)
{
    if (!parser || length < 0 || (!data && length > 0))
        return 0;
    /* Bytes kept from earlier calls: top them up and parse them, until the
     * parse reaches into the new bytes; from there on work in place. */
    while (parser->carry_len > 0 && length > 0) {
        const int old = parser->carry_len;
        int n = TS_CARRY_SIZE - old;
        if (n > length)
            n = length;
        memcpy(parser->carry + old, data, (size_t)n);
        const int total = old + n;
        const int used = ts_parse_contiguous(parser, parser->carry, total);
        if (used >= old) {
            parser->carry_len = 0;
            data += used - old;
            length -= used - old;
            break;
        }
        memmove(parser->carry, parser->carry + used, (size_t)(total - used));
        parser->carry_len = total - used;
        data += n;
        length -= n;
    }
    if (length > 0 && parser->carry_len == 0) {
        const int used = ts_parse_contiguous(parser, data, length);
        /* What is left is a partial packet or too little to find sync in:
         * shorter than the carry by construction. */
        const uint8_t *rest = data + used;
        int keep = length - used;
        if (keep > TS_CARRY_SIZE) {
            rest += keep - TS_CARRY_SIZE;
            keep = TS_CARRY_SIZE;
        }
        memcpy(parser->carry, rest, (size_t)keep);
        parser->carry_len = keep;
    }
    return 1;
}

void ts_parser_free(TSParser *parser)
{
    if (!parser)
        return;
    ts_list_free(&parser->programs, ts_program_free);
    sys_os_destroy_sig_mutex(parser->mutex);
    memset(parser, 0, sizeof(*parser));
}
