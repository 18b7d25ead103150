/*
 * Formats messages into one open file and moves to a new file once the size limit is reached.
 * log_init and log_time_init both go through init_locked, which closes the old file, opens one
 * under the plain, numbered or stamped name that choose_name picks, and then creates the
 * semaphore. log_print takes g_log_guard first and the semaphore second, and calls rotate_locked
 * while holding both. In time mode g_log_ctx.name holds the bare base, from which a renewal builds
 * its next stamp.
 */
#include "sys_log.h"
#include "sys_os.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Until a setter changes them: errors and worse are written, a file is renewed at 1024 KiB, and
   names are numbered 1 to 3. */
LogContext g_log_ctx = {NULL, NULL, LOG_ERR, 0, 1024, 0, 3, 1, 0, ""};

/* Indexed by level, so the order must match the enum; log_print checks the range before it looks
   here. */
const char *g_log_level_str[6] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

/* The log's own semaphore comes and goes with the file. This guard never
 * does: printers and log_close take it first, so nobody can wait on a
 * semaphore that log_close is destroying. */
static pthread_mutex_t g_log_guard = PTHREAD_MUTEX_INITIALIZER;

/* The file actually open, which may carry a suffix the stored name lacks. */
static char g_log_cur_file[300];

/* Folder of time-stamped files (empty: the working folder) and how many of
 * them to keep (0: all). Set before a log is opened; guarded by g_log_guard. */
static char g_log_dir[256];
/* One buffer per thread, so it is read and written without a lock. */
static __thread char g_thread_tag[LOG_TAG_MAX];
static int g_log_keep;

/* Cuts to size - 1 bytes and ends the text; NULL becomes "". The two buffers must not overlap, as
   snprintf forbids it. */
static void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

/* Local time in zero-padded fields, largest unit first, so that strcmp on two names follows their
   stamps. Base "cam" in folder "/tmp" at 07:08:09 on 5 March 2024 gives
   "/tmp/cam-20240305_070809.log". */
static void time_name(char *out, size_t size, const char *base)
{
    char stem[256];
    if (g_log_dir[0] && !strchr(base, '/'))
        snprintf(stem, sizeof(stem), "%s/%s", g_log_dir, base);
    else
        copy_text(stem, sizeof(stem), base);
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    /* The stem is cut to 230 bytes because the stamp and ".log" add 20: the 250 fit the callers'
       256-byte buffers with the NUL. */
    snprintf(out, size, "%.230s-%04d%02d%02d_%02d%02d%02d.log", stem, tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

/* Puts the number before the extension and steps cur_idx round: with max_idx 3, "app.log" gives
   app-1.log, app-2.log, app-3.log, then app-1.log again, which open_file truncates. */
static void numbered_name(char *out, size_t size, const char *fname)
{
    int k = g_log_ctx.cur_idx + 1;
    const char *dot = strrchr(fname, '.');
    if (dot) {
        int stem = (int)(dot - fname);
        /* A name that ends in a dot still gets an extension: "app." becomes "app-1.log". */
        const char *ext = dot[1] ? dot + 1 : "log";
        snprintf(out, size, "%.*s-%d.%s", stem, fname, k, ext);
    } else {
        snprintf(out, size, "%s-%d.log", fname, k);
    }
    g_log_ctx.cur_idx++;
    if (g_log_ctx.cur_idx >= g_log_ctx.max_idx)
        g_log_ctx.cur_idx = 0;
}

/* In time mode a file that already exists was written by this process a
 * moment ago (two renewals in one second): never truncate it, take the
 * next free "-N" name instead. */
static void unique_time_name(char *out, size_t size, const char *fname)
{
    copy_text(out, size, fname);
    if (access(out, F_OK) != 0)
        return;
    const char *dot = strrchr(fname, '.');
    int stem = dot ? (int)(dot - fname) : (int)strlen(fname);
    for (int n = 1; n < 10000; n++) {
        /* A second renewal within the second of "cam-20240305_070809.log" tries
           "cam-20240305_070809-1.log" first. */
        snprintf(out, size, "%.*s-%d%s", stem, fname, n, dot ? dot : "");
        if (access(out, F_OK) != 0)
            return;
    }
}

/* rewind is tested before time_mode, so numbering wins when both are 1; log_time_init clears
   rewind for that reason. */
static void choose_name(char *out, size_t size, const char *fname)
{
    if (g_log_ctx.rewind == 1)
        numbered_name(out, size, fname);
    else if (g_log_ctx.time_mode == 1)
        unique_time_name(out, size, fname);
    else
        copy_text(out, size, fname);
}

/* Called with the semaphore held (or before it exists). */
static FILE *open_file(const char *fname)
{
    char path[300];
    choose_name(path, sizeof(path), fname);
    FILE *f = fopen(path, "w+");
    if (!f) {
        /* Goes to stdout because log_print would wait for g_log_guard, which this thread already
           holds. */
        printf("log init fopen[%s] failed[%s]\r\n", path, strerror(errno));
        g_log_cur_file[0] = '\0';
        return NULL;
    }
    copy_text(g_log_cur_file, sizeof(g_log_cur_file), path);
    return f;
}

/* The caller holds g_log_guard, so no printer can be waiting on the semaphore when it is
   destroyed. */
static void close_locked(void)
{
    if (g_log_ctx.mutex) {
        sys_os_mutex_enter(g_log_ctx.mutex);
        if (g_log_ctx.file) {
            fclose(g_log_ctx.file);
            g_log_ctx.file = NULL;
        }
        sys_os_mutex_leave(g_log_ctx.mutex);
        sys_os_destroy_sig_mutex(g_log_ctx.mutex);
        g_log_ctx.mutex = NULL;
    } else if (g_log_ctx.file) {
        /* Reached when init_locked opened the file but could not create the semaphore. */
        fclose(g_log_ctx.file);
        g_log_ctx.file = NULL;
    }
    g_log_cur_file[0] = '\0';
}

static int init_locked(const char *fname)
{
    char given[256];
    /* Copied before anything changes, since fname may point into g_log_ctx.name, which is written
       below. */
    copy_text(given, sizeof(given), fname);
    close_locked();
    g_log_ctx.file = open_file(given);
    if (!g_log_ctx.file)
        return -1;
    g_log_ctx.cur_size = 0;
    g_log_ctx.mutex = sys_os_create_mutex();
    if (!g_log_ctx.mutex) {
        printf("log init mutex failed[%s]\r\n", strerror(errno));
        /* The file stays open here, but log_print drops messages while the semaphore is missing,
           and the next close_locked closes the file. */
        return -1;
    }
    /* In time mode fname already carries a stamp; storing it would make the next renewal add a
       second one. */
    if (g_log_ctx.time_mode != 1)
        copy_text(g_log_ctx.name, sizeof(g_log_ctx.name), given);
    return 0;
}

int log_init(const char *fname)
{
    pthread_mutex_lock(&g_log_guard);
    int ret = init_locked(fname);
    pthread_mutex_unlock(&g_log_guard);
    return ret;
}

static int compare_names(const void *a, const void *b)
{
    /* qsort passes pointers to the array's elements, which are themselves char pointers, hence the
       double indirection. */
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

/* Deletes the oldest "<base>-*.log" files of the log folder beyond the
 * number to keep; the stamp in their names orders them. The file open now
 * is never deleted. */
static void prune_time_files(void)
{
    if (g_log_keep <= 0 || g_log_ctx.time_mode != 1 || strchr(g_log_ctx.name, '/'))
        return;
    const char *dir = g_log_dir[0] ? g_log_dir : ".";
    DIR *d = opendir(dir);
    if (!d)
        return;
    char prefix[260];
    snprintf(prefix, sizeof(prefix), "%s-", g_log_ctx.name);
    const size_t prefix_len = strlen(prefix);
    char **names = NULL;
    size_t count = 0, room = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        const size_t len = strlen(e->d_name);
        /* Requires at least one character between prefix and extension: for base "cam", "cam-.log"
           has 8 characters, not more than 4 + 4, and is passed over. */
        if (len <= prefix_len + 4 || strncmp(e->d_name, prefix, prefix_len) != 0
            || strcmp(e->d_name + len - 4, ".log") != 0)
            continue;
        if (count == room) {
            room = room ? room * 2 : 16;
            char **grown = (char **)realloc(names, room * sizeof(*names));
            /* When realloc fails the old block is still valid, so the names gathered so far are
               used and freed below. */
            if (!grown)
                break;
            names = grown;
        }
        /* Copied because a later readdir may overwrite the entry. */
        names[count] = strdup(e->d_name);
        if (names[count])
            count++;
    }
    closedir(d);
    if (count > (size_t)g_log_keep) {
        qsort(names, count, sizeof(*names), compare_names);
        /* The list holds bare names, so the folder is stripped from the open file's path before
           comparing. */
        const char *current = strrchr(g_log_cur_file, '/');
        current = current ? current + 1 : g_log_cur_file;
        /* With 5 files and 3 to keep, indexes 0 and 1 are deleted. If the open file is among them,
           as after the clock was set back, it is skipped and one file more remains. */
        for (size_t i = 0; i + (size_t)g_log_keep < count; i++) {
            if (strcmp(names[i], current) == 0)
                continue;
            char path[600];
            snprintf(path, sizeof(path), "%s/%s", dir, names[i]);
            unlink(path);
        }
    }
    for (size_t i = 0; i < count; i++)
        free(names[i]);
    free(names);
}

void log_set_dir(const char *dir)
{
    pthread_mutex_lock(&g_log_guard);
    copy_text(g_log_dir, sizeof(g_log_dir), dir);
    pthread_mutex_unlock(&g_log_guard);
}

void log_set_keep(int files)
{
    pthread_mutex_lock(&g_log_guard);
    g_log_keep = files;
    pthread_mutex_unlock(&g_log_guard);
}

int log_time_init(const char *base)
{
    char fname[256];
    pthread_mutex_lock(&g_log_guard);
    g_log_ctx.rewind = 0;
    g_log_ctx.time_mode = 1;
    /* Stored before init_locked runs, which leaves the name alone in time mode; prune_time_files
       also takes its prefix from here. */
    copy_text(g_log_ctx.name, sizeof(g_log_ctx.name), base);
    time_name(fname, sizeof(fname), g_log_ctx.name);
    int ret = init_locked(fname);
    /* Pruning waits for a successful open, so a failed start deletes no old files. */
    if (ret == 0)
        prune_time_files();
    pthread_mutex_unlock(&g_log_guard);
    return ret;
}

void log_close(void)
{
    pthread_mutex_lock(&g_log_guard);
    close_locked();
    pthread_mutex_unlock(&g_log_guard);
}

/* Renewal at the size limit; runs with the semaphore held. */
static void rotate_locked(void)
{
    char fname[256];
    if (g_log_ctx.time_mode == 1) {
        time_name(fname, sizeof(fname), g_log_ctx.name);
        g_log_ctx.rewind = 0;
        g_log_ctx.time_mode = 1;
    } else {
        /* The stored name has no number, so numbers do not pile up: app-1.log is followed by
           app-2.log, not app-1-2.log. */
        copy_text(fname, sizeof(fname), g_log_ctx.name);
    }
    if (g_log_ctx.file) {
        fclose(g_log_ctx.file);
        g_log_ctx.file = NULL;
    }
    /* If this fails, file stays NULL and log_print drops messages until a log is opened again. */
    g_log_ctx.file = open_file(fname);
    g_log_ctx.cur_size = 0;
    if (g_log_ctx.time_mode != 1)
        copy_text(g_log_ctx.name, sizeof(g_log_ctx.name), fname);
    else if (g_log_ctx.file)
        prune_time_files();
}

void log_set_thread_tag(const char *tag)
{
    copy_text(g_thread_tag, sizeof(g_thread_tag), tag ? tag : "");
}

const char *log_thread_tag(void)
{
    /* Points at the calling thread's own buffer: it is valid while that thread lives, and its text
       changes with the next log_set_thread_tag. */
    return g_thread_tag;
}

int log_print(int level, const char *fmt, ...)
{
    /* Tested before any lock, so a dropped message costs one atomic load and no waiting. */
    if (level < __atomic_load_n(&g_log_ctx.level, __ATOMIC_RELAXED) || level > LOG_FATAL || level < 0)
        return 0;

    /* Taken before the lock, so a thread that had to wait may write a slightly older time than the
       line above its own. */
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);

    int slen = 0;
    pthread_mutex_lock(&g_log_guard);
    if (!g_log_ctx.file || !g_log_ctx.mutex) {
        pthread_mutex_unlock(&g_log_guard);
        return 0;
    }
    sys_os_mutex_enter(g_log_ctx.mutex);
    if (g_log_ctx.file) {
        int n = fprintf(g_log_ctx.file, "[%04d-%02d-%02d %02d:%02d:%02d] : [%s] %s%s%s", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        g_log_level_str[level], g_thread_tag[0] ? "[" : "", g_thread_tag,
                        g_thread_tag[0] ? "] " : "");
        /* fprintf returns a negative value on error, which would become a huge size when cast to
           unsigned. */
        if (n > 0)
            g_log_ctx.cur_size += (uint32_t)n;
        va_list ap;
        va_start(ap, fmt);
        slen = vfprintf(g_log_ctx.file, fmt, ap);
        va_end(ap);
        if (slen > 0)
            g_log_ctx.cur_size += (uint32_t)slen;
        /* Hands the line to the kernel at once, so it survives a crash of the process. */
        fflush(g_log_ctx.file);
        /* Checked after the write, so a message is not split between files and one file may pass
           the limit by its last message. The default is 1024 * 1024 = 1048576 bytes. */
        if (g_log_ctx.cur_size >= g_log_ctx.max_size * 1024u)
            rotate_locked();
    }
    sys_os_mutex_leave(g_log_ctx.mutex);
    pthread_mutex_unlock(&g_log_guard);
    return slen > 0 ? slen : 0;
}

/* Atomic because log_print reads the level before it takes a lock. */
void log_set_level(int level) { __atomic_store_n(&g_log_ctx.level, level, __ATOMIC_RELAXED); }
int log_get_level(void) { return __atomic_load_n(&g_log_ctx.level, __ATOMIC_RELAXED); }
/* Matters when the next name is chosen, at an opening or a renewal; the file already open keeps
   its name. */
void log_set_rewind(int rewind) { g_log_ctx.rewind = (unsigned)rewind; }
int log_get_rewind(void) { return (int)g_log_ctx.rewind; }
void log_set_max_size(int kib) { g_log_ctx.max_size = (uint32_t)kib; }
int log_get_max_size(void) { return (int)g_log_ctx.max_size; }
void log_set_max_idx(int idx) { g_log_ctx.max_idx = idx; }
int log_get_max_idx(void) { return g_log_ctx.max_idx; }

void log_get_file_name(char *buf, int size)
{
    if (!buf || size <= 0)
        return;
    pthread_mutex_lock(&g_log_guard);
    /* Copies under the guard, because a renewal on another thread may rewrite the stored name. */
    copy_text(buf, (size_t)size, g_log_cur_file);
    pthread_mutex_unlock(&g_log_guard);
}
