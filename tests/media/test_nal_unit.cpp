// NAL unit classifier: hand-made headers of every kind, and multi-slice
// streams from real encoders.
#include <gtest/gtest.h>

#include "media_codec.h"
#include "media_test_util.h"
#include "media_util.h"
#include "nal_unit.h"

namespace {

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
    NalInfo info;
    EXPECT_EQ(nal_classify(c.codec, c.unit.data(), (int)c.unit.size(), &info), c.kind);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.first_slice, c.first_slice);
    EXPECT_EQ(info.keyframe, c.keyframe);
    EXPECT_EQ(info.opens_au, c.opens_au);
}

const int H4 = VIDEO_CODEC_H264, H5 = VIDEO_CODEC_H265;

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

TEST(Classify, NullUnitAndNullInfo)
{
    NalInfo info;
    EXPECT_EQ(nal_classify(VIDEO_CODEC_H264, nullptr, 5, &info), NAL_KIND_OTHER);
    EXPECT_EQ(info.type, -1);
    const Bytes sps = {0, 0, 1, 0x67, 0x42};
    EXPECT_EQ(nal_classify(VIDEO_CODEC_H264, sps.data(), (int)sps.size(), nullptr), NAL_KIND_SPS);
}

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
    std::string frames = run_command("ffprobe -v error -count_frames -select_streams v:0 "
                                     "-show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'",
                                     &status, false);
    ASSERT_EQ(status, 0);
    const int pictures = std::stoi(frames);
    ASSERT_GT(pictures, 1);

    int first = 0, slices = 0;
    const uint8_t *pos = es.data(), *end = es.data() + es.size();
    const uint8_t *u;
    int n;
    while ((u = avc_next_nalu(&pos, end, &n)) != nullptr) {
        NalInfo info;
        if (nal_classify(c.codec, u, n, &info) != NAL_KIND_VCL)
            continue;
        slices++;
        first += info.first_slice;
        EXPECT_EQ(info.opens_au, info.first_slice);
    }
    EXPECT_EQ(first, pictures);
    EXPECT_GE(slices, 3 * pictures) << "the stream should have several slices per picture";
}

INSTANTIATE_TEST_SUITE_P(Streams, MultiSlice, ::testing::Values(
    SliceCase{"h264_slices8.h264", VIDEO_CODEC_H264},
    SliceCase{"h265_slices4.hevc", VIDEO_CODEC_H265}),
    [](const ::testing::TestParamInfo<SliceCase> &i) { return std::string(i.param.codec == 1 ? "h264" : "h265"); });

} // namespace
