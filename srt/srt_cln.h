/* CSrtClient: the receiving end of one SRT stream.
 *
 * It calls the address's host (caller, the default), or, with mode=listener
 * (or an address "srt://@host:port" / "srt://@:port"), listens on the port
 * and plays the first caller, or meets the host in rendezvous mode; the two
 * waiting modes live in srt_listen.cpp.
 *
 * The owner (one SRT player) registers its callbacks, calls srt_start with an
 * srt:// address and gets, on the client's own receive thread, notify codes
 * for connection changes and the stream's pictures and AAC payloads.
 * Transport stream packets are demultiplexed by the client's TSParser; its
 * payload callback gathers H.264/H.265 NAL units into access units (one
 * video callback per picture, its slices, parameter sets and SEI together),
 * captures the first parameter sets and reads the first ADTS header.
 *
 * Threads: the owner's thread calls the constructor, srt_start, srt_close /
 * srt_stop, the setters, the getters and the destructor. The receive thread
 * runs the connect, the loop, the demultiplexer and every callback; callbacks
 * are read under the client mutex but run outside it, and must not call
 * back into this client.
 */
#ifndef SRTCLIENT_SRT_CLN_H
#define SRTCLIENT_SRT_CLN_H

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <vector>

#include "adts.h"
#include "srt_options.h"
#include "ts_parser.h"
#include "util.h"

/* Notify codes, raised by the client and forwarded unchanged by the player. */
#define NOTIFY_STOPPED          60  /* the receive loop has ended (last act of the thread) */
#define NOTIFY_CONNECTING       61
#define NOTIFY_CONNECT_FAILED   62  /* the receive thread ends right after it */
#define NOTIFY_NO_SIGNAL        63  /* not raised by this client */
#define NOTIFY_DATA_RESUMED     64  /* first message after NOTIFY_NO_DATA */
#define NOTIFY_AUTH_FAILED      65  /* not raised by this client */
#define NOTIFY_NO_DATA          66  /* rx_timeout seconds of consecutive empty waits */
#define NOTIFY_VIDEO_READY      67  /* m_nVideoCodec is set */
#define NOTIFY_AUDIO_READY      68  /* m_nAudioCodec, m_nSampleRate, m_nChannels are set */
#define NOTIFY_LISTENING        69  /* listener / rendezvous: bound, waiting for the peer */
#define NOTIFY_AUDIO_UNSUPPORTED 70 /* the played program's audio cannot be decoded;
                                     * get_unsupported_audio names it */

#define SRT_PARAMSET_SIZE   256
#define SRT_REASON_SIZE     160
#define SRT_AU_HOLD_MAX     (1024 * 1024)

/* Transport figures of the current connection, sampled by the receive
 * thread about twice a second from srt_bstats. valid is 0 before the first
 * sample of a connection. */
typedef struct {
    int     valid;
    double  recv_kbps;        /* payload received over the last sample interval */
    double  rtt_ms;
    int64_t pkt_received;     /* totals since the connection was made */
    int64_t pkt_lost;
    int64_t pkt_retrans;      /* retransmitted packets that arrived */
    int64_t pkt_dropped;      /* packets that came too late to be played */
    int64_t bytes_received;
    int     latency_ms;       /* negotiated receiver latency */
    int     encrypted;        /* the address asked for a passphrase */
} SrtStats;
#define SRT_AUDIO_CFG_SIZE  AAC_CONFIG_MAX

/* One elementary stream of the multiplex, as the media information lists
 * it. */
#define SRT_MAX_TRACKS 16
typedef struct {
    int  program_number;
    int  pid;
    int  stream_type;
    char name[16];   /* "H.264", "AAC", "MP2"...; "" for a type the client does not know */
    int  played;     /* the video or audio stream the client plays */
} SrtTrack;

/* Results are ignored. data is valid only during the call; timestamp is the
 * low 32 bits of the 90 kHz PES PTS (0 when the PES has none). */
typedef int (*srt_notify_cb)(int code, void *user_data);
typedef int (*srt_data_cb)(uint8_t *data, int length, uint32_t timestamp, void *user_data);

class CSrtClient
{
public:
    CSrtClient();
    ~CSrtClient();   /* srt_close() */

    CSrtClient(const CSrtClient &) = delete;
    CSrtClient &operator=(const CSrtClient &) = delete;

    /* Starts the receive thread for url. user and password, when present
     * and not empty, are only stored. 1 when the thread was started; 0 when
     * the address was rejected (scheme not srt, no host, no port), the
     * thread could not be created, or a receive thread is still alive. */
    int  srt_start(const char *url, const char *user, const char *password);
    /* Live streams are not paused: play returns true, pause false. */
    bool srt_play();
    bool srt_pause();
    /* Same as srt_close. */
    int  srt_stop();
    /* Clears the callbacks (no callback runs once it returns), ends the
     * receive thread and releases the socket and epoll set. Returns 1, at
     * once on an idle client. A connect attempt under way is abandoned:
     * the thread looks at its run flag every 100 ms in every state, so this
     * waits about that long plus the delivery of one message. */
    int  srt_close();

    /* Store the callbacks under the mutex; user_data is shared by all three. */
    void set_notify_cb(srt_notify_cb cb, void *user_data);
    void set_video_cb(srt_data_cb cb);
    void set_audio_cb(srt_data_cb cb);
    /* Seconds of consecutive waits without data before NOTIFY_NO_DATA (default 10). */
    void set_rx_timeout(int count);

    /* Copy out the captured parameter sets (start codes included) into
     * buffers of at least SRT_PARAMSET_SIZE bytes. An empty slot leaves the
     * caller's buffer and length untouched. Always true. */
    bool get_h264_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len);
    bool get_h265_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len,
                         uint8_t *vps, int *vps_len);

    /* Calls notify_cb under the mutex when one is set. Receive thread. */
    void srt_send_notify(int code);

    /* Written by the receive thread, read by the owner without a lock (a
     * recording may start on the interface thread at any moment): the
     * codec fields after NOTIFY_VIDEO_READY / NOTIFY_AUDIO_READY. Rate,
     * channels and the audio configuration are stored before the audio
     * codec, so a reader that sees the codec sees them too. */
    std::atomic<int> m_nVideoCodec;        /* VIDEO_CODEC_* */
    std::atomic<int> m_nAudioCodec;        /* AUDIO_CODEC_* */
    std::atomic<int> m_nSampleRate;        /* from the first ADTS header; 44100 until then */
    std::atomic<int> m_nChannels;          /* from the first ADTS header; 2 until then */
    /* The AudioSpecificConfig of the first ADTS header, bytes first and
     * length after; the recorder passes it on as audio extra data. */
    uint8_t m_pAudioConfig[SRT_AUDIO_CFG_SIZE];
    std::atomic<int> m_nAudioConfigLen;

    /* Payload dispatcher and its helpers; receive thread, parser mutex held.
     * Public so the splitting rules can be exercised without a network.
     * With the stream: plays only the first program of the multiplex (or
     * the one the address's program option names) and in it the first
     * video stream and the first AAC stream (without one, the first audio
     * stream is reported as unsupported). With a bare stream type: that
     * payload, as if its stream were the one played. */
    int  srt_payload_cb(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts);
    int  srt_payload_cb(uint8_t *payload, uint32_t length, uint32_t stream_type, uint64_t pts);
    /* One video callback per access unit of the payload (see h26x_rx). */
    void srt_h264_rx(uint8_t *payload, int length, uint64_t pts);
    void srt_h265_rx(uint8_t *payload, int length, uint64_t pts);
    /* 1 when the ADTS header at data updated m_nSampleRate and m_nChannels
     * (for channel configuration 0 from the frame's program config element,
     * which then also makes the audio configuration; 0 channels without). */
    int  srt_parse_adts(const uint8_t *data, int length);
    bool aac_layout_wait(uint64_t pts);

    /* Why the last connection attempt failed or the last connection ended,
     * as one line of English ("" while none failed since srt_start). Copies
     * at most size - 1 characters into buf. Any thread. */
    void get_reason(char *buf, size_t size);
    /* The libsrt reject code of the last refused attempt (SRT_REJ_UNKNOWN
     * when none). Any thread. */
    int  get_reject_reason();
    /* The name of the audio format that cannot be played ("MP2", "AC-3"),
     * "" when none; set before NOTIFY_AUDIO_UNSUPPORTED. Any thread. */
    void get_unsupported_audio(char *buf, size_t size);
    /* The streams of the multiplex in program and PMT order, at most max
     * of them (up to SRT_MAX_TRACKS); returns the count. Any thread. */
    int  get_tracks(SrtTrack *out, int max);
    /* A copy of the latest transport figures. Any thread. */
    void get_stats(SrtStats *out);

    /* Owner's thread: the configuration last given to srt_start. */
    const char *get_url() const { return m_sUrl; }
    const char *get_host() const { return m_sHost; }
    const char *get_stream_id() const { return m_sStreamId; }
    int         get_port() const { return m_nPort; }
    int         get_mode() const { return m_nMode; }
    const SrtOptions &get_options() const { return m_options; }

private:
    static void *rx_thread_entry(void *arg);
    void rx_thread();
    bool connect_peer();
    int  open_caller_socket();
    bool no_system_socket(int sock);
    void drop_connect(int sock);
    /* A socket address for host (any address when empty) and port; false
     * when the host does not resolve. IPv4 wins when both exist. Pure. */
    static bool make_address(const char *host, int port, struct sockaddr_storage *ss, int *len);
    int  await_connect(int sock);   /* an SRT_SOCKSTATUS */
    bool watch_peer(int sock);
    bool watch_socket(int sock, int modes);
    /* Listener and rendezvous (srt_listen.cpp): wait, while running, for the
     * peer; on success m_nSock and m_nEpoll are set as after a connect. */
    bool meet_peer();
    int  open_socket();
    bool listen_peer();
    bool rendezvous_peer();
    bool wait_ready(int sock, int events);
    static int listen_hook(void *opaque, int sock, int hsversion, const struct sockaddr *peer,
                           const char *streamid);
    void rx_loop();
    void release_socket();
    int  new_socket(const char *who);
    bool apply_options(int sock);
    void set_reason(const char *text, int reject);
    void sample_stats(uint32_t now_ms);

    void video_data_cb(uint8_t *data, int length, uint32_t timestamp);
    void audio_data_cb(uint8_t *data, int length, uint32_t timestamp);
    void h26x_rx(uint8_t *payload, int length, uint64_t pts, bool hevc);
    void h26x_deliver(uint8_t *data, int length, uint32_t ts);
    void h26x_hold(const uint8_t *data, int length);
    void name_unsupported_audio(const char *name, const uint8_t *payload, int length);
    void note_tracks(const TSParser *parser);
    static void capture(uint8_t *slot, std::atomic<int> &slot_len, const uint8_t *unit, int length);
    static void copy_out(const uint8_t *slot, const std::atomic<int> &slot_len, uint8_t *buf, int *len);

    /* Owner's thread (srt_start); read by the receive thread while it lives. */
    char    m_sUrl[URL_TEXT_SIZE];
    char    m_sUser[URL_CRED_SIZE];
    char    m_sPassword[URL_CRED_SIZE];
    char    m_sHost[URL_HOST_SIZE];
    char    m_sStreamId[SRT_STREAMID_SIZE];
    int     m_nPort;
    SrtOptions m_options;                  /* from the address's query */
    int     m_nMode;                       /* SRT_MODE_* of the address */

    /* Written by the receive thread; srt_close releases them once it ended. */
    int     m_nSock;
    int     m_nEpoll;
    int     m_nListenSock;                 /* listener mode: kept to refuse further callers */
    /* Set by the receive thread once a caller is taken; read by libsrt's
     * thread in listen_hook, which refuses every caller after the first. */
    std::atomic<bool> m_bPeerTaken;

    std::atomic<bool>     m_bRunning;      /* owner writes, receive thread reads */
    bool                  m_bVideoFound;   /* receive thread; cleared by srt_close */
    bool                  m_bAudioFound;   /* receive thread (audio announced or reported); cleared by srt_close */
    bool                  m_bLayoutWait;   /* receive thread: AAC frames wait for their channel layout; cleared by srt_close */
    uint32_t              m_nLayoutWaitTs; /* receive thread: time stamp of the first of them */
    std::atomic<uint64_t> m_nRxThread;     /* non-zero while the receive thread lives */

    /* Filled once per client object by the receive thread; the length is
     * published after the bytes, so any thread may copy a non-empty slot. */
    uint8_t          m_pVps[SRT_PARAMSET_SIZE];
    std::atomic<int> m_nVpsLen;
    uint8_t          m_pSps[SRT_PARAMSET_SIZE];
    std::atomic<int> m_nSpsLen;
    uint8_t          m_pPps[SRT_PARAMSET_SIZE];
    std::atomic<int> m_nPpsLen;

    TSParser m_parser;                     /* receive thread, after construction */
    /* Receive thread: parameter sets and SEI that arrived without their
     * picture, waiting for it (at most SRT_AU_HOLD_MAX bytes). */
    std::vector<uint8_t> m_auHeld;

    /* Guarded by m_pMutex. */
    srt_notify_cb m_pNotifyCb;
    void         *m_pUserdata;
    srt_data_cb   m_pVideoCb;
    srt_data_cb   m_pAudioCb;
    void         *m_pMutex;

    std::atomic<int> m_nRxTimeout;

    /* Failure reason and transport figures: the receive thread writes,
     * any thread copies, both under m_infoMutex (taken alone). */
    std::mutex m_infoMutex;
    char       m_sReason[SRT_REASON_SIZE];
    char       m_sAudioUnsupported[16];
    SrtTrack   m_tracks[SRT_MAX_TRACKS];
    int        m_nTracks;
    int        m_nTracksSeen;   /* receive thread: streams and program option at the last note */
    int        m_nReject;
    SrtStats   m_stats;
    /* Receive thread: the previous sample, for the receive rate. */
    uint32_t   m_nStatsMs;
    uint64_t   m_nStatsBytes;
};

#endif
