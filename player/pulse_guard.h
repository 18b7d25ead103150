#ifndef PULSE_GUARD_H
#define PULSE_GUARD_H

/* The sound server connection's teardown taken under its loop's lock (see
 * pulse_guard.cpp). The guard works by defining libpulse functions in the
 * program; nothing needs to be called. */

/* Does nothing; a call from the audio output keeps the guard in every
 * program that plays sound. Any thread. */
void pulse_guard_link();

#endif
