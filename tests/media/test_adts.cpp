// ADTS frames: the layout of channel configuration 0 read from the program
// config element of ffmpeg's encoder, against the configuration ffmpeg
// itself builds from the same frame, and frames that hold none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include <stdlib.h>

#include "adts.h"
#include "media_test_util.h"

namespace {

// The audio extra data ffmpeg makes of an ADTS file (aac_adtstoasc), from
// ffprobe's hex dump.
Bytes ffmpegConfig(const std::string &adts)
{
    int status = -1;
    const std::string mp4 = adts + ".config.mp4";
    run_command("ffmpeg -v error -nostdin -y -i '" + adts + "' -c copy -bsf:a aac_adtstoasc -f mp4 '" +
                    mp4 + "'",
                &status, false);
    if (status != 0)
        return {};
    std::istringstream dump(run_command("ffprobe -v error -show_streams -show_data '" + mp4 + "'",
                                        &status, false));
    Bytes out;
    std::string line;
    bool in = false;
    while (std::getline(dump, line)) {
        if (line == "extradata=") {
            in = true;
            continue;
        }
        if (!in)
            continue;
        if (line.size() < 10 || line[8] != ':')
            break;
        // "00000000: 1180 04c8 ..." then the text column.
        std::istringstream hex(line.substr(10, 40));
        std::string group;
        while (hex >> group)
            for (size_t i = 0; i + 1 < group.size(); i += 2)
                out.push_back((uint8_t)std::stoi(group.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST(Adts, LayoutOfChannelConfigurationZero)
{
    const std::string path = unit_path("aac_51side.aac");
    const Bytes es = read_file(path);
    ASSERT_GT(es.size(), 1000u);
    const int first = adts_frame_length(es.data(), (int)es.size());
    ASSERT_GT(first, 7);

    AacPceLayout l;
    ASSERT_EQ(adts_pce_layout(es.data(), (int)es.size(), &l), 1);
    EXPECT_EQ(l.channels, 6);
    // ffmpeg keeps the element's comment (its version); the rest is equal.
    const Bytes theirs = ffmpegConfig(path);
    ASSERT_GE(theirs.size(), (size_t)l.config_len);
    EXPECT_EQ(Bytes(l.config, l.config + l.config_len - 1), Bytes(theirs.begin(), theirs.begin() + l.config_len - 1));
    EXPECT_EQ(l.config[l.config_len - 1], 0) << "the comment is left out";
    EXPECT_EQ(theirs.size() - l.config_len, (size_t)theirs[l.config_len - 1]);

    // The frame alone, cut anywhere inside, or the frames after it.
    EXPECT_EQ(adts_pce_layout(es.data(), first, &l), 1);
    for (int cut : {7, 9, 12, first - 1})
        EXPECT_EQ(adts_pce_layout(es.data(), cut, &l), 0) << cut;
    EXPECT_EQ(adts_pce_layout(es.data() + first, (int)es.size() - first, &l), 0);
}

TEST(Adts, NumberedLayoutsAndOtherBytes)
{
    const Bytes stereo = read_file(unit_path("aac_48k_stereo.aac"));
    ASSERT_GT(stereo.size(), 100u);
    AacPceLayout l;
    EXPECT_EQ(adts_pce_layout(stereo.data(), (int)stereo.size(), &l), 0);
    EXPECT_GT(adts_frame_length(stereo.data(), (int)stereo.size()), 7);
    EXPECT_EQ(adts_header_len(stereo.data(), (int)stereo.size()), 7);

    // MPEG audio (layer bits set) and a header cut short are no ADTS frames.
    const Bytes mpeg = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(adts_sync(mpeg.data(), (int)mpeg.size()), 0);
    EXPECT_EQ(adts_header_len(stereo.data(), 6), 0);
    EXPECT_EQ(adts_frame_length(stereo.data(), 100), 0) << "a frame longer than the bytes";
    EXPECT_EQ(adts_pce_layout(nullptr, 0, &l), 0);
}

// The header's fields, and the configuration it stands for against the one
// ffmpeg builds from the same file.
TEST(Adts, HeaderFieldsAndConfiguration)
{
    const struct {
        const char *file;
        int rate, channelConfig, channels;
    } cases[] = {
        {"aac_48k_stereo.aac", 48000, 2, 2},
        {"aac_44k_mono.aac", 44100, 1, 1},
        {"aac_51side.aac", 48000, 0, 0},
    };
    for (const auto &c : cases) {
        const std::string path = unit_path(c.file);
        const Bytes es = read_file(path);
        ASSERT_GT(es.size(), 100u) << c.file;
        AdtsHeader h;
        ASSERT_EQ(adts_read_header(es.data(), (int)es.size(), &h), 1) << c.file;
        EXPECT_EQ(h.object_type, 2) << c.file << ": AAC LC";
        EXPECT_EQ(h.sample_rate, c.rate) << c.file;
        EXPECT_EQ(h.channel_config, c.channelConfig) << c.file;
        EXPECT_EQ(h.channels, c.channels) << c.file;
        EXPECT_EQ(h.frame_length, adts_frame_length(es.data(), (int)es.size())) << c.file;
        if (c.channelConfig != 0) {
            uint8_t config[2];
            ASSERT_EQ(adts_header_config(&h, config), 2);
            EXPECT_EQ(Bytes(config, config + 2), ffmpegConfig(path)) << c.file;
        }
        // A header cut short, or with a reserved sampling rate, is none.
        EXPECT_EQ(adts_read_header(es.data(), 6, &h), 0) << c.file;
        Bytes reserved(es.begin(), es.begin() + 7);
        reserved[2] = (uint8_t)(reserved[2] | 0x3C);
        EXPECT_EQ(adts_read_header(reserved.data(), 7, &h), 0) << c.file;
    }
}

// Silence made in each numbered layout decodes, without a complaint of the
// decoder, to zeros in that many channels, 1024 samples a frame; layouts
// only a program config element states, and other bytes, have none.
TEST(Adts, SilentFrameOfEachLayoutDecodesToSilence)
{
    char dir[] = "/tmp/adts-silence-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const struct {
        const char *layout;
        int channels;
    } cases[] = {{"mono", 1}, {"stereo", 2}, {"3.0", 3}, {"4.0", 4}, {"5.0", 5}, {"5.1", 6}, {"7.1", 8}};
    const int kFrames = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string src = std::string(dir) + "/src.aac", out = std::string(dir) + "/silence.aac";
        int status = -1;
        run_command(std::string("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=700:sample_rate=44100 ") +
                        "-af aformat=channel_layouts=" + c.layout + " -c:a aac -t 0.2 -f adts '" + src + "'",
                    &status);
        ASSERT_EQ(status, 0);
        const Bytes es = read_file(src);
        uint8_t silent[ADTS_SILENT_FRAME_MAX];
        const int n = adts_silent_frame(es.data(), (int)es.size(), silent, (int)sizeof(silent));
        ASSERT_GT(n, 7);
        EXPECT_EQ(adts_frame_length(silent, n), n);
        EXPECT_EQ(adts_header_len(silent, n), 7);
        Bytes frames;
        for (int i = 0; i < kFrames; i++)
            frames.insert(frames.end(), silent, silent + n);
        FILE *f = fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(frames.data(), 1, frames.size(), f);
        fclose(f);
        EXPECT_EQ(probe(out, "a:0", "channels"), std::to_string(c.channels));
        const std::string pcm = std::string(dir) + "/silence.raw";
        const std::string errors = run_command("ffmpeg -v error -nostdin -y -i '" + out + "' -f s16le '" + pcm + "'",
                                               &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(errors, "");
        const Bytes samples = read_file(pcm);
        EXPECT_EQ(samples.size(), (size_t)kFrames * 1024 * c.channels * 2);
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), (long)samples.size()) << "not silent";
    }
    int status = -1;
    run_command(std::string("rm -rf '") + dir + "'", &status);

    uint8_t silent[ADTS_SILENT_FRAME_MAX];
    const Bytes side = read_file(unit_path("aac_51side.aac"));
    EXPECT_EQ(adts_silent_frame(side.data(), (int)side.size(), silent, (int)sizeof(silent)), 0)
        << "channel configuration 0";
    const Bytes stereo = read_file(unit_path("aac_48k_stereo.aac"));
    EXPECT_EQ(adts_silent_frame(stereo.data(), (int)stereo.size(), silent, 8), 0) << "no room";
    EXPECT_EQ(adts_silent_frame(stereo.data(), 6, silent, (int)sizeof(silent)), 0) << "a header cut short";
    EXPECT_EQ(adts_silent_frame(nullptr, 0, silent, (int)sizeof(silent)), 0);
}

} // namespace
