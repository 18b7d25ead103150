// NAL unit classifier: hand-made headers of every kind, multi-slice
// streams from real encoders, and where decoding can start in streams that
// send an IDR only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "media_codec.h"
#include "media_test_util.h"
#include "media_util.h"
#include "nal_unit.h"

namespace {

// A type of -1 stands for a unit whose header could not be read; kind is then NAL_KIND_OTHER and
// the flags are 0.
struct ClassCase {
    const char *name;
    int codec;
    Bytes unit;
    int type;
    NalKind kind;
    int first_slice, keyframe, opens_au;
};

class Classify : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classify, NamesTheUnit)
{
    const ClassCase &c = GetParam();
    // Left uninitialised on purpose of the check: the call has to fill the fields compared below
    // even when the unit is empty or the codec is unknown.
    NalInfo info;
    EXPECT_EQ(nal_classify(c.codec, c.unit.data(), (int)c.unit.size(), &info), c.kind);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.first_slice, c.first_slice);
    EXPECT_EQ(info.keyframe, c.keyframe);
    EXPECT_EQ(info.opens_au, c.opens_au);
}

const int H4 = VIDEO_CODEC_H264, H5 = VIDEO_CODEC_H265;

// 0x88 has its top bit set, so h264_idr_first is a first slice, while 0x40 in the next row is not;
// both are keyframe units. Partition B starts with 0x80 and still is no first slice. In
// h265_idr_first 0x26 >> 1 gives type 19 and the top bit of 0xAF is set. The enhancement layer row
// has layer id 0x09 >> 3 = 1: it is a first slice, yet it opens no access unit.
INSTANTIATE_TEST_SUITE_P(Table, Classify, ::testing::Values(
    // H.264: first_mb_in_slice == 0 is a lone 1 bit right after the header.
    ClassCase{"h264_idr_first", H4, {0, 0, 0, 1, 0x65, 0x88}, 5, NAL_KIND_VCL, 1, 1, 1},
    ClassCase{"h264_idr_later_slice", H4, {0, 0, 1, 0x65, 0x40}, 5, NAL_KIND_VCL, 0, 1, 0},
    ClassCase{"h264_p_first", H4, {0, 0, 1, 0x41, 0x9A}, 1, NAL_KIND_VCL, 1, 0, 1},
    ClassCase{"h264_p_later", H4, {0, 0, 1, 0x41, 0x05}, 1, NAL_KIND_VCL, 0, 0, 0},
    ClassCase{"h264_partition_b", H4, {0, 0, 1, 0x23, 0x80}, 3, NAL_KIND_VCL, 0, 0, 0},
    ClassCase{"h264_slice_without_body", H4, {0, 0, 1, 0x41}, 1, NAL_KIND_VCL, 0, 0, 0},
    ClassCase{"h264_sei", H4, {0, 0, 1, 0x06, 0x05}, 6, NAL_KIND_SEI, 0, 0, 1},
    ClassCase{"h264_sps", H4, {0, 0, 0, 1, 0x67, 0x42}, 7, NAL_KIND_SPS, 0, 0, 1},
    ClassCase{"h264_pps", H4, {0, 0, 1, 0x68, 0xCE}, 8, NAL_KIND_PPS, 0, 0, 1},
    ClassCase{"h264_aud", H4, {0, 0, 0, 1, 0x09, 0xF0}, 9, NAL_KIND_AUD, 0, 0, 1},
    ClassCase{"h264_end_of_seq", H4, {0, 0, 1, 0x0A}, 10, NAL_KIND_END, 0, 0, 0},
    ClassCase{"h264_filler", H4, {0, 0, 1, 0x0C, 0xFF}, 12, NAL_KIND_OTHER, 0, 0, 0},
    ClassCase{"h264_prefix", H4, {0, 0, 1, 0x0E, 0x80}, 14, NAL_KIND_OTHER, 0, 0, 1},
    ClassCase{"h264_slice_ext", H4, {0, 0, 1, 0x14, 0x80}, 20, NAL_KIND_OTHER, 0, 0, 0},
    ClassCase{"h264_no_start_code", H4, {0x65, 0x88}, 5, NAL_KIND_VCL, 1, 1, 1},
    // H.265: first_slice_segment_in_pic_flag is the first bit after the two header bytes.
    ClassCase{"h265_idr_first", H5, {0, 0, 0, 1, 0x26, 0x01, 0xAF}, 19, NAL_KIND_VCL, 1, 1, 1},
    ClassCase{"h265_idr_segment", H5, {0, 0, 1, 0x28, 0x01, 0x2F}, 20, NAL_KIND_VCL, 0, 1, 0},
    ClassCase{"h265_cra", H5, {0, 0, 1, 0x2A, 0x01, 0x80}, 21, NAL_KIND_VCL, 1, 1, 1},
    ClassCase{"h265_trail", H5, {0, 0, 1, 0x02, 0x01, 0xD0}, 1, NAL_KIND_VCL, 1, 0, 1},
    ClassCase{"h265_trail_segment", H5, {0, 0, 1, 0x02, 0x01, 0x50}, 1, NAL_KIND_VCL, 0, 0, 0},
    ClassCase{"h265_vps", H5, {0, 0, 0, 1, 0x40, 0x01, 0x0C}, 32, NAL_KIND_VPS, 0, 0, 1},
    ClassCase{"h265_sps", H5, {0, 0, 1, 0x42, 0x01, 0x01}, 33, NAL_KIND_SPS, 0, 0, 1},
    ClassCase{"h265_pps", H5, {0, 0, 1, 0x44, 0x01, 0xC1}, 34, NAL_KIND_PPS, 0, 0, 1},
    ClassCase{"h265_aud", H5, {0, 0, 1, 0x46, 0x01, 0x50}, 35, NAL_KIND_AUD, 0, 0, 1},
    ClassCase{"h265_eos_no_picture", H5, {0, 0, 1, 0x48, 0x01}, 36, NAL_KIND_END, 0, 0, 0},
    ClassCase{"h265_eob_no_picture", H5, {0, 0, 1, 0x4A, 0x01}, 37, NAL_KIND_END, 0, 0, 0},
    ClassCase{"h265_filler_no_picture", H5, {0, 0, 1, 0x4C, 0x01, 0xFF}, 38, NAL_KIND_OTHER, 0, 0, 0},
    ClassCase{"h265_prefix_sei", H5, {0, 0, 1, 0x4E, 0x01, 0x05}, 39, NAL_KIND_SEI, 0, 0, 1},
    ClassCase{"h265_suffix_sei", H5, {0, 0, 1, 0x50, 0x01, 0x05}, 40, NAL_KIND_SEI_SUFFIX, 0, 0, 0},
    ClassCase{"h265_enhancement_layer_slice", H5, {0, 0, 1, 0x02, 0x09, 0x80}, 1, NAL_KIND_VCL, 1, 0, 0},
    // Nothing to read.
    ClassCase{"bare_start_code", H5, {0, 0, 0, 1}, -1, NAL_KIND_OTHER, 0, 0, 0},
    ClassCase{"h265_header_cut", H5, {0, 0, 1, 0x26}, -1, NAL_KIND_OTHER, 0, 0, 0},
    ClassCase{"other_codec", VIDEO_CODEC_MP4, {0, 0, 1, 0x65, 0x88}, -1, NAL_KIND_OTHER, 0, 0, 0},
    ClassCase{"empty", H4, {}, -1, NAL_KIND_OTHER, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ClassCase> &i) { return std::string(i.param.name); });

// A null unit is refused even with a length of 5, and a null info is allowed for callers that need
// only the returned kind.
TEST(Classify, NullUnitAndNullInfo)
{
    NalInfo info;
    EXPECT_EQ(nal_classify(VIDEO_CODEC_H264, nullptr, 5, &info), NAL_KIND_OTHER);
    EXPECT_EQ(info.type, -1);
    const Bytes sps = {0, 0, 1, 0x67, 0x42};
    EXPECT_EQ(nal_classify(VIDEO_CODEC_H264, sps.data(), (int)sps.size(), nullptr), NAL_KIND_SPS);
}

// The function takes a bare type number, so H.264 is also asked about 32 to 63, which its five-bit
// field cannot hold, and must answer no.
TEST(Classify, VclTypesOfBothCodecs)
{
    for (int t = 0; t < 64; t++) {
        EXPECT_EQ(nal_type_is_vcl(VIDEO_CODEC_H265, t), t <= 31) << t;
        EXPECT_EQ(nal_type_is_vcl(VIDEO_CODEC_H264, t), t >= 1 && t <= 5) << t;
        EXPECT_EQ(nal_type_is_vcl(VIDEO_CODEC_MP4, t), 0) << t;
    }
}

// Every picture of a multi-slice stream is opened by exactly one first
// slice, and the classifier finds as many pictures as ffprobe counts.
struct SliceCase {
    const char *file;
    int codec;
};

class MultiSlice : public ::testing::TestWithParam<SliceCase> {};

TEST_P(MultiSlice, OneFirstSlicePerPicture)
{
    const SliceCase &c = GetParam();
    const std::string path = unit_path(c.file);
    Bytes es = read_file(path);
    ASSERT_FALSE(es.empty()) << path;
    int status = -1;
    // The -count_frames option makes ffprobe decode the stream and count real frames, and the csv
    // options reduce the output to that one number. The test needs ffprobe on the machine.
    std::string frames = run_command("ffprobe -v error -count_frames -select_streams v:0 "
                                     "-show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'",
                                     &status, false);
    // Checked before the conversion, since std::stoi throws on text that holds no number.
    ASSERT_EQ(status, 0);
    const int pictures = std::stoi(frames);
    ASSERT_GT(pictures, 1);

    int first = 0, slices = 0;
    // The address of pos is handed to avc_next_nalu, which moves it on from unit to unit; end
    // stays fixed, and a null result ends the loop.
    const uint8_t *pos = es.data(), *end = es.data() + es.size();
    const uint8_t *u;
    int n;
    while ((u = avc_next_nalu(&pos, end, &n)) != nullptr) {
        NalInfo info;
        if (nal_classify(c.codec, u, n, &info) != NAL_KIND_VCL)
            continue;
        slices++;
        first += info.first_slice;
        // In these streams a slice opens an access unit exactly when it is the first of its
        // picture. Parameter sets and SEI can open one too, but the kind check above has skipped
        // them.
        EXPECT_EQ(info.opens_au, info.first_slice);
    }
    EXPECT_EQ(first, pictures);
    // Without several slices per picture the count above would prove little: a classifier that
    // called each slice a first one would pass as well.
    EXPECT_GE(slices, 3 * pictures) << "the stream should have several slices per picture";
}

INSTANTIATE_TEST_SUITE_P(Streams, MultiSlice, ::testing::Values(
    SliceCase{"h264_slices8.h264", VIDEO_CODEC_H264},
    SliceCase{"h265_slices4.hevc", VIDEO_CODEC_H265}),
    [](const ::testing::TestParamInfo<SliceCase> &i) { return std::string(i.param.codec == 1 ? "h264" : "h265"); });

// Recovery point SEI messages, hand-made: alone, behind other messages,
// behind emulation prevention bytes, and cut or malformed.
struct RecoveryCase {
    const char *name;
    int codec;
    Bytes unit;
    int found;
    // Compared only when the message is found; rows that expect none carry 0 as a filler.
    int count;
};

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, FindsTheMessageAndItsCount)
{
    const RecoveryCase &c = GetParam();
    // No row expects -99, so a count that is reported as found but never written fails.
    int count = -99;
    EXPECT_EQ(nal_sei_recovery_point(c.codec, c.unit.data(), (int)c.unit.size(), &count), c.found);
    if (c.found) {
        EXPECT_EQ(count, c.count);
    }
    // The classifier must reach the same verdict as the direct call. No row holds a keyframe
    // slice, so a recovery point is the one thing here that lets decoding start.
    NalInfo info;
    nal_classify(c.codec, c.unit.data(), (int)c.unit.size(), &info);
    EXPECT_EQ(info.recovery_point, c.found);
    EXPECT_EQ(nal_starts_decoding(&info), c.found);
}

// The size byte stays 18 although 19 bytes follow, because sizes count the payload without the
// inserted 03. A reader that kept the 03 would stop before the last 0x11, take that as a message
// type and the 6 behind it as a size, and run past the end.
Bytes userDataThenRecovery()
{
    // A user data message (type 5) of 18 bytes whose payload holds 00 00 01,
    // written as 00 00 03 01 in the unit, then a recovery point of count 0:
    // read with the 03 the message would end a byte early.
    Bytes u = {0, 0, 1, 0x06, 5, 18};
    Bytes payload(18, 0x11);
    payload[4] = 0;
    payload[5] = 0;
    payload[6] = 1;
    // The 03 goes in ahead of index 6, between the two zeros and the 1, where it breaks up the
    // false start code.
    for (size_t i = 0; i < payload.size(); i++) {
        if (i == 6)
            u.push_back(3);
        u.push_back(payload[i]);
    }
    // Type 6, size 1, then 0xC4 = 1 1 0 00 100: count 0 is the single bit 1, followed by
    // exact_match 1, broken_link 0 and slice group 00. 0x80 closes the unit.
    for (uint8_t b : {6, 1, 0xC4, 0x80})
        u.push_back(b);
    return u;
}

// For count 18 the code is 18 + 1 = 19 = 10011 behind four zeros, which with the flags fills 0x09
// 0xC0. In h265_prefix_count_minus_2, 0x2D starts with 00101, code number 4, which as a signed
// value is -2. The payload 06 01 in h264_user_data_only looks like a message header and must be
// skipped by size, not searched. In h264_endless_type each 0xFF adds 255 and asks for another
// byte, so reading must stop at the unit's end.
INSTANTIATE_TEST_SUITE_P(Table, Recovery, ::testing::Values(
    // recovery_frame_cnt ue(18) = 000010011, exact_match 1, broken_link 0, slice group 00.
    RecoveryCase{"h264_count_18", H4, {0, 0, 1, 0x06, 6, 2, 0x09, 0xC0, 0x80}, 1, 18},
    RecoveryCase{"h264_count_0", H4, {0, 0, 0, 1, 0x06, 6, 1, 0xC4, 0x80}, 1, 0},
    RecoveryCase{"h264_behind_user_data", H4, userDataThenRecovery(), 1, 0},
    RecoveryCase{"h264_user_data_only", H4, {0, 0, 1, 0x06, 5, 2, 0x06, 0x01, 0x80}, 0, 0},
    // Type 255 + 7: extended, not a recovery point; then nothing.
    RecoveryCase{"h264_extended_type", H4, {0, 0, 1, 0x06, 0xFF, 7, 1, 0xC4, 0x80}, 0, 0},
    RecoveryCase{"h264_count_cut_short", H4, {0, 0, 1, 0x06, 6, 2, 0x00}, 0, 0},
    RecoveryCase{"h264_earlier_message_runs_past_the_end", H4, {0, 0, 1, 0x06, 5, 200, 6, 1, 0xC4}, 0, 0},
    RecoveryCase{"h264_endless_type", H4, {0, 0, 1, 0x06, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
    RecoveryCase{"h264_slice_is_no_sei", H4, {0, 0, 1, 0x41, 6, 1, 0xC4}, 0, 0},
    // recovery_poc_cnt se(0) = 1 and se(-2) = 00101, exact_match 1, broken_link 0.
    RecoveryCase{"h265_prefix_count_0", H5, {0, 0, 1, 0x4E, 0x01, 6, 1, 0xD0, 0x80}, 1, 0},
    RecoveryCase{"h265_prefix_count_minus_2", H5, {0, 0, 1, 0x4E, 0x01, 6, 1, 0x2D, 0x80}, 1, -2},
    RecoveryCase{"h265_suffix_does_not_count", H5, {0, 0, 1, 0x50, 0x01, 6, 1, 0xD0, 0x80}, 0, 0},
    RecoveryCase{"other_codec", VIDEO_CODEC_MP4, {0, 0, 1, 0x06, 6, 1, 0xC4, 0x80}, 0, 0},
    RecoveryCase{"header_only", H5, {0, 0, 1, 0x4E, 0x01}, 0, 0}),
    [](const ::testing::TestParamInfo<RecoveryCase> &i) { return std::string(i.param.name); });

// The access units a decoder can start from in real encoders' streams that
// send an IDR only once are those ffmpeg's parser flags as key packets.
struct StartCase {
    const char *file;
    int codec;
    // A lower bound on the key access units, so that two strings agreeing on too few of them do
    // not pass.
    int minStarts;
};

class StartPoints : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartPoints, MatchTheKeyPacketsFfmpegFinds)
{
    const StartCase &c = GetParam();
    const std::string path = unit_path(c.file);
    Bytes es = read_file(path);
    ASSERT_FALSE(es.empty()) << path;
    int status = -1;
    std::istringstream flags(run_command("ffprobe -v error -show_packets -show_entries packet=flags "
                                         "-of csv=p=0 '" + path + "'", &status, false));
    ASSERT_EQ(status, 0);
    std::string expected, line;
    // Each packet becomes one character, K for a key packet and a dot for others; blank lines add
    // nothing, or the positions would shift against the string built below.
    while (std::getline(flags, line))
        expected += line.empty() ? "" : line[0] == 'K' ? "K" : ".";

    // Access units as the client gathers them, each judged whole.
    std::string found;
    const uint8_t *pos = es.data(), *end = es.data() + es.size();
    // A null au means that no access unit is being gathered; picture records whether the current
    // one already holds a slice.
    const uint8_t *u, *au = nullptr;
    bool picture = false;
    int n;
    // The unit runs from au up to, but not including, stop. The lambda captures by reference and
    // reads au when called, so it has to run before au is reset.
    auto judge = [&](const uint8_t *stop) {
        found += avc_is_key_frame(au, (int)(stop - au), c.codec) ? "K" : ".";
    };
    while ((u = avc_next_nalu(&pos, end, &n)) != nullptr) {
        NalInfo info;
        nal_classify(c.codec, u, n, &info);
        // An opening unit alone is not enough to cut, since SPS, PPS and SEI each report opens_au.
        // In SPS, PPS, slice, SPS the first three stay together and the cut falls at the second
        // SPS, once a picture has been seen.
        if (picture && info.opens_au) {
            judge(u);
            picture = false;
            au = nullptr;
        }
        // After a cut this makes the very unit that caused it the start of the next access unit,
        // so no bytes are lost between the two.
        if (!au)
            au = u;
        picture |= info.kind == NAL_KIND_VCL;
    }
    // No opening unit follows the last picture, so it is judged here; trailing units without a
    // slice form no access unit and are dropped.
    if (picture)
        judge(end);
    // Equal strings mean the same number of access units as packets and the key ones at the same
    // positions.
    EXPECT_EQ(found, expected);
    EXPECT_GE((int)std::count(found.begin(), found.end(), 'K'), c.minStarts);
}

INSTANTIATE_TEST_SUITE_P(Streams, StartPoints, ::testing::Values(
    StartCase{"h264_refresh.h264", VIDEO_CODEC_H264, 4},
    StartCase{"h264_open_gop.h264", VIDEO_CODEC_H264, 4},
    StartCase{"h265_open_gop.hevc", VIDEO_CODEC_H265, 4}),
    [](const ::testing::TestParamInfo<StartCase> &i) {
        // Test names may hold only letters, digits and underscores, so the name is cut at the dot
        // of the file extension.
        std::string n = i.param.file;
        return n.substr(0, n.find('.'));
    });

} // namespace
