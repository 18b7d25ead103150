// Whole SRT client sessions against real peers on 127.0.0.1: the fixture
// listener playing the test media, and ffmpeg's own srt output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "media_codec.h"
#include "media_util.h"
#include "srt_cln.h"
#include "srt_event_sink.h"
#include "srt_test_listener.h"

extern char **environ;

namespace {

using srt_test::Bytes;
using srt_test::Event;
using srt_test::Sink;
using Clock = std::chrono::steady_clock;

std::string media(const char *name)
{
    return std::string(TEST_MEDIA_DIR) + "/" + name;
}

std::string address(int port, const std::string &query = "")
{
    return "srt://127.0.0.1:" + std::to_string(port) + query;
}

int startCodeLength(const Bytes &u)
{
    if (u.size() >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == 1)
        return 4;
    if (u.size() >= 3 && u[0] == 0 && u[1] == 0 && u[2] == 1)
        return 3;
    return 0;
}

int nalType(const Bytes &u, bool hevc)
{
    const int sc = startCodeLength(u);
    if (sc == 0 || int(u.size()) <= sc)
        return -1;
    return hevc ? (u[size_t(sc)] >> 1) & 0x3F : u[size_t(sc)] & 0x1F;
}

size_t indexOfNotify(const std::vector<Event> &ev, int code)
{
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].kind == 'n' && ev[i].code == code)
            return i;
    return ev.size();
}

size_t indexOfKind(const std::vector<Event> &ev, char kind)
{
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].kind == kind)
            return i;
    return ev.size();
}

std::vector<Event> snapshot(Sink &s)
{
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.events;
}

// Serves file from peer (configured by the caller) and starts c on it.
bool startSession(SrtTestListener &peer, const char *file, CSrtClient &c, Sink &s)
{
    if (!peer.start(media(file)))
        return false;
    s.attach(c);
    return c.srt_start(address(peer.port()).c_str(), "viewer", "pw") == 1;
}

// ---- one session per test medium ------------------------------------------------

struct MediaCase {
    const char *name;
    const char *file;
    int videoCodec;
    int sampleRate;
    int channels;
};

void PrintTo(const MediaCase &c, std::ostream *os)
{
    *os << c.file;
}

class MediaSession : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaSession, AnnouncesStreamsBeforeTheirUnitsAndDeliversThemWhole)
{
    const MediaCase &tc = GetParam();
    SrtTestListener peer;
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    ASSERT_TRUE(startSession(peer, tc.file, c, s));
    EXPECT_TRUE(s.waitCount('v', 60, 15000));
    EXPECT_TRUE(s.waitCount('a', 10, 15000));
    c.srt_close();
    const size_t after = s.size();
    const auto ev = snapshot(s);

    // 61 first; 67 and 68 each once and before the first unit of their stream.
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].kind, 'n');
    EXPECT_EQ(ev[0].code, NOTIFY_CONNECTING);
    EXPECT_LT(indexOfNotify(ev, NOTIFY_VIDEO_READY), indexOfKind(ev, 'v'));
    EXPECT_LT(indexOfNotify(ev, NOTIFY_AUDIO_READY), indexOfKind(ev, 'a'));
    EXPECT_EQ(s.notifies().size(), 3u) << "only 61, 67 and 68 expected";
    EXPECT_EQ(c.m_nVideoCodec, tc.videoCodec);
    EXPECT_EQ(c.m_nAudioCodec, AUDIO_CODEC_AAC);
    EXPECT_EQ(c.m_nSampleRate, tc.sampleRate);
    EXPECT_EQ(c.m_nChannels, tc.channels);

    const bool nal = tc.videoCodec != VIDEO_CODEC_MP4;
    const bool hevc = tc.videoCodec == VIDEO_CODEC_H265;
    Bytes firstSps, firstPps, firstVps;
    uint32_t lastTs = 0;
    int pictures = 0, exactSteps = 0;
    for (const Event &e : ev) {
        if (e.kind != 'v')
            continue;
        ASSERT_GT(startCodeLength(e.data), 0) << "video unit without start code";
        // One unit per picture: each has a time stamp of its own. 25 fps,
        // no B-frames: a new PES every 3600 ticks (a picture lost on a busy
        // machine makes a gap of whole frames, never less).
        if (pictures > 0) {
            EXPECT_NE(e.ts, lastTs) << "a picture split into several units";
            EXPECT_EQ((e.ts - lastTs) % 3600u, 0u);
            EXPECT_LE(e.ts - lastTs, 5u * 3600);
            exactSteps += e.ts - lastTs == 3600u;
        }
        lastTs = e.ts;
        ++pictures;
        if (!nal)
            continue;
        // The picture's NAL units, parameter sets among them, travel together.
        int slices = 0;
        const uint8_t *pos = e.data.data(), *end = pos + e.data.size(), *u;
        int n = 0;
        while ((u = avc_next_nalu(&pos, end, &n)) != nullptr) {
            const Bytes unit(u, u + n);
            const int t = nalType(unit, hevc);
            slices += hevc ? t < 32 : (t == 1 || t == 5);
            Bytes *slot = nullptr;
            if (t == (hevc ? 32 : -1))
                slot = &firstVps;
            else if (t == (hevc ? 33 : 7))
                slot = &firstSps;
            else if (t == (hevc ? 34 : 8))
                slot = &firstPps;
            if (slot && slot->empty())
                *slot = unit;
        }
        EXPECT_EQ(slices, 1) << "one slice per picture in this stream";
    }
    EXPECT_GE(pictures, 40);
    EXPECT_GE(exactSteps, (pictures - 1) * 9 / 10);
    for (const Event &e : ev)
        if (e.kind == 'a') {
            ASSERT_GE(e.data.size(), 7u);
            EXPECT_EQ(e.data[0], 0xFF);
            EXPECT_EQ(e.data[1] & 0xF0, 0xF0);
        }

    if (nal) {
        uint8_t sps[SRT_PARAMSET_SIZE], pps[SRT_PARAMSET_SIZE], vps[SRT_PARAMSET_SIZE];
        int spsLen = 0, ppsLen = 0, vpsLen = 0;
        c.get_h265_params(sps, &spsLen, pps, &ppsLen, vps, &vpsLen);
        EXPECT_EQ(Bytes(sps, sps + spsLen), firstSps);
        EXPECT_EQ(Bytes(pps, pps + ppsLen), firstPps);
        EXPECT_EQ(Bytes(vps, vps + vpsLen), firstVps);
        EXPECT_FALSE(firstSps.empty());
        EXPECT_EQ(hevc, !firstVps.empty());
    }
    // Nothing reaches the owner once srt_close returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s.size(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediaSession,
    ::testing::Values(MediaCase{"h264", "h264_aac.ts", VIDEO_CODEC_H264, 48000, 2},
                      MediaCase{"h264_44k_mono", "h264_aac_44k_mono.ts", VIDEO_CODEC_H264, 44100, 1},
                      MediaCase{"h265", "h265_aac.ts", VIDEO_CODEC_H265, 48000, 2},
                      MediaCase{"mpeg4", "mpeg4_aac.ts", VIDEO_CODEC_MP4, 48000, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- connection life ----------------------------------------------------------------

TEST(SrtSession, StreamIdOfTheAddressReachesThePeer)
{
    SrtTestListener peer;
    ASSERT_TRUE(peer.start(media("h264_only.ts")));
    CSrtClient c;
    ASSERT_EQ(c.srt_start(address(peer.port(), "?streamid=live/cam1").c_str(), nullptr, nullptr), 1);
    ASSERT_TRUE(peer.waitForConnection(10000));
    EXPECT_EQ(peer.lastStreamId(), "live/cam1");
    c.srt_close();
    // An address without a stream id keeps the one given before.
    ASSERT_EQ(c.srt_start(address(peer.port()).c_str(), nullptr, nullptr), 1);
    ASSERT_TRUE(peer.waitForConnections(2, 10000));
    EXPECT_EQ(peer.lastStreamId(), "live/cam1") << "stream id carries over to the next start";
    c.srt_close();
}

TEST(SrtSession, PeerClosingEndsTheLoopWithStopped)
{
    SrtTestListener peer;
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    ASSERT_TRUE(startSession(peer, "h264_aac.ts", c, s));
    ASSERT_TRUE(s.waitNotify(NOTIFY_VIDEO_READY, 10000));
    ASSERT_TRUE(s.waitNotify(NOTIFY_AUDIO_READY, 10000));
    peer.closeConnection();
    ASSERT_TRUE(s.waitNotify(NOTIFY_STOPPED, 10000));
    EXPECT_EQ(s.notifies().back(), NOTIFY_STOPPED);
    // The same client connects again, and announces its streams again.
    const size_t before = s.notifies().size();
    c.srt_close();
    s.attach(c);
    ASSERT_EQ(c.srt_start(address(peer.port()).c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(s.waitNotify(NOTIFY_VIDEO_READY, 10000, 2));
    EXPECT_TRUE(s.waitNotify(NOTIFY_AUDIO_READY, 10000, 2));
    EXPECT_EQ(s.notifies()[before], NOTIFY_CONNECTING);
    c.srt_close();
}

TEST(SrtSession, NobodyListeningGivesConnectFailed)
{
    SilentUdpPort silent;
    ASSERT_GT(silent.port(), 0);
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    s.attach(c);
    ASSERT_EQ(c.srt_start(address(silent.port()).c_str(), nullptr, nullptr), 1);
    ASSERT_TRUE(s.waitNotify(NOTIFY_CONNECT_FAILED, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s.notifies(), (std::vector<int>{NOTIFY_CONNECTING, NOTIFY_CONNECT_FAILED}));
}

TEST(SrtSession, EncryptedPeerRejectsAPlainCaller)
{
    SrtTestListener peer;
    peer.setPassphrase("correct horse battery");
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    ASSERT_TRUE(startSession(peer, "h264_only.ts", c, s));
    ASSERT_TRUE(s.waitNotify(NOTIFY_CONNECT_FAILED, 20000));
    EXPECT_EQ(peer.connectionCount(), 0);
}

// A peer that never answers, with a connect timeout far longer than any
// wait the owner may afford: close abandons the attempt at once.
TEST(SrtSession, CloseDuringConnectAbandonsTheAttemptAndSilencesIt)
{
    SilentUdpPort silent;
    ASSERT_GT(silent.port(), 0);
    auto c = std::make_unique<CSrtClient>();
    Sink s;
    s.attach(*c);
    ASSERT_EQ(c->srt_start(address(silent.port(), "?conntimeo=20000").c_str(), nullptr, nullptr), 1);
    ASSERT_TRUE(s.waitNotify(NOTIFY_CONNECTING, 5000));
    // One receive thread per client: a second start while it lives is refused.
    EXPECT_EQ(c->srt_start(address(silent.port()).c_str(), nullptr, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = Clock::now();
    EXPECT_EQ(c->srt_close(), 1);
    const auto took = Clock::now() - t0;
    // Far below the 20 s the attempt would have lasted.
    EXPECT_LT(took, std::chrono::milliseconds(3000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    c.reset();  // destroying at once must be safe: the thread is gone
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s.notifies(), std::vector<int>{NOTIFY_CONNECTING});
}

// The same client may connect again after an abandoned attempt.
TEST(SrtSession, AbandonedConnectLeavesTheClientReusable)
{
    SilentUdpPort silent;
    ASSERT_GT(silent.port(), 0);
    SrtTestListener peer;
    ASSERT_TRUE(peer.start(media("h264_only.ts")));
    Sink s;
    CSrtClient c;
    s.attach(c);
    ASSERT_EQ(c.srt_start(address(silent.port(), "?conntimeo=20000").c_str(), nullptr, nullptr), 1);
    ASSERT_TRUE(s.waitNotify(NOTIFY_CONNECTING, 5000));
    c.srt_close();
    s.attach(c);
    ASSERT_EQ(c.srt_start(address(peer.port()).c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(s.waitNotify(NOTIFY_VIDEO_READY, 10000));
    EXPECT_TRUE(s.waitCount('v', 30, 10000));
    c.srt_close();
}

// The peer keeps the connection but sends nothing for a while, twice.
TEST(SrtSlow, SilenceGivesNoDataThenResumedThenNoDataAgain)
{
    SrtTestListener peer;
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    ASSERT_TRUE(startSession(peer, "h264_aac.ts", c, s));
    ASSERT_TRUE(s.waitCount('v', 10, 10000));
    for (int round = 1; round <= 2; ++round) {
        const auto paused = Clock::now();
        peer.pause(12500);
        ASSERT_TRUE(s.waitNotify(NOTIFY_NO_DATA, 16000, round)) << "round " << round;
        const auto ev = snapshot(s);
        Clock::time_point noData{};
        for (const Event &e : ev)
            if (e.kind == 'n' && e.code == NOTIFY_NO_DATA)
                noData = e.at;
        // Ten empty one-second waits: not much earlier than ten seconds.
        EXPECT_GT(noData - paused, std::chrono::milliseconds(8500)) << "round " << round;
        ASSERT_TRUE(s.waitNotify(NOTIFY_DATA_RESUMED, 8000, round)) << "round " << round;
        ASSERT_TRUE(s.waitCount('v', s.of('v').size() + 5, 8000));
    }
    c.srt_close();
    const auto n = s.notifies();
    EXPECT_EQ(n, (std::vector<int>{NOTIFY_CONNECTING, NOTIFY_VIDEO_READY, NOTIFY_AUDIO_READY,
                                   NOTIFY_NO_DATA, NOTIFY_DATA_RESUMED, NOTIFY_NO_DATA,
                                   NOTIFY_DATA_RESUMED}));
}

// ---- damaged input -----------------------------------------------------------------------

TEST(SrtSession, GarbageBetweenMessagesDoesNotStopTheStream)
{
    SrtTestListener peer;
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    ASSERT_TRUE(startSession(peer, "h264_aac.ts", c, s));
    ASSERT_TRUE(s.waitCount('v', 20, 10000));
    for (int i = 0; i < 5; ++i) {
        peer.sendGarbage(50000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const size_t units = s.of('v').size();
    EXPECT_TRUE(s.waitCount('v', units + 50, 10000));
    c.srt_close();
    for (int code : s.notifies())
        EXPECT_TRUE(code == NOTIFY_CONNECTING || code == NOTIFY_VIDEO_READY || code == NOTIFY_AUDIO_READY)
            << code;
}

TEST(SrtSession, TruncatedStreamEndsCleanly)
{
    SrtTestListener peer;
    peer.setLoop(false);
    peer.setCloseAtEnd(true);
    peer.setTruncate(60001);  // cut inside a packet
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    ASSERT_TRUE(startSession(peer, "h265_aac.ts", c, s));
    ASSERT_TRUE(s.waitNotify(NOTIFY_STOPPED, 20000));
    EXPECT_FALSE(s.of('v').empty());
    c.srt_close();
}

// Looping the source keeps the stream's time running on, so the client's
// time stamps keep rising across the seam.
TEST(SrtSession, LoopedSourceKeepsTimestampsRising)
{
    SrtTestListener peer;
    peer.setTruncate(188 * 7 * 10);  // about a second and a half of the file
    Sink s;  // outlives the client, whose thread reports into it
    CSrtClient c;
    ASSERT_TRUE(startSession(peer, "h264_only.ts", c, s));
    // Two and a half passes of 10 messages each.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (peer.messagesSent() < 25 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.srt_close();
    ASSERT_GE(peer.messagesSent(), 25) << "the source did not loop";
    std::vector<uint32_t> stamps;
    for (const Event &e : s.of('v'))
        if (stamps.empty() || stamps.back() != e.ts)
            stamps.push_back(e.ts);
    ASSERT_GT(stamps.size(), 10u);
    for (size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_GT(stamps[i], stamps[i - 1]) << i;
        EXPECT_LE(stamps[i] - stamps[i - 1], 3u * 3600) << i;
    }
}

// ---- many clients, and another peer ----------------------------------------------------

TEST(SrtSession, ClientsComeAndGoWhileOthersReceive)
{
    SrtTestListener peer;
    ASSERT_TRUE(peer.start(media("h264_aac.ts")));
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<std::unique_ptr<CSrtClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<CSrtClient>());
        sinks.push_back(std::make_unique<Sink>());
        sinks.back()->attach(*clients.back());
        ASSERT_EQ(clients.back()->srt_start(address(peer.port(), "?streamid=c" + std::to_string(i)).c_str(),
                                            nullptr, nullptr),
                  1);
    }
    for (auto &s : sinks)
        ASSERT_TRUE(s->waitCount('v', 10, 10000));
    clients[0].reset();
    clients[2].reset();
    for (int i : {1, 3}) {
        const size_t n = sinks[size_t(i)]->of('v').size();
        EXPECT_TRUE(sinks[size_t(i)]->waitCount('v', n + 25, 10000)) << i;
    }
    clients.clear();
    // The library is still usable after the last client went away.
    Sink s;
    CSrtClient late;
    s.attach(late);
    ASSERT_EQ(late.srt_start(address(peer.port()).c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(s.waitCount('v', 10, 10000));
}

// The first of the codes that came, or 0 when none came within ms.
int waitAnyNotify(Sink &s, std::initializer_list<int> codes, int ms)
{
    int found = 0;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (const Event &e : s.events)
            for (int c : codes)
                if (e.kind == 'n' && e.code == c)
                    return (found = c) != 0;
        return false;
    });
    return found;
}

// A wall starts all its cells at once, and a cell whose first call fails
// shows pictures only after its reconnect delay: every caller of a burst must
// come up on its first call, round after round, neither refused by a full
// listen backlog nor dropped while its handshake was still being completed.
TEST(SrtSession, BurstOfCallersAllConnectOnTheirFirstCall)
{
    constexpr int kCallers = 48, kRounds = 3;
    SrtTestListener peer;
    ASSERT_TRUE(peer.start(media("h264_aac.ts")));
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<Sink>> sinks;
        std::vector<std::unique_ptr<CSrtClient>> clients;
        for (int i = 0; i < kCallers; ++i) {
            clients.push_back(std::make_unique<CSrtClient>());
            sinks.push_back(std::make_unique<Sink>());
            sinks.back()->attach(*clients.back());
            ASSERT_EQ(clients.back()->srt_start(address(peer.port()).c_str(), nullptr, nullptr), 1);
        }
        for (int i = 0; i < kCallers; ++i) {
            const int code = waitAnyNotify(*sinks[size_t(i)],
                                           {NOTIFY_VIDEO_READY, NOTIFY_CONNECT_FAILED}, 20000);
            char why[128] = "";
            clients[size_t(i)]->get_reason(why, sizeof why);
            EXPECT_EQ(code, NOTIFY_VIDEO_READY) << "round " << round << ", caller " << i << ": " << why;
        }
        clients.clear();
    }
    EXPECT_EQ(peer.connectionCount(), kCallers * kRounds);
}

int freeUdpPort()
{
    SilentUdpPort p;
    return p.port();  // released on return; ffmpeg binds it right after
}

TEST(SrtSession, ReceivesFromFfmpegSrtOutput)
{
    const std::string file = media("h264_aac.ts");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = freeUdpPort();
        const std::string out = "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener";
        const char *argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
                              "-stream_loop", "-1", "-i", file.c_str(), "-c", "copy", "-f",
                              "mpegts", out.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
        // ffmpeg needs a moment before it listens; a refused attempt just tries again.
        Sink s;
        CSrtClient c;
        bool ok = false;
        for (int i = 0; i < 20 && !ok; ++i) {
            s.attach(c);
            ASSERT_EQ(c.srt_start(address(port).c_str(), nullptr, nullptr), 1);
            ok = s.waitNotify(NOTIFY_AUDIO_READY, 4000) && s.waitCount('v', 50, 10000);
            if (!ok) {
                c.srt_close();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
        c.srt_close();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!ok)
            continue;
        EXPECT_EQ(c.m_nVideoCodec, VIDEO_CODEC_H264);
        EXPECT_EQ(c.m_nSampleRate, 48000);
        EXPECT_EQ(c.m_nChannels, 2);
        for (const Event &e : s.of('v'))
            ASSERT_GT(startCodeLength(e.data), 0);
        return;
    }
    FAIL() << "no stream from ffmpeg";
}

// The command-line listener other tests start as a process.
TEST(SrtSession, CommandLineListenerReportsPortAndStreamIdAndClosesOnTime)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string file = media("h264_aac.ts");
    const char *argv[] = {SRT_TEST_LISTENER, "--file", file.c_str(), "--close-at", "1.5", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SRT_TEST_LISTENER, &fa, nullptr, const_cast<char **>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    FILE *lines = fdopen(out[0], "r");
    ASSERT_NE(lines, nullptr);
    char line[256] = {0};
    int port = 0;
    ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
    ASSERT_EQ(sscanf(line, "PORT %d", &port), 1) << line;

    Sink s;
    CSrtClient c;
    s.attach(c);
    ASSERT_EQ(c.srt_start(address(port, "?streamid=cli/7").c_str(), nullptr, nullptr), 1);
    ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
    EXPECT_STREQ(line, "STREAMID cli/7\n");
    EXPECT_TRUE(s.waitNotify(NOTIFY_VIDEO_READY, 10000));
    EXPECT_TRUE(s.waitNotify(NOTIFY_STOPPED, 10000)) << "--close-at did not close";
    c.srt_close();

    kill(pid, SIGTERM);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    fclose(lines);
}

}  // namespace
