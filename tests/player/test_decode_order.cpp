// The place of a unit in decoding order, from the positions of units as a
// stream sends them: what the video decode thread holds each unit by.
#include <gtest/gtest.h>

#include <vector>

#include "play_clock.h"

namespace {

const int64_t kFrameUs = 40000; // 25 a second

struct OrderCase {
    const char *name;
    std::vector<int> frames;  // positions in pictures, in the order sent
    int64_t reorderUs;        // what the last unit is held back by
};

class DecodeOrder : public ::testing::TestWithParam<OrderCase> {};

// The reordering is how far a unit lies behind one sent before it: the
// B-frames' depth, whatever the pattern, and nothing without B-frames.
TEST_P(DecodeOrder, ReorderIsTheDepthOfTheBFrames)
{
    const OrderCase &c = GetParam();
    CDecodeOrder order;
    int64_t now = 0, got = -1;
    for (int i = 0; i < 5; i++) { // a few GOPs, as a stream goes on
        const int base = i * 100;
        for (int f : c.frames) {
            got = order.reorderUs((base + f) * kFrameUs, now);
            now += kFrameUs;
        }
    }
    EXPECT_EQ(got, c.reorderUs);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeOrder, ::testing::Values(
    OrderCase{"no_b_frames", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
    OrderCase{"one_b_frame", {0, 2, 1, 4, 3, 6, 5, 8, 7}, kFrameUs},
    OrderCase{"three_b_frames", {0, 4, 1, 2, 3, 8, 5, 6, 7}, 3 * kFrameUs},
    OrderCase{"three_b_frames_pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7}, 3 * kFrameUs},
    OrderCase{"open_gop_leading_b_frames", {2, 0, 1, 5, 3, 4, 8, 6, 7}, 2 * kFrameUs}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// A source restarted behind a relay comes back on another clock: that is
// no reordering, which would hold nothing back and decode every unit at
// once. And the depth follows the stream: once B-frames stop, it goes.
TEST(DecodeOrderClock, NewClockAndEndOfBFramesLeaveNoReorder)
{
    CDecodeOrder order;
    int64_t now = 0;
    for (int f = 0; f < 50; f++, now += kFrameUs)
        order.reorderUs(3600000000LL + f * kFrameUs, now);
    EXPECT_EQ(order.reorderUs(0, now), 0);
    EXPECT_EQ(order.reorderUs(kFrameUs, now += kFrameUs), 0);

    const int bframes[] = {0, 4, 1, 2, 3};
    int64_t pts = 10 * kFrameUs;
    for (int g = 0; g < 5; g++, pts += 5 * kFrameUs)
        for (int f : bframes)
            order.reorderUs(pts + f * kFrameUs, now += kFrameUs);
    EXPECT_EQ(order.reorderUs(pts, now), 3 * kFrameUs);
    int64_t got = -1;
    for (int f = 0; f < 150; f++) // 6 s without B-frames
        got = order.reorderUs(pts + f * kFrameUs, now += kFrameUs);
    EXPECT_EQ(got, 0);
}

} // namespace
