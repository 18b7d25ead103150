/* Hardware decoding selectors on a machine without a usable device: every
 * selector falls back to software with its own messages, and the process
 * count of hardware decoders never moves off zero. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "avcodec_mutex.h"
#include "decode_test_util.h"
#include "media_codec.h"
#include "sys_os.h"
#include "video_decoder.h"

namespace {

unsigned hwCount()
{
    // The count is shared by all decoders in the process, so it is copied under the mutex that
    // guards it.
    sys_os_mutex_enter(g_hw_decoder_mutex);
    unsigned n = g_hw_decoder_nums;
    sys_os_mutex_leave(g_hw_decoder_mutex);
    return n;
}

// Lets a test pretend that hardware decoders are already open. The caller has to put the count
// back to zero, because other tests here assert that value.
void setHwCount(unsigned n)
{
    sys_os_mutex_enter(g_hw_decoder_mutex);
    g_hw_decoder_nums = n;
    sys_os_mutex_leave(g_hw_decoder_mutex);
}

// A frame raises software only if it also raised frames, so equal totals mean that each delivered
// frame passed the check in onFrame.
struct Counted {
    std::atomic<int> frames{0};
    std::atomic<int> software{0};
};

void onFrame(AVFrame *f, void *user)
{
    Counted *c = (Counted *)user;
    c->frames++;
    // The comparison adds 0 or 1. A frame in another format, such as NV12, or of another size
    // leaves software behind frames.
    c->software += f->format == AV_PIX_FMT_YUV420P && f->width == 640 && f->height == 360;
}

/* Decodes the first pictures of the test stream; the frames counted. */
int decodeSome(CVideoDecoder &dec, const std::vector<Unit> &units, size_t n, Counted *c)
{
    dec.setCallback(onFrame, c);
    // n counts units, not pictures, and parameter sets are units too, so callers expect somewhat
    // fewer frames than n. The result of decode is ignored because H.264 parameter sets sent alone
    // may be answered with an error.
    for (size_t i = 0; i < n && i < units.size(); i++) {
        dec.decode((uint8_t *)units[i].data.data(), (int)units[i].data.size(), units[i].pts);
    }
    return c->frames;
}

const std::vector<Unit> &h264Units()
{
    // Built on the first call and kept until the process ends, so the reference stays valid and
    // the file is read only once.
    static const std::vector<Unit> units = splitAnnexB(readMedia("h264.h264"), false);
    return units;
}

/* The device type name a selector asks for. */
std::string deviceName(int selector)
{
    switch (selector) {
    case HW_DECODING_VAAPI:
        return "vaapi";
    case HW_DECODING_OPENCL:
        return "opencl";
    case HW_DECODING_AUTO:
        // Finding the name shows only that libavutil knows the type, not that a device can be
        // opened. The choice mirrors the name expected in the decoder's messages.
        return av_hwdevice_find_type_by_name("vaapi") != AV_HWDEVICE_TYPE_NONE ? "vaapi" : "opencl";
    default:
        return "";
    }
}

bool h264Supports(AVHWDeviceType type)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    for (int i = 0;; i++) {
        const AVCodecHWConfig *cfg = avcodec_get_hw_config(codec, i);
        // The configuration list ends with a null entry, which is the only way out of the loop
        // without a match.
        if (cfg == nullptr) {
            return false;
        }
        // methods is a bit mask. Only configurations that work through a device context count, as
        // a codec may list the same device type for another method.
        if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && cfg->device_type == type) {
            return true;
        }
    }
}

bool contains(const std::string &log, const std::string &line)
{
    return log.find(line) != std::string::npos;
}

class HwSelectorTest : public ::testing::TestWithParam<int>
{
};

TEST_P(HwSelectorTest, FallsBackToSoftwareWithTheRightMessages)
{
    const int selector = GetParam();
    const std::string name = deviceName(selector);
    AVHWDeviceType type = av_hwdevice_find_type_by_name(name.c_str());
    // A device is probed only when the type exists and the H.264 decoder supports it. In the other
    // cases the fallback is certain, so the test can run on any machine.
    if (type != AV_HWDEVICE_TYPE_NONE && h264Supports(type)) {
        AVBufferRef *probe = nullptr;
        if (av_hwdevice_ctx_create(&probe, type, nullptr, nullptr, 0) >= 0) {
            av_buffer_unref(&probe);
            GTEST_SKIP() << "a " << name << " device is present: this test needs a machine without one";
        }
    }
    // The budget must be untouched here: with a spent one, init would use software without logging
    // the messages checked below.
    ASSERT_EQ(hwCount(), 0u);

    std::string log;
    Counted counted;
    {
        // Capture starts before the decoder exists, so messages from init are caught, and stop()
        // comes after uninit so that those from closing are caught too.
        LogCapture capture;
        CVideoDecoder dec;
        ASSERT_TRUE(dec.init(VIDEO_CODEC_H264, nullptr, 0, selector));
        // Checked right after init as well, so a failed hardware attempt cannot hold a share while
        // the decoder runs.
        EXPECT_EQ(hwCount(), 0u);
        EXPECT_GT(decodeSome(dec, h264Units(), 60, &counted), 50);
        dec.uninit();
        log = capture.stop();
    }
    EXPECT_EQ(counted.software, counted.frames);
    EXPECT_EQ(hwCount(), 0u);

    // With hardware disabled the attempt is not even made, so its name must not appear in the log.
    if (selector == HW_DECODING_DISABLE) {
        EXPECT_FALSE(contains(log, "hwDecoderInit")) << log;
        return;
    }
    EXPECT_TRUE(contains(log, "[WARN] init, hwDecoderInit failed\r\n")) << log;
    // The attempt can fail at three stages, each with its own message: the type is unknown to
    // libavutil, the codec does not support it, or the device cannot be created.
    if (type == AV_HWDEVICE_TYPE_NONE) {
        EXPECT_TRUE(contains(log, "[WARN] hwDecoderInit, hwdevice type " + name + " not support\r\n")) << log;
        // Passing AV_HWDEVICE_TYPE_NONE starts the iteration and getting it back ends it. Each
        // type libavutil knows must be listed in the log as an alternative.
        for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); t != AV_HWDEVICE_TYPE_NONE;
             t = av_hwdevice_iterate_types(t)) {
            EXPECT_TRUE(contains(log, std::string("[INFO] hwDecoderInit, ") + av_hwdevice_get_type_name(t) +
                                          "\r\n"))
                << av_hwdevice_get_type_name(t);
        }
    } else if (!h264Supports(type)) {
        EXPECT_TRUE(contains(log, "[WARN] hwDecoderInit, decoder h264 does not support device type " + name +
                                      "\r\n"))
            << log;
    } else {
        EXPECT_TRUE(contains(log, "[ERROR] hwDecoderInit, Failed to create specified HW device, type=" + name +
                                      "\r\n"))
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Selectors, HwSelectorTest, ::testing::Values(-1, 0, 3, 4, 1, 2, 99),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so -1 becomes "off" while 3 becomes "sel3".
                             return info.param < 0 ? std::string("off") : "sel" + std::to_string(info.param);
                         });

/* With the hardware budget spent, a further decoder quietly uses software
 * and takes no share of the budget, not even when it is released. */
TEST(HwBudget, FullBudgetMeansSilentSoftware)
{
    ASSERT_EQ(g_hw_decoder_max, 2u);
    // Filling the count by hand stands in for two open hardware decoders, so no device is needed.
    setHwCount(g_hw_decoder_max);
    std::string log;
    Counted counted;
    {
        LogCapture capture;
        CVideoDecoder dec;
        ASSERT_TRUE(dec.init(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_VAAPI));
        EXPECT_GT(decodeSome(dec, h264Units(), 30, &counted), 20);
        // A disabled selector must return 0 even with a null codec, and must log nothing, since
        // the log is searched for this name below.
        EXPECT_EQ(dec.hwDecoderInit(nullptr, HW_DECODING_DISABLE), 0);
        dec.uninit();
        log = capture.stop();
    }
    // A software decoder must not give back a share it never took: the count stays at 2 rather
    // than dropping to 1. It is then reset for the tests that follow.
    EXPECT_EQ(hwCount(), g_hw_decoder_max);
    setHwCount(0);
    EXPECT_FALSE(contains(log, "hwDecoderInit")) << log;
    EXPECT_EQ(counted.software, counted.frames);
}

/* Cells opening and closing at once, each with its own selector, leave the
 * count where it started and decode every stream. */
TEST(HwBudget, ConcurrentDecodersNeverLeakTheCount)
{
    const int selectors[] = {HW_DECODING_AUTO, HW_DECODING_VAAPI, HW_DECODING_OPENCL, HW_DECODING_DISABLE,
                             HW_DECODING_AUTO, 2};
    const std::vector<Unit> &units = h264Units();
    // Loading and checking the units here, before any thread starts, reports a missing stream once
    // instead of as a failure in each round.
    ASSERT_FALSE(units.empty());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int sel : selectors) {
        threads.emplace_back([sel, &units, &failures] {
            for (int round = 0; round < 3; round++) {
                Counted counted;
                // Declared after counted, so it is destroyed first in each round and the
                // callback's target outlives the decoder.
                CVideoDecoder dec;
                // A failed init short-circuits the rest, so nothing is decoded then. Threads only
                // tally failures, and the test asserts on the total after joining.
                if (!dec.init(VIDEO_CODEC_H264, nullptr, 0, sel) || decodeSome(dec, units, 30, &counted) < 20 ||
                    counted.software != counted.frames) {
                    failures++;
                }
            }
        });
    }
    // Joining first means that all 18 decoders, six threads with three rounds each, are gone
    // before the count is read.
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(hwCount(), 0u);
}

struct FormatCase {
    const char *name;
    std::vector<AVPixelFormat> offered;  /* without the closing AV_PIX_FMT_NONE */
    // AV_PIX_FMT_NONE means that the choice is expected to fail.
    AVPixelFormat chosen;
};

class HwFormatTest : public ::testing::TestWithParam<FormatCase>
{
};

/* libavcodec's offer is answered in the decoder's order of preference. */
TEST_P(HwFormatTest, ChoosesByPreference)
{
    const FormatCase &c = GetParam();
    std::vector<AVPixelFormat> list = c.offered;
    // libavcodec passes its offer as a list closed by AV_PIX_FMT_NONE, so the empty case holds
    // nothing but the terminator.
    list.push_back(AV_PIX_FMT_NONE);
    CVideoDecoder dec;
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    ASSERT_NE(ctx, nullptr);
    // The free function getHWFormat has only the context to go by and reaches the decoder through
    // opaque. The decoder needs no init for this.
    ctx->opaque = &dec;

    LogCapture capture;
    EXPECT_EQ(getHWFormat(ctx, list.data()), c.chosen);
    // No case offers or expects GBRP, so a call that left member unwritten would be noticed, even
    // in the empty case, where it must become AV_PIX_FMT_NONE.
    AVPixelFormat member = AV_PIX_FMT_GBRP;
    EXPECT_EQ(dec.getHWFormat(ctx, list.data(), &member), !c.offered.empty());
    EXPECT_EQ(member, c.chosen);
    std::string log = capture.stop();
    // Comparing the two booleans checks both directions: the error is logged for an empty offer
    // and absent for the others.
    EXPECT_EQ(contains(log, "[ERROR] getHWFormat, Failed to get HW surface format\r\n"), c.offered.empty()) << log;

    // Without a decoder behind the context the answer must be AV_PIX_FMT_NONE, whatever the list
    // offers.
    ctx->opaque = nullptr;
    EXPECT_EQ(getHWFormat(ctx, list.data()), AV_PIX_FMT_NONE);
    avcodec_free_context(&ctx);
}

// GoogleTest finds this by argument type and prints the case name instead of raw bytes when a test
// fails.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

// YUV420P wins wherever it stands in the list, a full-range YUVJ format beats NV12 or GRAY8 listed
// before it, and with neither present the first offer is taken.
const FormatCase kFormatCases[] = {
    {"empty", {}, AV_PIX_FMT_NONE},
    {"yuv420p_over_first", {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P},
    {"full_range_420", {AV_PIX_FMT_NV12, AV_PIX_FMT_YUVJ420P}, AV_PIX_FMT_YUVJ420P},
    {"full_range_422", {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P}, AV_PIX_FMT_YUVJ422P},
    {"yuv420p_over_full_range", {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P},
    {"first_otherwise", {AV_PIX_FMT_VAAPI, AV_PIX_FMT_NV12}, AV_PIX_FMT_VAAPI},
};

INSTANTIATE_TEST_SUITE_P(Offers, HwFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

} // namespace
