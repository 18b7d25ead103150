/* Address helpers: URL splitting, percent-decoding, host resolution.
 * Pure functions of their arguments; any thread may call them.
 */
#ifndef SRTCLIENT_UTIL_H
#define SRTCLIENT_UTIL_H

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer sizes for the parts of an address, NUL included. A stream id
 * alone may have 512 bytes (SRT's limit), so a path or a whole address
 * with options and credentials gets room well beyond that. */
#define URL_TEXT_SIZE   2048  /* a whole address */
#define URL_PATH_SIZE   2048  /* path and query */
#define URL_SCHEME_SIZE 32
#define URL_CRED_SIZE   256   /* a user name or a password */
#define URL_HOST_SIZE   256   /* a DNS name has at most 253 characters */

typedef struct {
    uint8_t has_ipv4;
    uint8_t has_ipv6;
    struct sockaddr_in ipv4;   /* port 0 */
    struct sockaddr_in6 ipv6;  /* port 0 */
} HostAddress;

/* Splits url into its parts; any output may be NULL. Port -1 when absent. */
void url_split(const char *url, char *scheme, int scheme_size, char *user, int user_size,
               char *pass, int pass_size, char *host, int host_size, int *port, char *path,
               int path_size);

/* Decodes exactly count bytes of src into out (count + 1 bytes); bytes written. */
int url_decode(char *out, const char *src, int count);

/* Resolves host; proto 0 = TCP, 1 = UDP. 1 on success, 0 otherwise; addr cleared first. */
int get_address_by_name(const char *host, int proto, HostAddress *addr);

/* Start-up hook for networking; nothing to do on this platform. */
void network_init(void);

#ifdef __cplusplus
}
#endif

#endif
