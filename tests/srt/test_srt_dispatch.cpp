// Payload dispatcher of the SRT client, fed directly with PES payloads, and
// the address handling of srt_start. No network peer is involved.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media_codec.h"
#include "srt_cln.h"
#include "srt_event_sink.h"
#include "sys_log.h"

namespace {

using srt_test::Bytes;
using srt_test::Event;
using srt_test::Sink;

// Hands one payload to the dispatcher from an exactly sized heap buffer, so
// a read past its end is caught by the sanitizers.
void feed(CSrtClient &c, Sink &s, const Bytes &payload, uint32_t type, uint64_t pts)
{
    uint8_t *buf = payload.empty() ? nullptr : new uint8_t[payload.size()];
    if (buf)
        std::copy(payload.begin(), payload.end(), buf);
    s.payloadBegin = buf;
    s.payloadEnd = buf ? buf + payload.size() : nullptr;
    c.srt_payload_cb(buf, uint32_t(payload.size()), type, pts);
    s.payloadBegin = s.payloadEnd = nullptr;
    delete[] buf;
}

Bytes nal(std::initializer_list<uint8_t> sc, std::initializer_list<uint8_t> body, size_t pad = 0)
{
    Bytes b(sc);
    b.insert(b.end(), body);
    b.insert(b.end(), pad, 0xAB);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::initializer_list<uint8_t> SC4 = {0, 0, 0, 1};
const std::initializer_list<uint8_t> SC3 = {0, 0, 1};

// ---- H.264 / H.265 access units ---------------------------------------------

// Units of both codecs; a slice's first bit after its header says whether it
// is the first of its picture.
struct Units {
    Bytes aud = nal(SC4, {0x09, 0xF0});
    Bytes sps = nal(SC4, {0x67, 0x42, 0xC0, 0x1E}, 8);
    Bytes pps = nal(SC4, {0x68, 0xCE, 0x3C, 0x80});
    Bytes sei = nal(SC3, {0x06, 0x05, 0x01}, 4);
    Bytes idr = nal(SC3, {0x65, 0x88, 0x84}, 200);      // first slice
    Bytes idr2 = nal(SC3, {0x65, 0x41, 0x84}, 150);     // a later slice of the same picture
    Bytes slice = nal(SC3, {0x41, 0x9A}, 50);
    Bytes slice2 = nal(SC3, {0x41, 0x05}, 40);
    Bytes end = nal(SC3, {0x0A});
    Bytes haud = nal(SC4, {0x46, 0x01, 0x10});
    Bytes vps = nal(SC4, {0x40, 0x01, 0x0C}, 12);
    Bytes hsps = nal(SC4, {0x42, 0x01, 0x01}, 30);
    Bytes hpps = nal(SC4, {0x44, 0x01, 0xC1});
    Bytes psei = nal(SC4, {0x4E, 0x01, 0x05}, 6);
    Bytes hidr = nal(SC4, {0x26, 0x01, 0xAF}, 300);
    Bytes hidr2 = nal(SC3, {0x26, 0x01, 0x2F}, 200);    // dependent segment of the same picture
    Bytes htrail = nal(SC3, {0x02, 0x01, 0xD0}, 80);
    Bytes ssei = nal(SC3, {0x50, 0x01, 0x05}, 6);
    Bytes eos = nal(SC3, {0x48, 0x01});
};

struct AuCase {
    const char *name;
    uint32_t streamType;
    std::vector<std::vector<Bytes>> pes;   // units of each PES, in order
    std::vector<std::vector<int>> aus;     // per access unit delivered: {pes, first unit, last unit}...
};

std::vector<AuCase> auCases()
{
    Units u;
    return {
        {"h264_one_picture", 0x1B, {{u.aud, u.sps, u.pps, u.sei, u.idr}}, {{0, 0, 4}}},
        {"h264_slices_of_one_picture", 0x1B, {{u.aud, u.sps, u.pps, u.idr, u.idr2, u.idr2}}, {{0, 0, 5}}},
        {"h264_two_pictures_in_one_pes", 0x1B, {{u.sps, u.pps, u.idr, u.idr2, u.slice, u.slice2}},
         {{0, 0, 3}, {0, 4, 5}}},
        {"h264_delimiter_opens_the_next", 0x1B, {{u.idr, u.slice2, u.aud, u.slice2}}, {{0, 0, 1}, {0, 2, 3}}},
        {"h264_sei_after_a_slice_opens_the_next", 0x1B, {{u.slice, u.sei, u.slice}}, {{0, 0, 0}, {0, 1, 2}}},
        {"h264_end_of_sequence_stays", 0x1B, {{u.slice, u.end}}, {{0, 0, 1}}},
        {"h264_each_pes_ends_its_picture", 0x1B, {{u.slice, u.slice2}, {u.slice2}}, {{0, 0, 1}, {1, 0, 0}}},
        {"h265_one_picture", 0x24, {{u.haud, u.vps, u.hsps, u.hpps, u.psei, u.hidr, u.hidr2, u.ssei}},
         {{0, 0, 7}}},
        {"h265_two_pictures", 0x24, {{u.hidr, u.hidr2, u.htrail, u.eos}}, {{0, 0, 1}, {0, 2, 3}}},
    };
}

class AccessUnitTest : public ::testing::TestWithParam<AuCase> {};

TEST_P(AccessUnitTest, OneCallbackPerPictureWithItsPesTimestamp)
{
    const AuCase &tc = GetParam();
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    std::vector<Bytes> expect;
    std::vector<uint32_t> expectTs;
    for (size_t p = 0; p < tc.pes.size(); ++p) {
        Bytes payload;
        for (auto &unit : tc.pes[p])
            payload.insert(payload.end(), unit.begin(), unit.end());
        // 33-bit PTS: only the low 32 bits arrive.
        const uint64_t pts = (uint64_t(1) << 32) + 3600 * (p + 1);
        feed(c, s, payload, tc.streamType, pts);
        for (auto &au : tc.aus) {
            if (au[0] != int(p))
                continue;
            Bytes want;
            for (int i = au[1]; i <= au[2]; ++i)
                want.insert(want.end(), tc.pes[p][i].begin(), tc.pes[p][i].end());
            expect.push_back(want);
            expectTs.push_back(uint32_t(3600 * (p + 1)));
        }
    }
    auto video = s.of('v');
    ASSERT_EQ(video.size(), expect.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].data, expect[i]) << "access unit " << i;
        EXPECT_EQ(video[i].ts, expectTs[i]) << "access unit " << i;
        EXPECT_GE(video[i].offset, 0) << "access unit " << i << " is not a pointer into the payload";
    }
    ASSERT_FALSE(s.notifies().empty());
    EXPECT_EQ(s.notifies().front(), NOTIFY_VIDEO_READY);
    EXPECT_EQ(c.m_nVideoCodec, tc.streamType == 0x24 ? VIDEO_CODEC_H265 : VIDEO_CODEC_H264);
}

INSTANTIATE_TEST_SUITE_P(Payloads, AccessUnitTest, ::testing::ValuesIn(auCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Parameter sets in a PES of their own (as some encoders send them before
// each key frame) go out with the picture that follows, in one unit.
TEST(SrtDispatch, ParameterSetsWithoutPictureWaitForIt)
{
    Units u;
    Sink s;
    CSrtClient c;
    s.attach(c);
    feed(c, s, cat({u.aud, u.sps, u.pps}), 0x1B, 1000);
    feed(c, s, u.sei, 0x1B, 1000);
    EXPECT_TRUE(s.of('v').empty());
    feed(c, s, u.idr, 0x1B, 4600);
    auto video = s.of('v');
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].data, cat({u.aud, u.sps, u.pps, u.sei, u.idr}));
    EXPECT_EQ(video[0].ts, 4600u);
    feed(c, s, u.slice, 0x1B, 8200);
    ASSERT_EQ(s.of('v').size(), 2u);
    EXPECT_EQ(s.of('v')[1].data, u.slice);
}

TEST(SrtDispatch, ParameterSetsAreCapturedOnceWithStartCodes)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    uint8_t sps[SRT_PARAMSET_SIZE], pps[SRT_PARAMSET_SIZE], vps[SRT_PARAMSET_SIZE];
    int spsLen = -7, ppsLen = -7, vpsLen = -7;
    // Nothing seen yet: the caller's lengths stay as they were.
    EXPECT_TRUE(c.get_h264_params(sps, &spsLen, pps, &ppsLen));
    EXPECT_TRUE(c.get_h265_params(sps, &spsLen, pps, &ppsLen, vps, &vpsLen));
    EXPECT_EQ(spsLen, -7);
    EXPECT_EQ(ppsLen, -7);
    EXPECT_EQ(vpsLen, -7);

    Bytes bigSps = nal(SC4, {0x67, 0x64}, 300);  // too large for a slot: delivered, not kept
    Bytes sps1 = nal(SC4, {0x67, 0x42, 0x00, 0x1E}, 36);
    Bytes sps2 = nal(SC4, {0x67, 0x4D, 0x00, 0x28}, 10);
    Bytes pps1 = nal(SC3, {0x68, 0xEE, 0x3C});
    Bytes pps2 = nal(SC3, {0x68, 0xEB, 0xE3});
    Bytes idr = nal(SC3, {0x65, 0xB8}, 20);
    feed(c, s, cat({bigSps, idr}), 0x1B, 1000);
    c.get_h264_params(sps, &spsLen, pps, &ppsLen);
    EXPECT_EQ(spsLen, -7);
    feed(c, s, cat({sps1, pps1, idr}), 0x1B, 4600);
    feed(c, s, cat({sps2, pps2, idr}), 0x1B, 8200);

    auto video = s.of('v');
    ASSERT_EQ(video.size(), 3u);  // every picture delivered whole, captured or not
    EXPECT_EQ(video[0].data, cat({bigSps, idr}));
    c.get_h264_params(sps, &spsLen, pps, &ppsLen);
    ASSERT_EQ(spsLen, int(sps1.size()));
    ASSERT_EQ(ppsLen, int(pps1.size()));
    EXPECT_EQ(Bytes(sps, sps + spsLen), sps1);
    EXPECT_EQ(Bytes(pps, pps + ppsLen), pps1);

    // A restart of the same client keeps the captured sets.
    c.srt_close();
    feed(c, s, cat({sps2, pps2}), 0x1B, 9000);
    c.get_h264_params(sps, &spsLen, pps, &ppsLen);
    EXPECT_EQ(Bytes(sps, sps + spsLen), sps1);
}

TEST(SrtDispatch, H265CapturesVpsSpsPps)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    Bytes vps = nal(SC4, {0x40, 0x01, 0x0C}, 20);
    Bytes sps = nal(SC4, {0x42, 0x01, 0x01}, 40);
    Bytes pps = nal(SC4, {0x44, 0x01, 0xC1});
    Bytes idr = nal(SC4, {0x26, 0x01}, 100);
    feed(c, s, cat({vps, sps, pps, idr}), 0x24, 0);
    uint8_t b1[SRT_PARAMSET_SIZE], b2[SRT_PARAMSET_SIZE], b3[SRT_PARAMSET_SIZE];
    int l1 = 0, l2 = 0, l3 = 0;
    c.get_h265_params(b1, &l1, b2, &l2, b3, &l3);
    EXPECT_EQ(Bytes(b1, b1 + l1), sps);
    EXPECT_EQ(Bytes(b2, b2 + l2), pps);
    EXPECT_EQ(Bytes(b3, b3 + l3), vps);
    auto video = s.of('v');
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].ts, 0u);  // PES without PTS
}

// Bytes before the first start code stay with the units after them; no
// unit reaches past the payload, and a payload without picture is not
// delivered on its own.
TEST(SrtDispatch, BytesBeforeTheFirstStartCodeStayInsideThePayload)
{
    struct Case {
        Bytes payload;
        size_t delivered;   // bytes of the one access unit, 0 for none
    };
    const Bytes slice = nal(SC3, {0x41, 0x9A}, 30);
    const std::vector<Case> cases = {
        {{0x65, 0x88, 0x84, 0x00, 0x21, 0x00, 0x7F}, 0},           // no start code at all
        {cat({Bytes{0x65, 0x11, 0x22, 0x33, 0x44}, slice}), 5 + slice.size()},
        {cat({Bytes{0x41, 0x00, 0x00}, Bytes{0, 0, 1, 0x41, 0x9A}}), 8},
        {cat({slice, Bytes{0x00, 0x00, 0x01}}), slice.size() + 3},  // ends with a bare start code
        {{0x00, 0x00, 0x01}, 0},
        {{0x41}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Sink s;
        CSrtClient c;
        s.attach(c);
        feed(c, s, cases[i].payload, 0x1B, 90);
        auto video = s.of('v');
        ASSERT_EQ(video.size(), cases[i].delivered ? 1u : 0u) << "case " << i;
        if (video.empty())
            continue;
        EXPECT_EQ(video[0].data.size(), cases[i].delivered) << "case " << i;
        EXPECT_EQ(video[0].offset, 0) << "case " << i;
    }
}

TEST(SrtDispatch, UnitWithoutStartCodeIsNotCaptured)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    feed(c, s, Bytes{0x67, 0x42, 0x00, 0x1E, 0x95}, 0x1B, 0);
    uint8_t sps[SRT_PARAMSET_SIZE], pps[SRT_PARAMSET_SIZE];
    int spsLen = 0, ppsLen = 0;
    c.get_h264_params(sps, &spsLen, pps, &ppsLen);
    EXPECT_EQ(spsLen, 0);
}

TEST(SrtDispatch, HeldUnitsAreBounded)
{
    Sink s;
    CSrtClient c;
    s.attach(c);
    Bytes sei = nal(SC3, {0x06, 0x05}, 64 * 1024);
    for (int i = 0; i < 40; ++i)   // 2.5 MiB of SEI without a picture
        feed(c, s, sei, 0x1B, 0);
    Bytes slice = nal(SC3, {0x41, 0x9A}, 30);
    feed(c, s, slice, 0x1B, 0);
    auto video = s.of('v');
    ASSERT_EQ(video.size(), 1u);
    EXPECT_LE(video[0].data.size(), size_t(SRT_AU_HOLD_MAX) + slice.size());
}

TEST(SrtDispatch, Mpeg4VideoAndAacGoOutAsWholePayloads)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    // MPEG-4 Part 2: VOS, VO, VOL and a VOP in one payload stay together.
    Bytes m4v = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x10};
    Bytes aac = {0xFF, 0xF1, 0x4C, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49};
    feed(c, s, m4v, 0x10, 3600);
    feed(c, s, m4v, 0x10, 7200);
    feed(c, s, aac, 0x0F, 1920);
    EXPECT_EQ(c.m_nVideoCodec, VIDEO_CODEC_MP4);
    auto video = s.of('v');
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].data, m4v);
    EXPECT_EQ(video[1].ts, 7200u);
    auto audio = s.of('a');
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].data, aac);
    EXPECT_EQ(audio[0].ts, 1920u);
    // Each stream announced once, before its first unit.
    EXPECT_EQ(s.notifies(), (std::vector<int>{NOTIFY_VIDEO_READY, NOTIFY_AUDIO_READY}));
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.events[0].kind, 'n');
    EXPECT_EQ(s.events[3].kind, 'n');
    EXPECT_EQ(s.events[4].kind, 'a');
}

TEST(SrtDispatch, FirstVideoStreamDecidesTheCodecUntilRestart)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    feed(c, s, nal(SC4, {0x65}, 4), 0x1B, 0);
    feed(c, s, nal(SC4, {0x26, 0x01}, 4), 0x24, 0);
    EXPECT_EQ(c.m_nVideoCodec, VIDEO_CODEC_H264);
    EXPECT_EQ(s.notifies(), std::vector<int>{NOTIFY_VIDEO_READY});
    c.srt_close();  // clears the callbacks as well
    s.attach(c);
    feed(c, s, nal(SC4, {0x26, 0x01}, 4), 0x24, 0);
    EXPECT_EQ(c.m_nVideoCodec, VIDEO_CODEC_H265);
    EXPECT_EQ(s.notifies(), (std::vector<int>{NOTIFY_VIDEO_READY, NOTIFY_VIDEO_READY}));
}

TEST(SrtDispatch, OtherStreamTypesAreIgnored)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    for (uint32_t type : {0x06u, 0x02u, 0x15u, 0x86u})
        feed(c, s, Bytes{0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x01, 0xB3}, type, 100);
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_TRUE(s.events.empty());
}

// Audio the player cannot decode is named once, never delivered.
TEST(SrtDispatch, UnsupportedAudioIsReportedOnce)
{
    struct Case {
        uint32_t type;
        Bytes payload;
        const char *name;
    };
    const Bytes layer2 = {0xFF, 0xFD, 0x90, 0x64, 0x00};   // MPEG-1 layer II frame header
    const Bytes layer3 = {0xFF, 0xFB, 0x90, 0x64, 0x00};   // layer III
    for (const Case &tc : {Case{0x03, layer2, "MP2"}, Case{0x04, layer2, "MP2"}, Case{0x03, layer3, "MP3"},
                           Case{0x81, Bytes{0x0B, 0x77, 0x00}, "AC-3"}}) {
        Sink s;
        CSrtClient c;
        s.attach(c);
        feed(c, s, tc.payload, tc.type, 100);
        feed(c, s, tc.payload, tc.type, 200);
        EXPECT_EQ(s.notifies(), std::vector<int>{NOTIFY_AUDIO_UNSUPPORTED}) << tc.name;
        EXPECT_TRUE(s.of('a').empty());
        EXPECT_EQ(c.m_nAudioCodec, AUDIO_CODEC_NONE);
        char name[16];
        c.get_unsupported_audio(name, sizeof(name));
        EXPECT_STREQ(name, tc.name);
    }
}

// ---- ADTS ---------------------------------------------------------------------

Bytes adts(int sfIndex, int channels, int frameLength)
{
    Bytes h(7, 0);
    h[0] = 0xFF;
    h[1] = 0xF1;
    h[2] = uint8_t((1 << 6) | (sfIndex << 2) | (channels >> 2));
    h[3] = uint8_t(((channels & 3) << 6) | ((frameLength >> 11) & 3));
    h[4] = uint8_t(frameLength >> 3);
    h[5] = uint8_t(((frameLength & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    return h;
}

struct AdtsCase {
    const char *name;
    Bytes payload;
    int rate, channels;
};

class AdtsTest : public ::testing::TestWithParam<AdtsCase> {};

TEST_P(AdtsTest, FirstHeaderSetsRateAndChannels)
{
    const AdtsCase &tc = GetParam();
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    feed(c, s, tc.payload, 0x0F, 0);
    EXPECT_EQ(c.m_nSampleRate, tc.rate);
    EXPECT_EQ(c.m_nChannels, tc.channels);
    EXPECT_EQ(c.m_nAudioCodec, AUDIO_CODEC_AAC);  // announced whatever the header said
    EXPECT_EQ(s.notifies(), std::vector<int>{NOTIFY_AUDIO_READY});
    // Later headers are not read again.
    feed(c, s, adts(8, 1, 300), 0x0F, 0);
    EXPECT_EQ(c.m_nSampleRate, tc.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, AdtsTest,
    ::testing::Values(AdtsCase{"48k_stereo", adts(3, 2, 371), 48000, 2},
                      AdtsCase{"44k_mono", adts(4, 1, 200), 44100, 1},
                      AdtsCase{"7350_6ch", adts(12, 6, 1000), 7350, 6},
                      AdtsCase{"7_1_is_eight_channels", adts(3, 7, 1000), 48000, 8},
                      AdtsCase{"index13", adts(13, 1, 371), 44100, 2},
                      AdtsCase{"frame_length6", adts(3, 1, 6), 44100, 2},
                      AdtsCase{"frame_length7", adts(3, 1, 7), 48000, 1},
                      AdtsCase{"no_sync", Bytes{0xFF, 0xE1, 0x4C, 0x80, 0x2E, 0x7F, 0xFC}, 44100, 2},
                      AdtsCase{"two_bytes", Bytes{0xFF, 0xF1}, 44100, 2},
                      AdtsCase{"truncated", Bytes{0xFF, 0xF1, 0x4C, 0x80}, 44100, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- addresses ------------------------------------------------------------------

class RejectTest : public ::testing::TestWithParam<const char *> {};

TEST_P(RejectTest, RejectedWithoutNotifyOrChange)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    EXPECT_EQ(c.srt_start(GetParam(), "u", "p"), 0);
    EXPECT_EQ(c.srt_close(), 1);
    EXPECT_TRUE(s.notifies().empty());
    EXPECT_STREQ(c.get_url(), "");
    EXPECT_EQ(c.get_port(), 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, RejectTest,
                         ::testing::Values("srt://127.0.0.1", "srt://:555", "udp://127.0.0.1:555",
                                           "srt://127.0.0.1:0", "127.0.0.1:555", "", "srt://"));

struct StreamIdCase {
    const char *url;
    const char *streamId;
};

class StreamIdTest : public ::testing::TestWithParam<StreamIdCase> {};

// A name with an empty label fails inside the resolver, without asking any
// name server, so each attempt ends at once with 62.
TEST_P(StreamIdTest, TakenFromTheAddress)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    ASSERT_EQ(c.srt_start(GetParam().url, nullptr, nullptr), 1);
    EXPECT_TRUE(s.waitNotify(NOTIFY_CONNECT_FAILED, 15000));
    c.srt_close();
    EXPECT_STREQ(c.get_stream_id(), GetParam().streamId);
    EXPECT_STREQ(c.get_url(), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, StreamIdTest,
    ::testing::Values(StreamIdCase{"srt://cam..invalid:9000?streamid=live/cam1", "live/cam1"},
                      StreamIdCase{"SRT://cam..invalid:9000?streamid=cam1&x=1", "cam1&x=1"},
                      StreamIdCase{"srt://cam..invalid:9000/streamid/abc", "abc"},
                      StreamIdCase{"srt://cam..invalid:9000?streamid", ""},
                      StreamIdCase{"srt://cam..invalid:9000?streamid=", ""},
                      StreamIdCase{"srt://cam..invalid:9000?mode=caller", ""}));

TEST(SrtAddress, StreamIdAndCredentialsCarryOverWhenNotGivenAgain)
{
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    ASSERT_EQ(c.srt_start("srt://cam..invalid:9000?streamid=first", "alice", "secret"), 1);
    ASSERT_TRUE(s.waitNotify(NOTIFY_CONNECT_FAILED, 15000));
    c.srt_close();
    ASSERT_EQ(c.srt_start("srt://other..invalid:9001", "", nullptr), 1);
    c.srt_close();
    EXPECT_STREQ(c.get_stream_id(), "first");
    EXPECT_STREQ(c.get_host(), "other..invalid");
    EXPECT_EQ(c.get_port(), 9001);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SrtAddress, UnresolvableHostFailsAndLogsWithoutThePassword)
{
    char dir[] = "/tmp/srtcln-log.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string logFile = std::string(dir) + "/client.log";
    ASSERT_EQ(log_init(logFile.c_str()), 0);
    log_set_level(LOG_TRACE);
    {
        Sink s;
        CSrtClient c;
        s.attach(c);
        ASSERT_EQ(c.srt_start("srt://bob:hunter22@nowhere..invalid:7000?streamid=x", nullptr, nullptr), 1);
        ASSERT_TRUE(s.waitNotify(NOTIFY_CONNECT_FAILED, 15000));
        c.srt_close();
        EXPECT_EQ(s.notifies(), (std::vector<int>{NOTIFY_CONNECTING, NOTIFY_CONNECT_FAILED}));
    }
    char name[512];
    log_get_file_name(name, sizeof name);
    log_close();
    const std::string text = readFile(name);
    EXPECT_NE(text.find("srt_connect, invalid ip nowhere..invalid"), std::string::npos) << text;
    EXPECT_NE(text.find("srt_start, url=srt://bob:***@nowhere..invalid:7000?streamid=x, ip=nowhere..invalid, "
                        "port=7000, streamid=x"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("hunter22"), std::string::npos);
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(SrtAddress, CloseOnIdleClientReturnsAtOnce)
{
    CSrtClient c;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.srt_close(), 1);
    EXPECT_EQ(c.srt_stop(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_TRUE(c.srt_play());
    EXPECT_FALSE(c.srt_pause());
}

// Many clients in one process share the library: destroying some must not
// disturb the others (and a new one must still work afterwards).
TEST(SrtAddress, ManyClientsComeAndGo)
{
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Sink>> sinks;
        std::vector<std::unique_ptr<CSrtClient>> clients;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<CSrtClient>());
            sinks.push_back(std::make_unique<Sink>());
            sinks.back()->attach(*clients.back());
            ASSERT_EQ(clients.back()->srt_start("srt://many..invalid:1234", nullptr, nullptr), 1);
        }
        for (int i = 5; i >= 0; i -= 2)
            clients[size_t(i)].reset();
        for (int i = 0; i < 6; i += 2)
            EXPECT_TRUE(sinks[size_t(i)]->waitNotify(NOTIFY_CONNECT_FAILED, 15000)) << i;
    }
}

}  // namespace
