/* CSrtClient: SRT caller, receive loop and payload dispatcher; see srt_cln.h. */
#include "srt_cln.h"

#include <srt/srt.h>
/* libsrt pulls in <syslog.h>, whose LOG_INFO and LOG_ERR macros would
 * silently replace the log levels of sys_log.h below. */
#undef LOG_INFO
#undef LOG_ERR

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "adts.h"
#include "media_codec.h"
#include "media_util.h"
#include "nal_unit.h"
#include "srt_listen.h"
#include "sys_log.h"
#include "sys_os.h"
#include "util.h"

namespace {

/* One srt_startup() reference for all clients of the process: the first
 * client takes it, the last one gives it back, whatever order they die in. */
std::mutex g_lib_mutex;
int g_lib_users = 0;

void srt_lib_acquire()
{
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    if (g_lib_users++ == 0)
        srt_startup();
}

void srt_lib_release()
{
    std::lock_guard<std::mutex> lock(g_lib_mutex);
    if (--g_lib_users == 0)
        srt_cleanup();
}

/* Bounded copy of a NUL-terminated text into a fixed array. */
void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}

/* Where the path (query included) of an address begins, as url_split sees it. */
const char *path_of(const char *url)
{
    const char *p = strchr(url, ':');
    if (!p)
        return url;
    p++;
    for (int i = 0; i < 2 && *p == '/'; i++)
        p++;
    return p + strcspn(p, "/?");
}

/* The address with the password of its user information replaced by "***",
 * so the log never holds it. */
void mask_password(const char *url, char *out, size_t size)
{
    const char *auth = strchr(url, ':');
    const char *auth_end = path_of(url);
    const char *at = NULL;
    for (const char *q = auth; q && q < auth_end; q++)
        if (*q == '@')
            at = q;
    /* The first ':' after the scheme's own is the one before the password. */
    const char *sep = at ? (const char *)memchr(auth + 1, ':', (size_t)(at - auth - 1)) : NULL;
    if (!sep) {
        copy_text(out, size, url);
        return;
    }
    snprintf(out, size, "%.*s:***%s", (int)(sep - url), url, at);
}

/* What a cell shows when the system gives no socket, whatever the mode. */
const char k_no_socket_text[] = "cannot create a socket";

/* The longest any wait of the receive thread lasts before it looks at the
 * run flag again, and so the longest srt_close waits for the thread. */
const int k_wait_step_ms = 100;
const int k_waits_per_second = 1000 / k_wait_step_ms;
/* How long a connecting socket must read BROKEN, with no error event and no
 * reject reason, before the connect counts as failed (see await_connect),
 * and how often it is looked at meanwhile. */
const uint32_t k_broken_grace_ms = 300;
const int k_broken_poll_ms = 10;
/* How long frames of an unknown channel layout wait for it: two seconds of
 * the stream's 90 kHz clock. */
const uint32_t k_layout_wait_ticks = 2 * 90000;

enum StreamKind { KIND_H264, KIND_H265, KIND_MP4V, KIND_AAC, KIND_AUDIO_OTHER };

/* Stream types the client knows; any other is ignored. Audio it cannot
 * decode is named so the user can tell it from silence. */
const struct StreamTypeRule {
    uint32_t stream_type;
    StreamKind kind;
    int codec;
    const char *name;
} k_stream_types[] = {
    {0x1B, KIND_H264, VIDEO_CODEC_H264, "H.264"},
    {0x24, KIND_H265, VIDEO_CODEC_H265, "H.265"},
    {0x10, KIND_MP4V, VIDEO_CODEC_MP4, "MPEG-4"},
    {0x0F, KIND_AAC, AUDIO_CODEC_AAC, "AAC"},
    {0x03, KIND_AUDIO_OTHER, AUDIO_CODEC_NONE, "MP2"},
    {0x04, KIND_AUDIO_OTHER, AUDIO_CODEC_NONE, "MP2"},
    {0x11, KIND_AUDIO_OTHER, AUDIO_CODEC_NONE, "AAC-LATM"},
    {0x81, KIND_AUDIO_OTHER, AUDIO_CODEC_NONE, "AC-3"},
    {0x87, KIND_AUDIO_OTHER, AUDIO_CODEC_NONE, "E-AC-3"},
    {0x82, KIND_AUDIO_OTHER, AUDIO_CODEC_NONE, "DTS"},
};

const StreamTypeRule *stream_rule(uint32_t stream_type)
{
    for (const StreamTypeRule &r : k_stream_types)
        if (r.stream_type == stream_type)
            return &r;
    return NULL;
}

bool is_video(const StreamTypeRule *r)
{
    return r && (r->kind == KIND_H264 || r->kind == KIND_H265 || r->kind == KIND_MP4V);
}

bool is_audio(const StreamTypeRule *r)
{
    return r && (r->kind == KIND_AAC || r->kind == KIND_AUDIO_OTHER);
}

/* The stream of program that plays as its video (first video stream in PMT
 * order) or as its audio (first AAC stream; without one, the first audio
 * stream of any type, which is then reported and not played). */
const TSStream *played_stream(const TSProgram *program, bool video)
{
    const TSStream *other_audio = NULL;
    for (const TSListNode *n = program->streams.head; n; n = n->next) {
        const TSStream *s = (const TSStream *)n->data;
        const StreamTypeRule *r = stream_rule(s->stream_type);
        if (video && is_video(r))
            return s;
        if (!video && r && r->kind == KIND_AAC)
            return s;
        if (!video && is_audio(r) && !other_audio)
            other_audio = s;
    }
    return video ? NULL : other_audio;
}

/* The program that plays: the one named by program_number, else the
 * multiplex's first. */
const TSProgram *played_program(const TSParser *parser, int program_number)
{
    for (const TSListNode *n = parser->programs.head; n; n = n->next) {
        const TSProgram *p = (const TSProgram *)n->data;
        if (program_number == SRT_OPT_UNSET || p->program_number == (uint32_t)program_number)
            return p;
    }
    return NULL;
}

} // namespace

extern "C" {
/* Demultiplexer callback: forwards each finished PES to its client. */
static int ts_payload_cb(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts,
                         void *user_data)
{
    if (!user_data)
        return 0;
    return static_cast<CSrtClient *>(user_data)->srt_payload_cb(payload, length, stream, pts);
}
}

CSrtClient::CSrtClient()
    : m_nVideoCodec(VIDEO_CODEC_NONE), m_nAudioCodec(AUDIO_CODEC_NONE), m_nSampleRate(44100),
      m_nChannels(2), m_nAudioConfigLen(0), m_nPort(0), m_nMode(SRT_MODE_CALLER), m_nSock(0),
      m_nEpoll(0), m_nListenSock(0), m_bPeerTaken(false),
      m_bRunning(false), m_bVideoFound(false), m_bAudioFound(false), m_bLayoutWait(false),
      m_nLayoutWaitTs(0), m_nRxThread(0),
      m_nVpsLen(0), m_nSpsLen(0), m_nPpsLen(0), m_pNotifyCb(NULL), m_pUserdata(NULL),
      m_pVideoCb(NULL), m_pAudioCb(NULL), m_pMutex(NULL), m_nRxTimeout(10),
      m_nReject(SRT_REJ_UNKNOWN), m_nStatsMs(0), m_nStatsBytes(0)
{
    srt_options_init(&m_options);
    m_sReason[0] = '\0';
    m_sAudioUnsupported[0] = '\0';
    m_nTracks = 0;
    m_nTracksSeen = 0;
    memset(m_tracks, 0, sizeof(m_tracks));
    memset(&m_stats, 0, sizeof(m_stats));
    memset(m_pAudioConfig, 0, sizeof(m_pAudioConfig));
    m_sUrl[0] = m_sUser[0] = m_sPassword[0] = m_sHost[0] = m_sStreamId[0] = '\0';
    memset(m_pVps, 0, sizeof(m_pVps));
    memset(m_pSps, 0, sizeof(m_pSps));
    memset(m_pPps, 0, sizeof(m_pPps));
    srt_lib_acquire();
    m_pMutex = sys_os_create_mutex();
    ts_parser_init(&m_parser);
    ts_parser_set_cb(&m_parser, ts_payload_cb, this);
}

CSrtClient::~CSrtClient()
{
    srt_close();
    sys_os_destroy_sig_mutex(m_pMutex);
    ts_parser_free(&m_parser);
    srt_lib_release();
}

int CSrtClient::srt_start(const char *url, const char *user, const char *password)
{
    char scheme[URL_SCHEME_SIZE], url_user[URL_CRED_SIZE], url_pass[URL_CRED_SIZE],
        host[URL_HOST_SIZE], path[URL_PATH_SIZE];
    int port = -1;
    url_split(url, scheme, sizeof(scheme), url_user, sizeof(url_user), url_pass,
              sizeof(url_pass), host, sizeof(host), &port, path, sizeof(path));
    /* A port past 65535 would be cut to 16 bits and reach another port.
     * Only a listener may leave out the host (it listens on every address). */
    SrtOptions opts;
    srt_options_init(&opts);
    srt_options_parse(path_of(url), &opts);
    const int mode = srt_url_mode_of(url, &opts);
    if (strcasecmp(scheme, "srt") != 0 || port <= 0 || port > 65535 ||
        (host[0] == '\0' && mode != SRT_MODE_LISTENER))
        return 0;
    /* A second thread on the same client would share its socket and parser. */
    if (m_nRxThread.load() != 0) {
        log_print(LOG_WARN, "%s, receive thread still running\r\n", "srt_start");
        return 0;
    }

    /* A stream id cut to fit could name another stream. An address without
     * one keeps the stream id given before. */
    char sid[sizeof(m_sStreamId)];
    const int has_sid = srt_stream_id(path_of(url), sid, sizeof(sid));
    if (has_sid < 0) {
        log_print(LOG_ERR, "%s, stream id longer than %d bytes\r\n", "srt_start", SRT_STREAMID_MAX);
        return 0;
    }
    m_nPort = port;
    m_nMode = mode;
    copy_text(m_sHost, sizeof(m_sHost), host);
    if (has_sid > 0)
        copy_text(m_sStreamId, sizeof(m_sStreamId), sid);
    m_options = opts;
    set_reason("", SRT_REJ_UNKNOWN);
    {
        std::lock_guard<std::mutex> lock(m_infoMutex);
        memset(&m_stats, 0, sizeof(m_stats));
    }
    copy_text(m_sUrl, sizeof(m_sUrl), url);
    if (user && user[0])
        copy_text(m_sUser, sizeof(m_sUser), user);
    if (password && password[0])
        copy_text(m_sPassword, sizeof(m_sPassword), password);

    char masked[sizeof(m_sUrl) + 8], shown[sizeof(masked) + 8], shown_sid[sizeof(m_sStreamId) + 8];
    mask_password(m_sUrl, masked, sizeof(masked));
    srt_mask_secrets(masked, shown, sizeof(shown));
    srt_mask_secrets(m_sStreamId, shown_sid, sizeof(shown_sid));
    log_print(LOG_INFO, "%s, url=%s, ip=%s, port=%d, streamid=%s\r\n", "srt_start", shown,
              m_sHost, m_nPort, shown_sid);

    /* Marked alive before the thread can run, so a thread that ends at once
     * cannot leave a stale mark behind; the real handle replaces the mark
     * only while the thread has not cleared it. */
    const uint64_t k_starting = 1;
    m_bRunning = true;
    m_nRxThread = k_starting;
    uint64_t handle = sys_os_create_thread(rx_thread_entry, this);
    if (handle == 0) {
        m_bRunning = false;
        m_nRxThread = 0;
        return 0;
    }
    uint64_t expected = k_starting;
    m_nRxThread.compare_exchange_strong(expected, handle);
    return 1;
}

bool CSrtClient::srt_play()
{
    return true;
}

bool CSrtClient::srt_pause()
{
    return false;
}

int CSrtClient::srt_stop()
{
    return srt_close();
}

int CSrtClient::srt_close()
{
    sys_os_mutex_enter(m_pMutex);
    m_pNotifyCb = NULL;
    m_pVideoCb = NULL;
    m_pAudioCb = NULL;
    m_pUserdata = NULL;
    sys_os_mutex_leave(m_pMutex);

    /* The thread looks at the flag at least every k_wait_step_ms, also
     * while it is still connecting (the connect does not block). */
    m_bRunning = false;
    while (m_nRxThread.load() != 0)
        usleep(5 * 1000);

    release_socket();
    m_bVideoFound = false;
    m_bAudioFound = false;
    m_bLayoutWait = false;
    return 1;
}

/* Owner's thread once the receive thread has ended, or the receive thread
 * itself before it connects anew. */
void CSrtClient::release_socket()
{
    if (m_nSock != 0) {
        ::srt_close(m_nSock);
        m_nSock = 0;
    }
    if (m_nEpoll != 0) {
        srt_epoll_release(m_nEpoll);
        m_nEpoll = 0;
    }
    if (m_nListenSock != 0) {
        ::srt_close(m_nListenSock);
        m_nListenSock = 0;
    }
}

void CSrtClient::set_notify_cb(srt_notify_cb cb, void *user_data)
{
    sys_os_mutex_enter(m_pMutex);
    m_pNotifyCb = cb;
    m_pUserdata = user_data;
    sys_os_mutex_leave(m_pMutex);
}

void CSrtClient::set_video_cb(srt_data_cb cb)
{
    sys_os_mutex_enter(m_pMutex);
    m_pVideoCb = cb;
    sys_os_mutex_leave(m_pMutex);
}

void CSrtClient::set_audio_cb(srt_data_cb cb)
{
    sys_os_mutex_enter(m_pMutex);
    m_pAudioCb = cb;
    sys_os_mutex_leave(m_pMutex);
}

void CSrtClient::set_rx_timeout(int count)
{
    m_nRxTimeout = count;
}

/* The callbacks are copied under the mutex and run outside it: the owner
 * may take time in one, and a setter or srt_close on another thread must
 * not wait for that. The owner outlives every call that read it, because
 * srt_close ends this thread before it returns. */
void CSrtClient::srt_send_notify(int code)
{
    sys_os_mutex_enter(m_pMutex);
    srt_notify_cb cb = m_pNotifyCb;
    void *user = m_pUserdata;
    sys_os_mutex_leave(m_pMutex);
    if (cb)
        cb(code, user);
}

void *CSrtClient::rx_thread_entry(void *arg)
{
    static_cast<CSrtClient *>(arg)->rx_thread();
    return NULL;
}

/* The final notify runs before the liveness mark is cleared: once the mark
 * is 0 the owner may destroy the client, so nothing may touch it after. */
void CSrtClient::rx_thread()
{
    /* This stream's messages, and those of the threads it starts (the
     * player's decoders and outputs), name it. */
    char tag[LOG_TAG_MAX];
    snprintf(tag, sizeof(tag), "%.48s:%d", m_sHost, m_nPort);
    log_set_thread_tag(tag);
    srt_send_notify(NOTIFY_CONNECTING);
    if (!connect_peer()) {
        srt_send_notify(NOTIFY_CONNECT_FAILED);
        m_nRxThread = 0;
        return;
    }
    rx_loop();
    srt_send_notify(NOTIFY_STOPPED);
    m_nRxThread = 0;
}

/* The receive thread's connect: a caller calls, the other modes wait for
 * their peer. The owner's srt_close cuts it short through m_bRunning. */
bool CSrtClient::connect_peer()
{
    /* Left over when an earlier loop ended by itself and no srt_close came. */
    release_socket();
    if (m_nMode != SRT_MODE_CALLER)
        return meet_peer();

    const int s = open_caller_socket();
    if (s == SRT_INVALID_SOCK)
        return false;

    /* srt_start gives every caller a host; an empty one would be the "any"
     * address, which is nobody to call. */
    struct sockaddr_storage peer;
    int peer_len = 0;
    if (!m_sHost[0] || !make_address(m_sHost, m_nPort, &peer, &peer_len)) {
        ::srt_close(s);
        log_print(LOG_ERR, "%s, invalid ip %s\r\n", "srt_connect", m_sHost);
        set_reason("host not found", SRT_REJ_UNKNOWN);
        return false;
    }

    /* One epoll set for the whole connection: first the outcome of the
     * connect (writable once connected, an error when refused or timed
     * out), then incoming data. */
    if (!watch_socket(s, SRT_EPOLL_OUT | SRT_EPOLL_ERR))
        return false;

    SRT_SOCKSTATUS st = SRTS_BROKEN;
    if (::srt_connect(s, (struct sockaddr *)&peer, peer_len) != SRT_ERROR)
        st = (SRT_SOCKSTATUS)await_connect(s);
    else if (no_system_socket(s))
        return false;
    if (st != SRTS_CONNECTED) {
        drop_connect(s);
        return false;
    }
    return watch_peer(s);
}

/* The caller's socket: stream id and the address's options, never
 * blocking; SRT_INVALID_SOCK on failure (reason set). */
int CSrtClient::open_caller_socket()
{
    const int s = new_socket("srt_connect");
    if (s == SRT_INVALID_SOCK)
        return SRT_INVALID_SOCK;
    if (!apply_options(s)) {
        ::srt_close(s);
        return SRT_INVALID_SOCK;
    }

    /* The connect must not block: a blocking srt_connect cannot be cut
     * short, and srt_close would wait for the whole connect timeout (up to
     * SRTO_CONNTIMEO) with it. The outcome is awaited in short steps that
     * look at the run flag (await_connect). */
    const bool k_async = false;
    if (srt_setsockflag(s, SRTO_RCVSYN, &k_async, sizeof(k_async)) == SRT_ERROR) {
        log_print(LOG_ERR, "%s, srt_setsockopt SRTO_RCVSYN failure. err=%s\r\n", "srt_connect",
                  srt_getlasterror_str());
        ::srt_close(s);
        set_reason("cannot connect without blocking", SRT_REJ_UNKNOWN);
        return SRT_INVALID_SOCK;
    }
    return s;
}

/* After a connect that failed at once: true (s closed, reason set) when
 * the system gave no socket for it. libsrt makes a call's UDP socket only
 * when the connect begins, so a process out of descriptors fails here,
 * and the peer was never asked: its reject reason would blame it. */
bool CSrtClient::no_system_socket(int s)
{
    int err = 0;
    srt_getlasterror(&err);
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM)
        return false;
    log_print(LOG_ERR, "%s, no socket to call %s:%d: %s\r\n", "srt_connect", m_sHost, m_nPort,
              strerror(err));
    set_reason(k_no_socket_text, SRT_REJ_UNKNOWN);
    ::srt_close(s);
    return true;
}

/* Closes s, whose connect did not come up: silently when the owner is
 * closing, else with the peer's reject reason. */
void CSrtClient::drop_connect(int s)
{
    if (!m_bRunning) {
        /* The owner is closing: the attempt is abandoned, nobody hears of it. */
        log_print(LOG_INFO, "%s, connect to %s:%d abandoned by close\r\n", "srt_connect", m_sHost,
                  m_nPort);
        ::srt_close(s);
        return;
    }
    log_print(LOG_ERR, "%s, srt_connect failure. ip=%s, port=%d\r\n", "srt_connect", m_sHost,
              m_nPort);
    const int reject = srt_getrejectreason(s);
    char why[SRT_REASON_SIZE];
    snprintf(why, sizeof(why), "%s", srt_reject_text(reject));
    log_print(LOG_ERR, "%s, connection refused: %s (reject=%d, err=%s)\r\n", "srt_connect",
              why, reject, srt_getlasterror_str());
    set_reason(why, reject);
    ::srt_close(s);
}

/* Waits, while running, for the outcome of the connect begun on s and
 * gives the socket's state then: CONNECTED, or the state it failed in.
 *
 * While libsrt's receiving thread completes a caller's handshake, the
 * socket's state can read BROKEN for a moment although the connection then
 * comes up (seen with a wall of callers on a loaded machine: BROKEN right
 * after srt_connect, CONNECTED a few ms later, and the peer had accepted
 * it). Taken at its word, that cell dropped a good connection and called
 * again only after its reconnect delay. A connect that really failed raises
 * the error event, and a refused or timed-out one leaves a reject reason; a
 * BROKEN without either is believed only once it has lasted
 * k_broken_grace_ms, which no failure needs to be told sooner. */
int CSrtClient::await_connect(int s)
{
    uint32_t broken_since = 0;
    bool failed = false;   /* the error event came */
    for (;;) {
        const SRT_SOCKSTATUS st = srt_getsockstate(s);
        if (!m_bRunning || st == SRTS_CONNECTED)
            return st;
        if (st < SRTS_BROKEN) {
            broken_since = 0;
        } else {
            const uint32_t now = sys_os_get_ms();
            if (st != SRTS_BROKEN || failed || srt_getrejectreason(s) != SRT_REJ_UNKNOWN)
                return st;
            if (broken_since == 0)
                broken_since = now ? now : 1;
            else if (now - broken_since >= k_broken_grace_ms)
                return st;
        }
        /* A socket that reads BROKEN is looked at again soon: the event
         * that ends the wait may be the one already taken. */
        SRT_EPOLL_EVENT ev[1];
        const int n = srt_epoll_uwait(m_nEpoll, ev, 1, broken_since ? k_broken_poll_ms : k_wait_step_ms);
        if (n < 0)
            usleep(10 * 1000);   /* never a busy loop, whatever the wait said */
        else if (n > 0 && (ev[0].events & SRT_EPOLL_ERR))
            failed = true;
    }
}

/* Watches s for modes in the connection's epoll set, made here when there
 * is none yet; closes s and releases the set on failure. */
bool CSrtClient::watch_socket(int s, int modes)
{
    const bool fresh = m_nEpoll == 0;
    if (fresh)
        m_nEpoll = srt_epoll_create();
    if (m_nEpoll < 0 || (fresh ? srt_epoll_add_usock(m_nEpoll, s, &modes)
                               : srt_epoll_update_usock(m_nEpoll, s, &modes)) == SRT_ERROR) {
        log_print(LOG_ERR, "%s, srt_epoll_add_usock failed, epoll=%d, fd=%d, modes=%d, %s\r\n",
                  "srt_connect", m_nEpoll, s, modes, srt_getlasterror_str());
        ::srt_close(s);
        if (m_nEpoll > 0)
            srt_epoll_release(m_nEpoll);
        m_nEpoll = 0;
        set_reason("cannot wait for data", SRT_REJ_UNKNOWN);
        return false;
    }
    return true;
}

/* Registers a connected socket (called, accepted or met) for the receive
 * loop in the epoll set the connect waited on, or in a new one; closes it
 * on failure. */
bool CSrtClient::watch_peer(int s)
{
    if (!watch_socket(s, SRT_EPOLL_IN | SRT_EPOLL_ERR))
        return false;
    m_nSock = s;
    m_nStatsMs = sys_os_get_ms();
    m_nStatsBytes = 0;
    sample_stats(m_nStatsMs);
    return true;
}

/* A new socket with the address's stream id, for every mode; who names the
 * mode in the log. SRT_INVALID_SOCK on failure (reason set). */
int CSrtClient::new_socket(const char *who)
{
    SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK) {
        log_print(LOG_ERR, "%s, srt_create_socket failure. err=%s\r\n", who, srt_getlasterror_str());
        set_reason(k_no_socket_text, SRT_REJ_UNKNOWN);
        return SRT_INVALID_SOCK;
    }
    if (srt_setsockopt(s, 0, SRTO_STREAMID, m_sStreamId, (int)strlen(m_sStreamId)) == SRT_ERROR) {
        log_print(LOG_ERR, "%s, srt_setsockopt SRTO_STREAMID failure. err=%s\r\n", who,
                  srt_getlasterror_str());
        set_reason("cannot set up the socket", SRT_REJ_UNKNOWN);
        ::srt_close(s);
        return SRT_INVALID_SOCK;
    }
    return s;
}

/* Socket options from the address, set before the connect. A value libsrt
 * refuses fails the attempt: connecting with it silently dropped (an
 * unencrypted stream instead of an encrypted one) would hide the mistake. */
bool CSrtClient::apply_options(int sock)
{
    struct IntOpt {
        const char *name;
        SRT_SOCKOPT opt;
        int value;
    };
    const IntOpt ints[] = {
        {"pbkeylen", SRTO_PBKEYLEN, m_options.pbkeylen},
        {"latency", SRTO_LATENCY, m_options.latency},
        {"rcvlatency", SRTO_RCVLATENCY, m_options.rcvlatency},
        {"peerlatency", SRTO_PEERLATENCY, m_options.peerlatency},
        {"conntimeo", SRTO_CONNTIMEO, m_options.conntimeo},
        {"rcvbuf", SRTO_RCVBUF, m_options.rcvbuf},
    };
    const char *failed = NULL;
    if (m_options.passphrase[0] &&
        srt_setsockopt(sock, 0, SRTO_PASSPHRASE, m_options.passphrase,
                       (int)strlen(m_options.passphrase)) == SRT_ERROR)
        failed = "passphrase";
    for (const IntOpt &o : ints) {
        if (failed || o.value == SRT_OPT_UNSET)
            continue;
        if (srt_setsockopt(sock, 0, o.opt, &o.value, sizeof(o.value)) == SRT_ERROR)
            failed = o.name;
    }
    if (!failed)
        return true;
    log_print(LOG_ERR, "%s, srt_setsockopt %s failure. err=%s\r\n", "srt_connect", failed,
              srt_getlasterror_str());
    char why[SRT_REASON_SIZE];
    if (strcmp(failed, "passphrase") == 0)
        snprintf(why, sizeof(why), "passphrase must have 10 to 79 characters");
    else
        snprintf(why, sizeof(why), "option %s not accepted", failed);
    set_reason(why, SRT_REJ_UNKNOWN);
    return false;
}

void CSrtClient::set_reason(const char *text, int reject)
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    copy_text(m_sReason, sizeof(m_sReason), text);
    m_nReject = reject;
}

void CSrtClient::get_reason(char *buf, size_t size)
{
    if (!buf || size == 0)
        return;
    std::lock_guard<std::mutex> lock(m_infoMutex);
    copy_text(buf, size, m_sReason);
}

int CSrtClient::get_reject_reason()
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_nReject;
}

void CSrtClient::get_stats(SrtStats *out)
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    *out = m_stats;
}

/* Receive thread, while m_nSock is connected. */
void CSrtClient::sample_stats(uint32_t now_ms)
{
    SRT_TRACEBSTATS perf;
    memset(&perf, 0, sizeof(perf));
    if (srt_bstats(m_nSock, &perf, 0) == SRT_ERROR)
        return;
    SrtStats st;
    memset(&st, 0, sizeof(st));
    st.valid = 1;
    const uint32_t span = now_ms - m_nStatsMs;
    if (span > 0 && perf.byteRecvTotal >= m_nStatsBytes)
        st.recv_kbps = (double)(perf.byteRecvTotal - m_nStatsBytes) * 8.0 / (double)span;
    st.rtt_ms = perf.msRTT;
    st.pkt_received = perf.pktRecvTotal;
    st.pkt_lost = perf.pktRcvLossTotal;
    st.pkt_retrans = perf.pktRcvRetrans;
    st.pkt_dropped = perf.pktRcvDropTotal;
    st.bytes_received = (int64_t)perf.byteRecvTotal;
    st.latency_ms = perf.msRcvTsbPdDelay;
    st.encrypted = m_options.passphrase[0] != '\0';
    m_nStatsMs = now_ms;
    m_nStatsBytes = perf.byteRecvTotal;
    std::lock_guard<std::mutex> lock(m_infoMutex);
    if (span == 0)
        st.recv_kbps = m_stats.recv_kbps;
    m_stats = st;
}

void CSrtClient::rx_loop()
{
    static const char k_lost_text[] = "connection lost: the peer closed it or stopped answering";
    const uint32_t k_stats_interval_ms = 500;
    char buf[SRT_LIVE_MAX_PLSIZE];   /* the largest message a live sender may use */
    int empty_waits = 0;
    bool no_data_sent = false;

    while (m_bRunning) {
        const uint32_t now = sys_os_get_ms();
        if (now - m_nStatsMs >= k_stats_interval_ms)
            sample_stats(now);
        SRTSOCKET ready[1];
        int nready = 1;
        int rc = srt_epoll_wait(m_nEpoll, ready, &nready, NULL, NULL, k_wait_step_ms, NULL, NULL,
                                NULL, NULL);
        if (rc < 0) {
            int err = srt_getlasterror(NULL);
            if (err != SRT_ETIMEOUT) {
                log_print(LOG_ERR, "%s, srt_epoll_wait failed. err=%d\r\n", "rx_thread", err);
                set_reason(srt_getsockstate(m_nSock) >= SRTS_BROKEN ? k_lost_text
                                                                    : "waiting for data failed",
                           SRT_REJ_UNKNOWN);
                break;
            }
            /* rx_timeout counts seconds; the waits are shorter so that
             * srt_close is noticed soon. */
            if (++empty_waits >= m_nRxTimeout * k_waits_per_second && !no_data_sent) {
                srt_send_notify(NOTIFY_NO_DATA);
                no_data_sent = true;
            }
            continue;
        }
        if (rc == 0 || nready <= 0)
            continue;

        SRT_SOCKSTATUS st = srt_getsockstate(m_nSock);
        if (st == SRTS_BROKEN || st == SRTS_CLOSED || st == SRTS_NONEXIST) {
            srt_epoll_remove_usock(m_nEpoll, m_nSock);
            log_print(LOG_WARN, "%s, connection lost: %s\r\n", "rx_thread", k_lost_text);
            set_reason(k_lost_text, SRT_REJ_UNKNOWN);
            break;
        }
        int n = srt_recvmsg(m_nSock, buf, (int)sizeof(buf));
        /* The socket reads without blocking: "nothing yet" is no failure. */
        if (n < 0 && srt_getlasterror(NULL) == SRT_EASYNCRCV)
            continue;
        if (n < 0) {
            log_print(LOG_WARN, "%s, srt_recvmsg failed, sock=%d, ret=%d, err=%s\r\n", "rx_thread",
                      m_nSock, n, srt_getlasterror_str());
            continue;
        }
        if (no_data_sent)
            srt_send_notify(NOTIFY_DATA_RESUMED);
        no_data_sent = false;
        empty_waits = 0;
        /* A packet cut at the message's end is kept by the demultiplexer
         * and completed by the next message. */
        ts_parser_parse(&m_parser, (const uint8_t *)buf, n);
    }
}

/* ---- payload dispatcher ---- */

/* One program, one video and one audio stream play; every other PID of
 * the multiplex is ignored. */
int CSrtClient::srt_payload_cb(uint8_t *payload, uint32_t length, const TSStream *stream,
                               uint64_t pts)
{
    if (!stream || !stream->program || !stream->program->parser)
        return 0;
    const StreamTypeRule *rule = stream_rule(stream->stream_type);
    if (!is_video(rule) && !is_audio(rule))
        return 0;
    note_tracks(stream->program->parser);
    const TSProgram *program = played_program(stream->program->parser, m_options.program);
    if (program != stream->program || played_stream(program, is_video(rule)) != stream)
        return 0;
    return srt_payload_cb(payload, length, stream->stream_type, pts);
}

int CSrtClient::srt_payload_cb(uint8_t *payload, uint32_t length, uint32_t stream_type,
                               uint64_t pts)
{
    const int len = length > (uint32_t)INT_MAX ? INT_MAX : (int)length;
    const StreamTypeRule *t = stream_rule(stream_type);
    if (!t)
        return 0;
    if (t->kind == KIND_AUDIO_OTHER) {
        /* Said once per start; the picture plays on without sound. */
        if (!m_bAudioFound) {
            m_bAudioFound = true;
            name_unsupported_audio(t->name, payload, len);
            srt_send_notify(NOTIFY_AUDIO_UNSUPPORTED);
        }
        return 0;
    }
    if (t->kind == KIND_AAC) {
        if (!m_bAudioFound) {
            srt_parse_adts(payload, len);
            if (m_nChannels == 0 && !aac_layout_wait(pts))
                return 0;
            if (m_nChannels == 0) {
                /* No frame said its layout: a decoder cannot place one
                 * channel of it, so the user hears why there is no sound. */
                m_bAudioFound = true;
                name_unsupported_audio("AAC (PCE)", payload, len);
                srt_send_notify(NOTIFY_AUDIO_UNSUPPORTED);
                return 0;
            }
            m_nAudioCodec = t->codec;
            m_bAudioFound = true;
            srt_send_notify(NOTIFY_AUDIO_READY);
        }
        if (m_nChannels == 0)
            return 0; /* reported above: frames no decoder can place */
        if (payload && len > 0)
            audio_data_cb(payload, len, (uint32_t)pts);
        return 0;
    }
    if (!m_bVideoFound) {
        m_auHeld.clear();   /* left from the stream before a restart */
        m_nVideoCodec = t->codec;
        m_bVideoFound = true;
        srt_send_notify(NOTIFY_VIDEO_READY);
    }
    if (t->kind == KIND_H264)
        srt_h264_rx(payload, len, pts);
    else if (t->kind == KIND_H265)
        srt_h265_rx(payload, len, pts);
    else if (payload && len > 0)
        video_data_cb(payload, len, (uint32_t)pts);
    return 0;
}

/* An ADTS stream of channel configuration 0 names its channels in a program
 * config element, which many encoders send in the first frame only: joined
 * later, the stream never says them. Its frames wait unplayed (a decoder
 * would take none of them) for an element, at most k_layout_wait_ticks of
 * the stream. True while still waiting. */
bool CSrtClient::aac_layout_wait(uint64_t pts)
{
    const uint32_t now = (uint32_t)pts;
    if (!m_bLayoutWait) {
        m_bLayoutWait = true;
        m_nLayoutWaitTs = now;
    }
    const uint32_t waited = now - m_nLayoutWaitTs;
    return waited < k_layout_wait_ticks || waited > 0x80000000u;
}

/* MPEG audio streams say their layer in each frame header: layer III is
 * MP3, whatever the stream type. */
void CSrtClient::name_unsupported_audio(const char *name, const uint8_t *payload, int length)
{
    if (length >= 2 && payload[0] == 0xFF && (payload[1] & 0xE0) == 0xE0 &&
        ((payload[1] >> 1) & 0x03) == 1 && strcmp(name, "MP2") == 0)
        name = "MP3";
    std::lock_guard<std::mutex> lock(m_infoMutex);
    copy_text(m_sAudioUnsupported, sizeof(m_sAudioUnsupported), name);
}

/* Keeps the list of streams for the media information, rebuilt when the
 * tables have grown (they never shrink) or another program was asked for. */
void CSrtClient::note_tracks(const TSParser *parser)
{
    int count = 0;
    for (const TSListNode *p = parser->programs.head; p; p = p->next)
        for (const TSListNode *n = ((const TSProgram *)p->data)->streams.head; n; n = n->next)
            count++;
    /* A new address may name another program: that changes what plays. */
    const int seen = count + 256 * (m_options.program + 1);
    if (seen == m_nTracksSeen)
        return;
    m_nTracksSeen = seen;
    SrtTrack tracks[SRT_MAX_TRACKS];
    int k = 0;
    const TSProgram *played = played_program(parser, m_options.program);
    for (const TSListNode *p = parser->programs.head; p; p = p->next) {
        const TSProgram *program = (const TSProgram *)p->data;
        const TSStream *video = program == played ? played_stream(program, true) : NULL;
        const TSStream *audio = program == played ? played_stream(program, false) : NULL;
        for (const TSListNode *n = program->streams.head; n && k < SRT_MAX_TRACKS; n = n->next) {
            const TSStream *st = (const TSStream *)n->data;
            const StreamTypeRule *rule = stream_rule(st->stream_type);
            SrtTrack &t = tracks[k++];
            t.program_number = (int)program->program_number;
            t.pid = (int)st->pid;
            t.stream_type = (int)st->stream_type;
            copy_text(t.name, sizeof(t.name), rule ? rule->name : "");
            t.played = st == video || (st == audio && rule->kind == KIND_AAC);
        }
    }
    std::lock_guard<std::mutex> lock(m_infoMutex);
    memcpy(m_tracks, tracks, sizeof(SrtTrack) * (size_t)k);
    m_nTracks = k;
}

int CSrtClient::get_tracks(SrtTrack *out, int max)
{
    if (!out || max <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_infoMutex);
    const int n = m_nTracks < max ? m_nTracks : max;
    memcpy(out, m_tracks, sizeof(SrtTrack) * (size_t)n);
    return n;
}

void CSrtClient::get_unsupported_audio(char *buf, size_t size)
{
    if (!buf || size == 0)
        return;
    std::lock_guard<std::mutex> lock(m_infoMutex);
    copy_text(buf, size, m_sAudioUnsupported);
}

void CSrtClient::srt_h264_rx(uint8_t *payload, int length, uint64_t pts)
{
    h26x_rx(payload, length, pts, false);
}

void CSrtClient::srt_h265_rx(uint8_t *payload, int length, uint64_t pts)
{
    h26x_rx(payload, length, pts, true);
}

/* Gathers the payload's NAL units into access units, one video callback
 * per picture: a unit that opens an access unit (delimiter, parameter set,
 * SEI, first slice of a picture) after picture data ends the picture
 * before it, and the end of the PES ends the last one. Units of one
 * picture lie side by side in the payload, so a picture goes out as a
 * pointer into it; only parameter sets and SEI that came in a PES of their
 * own wait, copied, for the picture they belong to. Bytes before the first
 * start code stay with the units after them. */
void CSrtClient::h26x_rx(uint8_t *payload, int length, uint64_t pts, bool hevc)
{
    if (!payload || length <= 0)
        return;
    const int codec = hevc ? VIDEO_CODEC_H265 : VIDEO_CODEC_H264;
    const uint32_t ts = (uint32_t)pts;
    uint8_t *end = payload + length;
    uint8_t *run = payload;     /* first byte of the access unit being gathered */
    bool picture = false;       /* the run holds picture data */
    uint8_t *sc = (uint8_t *)avc_find_startcode(payload, end);
    while (sc < end) {
        int sc_len = 0, unit_len = 0;
        uint8_t *next = (uint8_t *)avc_split_nalu(sc, (int)(end - sc), &sc_len, &unit_len);
        if (!next || next <= sc || next > end)
            next = end;
        NalInfo info;
        nal_classify(codec, sc, (int)(next - sc), &info);
        if (info.opens_au && picture) {
            h26x_deliver(run, (int)(sc - run), ts);
            run = sc;
            picture = false;
        }
        if (info.kind == NAL_KIND_VCL)
            picture = true;
        else if (info.kind == NAL_KIND_VPS && hevc)
            capture(m_pVps, m_nVpsLen, sc, (int)(next - sc));
        else if (info.kind == NAL_KIND_SPS)
            capture(m_pSps, m_nSpsLen, sc, (int)(next - sc));
        else if (info.kind == NAL_KIND_PPS)
            capture(m_pPps, m_nPpsLen, sc, (int)(next - sc));
        sc = next;
    }
    if (picture)
        h26x_deliver(run, (int)(end - run), ts);
    else
        h26x_hold(run, (int)(end - run));
}

/* One access unit out, behind whatever was held for it. */
void CSrtClient::h26x_deliver(uint8_t *data, int length, uint32_t ts)
{
    if (m_auHeld.empty()) {
        video_data_cb(data, length, ts);
        return;
    }
    m_auHeld.insert(m_auHeld.end(), data, data + length);
    video_data_cb(m_auHeld.data(), (int)m_auHeld.size(), ts);
    m_auHeld.clear();
}

/* Units without a picture wait for the next one. A stream that never sends
 * a picture (or no start codes) cannot make the store grow without bound. */
void CSrtClient::h26x_hold(const uint8_t *data, int length)
{
    if (m_auHeld.size() + (size_t)length > SRT_AU_HOLD_MAX) {
        log_print(LOG_WARN, "%s, %d bytes without a picture dropped\r\n", "h26x_hold",
                  (int)(m_auHeld.size() + (size_t)length));
        m_auHeld.clear();
        return;
    }
    m_auHeld.insert(m_auHeld.end(), data, data + length);
}

void CSrtClient::capture(uint8_t *slot, std::atomic<int> &slot_len, const uint8_t *unit, int length)
{
    if (slot_len.load(std::memory_order_relaxed) != 0 || length <= 0 || length > SRT_PARAMSET_SIZE)
        return;
    memcpy(slot, unit, (size_t)length);
    slot_len.store(length, std::memory_order_release);
}

void CSrtClient::copy_out(const uint8_t *slot, const std::atomic<int> &slot_len, uint8_t *buf,
                          int *len)
{
    int n = slot_len.load(std::memory_order_acquire);
    if (n <= 0 || !buf || !len)
        return;
    memcpy(buf, slot, (size_t)n);
    *len = n;
}

int CSrtClient::srt_parse_adts(const uint8_t *data, int length)
{
    AdtsHeader h;
    if (!adts_read_header(data, length, &h))
        return 0;
    m_nSampleRate = h.sample_rate;
    m_nChannels = h.channels;
    AacPceLayout layout;
    if (h.channel_config == 0 && adts_pce_layout(data, length, &layout)) {
        /* The layout the frame's program config element names; the
         * configuration carries the element, since later frames do not. */
        m_nChannels = layout.channels;
        memcpy(m_pAudioConfig, layout.config, (size_t)layout.config_len);
        m_nAudioConfigLen = layout.config_len;
    }
    if (m_nAudioConfigLen == 0) {
        /* A recording declares the configuration as the stream's extra
         * data, without which readers must guess the AAC object type. */
        m_nAudioConfigLen = adts_header_config(&h, m_pAudioConfig);
    }
    return 1;
}

/* As srt_send_notify: copied under the mutex, called outside it. */
void CSrtClient::video_data_cb(uint8_t *data, int length, uint32_t timestamp)
{
    sys_os_mutex_enter(m_pMutex);
    srt_data_cb cb = m_pVideoCb;
    void *user = m_pUserdata;
    sys_os_mutex_leave(m_pMutex);
    if (cb)
        cb(data, length, timestamp, user);
}

void CSrtClient::audio_data_cb(uint8_t *data, int length, uint32_t timestamp)
{
    sys_os_mutex_enter(m_pMutex);
    srt_data_cb cb = m_pAudioCb;
    void *user = m_pUserdata;
    sys_os_mutex_leave(m_pMutex);
    if (cb)
        cb(data, length, timestamp, user);
}

bool CSrtClient::get_h264_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len)
{
    copy_out(m_pSps, m_nSpsLen, sps, sps_len);
    copy_out(m_pPps, m_nPpsLen, pps, pps_len);
    return true;
}

bool CSrtClient::get_h265_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len,
                                 uint8_t *vps, int *vps_len)
{
    copy_out(m_pSps, m_nSpsLen, sps, sps_len);
    copy_out(m_pPps, m_nPpsLen, pps, pps_len);
    copy_out(m_pVps, m_nVpsLen, vps, vps_len);
    return true;
}
