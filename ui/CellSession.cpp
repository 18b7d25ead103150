#include "CellSession.h"

#include "player_teardown.h"
#include "srt_player.h"
#include "sys_log.h"

CellSession::CellSession(QObject *parent) : QObject(parent)
{
    m_reconnTimer.setSingleShot(true);
    m_reconnTimer.setInterval(kReconnectMs);
    m_progressTimer.setInterval(kProgressMs);
    m_pictureTimer.setInterval(kPictureCheckMs);
    connect(&m_reconnTimer, &QTimer::timeout, this, &CellSession::reconnectDue);
    connect(&m_progressTimer, &QTimer::timeout, this, &CellSession::progressTick);
    connect(&m_pictureTimer, &QTimer::timeout, this, &CellSession::pictureTick);
}

CellSession::~CellSession()
{
    stop();
}

bool CellSession::start(const Params &p)
{
    stop();
    m_pPlayer = new CSrtPlayer(this);
    const unsigned generation = ++m_nGeneration;
    /* An event already queued by a player that was replaced meanwhile must
     * not drive the new one (a stale failure would schedule a reconnect). */
    auto current = [this, generation] { return generation == m_nGeneration && m_pPlayer; };
    connect(
        m_pPlayer, &CVideoPlayer::notify, this,
        [this, current](int code) {
            if (current())
                emit notify(code);
        },
        Qt::QueuedConnection);
    /* Raised just before the failure's notify, so the reason is in place
     * when the status text is set. */
    connect(
        m_pPlayer, &CSrtPlayer::failed, this,
        [this, current](const QString &reason) {
            if (current())
                emit failed(reason);
        },
        Qt::QueuedConnection);
    /* Every snapshot is answered: the frame stays valid until the slot ran. */
    connect(m_pPlayer, &CVideoPlayer::snapshoted, this, &CellSession::snapshoted,
            Qt::QueuedConnection);

    m_nWindow = p.window;
    if (!m_pPlayer->open(p.url, p.window)) {
        stop();
        return false;
    }
    m_pPlayer->setAuthInfo(p.acct, p.pass);
    m_pPlayer->setRenderMode(p.renderMode);
    m_pPlayer->setHWDecoding(p.hwDecoding);
    m_progressTimer.start();
    /* A client that refuses the address (not srt://) never raises an event;
     * without this the cell would sit blank with no word of the failure. */
    if (!m_pPlayer->play()) {
        log_print(LOG_WARN, "%s, play failed\r\n", __FUNCTION__);
        stop();
        return false;
    }
    return true;
}

void CellSession::stop()
{
    m_reconnTimer.stop();
    m_progressTimer.stop();
    m_pictureTimer.stop();
    const WId window = m_nWindow;
    m_nWindow = 0;
    if (!m_pPlayer)
        return;
    CSrtPlayer *player = m_pPlayer;
    m_pPlayer = nullptr;
    /* The recording ends here; its files are finished by the recorder's
     * thread and waited for by the player's close, on its own thread. */
    player->stopRecordSoon();
    /* Ended on a thread of its own: a player still connecting takes up to
     * its connect timeout to let go, and the interface must not wait for
     * that. No event of it arrives here any more. */
    CPlayerTeardown::release(player, window);
}

void CellSession::retarget(WId window)
{
    if (!m_pPlayer || window == m_nWindow)
        return;
    log_print(LOG_INFO, "%s, surface window changed, renderer follows\r\n", __FUNCTION__);
    m_nWindow = window;
    m_pPlayer->setWindow(window);
}

void CellSession::scheduleReconnect(int ms)
{
    m_reconnTimer.start(ms);
}

void CellSession::cancelReconnect()
{
    m_reconnTimer.stop();
}

void CellSession::startPictureCheck()
{
    if (m_pPlayer)
        m_pictureTimer.start();
}

void CellSession::stopPictureCheck()
{
    m_pictureTimer.stop();
}
