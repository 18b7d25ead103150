/* Listener and rendezvous modes of CSrtClient: the receive thread waits for
 * its peer instead of calling it; see srt_listen.h and srt_cln.h. */
#include "srt_listen.h"
#include "srt_cln.h"

#include <srt/srt.h>
#include <srt/access_control.h>
/* libsrt pulls in <syslog.h>; keep the log levels of sys_log.h. */
#undef LOG_INFO
#undef LOG_ERR

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include "sys_log.h"
#include "sys_os.h"
#include "util.h"

namespace {

/* How often a wait looks at the run flag, so srt_close is never kept long. */
const int k_wait_ms = 100;

/* What a caller hears while another one plays: the access-control code for
 * "the resource is in use", which libsrt passes to the caller as its
 * reject reason. */
const int k_busy_reject = SRT_REJX_CONFLICT;

/* The authority of url (after "scheme://"). */
const char *authority_of(const char *url)
{
    const char *p = strchr(url, ':');
    p = p ? p + 1 : url;
    for (int i = 0; i < 2 && *p == '/'; i++)
        p++;
    return p;
}

void peer_text(const struct sockaddr *sa, char *out, size_t size)
{
    char ip[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (sa && sa->sa_family == AF_INET) {
        const struct sockaddr_in *in = (const struct sockaddr_in *)sa;
        inet_ntop(AF_INET, &in->sin_addr, ip, sizeof(ip));
        port = ntohs(in->sin_port);
    } else if (sa && sa->sa_family == AF_INET6) {
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)sa;
        inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof(ip));
        port = ntohs(in6->sin6_port);
    }
    snprintf(out, size, "%s:%d", ip, port);
}

/* The "any" address of the family of `peer`, on port. */
void any_address_like(const struct sockaddr_storage *peer, int port, struct sockaddr_storage *ss,
                      int *len)
{
    memset(ss, 0, sizeof(*ss));
    if (peer->ss_family == AF_INET6) {
        struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)ss;
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons((uint16_t)port);
        *len = sizeof(*in6);
        return;
    }
    struct sockaddr_in *in = (struct sockaddr_in *)ss;
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons((uint16_t)port);
    *len = sizeof(*in);
}

} // namespace

extern "C" {

int srt_url_mode_of(const char *url, const SrtOptions *opts)
{
    if (!url)
        return SRT_MODE_CALLER;
    SrtOptions own;
    if (!opts) {
        srt_options_init(&own);
        const char *auth = authority_of(url);
        srt_options_parse(auth + strcspn(auth, "/?"), &own);
        opts = &own;
    }
    if (opts->mode != SRT_OPT_UNSET)
        return opts->mode;
    return *authority_of(url) == '@' ? SRT_MODE_LISTENER : SRT_MODE_CALLER;
}

int srt_url_mode(const char *url)
{
    return srt_url_mode_of(url, NULL);
}

} // extern "C"

/* ---- CSrtClient, receive thread ---- */

bool CSrtClient::make_address(const char *host, int port, struct sockaddr_storage *ss, int *len)
{
    memset(ss, 0, sizeof(*ss));
    if (!host[0]) {
        struct sockaddr_in *in = (struct sockaddr_in *)ss;
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        in->sin_port = htons((uint16_t)port);
        *len = sizeof(*in);
        return true;
    }
    HostAddress addr;
    if (get_address_by_name(host, 1, &addr) != 1)
        return false;
    if (addr.has_ipv4) {
        struct sockaddr_in *in = (struct sockaddr_in *)ss;
        *in = addr.ipv4;
        in->sin_port = htons((uint16_t)port);
        *len = sizeof(*in);
        return true;
    }
    if (addr.has_ipv6) {
        struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)ss;
        *in6 = addr.ipv6;
        in6->sin6_port = htons((uint16_t)port);
        *len = sizeof(*in6);
        return true;
    }
    return false;
}

bool CSrtClient::meet_peer()
{
    m_bPeerTaken = false;
    return m_nMode == SRT_MODE_RENDEZVOUS ? rendezvous_peer() : listen_peer();
}

/* A non-blocking socket (as the receive loop reads it) with the stream id
 * and the address's options; -1 on failure (reason set). */
int CSrtClient::open_socket()
{
    const int s = new_socket("srt_listen");
    if (s == SRT_INVALID_SOCK)
        return -1;
    const bool no = false;
    if (srt_setsockflag(s, SRTO_RCVSYN, &no, sizeof(no)) == SRT_ERROR) {
        log_print(LOG_ERR, "%s, srt_setsockopt SRTO_RCVSYN failure. err=%s\r\n", "srt_listen",
                  srt_getlasterror_str());
        set_reason("cannot set up the socket", SRT_REJ_UNKNOWN);
        ::srt_close(s);
        return -1;
    }
    if (!apply_options(s)) {
        ::srt_close(s);
        return -1;
    }
    return s;
}

/* Waits in short steps, while running, for events on sock; true when they
 * came and the socket is fine, false when stopped or the socket failed. */
bool CSrtClient::wait_ready(int sock, int events)
{
    const int eid = srt_epoll_create();
    if (eid < 0 || srt_epoll_add_usock(eid, sock, &events) == SRT_ERROR) {
        if (eid >= 0)
            srt_epoll_release(eid);
        return false;
    }
    bool ready = false;
    while (m_bRunning && !ready) {
        SRT_EPOLL_EVENT ev[1];
        const int n = srt_epoll_uwait(eid, ev, 1, k_wait_ms);
        if (n < 0 && srt_getlasterror(NULL) != SRT_ETIMEOUT)
            break;
        if (n <= 0)
            continue;
        const SRT_SOCKSTATUS st = srt_getsockstate(sock);
        if (st >= SRTS_BROKEN)
            break;
        ready = (ev[0].events & events & ~SRT_EPOLL_ERR) != 0;
    }
    srt_epoll_release(eid);
    return ready;
}

/* libsrt's receiving thread, for every caller's handshake: the first one
 * that the address's stream id (if any) allows is let in, every later one
 * is refused with a reason it can show. */
int CSrtClient::listen_hook(void *opaque, int sock, int, const struct sockaddr *peer,
                            const char *streamid)
{
    CSrtClient *self = static_cast<CSrtClient *>(opaque);
    char who[INET6_ADDRSTRLEN + 8];
    peer_text(peer, who, sizeof(who));
    int reject = 0;
    if (self->m_bPeerTaken)
        reject = k_busy_reject;
    else if (self->m_sStreamId[0] && strcmp(streamid ? streamid : "", self->m_sStreamId) != 0)
        reject = SRT_REJX_NOTFOUND;
    if (reject == 0)
        return 0;
    log_print(LOG_WARN, "%s, caller %s refused: %s\r\n", "srt_listen", who,
              reject == k_busy_reject ? "another caller is playing" : "stream id does not match");
    srt_setrejectreason(sock, reject);
    return -1;
}

bool CSrtClient::listen_peer()
{
    struct sockaddr_storage ss;
    int len = 0;
    if (!make_address(m_sHost, m_nPort, &ss, &len)) {
        log_print(LOG_ERR, "%s, invalid ip %s\r\n", "srt_listen", m_sHost);
        set_reason("host not found", SRT_REJ_UNKNOWN);
        return false;
    }
    const int s = open_socket();
    if (s < 0)
        return false;
    if (srt_bind(s, (struct sockaddr *)&ss, len) == SRT_ERROR ||
        srt_listen_callback(s, &CSrtClient::listen_hook, this) == SRT_ERROR ||
        srt_listen(s, 1) == SRT_ERROR) {
        char why[SRT_REASON_SIZE];
        snprintf(why, sizeof(why), "cannot listen on port %d: %s", m_nPort, srt_getlasterror_str());
        log_print(LOG_ERR, "%s, %s\r\n", "srt_listen", why);
        set_reason(why, SRT_REJ_UNKNOWN);
        ::srt_close(s);
        return false;
    }
    m_nListenSock = s;
    log_print(LOG_INFO, "%s, listening on %s:%d\r\n", "srt_listen", m_sHost[0] ? m_sHost : "*",
              m_nPort);
    srt_send_notify(NOTIFY_LISTENING);

    while (m_bRunning) {
        if (!wait_ready(s, SRT_EPOLL_IN | SRT_EPOLL_ERR)) {
            if (m_bRunning)
                set_reason("listening failed", SRT_REJ_UNKNOWN);
            return false;
        }
        struct sockaddr_storage peer;
        int plen = sizeof(peer);
        const SRTSOCKET c = srt_accept(s, (struct sockaddr *)&peer, &plen);
        if (c == SRT_INVALID_SOCK)
            continue;
        /* From here listen_hook refuses every caller. One whose handshake
         * ended in the moment before stays in the backlog, unplayed, until
         * the listener closes. */
        m_bPeerTaken = true;
        char who[INET6_ADDRSTRLEN + 8];
        peer_text((struct sockaddr *)&peer, who, sizeof(who));
        log_print(LOG_INFO, "%s, caller %s accepted on port %d\r\n", "srt_listen", who, m_nPort);
        return watch_peer(c);
    }
    return false;
}

/* Both sides send to each other from the same port until one hears the
 * other. A try that times out (libsrt gives rendezvous ten connect
 * timeouts) starts over: the peer may come later. */
bool CSrtClient::rendezvous_peer()
{
    struct sockaddr_storage remote, local;
    int rlen = 0, llen = 0;
    if (!make_address(m_sHost, m_nPort, &remote, &rlen)) {
        log_print(LOG_ERR, "%s, invalid ip %s\r\n", "srt_listen", m_sHost);
        set_reason("host not found", SRT_REJ_UNKNOWN);
        return false;
    }
    const int localPort = m_options.localport != SRT_OPT_UNSET ? m_options.localport : m_nPort;
    any_address_like(&remote, localPort, &local, &llen);
    bool announced = false;
    while (m_bRunning) {
        const int s = open_socket();
        if (s < 0)
            return false;
        if (srt_rendezvous(s, (struct sockaddr *)&local, llen, (struct sockaddr *)&remote, rlen) ==
            SRT_ERROR) {
            char why[SRT_REASON_SIZE];
            snprintf(why, sizeof(why), "cannot use port %d: %s", localPort, srt_getlasterror_str());
            log_print(LOG_ERR, "%s, %s\r\n", "srt_listen", why);
            set_reason(why, SRT_REJ_UNKNOWN);
            ::srt_close(s);
            return false;
        }
        if (!announced) {
            log_print(LOG_INFO, "%s, rendezvous with %s:%d from port %d\r\n", "srt_listen",
                      m_sHost, m_nPort, localPort);
            srt_send_notify(NOTIFY_LISTENING);
            announced = true;
        }
        if (wait_ready(s, SRT_EPOLL_OUT | SRT_EPOLL_ERR) && srt_getsockstate(s) == SRTS_CONNECTED) {
            log_print(LOG_INFO, "%s, rendezvous with %s:%d connected\r\n", "srt_listen", m_sHost,
                      m_nPort);
            return watch_peer(s);
        }
        const int reject = srt_getrejectreason(s);
        ::srt_close(s);
        if (reject != SRT_REJ_UNKNOWN && reject != SRT_REJ_TIMEOUT) {
            /* A peer that answered and refused (a wrong passphrase) will
             * refuse again: say why instead of trying for ever. */
            char why[SRT_REASON_SIZE];
            snprintf(why, sizeof(why), "%s", srt_reject_text(reject));
            log_print(LOG_ERR, "%s, rendezvous refused: %s (reject=%d)\r\n", "srt_listen", why,
                      reject);
            set_reason(why, reject);
            return false;
        }
    }
    return false;
}
