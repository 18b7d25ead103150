// AVI writer: files recorded from real ffmpeg-made units, checked by our own
// layout reader and by ffprobe/ffmpeg; the header arithmetic, the side
// index, name collisions and write failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <set>
#include <sstream>

#include "avi_write.h"
#include "media_codec.h"
#include "media_parse.h"
#include "media_test_util.h"
#include "media_util.h"

namespace {

struct AudioSource {
    const char *file;
    int channels, rate;
    bool config; // pass an AudioSpecificConfig as the audio extra data
};

// The two-byte AudioSpecificConfig an ADTS header describes.
Bytes asc_from_adts(const Bytes &adts)
{
    int object = ((adts[2] >> 6) & 3) + 1;
    int freq = (adts[2] >> 2) & 0xF;
    int channels = ((adts[2] & 1) << 2) | (adts[3] >> 6);
    return {(uint8_t)(object << 3 | freq >> 1), (uint8_t)((freq & 1) << 7 | channels << 3)};
}

struct Unit {
    bool video;
    const Bytes *data;
    bool key;
};

// The units of both streams in arrival order: by presentation time.
std::vector<Unit> interleave(const std::vector<AccessUnit> &video, int fps, const std::vector<Bytes> &audio,
                             int rate)
{
    std::vector<Unit> out;
    size_t v = 0, a = 0;
    while (v < video.size() || a < audio.size()) {
        double tv = v < video.size() ? (double)v / fps : 1e9;
        double ta = a < audio.size() ? a * 1024.0 / rate : 1e9;
        if (tv <= ta) {
            out.push_back({true, &video[v].data, video[v].key});
            v++;
        } else {
            out.push_back({false, &audio[a], false});
            a++;
        }
    }
    return out;
}

int codec_of(const char *fourcc)
{
    if (!strncmp(fourcc, "H264", 4))
        return VIDEO_CODEC_H264;
    if (!strncmp(fourcc, "H265", 4))
        return VIDEO_CODEC_H265;
    if (!strncmp(fourcc, "MP4V", 4))
        return VIDEO_CODEC_MP4;
    return VIDEO_CODEC_MJPEG;
}

// What the recording control does with each file, in its order: declare,
// first header, parameter sets once complete, picture size from the first
// unit that has it, then every unit as it comes.
struct Recording {
    std::string path;   // the name the writer used
    int video_extra = 0;
    int audio_extra = 0;
    std::set<uint32_t> paramset_sizes; // chunks that hold only a parameter set
    int units_refused = 0;
};

// fps 0 lets the writer measure the rate from arrival times; these tests
// write far faster than real time, so they declare the stream's rate.
Recording record(const std::string &path, const char *fourcc, const Bytes *video_es,
                 const AudioSource *audio, int fps = 25)
{
    Recording r;
    avi_file_context *ctx = avi_write_open(path.c_str());
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return r;
    r.path = ctx->path;
    int codec = fourcc ? codec_of(fourcc) : VIDEO_CODEC_NONE;
    bool h26x = codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265;
    std::vector<AccessUnit> video;
    if (video_es) {
        video = codec == VIDEO_CODEC_MP4 ? split_m4v_frames(*video_es)
                                         : split_access_units(*video_es, codec == VIDEO_CODEC_H265);
        avi_set_video_info(ctx, fps, 0, 0, fourcc);
        if (h26x) {
            H26xParamSets ps = {};
            avc_get_h26x_paramsets(video_es->data(), (int)video_es->size(), codec, &ps);
            Bytes joined(ps.vps, ps.vps + ps.vps_len);
            joined.insert(joined.end(), ps.sps, ps.sps + ps.sps_len);
            joined.insert(joined.end(), ps.pps, ps.pps + ps.pps_len);
            avi_set_video_extra_info(ctx, joined.data(), (int)joined.size());
            r.video_extra = (int)joined.size();
        }
    }
    std::vector<Bytes> frames;
    if (audio) {
        frames = split_adts(read_file(unit_path(audio->file)));
        avi_set_audio_info(ctx, audio->channels, audio->rate, AVI_FORMAT_TAG_AAC);
        if (audio->config && !frames.empty()) {
            Bytes asc = asc_from_adts(frames[0]);
            avi_set_audio_extra_info(ctx, asc.data(), (int)asc.size());
            r.audio_extra = (int)asc.size();
        }
    }
    EXPECT_EQ(avi_update_header(ctx), 0);
    H26xParamSets ps = {};
    bool ps_written = false;
    for (const Unit &u : interleave(video, 25, frames, audio ? audio->rate : 48000)) {
        const Bytes &d = *u.data;
        int ret;
        if (u.video) {
            if (h26x && !ps_written && avc_get_h26x_paramsets(d.data(), (int)d.size(), codec, &ps)) {
                avi_write_nalu(ctx, ps.vps, ps.vps_len, ps.sps, ps.sps_len, ps.pps, ps.pps_len);
                ps_written = true;
                for (int len : {ps.vps_len, ps.sps_len, ps.pps_len})
                    if (len > 0)
                        r.paramset_sizes.insert((uint32_t)len);
            }
            if (ctx->width == 0 || ctx->height == 0) {
                avc_parse_video_size(codec, d.data(), (int)d.size(), &ctx->width, &ctx->height);
                if (ctx->width && ctx->height)
                    avi_update_header(ctx);
            }
            ret = avi_write_video(ctx, d.data(), (int)d.size(), u.key);
        } else {
            ret = avi_write_audio(ctx, d.data(), (int)d.size());
        }
        if (ret < 0)
            r.units_refused++;
    }
    avi_write_close(ctx);
    return r;
}

// Sizes and offsets of a finished file, all from the file itself.
void expect_finished_layout(const std::string &path, int video_extra, bool video, bool audio,
                            int audio_extra = 0)
{
    AviLayout avi = read_avi(path);
    ASSERT_TRUE(avi.ok) << avi.error;
    EXPECT_EQ(avi.riff_size, (uint32_t)avi.file_length - 8);
    uint32_t hdrl = (video ? 192 + video_extra + (video_extra & 1) : 68) +
                    (audio ? 102 + audio_extra + (audio_extra & 1) : 0);
    EXPECT_EQ(avi.hdrl_size, hdrl);
    EXPECT_EQ(avi.movi_data_offset, 12 + 8 + hdrl + 12);
    EXPECT_EQ(avi.movi_size, avi.movi_end - avi.movi_data_offset + 4);
    ASSERT_TRUE(avi.has_idx1);
    ASSERT_EQ(avi.index.size(), avi.chunks.size());
    Bytes f = read_file(path);
    for (size_t i = 0; i < avi.index.size(); i++) {
        const AviIndexEntry &e = avi.index[i];
        ASSERT_LT(e.offset + 8, f.size());
        EXPECT_EQ(std::string(f.begin() + e.offset, f.begin() + e.offset + 4), e.id) << i;
        EXPECT_EQ(e.offset, avi.chunks[i].offset) << i;
        EXPECT_EQ(e.size, avi.chunks[i].size) << i;
        EXPECT_EQ(e.size, le32(&f[e.offset + 4])) << i;
        if (e.id == "01wb") {
            EXPECT_EQ(e.flags, 0x10u) << i;
        }
    }
    EXPECT_FALSE(file_exists(path + ".idx"));
    std::vector<std::string> want;
    if (video)
        want.push_back("vids");
    if (audio)
        want.push_back("auds");
    EXPECT_EQ(avi.strl_types, want);
}

// ffmpeg decodes every stream without a complaint, except the H.264
// decoder's notes on the chunks that carry only a parameter set (the file
// stores them as chunks of their own); every picture must still decode.
void expect_ffmpeg_reads_cleanly(const std::string &path, const std::set<uint32_t> &paramset_sizes)
{
    int status = 0;
    std::string out = run_command("ffmpeg -hide_banner -nostdin -threads 1 -v error -i '" + path +
                                      "' -f null -", &status);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    size_t stream_errors = 0;
    while (std::getline(lines, line)) {
        size_t at = line.find("missing picture in access unit with size ");
        if (at != std::string::npos) {
            uint32_t size = (uint32_t)std::stoul(line.substr(at + 41));
            EXPECT_TRUE(paramset_sizes.count(size)) << line;
            continue;
        }
        if (line.find("[h264 @") == 0 && line.find("] no frame!") != std::string::npos)
            continue;
        if (line == "Error while decoding stream #0:0: Invalid data found when processing input") {
            stream_errors++;
            continue;
        }
        ADD_FAILURE() << path << ": " << line;
    }
    EXPECT_LE(stream_errors, paramset_sizes.size());
}

struct RealCase {
    const char *name;
    const char *video_file;
    const char *fourcc;
    const AudioSource *audio;
    const char *codec_name;
};

const AudioSource kStereo48 = {"aac_48k_stereo.aac", 2, 48000, true};
const AudioSource kMono44 = {"aac_44k_mono.aac", 1, 44100, true};
// As the recorder gets it from the stream today: no AudioSpecificConfig.
// ffmpeg's decoder cannot set itself up from the wave format alone, so
// only the file's layout and stream description are checked.
const AudioSource kStereo48Bare = {"aac_48k_stereo.aac", 2, 48000, false};

class RealRecording : public ::testing::TestWithParam<RealCase> {
protected:
    TempDir m_dir;
};

TEST_P(RealRecording, PlaysBackWithItsStreamsAndAConsistentLayout)
{
    const RealCase &c = GetParam();
    Bytes es;
    if (c.video_file)
        es = read_file(unit_path(c.video_file));
    Recording r = record(m_dir.file("rec.avi"), c.fourcc, c.video_file ? &es : nullptr, c.audio);
    ASSERT_EQ(r.path, m_dir.file("rec.avi"));
    EXPECT_EQ(r.units_refused, 0);
    expect_finished_layout(r.path, r.video_extra, c.video_file != nullptr, c.audio != nullptr,
                           r.audio_extra);
    if (!c.audio || c.audio->config)
        expect_ffmpeg_reads_cleanly(r.path, r.paramset_sizes);
    if (c.video_file) {
        EXPECT_EQ(probe(r.path, "v:0", "codec_name"), c.codec_name);
        EXPECT_EQ(probe(r.path, "v:0", "width"), "640");
        EXPECT_EQ(probe(r.path, "v:0", "height"), "360");
        EXPECT_EQ(probe(r.path, "v:0", "nb_frames"), "250");
        EXPECT_EQ(probe(r.path, "v:0", "nb_read_frames", "-count_frames"), "250");
        EXPECT_EQ(probe(r.path, "v:0", "r_frame_rate"), "25/1");
    }
    if (c.audio) {
        EXPECT_EQ(probe(r.path, "a:0", "codec_name"), "aac");
        EXPECT_EQ(probe(r.path, "a:0", "sample_rate"), std::to_string(c.audio->rate));
        EXPECT_EQ(probe(r.path, "a:0", "channels"), std::to_string(c.audio->channels));
        // Timed by frames: the whole ten seconds, not the bytes' worth.
        double duration = std::stod(probe(r.path, "a:0", "duration"));
        EXPECT_NEAR(duration, 10.0, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RealRecording, ::testing::Values(
    RealCase{"h264_aac", "h264.h264", "H264", &kStereo48, "h264"},
    RealCase{"h264_aac_mono", "h264.h264", "H264", &kMono44, "h264"},
    RealCase{"h264_alone", "h264.h264", "H264", nullptr, "h264"},
    RealCase{"h264_aac_without_config", "h264.h264", "H264", &kStereo48Bare, "h264"},
    RealCase{"h265_aac", "h265.hevc", "H265", &kStereo48, "hevc"},
    RealCase{"mpeg4_aac", "mpeg4.m4v", "MP4V", &kMono44, "mpeg4"},
    RealCase{"aac_alone", nullptr, nullptr, &kStereo48, nullptr}),
    [](const ::testing::TestParamInfo<RealCase> &i) { return std::string(i.param.name); });

} // namespace
