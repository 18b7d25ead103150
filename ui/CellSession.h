/* One cell's stream session: the player of the current connection attempt,
 * the generation that tells its events from those of players it replaced,
 * and the cell's three timers (reconnection, progress, picture check).
 *
 * The cell decides what an event means (its event table); the session only
 * makes and ends players, forwards the current player's events and keeps
 * the player drawing into the surface's present native window: a new native
 * window (full screen and back) re-targets the renderer, it never makes a
 * new connection.
 *
 * User interface thread only. The player's signals come from its own
 * threads and reach the session through queued connections.
 */
#ifndef SRTCLIENT_UI_CELLSESSION_H
#define SRTCLIENT_UI_CELLSESSION_H

#include <QObject>
#include <QString>
#include <QTimer>
#include <qwindowdefs.h>

class CSrtPlayer;
struct AVFrame;

class CellSession : public QObject
{
    Q_OBJECT

public:
    explicit CellSession(QObject *parent);
    ~CellSession() override;

    /* What a new player starts with. */
    struct Params
    {
        QString url;
        QString acct;
        QString pass;
        int renderMode = 0;
        int hwDecoding = 0;
        WId window = 0;
    };

    /* Ends any player, then makes one for p and starts it connecting.
     * false when the player refuses the address (no player is left then). */
    bool start(const Params &p);
    /* Stops the timers, finishes a recording and ends the player. */
    void stop();

    /* Null while there is no player. */
    CSrtPlayer *player() const { return m_pPlayer; }
    unsigned generation() const { return m_nGeneration; }
    /* The native window the player draws into (0 without a player). */
    WId window() const { return m_nWindow; }
    /* Re-targets the player's renderer to another native window of the
     * surface; nothing when it is the one in use or there is no player. */
    void retarget(WId window);

    /* Reconnection in ms (a pending one restarts), or cancelled. */
    void scheduleReconnect(int ms);
    void cancelReconnect();
    bool reconnectPending() const { return m_reconnTimer.isActive(); }

    /* The picture check runs every 100 ms until stopPictureCheck. */
    void startPictureCheck();
    void stopPictureCheck();

    static constexpr int kReconnectMs = 5000;
    /* Also the stall check's tick: a quarter second keeps "NO Data" well
     * inside two seconds of the last picture. */
    static constexpr int kProgressMs = 250;
    static constexpr int kPictureCheckMs = 100;

signals:
    /* The current player's events; those of replaced players are dropped. */
    void notify(int code);
    void failed(QString reason);
    void snapshoted(AVFrame *frame);
    void reconnectDue();
    void progressTick();
    void pictureTick();

private:
    CSrtPlayer *m_pPlayer = nullptr; /* owned; one per connection attempt */
    unsigned m_nGeneration = 0;
    WId m_nWindow = 0;
    QTimer m_reconnTimer; /* single shot */
    QTimer m_progressTimer;
    QTimer m_pictureTimer;
};

#endif
