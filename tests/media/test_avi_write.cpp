// AVI writer: files recorded from real ffmpeg-made units, checked by our own
// layout reader and by ffprobe/ffmpeg; the header arithmetic, the side
// index, name collisions and write failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>

#include <cstring>
#include <set>
#include <thread>
#include <sstream>

#include "avi_write.h"
#include "media_codec.h"
#include "media_parse.h"
#include "media_test_util.h"
#include "media_util.h"

namespace {

// The channels and rate are declared to the writer and later expected back from ffprobe, so they
// must match what the named AAC file holds.
struct AudioSource {
    const char *file;
    int channels, rate;
    bool config; // pass an AudioSpecificConfig as the audio extra data
};

// The two-byte AudioSpecificConfig an ADTS header describes.
Bytes asc_from_adts(const Bytes &adts)
{
    // ADTS stores the profile one below the MPEG-4 object type, hence the + 1. The caller must
    // pass at least four bytes. The channel count is split across two bytes: its top bit ends byte
    // 2 and its low two bits begin byte 3.
    int object = ((adts[2] >> 6) & 3) + 1;
    int freq = (adts[2] >> 2) & 0xF;
    int channels = ((adts[2] & 1) << 2) | (adts[3] >> 6);
    // Packed as 5 bits of object type, 4 of frequency index, 4 of channels and 3 zero bits. Object
    // type 2 at index 3 (48 kHz) with 2 channels gives 0x11, 0x90; the frequency index straddles
    // the two bytes, so its lowest bit lands on top of the second.
    return {(uint8_t)(object << 3 | freq >> 1), (uint8_t)((freq & 1) << 7 | channels << 3)};
}

// One entry of the merged stream. It borrows its data, so the vectors handed to interleave() must
// outlive the result and must not be resized meanwhile.
struct Unit {
    bool video;
    const Bytes *data;
    bool key;
};

// The units of both streams in arrival order: by presentation time.
std::vector<Unit> interleave(const std::vector<AccessUnit> &video, int fps, const std::vector<Bytes> &audio,
                             int rate)
{
    // A two-way merge that keeps the order within both streams. At 25 pictures a second and 48 kHz
    // an audio frame lasts 21.3 ms, so the result starts v0 (0 ms), a0 (0), a1 (21.3), v1 (40), a2
    // (42.7), a3 (64), v2 (80).
    std::vector<Unit> out;
    size_t v = 0, a = 0;
    while (v < video.size() || a < audio.size()) {
        // A stream that has run out gets a time far beyond the real ones, so the other drains
        // without a separate loop. If a stream is empty from the start, its rate is never used as
        // a divisor.
        double tv = v < video.size() ? (double)v / fps : 1e9;
        double ta = a < audio.size() ? a * 1024.0 / rate : 1e9;
        // On a tie the picture goes first. At time zero this matters: an H.264 recording takes no
        // audio before its first key frame, so the opening audio frame would be dropped if it led.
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

// Compares just four characters, and any fourcc not listed counts as MJPEG, so a new codec needs a
// line of its own here.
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
    // Copied out of the context, which is not touched again once the file is closed. It can differ
    // from the requested path when that name was taken.
    std::string path;   // the name the writer used
    // Both extra data lengths are the true ones without padding; expect_finished_layout() adds the
    // pad byte itself.
    int video_extra = 0;
    int audio_extra = 0;
    std::set<uint32_t> paramset_sizes; // chunks that hold only a parameter set
    // Counts negative returns alone. A return of 0, which the writer gives for a unit it holds
    // back or drops while waiting, does not show up here.
    int units_refused = 0;
};

// fps 0 lets the writer measure the rate from arrival times; these tests
// write far faster than real time, so they declare the stream's rate.
Recording record(const std::string &path, const char *fourcc, const Bytes *video_es,
                 const AudioSource *audio, int fps = 25)
{
    Recording r;
    avi_file_context *ctx = avi_write_open(path.c_str());
    // EXPECT instead of ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value; the early return below does its job.
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return r;
    r.path = ctx->path;
    // Without a fourcc there is no video, and no codec-dependent step below is taken.
    int codec = fourcc ? codec_of(fourcc) : VIDEO_CODEC_NONE;
    bool h26x = codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265;
    std::vector<AccessUnit> video;
    if (video_es) {
        video = codec == VIDEO_CODEC_MP4 ? split_m4v_frames(*video_es)
                                         : split_access_units(*video_es, codec == VIDEO_CODEC_H265);
        // The size is declared as 0 x 0 on purpose: the loop below finds it in the stream and has
        // the header rewritten.
        avi_set_video_info(ctx, fps, 0, 0, fourcc);
        if (h26x) {
            H26xParamSets ps = {};
            // The whole stream is searched up front because the extra data has to be known before
            // the first header. It is part of the header's length, and the writer ignores extra
            // data that comes later.
            avc_get_h26x_paramsets(video_es->data(), (int)video_es->size(), codec, &ps);
            // Joined in the order VPS, SPS, PPS; a set with length 0 adds nothing.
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
        // The audio stream too is declared before the first header, since its stream list is part
        // of the length that the header fixes.
        avi_set_audio_info(ctx, audio->channels, audio->rate, AVI_FORMAT_TAG_AAC);
        if (audio->config && !frames.empty()) {
            Bytes asc = asc_from_adts(frames[0]);
            avi_set_audio_extra_info(ctx, asc.data(), (int)asc.size());
            r.audio_extra = (int)asc.size();
        }
    }
    // From here on the place where the media begins is settled; later header updates may change
    // values but not lengths.
    EXPECT_EQ(avi_update_header(ctx), 0);
    // A second, empty collection: the one above came from the whole stream, while this one is
    // filled from the units as they arrive, as in a live recording. It lives outside the loop so
    // that it carries over from one unit to the next.
    H26xParamSets ps = {};
    bool ps_written = false;
    // The merged vector lives for the whole loop, and its pointers lead into video and frames,
    // which outlive it. The 48000 is a filler for recordings without audio; with no audio frames
    // it is never used.
    for (const Unit &u : interleave(video, 25, frames, audio ? audio->rate : 48000)) {
        const Bytes &d = *u.data;
        int ret;
        if (u.video) {
            // Once the sets have been handed over, ps_written keeps the units from being searched
            // again. The sets go in ahead of the unit they were found in, because the writer
            // refuses an H.264 picture until it has them.
            if (h26x && !ps_written && avc_get_h26x_paramsets(d.data(), (int)d.size(), codec, &ps)) {
                avi_write_nalu(ctx, ps.vps, ps.vps_len, ps.sps, ps.sps_len, ps.pps, ps.pps_len);
                ps_written = true;
                for (int len : {ps.vps_len, ps.sps_len, ps.pps_len})
                    if (len > 0)
                        r.paramset_sizes.insert((uint32_t)len);
            }
            // Tried again with further units until both dimensions are known. The header is
            // rewritten in place then, which leaves the chunks already behind it where they are.
            if (ctx->width == 0 || ctx->height == 0) {
                avc_parse_video_size(codec, d.data(), (int)d.size(), &ctx->width, &ctx->height);
                if (ctx->width && ctx->height)
                    avi_update_header(ctx);
            }
            ret = avi_write_video(ctx, d.data(), (int)d.size(), u.key);
        } else {
            ret = avi_write_audio(ctx, d.data(), (int)d.size());
        }
        // Zero is no refusal, see units_refused.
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
    // Checks the file against itself and against the header arithmetic. The extra data lengths are
    // passed unpadded.
    AviLayout avi = read_avi(path);
    ASSERT_TRUE(avi.ok) << avi.error;
    // A RIFF size leaves out the eight bytes of the "RIFF" tag and of the size field itself.
    EXPECT_EQ(avi.riff_size, (uint32_t)avi.file_length - 8);
    // 68 is the "hdrl" tag (4) plus the main header chunk (8 + 56). A video stream list adds 124:
    // list header and "strl" 12, stream header 8 + 56, format 8 + 40. An audio one adds 102, its
    // format being 8 + 18. Extra data is rounded up to an even length: 35 bytes of video extra
    // data with plain audio give 192 + 36 + 102 = 330.
    uint32_t hdrl = (video ? 192 + video_extra + (video_extra & 1) : 68) +
                    (audio ? 102 + audio_extra + (audio_extra & 1) : 0);
    EXPECT_EQ(avi.hdrl_size, hdrl);
    // 12 bytes of RIFF header, 8 of list header, the header list, then 12 for "LIST", its size and
    // "movi". Video alone without extra data puts the first chunk at 12 + 8 + 192 + 12 = 224.
    EXPECT_EQ(avi.movi_data_offset, 12 + 8 + hdrl + 12);
    // The media list's size includes its "movi" tag, which lies just before movi_data_offset;
    // hence the 4.
    EXPECT_EQ(avi.movi_size, avi.movi_end - avi.movi_data_offset + 4);
    ASSERT_TRUE(avi.has_idx1);
    // Fatal, because the loop below uses one position for both vectors.
    ASSERT_EQ(avi.index.size(), avi.chunks.size());
    Bytes f = read_file(path);
    for (size_t i = 0; i < avi.index.size(); i++) {
        const AviIndexEntry &e = avi.index[i];
        // The next checks read the eight bytes of the chunk header at this offset, so it has to
        // lie inside the file.
        ASSERT_LT(e.offset + 8, f.size());
        // Index offsets count from the start of the file, not from the media list, and lead to the
        // chunk's header, not to its data.
        EXPECT_EQ(std::string(f.begin() + e.offset, f.begin() + e.offset + 4), e.id) << i;
        EXPECT_EQ(e.offset, avi.chunks[i].offset) << i;
        EXPECT_EQ(e.size, avi.chunks[i].size) << i;
        // The chunk header and the index both carry the unpadded length.
        EXPECT_EQ(e.size, le32(&f[e.offset + 4])) << i;
        // Audio can be entered at any chunk, so its entries all carry the key frame flag.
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
    // The order matters: the video stream comes first, which the chunk names 00dc and 01wb rely
    // on.
    EXPECT_EQ(avi.strl_types, want);
}

// ffmpeg decodes every stream without a complaint, except the H.264
// decoder's notes on the chunks that carry only a parameter set (the file
// stores them as chunks of their own); every picture must still decode.
void expect_ffmpeg_reads_cleanly(const std::string &path, const std::set<uint32_t> &paramset_sizes)
{
    // Decodes the whole file into nothing; with errors as the only output, any line left over is a
    // complaint to be accounted for.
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
            // 41 is the length of the phrase searched for, trailing space included, so the number
            // starts right behind it. Change both together.
            uint32_t size = (uint32_t)std::stoul(line.substr(at + 41));
            // The complaint is accepted only if its size is that of a parameter set; a damaged
            // picture of another size still fails the test.
            EXPECT_TRUE(paramset_sizes.count(size)) << line;
            continue;
        }
        // The decoder's follow-up to the same complaint. It carries no size to compare, so it is
        // passed over.
        if (line.find("[h264 @") == 0 && line.find("] no frame!") != std::string::npos)
            continue;
        // This line names no size either, so these are counted and held against a limit at the
        // end.
        if (line == "Error while decoding stream #0:0: Invalid data found when processing input") {
            stream_errors++;
            continue;
        }
        ADD_FAILURE() << path << ": " << line;
    }
    // The set holds distinct lengths, so two parameter sets of equal length allow for one such
    // line, not two.
    EXPECT_LE(stream_errors, paramset_sizes.size());
}

// A null video_file makes a recording of sound alone, a null audio one of pictures alone.
// codec_name is the name ffprobe gives the codec, which differs from the fourcc: H265 is reported
// as hevc.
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

// The directory belongs to one test instance, so the cases can all use the name rec.avi without
// being given numbered names.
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
    // The fourcc is null together with the video file, so that record() declares no video stream.
    Recording r = record(m_dir.file("rec.avi"), c.fourcc, c.video_file ? &es : nullptr, c.audio);
    // Fatal: another name would mean the writer found this one taken, and the checks below would
    // be about the wrong circumstances.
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
        // nb_frames is what the file claims, nb_read_frames what ffprobe gets by reading the
        // stream through. Both must come to 250, ten seconds at 25 a second.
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
        // An AAC frame at 48 kHz lasts 1024 / 48000 s, about 21 ms, so ten seconds are no whole
        // number of frames; the tolerance leaves room for a few of them.
        EXPECT_NEAR(duration, 10.0, 0.1);
    }
}

// The lambda turns the case name into a part of the test's name, so names must be unique and made
// of letters, digits and underscores.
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

namespace {

// Small units with a four-byte start code for the tests that need no decoder. Their lengths are 9,
// 8, 9 and 7 bytes, so a key frame chunk with both parameter sets in front comes to 9 + 8 + 9 = 26
// bytes.
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
const Bytes kSlice = {0, 0, 0, 1, 0x41, 0x9A, 0x22};

// Most tests here drive the writer through the helpers below and then read the closed file back.
// The helpers open under the default name, so a second call while that file exists would get a
// numbered one.
class AviFile : public ::testing::Test {
protected:
    std::string path(const std::string &name = "rec.avi") const { return m_dir.file(name); }

    // Leaves the first header to the test, which can still add audio or its extra data before
    // calling avi_update_header().
    avi_file_context *open_h264(int fps = 25, const Bytes *extra = nullptr)
    {
        avi_file_context *ctx = avi_write_open(path().c_str());
        EXPECT_NE(ctx, nullptr);
        avi_set_video_info(ctx, fps, 640, 360, "H264");
        if (extra)
            avi_set_video_extra_info(ctx, extra->data(), (int)extra->size());
        return ctx;
    }

    // Writes the header at once, so streams can no longer be added. MP4V needs no parameter sets,
    // and frames are accepted straight away.
    avi_file_context *open_mp4v(int fps)
    {
        avi_file_context *ctx = avi_write_open(path().c_str());
        EXPECT_NE(ctx, nullptr);
        avi_set_video_info(ctx, fps, 320, 240, "MP4V");
        EXPECT_EQ(avi_update_header(ctx), 0);
        return ctx;
    }

    // Frames 0, 25, 50 and so on are key frames. A failed ASSERT in here ends this helper but not
    // the test that called it.
    static void write_frames(avi_file_context *ctx, int n, int size = 100)
    {
        Bytes frame(size, 0x5A);
        for (int i = 0; i < n; i++)
            ASSERT_GT(avi_write_video(ctx, frame.data(), (int)frame.size(), i % 25 == 0), 0) << i;
    }

    // Shows what has reached the file so far; bytes still in the writer's stdio buffer are not in
    // it.
    Bytes file() const { return read_file(path()); }

    TempDir m_dir;
};

TEST_F(AviFile, H264AloneHasA224ByteHeaderAndPlaceholdersUntilFinished)
{
    avi_file_context *ctx = open_h264();
    ASSERT_EQ(avi_update_header(ctx), 0);
    // 12 + 8 + 192 + 12, as in expect_finished_layout().
    EXPECT_EQ(ctx->movi_start, 224);
    EXPECT_EQ(avi_get_file_length(ctx), 224u);
    Bytes f = file();
    ASSERT_EQ(f.size(), 224u);
    // The real sizes are unknown until the end, so the largest value stands in for both. The media
    // list begins at 212, which puts its size at 216 and its tag at 220.
    EXPECT_EQ(le32(&f[4]), 0xFFFFFFFFu);   // RIFF size
    EXPECT_EQ(le32(&f[16]), 192u);         // header list
    EXPECT_EQ(le32(&f[216]), 0xFFFFFFFFu); // media list
    EXPECT_EQ(std::string(f.begin() + 220, f.begin() + 224), "movi");

    // H.264 has no VPS, so that pair is passed as null with length 0.
    EXPECT_TRUE(avi_write_nalu(ctx, nullptr, 0, kSps.data(), (int)kSps.size(), kPps.data(), (int)kPps.size()));
    EXPECT_GT(avi_write_video(ctx, kIdr.data(), (int)kIdr.size(), 1), 0);
    EXPECT_GT(avi_write_video(ctx, kSlice.data(), (int)kSlice.size(), 0), 0);
    avi_write_close(ctx);

    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    // One chunk a picture: the parameter sets travel in the key frame's.
    ASSERT_EQ(avi.chunks.size(), 2u);
    EXPECT_EQ(avi.chunks[0].offset, 224u);
    // 9 + 8 + 9 = 26 bytes: the sets given to avi_write_nalu() were kept back and put in front of
    // this key frame.
    EXPECT_EQ(avi.chunks[0].size, kSps.size() + kPps.size() + kIdr.size());
    EXPECT_EQ(avi.movi_size, avi.movi_end - 224 + 4);
    EXPECT_EQ(avi.riff_size, (uint32_t)avi.file_length - 8);
    // The main header's frame count. It counts pictures, not the units passed in.
    EXPECT_EQ(le32(&avi.avih[16]), 2u);
    EXPECT_EQ(avi.index[0].flags, 0x10u);
    EXPECT_EQ(avi.index[1].flags, 0u);
    Bytes done = file();
    // The data starts after the eight bytes of chunk header.
    Bytes first(done.begin() + 224 + 8, done.begin() + 224 + 8 + avi.chunks[0].size);
    Bytes want = kSps;
    want.insert(want.end(), kPps.begin(), kPps.end());
    want.insert(want.end(), kIdr.begin(), kIdr.end());
    EXPECT_EQ(first, want);
}

TEST_F(AviFile, ExtraDataOf35BytesWithAacGivesA330ByteHeaderList)
{
    // Values 1 to 35: none is zero, so the pad byte checked below cannot be mistaken for extra
    // data.
    Bytes extra(35);
    for (size_t i = 0; i < extra.size(); i++)
        extra[i] = (uint8_t)(i + 1);
    avi_file_context *ctx = open_h264(25, &extra);
    avi_set_audio_info(ctx, 2, 48000, AVI_FORMAT_TAG_AAC);
    ASSERT_EQ(avi_update_header(ctx), 0);
    avi_write_close(ctx);
    Bytes f = file();
    ASSERT_GE(f.size(), 362u);
    EXPECT_EQ(le32(&f[16]), 330u);
    // The video list starts at 88, behind the main header. 116 is its "strl" tag (4), stream
    // header (64) and format with its header (48); the 35 extra bytes take up 36.
    EXPECT_EQ(le32(&f[92]), 116u + 36);               // video stream list
    EXPECT_EQ(std::string(f.begin() + 164, f.begin() + 168), "strf");
    // The 40 bytes of picture format plus the 35 extra ones. The pad byte is in the list's size
    // but not in the chunk's own.
    EXPECT_EQ(le32(&f[168]), 75u);
    // The format's data starts at 172, and the extra bytes follow its 40 fixed ones.
    EXPECT_EQ(Bytes(f.begin() + 212, f.begin() + 247), extra);
    EXPECT_EQ(f[247], 0);                              // pad byte
    EXPECT_EQ(std::string(f.begin() + 248, f.begin() + 252), "LIST");
    // 4 for the tag, 64 for the stream header and 26 for the format. The list ends at 248 + 8 + 94
    // = 350, where the media list begins.
    EXPECT_EQ(le32(&f[252]), 94u);                     // audio stream list
    EXPECT_EQ(std::string(f.begin() + 350, f.begin() + 354), "LIST");
    EXPECT_EQ(std::string(f.begin() + 358, f.begin() + 362), "movi");
    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    EXPECT_EQ(avi.movi_data_offset, 362u);
    EXPECT_EQ(avi.riff_size, (uint32_t)f.size() - 8);
}

TEST_F(AviFile, HeaderFieldsDescribeTheStreams)
{
    Bytes audio_extra = {0x11, 0x90, 0x56}; // odd: padded
    avi_file_context *ctx = open_h264(30);
    avi_set_audio_info(ctx, 2, 48000, AVI_FORMAT_TAG_AAC);
    avi_set_audio_extra_info(ctx, audio_extra.data(), (int)audio_extra.size());
    ASSERT_EQ(avi_update_header(ctx), 0);
    avi_write_close(ctx);
    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    // Three bytes of audio extra data and one of padding on top of the plain 192 + 102.
    EXPECT_EQ(avi.hdrl_size, 192u + 102 + 3 + 1);
    const Bytes &m = avi.avih;
    // Microseconds a frame: 1000000 / 30.
    EXPECT_EQ(le32(&m[0]), 33333u);
    EXPECT_EQ(le32(&m[4]), 0xFFFFFFFFu);
    // The sum of AVI's flags for has an index (0x10), interleaved (0x100) and trust the chunk type
    // (0x800).
    EXPECT_EQ(le32(&m[12]), 0x910u);
    EXPECT_EQ(le32(&m[24]), 2u);
    EXPECT_EQ(le32(&m[28]), 0x100000u);
    EXPECT_EQ(le32(&m[32]), 640u);
    EXPECT_EQ(le32(&m[36]), 360u);
    const Bytes &vh = avi.video_strh;
    EXPECT_EQ(std::string(vh.begin() + 4, vh.begin() + 8), "H264");
    EXPECT_EQ(le32(&vh[20]), 1u);  // scale
    EXPECT_EQ(le32(&vh[24]), 30u); // rate
    // All bits set is AVI's way to say default quality.
    EXPECT_EQ(le32(&vh[40]), 0xFFFFFFFFu);
    // The right and bottom edges of the picture rectangle; these fields have just 16 bits.
    EXPECT_EQ(le16(&vh[52]), 640);
    EXPECT_EQ(le16(&vh[54]), 360);
    const Bytes &bi = avi.video_strf;
    EXPECT_EQ(le32(&bi[0]), 40u);
    EXPECT_EQ(le16(&bi[12]), 1);
    EXPECT_EQ(le16(&bi[14]), 24);
    EXPECT_EQ(std::string(bi.begin() + 16, bi.begin() + 20), "H264");
    // An uncompressed picture at the 24 bits a pixel stated above: 691200 bytes.
    EXPECT_EQ(le32(&bi[20]), 640u * 360 * 3);
    const Bytes &ah = avi.audio_strh;
    EXPECT_EQ(le32(&ah[4]), 1u);      // handler
    EXPECT_EQ(le32(&ah[20]), 1024u);  // scale: samples per AAC frame
    // Rate over scale gives frames a second: 48000 / 1024 = 46.875, so the stream's length is
    // counted in AAC frames, not in bytes.
    EXPECT_EQ(le32(&ah[24]), 48000u);
    EXPECT_EQ(le32(&ah[36]), 12288u);
    EXPECT_EQ(le32(&ah[44]), 0u);     // frames of varying size
    const Bytes &wf = avi.audio_strf;
    // The format chunk's length leaves the pad byte out, while the header list's size above
    // includes it.
    EXPECT_EQ(avi.audio_strf_len, 18u + 3);
    EXPECT_EQ(le16(&wf[0]), 255);
    EXPECT_EQ(le16(&wf[2]), 2);
    EXPECT_EQ(le32(&wf[4]), 48000u);
    // 12000 bytes a second, a figure worked out from rate and channels; no audio was written that
    // could be measured.
    EXPECT_EQ(le32(&wf[8]), 48000u * 2 / 8);
    EXPECT_EQ(le16(&wf[12]), 1536);   // the largest frame
    EXPECT_EQ(le16(&wf[14]), 16);
    // The number of extra bytes that follow the 18 fixed ones.
    EXPECT_EQ(le16(&wf[16]), 3);
    EXPECT_EQ(Bytes(wf.begin() + 18, wf.end()), audio_extra);
}

// bits is what the writer is expected to state for the tag; it is not passed in.
struct PcmCase {
    uint16_t tag;
    int channels, rate;
    uint16_t bits;
};

class AviPcmAudio : public ::testing::TestWithParam<PcmCase> {
protected:
    TempDir m_dir;
};

TEST_P(AviPcmAudio, CountsBytesAndMeasuresTheByteRate)
{
    const PcmCase &c = GetParam();
    std::string p = m_dir.file("audio.avi");
    avi_file_context *ctx = avi_write_open(p.c_str());
    ASSERT_NE(ctx, nullptr);
    avi_set_audio_info(ctx, c.channels, c.rate, c.tag);
    ASSERT_EQ(avi_update_header(ctx), 0);
    // The header list of sound alone is 68 + 102 = 170 bytes, so the media starts at 202.
    EXPECT_EQ(ctx->movi_start, 12 + 8 + 170 + 12);
    Bytes chunk(321, 0xD5); // odd: padded
    for (int i = 0; i < 40; i++)
        ASSERT_GT(avi_write_audio(ctx, chunk.data(), (int)chunk.size()), 0);
    // Over 10 s of arrival time the byte rate is measured.
    ctx->audio_first_ms = 5000;
    // Set after the writes, since the writer notes arrival times itself; forty quick writes would
    // span next to no time.
    ctx->audio_last_ms = 15000;
    EXPECT_EQ(avi_get_media_time(ctx), 10000u);
    avi_write_close(ctx);
    AviLayout avi = read_avi(p);
    ASSERT_TRUE(avi.ok) << avi.error;
    EXPECT_EQ(avi.hdrl_size, 170u);
    EXPECT_EQ(le32(&avi.avih[24]), 1u);
    EXPECT_EQ(avi.chunks.size(), 40u);
    // 321 bytes take up 322, so the next chunk begins 8 + 322 = 330 bytes on.
    EXPECT_EQ(avi.chunks[1].offset, avi.chunks[0].offset + 8 + 322);
    const Bytes &ah = avi.audio_strh;
    EXPECT_EQ(le32(&ah[20]), 1u);
    EXPECT_EQ(le32(&ah[24]), (uint32_t)c.rate);
    // The length counts samples, not bytes: 40 * 321 = 12840 for one channel, 6420 for two.
    EXPECT_EQ(le32(&ah[32]), 40u * 321 / c.channels);
    EXPECT_EQ(le32(&ah[44]), (uint32_t)c.channels);
    const Bytes &wf = avi.audio_strf;
    EXPECT_EQ(le16(&wf[0]), c.tag);
    // 12840 bytes in ten seconds make 1284 a second, whatever the nominal rate of the format is.
    EXPECT_EQ(le32(&wf[8]), 40u * 321 / 10);
    EXPECT_EQ(le16(&wf[12]), c.channels);
    EXPECT_EQ(le16(&wf[14]), c.bits);
    EXPECT_FALSE(file_exists(p + ".idx"));
}

INSTANTIATE_TEST_SUITE_P(Tags, AviPcmAudio, ::testing::Values(
    PcmCase{6, 1, 8000, 8}, PcmCase{7, 2, 8000, 8}, PcmCase{100, 1, 8000, 8}, PcmCase{655, 1, 16000, 4},
    PcmCase{1, 2, 44100, 8}));

TEST_F(AviFile, AudioWithoutChannelsDoesNotDivideByZero)
{
    avi_file_context *ctx = avi_write_open(path().c_str());
    ASSERT_NE(ctx, nullptr);
    avi_set_audio_info(ctx, 0, 8000, 6);
    ASSERT_EQ(avi_update_header(ctx), 0);
    Bytes chunk(10, 1);
    EXPECT_GT(avi_write_audio(ctx, chunk.data(), (int)chunk.size()), 0);
    avi_write_close(ctx);
    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    // With no channels stated, the ten bytes count as if there were one channel.
    EXPECT_EQ(le32(&avi.audio_strh[32]), 10u);
}

TEST_F(AviFile, OddUnitIsPaddedAndIndexedWithItsOwnLength)
{
    avi_file_context *ctx = open_mp4v(25);
    // An odd length; the pattern ends on a non-zero byte (4000 * 7 + 1 is 97 modulo 256), so the
    // zero pad behind it can be told apart.
    Bytes unit(4001);
    for (size_t i = 0; i < unit.size(); i++)
        unit[i] = (uint8_t)(i * 7 + 1);
    int after = avi_write_video(ctx, unit.data(), (int)unit.size(), 1);
    // A successful write returns the position behind the chunk, padding included, which is why
    // success always shows as a positive number.
    EXPECT_EQ(after, ctx->movi_start + 8 + 4002);
    Bytes second = {1, 2};
    avi_write_video(ctx, second.data(), 2, 0);
    avi_write_close(ctx);
    Bytes f = file();
    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    ASSERT_EQ(avi.chunks.size(), 2u);
    uint32_t at = avi.chunks[0].offset;
    EXPECT_EQ(le32(&f[at + 4]), 4001u);
    EXPECT_EQ(Bytes(f.begin() + at + 8, f.begin() + at + 8 + 4001), unit);
    EXPECT_EQ(f[at + 8 + 4001], 0);
    EXPECT_EQ(avi.chunks[1].offset, at + 8 + 4002);
    // A reader needs the true length from the index; the padding is implied by its being odd.
    EXPECT_EQ(avi.index[0].size, 4001u);
    EXPECT_EQ(avi.index[0].flags, 0x10u);
    EXPECT_EQ(avi.index[1].flags, 0u);
}

TEST_F(AviFile, SideIndexGrowsIn512ByteBlocksAndGoesAwayWhenFinished)
{
    avi_file_context *ctx = open_mp4v(25);
    std::string idx = path() + ".idx";
    Bytes frame(10, 3);
    std::vector<long> positions;
    // Counts from 1, so that i is the number of entries after the write: 32 entries of 16 bytes
    // fill one 512-byte block.
    for (int i = 1; i <= 33; i++) {
        // The file's length before a write is where the next chunk's header will go, which is the
        // offset its index entry must hold.
        positions.push_back((long)avi_get_file_length(ctx));
        ASSERT_GT(avi_write_video(ctx, frame.data(), (int)frame.size(), i == 1), 0);
        // Empties the stdio buffer alone. Entries the writer still gathers for an unfinished block
        // stay with it, so the side file remains at 0 bytes up to the 31st.
        fflush(ctx->index_file); // look at what the writer has handed to the file
        EXPECT_EQ(file_size(idx), i < 32 ? 0 : 512) << i;
    }
    Bytes side = read_file(idx);
    ASSERT_EQ(side.size(), 512u);
    for (int k = 0; k < 32; k++) {
        // An entry is four fields of four bytes: chunk name, flags, offset and length, the same as
        // in the finished file's index.
        EXPECT_EQ(std::string(side.begin() + 16 * k, side.begin() + 16 * k + 4), "00dc");
        EXPECT_EQ(le32(&side[16 * k + 4]), k == 0 ? 0x10u : 0u);
        EXPECT_EQ(le32(&side[16 * k + 8]), (uint32_t)positions[k]);
        EXPECT_EQ(le32(&side[16 * k + 12]), 10u);
    }
    avi_write_close(ctx);
    EXPECT_FALSE(file_exists(idx));
    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    ASSERT_EQ(avi.index.size(), 33u);
    // The 33rd entry had not reached the side file before the close, yet it must be in the final
    // index.
    EXPECT_EQ(avi.index[32].offset, (uint32_t)positions[32]);
}

// span_ms is the time from the first frame to the last. usec, rate and scale are what the finished
// header must state.
struct RateCase {
    const char *name;
    int frames;
    uint32_t span_ms;
    uint32_t usec, rate, scale;
};

class AviMeasuredRate : public ::testing::TestWithParam<RateCase> {
protected:
    TempDir m_dir;
};

TEST_P(AviMeasuredRate, ComesFromArrivalTimesOnceThereAreEnoughFrames)
{
    const RateCase &c = GetParam();
    std::string p = m_dir.file("rate.avi");
    avi_file_context *ctx = avi_write_open(p.c_str());
    ASSERT_NE(ctx, nullptr);
    // A rate of 0 asks the writer to measure it.
    avi_set_video_info(ctx, 0, 320, 240, "JPEG");
    ASSERT_EQ(avi_update_header(ctx), 0);
    Bytes frame(50, 0xAB);
    for (int i = 0; i < c.frames; i++)
        ASSERT_GT(avi_write_video(ctx, frame.data(), (int)frame.size(), 1), 0);
    // The writer took these from the clock; stand in a known stretch of time.
    // A rate it may have measured meanwhile (a millisecond can pass while a
    // busy machine writes the frames) goes with them.
    ctx->video_first_ms = 100000;
    ctx->video_last_ms = 100000 + c.span_ms;
    // Cleared so that the close works the rate out afresh from the times set above.
    ctx->fps = 0;
    ctx->rate = ctx->scale = 0;
    avi_write_close(ctx);
    AviLayout avi = read_avi(p);
    ASSERT_TRUE(avi.ok) << avi.error;
    // For 3001 frames over 100100 ms, 3000 intervals give 3000000 / 100100 = 30000 / 1001 and
    // 33366.7 microseconds, rounded to 33367. With 99 frames, or with no time passed, 25 a second
    // is stated instead; 101 frames are enough to measure.
    EXPECT_EQ(le32(&avi.avih[0]), c.usec);
    EXPECT_EQ(le32(&avi.avih[16]), (uint32_t)c.frames);
    EXPECT_EQ(le32(&avi.video_strh[20]), c.scale);
    EXPECT_EQ(le32(&avi.video_strh[24]), c.rate);
    EXPECT_EQ(le32(&avi.video_strh[32]), (uint32_t)c.frames);
}

// n frames span n - 1 intervals of the stated length; the rate is kept as
// the exact ratio, not cut to whole frames a second.
INSTANTIATE_TEST_SUITE_P(Table, AviMeasuredRate, ::testing::Values(
    RateCase{"pal", 251, 10000, 40000, 25, 1},
    RateCase{"thirty", 301, 10000, 33333, 30, 1},
    RateCase{"ntsc", 3001, 100100, 33367, 30000, 1001},
    RateCase{"slow", 101, 20000, 200000, 5, 1},
    RateCase{"too_few_frames", 99, 3000, 40000, 25, 1},
    RateCase{"no_time_passed", 150, 0, 40000, 25, 1}),
    [](const ::testing::TestParamInfo<RateCase> &i) { return std::string(i.param.name); });

// Three conditions in turn: no parameter sets, sets but no key frame, then a key frame. Until the
// last is met, units are dropped with a return of 0, which is no error.
TEST_F(AviFile, H264WaitsForParameterSetsAndKeyFrameAndHoldsBackAudio)
{
    avi_file_context *ctx = open_h264();
    avi_set_audio_info(ctx, 1, 8000, 6);
    ASSERT_EQ(avi_update_header(ctx), 0);
    Bytes pcm(20, 0xD5);
    EXPECT_EQ(avi_write_video(ctx, kIdr.data(), (int)kIdr.size(), 1), 0); // nothing could decode it
    EXPECT_EQ(avi_write_audio(ctx, pcm.data(), (int)pcm.size()), 0);
    EXPECT_TRUE(avi_write_nalu(ctx, nullptr, 0, kSps.data(), (int)kSps.size(), kPps.data(), (int)kPps.size()));
    // False for sets the writer already has, so a caller may offer them repeatedly.
    EXPECT_FALSE(avi_write_nalu(ctx, nullptr, 0, kSps.data(), (int)kSps.size(), kPps.data(), (int)kPps.size()));
    // A picture that builds on others cannot open the file, even with the parameter sets in place.
    EXPECT_EQ(avi_write_video(ctx, kSlice.data(), (int)kSlice.size(), 0), 0);
    EXPECT_EQ(avi_write_audio(ctx, pcm.data(), (int)pcm.size()), 0);
    EXPECT_GT(avi_write_video(ctx, kIdr.data(), (int)kIdr.size(), 1), 0);
    EXPECT_GT(avi_write_audio(ctx, pcm.data(), (int)pcm.size()), 0);
    EXPECT_GT(avi_write_video(ctx, kSlice.data(), (int)kSlice.size(), 0), 0);
    avi_write_close(ctx);
    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    std::vector<uint32_t> sizes;
    for (const AviChunk &c : avi.chunks)
        sizes.push_back(c.size);
    // 26, 20 and 7 bytes. The picture, slice and sounds refused earlier are gone for good; they
    // are not written later.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{(uint32_t)(kSps.size() + kPps.size() + kIdr.size()),
                                            (uint32_t)pcm.size(), (uint32_t)kSlice.size()}));
    ASSERT_EQ(avi.chunks.size(), 3u);
    EXPECT_EQ(avi.chunks[1].id, "01wb");
}

// Units without a picture (parameter sets, SEI) never become chunks of
// their own: they go out in front of the next picture, so every chunk is
// one picture and a key frame brings its own parameter sets.
TEST_F(AviFile, UnitsWithoutAPictureGoWithTheNextOne)
{
    const Bytes sei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80};
    avi_file_context *ctx = open_h264();
    ASSERT_EQ(avi_update_header(ctx), 0);
    // The sets come in through avi_write_video() this time, and avi_write_nalu() is never called.
    // A return of 0 here means kept for later, and the key flag on such a unit makes no chunk of
    // it.
    EXPECT_EQ(avi_write_video(ctx, kSps.data(), (int)kSps.size(), 1), 0);
    EXPECT_EQ(avi_write_video(ctx, kPps.data(), (int)kPps.size(), 1), 0);
    EXPECT_GT(avi_write_video(ctx, kIdr.data(), (int)kIdr.size(), 1), 0);
    EXPECT_EQ(avi_write_video(ctx, sei.data(), (int)sei.size(), 0), 0);
    EXPECT_GT(avi_write_video(ctx, kSlice.data(), (int)kSlice.size(), 0), 0);
    avi_write_close(ctx);
    AviLayout avi = read_avi(path());
    ASSERT_TRUE(avi.ok) << avi.error;
    ASSERT_EQ(avi.chunks.size(), 2u);
    EXPECT_EQ(avi.chunks[0].size, kSps.size() + kPps.size() + kIdr.size());
    // 9 bytes of SEI and 7 of slice. The parameter sets are not repeated here, as they went out
    // with the key frame.
    EXPECT_EQ(avi.chunks[1].size, sei.size() + kSlice.size());
    // Five calls, but two pictures.
    EXPECT_EQ(le32(&avi.avih[16]), 2u);
    EXPECT_EQ(avi.index[0].flags, 0x10u);
}

TEST_F(AviFile, OtherCodecsAreWrittenFromTheFirstFrame)
{
    for (const char *cc : {"JPEG", "MP4V"}) {
        std::string p = m_dir.file(std::string(cc) + ".avi");
        avi_file_context *ctx = avi_write_open(p.c_str());
        ASSERT_NE(ctx, nullptr);
        avi_set_video_info(ctx, 25, 320, 240, cc);
        avi_set_audio_info(ctx, 1, 8000, 7);
        ASSERT_EQ(avi_update_header(ctx), 0);
        Bytes pcm(8, 0xFF), frame(30, 0x11);
        // Sound ahead of any picture is accepted, and so is a first frame without the key flag:
        // the waiting applies to H.264, not to these codecs.
        EXPECT_GT(avi_write_audio(ctx, pcm.data(), (int)pcm.size()), 0) << cc;
        EXPECT_GT(avi_write_video(ctx, frame.data(), (int)frame.size(), 0), 0) << cc;
        // Parameter sets mean nothing to these codecs, so they are turned down, and the chunk
        // count below shows that nothing was written.
        EXPECT_FALSE(avi_write_nalu(ctx, nullptr, 0, kSps.data(), (int)kSps.size(), kPps.data(), (int)kPps.size()));
        avi_write_close(ctx);
        AviLayout avi = read_avi(p);
        ASSERT_TRUE(avi.ok) << avi.error;
        EXPECT_EQ(avi.chunks.size(), 2u) << cc;
    }
}

// stripped is the number of leading bytes that must be missing from the chunk; 0 means the unit is
// stored as it came.
struct AdtsCase {
    const char *name;
    uint16_t tag;
    Bytes unit;
    size_t stripped;
};

class AviAacUnits : public ::testing::TestWithParam<AdtsCase> {
protected:
    TempDir m_dir;
};

TEST_P(AviAacUnits, LoseTheirAdtsHeader)
{
    const AdtsCase &c = GetParam();
    std::string p = m_dir.file("aac.avi");
    avi_file_context *ctx = avi_write_open(p.c_str());
    ASSERT_NE(ctx, nullptr);
    avi_set_audio_info(ctx, 2, 48000, c.tag);
    ASSERT_EQ(avi_update_header(ctx), 0);
    EXPECT_GT(avi_write_audio(ctx, c.unit.data(), (int)c.unit.size()), 0);
    avi_write_close(ctx);
    AviLayout avi = read_avi(p);
    ASSERT_TRUE(avi.ok) << avi.error;
    ASSERT_EQ(avi.chunks.size(), 1u);
    Bytes f = read_file(p);
    const AviChunk &ch = avi.chunks[0];
    // Compares length as well as content, as the chunk's own size sets the first range.
    EXPECT_EQ(Bytes(f.begin() + ch.offset + 8, f.begin() + ch.offset + 8 + ch.size),
              Bytes(c.unit.begin() + c.stripped, c.unit.end()));
}

// The first unit keeps 3 of its 10 bytes, the second 2 of its 11. Five bytes cannot hold the
// seven-byte header, so that unit is left whole despite its sync bytes. The last one starts like
// ADTS too, but its format tag is not AAC.
INSTANTIATE_TEST_SUITE_P(Table, AviAacUnits, ::testing::Values(
    AdtsCase{"adts", 255, {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 0x21, 0x10, 0x04}, 7},
    // With protection_absent 0 a two-byte CRC follows the header.
    AdtsCase{"adts_with_crc", 255, {0xFF, 0xF0, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 0xAB, 0xCD, 0x21, 0x10}, 9},
    AdtsCase{"raw_aac", 255, {0x21, 0x10, 0x04, 0x60}, 0},
    AdtsCase{"too_short_for_a_header", 255, {0xFF, 0xF1, 0x4C, 0x80, 0x01}, 0},
    AdtsCase{"not_aac", 6, {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 0x21}, 0}),
    [](const ::testing::TestParamInfo<AdtsCase> &i) { return std::string(i.param.name); });

TEST_F(AviFile, HeaderRewriteKeepsTheMediaChunksIntact)
{
    avi_file_context *ctx = avi_write_open(path().c_str());
    ASSERT_NE(ctx, nullptr);
    avi_set_video_info(ctx, 25, 0, 0, "JPEG");
    ASSERT_EQ(avi_update_header(ctx), 0);
    // An odd length, so that padding is part of what the rewrite must leave alone.
    write_frames(ctx, 5, 301);
    Bytes before = file();
    // Set directly in the context, as record() does once it has found the size in the stream.
    ctx->width = 1280;
    ctx->height = 720;
    ASSERT_EQ(avi_update_header(ctx), 0);
    write_frames(ctx, 1, 301);
    Bytes after = file();
    ASSERT_GT(after.size(), before.size());
    // Starts at the media, because the header in front of it is meant to differ.
    EXPECT_TRUE(std::equal(before.begin() + ctx->movi_start, before.end(), after.begin() + ctx->movi_start));
    // The main header's data starts at 32, behind 12 bytes of RIFF header, 12 of list header with
    // tag and 8 of chunk header; width and height are at 32 and 36 in it.
    EXPECT_EQ(le32(&after[32 + 32]), 1280u);
    EXPECT_EQ(le32(&after[32 + 36]), 720u);
    // Extra data arriving after the first header would change its length
    // and overwrite media chunks; it is ignored and the file finishes whole.
    Bytes extra(20, 9);
    avi_set_video_extra_info(ctx, extra.data(), (int)extra.size());
    EXPECT_EQ(ctx->video_extra, nullptr);
    EXPECT_EQ(avi_update_header(ctx), 0);
    // Taken now, as the context is gone after the close.
    int movi_start = ctx->movi_start;
    avi_write_close(ctx);
    Bytes closed = file();
    // The closed file is longer by its index, so the comparison ends where the earlier copy did.
    EXPECT_TRUE(std::equal(after.begin() + movi_start, after.end(), closed.begin() + movi_start));
    expect_finished_layout(path(), 0, true, false);
}

TEST_F(AviFile, TakenNamesGetANumberAndExistingFilesStayWhole)
{
    const std::string want = path("cell.avi");
    avi_file_context *first = avi_write_open(want.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->path), want);
    avi_set_video_info(first, 25, 320, 240, "JPEG");
    ASSERT_EQ(avi_update_header(first), 0);
    write_frames(first, 3);
    long first_len = (long)avi_get_file_length(first);

    // A second cell in the same millisecond, and a third.
    avi_file_context *second = avi_write_open(want.c_str());
    avi_file_context *third = avi_write_open(want.c_str());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(std::string(second->path), path("cell_1.avi"));
    EXPECT_EQ(std::string(third->path), path("cell_2.avi"));
    // Brings the file up to the length the writer reports; otherwise the comparison could fail on
    // buffered bytes alone.
    fflush(first->file);
    EXPECT_EQ(file_size(want), first_len);
    // Neither of these two had a header or a frame written; closing them must still leave no side
    // index behind.
    avi_write_close(second);
    avi_write_close(third);
    avi_write_close(first);
    EXPECT_TRUE(read_avi(want).ok);
    EXPECT_FALSE(file_exists(path("cell_1.avi.idx")));

    // A finished file that already exists is not replaced either.
    Bytes kept = file_exists(want) ? read_file(want) : Bytes();
    avi_file_context *again = avi_write_open(want.c_str());
    ASSERT_NE(again, nullptr);
    // The exact name is left open here, since what remains of the two empty recordings decides
    // which number is free.
    EXPECT_NE(std::string(again->path), want);
    avi_write_close(again);
    EXPECT_EQ(read_file(want), kept);
}

TEST_F(AviFile, NumberGoesBeforeTheExtensionOfTheFileNameOnly)
{
    std::string dotted = m_dir.file("dir.d");
    ASSERT_EQ(mkdir(dotted.c_str(), 0700), 0);
    // The dot in the directory's name must not be taken for the start of an extension, nor must
    // the one that begins a hidden file's name.
    struct {
        std::string name, second;
    } cases[] = {
        {dotted + "/rec", dotted + "/rec_1"},
        {dotted + "/rec.avi", dotted + "/rec_1.avi"},
        {dotted + "/.hidden", dotted + "/.hidden_1"},
    };
    for (const auto &c : cases) {
        avi_file_context *a = avi_write_open(c.name.c_str());
        // Opened while the first is still open, so the name is certain to be taken.
        avi_file_context *b = avi_write_open(c.name.c_str());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(a->path), c.name);
        EXPECT_EQ(std::string(b->path), c.second);
        avi_write_close(a);
        avi_write_close(b);
    }
}

TEST_F(AviFile, LeftOverSideIndexMarksTheNameAsTaken)
{
    // A crashed recording leaves its side index; it must survive for recovery.
    std::string stale = path("rec.avi.idx");
    FILE *f = fopen(stale.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("stale index", f);
    fclose(f);
    avi_file_context *ctx = avi_write_open(path().c_str());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(std::string(ctx->path), path("rec_1.avi"));
    avi_write_close(ctx);
    // The name was passed over, not tried and abandoned: no empty file may be left next to the old
    // side index.
    EXPECT_FALSE(file_exists(path()));
    Bytes b = read_file(stale);
    EXPECT_EQ(std::string(b.begin(), b.end()), "stale index");
}

TEST_F(AviFile, OpenFailsForMissingDirectoryOrOverlongName)
{
    LogCapture log;
    std::string missing = m_dir.file("no/such/dir/rec.avi");
    EXPECT_EQ(avi_write_open(missing.c_str()), nullptr);
    // 254 characters, which fits the usual limit of 255 for a file name, but with .idx appended it
    // comes to 258.
    std::string longname = m_dir.file(std::string(250, 'x') + ".avi");
    EXPECT_EQ(avi_write_open(longname.c_str()), nullptr);
    EXPECT_EQ(avi_write_open(""), nullptr);
    EXPECT_EQ(avi_write_open(nullptr), nullptr);
    std::string text = log.text();
    // The message must name the path that failed. Just the missing directory's message is checked.
    EXPECT_NE(text.find("avi_write_open, fopen [" + missing + "] failed!!!"), std::string::npos) << text;
}

TEST_F(AviFile, NullContextIsHarmless)
{
    EXPECT_EQ(avi_update_header(nullptr), -1);
    EXPECT_EQ(avi_write_video(nullptr, kIdr.data(), (int)kIdr.size(), 1), -1);
    EXPECT_EQ(avi_write_audio(nullptr, kIdr.data(), (int)kIdr.size()), -1);
    EXPECT_FALSE(avi_write_nalu(nullptr, nullptr, 0, kSps.data(), (int)kSps.size(), nullptr, 0));
    EXPECT_EQ(avi_get_file_length(nullptr), 0u);
    EXPECT_EQ(avi_get_media_time(nullptr), 0u);
    // The last two calls return nothing, so all that is asked of them is to come back.
    avi_set_video_info(nullptr, 25, 1, 1, "H264");
    avi_write_close(nullptr);
}

TEST_F(AviFile, MediaTimeIsTheLongerStream)
{
    avi_file_context *ctx = open_h264();
    avi_set_audio_info(ctx, 1, 8000, 6);
    ctx->video_first_ms = 1000;
    ctx->video_last_ms = 1500;
    ctx->audio_first_ms = 900;
    ctx->audio_last_ms = 1700;
    // Video spans 500 ms and audio 800; the longer one counts. The next case cuts audio to 100 ms,
    // which makes it video's 500.
    EXPECT_EQ(avi_get_media_time(ctx), 800u);
    ctx->audio_last_ms = 1000;
    EXPECT_EQ(avi_get_media_time(ctx), 500u);
    // Across the 32-bit wrap of the millisecond clock.
    ctx->video_first_ms = 0xFFFFFF00u;
    ctx->video_last_ms = 0x100;
    // Unsigned subtraction wraps as well: 0x100 - 0xFFFFFF00 is 0x200, that is 512 ms.
    EXPECT_EQ(avi_get_media_time(ctx), 0x200u);
    avi_write_close(ctx);
}

// Writes beyond the process's file size limit fail with EFBIG: a real
// "disk full" for the writer, usable without privileges.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Must come before the limit: by default this signal ends the process, and a write fails
        // with EFBIG only when it is ignored.
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit lim = m_old;
        // Just the soft limit is lowered. The hard one stays, so an ordinary user can raise the
        // soft limit again.
        lim.rlim_cur = bytes;
        m_bSet = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit()
    {
        // In the reverse order of the constructor, so that no write can meet the limit once the
        // signal has its old handling again.
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_bSet; }

private:
    struct rlimit m_old;
    void (*m_oldHandler)(int);
    bool m_bSet = false;
};

// A finished file whatever went wrong: whole chunks, an index that matches
// them, real sizes in the header, no side file.
void expect_valid(const std::string &p)
{
    // Looser than expect_finished_layout(): it assumes no streams, header length or flags, so it
    // suits files that lost chunks.
    AviLayout avi = read_avi(p);
    ASSERT_TRUE(avi.ok) << avi.error;
    EXPECT_EQ(avi.riff_size, (uint32_t)avi.file_length - 8);
    EXPECT_EQ(avi.movi_size, avi.movi_end - avi.movi_data_offset + 4);
    ASSERT_TRUE(avi.has_idx1);
    ASSERT_EQ(avi.index.size(), avi.chunks.size());
    for (size_t i = 0; i < avi.index.size(); i++) {
        EXPECT_EQ(avi.index[i].offset, avi.chunks[i].offset) << i;
        EXPECT_EQ(avi.index[i].size, avi.chunks[i].size) << i;
    }
    EXPECT_FALSE(file_exists(p + ".idx"));
}

// Video or sound that meets the file size limit: the chunk is taken back,
// the rest refused with the reason kept, and what was written before is
// finished into a valid file within the limit.
TEST_F(AviFile, FailedWriteKeepsWhatWasWrittenAndRefusesTheRest)
{
    for (bool video : {true, false}) {
        std::string p = m_dir.file(video ? "v.avi" : "a.avi");
        avi_file_context *ctx = avi_write_open(p.c_str());
        ASSERT_NE(ctx, nullptr);
        if (video)
            avi_set_video_info(ctx, 25, 320, 240, "MP4V");
        else
            avi_set_audio_info(ctx, 1, 8000, 6);
        ASSERT_EQ(avi_update_header(ctx), 0);
        // A chunk takes 8 + 3000 bytes, so 21 of them fit below 65536 behind the header, and the
        // hundred tries below are far more than needed.
        const rlim_t limit = 64 * 1024;
        int written = 0;
        {
            FileSizeLimit fsize(limit);
            ASSERT_TRUE(fsize.ok());
            Bytes unit(3000, 0x42);
            int ret = 0;
            for (int i = 0; i < 100 && ret >= 0; i++) {
                ret = video ? avi_write_video(ctx, unit.data(), (int)unit.size(), 1)
                            : avi_write_audio(ctx, unit.data(), (int)unit.size());
                // Counts the writes reported as done. Some may still be given up when the file is
                // finished, so it is an upper bound for the chunks found later.
                written += ret > 0;
            }
            EXPECT_LT(ret, 0);
            // The reason for the first failure is still there for the caller to report.
            EXPECT_EQ(avi_get_error(ctx), EFBIG);
            EXPECT_EQ(avi_write_video(ctx, unit.data(), (int)unit.size(), 1), -1);
            // Ten bytes might well fit, and this may be the other kind of stream, but after a
            // failure the writer takes nothing more.
            EXPECT_EQ(avi_write_audio(ctx, unit.data(), 10), -1);
            EXPECT_EQ(avi_update_header(ctx), -1);
            // Closed while the limit still holds, so the index has to fit below it too. The result
            // is 0 because the file was finished, although writes had failed.
            EXPECT_EQ(avi_write_close(ctx), 0);
        }
        expect_valid(p);
        EXPECT_LE(file_size(p), (long)limit);
        AviLayout avi = read_avi(p);
        EXPECT_GT(avi.chunks.size(), 5u);
        EXPECT_LE(avi.chunks.size(), (size_t)written);
        if (video) {
            // The header must count the pictures that stayed, not those accepted.
            EXPECT_EQ(le32(&avi.avih[16]), (uint32_t)avi.chunks.size());
        }
    }
}

// No room left for the index behind the media: trailing chunks make room.
TEST_F(AviFile, NoRoomForTheIndexGivesUpTrailingChunks)
{
    avi_file_context *ctx = open_mp4v(25);
    write_frames(ctx, 40, 1000);
    // 40 chunks of 1008 bytes need an index of 8 + 40 * 16 = 648 bytes, and the limit leaves 100.
    // Giving up one chunk frees 1008 bytes and its 16-byte entry, so few should go; the test
    // insists on more than 30 staying.
    const long media = (long)avi_get_file_length(ctx);
    {
        FileSizeLimit limit(media + 100);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(avi_write_close(ctx), 0);
    }
    expect_valid(path());
    EXPECT_LE(file_size(path()), media + 100);
    AviLayout avi = read_avi(path());
    EXPECT_LT(avi.chunks.size(), 40u);
    EXPECT_GT(avi.chunks.size(), 30u);
    EXPECT_EQ(le32(&avi.avih[16]), (uint32_t)avi.chunks.size());
}

struct RepairCase {
    const char *name;
    int frames;       // picture chunks written before the writer "dies"
    int torn_bytes;   // bytes of one more chunk that reached the file
    bool side_empty;  // the side file lost everything
};

class AviRepair : public ::testing::TestWithParam<RepairCase> {
protected:
    TempDir m_dir;
};

// What a writer killed mid-recording leaves (the file as written so far and
// its side index) is finished by the repair: every whole chunk kept with
// its key frame flag, a torn last chunk cut off, sizes and counts right.
TEST_P(AviRepair, FinishesWhatAKilledWriterLeft)
{
    const RepairCase &c = GetParam();
    const std::string live = m_dir.file("live.avi");
    const std::string dead = m_dir.file("dead.avi");
    avi_file_context *ctx = avi_write_open(live.c_str());
    ASSERT_NE(ctx, nullptr);
    avi_set_video_info(ctx, 25, 320, 240, "H264");
    avi_set_audio_info(ctx, 1, 8000, 6);
    ASSERT_EQ(avi_update_header(ctx), 0);
    avi_write_nalu(ctx, nullptr, 0, kSps.data(), (int)kSps.size(), kPps.data(), (int)kPps.size());
    Bytes pcm(33, 0xD5);
    for (int i = 0; i < c.frames; i++) {
        // Every tenth picture is a key frame, so the flags compared at the end are a mix.
        const Bytes &pic = i % 10 == 0 ? kIdr : kSlice;
        ASSERT_GT(avi_write_video(ctx, pic.data(), (int)pic.size(), i % 10 == 0), 0);
        ASSERT_GT(avi_write_audio(ctx, pcm.data(), (int)pcm.size()), 0);
    }
    // Brings the files on disk up to date, since they are about to be copied as if the writer had
    // stopped here.
    ASSERT_EQ(avi_flush(ctx, 0), 0);
    // A live writer's file is left alone.
    EXPECT_EQ(avi_repair(live.c_str(), nullptr), 0);
    // What a kill leaves: the bytes on disk now, and a chunk cut short.
    Bytes avi_bytes = read_file(live), side = read_file(live + ".idx");
    // A chunk header that promises 100 bytes; the table's cases supply fewer, so the chunk runs
    // past the end of the file.
    Bytes torn = {'0', '0', 'd', 'c', 100, 0, 0, 0};
    torn.resize(8 + (size_t)c.torn_bytes, 0x41);
    if (c.torn_bytes)
        avi_bytes.insert(avi_bytes.end(), torn.begin(), torn.end());
    if (c.side_empty)
        side.clear();
    // The copy gets a name that no writer has open, which is what sets it apart from live.avi for
    // the repair.
    FILE *f = fopen(dead.c_str(), "wb");
    fwrite(avi_bytes.data(), 1, avi_bytes.size(), f);
    fclose(f);
    f = fopen((dead + ".idx").c_str(), "wb");
    fwrite(side.data(), 1, side.size(), f);
    fclose(f);
    // Finished the normal way, the live file becomes the model the repaired one is compared with.
    avi_write_close(ctx);

    avi_repair_report r;
    // 1 means repaired, as opposed to 0 for the file still being written above and -1 for the
    // finished one below.
    ASSERT_EQ(avi_repair(dead.c_str(), &r), 1);
    EXPECT_EQ(r.video_frames, c.frames);
    EXPECT_EQ(r.audio_chunks, c.frames);
    // The torn chunk's header goes too: 8 + 37 = 45 bytes.
    EXPECT_EQ(r.dropped_bytes, c.torn_bytes ? 8 + c.torn_bytes : 0);
    expect_valid(dead);
    AviLayout a = read_avi(dead), b = read_avi(live);
    ASSERT_EQ(a.chunks.size(), b.chunks.size());
    for (size_t i = 0; i < a.index.size(); i++)
        EXPECT_EQ(a.index[i].flags, b.index[i].flags) << i;
    EXPECT_EQ(le32(&a.avih[16]), (uint32_t)c.frames);
    EXPECT_EQ(le32(&a.video_strh[32]), (uint32_t)c.frames);
    // One byte is one sample here, and padding does not count: 50 chunks of 33 bytes give 1650.
    EXPECT_EQ(le32(&a.audio_strh[32]), (uint32_t)(c.frames * pcm.size()));
    // Nothing left to repair.
    EXPECT_EQ(avi_repair(dead.c_str(), nullptr), -1);
}

// A frame makes two chunks, one of each stream. 50 frames give 100 index entries, three blocks of
// 32 and 4 over; 7 frames give 14, less than one block.
INSTANTIATE_TEST_SUITE_P(Table, AviRepair, ::testing::Values(
    RepairCase{"whole_chunks", 50, 0, false},
    RepairCase{"torn_last_chunk", 50, 37, false},
    RepairCase{"side_file_lost", 45, 12, true},
    RepairCase{"before_the_first_block", 7, 0, false}),
    [](const ::testing::TestParamInfo<RepairCase> &i) { return std::string(i.param.name); });

TEST_F(AviFile, ConcurrentVideoAndAudioWritersInterleaveWholeChunks)
{
    avi_file_context *ctx = avi_write_open(path().c_str());
    ASSERT_NE(ctx, nullptr);
    // JPEG, because it makes nothing wait for a key frame: whichever thread comes first, all 800
    // units must be written.
    avi_set_video_info(ctx, 25, 320, 240, "JPEG");
    avi_set_audio_info(ctx, 1, 8000, 6);
    ASSERT_EQ(avi_update_header(ctx), 0);
    auto writer = [ctx](bool video) {
        for (int i = 0; i < 400; i++) {
            // Lengths of 101 to 107 and 40 to 42 mix odd and even, so padding is exercised too,
            // and the fill byte tells which thread a unit came from.
            Bytes unit(video ? 101 + i % 7 : 40 + i % 3, (uint8_t)(video ? 0x11 : 0x22));
            if (video)
                avi_write_video(ctx, unit.data(), (int)unit.size(), i % 10 == 0);
            else
                avi_write_audio(ctx, unit.data(), (int)unit.size());
        }
    };
    std::thread v(writer, true), a(writer, false);
    // Both threads must be done before the close, which ends the context they write to.
    v.join();
    a.join();
    avi_write_close(ctx);
    expect_finished_layout(path(), 0, true, true);
    AviLayout avi = read_avi(path());
    ASSERT_EQ(avi.chunks.size(), 800u);
    Bytes f = read_file(path());
    for (const AviChunk &c : avi.chunks) {
        // A single byte of the other value would show that two writes had run into each other.
        uint8_t want = c.id == "00dc" ? 0x11 : 0x22;
        for (uint32_t k = 0; k < c.size; k++)
            ASSERT_EQ(f[c.offset + 8 + k], want) << c.offset;
    }
}

} // namespace
