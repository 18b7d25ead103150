// Builders for hand-made transport stream packets and a recorder of the
// payloads a parser hands on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ts_parser.h"

using Bytes = std::vector<uint8_t>;

struct Payload {
    uint32_t stream_type;
    uint64_t pts;
    Bytes data;
    uint32_t pid;
    uint32_t program_number;
};

// Owns an initialised parser whose callback records every payload.
class RecordingParser {
public:
    RecordingParser();
    ~RecordingParser();
    RecordingParser(const RecordingParser &) = delete;
    RecordingParser &operator=(const RecordingParser &) = delete;

    int feed(const Bytes &data);
    int feed(const uint8_t *data, int length);

    int programCount() const;
    int streamCount() const;
    const TSStream *stream(uint32_t pid) const;
    std::vector<uint32_t> pmtPids() const;

    TSParser parser;
    std::vector<Payload> payloads;
};

// One 188-byte packet. With adaptation_field_length >= 0 an adaptation field
// of that length is put in (afc 3, or 2 when the payload is empty), filled
// with stuffing; the payload follows and the rest is 0xFF stuffing.
struct PacketSpec {
    uint16_t pid = 0;
    bool start = false;
    bool tei = false;
    int adaptation_field_length = -1;
    int afc = -1;  // forced adaptation_field_control, -1 = derive
    Bytes payload;
};
Bytes makePacket(const PacketSpec &spec);

// A section after a zero pointer_field, ready to be a start packet's payload.
Bytes patPayload(const std::vector<std::pair<uint16_t, uint16_t>> &programs,
                 int section_length_override = -1);
struct PmtEntry {
    uint8_t stream_type;
    uint16_t pid;
    Bytes es_info;
};
Bytes pmtPayload(const std::vector<PmtEntry> &entries, const Bytes &program_info = {},
                 int section_length_override = -1);

// PES header fields; pts < 0 leaves the PTS out.
struct PesSpec {
    uint8_t stream_id = 0xE0;
    int pes_packet_length = 0;  // -1: computed from the payload
    int64_t pts = -1;
    int64_t dts = -1;
    bool escr = false;
    bool es_rate = false;
    int header_data_length = -1;  // -1: exactly the fields present
};
Bytes makePes(const PesSpec &spec, const Bytes &payload);

// Splits a PES into packets of pid, the first one marked as a start.
Bytes packetize(uint16_t pid, const Bytes &pes);

// PAT with one program (PMT PID 0x1000) and a PMT with the given streams.
Bytes programTables(const std::vector<PmtEntry> &entries);

Bytes pattern(size_t n, uint8_t seed = 0);
void append(Bytes &to, const Bytes &from);
