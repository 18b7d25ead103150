/* Locks, detached threads and a millisecond clock.
 *
 * A mutex handle is an opaque pointer over a process-private binary
 * semaphore; every call tolerates a null handle. The mutex is not
 * recursive: taking it twice on one thread blocks that thread.
 * Any thread may call any function here.
 */
#ifndef SRTCLIENT_SYS_OS_H
#define SRTCLIENT_SYS_OS_H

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

#ifdef __cplusplus
}
#endif

#endif
