/*
 * Cuts stream addresses into their parts, undoes percent escapes and looks up host names.
 * url_split works on [begin, end) ranges inside the caller's string: copy_range copies the scheme,
 * host and path as they stand, while decode_range sends the user name and password through
 * url_decode. get_address_by_name is separate from this and takes a bare host, such as url_split
 * yields.
 */
#include "util.h"

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

/* Copies [begin, end) into a buffer of size bytes, cutting to size - 1. */
static void copy_range(char *dst, int size, const char *begin, const char *end)
{
    if (!dst || size <= 0)
        return;
    /* end must not lie before begin: the difference is cast to an unsigned size. */
    size_t n = (size_t)(end - begin);
    if (n > (size_t)size - 1)
        n = (size_t)size - 1;
    memcpy(dst, begin, n);
    dst[n] = '\0';
}

static void decode_range(char *dst, int size, const char *begin, const char *end)
{
    if (!dst || size <= 0)
        return;
    /* Decoding never lengthens text, so cutting the input to size - 1 bytes leaves room for the
       result and its NUL. */
    int n = (int)(end - begin);
    if (n > size - 1)
        n = size - 1;
    url_decode(dst, begin, n);
}

static const char *find_in(const char *begin, const char *end, char c)
{
    const void *p = memchr(begin, c, (size_t)(end - begin));
    return (const char *)p;
}

static int read_port(const char *p)
{
    /* strtol stops at the first character that is not a digit, so "9000?mode=x" gives 9000;
       without digits the port is 0. */
    return (int)strtol(p, NULL, 10);
}

void url_split(const char *url, char *scheme, int scheme_size, char *user, int user_size,
               char *pass, int pass_size, char *host, int host_size, int *port, char *path,
               int path_size)
{
    /* Defaults are written first, so that each early return below leaves defined outputs. */
    if (port)
        *port = -1;
    char *outs[] = {scheme, user, pass, host, path};
    int sizes[] = {scheme_size, user_size, pass_size, host_size, path_size};
    for (int i = 0; i < 5; i++)
        if (outs[i] && sizes[i] > 0)
            outs[i][0] = '\0';
    if (!url)
        return;

    const char *url_end = url + strlen(url);
    const char *colon = strchr(url, ':');
    if (!colon) {
        /* Without a colon there is no scheme, and the whole text, such as "clip.ts", counts as the
           path. */
        copy_range(path, path_size, url, url_end);
        return;
    }
    copy_range(scheme, scheme_size, url, colon);

    const char *auth = colon + 1;
    if (*auth == '/') {
        auth++;
        if (*auth == '/')
            auth++;
    }
    const char *auth_end = auth + strcspn(auth, "/?");
    if (*auth_end)
        copy_range(path, path_size, auth_end, url_end);
    if (auth == auth_end)
        return;

    const char *start = auth;
    const char *at;
    /* Credentials are taken from a piece that has a ':' before its '@'; the host begins after the
       last '@'. */
    while ((at = find_in(start, auth_end, '@')) != NULL) {
        const char *sep = find_in(start, at, ':');
        if (sep) {
            decode_range(user, user_size, start, sep);
            decode_range(pass, pass_size, sep + 1, at);
        }
        start = at + 1;
    }

    /* Brackets enclose an IPv6 address, whose own colons would otherwise be read as the start of a
       port: "[::1]:9000" gives "::1" and 9000. */
    if (*start == '[') {
        const char *close = find_in(start, auth_end, ']');
        if (close) {
            copy_range(host, host_size, start + 1, close);
            if (close + 1 < auth_end && close[1] == ':' && port)
                *port = read_port(close + 2);
            return;
        }
    }
    const char *pcolon = find_in(start, auth_end, ':');
    if (pcolon) {
        copy_range(host, host_size, start, pcolon);
        if (port)
            *port = read_port(pcolon + 1);
    } else {
        copy_range(host, host_size, start, auth_end);
    }
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int url_decode(char *out, const char *src, int count)
{
    int i = 0, o = 0;
    while (i < count) {
        char c = src[i];
        if (c == '+') {
            out[o++] = ' ';
            /* Two characters must follow the '%' within count, so src is not read past its end.
               "%41" gives 'A', "%4g" gives byte 4 and then 'g', and a "%4" at the very end stays
               as it is. */
            i++;
        } else if (c == '%' && count - i > 2 && hex_value(src[i + 1]) >= 0) {
            /* Like "%2hhx": one or two hex digits. */
            int v = hex_value(src[i + 1]);
            int used = 1;
            int d2 = hex_value(src[i + 2]);
            if (d2 >= 0) {
                v = v * 16 + d2;
                used = 2;
            }
            out[o++] = (char)v;
            i += 1 + used;
        } else {
            out[o++] = c;
            i++;
        }
    }
    out[o] = '\0';
    return o;
}

int get_address_by_name(const char *host, int proto, HostAddress *addr)
{
    if (!addr)
        return 0;
    memset(addr, 0, sizeof(*addr));
    if (proto != 0 && proto != 1)
        return 0;

    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    /* Asks for both families in one lookup; the socket type and protocol spare the list repeated
       entries per transport. */
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = proto == 0 ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = proto == 0 ? IPPROTO_TCP : IPPROTO_UDP;

    struct addrinfo *res = NULL;
    if (!host || getaddrinfo(host, NULL, &hints, &res) != 0 || !res)
        return 0;
    /* A later entry overwrites an earlier one of its family, so the last IPv4 and the last IPv6
       address remain. */
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
            addr->has_ipv4 = 1;
            memcpy(&addr->ipv4, ai->ai_addr, sizeof(struct sockaddr_in));
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
            addr->has_ipv6 = 1;
            memcpy(&addr->ipv6, ai->ai_addr, sizeof(struct sockaddr_in6));
        }
    }
    freeaddrinfo(res);
    return 1;
}

void network_init(void) {}
