/* Locks, detached threads, a millisecond clock and time-stamped names.
 *
 * A mutex handle is an opaque pointer over a process-private binary
 * semaphore; every call tolerates a null handle. The mutex is not
 * recursive: taking it twice on one thread blocks that thread.
 * Any thread may call any function here.
 */
#ifndef SRTCLIENT_SYS_OS_H
#define SRTCLIENT_SYS_OS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *(*sys_thread_fn)(void *arg);

/* New mutex (count 1), or NULL when allocation or sem_init fails. */
void *sys_os_create_mutex(void);
/* Destroys the semaphore and frees the handle; NULL is ignored. */
void sys_os_destroy_sig_mutex(void *mutex);
/* Blocks until taken; 0, or -1 at once for NULL or a failed wait. */
int sys_os_mutex_enter(void *mutex);
/* Releases the mutex; NULL is ignored. */
void sys_os_mutex_leave(void *mutex);

/* Starts fn(arg) on a detached thread; its pthread_t as 64 bits, 0 on failure (logged). */
uint64_t sys_os_create_thread(sys_thread_fn fn, void *arg);

/* Steady clock in ms (the system time may change under it), truncated to
 * 32 bits: for differences only. */
uint32_t sys_os_get_ms(void);

/* The name of a file made now: prefix, '_', the local time as
 * YYYYMMDD_HHMMSSmmm, then ext (".avi"), so that names made a millisecond
 * apart differ and sort by time. Written to out as snprintf does (cut to
 * cap, always ended when cap > 0); returns the whole name's length. */
int sys_os_stamped_name(char *out, size_t cap, const char *prefix, const char *ext);

#ifdef __cplusplus
}
#endif

#endif
