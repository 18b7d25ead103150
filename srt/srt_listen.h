/* Listener and rendezvous modes of the SRT client: how an address asks for
 * them. The waiting itself is part of CSrtClient (srt_listen.cpp).
 *
 * An address listens when its query (before "streamid") says mode=listener
 * (or "server"), or when its authority begins with '@' ("srt://@:9000",
 * "srt://@192.168.1.5:9000", the form srt-live-transmit and other tools
 * read as "bind here"). mode=rendezvous needs the peer's host; both sides
 * use the same port. Pure; any thread.
 */
#ifndef SRTCLIENT_SRT_LISTEN_H
#define SRTCLIENT_SRT_LISTEN_H

#include "srt_options.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SRT_MODE_* of url; options already parsed from it may be passed in opts
 * (NULL: they are read here). */
int srt_url_mode_of(const char *url, const SrtOptions *opts);
int srt_url_mode(const char *url);

#ifdef __cplusplus
}
#endif

#endif
