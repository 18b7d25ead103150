/* A live SRT source for tests: a libsrt listener on 127.0.0.1 that plays a
 * transport stream file to every caller in 1316-byte messages, paced like a
 * live encoder.
 *
 * Pacing follows the stream's PCR (or, without PCR, a constant rate of the
 * file's PTS duration); when looping, every pass is shifted by the file's
 * duration in time and in its PCR/PTS/DTS values, so a caller sees one
 * continuous stream. A discontinuity inside the file (its clock jumping, as
 * at a source restarted behind a relay) is sent as it is, paced at the
 * stream's rate. Each caller gets its own sender thread and starts at the
 * beginning of the file.
 *
 * Every public function is thread-safe. Setters marked "before start" are
 * read by start() and have no effect later.
 */
#ifndef SRTCLIENT_SRT_TEST_LISTENER_H
#define SRTCLIENT_SRT_TEST_LISTENER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SrtTestListener {
public:
    SrtTestListener();
    ~SrtTestListener();  // stop()
    SrtTestListener(const SrtTestListener &) = delete;
    SrtTestListener &operator=(const SrtTestListener &) = delete;

    // Before start: SRTO_PASSPHRASE of the listener (10..79 characters; the
    // caller must use the same one). Empty = no encryption.
    void setPassphrase(const std::string &passphrase);
    // Before start: play the file once (false) or for ever (true, default).
    void setLoop(bool loop);
    // Before start: serve only the first `bytes` bytes of the file, cut
    // anywhere (mid-packet too); 0 = the whole file.
    void setTruncate(size_t bytes);
    // Before start: without looping, close the connection after the last
    // byte (true) or stay connected and silent (false, default).
    void setCloseAtEnd(bool close);
    // Before start: every caller first gets this many pseudo-random bytes,
    // then the stream.
    void setGarbageAtStart(int bytes);
    // Before start: called on the accept thread for every new caller with the
    // stream id it sent. Must not call back into the listener.
    void setConnectionCallback(std::function<void(const std::string &streamId)> cb);
    // Before start: asked during the handshake of every caller with its
    // stream id; a result of 0 accepts it, any other value refuses it with
    // that reject reason (an SRT_REJX_* / user code of 1000 and up). Runs on
    // libsrt's receive thread; must not call back into the listener.
    void setStreamIdFilter(std::function<int(const std::string &streamId)> filter);
    // Callers refused by the filter since start.
    int rejectedCount() const;

    // Loads tsFile and listens on 127.0.0.1:port (0 = a free port).
    // false when the file is empty/unreadable or the socket cannot listen.
    bool start(const std::string &tsFile, int port = 0);
    // The port listened on; 0 before a successful start.
    int port() const;
    // Closes every connection and the listener; joins all threads. Idempotent.
    void stop();

    // Stops sending to every current caller for ms milliseconds; the stream
    // then goes on where it stopped, its timeline shifted by the pause.
    void pause(int ms);
    // Closes every current connection at once; new callers are still accepted.
    void closeConnection();
    // Sends `bytes` pseudo-random bytes (in messages of up to 1316 bytes) to
    // every current caller now, between two regular messages.
    void sendGarbage(int bytes);

    // Stream id (SRTO_STREAMID) of the latest caller; empty before any.
    std::string lastStreamId() const;
    // Stream ids of all callers so far, in order of arrival.
    std::vector<std::string> streamIds() const;
    // Callers accepted since start.
    int connectionCount() const;
    // Callers whose connection is still open.
    int activeConnections() const;
    // Messages sent to all callers so far (regular and garbage).
    int64_t messagesSent() const;
    // true once at least n callers were accepted since start; false on timeout.
    bool waitForConnections(int n, int timeoutMs);
    bool waitForConnection(int timeoutMs) { return waitForConnections(1, timeoutMs); }
    // true once no connection is open (and at least one was accepted).
    bool waitForDisconnect(int timeoutMs);

private:
    struct Conn;
    using Clock = std::chrono::steady_clock;

    bool loadFile(const std::string &tsFile);
    void buildSchedule();
    void acceptLoop();
    void sendLoop(Conn *conn);
    bool waitUntil(Conn *conn, Clock::time_point due);
    bool passPause(Conn *conn, Clock::time_point &base);
    void patchChunk(uint8_t *buf, int len, int64_t pass) const;
    void endConn(Conn *conn);
    bool sendJunk(int sock, int bytes);
    void reapFinished(std::vector<std::unique_ptr<Conn>> &out);

    // Set before start, read-only afterwards.
    std::string m_sPassphrase;
    bool m_bLoop = true;
    size_t m_nTruncate = 0;
    bool m_bCloseAtEnd = false;
    int m_nGarbageAtStart = 0;
    std::function<void(const std::string &)> m_connCb;
    std::function<int(const std::string &)> m_streamIdFilter;
    std::atomic<int> m_nRejected{0};
    static int listenHook(void *opaque, int ns, int hsVersion, const struct sockaddr *peer,
                          const char *streamId);

    // Immutable while running.
    std::vector<uint8_t> m_data;
    std::vector<int64_t> m_chunkUs;   // due time of each 1316-byte chunk from the pass start
    int64_t m_nLoopUs = 0;            // one pass of the file
    int64_t m_nLoop90k = 0;           // the same in 90 kHz units
    std::vector<uint8_t> m_ccStep;    // per PID: packets with payload in one pass, mod 256

    int m_nListenSock = -1;           // accept thread after start; stop() closes it
    int m_nEpoll = -1;
    std::atomic<int> m_nPort{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<int64_t> m_nMessages{0};
    std::thread m_acceptThread;
    bool m_bStarted = false;          // owner's thread

    mutable std::mutex m_mutex;       // guards everything below
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<Conn>> m_conns;
    std::vector<std::string> m_streamIds;
    int m_nActive = 0;
    Clock::time_point m_pauseUntil{};
};

// A UDP port on 127.0.0.1 that is bound for the object's life and never
// answers: an SRT connect to it runs into its connect timeout. port is 0
// when no port could be had.
class SilentUdpPort {
public:
    SilentUdpPort();
    ~SilentUdpPort();
    SilentUdpPort(const SilentUdpPort &) = delete;
    SilentUdpPort &operator=(const SilentUdpPort &) = delete;
    int port() const { return m_nPort; }

private:
    int m_fd = -1;
    int m_nPort = 0;
};

#endif
