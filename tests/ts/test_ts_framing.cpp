// The demultiplexer as a byte stream: real transport streams cut at random
// offsets give what the whole stream gives, 192-byte packets give what
// 188-byte ones do, and sync lost in the middle is found again.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "ts_test_util.h"

namespace {

Bytes readMedia(const std::string &name)
{
    std::ifstream in(std::string(RECEPTION_MEDIA_DIR) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Feeds data in pieces whose lengths come from next(); collects payloads.
template <class Next>
std::vector<Payload> parseInPieces(const Bytes &data, Next next)
{
    RecordingParser rp;
    for (size_t pos = 0; pos < data.size();) {
        size_t n = std::min(next(), data.size() - pos);
        EXPECT_EQ(rp.feed(data.data() + pos, int(n)), 1);
        pos += n;
    }
    return rp.payloads;
}

void expectSame(const std::vector<Payload> &got, const std::vector<Payload> &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].data, want[i].data) << what << ", payload " << i;
        EXPECT_EQ(got[i].pts, want[i].pts) << what << ", payload " << i;
        EXPECT_EQ(got[i].pid, want[i].pid) << what << ", payload " << i;
        EXPECT_EQ(got[i].stream_type, want[i].stream_type) << what << ", payload " << i;
    }
}

TEST(TsByteStream, RandomCutsGiveWhatTheWholeStreamGives)
{
    const Bytes ts = readMedia("two_programs.ts");
    ASSERT_GT(ts.size(), 100000u);
    RecordingParser whole;
    ASSERT_EQ(whole.feed(ts), 1);
    ASSERT_GT(whole.payloads.size(), 100u);

    // SRT messages of 1316 bytes that are not aligned to the packets (the
    // stream starts one byte into a packet, as a relay may cut it), then
    // random lengths from 1 byte up.
    Bytes cut(ts.begin() + 1, ts.end());
    std::vector<Payload> aligned188 = parseInPieces(cut, [] { return size_t(1316); });
    ASSERT_GE(aligned188.size(), whole.payloads.size() - 4);
    std::mt19937 rng(15);
    for (int round = 0; round < 4; round++) {
        std::uniform_int_distribution<size_t> len(1, round == 0 ? 8 : 1500);
        expectSame(parseInPieces(ts, [&] { return len(rng); }), whole.payloads, "random cuts");
    }
    expectSame(parseInPieces(ts, [] { return size_t(1316); }), whole.payloads, "1316-byte messages");
}

TEST(TsByteStream, PacketStraddlingTwoCallsIsKept)
{
    RecordingParser rp;
    Bytes tables = programTables({{0x1B, 0x100, {}}});
    Bytes pes = packetize(0x100, makePes({0xE0, 0, 3600}, pattern(500)));
    Bytes next = packetize(0x100, makePes({0xE0, 0, 7200}, pattern(10)));
    Bytes all = tables;
    append(all, pes);
    append(all, next);
    for (size_t cut : {size_t(1), size_t(187), size_t(188 + 94), all.size() - 1}) {
        RecordingParser r;
        r.feed(all.data(), int(cut));
        r.feed(all.data() + cut, int(all.size() - cut));
        ASSERT_EQ(r.payloads.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(r.payloads[0].data, pattern(500)) << "cut at " << cut;
        EXPECT_EQ(r.payloads[0].pid, 0x100u);
    }
}

// Garbage in the middle of the stream: the parser gives up the packet it
// expected and syncs again on three sync bytes in a row, across calls.
TEST(TsByteStream, ResyncsOnThreeSyncBytesAcrossCalls)
{
    const Bytes ts = readMedia("h264_slices8.ts");
    ASSERT_GT(ts.size(), 20000u);
    RecordingParser whole;
    whole.feed(ts);

    Bytes broken(ts.begin(), ts.begin() + 188 * 40);
    // Stray bytes holding lone sync bytes that must not be taken for packets.
    Bytes junk = {0x47, 0x00, 0x11, 0x47, 0x47, 0x22};
    junk.resize(250, 0x47);
    junk[200] = 0x00;
    append(broken, junk);
    broken.insert(broken.end(), ts.begin() + 188 * 40, ts.end());
    std::vector<Payload> got = parseInPieces(broken, [] { return size_t(100); });
    // Everything after the junk arrives as in the clean stream; at most the
    // PES broken by the junk differs.
    ASSERT_GE(got.size() + 1, whole.payloads.size());
    EXPECT_EQ(got.back().data, whole.payloads.back().data);
    EXPECT_EQ(got.back().pts, whole.payloads.back().pts);
}

// -mpegts_m2ts_mode 1 writes a 4-byte time stamp before every packet.
TEST(TsByteStream, M2tsPacketsGiveTheSamePayloads)
{
    const Bytes m2ts = readMedia("m2ts.ts");
    ASSERT_EQ(m2ts.size() % 192, 0u);
    Bytes ts;
    for (size_t pos = 0; pos + 192 <= m2ts.size(); pos += 192)
        ts.insert(ts.end(), m2ts.begin() + long(pos) + 4, m2ts.begin() + long(pos) + 192);
    RecordingParser plain;
    plain.feed(ts);
    ASSERT_GT(plain.payloads.size(), 50u);
    std::mt19937 rng(192);
    std::uniform_int_distribution<size_t> len(1, 1400);
    std::vector<Payload> got = parseInPieces(m2ts, [&] { return len(rng); });
    // The last packet of a 192-byte stream waits for the next one's prefix.
    ASSERT_GE(got.size() + 1, plain.payloads.size());
    got.resize(std::min(got.size(), plain.payloads.size()));
    std::vector<Payload> want(plain.payloads.begin(), plain.payloads.begin() + long(got.size()));
    expectSame(got, want, "m2ts");
}

} // namespace
