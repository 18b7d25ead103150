/* Address options and connection failure texts; see srt_options.h. */
#include "srt_options.h"

#include <srt/srt.h>
#include <srt/access_control.h>
/* libsrt pulls in <syslog.h>; keep the log levels of sys_log.h. */
#undef LOG_INFO
#undef LOG_ERR

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys_log.h"

namespace {

// The kind picks the accepted range in apply_option. OPT_TEXT fields are character arrays; the
// other kinds are stored as an int.
enum OptKind { OPT_TEXT, OPT_MS, OPT_BYTES, OPT_KEYLEN, OPT_MODE, OPT_PORT, OPT_PROGRAM };

// One row ties a query name to its field, so apply_option can write different fields through the
// offset without a branch for each name.
struct OptRule {
    const char *name;
    OptKind kind;
    size_t offset; /* of the field inside SrtOptions */
};

// Used twice: parse_pair looks names up here, and next_known_option ends a stream id at "&name="
// for the same names. A row added here therefore also shortens stream ids that contain that text.
// The query's "port" fills localport, not the port of the authority.
const OptRule k_rules[] = {
    {"passphrase", OPT_TEXT, offsetof(SrtOptions, passphrase)},
    {"pbkeylen", OPT_KEYLEN, offsetof(SrtOptions, pbkeylen)},
    {"latency", OPT_MS, offsetof(SrtOptions, latency)},
    {"rcvlatency", OPT_MS, offsetof(SrtOptions, rcvlatency)},
    {"peerlatency", OPT_MS, offsetof(SrtOptions, peerlatency)},
    {"conntimeo", OPT_MS, offsetof(SrtOptions, conntimeo)},
    {"rcvbuf", OPT_BYTES, offsetof(SrtOptions, rcvbuf)},
    {"mode", OPT_MODE, offsetof(SrtOptions, mode)},
    {"port", OPT_PORT, offsetof(SrtOptions, localport)},
    {"program", OPT_PROGRAM, offsetof(SrtOptions, program)},
};

// Compared with strcmp, so the spelling must match in full and in lower case.
const struct {
    const char *name;
    int mode;
} k_modes[] = {
    {"caller", SRT_MODE_CALLER},
    {"client", SRT_MODE_CALLER},
    {"listener", SRT_MODE_LISTENER},
    {"server", SRT_MODE_LISTENER},
    {"rendezvous", SRT_MODE_RENDEZVOUS},
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Decodes n bytes of src into out (size bytes). 0 when the result does not
 * fit, so a cut value is never used as if whole. */
int decode_value(const char *src, size_t n, char *out, size_t size)
{
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        char c = src[i];
        // An escape needs both digits inside the n bytes: "%41" (n = 3, i = 0) becomes 'A'. A '%'
        // without two hex digits after it is kept as an ordinary character.
        if (c == '%' && i + 2 < n) {
            int hi = hex_value(src[i + 1]);
            int lo = hex_value(src[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = (char)(hi * 16 + lo);
                i += 2;
            }
        }
        // Keeps one byte for the terminator: a size of 4 holds three characters, and a fourth
        // makes the call fail.
        if (o + 1 >= size)
            return 0;
        out[o++] = c;
    }
    out[o] = '\0';
    return 1;
}

/* Whole decimal number in [lo, hi]; 0 when the text is anything else. */
int parse_int(const char *text, long lo, long hi, int *out)
{
    if (!text[0])
        return 0;
    char *end = NULL;
    // strtol sets errno on overflow but does not clear it on success, so an old value would reject
    // a good number.
    errno = 0;
    long v = strtol(text, &end, 10);
    // The end check refuses trailing text, as in "120ms".
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return 0;
    *out = (int)v;
    return 1;
}

int apply_option(const OptRule &r, const char *value, SrtOptions *opts)
{
    char *field = (char *)opts + r.offset;
    if (r.kind == OPT_TEXT) {
        // The value buffer in parse_pair has this same size, so nothing is cut here. A further
        // OPT_TEXT option needs a field at least this large.
        snprintf(field, SRT_PASSPHRASE_SIZE, "%s", value);
        return 1;
    }
    int v = 0;
    int ok = 0;
    switch (r.kind) {
    case OPT_KEYLEN:
        // The range check alone would let 17 through; only 0 and the three key lengths in bytes
        // pass.
        ok = parse_int(value, 0, 32, &v) && (v == 0 || v == 16 || v == 24 || v == 32);
        break;
    case OPT_MS:
        ok = parse_int(value, 0, INT_MAX, &v);
        break;
    case OPT_PORT:
    case OPT_PROGRAM:
        ok = parse_int(value, 1, 65535, &v);
        break;
    case OPT_MODE:
        for (const auto &m : k_modes)
            if (strcmp(m.name, value) == 0) {
                v = m.mode;
                ok = 1;
            }
        break;
    // OPT_BYTES lands here; unlike the millisecond options it refuses 0.
    default:
        ok = parse_int(value, 1, INT_MAX, &v);
        break;
    }
    // A refused value leaves the field as it was, either unset or holding what an earlier pair of
    // the same name stored.
    if (ok)
        memcpy(field, &v, sizeof(v));
    return ok;
}

/* One "name=value" pair of n bytes. */
int parse_pair(const char *pair, size_t n, SrtOptions *opts)
{
    // The pair is not terminated at n, because the rest of the query follows it; hence memchr and
    // explicit lengths.
    const char *eq = (const char *)memchr(pair, '=', n);
    size_t name_len = eq ? (size_t)(eq - pair) : n;
    char name[32];
    // This copy, cut to 31 characters, serves the log line only; matching below uses the full
    // name_len.
    snprintf(name, sizeof(name), "%.*s", (int)(name_len < sizeof(name) ? name_len : sizeof(name) - 1),
             pair);
    for (const OptRule &r : k_rules) {
        // Comparing lengths first keeps a mere prefix such as "lat" from matching "latency".
        if (strlen(r.name) != name_len || strncmp(r.name, pair, name_len) != 0)
            continue;
        char value[SRT_PASSPHRASE_SIZE];
        // A name without '=' counts as invalid. For "latency=120", n is 11 and name_len 7, which
        // leaves 3 bytes of value. The warning names the option but leaves out its value, which
        // may be a passphrase.
        if (!eq || !decode_value(eq + 1, n - name_len - 1, value, sizeof(value)) ||
            !apply_option(r, value, opts)) {
            log_print(LOG_WARN, "%s, invalid value for option %s ignored\r\n", "srt_start", r.name);
            return 0;
        }
        return 1;
    }
    log_print(LOG_WARN, "%s, unknown option %s ignored\r\n", "srt_start", name);
    return 0;
}

const char k_sid_key[] = "streamid";

/* The first "&" from p on (up to end) that begins "name=" with a known
 * option name; end when there is none. */
const char *next_known_option(const char *p, const char *end)
{
    // A stream id may itself contain '&' and '=', so not every '&' ends it: in "a&b=c&latency=200"
    // the id is "a&b=c", since b is not a known option.
    for (; p < end; p++) {
        if (*p != '&')
            continue;
        const char *name = p + 1;
        for (const OptRule &r : k_rules) {
            const size_t n = strlen(r.name);
            // The length test comes first, so name[n] is read only when it lies before end.
            if ((size_t)(end - name) > n && strncmp(name, r.name, n) == 0 && name[n] == '=')
                return p;
        }
    }
    return end;
}

/* Where the key "streamid" lies in path and where the stream id's value
 * begins and ends; false without one. */
struct StreamIdSpan {
    const char *key;
    const char *begin;
    const char *stop;
};

// The span points into path and is valid only as long as that text. The key is searched in the
// whole path, before the '?' as well as after it.
bool find_stream_id(const char *path, StreamIdSpan *span)
{
    const char *sid = path ? strstr(path, k_sid_key) : NULL;
    if (!sid)
        return false;
    span->key = sid;
    const char **begin = &span->begin, **stop = &span->stop;
    const char *end = path + strlen(path);
    const size_t key_len = sizeof(k_sid_key) - 1;
    /* The key and one separator ("streamid=x", "/streamid/x"). */
    *begin = (size_t)(end - sid) > key_len ? sid + key_len + 1 : end;
    *stop = next_known_option(*begin, end);
    return true;
}

void parse_pairs(const char *p, const char *end, SrtOptions *opts, int *applied)
{
    while (p < end) {
        const char *amp = (const char *)memchr(p, '&', (size_t)(end - p));
        const char *stop = amp ? amp : end;
        // Skips empty pairs, as in "a=1&&b=2" or the '&' left just before the streamid key.
        if (stop > p)
            *applied += parse_pair(p, (size_t)(stop - p), opts);
        p = stop + 1;
    }
}

struct RejectText {
    int code;
    const char *text;
};

// Searched before the range checks in srt_reject_text, so a listed code keeps its own text.
const RejectText k_reject_texts[] = {
    {SRT_REJ_UNKNOWN, "no answer from the peer"},
    {SRT_REJ_SYSTEM, "system error while connecting"},
    {SRT_REJ_PEER, "refused by the peer"},
    {SRT_REJ_RESOURCE, "peer out of resources"},
    {SRT_REJ_ROGUE, "invalid handshake from the peer"},
    {SRT_REJ_BACKLOG, "peer's listen backlog is full"},
    {SRT_REJ_CLOSE, "socket closed while connecting"},
    {SRT_REJ_VERSION, "peer's SRT version is too old"},
    {SRT_REJ_BADSECRET, "wrong passphrase"},
    {SRT_REJ_UNSECURE, "passphrase required by one side only"},
    {SRT_REJ_MESSAGEAPI, "peer uses a different transfer mode"},
    {SRT_REJ_CONGESTION, "peer uses a different congestion control"},
    {SRT_REJ_FILTER, "peer uses a different packet filter"},
    {SRT_REJ_GROUP, "peer uses a different group setting"},
    {SRT_REJ_TIMEOUT, "peer does not answer"},
    {SRT_REJX_BAD_REQUEST, "stream id rejected by the peer (bad request)"},
    {SRT_REJX_UNAUTHORIZED, "stream id rejected by the peer (unauthorized)"},
    {SRT_REJX_OVERLOAD, "peer is overloaded"},
    {SRT_REJX_FORBIDDEN, "stream id rejected by the peer (forbidden)"},
    {SRT_REJX_NOTFOUND, "stream id not found at the peer"},
    {SRT_REJX_BAD_MODE, "stream id rejected by the peer (mode not supported)"},
    {SRT_REJX_UNACCEPTABLE, "stream id rejected by the peer (unacceptable)"},
    {SRT_REJX_CONFLICT, "the peer is busy with another caller"},
    {SRT_REJX_LOCKED, "stream is locked at the peer"},
    {SRT_REJX_ISE, "internal error at the peer"},
    {SRT_REJX_UNIMPLEMENTED, "request not supported by the peer"},
    {SRT_REJX_GW, "peer's upstream refused the connection"},
    {SRT_REJX_DOWN, "service at the peer is down"},
    {SRT_REJX_VERSION, "SRT version not supported by the peer"},
};

} // namespace

extern "C" {

// Call this before srt_options_parse, which writes only the fields it finds in the address.
void srt_options_init(SrtOptions *opts)
{
    opts->passphrase[0] = '\0';
    opts->pbkeylen = opts->latency = opts->rcvlatency = opts->peerlatency = SRT_OPT_UNSET;
    opts->conntimeo = opts->rcvbuf = opts->mode = opts->localport = opts->program = SRT_OPT_UNSET;
}

// Returns how many pairs were applied. A repeated option counts each time, and its last valid
// value stands.
int srt_options_parse(const char *path, SrtOptions *opts)
{
    const char *q = path ? strchr(path, '?') : NULL;
    if (!q)
        return 0;
    const char *end = q + strlen(q);
    int applied = 0;
    StreamIdSpan sid;
    if (!find_stream_id(path, &sid)) {
        parse_pairs(q + 1, end, opts, &applied);
        return applied;
    }
    /* Before the key (when it is in the query), and after the id. */
    if (sid.key > q)
        parse_pairs(q + 1, sid.key, opts, &applied);
    // stop points at the '&' that ended the id, so parsing resumes one character later.
    if (sid.stop < end)
        parse_pairs(sid.stop + 1, end, opts, &applied);
    return applied;
}

// Returns 1 with the id, 0 when there is none and -1 when it does not fit; sid is empty in the
// last two cases. size must be at least 1. The id is copied as written, without the percent
// decoding that option values get.
int srt_stream_id(const char *path, char *sid, size_t size)
{
    sid[0] = '\0';
    StreamIdSpan span;
    if (!find_stream_id(path, &span))
        return 0;
    const size_t n = (size_t)(span.stop - span.begin);
    if (n >= size)
        return -1;
    memcpy(sid, span.begin, n);
    sid[n] = '\0';
    return 1;
}

// mode, localport and program are not counted, so an address that sets only these yields 0.
int srt_options_any(const SrtOptions *opts)
{
    return opts->passphrase[0] || opts->pbkeylen != SRT_OPT_UNSET ||
           opts->latency != SRT_OPT_UNSET || opts->rcvlatency != SRT_OPT_UNSET ||
           opts->peerlatency != SRT_OPT_UNSET || opts->conntimeo != SRT_OPT_UNSET ||
           opts->rcvbuf != SRT_OPT_UNSET;
}

// Turns "passphrase=abc&latency=9" into "passphrase=***&latency=9". The key is matched anywhere in
// the text, and the output is cut to fit size.
void srt_mask_secrets(const char *in, char *out, size_t size)
{
    static const char key[] = "passphrase=";
    const size_t key_len = sizeof(key) - 1;
    if (size == 0)
        return;
    size_t o = 0;
    const char *p = in;
    while (*p && o + 1 < size) {
        if (strncmp(p, key, key_len) == 0) {
            int n = snprintf(out + o, size - o, "%s***", key);
            // snprintf returns the length it wanted to write, so o is clamped to size - 1 when the
            // mask was cut; otherwise the terminator below would land outside out.
            o = n < 0 ? o : (o + (size_t)n >= size ? size - 1 : o + (size_t)n);
            p += key_len;
            p += strcspn(p, "&");
            continue;
        }
        out[o++] = *p++;
    }
    out[o] = '\0';
}

const char *srt_reject_text(int reason)
{
    for (const RejectText &t : k_reject_texts)
        if (t.code == reason)
            return t.text;
    // The user-defined codes lie above the predefined ones, so this test must come first or the
    // next one would catch them too.
    if (reason >= SRT_REJC_USERDEFINED)
        return "refused by the peer's application";
    if (reason >= SRT_REJC_PREDEFINED)
        return "refused by the peer's access control";
    return "connection refused";
}

} // extern "C"
