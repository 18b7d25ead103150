/* The process-wide log: one file at a time, renewed at a size limit.
 *
 * Messages are dropped until a log is opened. Every function may be called
 * from any thread, including log_close while other threads print.
 * Message convention: "%s, ...\r\n" with the calling function's name first.
 */
#ifndef SRTCLIENT_SYS_LOG_H
#define SRTCLIENT_SYS_LOG_H

#include <stdint.h>
#include <stdio.h>
/* libsrt's header pulls in <syslog.h>, whose LOG_INFO and LOG_ERR macros
 * would silently turn the levels below into syslog priorities. Take it in
 * here, once, and drop those two names, so the order of includes cannot
 * matter (the header is guarded, a later include adds nothing). */
#include <syslog.h>
#undef LOG_INFO
#undef LOG_ERR

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LOG_TRACE = 0,
    LOG_DBG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERR = 4,
    LOG_FATAL = 5,
};

typedef struct {
    FILE *file;          /* guarded by mutex */
    void *mutex;         /* exists exactly while a log is open */
    int level;           /* messages below it are dropped */
    uint32_t cur_size;   /* bytes in the current file, guarded by mutex */
    uint32_t max_size;   /* KiB */
    int cur_idx;
    int max_idx;
    unsigned rewind;     /* 1 = numbered file names */
    unsigned time_mode;  /* 1 = time-stamped file names */
    char name[256];
} LogContext;

extern LogContext g_log_ctx;
extern const char *g_log_level_str[6];

/* Where log_time_init puts its files: `dir` (no trailing '/'; empty or
 * never set: the working folder), for bases without a '/'. */
void log_set_dir(const char *dir);
/* How many time-stamped files of the base to keep: each new one (start or
 * renewal) deletes the oldest beyond `files`; 0 keeps all (the default). */
void log_set_keep(int files);
/* Opens base-YYYYMMDD_HHMMSS.log in time mode; 0, or -1 on failure. */
int log_time_init(const char *base);
/* Closes any open log and opens fname (numbered when rewind is 1); 0 or -1. */
int log_init(const char *fname);
/* Closes the log; safe when none is open. */
void log_close(void);
/* Writes one message; its byte count without the prefix, 0 when dropped. */
int log_print(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void log_set_level(int level);
int log_get_level(void);
void log_set_rewind(int rewind);
int log_get_rewind(void);
void log_set_max_size(int kib);
int log_get_max_size(void);
void log_set_max_idx(int idx);
int log_get_max_idx(void);

/* A tag for the messages of the calling thread, written after the level
 * ("[INFO] [10.0.0.5:9000] ..."), so the lines of one stream of a wall can
 * be told from the others'. Copied (up to LOG_TAG_MAX - 1 bytes); NULL or
 * empty clears it. Threads of the player take their starter's tag. */
#define LOG_TAG_MAX 64
void log_set_thread_tag(const char *tag);
/* The calling thread's tag; "" when it has none. */
const char *log_thread_tag(void);

/* The file name the log writes to now, copied into buf; empty when closed. */
void log_get_file_name(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
