/* The processor time the calling thread has used. A check that some work
 * is done "quickly" (a crafted file refused without a pass per zone it
 * claims) reads this rather than the wall clock: a loaded machine lends the
 * thread a share of a core and stretches wall time several-fold, while the
 * work's own cost, and a blow-up of it, stays what it is. */
#ifndef SRTCLIENT_TESTS_THREAD_CPU_H
#define SRTCLIENT_TESTS_THREAD_CPU_H

#include <time.h>

inline long long threadCpuMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

#endif
