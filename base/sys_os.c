#include "sys_os.h"
#include "sys_log.h"

#include <errno.h>
#include <stdio.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <time.h>

void *sys_os_create_mutex(void)
{
    sem_t *sem = (sem_t *)malloc(sizeof(sem_t));
    if (!sem)
        return NULL;
    if (sem_init(sem, 0, 1) != 0) {
        free(sem);
        return NULL;
    }
    return sem;
}

void sys_os_destroy_sig_mutex(void *mutex)
{
    if (!mutex)
        return;
    sem_destroy((sem_t *)mutex);
    free(mutex);
}

int sys_os_mutex_enter(void *mutex)
{
    if (!mutex)
        return -1;
    int ret;
    /* A signal may interrupt the wait; that is not a failure to take it. */
    do {
        ret = sem_wait((sem_t *)mutex);
    } while (ret != 0 && errno == EINTR);
    return ret == 0 ? 0 : -1;
}

void sys_os_mutex_leave(void *mutex)
{
    if (mutex)
        sem_post((sem_t *)mutex);
}

uint64_t sys_os_create_thread(sys_thread_fn fn, void *arg)
{
    pthread_t tid;
    int ret = pthread_create(&tid, NULL, fn, arg);
    if (ret != 0) {
        log_print(LOG_ERR, "%s, pthread_create failed, ret = %d\r\n", "sys_os_create_thread", ret);
        return 0;
    }
    pthread_detach(tid);
    return (uint64_t)tid;
}

uint32_t sys_os_get_ms(void)
{
    /* Not the wall clock: a change of the system time (a time server
     * stepping it) would show as a stall, a false alarm or a wait that
     * never ends in every interval taken across it. */
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
}

int sys_os_stamped_name(char *out, size_t cap, const char *prefix, const char *ext)
{
    struct timespec ts;
    struct tm t;
    clock_gettime(CLOCK_REALTIME, &ts);
    localtime_r(&ts.tv_sec, &t);
    return snprintf(out, cap, "%s_%04d%02d%02d_%02d%02d%02d%03d%s", prefix ? prefix : "",
                    t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                    (int)(ts.tv_nsec / 1000000), ext ? ext : "");
}
