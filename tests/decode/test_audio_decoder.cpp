/* Audio decoding of real ffmpeg-made AAC, G.711 and G.726 streams: every
 * delivered frame is signed 16-bit interleaved at the stream's rate and
 * channel count, and carries the tone that was encoded. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "audio_decoder.h"
#include "decode_test_util.h"
#include "media_codec.h"

namespace {

enum SplitKind { SPLIT_ADTS, SPLIT_FIXED };

struct AudioCase {
    const char *name;
    const char *file;
    SplitKind split;
    size_t chunk;      /* bytes per unit for SPLIT_FIXED */
    size_t group;      /* ADTS frames per unit, as in one PES payload */
    int codec;         /* AUDIO_CODEC_* */
    int rate;
    int channels;
    int bits;          /* bits per coded sample, G.726 only */
    int samples;       /* per delivered frame */
    double seconds;    /* length of the encoded tone */
    int toneHz;        /* 0: not measured */
};

/* What the tests check, gathered while each frame is valid. */
struct Sound {
    int frames = 0;
    int badFormat = 0;
    int badSamples = 0;
    long totalSamples = 0;
    int peak = 0;
    int channelMismatch = 0;
    long crossings = 0;
    long measured = 0;  /* samples over which crossings were counted */
    int last = 0;
    int expectRate = 0, expectChannels = 0, expectSamples = 0;
    std::vector<int64_t> pts;
    std::vector<AVFrame *> kept;
    std::vector<uint64_t> keptSums;

    ~Sound()
    {
        for (AVFrame *f : kept) {
            av_frame_free(&f);
        }
    }
};

void onSound(AVFrame *f, void *user)
{
    Sound *s = (Sound *)user;
    s->frames++;
    s->pts.push_back(f->pts);
    if (f->format != AV_SAMPLE_FMT_S16 || f->sample_rate != s->expectRate ||
        f->ch_layout.nb_channels != s->expectChannels) {
        s->badFormat++;
        return;
    }
    if (f->nb_samples != s->expectSamples) {
        s->badSamples++;
    }
    s->totalSamples += f->nb_samples;
    const int16_t *pcm = (const int16_t *)f->data[0];
    int ch = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; i++) {
        int v = pcm[i * ch];
        s->peak = abs(v) > s->peak ? abs(v) : s->peak;
        for (int c = 1; c < ch; c++) {
            /* The tone is the same on every channel: planar data read as
             * interleaved would not be. */
            s->channelMismatch += abs(pcm[i * ch + c] - v) > 64;
        }
        /* Skip the first frames, where the decoders ramp in. */
        if (s->frames > 2) {
            s->crossings += (s->last < 0 && v >= 0) || (s->last >= 0 && v < 0);
            s->measured++;
        }
        s->last = v;
    }
    if (s->frames % 20 == 1) {
        s->kept.push_back(av_frame_clone(f));
        s->keptSums.push_back(frameChecksum(f));
    }
}

std::vector<Unit> unitsOf(const AudioCase &c, size_t *frames)
{
    std::vector<uint8_t> es = readMedia(c.file);
    std::vector<Unit> units = c.split == SPLIT_ADTS ? splitAdts(es) : splitFixed(es, c.chunk);
    *frames = units.size();
    return c.group > 1 ? groupUnits(units, c.group) : units;
}

class AudioDecodeTest : public ::testing::TestWithParam<AudioCase>
{
};

TEST_P(AudioDecodeTest, DeliversInterleavedS16WithTheTone)
{
    const AudioCase &c = GetParam();
    size_t codedFrames = 0;
    std::vector<Unit> units = unitsOf(c, &codedFrames);
    ASSERT_GT(units.size(), 10u) << c.file;

    CAudioDecoder dec;
    ASSERT_TRUE(dec.init(c.codec, c.rate, c.channels, c.bits));
    Sound s;
    s.expectRate = c.rate;
    s.expectChannels = c.channels;
    s.expectSamples = c.samples;
    dec.setCallback(onSound, &s);
    int failed = 0;
    for (const Unit &u : units) {
        failed += !decodeExact(dec, u);
    }
    dec.flush();

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(s.frames, (int)codedFrames);
    EXPECT_EQ(s.badFormat, 0);
    EXPECT_EQ(s.badSamples, 0);
    EXPECT_NEAR((double)s.totalSamples, c.seconds * c.rate, 2.0 * c.samples);
    EXPECT_EQ(s.channelMismatch, 0);
    /* lavfi's sine has an amplitude of 1/8 of full scale; low-rate AAC
     * overshoots it by up to 6 dB. */
    EXPECT_GT(s.peak, 2000);
    EXPECT_LT(s.peak, 9000);
    if (c.toneHz > 0) {
        ASSERT_GT(s.measured, 0);
        double hz = s.crossings / 2.0 / ((double)s.measured / c.rate);
        EXPECT_NEAR(hz, c.toneHz, c.toneHz * 0.02);
    }
    if (c.group == 1) {
        for (size_t i = 0; i < s.pts.size() && i < units.size(); i++) {
            ASSERT_EQ(s.pts[i], units[i].pts) << "frame " << i;
        }
    }

    /* Kept references still hold their samples after later frames were
     * converted and the decoder is gone. */
    dec.uninit();
    ASSERT_FALSE(s.kept.empty());
    for (size_t i = 0; i < s.kept.size(); i++) {
        ASSERT_NE(s.kept[i], nullptr);
        EXPECT_EQ(frameChecksum(s.kept[i]), s.keptSums[i]) << "kept frame " << i;
    }
}

/* Cut frames, flipped bits and random bytes never crash the decoder; a
 * clean stream afterwards decodes in full. */
TEST_P(AudioDecodeTest, SurvivesTruncatedAndGarbageUnits)
{
    const AudioCase &c = GetParam();
    size_t codedFrames = 0;
    std::vector<Unit> units = unitsOf(c, &codedFrames);
    ASSERT_GT(units.size(), 10u);

    CAudioDecoder dec;
    ASSERT_TRUE(dec.init(c.codec, c.rate, c.channels, c.bits));
    Sound junk;
    junk.expectRate = c.rate;
    junk.expectChannels = c.channels;
    dec.setCallback(onSound, &junk);
    EXPECT_FALSE(dec.decode(nullptr, 10, 0));
    EXPECT_FALSE(dec.decode(units[0].data.data(), 0, 0));

    std::mt19937 rng(99);
    for (size_t i = 0; i < units.size(); i++) {
        std::vector<uint8_t> bad = units[i].data;
        bad.resize(1 + rng() % bad.size());
        if (i % 2 == 1) {
            for (int k = 0; k < 6; k++) {
                bad[rng() % bad.size()] ^= (uint8_t)(1 + rng() % 255);
            }
        }
        dec.decode(bad.data(), (int)bad.size(), units[i].pts);
        if (i % 4 == 0) {
            std::vector<uint8_t> noise(1 + rng() % 3000);
            for (uint8_t &b : noise) {
                b = (uint8_t)rng();
            }
            if (noise.size() > 2 && i % 8 == 0) {
                noise[0] = 0xFF;  /* looks like an ADTS sync word */
                noise[1] = 0xF1;
            }
            dec.decode(noise.data(), (int)noise.size(), units[i].pts);
        }
    }
    EXPECT_EQ(junk.badFormat, 0);

    Sound clean;
    clean.expectRate = c.rate;
    clean.expectChannels = c.channels;
    clean.expectSamples = c.samples;
    dec.setCallback(onSound, &clean);
    for (const Unit &u : units) {
        dec.decode((uint8_t *)u.data.data(), (int)u.data.size(), u.pts);
    }
    dec.flush();
    EXPECT_GE(clean.frames, (int)codedFrames - 1);
    EXPECT_EQ(clean.badFormat, 0);
}

void PrintTo(const AudioCase &c, std::ostream *os)
{
    *os << c.name;
}

const AudioCase kAudioCases[] = {
    {"aac_48k_stereo", "aac_48k_stereo.aac", SPLIT_ADTS, 0, 1, AUDIO_CODEC_AAC, 48000, 2, 0, 1024, 10.0, 1000},
    {"aac_48k_stereo_pes", "aac_48k_stereo.aac", SPLIT_ADTS, 0, 4, AUDIO_CODEC_AAC, 48000, 2, 0, 1024, 10.0,
     1000},
    {"aac_44k_mono", "aac_44k_mono.aac", SPLIT_ADTS, 0, 1, AUDIO_CODEC_AAC, 44100, 1, 0, 1024, 10.0, 440},
    /* Already signed 16-bit: handed on without conversion. */
    {"g711a", "tone_8k.alaw", SPLIT_FIXED, 160, 1, AUDIO_CODEC_G711A, 8000, 1, 0, 160, 2.0, 1000},
    {"g726_4bit", "tone_8k_32k.g726", SPLIT_FIXED, 80, 1, AUDIO_CODEC_G726, 8000, 1, 4, 160, 2.0, 1000},
};

INSTANTIATE_TEST_SUITE_P(Codecs, AudioDecodeTest, ::testing::ValuesIn(kAudioCases),
                         [](const ::testing::TestParamInfo<AudioCase> &info) { return info.param.name; });

/* Without a bit depth G.726 is read as 2 bits a sample: four samples a byte. */
TEST(AudioDecoder, G726DefaultsToTwoBitsPerSample)
{
    std::vector<Unit> units = splitFixed(readMedia("tone_8k_32k.g726"), 80);
    ASSERT_FALSE(units.empty());
    CAudioDecoder dec;
    ASSERT_TRUE(dec.init(AUDIO_CODEC_G726, 8000, 1, 0));
    Sound s;
    s.expectRate = 8000;
    s.expectChannels = 1;
    s.expectSamples = 320;
    dec.setCallback(onSound, &s);
    for (const Unit &u : units) {
        EXPECT_TRUE(dec.decode((uint8_t *)u.data.data(), (int)u.data.size(), u.pts));
    }
    EXPECT_EQ(s.frames, (int)units.size());
    EXPECT_EQ(s.badFormat + s.badSamples, 0);
}

/* Closing drains again after an explicit flush; that is no decoding error. */
TEST(AudioDecoder, DrainingTwiceLogsNoError)
{
    std::vector<Unit> units = splitAdts(readMedia("aac_48k_stereo.aac"));
    ASSERT_GT(units.size(), 5u);
    LogCapture log;
    {
        CAudioDecoder dec;
        ASSERT_TRUE(dec.init(AUDIO_CODEC_AAC, 48000, 2, 0));
        for (size_t i = 0; i < 5; i++) {
            EXPECT_TRUE(decodeExact(dec, units[i]));
        }
        dec.flush();
        dec.flush();
    }
    EXPECT_EQ(log.stop().find("[ERROR]"), std::string::npos);
}

TEST(AudioDecoder, RefusesUnknownCodecsAndDecodeBeforeInit)
{
    uint8_t unit[16] = {0xFF, 0xF1};
    {
        CAudioDecoder dec;
        EXPECT_FALSE(dec.decode(unit, sizeof(unit), 0));
        dec.render(nullptr);
    }
    const int badIds[] = {AUDIO_CODEC_NONE, 7, -1};
    for (int id : badIds) {
        LogCapture log;
        CAudioDecoder dec;
        EXPECT_FALSE(dec.init(id, 48000, 2, 0)) << id;
        EXPECT_NE(log.stop().find("[ERROR] init, m_pCodec is NULL\r\n"), std::string::npos) << id;
        EXPECT_FALSE(dec.decode(unit, sizeof(unit), 0));
    }
}

} // namespace
