/* Video decoding of real ffmpeg-made H.264, H.265 and MPEG-4 Part 2 streams,
 * fed unit by unit as the SRT client delivers them. */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "decode_test_util.h"
#include "media_codec.h"
#include "video_decoder.h"

namespace {

/* The 75% colour bars of the test picture, top two thirds, 92 pixels each. */
const Yuv kBars[7] = {
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
    {84, 184, 198},  {65, 100, 212}, {35, 212, 114},
};
const int kBarY = 60;
const int kColourTolerance = 12;

/* The white 40x40 box lies on y = 300..339, over the bottom band that
 * starts at y = 270; the band's own white patch covers x = 116..231. */
const int kBoxRow = 320;
const int kAboveBoxRow = 285;

enum StreamKind { KIND_H264, KIND_H265, KIND_M4V };

struct VideoCase {
    const char *name;
    const char *file;
    StreamKind kind;
    int codec;          /* VIDEO_CODEC_* */
    double frameRate;   /* expected from the stream headers, 0 = not carried */
};

std::vector<Unit> unitsOf(const VideoCase &c)
{
    std::vector<uint8_t> es = readMedia(c.file);
    return c.kind == KIND_M4V ? splitM4v(es) : splitAnnexB(es, c.kind == KIND_H265);
}

int pictureCount(const std::vector<Unit> &units, StreamKind kind)
{
    if (kind == KIND_M4V) {
        return (int)units.size();
    }
    int n = 0;
    for (const Unit &u : units) {
        size_t h = u.data[2] == 1 ? 3 : 4;
        int type = kind == KIND_H265 ? (u.data[h] >> 1) & 0x3F : u.data[h] & 0x1F;
        n += kind == KIND_H265 ? type < 32 : (type == 1 || type == 5);
    }
    return n;
}

/* Everything the tests want to know about the delivered pictures, gathered
 * inside the callback while each frame is still valid. */
struct Pictures {
    int count = 0;
    int badSize = 0;
    int badFormat = 0;
    std::vector<int64_t> pts;
    Yuv bars[7] = {};
    int boxColumns[2] = {0, 0};       /* frames 0 and 100 */
    std::vector<AVFrame *> kept;      /* own references, as the player queues them */
    std::vector<uint64_t> keptSums;

    ~Pictures()
    {
        for (AVFrame *f : kept) {
            av_frame_free(&f);
        }
    }
};

bool isWhite(const Yuv &c)
{
    return c.y > 200 && abs(c.u - 128) < 20 && abs(c.v - 128) < 20;
}

/* Columns where the box stands out: white inside it, not white above it,
 * outside the band's white patch. A whole box shows 36 to 40 of them
 * (fewer where it overlaps the patch). */
int boxColumns(const AVFrame *f)
{
    int n = 0;
    for (int x = 0; x < 640; x += 1) {
        if (x >= 116 && x < 232) {
            continue;
        }
        n += isWhite(sampleYuv(f, x, kBoxRow)) && !isWhite(sampleYuv(f, x, kAboveBoxRow));
    }
    return n;
}

bool isBox(int columns)
{
    return columns >= 30 && columns <= 42;
}

void onPicture(AVFrame *f, void *user)
{
    Pictures *p = (Pictures *)user;
    int index = p->count++;
    p->pts.push_back(f->pts);
    if (f->width != 640 || f->height != 360) {
        p->badSize++;
        return;
    }
    if (f->format != AV_PIX_FMT_YUV420P) {
        p->badFormat++;
        return;
    }
    if (index == 0) {
        for (int i = 0; i < 7; i++) {
            p->bars[i] = sampleYuv(f, 46 + 92 * i, kBarY);
        }
    }
    if (index == 0 || index == 100) {
        p->boxColumns[index / 100] = boxColumns(f);
    }
    if (index % 25 == 0) {
        p->kept.push_back(av_frame_clone(f));
        p->keptSums.push_back(frameChecksum(f));
    }
}

class VideoDecodeTest : public ::testing::TestWithParam<VideoCase>
{
};

TEST_P(VideoDecodeTest, DecodesEveryPictureWithColoursAndTimestamps)
{
    const VideoCase &c = GetParam();
    std::vector<Unit> units = unitsOf(c);
    ASSERT_GT(units.size(), 200u) << c.file;
    int expected = pictureCount(units, c.kind);
    EXPECT_EQ(expected, 250);

    CVideoDecoder dec;
    ASSERT_TRUE(dec.init(c.codec, nullptr, 0, HW_DECODING_DISABLE));
    Pictures pics;
    dec.setCallback(onPicture, &pics);
    /* libavcodec's H.264 decoder answers a unit of parameter sets alone
     * with an error although it takes them in; only pictures must succeed. */
    int failed = 0;
    for (const Unit &u : units) {
        bool ok = decodeExact(dec, u);
        failed += !ok && pictureCount({u}, c.kind) > 0;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(dec.getWidth(), 640);
    EXPECT_EQ(dec.getHeight(), 360);
    if (c.frameRate > 0) {
        EXPECT_DOUBLE_EQ(dec.getFrameRate(), c.frameRate);
    }
    dec.flush();

    /* Low delay and no B-frames: one picture per unit, in order, with the
     * unit's pts handed back. */
    EXPECT_EQ(pics.count, expected);
    EXPECT_EQ(pics.badSize, 0);
    EXPECT_EQ(pics.badFormat, 0);
    for (size_t i = 0; i < pics.pts.size(); i++) {
        ASSERT_EQ(pics.pts[i], (int64_t)i * 40000) << "picture " << i;
    }
    for (int i = 0; i < 7; i++) {
        EXPECT_NEAR(pics.bars[i].y, kBars[i].y, kColourTolerance) << "bar " << i;
        EXPECT_NEAR(pics.bars[i].u, kBars[i].u, kColourTolerance) << "bar " << i;
        EXPECT_NEAR(pics.bars[i].v, kBars[i].v, kColourTolerance) << "bar " << i;
    }
    EXPECT_TRUE(isBox(pics.boxColumns[0])) << pics.boxColumns[0] << " box columns at picture 0";
    EXPECT_TRUE(isBox(pics.boxColumns[1])) << pics.boxColumns[1] << " box columns at picture 100";

    /* References taken in the callback outlive the decoder untouched. */
    dec.uninit();
    for (size_t i = 0; i < pics.kept.size(); i++) {
        ASSERT_NE(pics.kept[i], nullptr);
        EXPECT_EQ(frameChecksum(pics.kept[i]), pics.keptSums[i]) << "kept picture " << i;
    }
}

/* Parameter sets given as extradata give the picture size before any
 * picture is decoded, and decoding proceeds as usual. */
TEST_P(VideoDecodeTest, ExtradataPresetsPictureSize)
{
    const VideoCase &c = GetParam();
    std::vector<Unit> units = unitsOf(c);
    ASSERT_FALSE(units.empty());
    std::vector<uint8_t> extra;
    if (c.kind == KIND_M4V) {
        /* The headers in front of the first picture. */
        const std::vector<uint8_t> &first = units[0].data;
        for (size_t i = 4; i + 4 <= first.size(); i++) {
            if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && first[i + 3] == 0xB6) {
                extra.assign(first.begin(), first.begin() + i);
                break;
            }
        }
    } else {
        for (size_t i = 0; i < units.size() && pictureCount({units[i]}, c.kind) == 0; i++) {
            extra.insert(extra.end(), units[i].data.begin(), units[i].data.end());
        }
    }
    ASSERT_FALSE(extra.empty());

    CVideoDecoder dec;
    ASSERT_TRUE(dec.init(c.codec, extra.data(), (int)extra.size(), HW_DECODING_DISABLE));
    EXPECT_EQ(dec.getWidth(), 640);
    EXPECT_EQ(dec.getHeight(), 360);
    Pictures pics;
    dec.setCallback(onPicture, &pics);
    for (const Unit &u : units) {
        dec.decode((uint8_t *)u.data.data(), (int)u.data.size(), u.pts);
    }
    dec.flush();
    EXPECT_EQ(pics.count, pictureCount(units, c.kind));
    EXPECT_EQ(pics.badFormat + pics.badSize, 0);
}

/* Cut units, random bytes and random bytes behind a start code with a real
 * unit header never crash the decoder, and a clean stream afterwards
 * decodes again. */
TEST_P(VideoDecodeTest, SurvivesTruncatedAndGarbageUnits)
{
    const VideoCase &c = GetParam();
    std::vector<Unit> units = unitsOf(c);
    ASSERT_GT(units.size(), 100u);

    CVideoDecoder dec;
    ASSERT_TRUE(dec.init(c.codec, nullptr, 0, HW_DECODING_DISABLE));
    Pictures junk;
    dec.setCallback(onPicture, &junk);

    EXPECT_FALSE(dec.decode(nullptr, 100, 0));
    EXPECT_FALSE(dec.decode(units[0].data.data(), 0, 0));
    EXPECT_FALSE(dec.decode(units[0].data.data(), -5, 0));

    std::mt19937 rng(1234);
    const uint8_t headers[] = {0x65, 0x67, 0x68, 0x41, 0x40, 0x42, 0x44, 0x26, 0x02, 0xB6, 0x20};
    for (size_t i = 0; i < units.size(); i++) {
        std::vector<uint8_t> bad = units[i].data;
        bad.resize(1 + rng() % bad.size());
        if (i % 3 == 1 && bad.size() > 8) {
            /* Flip bytes in the body but keep the start code and header. */
            for (int k = 0; k < 8; k++) {
                bad[5 + rng() % (bad.size() - 5)] ^= (uint8_t)(1 + rng() % 255);
            }
        }
        dec.decode(bad.data(), (int)bad.size(), units[i].pts);
        if (i % 5 == 0) {
            std::vector<uint8_t> noise(1 + rng() % 4000);
            for (uint8_t &b : noise) {
                b = (uint8_t)rng();
            }
            if (i % 10 == 0 && noise.size() > 5) {
                noise[0] = noise[1] = noise[2] = 0;
                noise[3] = 1;
                noise[4] = headers[rng() % sizeof(headers)];
            }
            dec.decode(noise.data(), (int)noise.size(), units[i].pts);
        }
    }

    Pictures clean;
    dec.setCallback(onPicture, &clean);
    for (const Unit &u : units) {
        dec.decode((uint8_t *)u.data.data(), (int)u.data.size(), u.pts);
    }
    dec.flush();
    EXPECT_GE(clean.count, pictureCount(units, c.kind) - 1);
    EXPECT_TRUE(isBox(clean.boxColumns[1])) << clean.boxColumns[1] << " box columns, clean pass";
}

void PrintTo(const VideoCase &c, std::ostream *os)
{
    *os << c.name;
}

const VideoCase kVideoCases[] = {
    {"h264", "h264.h264", KIND_H264, VIDEO_CODEC_H264, 25.0},
    {"h265", "h265.hevc", KIND_H265, VIDEO_CODEC_H265, 25.0},
    {"mpeg4", "mpeg4.m4v", KIND_M4V, VIDEO_CODEC_MP4, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecodeTest, ::testing::ValuesIn(kVideoCases),
                         [](const ::testing::TestParamInfo<VideoCase> &info) { return info.param.name; });

TEST(VideoDecoder, RefusesUnknownCodecsAndDecodeBeforeInit)
{
    std::vector<uint8_t> unit = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    {
        CVideoDecoder dec;
        EXPECT_FALSE(dec.decode(unit.data(), (int)unit.size(), 0));
        EXPECT_EQ(dec.getWidth(), 0);
        EXPECT_EQ(dec.getFrameRate(), 0.0);
    }
    const int badIds[] = {VIDEO_CODEC_NONE, 5, -1, 1000};
    for (int id : badIds) {
        LogCapture log;
        CVideoDecoder dec;
        EXPECT_FALSE(dec.init(id, nullptr, 0, HW_DECODING_DISABLE)) << id;
        EXPECT_NE(log.stop().find("[ERROR] init, m_pCodec is NULL\r\n"), std::string::npos) << id;
        EXPECT_FALSE(dec.decode(unit.data(), (int)unit.size(), 0));
        dec.uninit();
    }
    CVideoDecoder dec;
    EXPECT_FALSE(dec.init(AV_CODEC_ID_NONE, nullptr, 0, HW_DECODING_DISABLE));
}

} // namespace
