// The SRT client as listener and in rendezvous: real callers (ffmpeg,
// srt-live-transmit, GStreamer and a second client of ours) on 127.0.0.1.
#include <gtest/gtest.h>

#include <srt/srt.h>
#include <srt/access_control.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "srt_cln.h"
#include "srt_event_sink.h"
#include "srt_listen.h"
#include "srt_options.h"

namespace {

using srt_test::Sink;

const char kSecret[] = "listener-secret-words";

std::string media()
{
    return std::string(TEST_MEDIA_DIR) + "/h264_aac.ts";
}

// A UDP port nobody uses right now.
int freePort()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

// A shell pipeline in a process group of its own, ended with the group.
struct Child {
    pid_t pid = -1;
    explicit Child(const std::string &cmd)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
        setpgid(pid, pid);
    }
    ~Child() { stop(); }
    void stop()
    {
        if (pid <= 0)
            return;
        kill(-pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
    }
};

// The test stream, paced like a live encoder, on standard output for ever.
std::string liveSource()
{
    return "ffmpeg -hide_banner -loglevel error -nostdin -re -stream_loop -1 -i '" + media() +
           "' -c copy -f mpegts -";
}

std::string target(int port, const std::string &query)
{
    return "srt://127.0.0.1:" + std::to_string(port) + query;
}

struct CallerCase {
    const char *name;
    // The caller's command for a port and a query ("" or "?passphrase=...").
    std::string (*command)(int port, const std::string &query);
};

std::ostream &operator<<(std::ostream &os, const CallerCase &c)
{
    return os << c.name;
}

std::string ffmpegCaller(int port, const std::string &query)
{
    const std::string q = query.empty() ? "?pkt_size=1316" : query + "&pkt_size=1316";
    return "ffmpeg -hide_banner -loglevel error -nostdin -re -stream_loop -1 -i '" + media() +
           "' -c copy -f mpegts '" + target(port, q) + "'";
}

std::string sltCaller(int port, const std::string &query)
{
    return liveSource() + " | srt-live-transmit -q file://con '" + target(port, query) +
           "' 2>/dev/null";
}

std::string gstCaller(int port, const std::string &query)
{
    const std::string q = query.empty() ? "?mode=caller" : query + "&mode=caller";
    return liveSource() + " | gst-launch-1.0 -q fdsrc fd=0 ! tsparse alignment=7 ! srtsink uri='" +
           target(port, q) + "' 2>/dev/null";
}

const CallerCase kCallers[] = {
    {"ffmpeg", ffmpegCaller},
    {"srt_live_transmit", sltCaller},
    {"gstreamer", gstCaller},
};

bool plays(Sink &sink, int ms = 10000)
{
    return sink.waitNotify(NOTIFY_VIDEO_READY, ms) && sink.waitNotify(NOTIFY_AUDIO_READY, ms) &&
           sink.waitCount('v', 100, ms) && sink.waitCount('a', 40, ms);
}

// Audio units that are not a run of whole ADTS frames: a packet of the
// stream was lost or cut on the way.
int damagedAudioUnits(Sink &sink)
{
    int damaged = 0;
    for (const auto &e : sink.of('a')) {
        size_t at = 0;
        while (at + 7 <= e.data.size() && e.data[at] == 0xFF && (e.data[at + 1] & 0xF0) == 0xF0) {
            const size_t len = ((e.data[at + 3] & 0x03u) << 11) | (e.data[at + 4] << 3) |
                               (e.data[at + 5] >> 5);
            if (len < 7)
                break;
            at += len;
        }
        damaged += at != e.data.size();
    }
    return damaged;
}

std::string reasonOf(CSrtClient &c)
{
    char buf[SRT_REASON_SIZE];
    c.get_reason(buf, sizeof buf);
    return buf;
}

// ---- which addresses listen ------------------------------------------

TEST(ListenMode, FromTheAddress)
{
    struct Case {
        const char *url;
        int mode;
    };
    for (const Case &c : {Case{"srt://host:9000", SRT_MODE_CALLER},
                          Case{"srt://host:9000?mode=caller", SRT_MODE_CALLER},
                          Case{"srt://:9000?mode=listener", SRT_MODE_LISTENER},
                          Case{"srt://@:9000", SRT_MODE_LISTENER},
                          Case{"srt://@192.168.1.5:9000?latency=200", SRT_MODE_LISTENER},
                          Case{"srt://u:p@host:9000", SRT_MODE_CALLER},
                          Case{"srt://host:9000?mode=rendezvous&port=9100", SRT_MODE_RENDEZVOUS},
                          // A known option after the stream id still applies.
                          Case{"srt://host:9000?streamid=a&mode=listener", SRT_MODE_LISTENER},
                          // Once the stream id is last, the rest is the stream id.
                          Case{"srt://host:9000?streamid=a&b=mode=listener", SRT_MODE_CALLER},
                          Case{"srt://host:9000?mode=bogus", SRT_MODE_CALLER}})
        EXPECT_EQ(srt_url_mode(c.url), c.mode) << c.url;

    // Without a host only a listener is a valid address.
    CSrtClient client;
    EXPECT_EQ(client.srt_start("srt://:9000", "", ""), 0);
    EXPECT_EQ(client.srt_start("srt://:9000?mode=rendezvous", "", ""), 0);
}

// ---- real callers into a listening client ----------------------------

class Callers : public ::testing::TestWithParam<CallerCase> {};

TEST_P(Callers, PlayWithSoundPlainAndEncrypted)
{
    for (const std::string &secret : {std::string(), std::string(kSecret)}) {
        SCOPED_TRACE(secret.empty() ? "plain" : "encrypted");
        const int port = freePort();
        const std::string pass = secret.empty() ? "" : "passphrase=" + secret;
        CSrtClient client;
        Sink sink;
        sink.attach(client);
        const std::string url = "srt://:" + std::to_string(port) + "?mode=listener" +
                                (pass.empty() ? "" : "&" + pass);
        ASSERT_EQ(client.srt_start(url.c_str(), "", ""), 1);
        ASSERT_TRUE(sink.waitNotify(NOTIFY_LISTENING, 5000));
        Child caller(GetParam().command(port, pass.empty() ? "" : "?" + pass));
        ASSERT_TRUE(plays(sink)) << "video " << sink.of('v').size() << ", audio "
                                 << sink.of('a').size();
        // srt-live-transmit reading a pipe sends messages of SRT's largest
        // payload, cutting packets at their ends: nothing may be lost there.
        EXPECT_EQ(damagedAudioUnits(sink), 0);
        SrtStats st{};
        client.get_stats(&st);
        EXPECT_EQ(st.encrypted, secret.empty() ? 0 : 1);
        EXPECT_EQ(reasonOf(client), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Callers, ::testing::ValuesIn(kCallers),
                         [](const ::testing::TestParamInfo<CallerCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(Listener, SecondCallerIsRefusedWithAReason)
{
    const int port = freePort();
    CSrtClient listener;
    Sink sink;
    sink.attach(listener);
    ASSERT_EQ(listener.srt_start(("srt://@:" + std::to_string(port)).c_str(), "", ""), 1);
    ASSERT_TRUE(sink.waitNotify(NOTIFY_LISTENING, 5000));
    Child first(ffmpegCaller(port, ""));
    ASSERT_TRUE(plays(sink));

    CSrtClient second;
    Sink secondSink;
    secondSink.attach(second);
    ASSERT_EQ(second.srt_start(target(port, "").c_str(), "", ""), 1);
    ASSERT_TRUE(secondSink.waitNotify(NOTIFY_CONNECT_FAILED, 8000));
    EXPECT_EQ(second.get_reject_reason(), SRT_REJX_CONFLICT);
    EXPECT_EQ(reasonOf(second), "the peer is busy with another caller");

    // The first one plays on.
    const size_t before = sink.of('v').size();
    EXPECT_TRUE(sink.waitCount('v', before + 50, 5000));
}

TEST(Listener, WrongPassphraseIsRefusedAndTheNextCallerPlays)
{
    const int port = freePort();
    CSrtClient listener;
    Sink sink;
    sink.attach(listener);
    const std::string url =
        "srt://:" + std::to_string(port) + "?mode=listener&latency=300&passphrase=" + kSecret;
    ASSERT_EQ(listener.srt_start(url.c_str(), "", ""), 1);
    ASSERT_TRUE(sink.waitNotify(NOTIFY_LISTENING, 5000));

    CSrtClient wrong;
    Sink wrongSink;
    wrongSink.attach(wrong);
    ASSERT_EQ(wrong.srt_start(target(port, "?passphrase=not-the-secret-one").c_str(), "", ""), 1);
    ASSERT_TRUE(wrongSink.waitNotify(NOTIFY_CONNECT_FAILED, 8000));
    EXPECT_EQ(wrong.get_reject_reason(), SRT_REJ_BADSECRET);

    Child caller(sltCaller(port, std::string("?passphrase=") + kSecret));
    ASSERT_TRUE(plays(sink));
    // The listener's latency reaches the connection it accepted.
    SrtStats st{};
    for (int i = 0; i < 20 && !st.valid; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        listener.get_stats(&st);
    }
    EXPECT_EQ(st.latency_ms, 300);
}

TEST(Listener, CallerThatLeavesEndsTheLoopAndTheNextListenTakesTheNext)
{
    const int port = freePort();
    const std::string url = "srt://@127.0.0.1:" + std::to_string(port);
    CSrtClient listener;
    {
        Sink sink;
        sink.attach(listener);
        ASSERT_EQ(listener.srt_start(url.c_str(), "", ""), 1);
        ASSERT_TRUE(sink.waitNotify(NOTIFY_LISTENING, 5000));
        Child caller(ffmpegCaller(port, ""));
        ASSERT_TRUE(plays(sink));
        caller.stop();
        ASSERT_TRUE(sink.waitNotify(NOTIFY_STOPPED, 10000));
        listener.srt_close();
    }
    // Listening again on the same port at once, as a cell reconnects.
    Sink sink;
    sink.attach(listener);
    ASSERT_EQ(listener.srt_start(url.c_str(), "", ""), 1);
    ASSERT_TRUE(sink.waitNotify(NOTIFY_LISTENING, 5000));
    Child next(gstCaller(port, ""));
    EXPECT_TRUE(plays(sink));
}

TEST(Listener, StopWhileWaitingReturnsSoon)
{
    CSrtClient listener;
    Sink sink;
    sink.attach(listener);
    ASSERT_EQ(listener.srt_start(("srt://@:" + std::to_string(freePort())).c_str(), "", ""), 1);
    ASSERT_TRUE(sink.waitNotify(NOTIFY_LISTENING, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    listener.srt_close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST(Rendezvous, MeetsSrtLiveTransmit)
{
    const int ours = freePort();
    int theirs = freePort();
    while (theirs == ours)
        theirs = freePort();
    CSrtClient client;
    Sink sink;
    sink.attach(client);
    const std::string query = "?mode=rendezvous&port=" + std::to_string(ours) + "&passphrase=" +
                              kSecret;
    ASSERT_EQ(client.srt_start(target(theirs, query).c_str(), "", ""), 1);
    ASSERT_TRUE(sink.waitNotify(NOTIFY_LISTENING, 5000));
    Child peer(liveSource() + " | srt-live-transmit -q file://con '" +
               target(ours, "?mode=rendezvous&port=" + std::to_string(theirs) + "&passphrase=" +
                                kSecret) +
               "' 2>/dev/null");
    EXPECT_TRUE(plays(sink, 15000));
}

}  // namespace
