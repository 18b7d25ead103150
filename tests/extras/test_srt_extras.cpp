// Address options, encrypted streams, why connections fail and the
// transport figures of the SRT client, against real peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <srt/srt.h>
#include <srt/access_control.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "srt_cln.h"
#include "srt_event_sink.h"
#include "srt_options.h"
#include "srt_test_listener.h"
#include "sys_log.h"

namespace {

using srt_test::Sink;

const char kSecret[] = "correct-horse-battery";

std::string media(const char *name)
{
    return std::string(TEST_MEDIA_DIR) + "/" + name;
}

std::string address(int port, const std::string &query = "")
{
    return "srt://127.0.0.1:" + std::to_string(port) + query;
}

std::string reasonOf(CSrtClient &c)
{
    char buf[SRT_REASON_SIZE];
    c.get_reason(buf, sizeof buf);
    return buf;
}

// ---- parsing -------------------------------------------------------------

struct ParseCase {
    const char *path;
    const char *passphrase;
    int pbkeylen, latency, rcvlatency, peerlatency, conntimeo, rcvbuf;
};

class OptionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionParse, FieldsFromTheQueryBeforeStreamId)
{
    const ParseCase &c = GetParam();
    SrtOptions o;
    srt_options_init(&o);
    srt_options_parse(c.path, &o);
    EXPECT_STREQ(o.passphrase, c.passphrase);
    EXPECT_EQ(o.pbkeylen, c.pbkeylen);
    EXPECT_EQ(o.latency, c.latency);
    EXPECT_EQ(o.rcvlatency, c.rcvlatency);
    EXPECT_EQ(o.peerlatency, c.peerlatency);
    EXPECT_EQ(o.conntimeo, c.conntimeo);
    EXPECT_EQ(o.rcvbuf, c.rcvbuf);
}

const int U = SRT_OPT_UNSET;
INSTANTIATE_TEST_SUITE_P(
    Table, OptionParse,
    ::testing::Values(
        ParseCase{"", "", U, U, U, U, U, U},
        ParseCase{"/live/cam1", "", U, U, U, U, U, U},
        ParseCase{"?latency=200&passphrase=abcdefghijk&streamid=cam1", "abcdefghijk", U, 200, U, U,
                  U, U},
        // Known options after the stream id are options too; anything else
        // there belongs to the stream id.
        ParseCase{"?streamid=cam1&latency=200&passphrase=abcdefghijk", "abcdefghijk", U, 200, U,
                  U, U, U},
        ParseCase{"?streamid=cam1&x=1&latency=200", "", U, 200, U, U, U, U},
        ParseCase{"?streamid=#!::r=live/cam,m=request&x=1&y=latency=5", "", U, U, U, U, U, U},
        ParseCase{"?streamid=latency=5", "", U, U, U, U, U, U},
        ParseCase{"?rcvlatency=80&peerlatency=90&conntimeo=1500&rcvbuf=1000000&pbkeylen=32",
                  "", 32, U, 80, 90, 1500, 1000000},
        // %XX decoded (so & and = can be inside a passphrase), '+' kept.
        ParseCase{"?passphrase=a%26b%3dc+d-long&streamid=x", "a&b=c+d-long", U, U, U, U, U, U},
        // Invalid values and unknown names are skipped, the rest applies.
        ParseCase{"?latency=12x&pbkeylen=20&rcvbuf=0&conntimeo=-5&bogus=1&rcvlatency=50", "", U,
                  U, 50, U, U, U},
        ParseCase{"?latency=99999999999&&=&latency", "", U, U, U, U, U, U},
        // A stream id in the path ends the options before the query.
        ParseCase{"/streamid=a?latency=5", "", U, U, U, U, U, U},
        // A cut %-escape stays as typed.
        ParseCase{"?passphrase=abcdefghij%2", "abcdefghij%2", U, U, U, U, U, U}));

struct SidCase {
    const char *path;
    int result;
    const char *sid;
};

class StreamIdParse : public ::testing::TestWithParam<SidCase> {};

TEST_P(StreamIdParse, RunsToTheFirstKnownOption)
{
    const SidCase &c = GetParam();
    char sid[SRT_STREAMID_SIZE];
    EXPECT_EQ(srt_stream_id(c.path, sid, sizeof sid), c.result) << c.path;
    EXPECT_STREQ(sid, c.sid) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamIdParse,
    ::testing::Values(SidCase{"", 0, ""}, SidCase{"?latency=20", 0, ""},
                      SidCase{"?streamid=cam1", 1, "cam1"},
                      SidCase{"?latency=20&streamid=cam1", 1, "cam1"},
                      SidCase{"?streamid=cam1&passphrase=abcdefghijk", 1, "cam1"},
                      SidCase{"?streamid=cam1&latency=20&x=1", 1, "cam1"},
                      SidCase{"?streamid=cam1&x=1", 1, "cam1&x=1"},
                      SidCase{"?streamid=#!::r=a/b,m=publish&u=me", 1, "#!::r=a/b,m=publish&u=me"},
                      // A name that only begins like an option is no option.
                      SidCase{"?streamid=a&latencyx=1", 1, "a&latencyx=1"},
                      SidCase{"/streamid/abc", 1, "abc"}, SidCase{"?streamid", 1, ""},
                      SidCase{"?streamid=", 1, ""}));

TEST(StreamIdParse, FullLengthFitsLongerIsRefused)
{
    char sid[SRT_STREAMID_SIZE];
    const std::string full(SRT_STREAMID_MAX, 's');
    EXPECT_EQ(srt_stream_id(("?streamid=" + full).c_str(), sid, sizeof sid), 1);
    EXPECT_EQ(std::string(sid), full);
    EXPECT_EQ(srt_stream_id(("?streamid=" + full + "x").c_str(), sid, sizeof sid), -1);
    EXPECT_STREQ(sid, "");
}

TEST(OptionParse, OverlongPassphraseIsRefusedNotCut)
{
    SrtOptions o;
    srt_options_init(&o);
    const std::string q = "?passphrase=" + std::string(SRT_PASSPHRASE_SIZE + 10, 'p');
    EXPECT_EQ(srt_options_parse(q.c_str(), &o), 0);
    EXPECT_STREQ(o.passphrase, "");
}

struct MaskCase {
    const char *in;
    const char *out;
};

class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, PassphraseValuesHidden)
{
    char out[256];
    srt_mask_secrets(GetParam().in, out, sizeof out);
    EXPECT_STREQ(out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mask,
    ::testing::Values(MaskCase{"srt://h:1", "srt://h:1"},
                      MaskCase{"srt://h:1?passphrase=topsecret123&streamid=a",
                               "srt://h:1?passphrase=***&streamid=a"},
                      MaskCase{"srt://h:1?streamid=a&passphrase=topsecret123",
                               "srt://h:1?streamid=a&passphrase=***"},
                      MaskCase{"?passphrase=&passphrase=x", "?passphrase=***&passphrase=***"}));

TEST(Mask, SmallBufferStaysTerminated)
{
    char out[12];
    srt_mask_secrets("?passphrase=topsecret123", out, sizeof out);
    EXPECT_EQ(std::string(out).find("topsecret"), std::string::npos);
    EXPECT_LT(strlen(out), sizeof out);
}

// ---- sessions against the fixture ---------------------------------------

struct Session {
    SrtTestListener listener;
    CSrtClient client;
    Sink sink;

    bool start(const std::string &listenerPass, const std::string &query)
    {
        if (!listenerPass.empty())
            listener.setPassphrase(listenerPass);
        if (!listener.start(media("h264_aac.ts")))
            return false;
        sink.attach(client);
        return client.srt_start(address(listener.port(), query).c_str(), "", "") == 1;
    }
};

struct CryptoCase {
    const char *name;
    std::string listenerPass;
    std::string query;
    bool plays;
    int reject;
    const char *reason;
};

std::ostream &operator<<(std::ostream &os, const CryptoCase &c)
{
    return os << c.name;
}

class Encryption : public ::testing::TestWithParam<CryptoCase> {};

TEST_P(Encryption, RightPassphrasePlaysOthersAreExplained)
{
    const CryptoCase &c = GetParam();
    Session s;
    ASSERT_TRUE(s.start(c.listenerPass, c.query));
    if (c.plays) {
        ASSERT_TRUE(s.sink.waitNotify(NOTIFY_VIDEO_READY, 8000));
        ASSERT_TRUE(s.sink.waitCount('v', 50, 8000));
        EXPECT_EQ(reasonOf(s.client), "");
        return;
    }
    ASSERT_TRUE(s.sink.waitNotify(NOTIFY_CONNECT_FAILED, 8000));
    EXPECT_TRUE(s.sink.of('v').empty());
    EXPECT_EQ(s.client.get_reject_reason(), c.reject);
    EXPECT_EQ(reasonOf(s.client), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Encryption,
    ::testing::Values(
        CryptoCase{"right", kSecret, std::string("?passphrase=") + kSecret + "&streamid=cam1",
                   true, 0, ""},
        CryptoCase{"after_stream_id", kSecret,
                   std::string("?streamid=cam1&passphrase=") + kSecret, true, 0, ""},
        CryptoCase{"right_aes256", kSecret,
                   std::string("?pbkeylen=32&passphrase=") + kSecret, true, 0, ""},
        CryptoCase{"wrong", kSecret, "?passphrase=not-the-right-one&streamid=cam1", false,
                   SRT_REJ_BADSECRET, "wrong passphrase"},
        CryptoCase{"missing", kSecret, "?streamid=cam1", false, SRT_REJ_UNSECURE,
                   "passphrase required by one side only"},
        CryptoCase{"unexpected", "", std::string("?passphrase=") + kSecret, false,
                   SRT_REJ_UNSECURE, "passphrase required by one side only"},
        CryptoCase{"too_short", kSecret, "?passphrase=short", false, SRT_REJ_UNKNOWN,
                   "passphrase must have 10 to 79 characters"}),
    [](const ::testing::TestParamInfo<CryptoCase> &i) { return std::string(i.param.name); });

TEST(StreamId, OptionsBeforeItAreAppliedAndItKeepsItsRule)
{
    for (const auto &[query, expected] :
         std::vector<std::pair<std::string, std::string>>{
             {"?latency=200&streamid=cam1", "cam1"},
             {"?streamid=cam1&latency=200", "cam1"},
             {"?streamid=cam1&x=1", "cam1&x=1"},
             // As long as SRT takes it.
             {"?streamid=" + std::string(SRT_STREAMID_MAX, 'l'), std::string(SRT_STREAMID_MAX, 'l')}}) {
        Session s;
        ASSERT_TRUE(s.start("", query));
        ASSERT_TRUE(s.listener.waitForConnection(5000)) << query;
        EXPECT_EQ(s.listener.lastStreamId(), expected);
        EXPECT_STREQ(s.client.get_stream_id(), expected.c_str());
    }
}

TEST(StreamId, RejectedByThePeerIsExplained)
{
    struct Case {
        int code;
        const char *reason;
    };
    for (const Case &c : {Case{SRT_REJX_NOTFOUND, "stream id not found at the peer"},
                          Case{SRT_REJX_FORBIDDEN, "stream id rejected by the peer (forbidden)"},
                          Case{2042, "refused by the peer's application"}}) {
        Session s;
        s.listener.setStreamIdFilter([&](const std::string &sid) { return sid == "ok" ? 0 : c.code; });
        ASSERT_TRUE(s.start("", "?streamid=nope"));
        ASSERT_TRUE(s.sink.waitNotify(NOTIFY_CONNECT_FAILED, 8000));
        EXPECT_EQ(s.client.get_reject_reason(), c.code);
        EXPECT_EQ(reasonOf(s.client), c.reason);
        EXPECT_EQ(s.listener.rejectedCount(), 1);
        EXPECT_EQ(s.listener.connectionCount(), 0);
    }
}

TEST(Reason, SilentPeerAndLostConnection)
{
    // A bound UDP port that never answers the handshake.
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(udp, reinterpret_cast<sockaddr *>(&sa), &len);
    {
        CSrtClient client;
        Sink sink;
        sink.attach(client);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(client.srt_start(address(ntohs(sa.sin_port), "?conntimeo=700").c_str(), "", ""), 1);
        ASSERT_TRUE(sink.waitNotify(NOTIFY_CONNECT_FAILED, 8000));
        // The connect timeout from the address, not libsrt's 3 s default.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
        EXPECT_EQ(client.get_reject_reason(), SRT_REJ_TIMEOUT);
        EXPECT_EQ(reasonOf(client), "peer does not answer");
    }
    close(udp);

    Session s;
    ASSERT_TRUE(s.start("", ""));
    ASSERT_TRUE(s.sink.waitNotify(NOTIFY_VIDEO_READY, 8000));
    s.listener.closeConnection();
    ASSERT_TRUE(s.sink.waitNotify(NOTIFY_STOPPED, 8000));
    EXPECT_NE(reasonOf(s.client).find("connection lost"), std::string::npos);
}

// The process's descriptors taken up to a limit just above those open, all
// but `spare`; given back, with the limit, when it ends.
class DescriptorsTaken
{
public:
    explicit DescriptorsTaken(int spare)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = rlim_t(highestOpen() + 8);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_fds.push_back(fd);
        for (; spare > 0 && !m_fds.empty(); spare--) {
            close(m_fds.back());
            m_fds.pop_back();
        }
    }
    ~DescriptorsTaken()
    {
        for (int fd : m_fds)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsTaken(const DescriptorsTaken &) = delete;
    DescriptorsTaken &operator=(const DescriptorsTaken &) = delete;

private:
    static int highestOpen()
    {
        int highest = 2;
        DIR *dir = opendir("/proc/self/fd");
        while (const dirent *e = dir ? readdir(dir) : nullptr)
            highest = std::max(highest, atoi(e->d_name));
        if (dir)
            closedir(dir);
        return highest;
    }
    rlimit m_saved{};
    std::vector<int> m_fds;
};

// A process out of descriptors (a wall of many cells) cannot make the UDP
// socket of a call, which libsrt creates when the connect begins: the peer
// was never asked, and the reason says so. With none left at all the
// connection's epoll set is the first thing that cannot be made.
TEST(Reason, NoDescriptorLeftIsThisSystemsNotThePeers)
{
    struct Case {
        int spare;
        const char *reason;
    };
    for (const Case &c : {Case{1, "cannot create a socket"}, Case{0, "cannot wait for data"}}) {
        SrtTestListener listener;
        ASSERT_TRUE(listener.start(media("h264_aac.ts")));
        CSrtClient client;
        Sink sink;
        sink.attach(client);
        {
            DescriptorsTaken taken(c.spare);
            ASSERT_EQ(client.srt_start(address(listener.port()).c_str(), "", ""), 1);
            ASSERT_TRUE(sink.waitNotify(NOTIFY_CONNECT_FAILED, 8000)) << c.spare;
        }
        EXPECT_EQ(reasonOf(client), c.reason) << c.spare;
        EXPECT_EQ(listener.connectionCount(), 0);
    }
}

// ---- log ---------------------------------------------------------------

TEST(Log, PassphraseNeverWritten)
{
    char dir[] = "/tmp/srt_extras_logXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/x.log";
    ASSERT_EQ(log_init(file.c_str()), 0);
    log_set_level(LOG_TRACE);
    {
        Session s;
        // Before and after the stream id (the later one applies: a wrong
        // one, so the refusal is logged too).
        ASSERT_TRUE(s.start(kSecret, "?passphrase=" + std::string(kSecret) +
                                         "&streamid=a&passphrase=wrong-secret-value"));
        ASSERT_TRUE(s.sink.waitNotify(NOTIFY_CONNECT_FAILED, 8000));
    }
    char name[512];
    log_get_file_name(name, sizeof name);
    log_close();
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("passphrase=***"), std::string::npos) << log;
    EXPECT_NE(log.find("wrong passphrase"), std::string::npos) << log;
    EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-secret-value"), std::string::npos) << log;
}

// ---- statistics --------------------------------------------------------

TEST(Stats, FiguresMatchWhatTheListenerSent)
{
    Session s;
    ASSERT_TRUE(s.start("", "?latency=250"));
    ASSERT_TRUE(s.sink.waitNotify(NOTIFY_VIDEO_READY, 8000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    SrtStats st;
    s.client.get_stats(&st);
    const int64_t sent = s.listener.messagesSent();
    ASSERT_EQ(st.valid, 1);
    // Sampled twice a second, so up to half a second behind the sender.
    std::ifstream f(media("h264_aac.ts"), std::ios::binary | std::ios::ate);
    const double fileKbps = double(f.tellg()) * 8.0 / 10.0 / 1000.0;
    const double perHalfSecond = fileKbps * 1000.0 / 8.0 / 1316.0 / 2.0;
    EXPECT_LE(st.pkt_received, sent);
    EXPECT_GE(double(st.pkt_received), double(sent) - 2.0 * perHalfSecond - 20.0)
        << "sent " << sent;
    EXPECT_GE(st.bytes_received, st.pkt_received * 1316 * 9 / 10);
    EXPECT_NEAR(st.recv_kbps, fileKbps, fileKbps * 0.5);
    EXPECT_EQ(st.latency_ms, 250);
    // Loopback may lose the odd packet of a burst; never a share worth noting.
    EXPECT_LE(st.pkt_lost, st.pkt_received / 100 + 2);
    EXPECT_LE(st.pkt_dropped, st.pkt_lost);
    EXPECT_GE(st.rtt_ms, 0.0);
    EXPECT_LT(st.rtt_ms, 100.0);
    EXPECT_EQ(st.encrypted, 0);
}

}  // namespace

namespace {

struct LatencyCase {
    const char *query;
    int negotiated;
};

class NegotiatedLatency : public ::testing::TestWithParam<LatencyCase> {};

// The latency options reach the socket: the receiver's latency libsrt
// negotiated with the fixture, which asks for no latency of its own on our
// side (libsrt's default peer latency of 0), so ours decides; the default
// is libsrt's 120 ms. The caller's peerlatency concerns the other side.
TEST_P(NegotiatedLatency, FollowsTheAddress)
{
    Session s;
    ASSERT_TRUE(s.start("", GetParam().query));
    ASSERT_TRUE(s.sink.waitNotify(NOTIFY_VIDEO_READY, 8000));
    SrtStats st{};
    for (int i = 0; i < 40 && !st.valid; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.client.get_stats(&st);
    }
    ASSERT_EQ(st.valid, 1);
    EXPECT_EQ(st.latency_ms, GetParam().negotiated);
}

INSTANTIATE_TEST_SUITE_P(Table, NegotiatedLatency,
                         ::testing::Values(LatencyCase{"", 120}, LatencyCase{"?latency=250", 250},
                                           LatencyCase{"?rcvlatency=300&streamid=a", 300},
                                           LatencyCase{"?rcvlatency=40", 40},
                                           LatencyCase{"?peerlatency=500&rcvlatency=180", 180}));

}  // namespace
