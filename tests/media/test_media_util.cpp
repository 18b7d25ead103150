// NAL unit utilities and codec ids, on hand-made buffers and real streams.
#include <gtest/gtest.h>

#include <random>

#include "media_codec.h"
#include "media_test_util.h"
#include "media_util.h"

namespace {

// An expected value equal to the size of data means no start code was found, because the search
// then returns the end pointer.
struct FindCase {
    const char *name;
    Bytes data;
    long expected; // offset of the result
};

class FindStartcode : public ::testing::TestWithParam<FindCase> {};

// Subtracting the buffer's start turns the returned pointer into an offset that the table can
// state. For the empty buffer start and end coincide, so "not found" is offset 0 there.
TEST_P(FindStartcode, ReturnsFirstCodeFromItsFirstZero)
{
    const FindCase &c = GetParam();
    const uint8_t *b = c.data.data();
    const uint8_t *e = b + c.data.size();
    EXPECT_EQ(avc_find_startcode(b, e) - b, c.expected);
}

// In long_zero_run the bytes 0 0 1 sit at offsets 4 to 6. The zero at 3 joins them as a four-byte
// code, while the zeros at 1 and 2 are left out, so the answer is 3. In cut_off_at_end the two
// zeros have no 1 behind them and the result is the size, 4.
INSTANTIATE_TEST_SUITE_P(Table, FindStartcode, ::testing::Values(
    FindCase{"four_byte_at_start", {0, 0, 0, 1, 0x65}, 0},
    FindCase{"three_byte_after_one", {7, 0, 0, 1}, 1},
    FindCase{"three_byte_at_start", {0, 0, 1}, 0},
    FindCase{"four_byte_later", {1, 2, 0, 0, 0, 1, 9}, 2},
    FindCase{"zeros_then_two", {0, 0, 2, 0, 0, 1, 9}, 3},
    FindCase{"long_zero_run", {5, 0, 0, 0, 0, 0, 1}, 3},
    FindCase{"cut_off_at_end", {9, 9, 0, 0}, 4},
    FindCase{"none", {0, 0, 2, 0, 0, 3, 1}, 7},
    FindCase{"too_short", {0, 0}, 2},
    FindCase{"empty", {}, 0}),
    [](const ::testing::TestParamInfo<FindCase> &i) { return std::string(i.param.name); });

// Reference search: byte by byte, exactly as the rule reads.
long naive_find(const Bytes &d, size_t from)
{
    // Adding 3 to q rather than subtracting it from the size matters: sizes are unsigned, and a
    // buffer shorter than three bytes would wrap to a huge bound.
    for (size_t q = from; q + 3 <= d.size(); q++) {
        // The zero before a match is taken in only if it lies inside the searched range. For 0 0 0
        // 1 searched from offset 1 the match is at 1 and the result stays 1, since offset 0 was
        // never part of the search.
        if (d[q] == 0 && d[q + 1] == 0 && d[q + 2] == 1)
            return (long)((q > from && d[q - 1] == 0) ? q - 1 : q);
    }
    return (long)d.size();
}

TEST(FindStartcodeRandom, MatchesByteByByteSearchFromEveryOffset)
{
    // The fixed seed gives the same buffers on each run, so the round and offset printed on a
    // failure are enough to find the case again.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 5); // mostly 0 and 1: many near-misses
    for (int round = 0; round < 2000; round++) {
        // Lengths run from 0 to 39, so empty buffers and ones too short for a start code occur as
        // well.
        Bytes d(rng() % 40);
        // The draws within one byte are separate: the first makes half of all bytes 0, a second
        // turns one byte in twelve into 1, and the rest fall in 0x40 to 0x45.
        for (auto &b : d)
            b = (uint8_t)(byte(rng) < 3 ? 0 : byte(rng) == 4 ? 1 : 0x40 + byte(rng));
        // The last offset equals the size, which searches an empty range and must give back the
        // end.
        for (size_t from = 0; from <= d.size(); from++) {
            const uint8_t *b = d.data();
            // Both sides count from the start of the buffer, not from the search offset. The
            // assert ends the test at the first mismatch instead of reporting thousands of them.
            ASSERT_EQ(avc_find_startcode(b + from, b + d.size()) - b, naive_find(d, from))
                << "round " << round << " from " << from;
        }
    }
}

// The unit length includes the start code and anything before it: in four_then_three it is 4 + 2 =
// 6, which is also where the next start code begins.
struct SplitCase {
    const char *name;
    Bytes data;
    int start_code_len;
    int nalu_len;
    long next; // offset of the result, -1 for NULL
};

class SplitNalu : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitNalu, ReportsUnitAndNextStartCode)
{
    const SplitCase &c = GetParam();
    // No row expects -1, so an output the function leaves unwritten fails the comparison.
    int sc = -1, n = -1;
    const uint8_t *next = avc_split_nalu(c.data.data(), (int)c.data.size(), &sc, &n);
    EXPECT_EQ(sc, c.start_code_len);
    EXPECT_EQ(n, c.nalu_len);
    EXPECT_EQ(next ? next - c.data.data() : -1, c.next);
}

// A last unit that runs to the end returns the end offset, as 5 in three_to_end, and not NULL.
// NULL is expected only where the buffer has no start code at all; the length then covers the
// whole buffer, 3 in no_start_code.
INSTANTIATE_TEST_SUITE_P(Table, SplitNalu, ::testing::Values(
    SplitCase{"four_then_three", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, 4, 6, 6},
    SplitCase{"three_to_end", {0, 0, 1, 0x68, 0xBB}, 3, 5, 5},
    SplitCase{"three_then_four", {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68}, 3, 5, 5},
    SplitCase{"no_start_code", {0xAA, 0xBB, 0xCC}, 0, 3, -1},
    // Bytes before the first start code count towards the unit, so that a
    // walk that subtracts the length never passes the buffer's end.
    SplitCase{"leading_garbage", {0xAA, 0, 0, 1, 0x67, 0xBB}, 3, 6, 6},
    SplitCase{"bare_start_code", {0, 0, 0, 1}, 4, 4, 4},
    SplitCase{"empty", {}, 0, 0, -1}),
    [](const ::testing::TestParamInfo<SplitCase> &i) { return std::string(i.param.name); });

// The callers' walk: call again at the result with the length reduced.
TEST(SplitNaluWalk, CoversARealStreamExactlyOnce)
{
    for (const char *name : {"h264.h264", "h265.hevc"}) {
        Bytes es = read_file(unit_path(name));
        ASSERT_GT(es.size(), 1000u) << name;
        const uint8_t *p = es.data();
        int left = (int)es.size();
        long total = 0;
        int units = 0;
        // After the last unit the result still points at the end of the buffer, so it is the
        // length reaching 0 that stops the walk, not a null pointer.
        while (p && left > 0) {
            int sc, n;
            const uint8_t *next = avc_split_nalu(p, left, &sc, &n);
            ASSERT_TRUE(sc == 3 || sc == 4) << name << " unit " << units;
            // A unit must hold at least one byte beyond its start code. This also keeps the loop
            // moving, since a length of 0 would repeat the same position for ever.
            ASSERT_GT(n, sc);
            ASSERT_LE(n, left);
            total += n;
            units++;
            left -= n;
            p = next;
            // The next unit has to begin exactly where the lengths so far add up to; a gap or an
            // overlap between units shows here.
            if (next) {
                ASSERT_EQ(next, es.data() + total);
            }
        }
        EXPECT_EQ(total, (long)es.size()) << name;
        EXPECT_GT(units, 250) << name; // 250 pictures plus parameter sets
    }
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The low five bits of the byte after the start code give the H.264 type: 0x67 is 7 (SPS), 0x68 is
// 8 (PPS), 0x06 is 6 (SEI) and 0x65 is 5 (IDR slice).
const Bytes kSps264 = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
const Bytes kPps264 = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kSei264 = {0, 0, 1, 0x06, 0x05, 0x01, 0x80};
const Bytes kIdr264 = {0, 0, 1, 0x65, 0x88, 0x84};
// H.265 keeps its type in the six bits above the lowest one, so 0x40, 0x42 and 0x44 are 32 (VPS),
// 33 (SPS) and 34 (PPS).
const Bytes kVps265 = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
const Bytes kSps265 = {0, 0, 0, 1, 0x42, 0x01, 0x01};
const Bytes kPps265 = {0, 0, 0, 1, 0x44, 0x01, 0xC1};

TEST(ParamSets, H264SpsAndPpsCompleteTheRecordWithStartCodes)
{
    // Zeroing matters: a length of 0 marks a set as not yet held, and the record carries what it
    // has gathered from one call to the next.
    H26xParamSets ps = {};
    Bytes buf = concat({kSei264, kSps264, kPps264, kIdr264});
    EXPECT_TRUE(avc_get_h26x_paramsets(buf.data(), (int)buf.size(), VIDEO_CODEC_H264, &ps));
    EXPECT_EQ(Bytes(ps.sps, ps.sps + ps.sps_len), kSps264);
    EXPECT_EQ(Bytes(ps.pps, ps.pps + ps.pps_len), kPps264);
    EXPECT_EQ(ps.vps_len, 0);
}

// The return value tells whether the record is complete, not whether this call found something:
// the first call stores two sets and still returns false.
TEST(ParamSets, H265WithoutVpsKeepsSpsAndPpsUntilTheVpsArrives)
{
    H26xParamSets ps = {};
    Bytes first = concat({kSps265, kPps265});
    EXPECT_FALSE(avc_get_h26x_paramsets(first.data(), (int)first.size(), VIDEO_CODEC_H265, &ps));
    EXPECT_EQ(ps.sps_len, (int)kSps265.size());
    EXPECT_EQ(ps.pps_len, (int)kPps265.size());
    // A later, different SPS must not replace the one already held.
    Bytes second = concat({Bytes{0, 0, 1, 0x42, 0x01, 0x77}, kVps265});
    EXPECT_TRUE(avc_get_h26x_paramsets(second.data(), (int)second.size(), VIDEO_CODEC_H265, &ps));
    EXPECT_EQ(Bytes(ps.sps, ps.sps + ps.sps_len), kSps265);
    EXPECT_EQ(Bytes(ps.vps, ps.vps + ps.vps_len), kVps265);
}

// The limit counts the start code too: the 512-byte unit is 4 bytes of start code and 508 of SPS,
// and it is still stored.
TEST(ParamSets, UnitsOver512BytesAreNeverStored)
{
    for (int size : {512, 513, 600}) {
        // Each size needs a fresh record, because a set already held would not be replaced.
        H26xParamSets ps = {};
        Bytes sps = kSps264;
        // The padding has no zero bytes, so it cannot form a start code and split the unit.
        sps.resize(size, 0x55);
        Bytes buf = concat({sps, kPps264});
        bool complete = avc_get_h26x_paramsets(buf.data(), (int)buf.size(), VIDEO_CODEC_H264, &ps);
        EXPECT_EQ(complete, size <= 512) << size;
        EXPECT_EQ(ps.sps_len, size <= 512 ? size : 0) << size;
        // The PPS behind an oversized SPS is still picked up, so skipping a unit does not end the
        // scan.
        EXPECT_EQ(ps.pps_len, (int)kPps264.size());
    }
}

TEST(ParamSets, OtherCodecsAndEmptyBuffersGiveNothing)
{
    H26xParamSets ps = {};
    Bytes buf = concat({kSps264, kPps264});
    EXPECT_FALSE(avc_get_h26x_paramsets(buf.data(), (int)buf.size(), VIDEO_CODEC_MP4, &ps));
    EXPECT_FALSE(avc_get_h26x_paramsets(nullptr, 10, VIDEO_CODEC_H264, &ps));
    EXPECT_FALSE(avc_get_h26x_paramsets(buf.data(), 0, VIDEO_CODEC_H264, &ps));
    // One sum over the shared record covers all three calls: had one of them stored a set, its
    // length would show.
    EXPECT_EQ(ps.sps_len + ps.pps_len + ps.vps_len, 0);
}

TEST(ParamSets, RealStreamsGiveTheirOwnParameterSets)
{
    struct {
        const char *file;
        int codec;
        bool hevc;
    } cases[] = {{"h264.h264", VIDEO_CODEC_H264, false}, {"h265.hevc", VIDEO_CODEC_H265, true}};
    for (const auto &c : cases) {
        Bytes es = read_file(unit_path(c.file));
        H26xParamSets ps = {};
        ASSERT_TRUE(avc_get_h26x_paramsets(es.data(), (int)es.size(), c.codec, &ps)) << c.file;
        // The expected unit is looked up by type in the same file: 7 and 8 are SPS and PPS in
        // H.264, 33 and 34 in H.265.
        EXPECT_EQ(Bytes(ps.sps, ps.sps + ps.sps_len), first_nalu_of_type(es, c.hevc, c.hevc ? 33 : 7));
        EXPECT_EQ(Bytes(ps.pps, ps.pps + ps.pps_len), first_nalu_of_type(es, c.hevc, c.hevc ? 34 : 8));
        if (c.hevc) {
            EXPECT_EQ(Bytes(ps.vps, ps.vps + ps.vps_len), first_nalu_of_type(es, true, 32));
        }
    }
}

TEST(DecodableFrame, H264NeedsASlice)
{
    Bytes headers = concat({kSps264, kPps264, kSei264});
    EXPECT_FALSE(avc_is_decodable_frame(headers.data(), (int)headers.size(), VIDEO_CODEC_H264));
    Bytes with_slice = concat({headers, kIdr264});
    EXPECT_TRUE(avc_is_decodable_frame(with_slice.data(), (int)with_slice.size(), VIDEO_CODEC_H264));
    // The same bytes that count as a picture in H.264 are refused under other codec ids, 5 being
    // one that maps to no codec.
    for (int codec : {VIDEO_CODEC_NONE, VIDEO_CODEC_MP4, VIDEO_CODEC_MJPEG, 5})
        EXPECT_FALSE(avc_is_decodable_frame(with_slice.data(), (int)with_slice.size(), codec));
    EXPECT_FALSE(avc_is_decodable_frame(nullptr, 0, VIDEO_CODEC_H264));
}

TEST(DecodableFrame, EveryUnitTypeOfBothCodecs)
{
    for (int t = 0; t < 64; t++) {
        // Shifting the type left by one puts it in its place in the header byte, so type 19
        // becomes 0x26. The VPS in front makes the scan go past a first unit that is no picture.
        Bytes h265 = concat({kVps265, Bytes{0, 0, 1, (uint8_t)(t << 1), 0x01, 0xAF}});
        bool want265 = t <= 31; // VCL types; 36..38 (end of sequence, of bitstream, filler) are none
        EXPECT_EQ(avc_is_decodable_frame(h265.data(), (int)h265.size(), VIDEO_CODEC_H265), want265) << t;
        // An H.264 type has only five bits, so higher values would spill into the reference bits
        // that 0x60 sets.
        if (t < 32) {
            Bytes h264 = concat({kSps264, Bytes{0, 0, 1, (uint8_t)(0x60 | t), 0x88}});
            EXPECT_EQ(avc_is_decodable_frame(h264.data(), (int)h264.size(), VIDEO_CODEC_H264),
                      t >= 1 && t <= 5) << t;
        }
    }
}

TEST(DecodableFrame, BareStartCodeAtTheEndIsNoPicture)
{
    // Its type would read as 0 from the start code itself: a slice type for H.265.
    Bytes buf = concat({kVps265, Bytes{0, 0, 0, 1}});
    // The VPS in front is type 32 and no picture, so a true result could only come from the last
    // four bytes.
    EXPECT_FALSE(avc_is_decodable_frame(buf.data(), (int)buf.size(), VIDEO_CODEC_H265));
}

TEST(CodecIds, MapBothWaysAndRejectUnknownIds)
{
    // Each pair is checked in both directions, so a codec added here must map one to one.
    const std::pair<int, AVCodecID> video[] = {{VIDEO_CODEC_H264, AV_CODEC_ID_H264},
                                               {VIDEO_CODEC_MP4, AV_CODEC_ID_MPEG4},
                                               {VIDEO_CODEC_MJPEG, AV_CODEC_ID_MJPEG},
                                               {VIDEO_CODEC_H265, AV_CODEC_ID_HEVC}};
    for (const auto &v : video) {
        EXPECT_EQ(to_video_avcodecid(v.first), v.second);
        EXPECT_EQ(to_video_codec(v.second), v.first);
    }
    const std::pair<int, AVCodecID> audio[] = {
        {AUDIO_CODEC_G711A, AV_CODEC_ID_PCM_ALAW}, {AUDIO_CODEC_G711U, AV_CODEC_ID_PCM_MULAW},
        {AUDIO_CODEC_G726, AV_CODEC_ID_ADPCM_G726}, {AUDIO_CODEC_AAC, AV_CODEC_ID_AAC},
        {AUDIO_CODEC_G722, AV_CODEC_ID_ADPCM_G722}, {AUDIO_CODEC_OPUS, AV_CODEC_ID_OPUS}};
    for (const auto &a : audio) {
        EXPECT_EQ(to_audio_avcodecid(a.first), a.second);
        EXPECT_EQ(to_audio_codec(a.second), a.first);
    }
    for (int bad : {-1, 0, 5, 100})
        EXPECT_EQ(to_video_avcodecid(bad), AV_CODEC_ID_NONE) << bad;
    for (int bad : {-1, 0, 7})
        EXPECT_EQ(to_audio_avcodecid(bad), AV_CODEC_ID_NONE) << bad;
    EXPECT_EQ(to_video_codec(AV_CODEC_ID_VP8), VIDEO_CODEC_NONE);
    EXPECT_EQ(to_video_codec(AV_CODEC_ID_AAC), VIDEO_CODEC_NONE);
    EXPECT_EQ(to_audio_codec(AV_CODEC_ID_MP3), AUDIO_CODEC_NONE);
    EXPECT_EQ(to_audio_codec(AV_CODEC_ID_NONE), AUDIO_CODEC_NONE);
}

TEST(CodecIds, PixelFormats)
{
    // The position in the table is the pixel format id. Ids 8 and 10 share BGRA and 2 and 11 share
    // YUV420P, so only this direction can be checked; 15 lies just past the last known id.
    const AVPixelFormat want[] = {AV_PIX_FMT_NONE,    AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P,
                                  AV_PIX_FMT_YVYU422, AV_PIX_FMT_UYVY422, AV_PIX_FMT_NV12,
                                  AV_PIX_FMT_NV21,    AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGRA,
                                  AV_PIX_FMT_ARGB,    AV_PIX_FMT_BGRA,    AV_PIX_FMT_YUV420P,
                                  AV_PIX_FMT_BGR24,   AV_PIX_FMT_RGBA,    AV_PIX_FMT_YUV422P,
                                  AV_PIX_FMT_NONE};
    for (int id = 0; id < (int)(sizeof(want) / sizeof(want[0])); id++)
        EXPECT_EQ(to_avpixelformat(id), want[id]) << id;
    EXPECT_EQ(to_avpixelformat(-1), AV_PIX_FMT_NONE);
    // FFmpeg's "none" is -1 and not 0, as 0 is the real format YUV420P; a result must not be
    // tested for zero to detect an unknown id.
    EXPECT_EQ((int)AV_PIX_FMT_NONE, -1);
}

} // namespace
