/*
 * Builds transport stream packets byte by byte and runs them through the parser, keeping what it
 * hands on. packetize wraps a PES from makePes into packets, while the two table builders share
 * section() and yield one packet's payload; makePacket gives both their final 188 bytes. Length
 * fields can be overridden without changing the bytes behind them, which is how tests make packets
 * that contradict themselves. RecordingParser owns the parser, and its queries walk the parser's
 * own program and stream lists.
 */
#include "ts_test_util.h"

#include <algorithm>
#include <cstring>

namespace {

int recordPayload(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts,
                  void *user_data)
{
    // The bytes are copied into the record, so later comparisons do not depend on the parser's
    // buffer.
    auto *self = static_cast<RecordingParser *>(user_data);
    self->payloads.push_back({stream->stream_type, pts, Bytes(payload, payload + length), stream->pid,
                              stream->program ? stream->program->program_number : 0});
    return 0;
}

}  // namespace

RecordingParser::RecordingParser()
{
    // Init has to come before the callback is set, since a freshly initialised parser has none.
    // The callback gets this object's address, so the object must stay where it was constructed.
    ts_parser_init(&parser);
    ts_parser_set_cb(&parser, recordPayload, this);
}

RecordingParser::~RecordingParser() { ts_parser_free(&parser); }

int RecordingParser::feed(const Bytes &data)
{
    return feed(data.data(), static_cast<int>(data.size()));
}

int RecordingParser::feed(const uint8_t *data, int length)
{
    return ts_parser_parse(&parser, data, length);
}

int RecordingParser::programCount() const
{
    int n = 0;
    for (TSListNode *p = parser.programs.head; p; p = p->next)
        n++;
    return n;
}

// Sums over the programs, so a PID listed under two programs would count twice.
int RecordingParser::streamCount() const
{
    int n = 0;
    for (TSListNode *p = parser.programs.head; p; p = p->next)
        for (TSListNode *s = static_cast<TSProgram *>(p->data)->streams.head; s; s = s->next)
            n++;
    return n;
}

// Returns the first match in list order, or null. The result points into the parser's list and
// must not be used after the parser is freed.
const TSStream *RecordingParser::stream(uint32_t pid) const
{
    for (TSListNode *p = parser.programs.head; p; p = p->next)
        for (TSListNode *s = static_cast<TSProgram *>(p->data)->streams.head; s; s = s->next)
            if (static_cast<TSStream *>(s->data)->pid == pid)
                return static_cast<TSStream *>(s->data);
    return nullptr;
}

std::vector<uint32_t> RecordingParser::pmtPids() const
{
    std::vector<uint32_t> pids;
    for (TSListNode *p = parser.programs.head; p; p = p->next)
        pids.push_back(static_cast<TSProgram *>(p->data)->pmt_pid);
    return pids;
}

Bytes makePacket(const PacketSpec &spec)
{
    Bytes pkt;
    pkt.reserve(TS_PACKET_SIZE);
    int afc = spec.afc;
    // Without an explicit afc, the content decides: 1 is payload only, 2 adaptation field only, 3
    // both.
    if (afc < 0)
        afc = spec.adaptation_field_length >= 0 ? (spec.payload.empty() ? 2 : 3) : 1;
    pkt.push_back(TS_SYNC_BYTE);
    pkt.push_back(static_cast<uint8_t>((spec.tei ? 0x80 : 0) | (spec.start ? 0x40 : 0) |
                                       ((spec.pid >> 8) & 0x1F)));
    pkt.push_back(static_cast<uint8_t>(spec.pid & 0xFF));
    pkt.push_back(static_cast<uint8_t>(afc << 4));
    if (spec.adaptation_field_length >= 0) {
        pkt.push_back(static_cast<uint8_t>(spec.adaptation_field_length));
        // The declared length may exceed the packet: with 200, the length byte still says 200 but
        // filling stops at byte 188, leaving no room for payload.
        for (int i = 0; i < spec.adaptation_field_length && pkt.size() < TS_PACKET_SIZE; i++)
            pkt.push_back(i == 0 ? 0x00 : 0xFF);
    }
    for (uint8_t b : spec.payload) {
        if (pkt.size() == TS_PACKET_SIZE)
            break;
        pkt.push_back(b);
    }
    // With afc 1, this filler counts as payload to a parser, so PES data must be padded through
    // the adaptation field instead.
    pkt.resize(TS_PACKET_SIZE, 0xFF);
    return pkt;
}

static void put16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

static Bytes section(uint8_t table_id, uint16_t ext, const Bytes &body, int length_override)
{
    // Counts what follows the length field: 5 header bytes, the body and 4 CRC bytes, so a PAT
    // with one program declares 5 + 4 + 4 = 13. An override changes only this number.
    int section_length = length_override >= 0 ? length_override
                                              : static_cast<int>(5 + body.size() + 4);
    Bytes s = {0x00 /* pointer_field */, table_id};
    put16(s, 0xB000 | (section_length & 0xFFF));
    put16(s, ext);
    s.push_back(0xC1);  // version 0, current
    s.push_back(0x00);
    s.push_back(0x00);
    append(s, body);
    for (int i = 0; i < 4; i++)
        s.push_back(0x00);  // CRC, never checked
    return s;
}

Bytes patPayload(const std::vector<std::pair<uint16_t, uint16_t>> &programs,
                 int section_length_override)
{
    Bytes body;
    for (auto [number, pid] : programs) {
        put16(body, number);
        put16(body, 0xE000 | pid);
    }
    return section(0x00, 1, body, section_length_override);
}

Bytes pmtPayload(const std::vector<PmtEntry> &entries, const Bytes &program_info,
                 int section_length_override)
{
    Bytes body;
    put16(body, 0xE000 | 0x100);  // PCR_PID
    put16(body, 0xF000 | program_info.size());
    append(body, program_info);
    for (const auto &e : entries) {
        body.push_back(e.stream_type);
        put16(body, 0xE000 | e.pid);
        put16(body, 0xF000 | e.es_info.size());
        append(body, e.es_info);
    }
    return section(0x02, 1, body, section_length_override);
}

static void putTimestamp(Bytes &b, unsigned prefix, uint64_t t)
{
    // The 33 bits are split 3, 15 and 15, each group followed by a marker bit. With prefix 2, 9000
    // becomes 21 00 01 46 51.
    b.push_back(static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 7) << 1) | 1));
    put16(b, static_cast<unsigned>((((t >> 15) & 0x7FFF) << 1) | 1));
    put16(b, static_cast<unsigned>(((t & 0x7FFF) << 1) | 1));
}

Bytes makePes(const PesSpec &spec, const Bytes &payload)
{
    Bytes opt;
    unsigned flags = 0;
    // A negative pts leaves out both timestamps, even if dts is set. The optional fields must
    // follow in flag order: PTS, DTS, ESCR, ES rate.
    if (spec.pts >= 0) {
        flags |= spec.dts >= 0 ? 0xC0 : 0x80;
        putTimestamp(opt, spec.dts >= 0 ? 3 : 2, static_cast<uint64_t>(spec.pts));
        if (spec.dts >= 0)
            putTimestamp(opt, 1, static_cast<uint64_t>(spec.dts));
    }
    if (spec.escr) {
        flags |= 0x20;
        for (int i = 0; i < 6; i++)
            opt.push_back(0xFF);
    }
    if (spec.es_rate) {
        flags |= 0x10;
        for (int i = 0; i < 3; i++)
            opt.push_back(0xFF);
    }
    int hdl = spec.header_data_length >= 0 ? spec.header_data_length
                                           : static_cast<int>(opt.size());
    // An override below the real size removes nothing: with 2 and a PTS, five bytes are still
    // written but two declared.
    while (static_cast<int>(opt.size()) < hdl)
        opt.push_back(0xFF);  // stuffing inside the header
    // The 3 covers two flag bytes and the header length byte, so 1000 payload bytes with a PTS
    // give 3 + 5 + 1000 = 1008.
    int pes_len = spec.pes_packet_length >= 0
                      ? spec.pes_packet_length
                      : static_cast<int>(3 + opt.size() + payload.size());
    Bytes pes = {0x00, 0x00, 0x01, spec.stream_id};
    put16(pes, static_cast<unsigned>(pes_len));
    pes.push_back(0x80);
    pes.push_back(static_cast<uint8_t>(flags));
    pes.push_back(static_cast<uint8_t>(hdl));
    append(pes, opt);
    append(pes, payload);
    return pes;
}

Bytes packetize(uint16_t pid, const Bytes &pes)
{
    Bytes out;
    size_t pos = 0;
    bool first = true;
    // Runs at least once, so an empty PES still gives one start packet.
    do {
        size_t n = std::min<size_t>(184, pes.size() - pos);
        PacketSpec spec;
        spec.pid = pid;
        spec.start = first;
        spec.payload.assign(pes.begin() + pos, pes.begin() + pos + n);
        if (n < 184) {
            // Pad with an adaptation field, as muxers do, so the payload
            // ends exactly at the packet's end.
            spec.adaptation_field_length = static_cast<int>(183 - n);
            // A 114-byte PES gets a field length of 69: 4 + 1 + 69 + 114 = 188. At n = 183 the
            // field is just its length byte.
            spec.afc = 3;
        }
        append(out, makePacket(spec));
        pos += n;
        first = false;
    } while (pos < pes.size());
    return out;
}

Bytes programTables(const std::vector<PmtEntry> &entries)
{
    // The PAT goes first because the parser learns from it that 0x1000 carries the PMT.
    Bytes out = makePacket({0, true, false, -1, -1, patPayload({{1, 0x1000}})});
    append(out, makePacket({0x1000, true, false, -1, -1, pmtPayload(entries)}));
    return out;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // The step of 7 is odd, so values repeat only after 256 bytes and data shifted by a 184-byte
    // packet payload does not match.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }
