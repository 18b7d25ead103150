// Picture size from parameter sets and headers: real ffmpeg-made streams,
// hand-made headers for the syntax branches, and corrupt headers that must
// end the parse without a size.
#include <gtest/gtest.h>

#include <algorithm>

#include "h264_util.h"
#include "h265_util.h"
#include "media_codec.h"
#include "media_parse.h"
#include "media_test_util.h"

namespace {

// Files are named relative to the unit directory that unit_path resolves. Width and height are the
// displayed size after cropping, not the coded size that H.264 and H.265 round up to whole blocks.
struct StreamCase {
    const char *file;
    int codec;
    int width, height;
};

class RealStreamSize : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RealStreamSize, ComesFromTheStreamHeaders)
{
    // The whole elementary stream goes in, so the parser has to find the header among the other
    // units. The size assertion comes first, so that an empty or stub file is reported as such and
    // not as a parse failure.
    const StreamCase &c = GetParam();
    Bytes es = read_file(unit_path(c.file));
    ASSERT_GT(es.size(), 100u);
    int w = 0, h = 0;
    EXPECT_EQ(avc_parse_video_size(c.codec, es.data(), (int)es.size(), &w, &h), 1);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
}

const StreamCase kStreams[] = {
    StreamCase{"h264.h264", VIDEO_CODEC_H264, 640, 360},
    StreamCase{"h264_1920x1080.h264", VIDEO_CODEC_H264, 1920, 1080},
    StreamCase{"h264_1280x720.h264", VIDEO_CODEC_H264, 1280, 720},
    StreamCase{"h264_720x576_fields.h264", VIDEO_CODEC_H264, 720, 576},
    StreamCase{"h264_1920x1080_422.h264", VIDEO_CODEC_H264, 1920, 1080},
    StreamCase{"h264_1366x766_444.h264", VIDEO_CODEC_H264, 1366, 766},
    StreamCase{"h265.hevc", VIDEO_CODEC_H265, 640, 360},
    StreamCase{"h265_1920x1080.hevc", VIDEO_CODEC_H265, 1920, 1080},
    StreamCase{"h265_1280x720.hevc", VIDEO_CODEC_H265, 1280, 720},
    StreamCase{"h265_1366x766_444.hevc", VIDEO_CODEC_H265, 1366, 766},
    StreamCase{"h265_1280x720_layers.hevc", VIDEO_CODEC_H265, 1280, 720},
    StreamCase{"mpeg4.m4v", VIDEO_CODEC_MP4, 640, 360},
    StreamCase{"mpeg4_1920x1080.m4v", VIDEO_CODEC_MP4, 1920, 1080},
    StreamCase{"mpeg4_176x144.m4v", VIDEO_CODEC_MP4, 176, 144},
    StreamCase{"mpeg4_1278x718.m4v", VIDEO_CODEC_MP4, 1278, 718},
    StreamCase{"mjpeg_640x360.jpg", VIDEO_CODEC_MJPEG, 640, 360},
    StreamCase{"mjpeg_1921x1081_444.jpg", VIDEO_CODEC_MJPEG, 1921, 1081},
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, and names within
// one suite must differ. "h264_1920x1080.h264" becomes "h264_1920x1080_h264"; keeping the
// extension's letters separates files that differ only in it. The cast to unsigned char is needed
// because isalnum is undefined for negative values.
std::string stream_name(const ::testing::TestParamInfo<StreamCase> &i)
{
    std::string n = i.param.file;
    std::replace_if(n.begin(), n.end(), [](char ch) { return !isalnum((unsigned char)ch); }, '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Files, RealStreamSize, ::testing::ValuesIn(kStreams), stream_name);

// Filters the shared table down to the codecs that have a sequence parameter set, so a stream
// added to kStreams for H.264 or H.265 is also run through SpsOnlySize.
std::vector<StreamCase> h26x_streams()
{
    std::vector<StreamCase> out;
    for (const StreamCase &c : kStreams)
        if (c.codec == VIDEO_CODEC_H264 || c.codec == VIDEO_CODEC_H265)
            out.push_back(c);
    return out;
}

// The decoder hands over the stream's extra data: the parameter sets alone.
class SpsOnlySize : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SpsOnlySize, ComesFromTheSpsAlone)
{
    const StreamCase &c = GetParam();
    bool hevc = c.codec == VIDEO_CODEC_H265;
    // NAL unit type 33 is the SPS in H.265 and type 7 is the SPS in H.264. The two codecs keep the
    // type in different header bits, which is why the helper is also told which codec it reads.
    Bytes sps = first_nalu_of_type(read_file(unit_path(c.file)), hevc, hevc ? 33 : 7);
    ASSERT_FALSE(sps.empty());
    int w = 0, h = 0;
    // The return value is not checked here, only the size. Because w and h start at 0, a parse
    // that finds nothing still fails the comparisons below.
    avc_parse_video_size(c.codec, sps.data(), (int)sps.size(), &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
}

INSTANTIATE_TEST_SUITE_P(Files, SpsOnlySize, ::testing::ValuesIn(h26x_streams()), stream_name);

TEST(StreamSize, WrongCodecOrTinyBufferGivesNothing)
{
    Bytes es = read_file(unit_path("h264.h264"));
    // A valid H.264 stream is offered under codec values that do not match it. Starting w and h at
    // 0 in each round and testing their sum shows that a refused call wrote no size.
    for (int codec : {VIDEO_CODEC_NONE, VIDEO_CODEC_H265, 9}) {
        int w = 0, h = 0;
        EXPECT_EQ(avc_parse_video_size(codec, es.data(), (int)es.size(), &w, &h), 0) << codec;
        EXPECT_EQ(w + h, 0) << codec;
    }
    Bytes sps = first_nalu_of_type(es, false, 7);
    int w = 0, h = 0;
    // Four bytes cannot hold a complete SPS, and the next call pairs a null pointer with a
    // positive length, so the length alone must not lead to a read. One check after both calls is
    // enough, since a size from either would leave the sum above 0.
    avc_parse_video_size(VIDEO_CODEC_H264, sps.data(), 4, &w, &h);
    avc_parse_video_size(VIDEO_CODEC_H264, nullptr, 100, &w, &h);
    EXPECT_EQ(w + h, 0);
}

// ---- hand-made H.264 sequence parameter sets ----

struct H264Sps {
    int profile = 66;
    int chroma = 1;
    int separate_planes = 0;
    bool scaling = false;
    int poc_type = 0;
    std::vector<int32_t> poc_cycle;       // offset_for_ref_frame entries (type 1)
    int32_t offset_non_ref = 0;
    uint32_t cycle_count_override = 0;    // written instead of poc_cycle.size() when set
    // The defaults describe 120 by 68 macroblocks, which is 1920x1088 before cropping. The height
    // counts frame macroblock rows when frame_mbs_only is 1 and pairs of field rows when it is 0.
    uint32_t width_mbs_minus1 = 119;
    uint32_t height_units_minus1 = 67;
    int frame_mbs_only = 1;
    // Left, right, top and bottom, in crop units and not in pixels. The pixel size of a unit
    // depends on the chroma format and, vertically, on frame_mbs_only. All zeros makes
    // h264_sps_rbsp clear the cropping flag and write no offsets.
    uint32_t crop[4] = {0, 0, 0, 0};
};

// These profiles carry the extra block with chroma format, bit depths and scaling lists. The
// writer must add that block for exactly the profiles where a parser expects it, or every later
// field is read from the wrong bit position.
bool high_profile(int p)
{
    for (int q : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
        if (p == q)
            return true;
    return false;
}

// A scaling list that ends early (a delta reaching 0) and one written out.
void write_scaling_list(BitWriter &bw, int size, bool short_list)
{
    // A scaling list starts from the value 8 and each delta is added to the last value. Here 8 + 5
    // = 13 and 13 - 13 = 0, so the list ends after two deltas and a parser that goes on reading
    // takes the following fields for deltas.
    if (short_list) {
        bw.se(5);
        bw.se(-13); // next = 0: the rest repeat the last value
        return;
    }
    // The value runs 6, 9, 7, 10 and on upwards from the start value 8, so it never reaches 0 and
    // all the deltas have to be read.
    for (int j = 0; j < size; j++)
        bw.se(j % 2 ? 3 : -2);
}

// Writes the fields in bitstream order, so the order of the calls is the format itself. The result
// has no NAL header, start code or escapes: h264_parser_parse takes it directly, while
// h264_sps_nalu wraps it for avc_parse_video_size.
Bytes h264_sps_rbsp(const H264Sps &s)
{
    BitWriter bw;
    bw.u(8, s.profile);
    bw.u(8, 0);
    bw.u(8, 40);
    bw.ue(0);
    if (high_profile(s.profile)) {
        bw.ue(s.chroma);
        if (s.chroma == 3)
            bw.u(1, s.separate_planes);
        bw.ue(0);
        bw.ue(0);
        bw.u(1, 0);
        bw.u(1, s.scaling);
        if (s.scaling) {
            // 4:4:4 has twelve lists and the other formats eight. The first six hold 16 entries
            // and the rest 64.
            int lists = s.chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; i++) {
                // Every third list is marked absent, and the present ones are short at even
                // indexes and full at odd ones. With eight lists, 0 and 4 are short and 1 and 3
                // full at 16 entries, while 6 is short and 7 full at 64, so both forms occur at
                // both lengths.
                bool present = i % 3 != 2;
                bw.u(1, present);
                if (present)
                    write_scaling_list(bw, i < 6 ? 16 : 64, i % 2 == 0);
            }
        }
    }
    bw.ue(0); // log2_max_frame_num_minus4
    bw.ue(s.poc_type);
    // Type 0 has one more field, type 1 has the offsets and the cycle, and any other type writes
    // nothing here. A parser that takes the wrong branch loses its position before the width.
    if (s.poc_type == 0) {
        bw.ue(2);
    } else if (s.poc_type == 1) {
        bw.u(1, 0);
        bw.se(s.offset_non_ref);
        bw.se(-1);
        // The override lets the stated count disagree with the entries that follow, as when a huge
        // count is stated and one entry written. Zero means no override, so it cannot be used to
        // state an empty cycle over a filled one.
        bw.ue(s.cycle_count_override ? s.cycle_count_override : (uint32_t)s.poc_cycle.size());
        for (int32_t v : s.poc_cycle)
            bw.se(v);
    }
    bw.ue(1);   // max_num_ref_frames
    bw.u(1, 0); // gaps
    bw.ue(s.width_mbs_minus1);
    bw.ue(s.height_units_minus1);
    bw.u(1, s.frame_mbs_only);
    // Interlaced streams carry one extra bit here, the macroblock-adaptive frame/field flag, ahead
    // of the direct_8x8_inference_flag.
    if (!s.frame_mbs_only)
        bw.u(1, 0);
    bw.u(1, 1); // direct_8x8_inference_flag
    bool crop = s.crop[0] || s.crop[1] || s.crop[2] || s.crop[3];
    bw.u(1, crop);
    if (crop)
        for (uint32_t c : s.crop)
            bw.ue(c);
    bw.u(1, 0); // vui_parameters_present_flag
    return bw.rbsp();
}

// Escapes go over the payload only, after all its bits are written, and the start code is added
// outside them. Otherwise the zeros of the start code would be escaped too. The low five bits of
// 0x67 give type 7, the SPS.
Bytes h264_sps_nalu(const Bytes &rbsp)
{
    Bytes n = {0, 0, 0, 1, 0x67};
    Bytes ep = BitWriter::add_emulation_prevention(rbsp);
    n.insert(n.end(), ep.begin(), ep.end());
    return n;
}

const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};

// Puts the SPS between an access unit delimiter (type 9) and a picture parameter set (type 8), so
// the parse must skip a leading unit and find where the SPS ends, not just read from the start of
// the buffer.
Bytes with_aud_and_pps(const Bytes &sps)
{
    Bytes b = kAud;
    b.insert(b.end(), sps.begin(), sps.end());
    b.insert(b.end(), kPps.begin(), kPps.end());
    return b;
}

struct H264Case {
    const char *name;
    H264Sps sps;
    int width, height; // 0, 0: the parse must fail
};

// 34 units of two field rows are 34 * 2 * 16 = 1088 lines. A vertical crop unit in 4:2:0 is 4
// lines when fields are allowed, so a bottom crop of 2 removes 8 and leaves 1080.
H264Sps fields_1080()
{
    H264Sps s;
    s.frame_mbs_only = 0;
    s.height_units_minus1 = 33;
    s.crop[3] = 2;
    return s;
}

// A vertical crop unit is 2 lines for 4:2:0 with frame macroblocks only, so a bottom crop of 4
// removes 8 of the 1088 lines.
H264Sps frame_1080()
{
    H264Sps s;
    s.crop[3] = 4;
    return s;
}

// Adds a right crop of 3 to the bottom crop of 4, so the result shows which crop unit was used:
// the width is 1920 - 6 = 1914 or 1920 - 3 = 1917, and the height is 1088 - 8 = 1080 or 1088 - 4 =
// 1084.
H264Sps high(int profile, int chroma, int separate, bool scaling)
{
    H264Sps s = frame_1080();
    s.profile = profile;
    s.chroma = chroma;
    s.separate_planes = separate;
    s.scaling = scaling;
    s.crop[1] = 3;
    return s;
}

H264Sps poc1(std::vector<int32_t> cycle, uint32_t count_override = 0)
{
    H264Sps s = frame_1080();
    s.poc_type = 1;
    s.poc_cycle = cycle;
    s.cycle_count_override = count_override;
    return s;
}

// The list is copied into a four-element array without a length check, so callers may pass at most
// four offsets. A shorter or empty list leaves the remaining offsets at 0.
H264Sps sized(uint32_t w_mbs_minus1, uint32_t h_minus1, std::initializer_list<uint32_t> crop)
{
    H264Sps s;
    s.width_mbs_minus1 = w_mbs_minus1;
    s.height_units_minus1 = h_minus1;
    std::copy(crop.begin(), crop.end(), s.crop);
    return s;
}

class H264HandMade : public ::testing::TestWithParam<H264Case> {};

TEST_P(H264HandMade, SizeOrNoSize)
{
    const H264Case &c = GetParam();
    Bytes buf = with_aud_and_pps(h264_sps_nalu(h264_sps_rbsp(c.sps)));
    int w = 0, h = 0;
    int found = avc_parse_video_size(VIDEO_CODEC_H264, buf.data(), (int)buf.size(), &w, &h);
    EXPECT_EQ(found, c.width > 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
}

// In small_cropped, 22 by 18 macroblocks give 352x288; the crops take (1 + 2) * 2 = 6 across and
// (3 + 4) * 2 = 14 down, leaving 346x274. The two crop failures sit right on the boundary: a
// 160x160 picture loses 80 * 2 = 160 pixels, so exactly nothing remains. The cycle count is
// likewise tried at 255, which passes, and at 256, which fails.
INSTANTIATE_TEST_SUITE_P(Table, H264HandMade, ::testing::Values(
    H264Case{"frame_1080", frame_1080(), 1920, 1080},
    H264Case{"fields_1080", fields_1080(), 1920, 1080},
    // 4:2:0 crops by 2 across, 4:2:2 by 2 across and 1 down, 4:4:4 and
    // separate planes by 1 each way.
    H264Case{"high_420_scaling", high(100, 1, 0, true), 1914, 1080},
    H264Case{"high_422", high(122, 2, 0, false), 1914, 1084},
    H264Case{"high_444_scaling", high(244, 3, 0, true), 1917, 1084},
    H264Case{"high_444_planes", high(244, 3, 1, false), 1917, 1084},
    H264Case{"poc_type1", poc1({1, -2, 3}), 1920, 1080},
    H264Case{"poc_type1_full_cycle", poc1(std::vector<int32_t>(255, -7)), 1920, 1080},
    H264Case{"small_cropped", sized(21, 17, {1, 2, 3, 4}), 346, 274},
    // Corrupt or out-of-range values end the parse without a size.
    H264Case{"poc_cycle_over_255", poc1(std::vector<int32_t>(256, 1)), 0, 0},
    H264Case{"poc_cycle_huge", poc1({1}, 0xFFFFFFF0u), 0, 0},
    H264Case{"chroma_format_4", high(100, 4, 0, false), 0, 0},
    H264Case{"crop_wider_than_picture", sized(9, 9, {40, 40, 0, 0}), 0, 0},
    H264Case{"crop_taller_than_picture", sized(9, 9, {0, 0, 80, 0}), 0, 0},
    H264Case{"width_out_of_range", sized(1u << 20, 9, {}), 0, 0},
    H264Case{"height_out_of_range", sized(9, 0xFFFFFFFEu, {}), 0, 0}),
    [](const ::testing::TestParamInfo<H264Case> &i) { return std::string(i.param.name); });

TEST(H264Sps, EmulationPreventionBytesAreRemovedFirst)
{
    // Long Exp-Golomb prefixes make runs of zero bytes that need 03 escapes.
    H264Sps s = poc1({0, 0, 0, 0, 0, 0, 0, 0});
    s.offset_non_ref = 1 << 20;
    Bytes rbsp = h264_sps_rbsp(s);
    Bytes nalu = h264_sps_nalu(rbsp);
    ASSERT_GT(nalu.size(), rbsp.size() + 4) << "the header needs no escapes; the case tests nothing";
    int w = 0, h = 0;
    avc_parse_video_size(VIDEO_CODEC_H264, nalu.data(), (int)nalu.size(), &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
}

TEST(H264Sps, CutShortOrOverlongCodesEndTheParse)
{
    // The last cropping offset ends at bit 71, inside the ninth byte, so the cuts tried here all
    // lose part of it. The loop bound leaves out the longest cut, which drops only the end of the
    // payload and keeps the offsets whole.
    Bytes full = h264_sps_rbsp(frame_1080());
    // Every cut before the cropping fields are complete must fail.
    for (size_t cut = 1; cut + 1 < full.size(); cut++) {
        H264SpsInfo info;
        // A fresh state for each cut makes the width check mean something: a value left from an
        // earlier round could not be told from one written by this parse.
        h264_parser_init(&info);
        EXPECT_EQ(h264_parser_parse(&info, full.data(), (int)cut), -1) << cut;
        EXPECT_EQ(info.width, 0) << cut;
    }
    // 33 leading zero bits for seq_parameter_set_id.
    Bytes zeros = {66, 0, 40, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    H264SpsInfo info;
    h264_parser_init(&info);
    EXPECT_EQ(h264_parser_parse(&info, zeros.data(), (int)zeros.size()), -1);
    // Nothing but zeros after the header: every ue reads as too long.
    Bytes blank(64, 0);
    blank[0] = 100;
    EXPECT_EQ(h264_parser_parse(&info, blank.data(), (int)blank.size()), -1);
}

// ---- hand-made H.265 sequence parameter sets ----

struct H265Sps {
    int sub_layers_minus1 = 0;
    // Must hold at least sub_layers_minus1 entries, because the writer indexes it up to that count
    // without a check. h265_layers keeps the two in step by deriving the count from the list.
    std::vector<std::pair<bool, bool>> sub_layer_flags; // profile, level present
    uint32_t chroma = 1;
    int separate_planes = 0;
    // The coded size, before the conformance window is taken off. The bottom offset of 4 counts
    // units of 2 lines in 4:2:0, so the default picture is 1920x1080.
    uint32_t width = 1920, height = 1088;
    uint32_t win[4] = {0, 0, 0, 4};
    uint32_t bit_depth_minus8 = 0;
};

// Builds a complete unit with a start code and the two-byte H.265 header, where 0x42 >> 1 = 33 is
// the SPS type. Padding is added to the payload before escaping, so the final unit can be longer
// than pad_to plus its header.
Bytes h265_sps_nalu(const H265Sps &s, size_t pad_to = 0)
{
    BitWriter bw;
    bw.u(4, 0);
    bw.u(3, (uint32_t)s.sub_layers_minus1);
    bw.u(1, 1);
    bw.u(2, 0);
    bw.u(1, 0);
    bw.u(5, 1); // Main
    bw.u(32, 0x60000000);
    bw.u(16, 0x9000);
    bw.u(32, 0);
    bw.u(8, 120);
    // The flags always fill eight slots of two bits once there is more than one layer, with the
    // unused slots written as zeros. Missing that filler would shift all later fields. A count of
    // 7 is still written in full so that the parser, and not a broken header, is what refuses it.
    if (s.sub_layers_minus1 > 0 && s.sub_layers_minus1 <= 7) {
        for (int i = 0; i < s.sub_layers_minus1; i++) {
            bw.u(1, s.sub_layer_flags[i].first);
            bw.u(1, s.sub_layer_flags[i].second);
        }
        for (int i = s.sub_layers_minus1; i < 8; i++)
            bw.u(2, 0);
        for (int i = 0; i < s.sub_layers_minus1; i++) {
            // A sub-layer profile takes 32 + 32 + 24 = 88 bits and a level 8. The nonzero filler
            // makes a parser that skips the wrong number of bits run into values that do not give
            // the expected size.
            if (s.sub_layer_flags[i].first) {
                bw.u(32, 0xA5A5A5A5);
                bw.u(32, 0x5A5A5A5A);
                bw.u(24, 0xFFFFFF);
            }
            if (s.sub_layer_flags[i].second)
                bw.u(8, 93);
        }
    }
    bw.ue(0);
    bw.ue(s.chroma);
    if (s.chroma == 3)
        bw.u(1, s.separate_planes);
    bw.ue(s.width);
    bw.ue(s.height);
    bool win = s.win[0] || s.win[1] || s.win[2] || s.win[3];
    bw.u(1, win);
    if (win)
        for (uint32_t v : s.win)
            bw.ue(v);
    bw.ue(s.bit_depth_minus8);
    bw.ue(s.bit_depth_minus8);
    bw.ue(4); // log2_max_pic_order_cnt_lsb_minus4, the parse ends before it
    Bytes rbsp = bw.rbsp();
    if (rbsp.size() < pad_to)
        rbsp.resize(pad_to, 0xA5);
    Bytes n = {0, 0, 0, 1, 0x42, 0x01};
    Bytes ep = BitWriter::add_emulation_prevention(rbsp);
    n.insert(n.end(), ep.begin(), ep.end());
    return n;
}

struct H265Case {
    const char *name;
    H265Sps sps;
    int width, height;
    const char *log; // expected message, or nullptr
};

H265Sps h265_layers(std::vector<std::pair<bool, bool>> flags)
{
    H265Sps s;
    s.sub_layers_minus1 = (int)flags.size();
    s.sub_layer_flags = flags;
    return s;
}

// Four different offsets on a 1000x500 picture show the window unit of each chroma format. Left
// and right sum to 3 and top and bottom to 7: 4:2:0 gives 994x486, 4:2:2 gives 994x493, and
// monochrome and 4:4:4 give 997x493.
H265Sps h265_chroma(uint32_t chroma, int planes = 0)
{
    H265Sps s;
    s.chroma = chroma;
    s.separate_planes = planes;
    s.width = 1000;
    s.height = 500;
    s.win[0] = 1;
    s.win[1] = 2;
    s.win[2] = 3;
    s.win[3] = 4;
    return s;
}

// Starts from the default SPS and lets the callback change it, so a table row shows just the field
// that matters. The parameter is a plain function pointer, so the lambdas passed in cannot capture
// anything.
H265Sps h265_with(void (*edit)(H265Sps &))
{
    H265Sps s;
    edit(s);
    return s;
}

class H265HandMade : public ::testing::TestWithParam<H265Case> {};

TEST_P(H265HandMade, SizeOrNoSize)
{
    const H265Case &c = GetParam();
    Bytes nalu = h265_sps_nalu(c.sps);
    // A video parameter set (0x40 >> 1 = 32) goes first, so the SPS is not the first unit in the
    // buffer.
    Bytes buf = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01};
    buf.insert(buf.end(), nalu.begin(), nalu.end());
    // Has to exist before the parse call so that it can catch the messages written during it. A
    // row without an expected message makes no claim about the log.
    LogCapture log;
    int w = 0, h = 0;
    int found = avc_parse_video_size(VIDEO_CODEC_H265, buf.data(), (int)buf.size(), &w, &h);
    EXPECT_EQ(found, c.width > 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    std::string text = log.text();
    if (c.log) {
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
}

// The sub-layer rows mix present and absent profile and level blocks and must still reach the same
// 1920x1080. window_wider_than_picture is the exact boundary, as 960 units of 2 pixels remove all
// 1920 columns. bit_depth_minus8 is set to 9, one past the largest value the standard allows.
INSTANTIATE_TEST_SUITE_P(Table, H265HandMade, ::testing::Values(
    H265Case{"main_1080", H265Sps(), 1920, 1080, "avc_parse_video_size, H265 width[1920],height[1080]"},
    H265Case{"sub_layers", h265_layers({{true, false}, {false, true}, {true, true}}), 1920, 1080, nullptr},
    H265Case{"six_sub_layers", h265_layers({{1, 1}, {1, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 1}}), 1920, 1080, nullptr},
    H265Case{"monochrome", h265_chroma(0), 997, 493, nullptr},
    H265Case{"chroma_420", h265_chroma(1), 994, 486, nullptr},
    H265Case{"chroma_422", h265_chroma(2), 994, 493, nullptr},
    H265Case{"chroma_444", h265_chroma(3), 997, 493, nullptr},
    H265Case{"chroma_444_planes", h265_chroma(3, 1), 997, 493, nullptr},
    H265Case{"seven_sub_layers",
             h265_layers({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}), 0, 0,
             "h265_parser_parse, sps_max_sub_layers_minus1[7]>6!!!"},
    H265Case{"chroma_format_4", h265_chroma(4), 0, 0, "h265_parser_parse, chroma_format_idc[4]!!!"},
    H265Case{"bit_depth_out_of_range", h265_with([](H265Sps &s) { s.bit_depth_minus8 = 9; }), 0, 0, nullptr},
    H265Case{"window_wider_than_picture", h265_with([](H265Sps &s) { s.win[1] = 960; }), 0, 0, nullptr},
    H265Case{"zero_width", h265_with([](H265Sps &s) { s.width = 0; }), 0, 0, nullptr},
    H265Case{"huge_height", h265_with([](H265Sps &s) { s.height = 0xFFFFFFF0u; }), 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<H265Case> &i) { return std::string(i.param.name); });

TEST(H265Sps, UnitOver512BytesIsRefusedWithoutAMessage)
{
    Bytes nalu = h265_sps_nalu(H265Sps(), 600);
    ASSERT_GT(nalu.size(), 600u);
    LogCapture log;
    int w = 0, h = 0;
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_H265, nalu.data(), (int)nalu.size(), &w, &h), 0);
    EXPECT_EQ(w + h, 0);
    // Other log output is allowed; what must be missing is a message from h265_parser_parse,
    // unlike the refusals for sub-layers and chroma format in the table above.
    EXPECT_EQ(log.text().find("h265_parser_parse"), std::string::npos);
    // Just inside the limit it parses.
    Bytes fits = h265_sps_nalu(H265Sps(), 500);
    // The limit applies to the unit without its four-byte start code. Two header bytes, 500
    // payload bytes and the escapes still have to fit, so this guards the test data before the
    // parse is tried.
    ASSERT_LE(fits.size() - 4, 512u);
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_H265, fits.data(), (int)fits.size(), &w, &h), 1);
}

TEST(H265Sps, CutShortUnitsFail)
{
    Bytes nalu = h265_sps_nalu(H265Sps());
    // h265_parser_parse takes the unit from its two-byte header on, so the start code is stepped
    // over here.
    const uint8_t *unit = nalu.data() + 4;
    int full = (int)nalu.size() - 4;
    H265SpsInfo info;
    h265_parser_init(&info);
    ASSERT_EQ(h265_parser_parse(&info, unit, full), 0);
    // The parser stores the raw fields: the height is still the coded 1088 and the window offset
    // is still in units. Turning them into 1080 happens outside h265_parser_parse.
    EXPECT_EQ(info.pic_height_in_luma_samples, 1088);
    EXPECT_EQ(info.conf_win_bottom_offset, 4);
    // The last field the parse needs ends two bytes before the end.
    for (int cut = 0; cut < full - 2; cut++) {
        h265_parser_init(&info);
        EXPECT_EQ(h265_parser_parse(&info, unit, cut), -1) << cut;
    }
}

TEST(H265Sps, ExtractRbspDropsEscapesAndStopsAtStartCodes)
{
    // In the second case both 03 bytes go, including the one at the very end, leaving four zeros.
    // In the third and fourth, 00 00 01 and 00 00 02 end the copy and their two zeros are left out
    // as well. The fifth shows that three zeros in a row do not end it, and the 03 after them is
    // still dropped.
    struct {
        Bytes in, out;
    } cases[] = {
        {{0x42, 0x01, 0, 0, 3, 1, 0xAA}, {0x42, 0x01, 0, 0, 1, 0xAA}},
        {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
        {{0xAA, 0, 0, 1, 0xBB}, {0xAA}},
        {{0xAA, 0xBB, 0, 0, 2, 0xCC}, {0xAA, 0xBB}},
        {{0, 0, 0, 3, 1}, {0, 0, 0, 1}},
        {{0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        // One spare byte gives the empty input a real output buffer, and the 0xEE fill keeps bytes
        // that were never written from passing as zeros. The vector is then cut to the returned
        // length before the comparison.
        Bytes out(c.in.size() + 1, 0xEE);
        int n = h265_extract_rbsp(c.in.data(), (int)c.in.size(), out.data());
        out.resize(n);
        EXPECT_EQ(out, c.out);
    }
}

// ---- Motion JPEG and MPEG-4 Part 2 headers ----

Bytes jpeg_with_sof(uint8_t sof, int w, int h)
{
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    Bytes frame = {0xFF, sof, 0x00, 0x11, 0x08, (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)(w >> 8),
                   (uint8_t)w, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    j.insert(j.end(), frame.begin(), frame.end());
    return j;
}

TEST(JpegSize, BaselineOnlyAndNoRunaway)
{
    int w = 0, h = 0;
    Bytes baseline = jpeg_with_sof(0xC0, 1280, 720);
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MJPEG, baseline.data(), (int)baseline.size(), &w, &h), 1);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    // Cleared once after the successful parse. The remaining calls must all fail, so the sum
    // checked at the end of the test covers every one of them.
    w = h = 0;
    Bytes progressive = jpeg_with_sof(0xC2, 1280, 720);
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MJPEG, progressive.data(), (int)progressive.size(), &w, &h), 0);
    // Zero-length segments still move on; a segment past the end stops.
    Bytes stuck = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 0xFF, 0xE1, 0, 0, 0xFF, 0xE2, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MJPEG, stuck.data(), (int)stuck.size(), &w, &h), 0);
    // 27 of the 39 bytes remain. They end right after the height, so the width bytes are missing
    // and half a size must not be reported.
    Bytes cut(baseline.begin(), baseline.end() - 12); // SOF0 without its size bytes
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MJPEG, cut.data(), (int)cut.size(), &w, &h), 0);
    EXPECT_EQ(w + h, 0);
}

struct VolOptions {
    bool layer_id = false;
    int verid = 2;
    bool extended_par = false;
    bool vol_control = false;
    bool vbv = false;
    int shape = 0;
    uint32_t resolution = 25;
    bool fixed_rate = true;
    int width = 704, height = 576;
};

Bytes vol(const VolOptions &o)
{
    BitWriter bw;
    bw.u(1, 0);
    bw.u(8, 1);
    bw.u(1, o.layer_id);
    if (o.layer_id) {
        bw.u(4, (uint32_t)o.verid);
        bw.u(3, 1);
    }
    // Value 15 is the extended aspect ratio code and is followed by an explicit width and height
    // of 8 bits each. Any other code has nothing after it.
    bw.u(4, o.extended_par ? 15 : 1);
    if (o.extended_par) {
        bw.u(8, 16);
        bw.u(8, 11);
    }
    bw.u(1, o.vol_control);
    if (o.vol_control) {
        bw.u(2, 1);
        bw.u(1, 1);
        bw.u(1, o.vbv);
        // The optional buffer parameters are 79 bits with marker bits set to 1 between them, so a
        // parser that skips a wrong length misreads the shape that follows.
        if (o.vbv) {
            for (int bits : {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1})
                bw.u(bits, bits == 1 ? 1 : 0x15);
        }
    }
    bw.u(2, (uint32_t)o.shape);
    if (o.shape == 3 && (!o.layer_id || o.verid != 1))
        bw.u(4, 0);
    bw.u(1, 1);
    bw.u(16, o.resolution);
    bw.u(1, 1);
    bw.u(1, o.fixed_rate);
    if (o.fixed_rate) {
        // The fixed time increment takes as many bits as resolution - 1 needs, with at least 1 and
        // at most 16. A resolution of 25 gives 24, which needs 5 bits; 30000 gives 15 bits; 1
        // gives 0 and still uses 1 bit.
        int bits = 1;
        while (bits < 16 && (o.resolution - 1) >> bits)
            bits++;
        bw.u(bits, 1);
    }
    // A rectangular layer, shape 0, is the one that states its width and height here. For other
    // shapes nothing is written, and the test expects no size.
    if (o.shape == 0) {
        bw.u(1, 1);
        bw.u(13, (uint32_t)o.width);
        bw.u(1, 1);
        bw.u(13, (uint32_t)o.height);
        bw.u(1, 1);
    }
    bw.u(1, 0); // interlaced
    bw.u(1, 1); // obmc_disable
    // Start codes of the visual sequence, visual object, video object and video object layer come
    // first, 18 bytes in all, so the layer header begins at offset 18. The picture start code
    // added after the body marks where that header ends.
    Bytes out = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00, 0, 0, 1, 0x20};
    Bytes body = bw.rbsp(false);
    out.insert(out.end(), body.begin(), body.end());
    Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    out.insert(out.end(), vop.begin(), vop.end());
    return out;
}

struct VolCase {
    const char *name;
    VolOptions opt;
    bool found;
};

VolOptions vol_with(void (*edit)(VolOptions &))
{
    VolOptions o;
    edit(o);
    return o;
}

class Mpeg4Vol : public ::testing::TestWithParam<VolCase> {};

TEST_P(Mpeg4Vol, RectangularLayersGiveTheirSize)
{
    const VolCase &c = GetParam();
    Bytes buf = vol(c.opt);
    int w = 0, h = 0;
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MP4, buf.data(), (int)buf.size(), &w, &h), c.found);
    EXPECT_EQ(w, c.found ? c.opt.width : 0);
    EXPECT_EQ(h, c.found ? c.opt.height : 0);
}

// 8191 is the largest width that fits the 13-bit field and 1 the smallest usable height. The
// resolutions 30000 and 1 change the length of the time increment that sits just before the size.
INSTANTIATE_TEST_SUITE_P(Table, Mpeg4Vol, ::testing::Values(
    VolCase{"plain", VolOptions(), true},
    VolCase{"layer_id", vol_with([](VolOptions &o) { o.layer_id = true; o.width = 8191; }), true},
    VolCase{"extended_par", vol_with([](VolOptions &o) { o.extended_par = true; o.height = 1; }), true},
    VolCase{"vbv", vol_with([](VolOptions &o) { o.vol_control = o.vbv = true; }), true},
    VolCase{"control_no_vbv", vol_with([](VolOptions &o) { o.vol_control = true; }), true},
    VolCase{"rate_30000", vol_with([](VolOptions &o) { o.resolution = 30000; }), true},
    VolCase{"rate_1", vol_with([](VolOptions &o) { o.resolution = 1; }), true},
    VolCase{"variable_rate", vol_with([](VolOptions &o) { o.fixed_rate = false; }), true},
    VolCase{"binary_shape", vol_with([](VolOptions &o) { o.shape = 1; }), false},
    VolCase{"grayscale_shape", vol_with([](VolOptions &o) { o.shape = 3; o.layer_id = true; }), false}),
    [](const ::testing::TestParamInfo<VolCase> &i) { return std::string(i.param.name); });

TEST(Mpeg4Vol, MissingOrCutShortLayerGivesNothing)
{
    Bytes full = vol(VolOptions());
    int w = 0, h = 0;
    Bytes no_vol = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MP4, no_vol.data(), (int)no_vol.size(), &w, &h), 0);
    // Cut inside the layer header (no VOP start code after it).
    for (size_t cut = 19; cut < 24; cut++)
        EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MP4, full.data(), (int)cut, &w, &h), 0) << cut;
    EXPECT_EQ(w + h, 0);
    // A second layer start code, before any other start code, restarts the
    // header after it.
    const Bytes vol_code = {0, 0, 1, 0x20};
    auto at = std::search(full.begin(), full.end(), vol_code.begin(), vol_code.end());
    ASSERT_NE(at, full.end());
    // The first layer start code is followed by two filler bytes that do not form a valid header.
    // The search above finds the real layer start code, and everything from there on is appended,
    // so the size has to come from the second header.
    Bytes twice = {0, 0, 1, 0x21, 0xFF, 0xFF};
    twice.insert(twice.end(), at, full.end());
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MP4, twice.data(), (int)twice.size(), &w, &h), 1);
    EXPECT_EQ(w, 704);
}

} // namespace

namespace {

// The frame rate an encoder's headers state: SPS timing of H.264 and H.265
// (through the H.265 SPS's coding tools, layers and range extensions), none
// for interlaced H.264 or an MPEG-4 layer without a fixed VOP rate.
struct RateCase {
    const char *file;
    int codec;
    int found;
    const char *rate;
};

class FrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRate, FromTheHeaders)
{
    const RateCase &c = GetParam();
    const Bytes es = read_file(unit_path(c.file));
    ASSERT_FALSE(es.empty()) << c.file;
    // The value 7 marks the outputs as untouched. When no rate is found, both must still hold it,
    // so a caller can set a default before the call.
    uint32_t rate = 7, scale = 7;
    ASSERT_EQ(avc_parse_frame_rate(c.codec, es.data(), (int)es.size(), &rate, &scale), c.found);
    if (c.found) {
        EXPECT_EQ(std::to_string(rate) + "/" + std::to_string(scale), c.rate);
    } else {
        EXPECT_EQ(rate, 7u);
        EXPECT_EQ(scale, 7u);
    }
    // Cut anywhere inside the headers, the rate is found whole or not at all.
    for (int cut = 5; cut < 120 && cut < (int)es.size(); cut += 7) {
        uint32_t r = 0, s = 0;
        if (avc_parse_frame_rate(c.codec, es.data(), cut, &r, &s)) {
            // Rows without a rate carry an empty string, which no "rate/scale" text can equal. For
            // those, a rate found in any of the cut streams is therefore a failure too.
            EXPECT_EQ(std::to_string(r) + "/" + std::to_string(s), c.rate) << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Units, FrameRate, ::testing::Values(
    RateCase{"h264_1920x1080.h264", VIDEO_CODEC_H264, 1, "25/1"},
    RateCase{"h264_1366x766_444.h264", VIDEO_CODEC_H264, 1, "25/1"},
    RateCase{"h264_refresh.h264", VIDEO_CODEC_H264, 1, "25/1"},
    RateCase{"h264_720x576_fields.h264", VIDEO_CODEC_H264, 0, ""},
    RateCase{"h265_1920x1080.hevc", VIDEO_CODEC_H265, 1, "25/1"},
    RateCase{"h265_1366x766_444.hevc", VIDEO_CODEC_H265, 1, "25/1"},
    RateCase{"h265_1280x720_layers.hevc", VIDEO_CODEC_H265, 1, "25/1"},
    RateCase{"h265_open_gop.hevc", VIDEO_CODEC_H265, 1, "25/1"},
    RateCase{"mpeg4_176x144.m4v", VIDEO_CODEC_MP4, 0, ""}),
    [](const ::testing::TestParamInfo<RateCase> &i) {
        // Cutting at the first dot removes the one character GoogleTest would refuse. File names
        // in this table must therefore differ before the extension, or two tests would get the
        // same name.
        std::string n = i.param.file;
        return n.substr(0, n.find('.'));
    });

// The pictures a decoder holds back for display order, as the SPS states
// it: after the H.264 VUI's timing and HRD parameters, in the H.265 SPS's
// sub-layer ordering. What ffprobe reads from the same headers; none for a
// codec without an SPS.
struct ReorderCase {
    const char *file;
    int codec;
    int reorder;
};

class Reorder : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(Reorder, FromTheSps)
{
    const ReorderCase &c = GetParam();
    const Bytes es = read_file(unit_path(c.file));
    ASSERT_FALSE(es.empty()) << c.file;
    // The result is the depth itself, with -1 for none. Zero is a real answer, a stream shown in
    // decoding order, and must not be mixed up with a missing value.
    EXPECT_EQ(avc_parse_reorder(c.codec, es.data(), (int)es.size()), c.reorder);
    // Cut anywhere inside the headers, the depth is found whole or not at all.
    for (int cut = 5; cut < 120 && cut < (int)es.size(); cut += 3) {
        const int r = avc_parse_reorder(c.codec, es.data(), cut);
        EXPECT_TRUE(r == -1 || r == c.reorder) << cut << ": " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Units, Reorder, ::testing::Values(
    ReorderCase{"h264_1920x1080.h264", VIDEO_CODEC_H264, 0},
    ReorderCase{"h264_open_gop.h264", VIDEO_CODEC_H264, 2},
    ReorderCase{"h264_720x576_fields.h264", VIDEO_CODEC_H264, 0},
    ReorderCase{"h265_1920x1080.hevc", VIDEO_CODEC_H265, 2},
    ReorderCase{"h265_1280x720_layers.hevc", VIDEO_CODEC_H265, 2},
    ReorderCase{"mpeg4_176x144.m4v", VIDEO_CODEC_MP4, -1}),
    [](const ::testing::TestParamInfo<ReorderCase> &i) {
        std::string n = i.param.file;
        return n.substr(0, n.find('.'));
    });

// The reducer the stream headers and the AVI writer share. A rate counted
// over two days of frames in milliseconds does not fit 32 bits; it used to
// wrap in the AVI writer and state 3.5 frames a second for 25.
TEST(ReduceRate, LowestTermsAndWideCounts)
{
    struct Case {
        uint64_t num, den;
        int ok;
        const char *rate;
    };
    // 5000000000 / 200000000 and 2^40 / 2^38 have terms above 32 bits that fit only after
    // reduction, so the common divisor has to be found in 64 bits. 60000/1001 has no common factor
    // and must come back unchanged. A zero on either side is refused.
    const Case cases[] = {
        {60000, 1001, 1, "60000/1001"},
        {50, 2, 1, "25/1"},
        {30000, 1200, 1, "25/1"},
        {5000000000ull, 200000000ull, 1, "25/1"},
        {1ull << 40, 1ull << 38, 1, "4/1"},
        {0, 1, 0, ""},
        {25, 0, 0, ""},
    };
    for (const Case &c : cases) {
        uint32_t rate = 7, scale = 7;
        ASSERT_EQ(media_reduce_rate(c.num, c.den, &rate, &scale), c.ok) << c.num << "/" << c.den;
        // A refused rate must leave both outputs as they were, which shows as the starting 7/7.
        EXPECT_EQ(std::to_string(rate) + "/" + std::to_string(scale), c.ok ? c.rate : "7/7");
    }
}

} // namespace
