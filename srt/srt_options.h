/* Caller socket options taken from an srt:// address, and the texts that
 * explain a refused or lost connection.
 *
 * Options are query pairs, before "streamid" or after it: the stream id
 * runs to the first "&" that begins a pair with a known option name (so
 * "?streamid=cam1&latency=200" is the id "cam1" and a latency), and takes
 * the rest of the address otherwise ("?streamid=#!::r=a,m=request&x=1" is
 * all id). Names and units follow
 * srt-live-transmit: passphrase, pbkeylen, latency, rcvlatency, peerlatency,
 * conntimeo (all ms where a time), rcvbuf (bytes), mode (caller, listener
 * or rendezvous), port (the local port of a rendezvous) and program (a
 * program_number of the multiplex: what is played; no socket option).
 * Every function here is pure and may run on any thread.
 */
#ifndef SRTCLIENT_SRT_OPTIONS_H
#define SRTCLIENT_SRT_OPTIONS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SRT_OPT_UNSET (-1)
#define SRT_PASSPHRASE_SIZE 128
/* libsrt takes stream ids of up to 512 bytes (SRTO_STREAMID). */
#define SRT_STREAMID_MAX 512
#define SRT_STREAMID_SIZE (SRT_STREAMID_MAX + 1)

/* How the socket meets its peer (the "mode" option). */
#define SRT_MODE_CALLER     0
#define SRT_MODE_LISTENER   1
#define SRT_MODE_RENDEZVOUS 2

typedef struct {
    char passphrase[SRT_PASSPHRASE_SIZE]; /* empty = no encryption */
    int pbkeylen;     /* 0, 16, 24 or 32; SRT_OPT_UNSET = libsrt default (all ints below too) */
    int latency;      /* ms, sets both directions */
    int rcvlatency;   /* ms */
    int peerlatency;  /* ms */
    int conntimeo;    /* ms */
    int rcvbuf;       /* bytes */
    int mode;         /* SRT_MODE_*; SRT_OPT_UNSET = not given (caller, see srt_url_mode) */
    int localport;    /* "port": rendezvous from this local port (default: the address's) */
    int program;      /* program_number to play; unset = the PAT's first */
} SrtOptions;

/* Sets every field to "not given". */
void srt_options_init(SrtOptions *opts);

/* Reads the options of `path` (the address from its path on: "/..." or
 * "?...") into opts, which srt_options_init must have prepared. The query
 * is read around the stream id (see above); %XX escapes in values are
 * decoded (so "&" can be given as %26), nothing else is. Unknown names and
 * values that are not valid for their option are logged (names only) and
 * skipped. Returns the number of options applied to opts. */
int srt_options_parse(const char *path, SrtOptions *opts);

/* The stream id of `path`: the text after "streamid" and one separator
 * ("=" in a query), up to the first "&" that begins a known option, into
 * sid (size bytes, at least 1). Returns 1 with the id (possibly empty),
 * 0 when the address names none (sid empty), -1 when the id would not fit
 * (sid empty: a cut id would reach another stream). */
int srt_stream_id(const char *path, char *sid, size_t size);

/* 1 when at least one option differs from the libsrt default. */
int srt_options_any(const SrtOptions *opts);

/* Copies `in` to `out` (size bytes, always terminated) with the value of
 * every "passphrase=" replaced by "***", so the copy may be logged or
 * shown. */
void srt_mask_secrets(const char *in, char *out, size_t size);

/* A short English explanation of an srt_getrejectreason() code (libsrt's
 * own and the access-control 1xxx codes); never NULL. */
const char *srt_reject_text(int reason);

#ifdef __cplusplus
}
#endif

#endif
