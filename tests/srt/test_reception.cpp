// What real encoders and multiplexers send, from the transport stream to
// decoded pictures and sound: the demultiplexer fed in pieces cut anywhere,
// the client's program and track choice and its access units, and the
// decoders behind them, and callers that join a stream while it runs.
// Streams are made by ffmpeg (make-reception-media).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "audio_decoder.h"
#include "media_codec.h"
#include "srt_cln.h"
#include "srt_event_sink.h"
#include "ts_parser.h"
#include "video_decoder.h"

namespace {

using srt_test::Bytes;
using srt_test::Sink;

Bytes readMedia(const std::string &name)
{
    std::ifstream in(std::string(RECEPTION_MEDIA_DIR) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pictures ffprobe decodes from the file's first video stream.
int probePictures(const std::string &name)
{
    const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" +
                            std::string(RECEPTION_MEDIA_DIR) + "/" + name + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[64] = {0};
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    pclose(p);
    return n ? atoi(buf) : -1;
}

int forward(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts, void *user)
{
    return static_cast<CSrtClient *>(user)->srt_payload_cb(payload, length, stream, pts);
}

// The client's units, decoded as the player decodes them.
struct Decoded {
    std::vector<int64_t> videoPts;
    std::map<int64_t, uint64_t> pictures;   // pts -> hash of the luma plane
    int audioChannels = 0;
    int audioFormat = -1;
    std::vector<int16_t> mix;    // the decoded sound, its channels added up
    CVideoDecoder video;
    CAudioDecoder audio;
    bool videoOpen = false, audioOpen = false;

    static void onVideo(AVFrame *f, void *u)
    {
        auto *d = static_cast<Decoded *>(u);
        d->videoPts.push_back(f->pts);
        uint64_t h = 1469598103934665603ull;
        for (int y = 0; f->data[0] && y < f->height; y++)
            for (int x = 0; x < f->width; x++)
                h = (h ^ f->data[0][y * f->linesize[0] + x]) * 1099511628211ull;
        d->pictures[f->pts] = h;
    }
    static void onAudio(AVFrame *f, void *u)
    {
        auto *d = static_cast<Decoded *>(u);
        d->audioChannels = f->ch_layout.nb_channels;
        d->audioFormat = f->format;
        const int16_t *s = reinterpret_cast<const int16_t *>(f->data[0]);
        for (int i = 0; i < f->nb_samples; i++) {
            int sum = 0;
            for (int c = 0; c < d->audioChannels; c++)
                sum += s[i * d->audioChannels + c];
            d->mix.push_back(int16_t(std::max(-32768, std::min(32767, sum))));
        }
    }
};

// Amplitude of the component at freq (Goertzel).
double amplitudeAt(const std::vector<int16_t> &x, double freq, int rate)
{
    double w = 2 * M_PI * freq / rate, coeff = 2 * cos(w), s1 = 0, s2 = 0;
    for (int16_t v : x) {
        double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return x.empty() ? 0 : 2 * sqrt(power > 0 ? power : 0) / x.size();
}

struct Session {
    Sink sink;
    CSrtClient client;
    Decoded dec;
    int units = 0;
    int firstPictureUnit = -1;   // units decoded when the first picture came out
};

// Feeds the file from byte `from` on (0: the whole file; elsewhere as a
// caller that joins the running stream there) in pieces of random length
// (1 to 1500 bytes) and decodes every unit the client hands on.
void play(Session &r, const std::string &file, unsigned seed, size_t from = 0)
{
    // The decoders sit behind the sink: every unit the client reports goes
    // through them once the stream is announced.
    r.sink.attach(r.client);
    Bytes ts = readMedia(file);
    ASSERT_GT(ts.size(), 10000u) << file;
    TSParser parser;
    ASSERT_EQ(ts_parser_init(&parser), 1);
    ts_parser_set_cb(&parser, forward, &r.client);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> len(1, 1500);
    size_t done = 0;
    for (size_t pos = from; pos < ts.size();) {
        size_t n = std::min(len(rng), ts.size() - pos);
        ts_parser_parse(&parser, ts.data() + pos, int(n));
        pos += n;
        std::vector<srt_test::Event> all;
        {
            std::lock_guard<std::mutex> lock(r.sink.mutex);
            all.assign(r.sink.events.begin() + long(done), r.sink.events.end());
            done = r.sink.events.size();
        }
        for (auto &e : all) {
            if (e.kind == 'n' && e.code == NOTIFY_VIDEO_READY && !r.dec.videoOpen) {
                ASSERT_TRUE(r.dec.video.init(r.client.m_nVideoCodec.load(), nullptr, 0, -1));
                r.dec.video.setCallback(&Decoded::onVideo, &r.dec);
                r.dec.videoOpen = true;
            } else if (e.kind == 'n' && e.code == NOTIFY_AUDIO_READY && !r.dec.audioOpen) {
                ASSERT_TRUE(r.dec.audio.init(r.client.m_nAudioCodec.load(), r.client.m_nSampleRate.load(),
                                             r.client.m_nChannels.load(), 0));
                r.dec.audio.setCallback(&Decoded::onAudio, &r.dec);
                r.dec.audioOpen = true;
            } else if (e.kind == 'v' && r.dec.videoOpen) {
                r.units++;
                r.dec.video.decode(e.data.data(), int(e.data.size()), int64_t(e.ts));
                if (r.firstPictureUnit < 0 && !r.dec.videoPts.empty())
                    r.firstPictureUnit = r.units;
            } else if (e.kind == 'a' && r.dec.audioOpen) {
                r.dec.audio.decode(e.data.data(), int(e.data.size()), int64_t(e.ts));
            }
        }
    }
    ts_parser_free(&parser);
    if (r.dec.videoOpen)
        r.dec.video.flush();
}

struct PictureCase {
    const char *file;
    int codec;
};

class Pictures : public ::testing::TestWithParam<PictureCase> {};

// One unit per picture, every picture decoded, in presentation order.
TEST_P(Pictures, DecodedFramesArePicturesSentInPresentationOrder)
{
    const PictureCase &c = GetParam();
    const int pictures = probePictures(c.file);
    ASSERT_GT(pictures, 50);
    Session r;
    play(r, c.file, 7);
    EXPECT_EQ(r.client.m_nVideoCodec, c.codec);
    // The last PES stays in the demultiplexer until a next one would begin.
    EXPECT_GE(r.units, pictures - 1);
    EXPECT_LE(r.units, pictures);
    EXPECT_EQ(int(r.dec.videoPts.size()), r.units);
    for (size_t i = 1; i < r.dec.videoPts.size(); i++)
        ASSERT_GT(r.dec.videoPts[i], r.dec.videoPts[i - 1]) << "frame " << i << " out of order";
}

INSTANTIATE_TEST_SUITE_P(Streams, Pictures, ::testing::Values(
    PictureCase{"h264_slices8.ts", VIDEO_CODEC_H264},
    PictureCase{"h265_slices4.ts", VIDEO_CODEC_H265},
    PictureCase{"h264_bf3.ts", VIDEO_CODEC_H264},
    PictureCase{"mpeg4_bf2.ts", VIDEO_CODEC_MP4},
    PictureCase{"m2ts.ts", VIDEO_CODEC_H264}),
    [](const ::testing::TestParamInfo<PictureCase> &i) {
        std::string n = i.param.file;
        return n.substr(0, n.find('.'));
    });

struct TrackCase {
    const char *name;
    const char *file;
    const char *options;   // address query, "" for none
    double toneHz;         // the tone the played audio track carries
    double otherHz;        // the tone of a track that must not play (0: none)
    int channels;
};

class Tracks : public ::testing::TestWithParam<TrackCase> {};

// One program, one video and one audio track: the sound is the chosen
// track's alone, at its own channel count.
TEST_P(Tracks, OneProgramOneVideoOneAudio)
{
    const TrackCase &c = GetParam();
    Session r;
    if (c.options[0]) {
        // The options come with an address; this one fails at once.
        const std::string url = std::string("srt://cam..invalid:9000?") + c.options;
        r.sink.attach(r.client);
        ASSERT_EQ(r.client.srt_start(url.c_str(), nullptr, nullptr), 1);
        ASSERT_TRUE(r.sink.waitNotify(NOTIFY_CONNECT_FAILED, 15000));
        r.client.srt_close();
        std::lock_guard<std::mutex> lock(r.sink.mutex);
        r.sink.events.clear();
    }
    const int pictures = probePictures(c.file);
    play(r, c.file, 11);
    EXPECT_EQ(r.sink.notifies(), (std::vector<int>{NOTIFY_VIDEO_READY, NOTIFY_AUDIO_READY}));
    EXPECT_GE(r.units, pictures - 1) << "pictures of another program mixed in or lost";
    EXPECT_LE(r.units, pictures);
    EXPECT_EQ(int(r.dec.videoPts.size()), r.units);
    EXPECT_EQ(r.client.m_nChannels, c.channels);
    EXPECT_EQ(r.dec.audioChannels, c.channels);
    EXPECT_EQ(r.dec.audioFormat, AV_SAMPLE_FMT_S16);
    ASSERT_GT(r.dec.mix.size(), 48000u);
    const double tone = amplitudeAt(r.dec.mix, c.toneHz, r.client.m_nSampleRate);
    EXPECT_GT(tone, 1000) << "the chosen track does not play";
    if (c.otherHz > 0) {
        EXPECT_LT(amplitudeAt(r.dec.mix, c.otherHz, r.client.m_nSampleRate), tone / 20)
            << "another track plays too";
    }

    // The media information lists every stream, the two played ones marked.
    SrtTrack tracks[SRT_MAX_TRACKS];
    const int n = r.client.get_tracks(tracks, SRT_MAX_TRACKS);
    const int program = std::string(c.options) == "program=2" ? 2 : 1;
    int played = 0, listed = 0;
    for (int i = 0; i < n; i++) {
        listed += tracks[i].name[0] != 0;
        if (!tracks[i].played)
            continue;
        played++;
        EXPECT_EQ(tracks[i].program_number, program) << tracks[i].name;
    }
    EXPECT_EQ(played, 2);
    EXPECT_EQ(listed, n);
    EXPECT_EQ(n, std::string(c.file) == "two_programs.ts" ? 4 : std::string(c.file) == "two_audio.ts" ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, Tracks, ::testing::Values(
    TrackCase{"two_audio_tracks", "two_audio.ts", "", 1000, 440, 2},
    TrackCase{"first_program", "two_programs.ts", "", 1000, 440, 2},
    TrackCase{"program_option", "two_programs.ts", "program=2", 440, 1000, 2},
    TrackCase{"aac_3_0", "aac_3.0.ts", "", 1000, 0, 3},
    TrackCase{"aac_5_1", "aac_5.1.ts", "", 1000, 0, 6},
    TrackCase{"aac_7_1", "aac_7.1.ts", "", 1000, 0, 8},
    // Channel configuration 0: the layout comes from the first frame's
    // program config element.
    TrackCase{"aac_5_1_side", "aac_5.1side.ts", "", 1000, 0, 6}),
    [](const ::testing::TestParamInfo<TrackCase> &i) { return std::string(i.param.name); });

TEST(Reception, UnsupportedAudioIsNamedAndThePicturePlaysOn)
{
    Session r;
    play(r, "mp2.ts", 3);
    // Either may come first: audio PES go as soon as they are complete.
    std::vector<int> codes = r.sink.notifies();
    std::sort(codes.begin(), codes.end());
    std::vector<int> want{NOTIFY_VIDEO_READY, NOTIFY_AUDIO_UNSUPPORTED};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(codes, want);
    char name[16];
    r.client.get_unsupported_audio(name, sizeof(name));
    EXPECT_STREQ(name, "MP2");
    SrtTrack tracks[SRT_MAX_TRACKS];
    ASSERT_EQ(r.client.get_tracks(tracks, SRT_MAX_TRACKS), 2);
    EXPECT_STREQ(tracks[1].name, "MP2");
    EXPECT_EQ(tracks[0].played, 1);
    EXPECT_EQ(tracks[1].played, 0);
    EXPECT_TRUE(r.sink.of('a').empty());
    EXPECT_GE(r.units, probePictures("mp2.ts") - 1);
    EXPECT_EQ(int(r.dec.videoPts.size()), r.units);
}

TEST(Reception, ProgramThatIsNotThereSilencesEverything)
{
    Session r;
    r.sink.attach(r.client);
    ASSERT_EQ(r.client.srt_start("srt://cam..invalid:9000?program=7", nullptr, nullptr), 1);
    ASSERT_TRUE(r.sink.waitNotify(NOTIFY_CONNECT_FAILED, 15000));
    r.client.srt_close();
    {
        std::lock_guard<std::mutex> lock(r.sink.mutex);
        r.sink.events.clear();
    }
    play(r, "two_programs.ts", 5);
    EXPECT_TRUE(r.sink.notifies().empty());
    EXPECT_EQ(r.units, 0);
}

// Joined after the first frame, a stream whose layout only that frame gave
// says why it has no sound, and its picture plays on.
TEST(Reception, AacLayoutNeverSeenIsNamedAndThePicturePlaysOn)
{
    Session r;
    play(r, "aac_5.1side.ts", 13, readMedia("aac_5.1side.ts").size() / 3);
    // In either order: joined, the sound may come before the first picture.
    std::vector<int> notifies = r.sink.notifies();
    std::sort(notifies.begin(), notifies.end());
    EXPECT_EQ(notifies, (std::vector<int>{NOTIFY_VIDEO_READY, NOTIFY_AUDIO_UNSUPPORTED}));
    char name[16];
    r.client.get_unsupported_audio(name, sizeof(name));
    EXPECT_STREQ(name, "AAC (PCE)");
    EXPECT_EQ(r.client.m_nAudioCodec, AUDIO_CODEC_NONE);
    EXPECT_TRUE(r.sink.of('a').empty());
    // Every picture from the first key frame on.
    ASSERT_GE(r.firstPictureUnit, 1);
    EXPECT_GT(r.units, 25);
    EXPECT_EQ(int(r.dec.videoPts.size()), r.units - r.firstPictureUnit + 1);
}

// A caller that joins a stream sending its IDR only once (or rarely) gets
// pictures within about one period of the encoder's start marks, and a
// period after the first one they are exactly the pictures of the whole
// stream.
struct JoinCase {
    const char *file;
    int period;   // pictures between two places to start from
    bool exact;   // the encoder's refresh restores the exact pictures
};

class Join : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Join, PicturesWithinOnePeriodAndExactAfterTheNext)
{
    const JoinCase &c = GetParam();
    Session whole;
    play(whole, c.file, 5);
    ASSERT_GT(whole.dec.pictures.size(), size_t(5 * c.period));

    Session r;
    const size_t size = readMedia(c.file).size();
    // Joined 40 % in, mid-packet: the demultiplexer finds its way in.
    play(r, c.file, 9, size * 2 / 5 + 77);
    ASSERT_GE(r.firstPictureUnit, 1) << "no picture";
    // Reordering holds a few pictures back in the decoder.
    EXPECT_LE(r.firstPictureUnit, c.period + 4);
    if (!c.exact)
        return;
    int compared = 0;
    for (auto it = r.dec.pictures.begin(); it != r.dec.pictures.end(); ++it) {
        if (std::distance(r.dec.pictures.begin(), it) < c.period)
            continue;
        ASSERT_EQ(whole.dec.pictures.count(it->first), 1u) << it->first;
        EXPECT_EQ(it->second, whole.dec.pictures[it->first]) << "picture at " << it->first;
        compared++;
    }
    EXPECT_GE(compared, c.period);
}

INSTANTIATE_TEST_SUITE_P(Streams, Join, ::testing::Values(
    JoinCase{"h264_refresh.ts", 25, true},
    JoinCase{"h264_open_gop.ts", 25, true},
    JoinCase{"h265_open_gop.ts", 25, true},
    // x265 (3.5) refreshes without a recovery point message and without
    // keeping its motion inside what was refreshed: a caller that joins
    // sees pictures from its repeated parameter sets on, never exact ones.
    JoinCase{"h265_refresh.ts", 25, false}),
    [](const ::testing::TestParamInfo<JoinCase> &i) {
        std::string n = i.param.file;
        return n.substr(0, n.find('.'));
    });

} // namespace
