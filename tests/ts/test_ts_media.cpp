// Real transport streams made by ffmpeg, fed as SRT messages of 1316 bytes,
// checked against what ffprobe reads from the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ts_test_util.h"

namespace {

struct ProbePacket {
    int64_t pts;
    size_t size;
};

struct ProbeStream {
    uint32_t pid = 0;
    std::string codec_type;
    std::vector<ProbePacket> packets;
};

std::string runCommand(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> splitCsv(const std::string &line)
{
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ','))
        f.push_back(item);
    return f;
}

// Streams by index with their PES packets as ffprobe's demuxer sees them,
// without its parsers (so one packet is one PES, as here).
std::map<int, ProbeStream> probe(const std::string &file)
{
    std::map<int, ProbeStream> streams;
    const std::string base = std::string(FFPROBE_EXE) + " -v error -fflags +nofillin+noparse ";
    std::stringstream s(runCommand(base + "-show_entries stream=index,id,codec_type -of csv=p=0 '" +
                                   file + "'"));
    for (std::string line; std::getline(s, line);) {
        auto f = splitCsv(line);
        if (f.size() >= 3)
            streams[std::stoi(f[0])] = {static_cast<uint32_t>(std::stoul(f[2], nullptr, 0)), f[1], {}};
    }
    std::stringstream p(runCommand(base + "-show_entries packet=stream_index,pts,size -of csv=p=0 '" +
                                   file + "'"));
    for (std::string line; std::getline(p, line);) {
        auto f = splitCsv(line);
        if (f.size() < 3 || f[0].empty())
            continue;
        int64_t pts = f[1] == "N/A" ? 0 : std::stoll(f[1]);
        streams[std::stoi(f[0])].packets.push_back({pts, std::stoul(f[2])});
    }
    return streams;
}

Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct MediaCase {
    const char *file;
    uint32_t video_type;
    bool audio;
};

void PrintTo(const MediaCase &c, std::ostream *os) { *os << c.file; }

class TsMedia : public ::testing::TestWithParam<MediaCase> {};

TEST_P(TsMedia, LearnsStreamsAndDeliversEveryFinishedPes)
{
    const MediaCase &c = GetParam();
    const std::string path = std::string(TEST_MEDIA_DIR) + "/" + c.file;
    Bytes ts = readFile(path);
    ASSERT_GT(ts.size(), 50000u) << path;
    ASSERT_EQ(ts.size() % TS_PACKET_SIZE, 0u);

    std::map<int, ProbeStream> ref = probe(path);
    ASSERT_EQ(ref.size(), c.audio ? 2u : 1u);

    RecordingParser rp;
    // SRT messages carry up to seven packets; the file splits into whole messages
    // plus a shorter last one, all of them consumed completely.
    for (size_t pos = 0; pos < ts.size(); pos += 1316) {
        int n = static_cast<int>(std::min<size_t>(1316, ts.size() - pos));
        ASSERT_EQ(rp.feed(ts.data() + pos, n), 1) << "at " << pos;
    }

    EXPECT_EQ(rp.programCount(), 1);
    EXPECT_EQ(rp.streamCount(), static_cast<int>(ref.size()));

    for (const auto &[index, ps] : ref) {
        SCOPED_TRACE(ps.codec_type);
        const TSStream *st = rp.stream(ps.pid);
        ASSERT_NE(st, nullptr) << "pid " << ps.pid;
        uint32_t want_type = ps.codec_type == "video" ? c.video_type : 0x0F;
        EXPECT_EQ(st->stream_type, want_type);

        std::vector<const Payload *> got;
        for (const Payload &p : rp.payloads)
            if (p.stream_type == want_type)
                got.push_back(&p);
        // Audio PES declare their length and go when complete; the last
        // video PES (length 0) still waits for a next start.
        ASSERT_EQ(got.size() + (want_type == 0x0F ? 0 : 1), ps.packets.size());
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(got[i]->pts, static_cast<uint64_t>(ps.packets[i].pts)) << "pes " << i;
            ASSERT_EQ(got[i]->data.size(), ps.packets[i].size) << "pes " << i;
            const Bytes &d = got[i]->data;
            ASSERT_GE(d.size(), 4u);
            if (want_type == 0x0F) {
                EXPECT_TRUE(d[0] == 0xFF && (d[1] & 0xF0) == 0xF0) << "ADTS sync, pes " << i;
            } else {
                EXPECT_TRUE(d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1)))
                    << "start code, pes " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TsMedia,
                         ::testing::Values(MediaCase{"h264_aac.ts", 0x1B, true},
                                           MediaCase{"h264_aac_44k_mono.ts", 0x1B, true},
                                           MediaCase{"h265_aac.ts", 0x24, true},
                                           MediaCase{"mpeg4_aac.ts", 0x10, true},
                                           MediaCase{"h264_only.ts", 0x1B, false}),
                         [](const auto &info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// Receiving the same stream again (a restarted client keeps its parser):
// tables repeat, nothing is learnt twice, and the restart's first PES start
// delivers the video PES that was left gathering (the audio ones went when
// they were complete).
TEST(TsMediaRepeat, SecondPassAddsNothingAndFlushesTheLeftover)
{
    Bytes ts = readFile(std::string(TEST_MEDIA_DIR) + "/h264_aac.ts");
    RecordingParser rp;
    ASSERT_EQ(rp.feed(ts), 1);
    size_t first = rp.payloads.size();
    ASSERT_EQ(rp.feed(ts), 1);
    EXPECT_EQ(rp.programCount(), 1);
    EXPECT_EQ(rp.streamCount(), 2);
    EXPECT_EQ(rp.payloads.size(), 2 * first + 1);
}

}  // namespace
