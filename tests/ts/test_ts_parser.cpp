// Hand-made packets: buffer framing, table learning, PES delivery and the
// bounds every length field is held to.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "ts_test_util.h"

namespace {

constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;

const std::vector<PmtEntry> kAv = {{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}};

Bytes videoPes(size_t n, int64_t pts, uint8_t seed = 1)
{
    PesSpec spec;
    spec.pts = pts;
    return packetize(kVideoPid, makePes(spec, pattern(n, seed)));
}

// An audio PES of n pattern bytes that declares its length, as audio PES do.
Bytes audioPes(size_t n, int64_t pts, uint8_t seed = 1)
{
    PesSpec spec;
    spec.pts = pts;
    spec.pes_packet_length = -1;
    spec.stream_id = 0xC0;
    return packetize(kAudioPid, makePes(spec, pattern(n, seed)));
}

// Payload i of what rp recorded is pts with these bytes.
void expectPayload(const RecordingParser &rp, size_t i, uint64_t pts, const Bytes &data)
{
    ASSERT_GT(rp.payloads.size(), i);
    EXPECT_EQ(rp.payloads[i].pts, pts) << "payload " << i;
    EXPECT_EQ(rp.payloads[i].data, data) << "payload " << i;
}

// A start packet of the video PID carrying nothing of interest: it only
// makes the parser hand on what it has gathered.
Bytes nextStart() { return videoPes(10, 0, 0xEE); }

TEST(TsParserApi, NullAndEmptyInputs)
{
    EXPECT_EQ(ts_parser_init(nullptr), 0);
    ts_parser_set_cb(nullptr, nullptr, nullptr);
    ts_parser_free(nullptr);
    uint8_t b[188] = {0x47};
    EXPECT_EQ(ts_parser_parse(nullptr, b, 188), 0);

    RecordingParser rp;
    EXPECT_EQ(rp.feed(b, 0), 1);
    EXPECT_EQ(rp.feed(nullptr, 0), 1);
    EXPECT_EQ(rp.feed(nullptr, 188), 0);
    EXPECT_EQ(rp.feed(b, -5), 0);
}

TEST(TsParserApi, FreeThenInitStartsClean)
{
    RecordingParser rp;
    rp.feed(programTables(kAv));
    ASSERT_EQ(rp.streamCount(), 2);
    ts_parser_free(&rp.parser);
    ASSERT_EQ(ts_parser_init(&rp.parser), 1);
    EXPECT_EQ(rp.programCount(), 0);
    rp.feed(programTables(kAv));  // no callback now: nothing recorded, nothing crashes
    rp.feed(videoPes(100, 1));
    rp.feed(nextStart());
    EXPECT_TRUE(rp.payloads.empty());
}

// Framing of one received buffer: sync search, whole packets, trailing bytes.
struct FramingCase {
    const char *name;
    size_t leading;   // stray bytes before the first packet
    size_t packets;
    size_t trailing;  // bytes of a cut-off packet at the end
    int result;
};

void PrintTo(const FramingCase &c, std::ostream *os) { *os << c.name; }

class TsFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(TsFraming, ParsesWholePacketsOnly)
{
    const FramingCase &c = GetParam();
    RecordingParser rp;
    rp.feed(programTables(kAv));

    // Each packet starts its own tiny PES, so the number delivered counts
    // the packets parsed (minus the last, which stays gathering).
    Bytes buf(c.leading, 0x11);
    for (size_t i = 0; i < c.packets; i++)
        append(buf, videoPes(20, static_cast<int64_t>(i + 1)));
    Bytes tail = videoPes(20, 99);
    buf.insert(buf.end(), tail.begin(), tail.begin() + c.trailing);

    EXPECT_EQ(rp.feed(buf), c.result);
    ASSERT_EQ(rp.payloads.size(), c.packets ? c.packets - 1 : 0);
    for (size_t i = 0; i < rp.payloads.size(); i++)
        EXPECT_EQ(rp.payloads[i].pts, i + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, TsFraming,
    ::testing::Values(FramingCase{"SevenAligned", 0, 7, 0, 1},
                      FramingCase{"ThreeStrayBytes", 3, 7, 0, 1},
                      // A partial packet is kept for the next call, not dropped.
                      FramingCase{"OnePacketAndTwelveBytes", 0, 1, 12, 1},
                      FramingCase{"StrayBytesOnly", 150, 0, 0, 1},
                      FramingCase{"TrailingPartialAfterSeven", 0, 7, 187, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TsParserTables, RepeatedTablesLearnOnce)
{
    RecordingParser rp;
    for (int i = 0; i < 5; i++)
        rp.feed(programTables(kAv));
    // A later PMT that changes the type of a known PID and adds a new one.
    rp.feed(makePacket({0x1000, true, false, -1, -1,
                        pmtPayload({{0x24, kVideoPid, {}}, {0x03, 0x102, {}}})}));
    EXPECT_EQ(rp.programCount(), 1);
    ASSERT_EQ(rp.streamCount(), 3);
    EXPECT_EQ(rp.stream(kVideoPid)->stream_type, 0x1Bu);
    EXPECT_EQ(rp.stream(0x102)->stream_type, 0x03u);
}

TEST(TsParserTables, PatSkipsNetworkPidAndKeepsOrder)
{
    RecordingParser rp;
    rp.feed(makePacket({0, true, false, -1, -1,
                        patPayload({{0, 0x10}, {3, 0x1200}, {1, 0x1000}, {7, 0x1200}})}));
    EXPECT_EQ(rp.pmtPids(), (std::vector<uint32_t>{0x1200, 0x1000}));
}

TEST(TsParserTables, DescriptorsAreSkipped)
{
    RecordingParser rp;
    rp.feed(makePacket({0, true, false, -1, -1, patPayload({{1, 0x1000}})}));
    Bytes desc = {0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x52, 0x01, 0x07};
    rp.feed(makePacket({0x1000, true, false, -1, -1,
                        pmtPayload({{0x1B, kVideoPid, desc}, {0x0F, kAudioPid, {0x52, 0x01, 0x08}}},
                                   {0x05, 0x04, 'H', 'D', 'M', 'V'})}));
    ASSERT_EQ(rp.streamCount(), 2);
    EXPECT_EQ(rp.stream(kAudioPid)->stream_type, 0x0Fu);
}

TEST(TsParserTables, StreamCeilingHoldsAgainstAFloodOfPids)
{
    RecordingParser rp;
    rp.feed(makePacket({0, true, false, -1, -1, patPayload({{1, 0x1000}})}));
    uint16_t pid = 0x200;
    for (int round = 0; round < 10; round++) {
        std::vector<PmtEntry> many;
        for (int i = 0; i < 30; i++)
            many.push_back({0x06, pid++, {}});
        rp.feed(makePacket({0x1000, true, false, -1, -1, pmtPayload(many)}));
    }
    EXPECT_EQ(rp.streamCount(), 64);
}

TEST(TsParserStream, DeliversOnlyAtTheNextStart)
{
    RecordingParser rp;
    rp.feed(programTables(kAv));
    Bytes payload = pattern(5000, 3);
    PesSpec spec;
    spec.pts = 0x1FFFFFFFFLL;  // all 33 bits
    Bytes pes = packetize(kVideoPid, makePes(spec, payload));
    // Packets of the stream before its first start are dropped.
    Bytes orphan = pes;
    orphan[1] &= ~0x40;
    rp.feed(Bytes(orphan.begin(), orphan.begin() + 188 * 3));
    rp.feed(pes);
    EXPECT_TRUE(rp.payloads.empty());
    rp.feed(nextStart());
    ASSERT_EQ(rp.payloads.size(), 1u);
    EXPECT_EQ(rp.payloads[0].stream_type, 0x1Bu);
    EXPECT_EQ(rp.payloads[0].pts, 0x1FFFFFFFFull);
    EXPECT_EQ(rp.payloads[0].data, payload);
}

TEST(TsParserStream, StreamsInterleaveIndependently)
{
    RecordingParser rp;
    rp.feed(programTables(kAv));
    Bytes audio1 = audioPes(400, 500, 9);
    Bytes video1 = videoPes(400, 100, 5);
    // Interleave packet by packet.
    Bytes mixed;
    for (size_t i = 0; i < 3; i++) {
        mixed.insert(mixed.end(), video1.begin() + i * 188, video1.begin() + (i + 1) * 188);
        mixed.insert(mixed.end(), audio1.begin() + i * 188, audio1.begin() + (i + 1) * 188);
    }
    rp.feed(mixed);
    // The audio PES declares its length: it goes with its last packet,
    // while the video PES (length 0) waits for its stream's next start.
    ASSERT_EQ(rp.payloads.size(), 1u);
    EXPECT_EQ(rp.payloads[0].stream_type, 0x0Fu);
    expectPayload(rp, 0, 500, pattern(400, 9));
    rp.feed(audioPes(10, 600));
    ASSERT_EQ(rp.payloads.size(), 2u);
    expectPayload(rp, 1, 600, pattern(10, 1));
    rp.feed(nextStart());
    ASSERT_EQ(rp.payloads.size(), 3u);
    expectPayload(rp, 2, 100, pattern(400, 5));
}

// A PES of declared length is handed on with the packet that completes it,
// once; what follows it before the next start (its stuffing, a stray
// continuation) is not part of it and not a PES of its own.
TEST(TsParserStream, DeclaredLengthGoesWhenComplete)
{
    RecordingParser rp;
    rp.feed(programTables(kAv));
    Bytes audio = audioPes(1000, 700, 4);
    const size_t packets = audio.size() / 188;
    rp.feed(Bytes(audio.begin(), audio.end() - 188));
    EXPECT_TRUE(rp.payloads.empty()) << "delivered before its last packet";
    rp.feed(Bytes(audio.end() - 188, audio.end()));
    ASSERT_EQ(rp.payloads.size(), 1u);
    expectPayload(rp, 0, 700, pattern(1000, 4));
    Bytes stray(audio.begin() + 188, audio.begin() + 2 * 188);
    ASSERT_GT(packets, 2u);
    rp.feed(stray);
    rp.feed(audioPes(20, 800, 6));
    ASSERT_EQ(rp.payloads.size(), 2u);
    expectPayload(rp, 1, 800, pattern(20, 6));
}

TEST(TsParserStream, OversizedPesKeepsWhatFitted)
{
    RecordingParser rp;
    rp.feed(programTables(kAv));
    // Whole packets only, so the drop is not undone by a short last packet.
    const size_t total = 184 * 11680 - 9;
    Bytes pes = makePes(PesSpec{}, pattern(total));
    rp.feed(packetize(kVideoPid, pes));
    rp.feed(nextStart());
    ASSERT_EQ(rp.payloads.size(), 1u);
    // Whole packets fitted until the one that would overflow; later ones dropped.
    size_t kept = (TS_STREAM_DATA_SIZE / 184) * 184 - 9;
    ASSERT_EQ(rp.payloads[0].data.size(), kept);
    EXPECT_TRUE(std::equal(rp.payloads[0].data.begin(), rp.payloads[0].data.end(),
                           pattern(total).begin()));
}

TEST(TsParserStream, TransportErrorPacketIsStillUsed)
{
    RecordingParser rp;
    rp.feed(programTables(kAv));
    Bytes pes = videoPes(50, 42);
    pes[1] |= 0x80;
    rp.feed(pes);
    rp.feed(nextStart());
    ASSERT_EQ(rp.payloads.size(), 1u);
    EXPECT_EQ(rp.payloads[0].pts, 42u);
}

// One PES header shape each: what comes out at the next start.
struct PesCase {
    const char *name;
    PesSpec spec;
    size_t payload_size;
    bool delivered;
    uint64_t pts;
    long length;  // -1: the whole payload
};

void PrintTo(const PesCase &c, std::ostream *os) { *os << c.name; }

class TsPes : public ::testing::TestWithParam<PesCase> {};

TEST_P(TsPes, HeaderDecidesPayloadAndPts)
{
    const PesCase &c = GetParam();
    RecordingParser rp;
    rp.feed(programTables(kAv));
    Bytes payload = pattern(c.payload_size, 0x40);
    rp.feed(packetize(kVideoPid, makePes(c.spec, payload)));
    rp.feed(nextStart());
    if (!c.delivered) {
        EXPECT_TRUE(rp.payloads.empty());
        return;
    }
    ASSERT_EQ(rp.payloads.size(), 1u);
    size_t want = c.length < 0 ? payload.size() : static_cast<size_t>(c.length);
    EXPECT_EQ(rp.payloads[0].pts, c.pts);
    ASSERT_EQ(rp.payloads[0].data.size(), want);
    EXPECT_TRUE(std::equal(rp.payloads[0].data.begin(), rp.payloads[0].data.end(), payload.begin()));
}

PesSpec pes(uint8_t id, int len, int64_t pts, int64_t dts = -1, bool escr = false,
            bool rate = false, int hdl = -1)
{
    PesSpec s;
    s.stream_id = id;
    s.pes_packet_length = len;
    s.pts = pts;
    s.dts = dts;
    s.escr = escr;
    s.es_rate = rate;
    s.header_data_length = hdl;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, TsPes,
    ::testing::Values(
        PesCase{"UnboundedVideo", pes(0xE0, 0, 9000), 3000, true, 9000, -1},
        PesCase{"NoPtsGivesZero", pes(0xE0, 0, -1), 500, true, 0, -1},
        PesCase{"PtsAndDts", pes(0xE0, 0, 123456789, 123450000), 700, true, 123456789, -1},
        PesCase{"EscrAndEsRateSkipped", pes(0xE0, 0, 77, 70, true, true), 300, true, 77, -1},
        PesCase{"HeaderStuffingSkipped", pes(0xE0, 0, 5, -1, false, false, 20), 300, true, 5, -1},
        // Declared 1000 with a 5-byte header: 992 payload bytes, the rest ignored.
        PesCase{"DeclaredLengthCuts", pes(0xC0, 1000, 1, -1, false, false, 5), 1500, true, 1, 992},
        // Declared longer than what arrived: only what arrived.
        PesCase{"DeclaredLengthClamped", pes(0xC0, 1000, 1), 300, true, 1, -1},
        PesCase{"DeclaredLengthTooSmall", pes(0xC0, 2, 1, -1, false, false, 5), 300, false, 0, 0},
        PesCase{"DeclaredLengthExactlyHeader", pes(0xC0, 8, 1), 300, false, 0, 0},
        PesCase{"PaddingStream", pes(0xBE, 0, 1), 300, false, 0, 0},
        PesCase{"PrivateStream2", pes(0xBF, 0, 1), 300, false, 0, 0},
        PesCase{"ProgramStreamMap", pes(0xBC, 0, 1), 300, false, 0, 0},
        // A PTS flagged but no room for it in the header.
        PesCase{"PtsLongerThanHeader", pes(0xE0, 0, 1, -1, false, false, 2), 300, false, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// PES data cut short: the header claims more than was gathered.
TEST(TsParserHostile, TruncatedPesDeliversNothing)
{
    const std::vector<Bytes> cut = {
        {0x00},
        {0x00, 0x00, 0x01, 0xE0, 0x00},
        {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80},
        {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00},        // header only
        {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0xC8, 0x21},  // 200 header bytes claimed
    };
    for (const Bytes &pes : cut) {
        RecordingParser rp;
        rp.feed(programTables(kAv));
        rp.feed(packetize(kVideoPid, pes));
        rp.feed(nextStart());
        EXPECT_TRUE(rp.payloads.empty()) << "gathered " << pes.size();
    }
}

// Packets whose length fields point past their own end, or whose tables do
// not add up. Each case is fed after working tables (unless it replaces
// them) and must leave exactly what is listed.
struct HostileCase {
    const char *name;
    std::function<Bytes()> input;
    int programs;
    int streams;
    std::vector<size_t> payload_sizes;
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class TsHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(TsHostile, BoundsHold)
{
    const HostileCase &c = GetParam();
    RecordingParser rp;
    rp.feed(c.input());
    EXPECT_EQ(rp.programCount(), c.programs);
    EXPECT_EQ(rp.streamCount(), c.streams);
    std::vector<size_t> sizes;
    for (const Payload &p : rp.payloads)
        sizes.push_back(p.data.size());
    EXPECT_EQ(sizes, c.payload_sizes);
    EXPECT_EQ(rp.stream(0), nullptr) << "a stream learnt from bytes past the end";
}

Bytes withPointer(Bytes section, uint8_t pointer)
{
    section[0] = pointer;
    return section;
}

Bytes patPacket(const Bytes &payload) { return makePacket({0, true, false, -1, -1, payload}); }
Bytes pmtPacket(const Bytes &payload) { return makePacket({0x1000, true, false, -1, -1, payload}); }
Bytes onePat() { return patPacket(patPayload({{1, 0x1000}})); }

// Tables, a video PES start with 100 payload bytes, the packet under test,
// then the next start: what was gathered comes out.
Bytes aroundStreamPacket(const Bytes &packet)
{
    Bytes b = programTables(kAv);
    append(b, videoPes(100, 1));
    append(b, packet);
    append(b, nextStart());
    return b;
}

Bytes streamPacket(int afc, int afl, size_t payload)
{
    PacketSpec s;
    s.pid = kVideoPid;
    s.afc = afc;
    s.adaptation_field_length = afl;
    s.payload = pattern(payload);
    Bytes p = makePacket(s);
    if (afl >= 0)
        p[4] = static_cast<uint8_t>(afl);  // as declared, even when it cannot fit
    return p;
}

std::vector<PmtEntry> entries(int n, uint16_t first_pid = 0x200)
{
    std::vector<PmtEntry> e;
    for (int i = 0; i < n; i++)
        e.push_back({0x1B, static_cast<uint16_t>(first_pid + i), {}});
    return e;
}

std::vector<std::pair<uint16_t, uint16_t>> programs(int n)
{
    std::vector<std::pair<uint16_t, uint16_t>> p;
    for (int i = 0; i < n; i++)
        p.push_back({static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x20 + i)});
    return p;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        append(b, p);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, TsHostile,
    ::testing::Values(
        HostileCase{"PatPointerPastEnd", [] { return patPacket(withPointer(patPayload({{1, 0x1000}}), 190)); },
                    0, 0, {}},
        HostileCase{"PatPointerToLastByte",
                    [] { return patPacket(withPointer(patPayload({{1, 0x1000}}), 183)); }, 0, 0, {}},
        // 44 entries claimed and begun, 43 whole ones in the packet.
        HostileCase{"PatEntriesRunPastPacket", [] { return patPacket(patPayload(programs(44), 1021)); },
                    43, 0, {}},
        HostileCase{"PatSectionTooShort", [] { return patPacket(patPayload(programs(3), 8)); }, 0, 0, {}},
        HostileCase{"PatWrongTableId",
                    [] {
                        Bytes p = patPayload({{1, 0x1000}});
                        p[1] = 0x02;
                        return patPacket(p);
                    },
                    0, 0, {}},
        // 35 entries begun, the last cut after one byte.
        HostileCase{"PmtEntriesRunPastPacket",
                    [] { return cat({onePat(), pmtPacket(pmtPayload(entries(35), {}, 1021))}); }, 1, 34, {}},
        HostileCase{"PmtSectionShorterThanHeader",
                    [] { return cat({onePat(), pmtPacket(pmtPayload(entries(2), {}, 5))}); }, 1, 0, {}},
        // section_length ends inside the second entry's descriptors.
        HostileCase{"PmtEsInfoPastSection",
                    [] {
                        auto e = entries(2);
                        e[1].es_info = pattern(20);
                        return cat({onePat(), pmtPacket(pmtPayload(e, {}, 9 + 5 + 5 + 10 + 4))});
                    },
                    1, 1, {}},
        HostileCase{"PmtEsInfoPastPacket",
                    [] {
                        auto e = entries(2);
                        e[1].es_info = pattern(300);
                        return cat({onePat(), pmtPacket(pmtPayload(e))});
                    },
                    1, 1, {}},
        HostileCase{"PmtProgramInfoPastPacket",
                    [] { return cat({onePat(), pmtPacket(pmtPayload(entries(2), pattern(200)))}); }, 1, 0, {}},
        HostileCase{"PmtPointerPastEnd",
                    [] { return cat({onePat(), pmtPacket(withPointer(pmtPayload(entries(2)), 250))}); }, 1, 0,
                    {}},
        HostileCase{"PmtWrongTableId",
                    [] {
                        Bytes p = pmtPayload(entries(2));
                        p[1] = 0x00;
                        return cat({onePat(), pmtPacket(p)});
                    },
                    1, 0, {}},
        HostileCase{"AdaptationFieldPastEnd", [] { return aroundStreamPacket(streamPacket(3, 200, 100)); }, 1,
                    2, {100}},
        HostileCase{"AdaptationFieldFillsPacket", [] { return aroundStreamPacket(streamPacket(3, 183, 0)); },
                    1, 2, {100}},
        HostileCase{"AdaptationFieldOnly", [] { return aroundStreamPacket(streamPacket(2, 50, 133)); }, 1, 2,
                    {100}},
        HostileCase{"NoPayloadControl", [] { return aroundStreamPacket(streamPacket(0, -1, 184)); }, 1, 2,
                    {100}},
        HostileCase{"ShortAdaptationFieldAddsRest", [] { return aroundStreamPacket(streamPacket(3, 3, 180)); },
                    1, 2, {100 + 180}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
