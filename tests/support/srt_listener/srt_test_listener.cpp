#include "srt_test_listener.h"

#include <srt/srt.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace {

constexpr int kPacket = 188;
constexpr int kMessage = 7 * kPacket;  // 1316: what one SRT live message carries
constexpr int64_t kWrap = int64_t(1) << 33;
constexpr int64_t kFallbackBitrate = 2000000;  // when the file has no usable clock
// How often an idle sender looks at its socket, so a caller that left is
// noticed without any traffic.
constexpr auto kIdleCheck = std::chrono::milliseconds(250);
// The accept thread's nap after the listener read as ready for nobody.
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);
// Callers whose handshake is done and who wait for the accept thread. A
// whole wall calls at once (up to 36 cells, and the soak's and benchmark's
// 16 beside other work): with room for 8, an accept thread held up by a
// loaded machine let libsrt refuse the rest as "backlog full", and those
// cells called again only after their reconnection delay, seconds later.
constexpr int kBacklog = 64;

int64_t readPts(const uint8_t *p)
{
    return (int64_t((p[0] >> 1) & 0x07) << 30) | (int64_t(p[1]) << 22) |
           (int64_t(p[2] >> 1) << 15) | (int64_t(p[3]) << 7) | (p[4] >> 1);
}

void writePts(uint8_t *p, int64_t v)
{
    v &= kWrap - 1;
    p[0] = uint8_t((p[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
    p[1] = uint8_t(v >> 22);
    p[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    p[3] = uint8_t(v >> 7);
    p[4] = uint8_t(((v << 1) & 0xFE) | 1);
}

int64_t readPcrBase(const uint8_t *p)
{
    return (int64_t(p[0]) << 25) | (int64_t(p[1]) << 17) | (int64_t(p[2]) << 9) |
           (int64_t(p[3]) << 1) | (p[4] >> 7);
}

void writePcrBase(uint8_t *p, int64_t v)
{
    v &= kWrap - 1;
    p[0] = uint8_t(v >> 25);
    p[1] = uint8_t(v >> 17);
    p[2] = uint8_t(v >> 9);
    p[3] = uint8_t(v >> 1);
    p[4] = uint8_t(((v & 1) << 7) | (p[4] & 0x7F));
}

// Stream ids whose PES carry no optional header (and so no PTS).
bool pesHasHeader(uint8_t sid)
{
    static const uint8_t kNoHeader[] = {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};
    return std::find(std::begin(kNoHeader), std::end(kNoHeader), sid) == std::end(kNoHeader);
}

// Where a packet's PCR and PES header sit, if it has them; all offsets inside the packet.
struct PacketInfo {
    int pid = -1;
    int pcrAt = -1;  // offset of the 6 PCR bytes
    int ptsAt = -1;  // offset of the 5 PTS bytes
    int dtsAt = -1;  // offset of the 5 DTS bytes
};

PacketInfo inspectPacket(const uint8_t *p)
{
    PacketInfo info;
    if (p[0] != 0x47)
        return info;
    info.pid = ((p[1] & 0x1F) << 8) | p[2];
    const int afc = (p[3] >> 4) & 3;
    int pos = 4;
    if (afc & 2) {
        const int len = p[4];
        if (len >= 7 && (p[5] & 0x10))
            info.pcrAt = 6;
        pos = 5 + len;
    }
    const bool start = p[1] & 0x40;
    if (!(afc & 1) || !start || pos + 14 > kPacket)
        return info;
    const uint8_t *pes = p + pos;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !pesHasHeader(pes[3]))
        return info;
    const int flags = pes[7] >> 6;
    if (flags & 2)
        info.ptsAt = pos + 9;
    if (flags == 3 && pos + 19 <= kPacket)
        info.dtsAt = pos + 14;
    return info;
}

// Unwraps successive 33-bit clock values into one rising line.
struct Unwrapper {
    bool have = false;
    int64_t last = 0, add = 0;
    int64_t operator()(int64_t v)
    {
        if (have && v + add < last - kWrap / 2)
            add += kWrap;
        have = true;
        last = v + add;
        return last;
    }
};

// A clock whose discontinuities (a source restarted behind a relay, two
// recordings joined) are taken out: a step back, or forward by more than
// maxStep, counts as the last ordinary step, so the pacing goes on at the
// stream's rate instead of waiting out (or bursting over) the jump.
struct ContinuousClock {
    explicit ContinuousClock(int64_t maxStep, bool backOk) : maxStep(maxStep), backOk(backOk) {}
    Unwrapper unwrap;
    int64_t maxStep;
    bool backOk;  // PTS step back over reordered pictures
    bool have = false;
    int64_t last = 0, shift = 0, step = 0;
    int64_t operator()(int64_t raw)
    {
        int64_t v = unwrap(raw) + shift;
        const int64_t d = v - last;
        if (have && (d > maxStep || d < (backOk ? -maxStep : 0))) {
            shift += last + step - v;
            v = last + step;
        } else if (have && d > 0) {
            step = d;
        }
        have = true;
        last = v;
        return v;
    }
};

}  // namespace

struct SrtTestListener::Conn {
    int sock = -1;
    std::thread thread;
    bool closing = false;   // m_mutex
    bool open = true;       // m_mutex; whoever clears it closes the socket
    bool finished = false;  // m_mutex; the sender thread has returned
};

SrtTestListener::SrtTestListener() = default;

SrtTestListener::~SrtTestListener()
{
    stop();
}

void SrtTestListener::setPassphrase(const std::string &passphrase) { m_sPassphrase = passphrase; }
void SrtTestListener::setStreamIdFilter(std::function<int(const std::string &)> filter)
{
    m_streamIdFilter = std::move(filter);
}
int SrtTestListener::rejectedCount() const { return m_nRejected; }

int SrtTestListener::listenHook(void *opaque, int ns, int, const struct sockaddr *,
                                const char *streamId)
{
    auto *self = static_cast<SrtTestListener *>(opaque);
    const int reason = self->m_streamIdFilter(streamId ? streamId : "");
    if (reason == 0)
        return 0;
    srt_setrejectreason(ns, reason);
    ++self->m_nRejected;
    return -1;
}
void SrtTestListener::setLoop(bool loop) { m_bLoop = loop; }
void SrtTestListener::setTruncate(size_t bytes) { m_nTruncate = bytes; }
void SrtTestListener::setCloseAtEnd(bool close) { m_bCloseAtEnd = close; }
void SrtTestListener::setGarbageAtStart(int bytes) { m_nGarbageAtStart = bytes; }

void SrtTestListener::setConnectionCallback(std::function<void(const std::string &)> cb)
{
    m_connCb = std::move(cb);
}

bool SrtTestListener::loadFile(const std::string &tsFile)
{
    std::ifstream in(tsFile, std::ios::binary);
    if (!in)
        return false;
    m_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (m_nTruncate > 0 && m_nTruncate < m_data.size())
        m_data.resize(m_nTruncate);
    return !m_data.empty();
}

// Gives every chunk the time, from the start of a pass, at which a live
// encoder would have put it on the wire, and the length of one pass.
void SrtTestListener::buildSchedule()
{
    const size_t size = m_data.size();
    std::vector<std::pair<size_t, int64_t>> pcr;  // byte offset, 90 kHz
    m_ccStep.assign(8192, 0);
    // PCR comes at least every 100 ms; PTS go back over B-frames.
    ContinuousClock pcrClock(90000, false);
    int pcrPid = -1;
    struct PtsSpan { ContinuousClock clock{10 * 90000, true}; int64_t first = 0, max = 0; int count = 0; };
    std::map<int, PtsSpan> pts;

    for (size_t off = 0; off + kPacket <= size; off += kPacket) {
        const PacketInfo info = inspectPacket(&m_data[off]);
        if (m_data[off] == 0x47 && (m_data[off + 3] & 0x10))
            ++m_ccStep[size_t(info.pid)];
        if (info.pcrAt >= 0 && (pcrPid < 0 || pcrPid == info.pid)) {
            pcrPid = info.pid;
            pcr.emplace_back(off, pcrClock(readPcrBase(&m_data[off + info.pcrAt])));
        }
        if (info.ptsAt >= 0) {
            PtsSpan &s = pts[info.pid];
            const int64_t v = s.clock(readPts(&m_data[off + info.ptsAt]));
            if (s.count++ == 0)
                s.first = s.max = v;
            s.max = std::max(s.max, v);
        }
    }

    // One pass lasts as long as the busiest PTS stream, counting its last frame.
    int64_t loop90k = 0;
    int best = 0;
    for (auto &kv : pts) {
        const PtsSpan &s = kv.second;
        if (s.count >= 2 && s.count > best) {
            best = s.count;
            loop90k = (s.max - s.first) * s.count / (s.count - 1);
        }
    }
    const bool havePcr = pcr.size() >= 2 && pcr.back().second > pcr.front().second;
    if (loop90k <= 0 && havePcr)
        loop90k = (pcr.back().second - pcr.front().second) * int64_t(size) /
                  int64_t(std::max<size_t>(pcr.back().first - pcr.front().first, 1));
    if (loop90k <= 0)
        loop90k = int64_t(size) * 8 * 90000 / kFallbackBitrate;
    loop90k = std::max<int64_t>(loop90k, 90);

    const size_t chunks = (size + kMessage - 1) / kMessage;
    m_chunkUs.assign(chunks, 0);
    size_t seg = 0;
    for (size_t i = 0; i < chunks; ++i) {
        const size_t off = i * kMessage;
        int64_t t90k;
        if (havePcr) {
            while (seg + 2 < pcr.size() && pcr[seg + 1].first <= off)
                ++seg;
            const auto &a = pcr[seg];
            const auto &b = pcr[seg + 1];
            if (off <= a.first && seg == 0)
                t90k = 0;
            else
                t90k = a.second - pcr.front().second +
                       (b.second - a.second) * (int64_t(off) - int64_t(a.first)) /
                           int64_t(std::max<size_t>(b.first - a.first, 1));
        } else {
            t90k = loop90k * int64_t(off) / int64_t(size);
        }
        m_chunkUs[i] = std::max<int64_t>(t90k, 0) * 1000 / 90;
    }
    m_nLoop90k = loop90k;
    m_nLoopUs = std::max(loop90k * 1000 / 90, m_chunkUs.back() + 1000);
}

bool SrtTestListener::start(const std::string &tsFile, int port)
{
    if (m_bStarted)
        return false;
    if (!loadFile(tsFile))
        return false;
    buildSchedule();

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streamIds.clear();
        m_nActive = 0;
        m_pauseUntil = Clock::time_point{};
    }
    m_nMessages = 0;
    m_nRejected = 0;
    srt_startup();
    m_bStarted = true;
    m_bStop = false;
    m_nListenSock = srt_create_socket();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = m_nListenSock != SRT_INVALID_SOCK;
    // Accept never blocks: epoll may report the listener ready for a caller
    // that is gone by the time of the accept (libsrt then keeps it off the
    // queue), and a blocking accept waited for the next caller for ever,
    // with stop() joined on it. The accepted sockets inherit it; they only
    // send, which this does not touch.
    const bool blockingAccept = false;
    ok = ok && srt_setsockflag(m_nListenSock, SRTO_RCVSYN, &blockingAccept,
                               sizeof blockingAccept) != SRT_ERROR;
    if (ok && !m_sPassphrase.empty())
        ok = srt_setsockflag(m_nListenSock, SRTO_PASSPHRASE, m_sPassphrase.c_str(),
                             int(m_sPassphrase.size())) != SRT_ERROR;
    if (ok && m_streamIdFilter)
        ok = srt_listen_callback(m_nListenSock, &SrtTestListener::listenHook, this) != SRT_ERROR;
    ok = ok && srt_bind(m_nListenSock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != SRT_ERROR;
    ok = ok && srt_listen(m_nListenSock, kBacklog) != SRT_ERROR;
    int salen = sizeof sa;
    ok = ok && srt_getsockname(m_nListenSock, reinterpret_cast<sockaddr *>(&sa), &salen) != SRT_ERROR;
    if (ok) {
        m_nEpoll = srt_epoll_create();
        const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
        ok = m_nEpoll >= 0 && srt_epoll_add_usock(m_nEpoll, m_nListenSock, &events) != SRT_ERROR;
    }
    if (!ok) {
        std::fprintf(stderr, "srt_test_listener: cannot listen on port %d: %s\n", port,
                     srt_getlasterror_str());
        stop();
        return false;
    }
    m_nPort = ntohs(sa.sin_port);
    m_acceptThread = std::thread(&SrtTestListener::acceptLoop, this);
    return true;
}

int SrtTestListener::port() const
{
    return m_nPort;
}

void SrtTestListener::stop()
{
    if (!m_bStarted)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    closeConnection();
    std::vector<std::unique_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        conns.swap(m_conns);
    }
    for (auto &c : conns)
        if (c->thread.joinable())
            c->thread.join();
    if (m_nEpoll >= 0)
        srt_epoll_release(m_nEpoll);
    if (m_nListenSock >= 0)
        srt_close(m_nListenSock);
    m_nEpoll = m_nListenSock = -1;
    m_nPort = 0;
    m_bStarted = false;
    srt_cleanup();
}

// Joins the sender threads that have returned; their records move to out.
void SrtTestListener::reapFinished(std::vector<std::unique_ptr<Conn>> &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto done = std::stable_partition(m_conns.begin(), m_conns.end(),
                                      [](const std::unique_ptr<Conn> &c) { return !c->finished; });
    std::move(done, m_conns.end(), std::back_inserter(out));
    m_conns.erase(done, m_conns.end());
}

void SrtTestListener::acceptLoop()
{
    while (!m_bStop) {
        std::vector<std::unique_ptr<Conn>> finished;
        reapFinished(finished);
        for (auto &c : finished)
            c->thread.join();

        SRTSOCKET ready[2];
        int nready = 2;
        const int r = srt_epoll_wait(m_nEpoll, ready, &nready, nullptr, nullptr, 200, nullptr,
                                     nullptr, nullptr, nullptr);
        if (r <= 0) {
            if (srt_getlasterror(nullptr) != SRT_ETIMEOUT) {
                std::fprintf(stderr, "srt_test_listener: epoll: %s\n", srt_getlasterror_str());
                return;
            }
            continue;
        }
        sockaddr_storage peer{};
        int peerlen = sizeof peer;
        const SRTSOCKET s = srt_accept(m_nListenSock, reinterpret_cast<sockaddr *>(&peer), &peerlen);
        if (s == SRT_INVALID_SOCK) {
            // Nobody waiting after all. The listener may still read as ready
            // (the caller left the queue without clearing it): a short nap
            // rather than spinning on it, then back to the stop check.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, kAcceptRetry, [this] { return bool(m_bStop); });
            continue;
        }
        char sid[600] = {0};
        int sidlen = sizeof sid - 1;
        if (srt_getsockflag(s, SRTO_STREAMID, sid, &sidlen) == SRT_ERROR)
            sidlen = 0;
        const std::string streamId(sid, size_t(std::max(sidlen, 0)));

        auto conn = std::make_unique<Conn>();
        conn->sock = s;
        Conn *raw = conn.get();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_streamIds.push_back(streamId);
            ++m_nActive;
            m_conns.push_back(std::move(conn));
            // Started under the lock so that stop() always finds a joinable thread.
            raw->thread = std::thread(&SrtTestListener::sendLoop, this, raw);
        }
        if (m_connCb)
            m_connCb(streamId);
        m_cv.notify_all();
    }
}

// Waits for due; false when the connection is to end (closed, stopped, caller gone).
bool SrtTestListener::waitUntil(Conn *conn, Clock::time_point due)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_bStop || conn->closing || !conn->open)
            return false;
        const auto now = Clock::now();
        if (now >= due)
            return true;
        m_cv.wait_until(lock, std::min(due, now + kIdleCheck));
        if (srt_getsockstate(conn->sock) >= SRTS_BROKEN)
            return false;
    }
}

// Holds the sender while a pause lasts and shifts its timeline by the time held.
bool SrtTestListener::passPause(Conn *conn, Clock::time_point &base)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto held = Clock::now();
    while (!m_bStop && !conn->closing && Clock::now() < m_pauseUntil)
        m_cv.wait_until(lock, m_pauseUntil);
    base += Clock::now() - held;
    return !m_bStop && !conn->closing;
}

// Moves every PCR, PTS and DTS of a chunk of a later pass on by that pass's
// offset, and its continuity counters on by the packets of the earlier passes,
// so the seam between passes looks like any other point of the stream.
void SrtTestListener::patchChunk(uint8_t *buf, int len, int64_t pass) const
{
    const int64_t offset90k = pass * m_nLoop90k;
    for (int off = 0; off + kPacket <= len; off += kPacket) {
        uint8_t *p = buf + off;
        const PacketInfo info = inspectPacket(p);
        if (info.pid < 0)
            continue;
        if (p[3] & 0x10) {
            const int64_t cc = (p[3] & 0x0F) + pass * m_ccStep[size_t(info.pid)];
            p[3] = uint8_t((p[3] & 0xF0) | (cc & 0x0F));
        }
        if (info.pcrAt >= 0)
            writePcrBase(p + info.pcrAt, readPcrBase(p + info.pcrAt) + offset90k);
        if (info.ptsAt >= 0)
            writePts(p + info.ptsAt, readPts(p + info.ptsAt) + offset90k);
        if (info.dtsAt >= 0)
            writePts(p + info.dtsAt, readPts(p + info.dtsAt) + offset90k);
    }
}

void SrtTestListener::sendLoop(Conn *conn)
{
    auto base = Clock::now();
    uint8_t buf[kMessage];
    const size_t size = m_data.size();
    bool alive = m_nGarbageAtStart <= 0 || sendJunk(conn->sock, m_nGarbageAtStart);
    for (int64_t pass = 0; alive; ++pass) {
        for (size_t i = 0; alive && i < m_chunkUs.size(); ++i) {
            const auto due = base + std::chrono::microseconds(pass * m_nLoopUs + m_chunkUs[i]);
            alive = waitUntil(conn, due) && passPause(conn, base);
            if (!alive)
                break;
            const size_t off = i * kMessage;
            const int len = int(std::min<size_t>(kMessage, size - off));
            std::memcpy(buf, &m_data[off], size_t(len));
            if (pass > 0)
                patchChunk(buf, len, pass);
            alive = srt_sendmsg2(conn->sock, reinterpret_cast<char *>(buf), len, nullptr) != SRT_ERROR;
            if (alive)
                ++m_nMessages;
        }
        if (!m_bLoop)
            break;
    }
    if (alive && !m_bCloseAtEnd)
        while (waitUntil(conn, Clock::now() + std::chrono::hours(1))) {
        }
    endConn(conn);
    std::lock_guard<std::mutex> lock(m_mutex);
    conn->finished = true;
}

void SrtTestListener::endConn(Conn *conn)
{
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (conn->open) {
            conn->open = false;
            --m_nActive;
            mine = true;
        }
    }
    if (mine)
        srt_close(conn->sock);
    m_cv.notify_all();
}

void SrtTestListener::pause(int ms)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pauseUntil = std::max(m_pauseUntil, Clock::now() + std::chrono::milliseconds(ms));
    }
    m_cv.notify_all();
}

void SrtTestListener::closeConnection()
{
    std::vector<int> socks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &c : m_conns) {
            c->closing = true;
            if (c->open) {
                c->open = false;
                --m_nActive;
                socks.push_back(c->sock);
            }
        }
    }
    for (int s : socks)
        srt_close(s);
    m_cv.notify_all();
}

// Same bytes every time, so a failure can be replayed.
bool SrtTestListener::sendJunk(int sock, int bytes)
{
    uint32_t seed = 0x2545F491u;
    char buf[kMessage];
    for (int off = 0; off < bytes; off += kMessage) {
        const int len = std::min(kMessage, bytes - off);
        for (int i = 0; i < len; ++i) {
            seed = seed * 1664525u + 1013904223u;
            buf[i] = char(seed >> 24);
        }
        if (srt_sendmsg2(sock, buf, len, nullptr) == SRT_ERROR)
            return false;
        ++m_nMessages;
    }
    return true;
}

void SrtTestListener::sendGarbage(int bytes)
{
    std::vector<int> socks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &c : m_conns)
            if (c->open)
                socks.push_back(c->sock);
    }
    for (int s : socks)
        sendJunk(s, bytes);
}

std::string SrtTestListener::lastStreamId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streamIds.empty() ? std::string() : m_streamIds.back();
}

std::vector<std::string> SrtTestListener::streamIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streamIds;
}

int SrtTestListener::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_streamIds.size());
}

int SrtTestListener::activeConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nActive;
}

int64_t SrtTestListener::messagesSent() const
{
    return m_nMessages;
}

bool SrtTestListener::waitForConnections(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return int(m_streamIds.size()) >= n; });
}

bool SrtTestListener::waitForDisconnect(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Sockets the caller closed are noticed by their idle senders within kIdleCheck.
    return m_cv.wait_until(lock, until,
                           [&] { return !m_streamIds.empty() && m_nActive == 0; });
}

SilentUdpPort::SilentUdpPort()
{
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&sa), len) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        m_nPort = ntohs(sa.sin_port);
}

SilentUdpPort::~SilentUdpPort()
{
    if (m_fd >= 0)
        close(m_fd);
}
