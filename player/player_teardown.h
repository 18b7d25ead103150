/* CPlayerTeardown: players end off the interface thread.
 *
 * Destroying a player stops its SRT client, its threads, decoders, audio
 * output and recording, which together can take a good part of a second
 * (longer when the sound server is slow). The interface hands the player
 * over here instead and goes on at once: the player loses its signal
 * connections, its parent and its thread affinity, and is deleted on a
 * thread of its own, one per player, so that many cells closing together
 * (the program's close) end in parallel.
 *
 * Until its video thread has ended the player may still draw into the
 * native window it was opened with. Whoever is about to destroy that
 * window waits for the teardowns that use it first (waitForWindow), and the
 * program waits for all of them before it destroys its windows (waitAll).
 *
 * All functions may be called from any thread; release is meant for the
 * thread that owns the player (the interface thread).
 */
#ifndef SRTCLIENT_PLAYER_TEARDOWN_H
#define SRTCLIENT_PLAYER_TEARDOWN_H

#include <stdint.h>

class CVideoPlayer;

class CPlayerTeardown
{
public:
    /* Takes ownership of player (null: nothing) and returns at once.
     * window is the native window the player draws into (0: none). Owner's
     * thread: the player's signals are disconnected and its parent removed
     * here, so no event of it reaches anybody afterwards. */
    static void release(CVideoPlayer *player, uint64_t window);

    /* Waits until no teardown that draws into window is under way, at most
     * timeoutMs. true when none is left. */
    static bool waitForWindow(uint64_t window, int timeoutMs);

    /* Waits until every teardown has ended, at most timeoutMs. true when
     * none is left. */
    static bool waitAll(int timeoutMs);

    /* Teardowns under way. */
    static int pending();
};

#endif
