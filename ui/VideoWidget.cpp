#include "VideoWidget.h"
#include "ui_VideoWidget.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVariant>

#include "CellAlarms.h"
#include "CellMarks.h"
#include "CellOverlay.h"
#include "CellRecord.h"
#include "CellSession.h"
#include "FloatWidget.h"
#include "MediaInfo.h"
#include "SetMediaUri.h"
#include "UMSlider.h"
#include "VideoSubWidget.h"
#include "WallClock.h"
#include "fail_reason.h"
#include "layout_store.h"
#include "media_codec.h"
#include "player_teardown.h"
#include "srt_player.h"
#include "sys_log.h"
#include "sys_os.h"
#include "util.h"
#include "utils.h"
#include "window_fill.h"

namespace {

const int kBarCheckMs = 1000;
const int kRedrawAfterOverlayMs = 50;
const int kFullVolume = 255; /* the volume slider's top, where it starts */
/* How long a cell being destroyed waits for its last player to stop
 * drawing into the window that goes with it (normally well under 200 ms). */
const int kTeardownWaitMs = 3000;
/* No new picture for this long, seen on the quarter-second progress tick:
 * the stall text is up about 1.3 s after the last picture, and a stream of
 * one picture a second with some jitter does not blink it. */
const uint32_t kPicturesStalledMs = 1050;

/* What a player event does to the status text and the reconnection timer. */
enum TimerAction { TIMER_KEEP, TIMER_START, TIMER_STOP };

struct NotifyRule
{
    int code;
    bool setsTips;
    const char *tips; /* translated in the VideoWidget context */
    TimerAction timer;
};

const NotifyRule NOTIFY_RULES[] = {
    {NOTIFY_STOPPED, false, nullptr, TIMER_START},
    {NOTIFY_CONNECTING, true, QT_TRANSLATE_NOOP("VideoWidget", "Connecting"), TIMER_KEEP},
    {NOTIFY_CONNECT_FAILED, true, QT_TRANSLATE_NOOP("VideoWidget", "Connect failed"), TIMER_START},
    {NOTIFY_NO_SIGNAL, true, QT_TRANSLATE_NOOP("VideoWidget", "NO Signal"), TIMER_START},
    {NOTIFY_DATA_RESUMED, true, "", TIMER_STOP},
    {NOTIFY_AUTH_FAILED, true, QT_TRANSLATE_NOOP("VideoWidget", "Authenticate failed"), TIMER_KEEP},
    {NOTIFY_NO_DATA, true, QT_TRANSLATE_NOOP("VideoWidget", "NO Data"), TIMER_START},
    {NOTIFY_VIDEO_READY, true, "", TIMER_KEEP},
    {NOTIFY_AUDIO_READY, true, "", TIMER_KEEP},
    /* %1 is the port. */
    {NOTIFY_LISTENING, true, QT_TRANSLATE_NOOP("VideoWidget", "Waiting for a caller on port %1"),
     TIMER_STOP},
    {NOTIFY_AUDIO_UNSUPPORTED, false, nullptr, TIMER_KEEP},
};

const NotifyRule DEFAULT_RULE = {0, true, "", TIMER_KEEP};

const NotifyRule &notifyRule(int code)
{
    for (const NotifyRule &rule : NOTIFY_RULES) {
        if (rule.code == code)
            return rule;
    }
    return DEFAULT_RULE;
}

} // namespace

VideoWidget::VideoWidget(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), ui(new Ui::VideoWidget), session(new CellSession(this)),
      floatTimer(new QTimer(this)), redrawTimer(new QTimer(this))
{
    ui->setupUi(this);
    initVideoWidget();
    initActions();
}

VideoWidget::~VideoWidget()
{
    floatTimer->stop();
    delete floatWidget;
    floatWidget = nullptr;
    if (inFullScreen)
        releaseKeyboard();
    closeVideo();
    /* The surface's native window goes with the cell: a player let go just
     * now may still be drawing into it until its video thread has ended. */
    if (const WId window = ui->widgetVideo->internalWinId()) {
        if (!CPlayerTeardown::waitForWindow(window, kTeardownWaitMs))
            log_print(LOG_WARN, "%s, a player of %s is still ending\r\n", __FUNCTION__,
                      baseName.toUtf8().constData());
    }
    delete ui;
}

void VideoWidget::initVideoWidget()
{
    floatTimer->setInterval(kBarCheckMs);
    connect(floatTimer, &QTimer::timeout, this, &VideoWidget::slotFloatWidget);
    redrawTimer->setSingleShot(true);
    redrawTimer->setInterval(kRedrawAfterOverlayMs);
    connect(redrawTimer, &QTimer::timeout, this, [this] {
        if (CSrtPlayer *player = session->player())
            player->redrawPicture();
    });

    connect(session, &CellSession::notify, this, &VideoWidget::slotPlayerNotify);
    connect(session, &CellSession::failed, this, [this](const QString &reason) {
        if (!reason.isEmpty())
            log_print(LOG_WARN, "%s, %s: %s\r\n", "slotPlayerNotify",
                      baseName.toUtf8().constData(), reason.toUtf8().constData());
        ui->widgetVideo->setDetail(translatedReason(reason));
    });
    connect(session, &CellSession::snapshoted, this, &VideoWidget::slotSnapshoted);
    connect(session, &CellSession::reconnectDue, this, &VideoWidget::slotReconn);
    connect(session, &CellSession::progressTick, this, &VideoWidget::slotProgress);
    connect(session, &CellSession::pictureTick, this, &VideoWidget::checkPictureShown);

    VideoSubWidget *surface = ui->widgetVideo;
    /* Only the surface needs a window of its own for the renderer. Native
     * ancestors (the cell, the wall) would be native siblings of every other
     * cell too, and a native cell taken out to full screen and back can come
     * back with its window unmapped under the surface. */
    surface->setAttribute(Qt::WA_DontCreateNativeAncestors);
    surface->installEventFilter(this);
    connect(surface, &VideoSubWidget::widgetSelecting, this, &VideoWidget::slotWidgetSelecting);
    connect(surface, &VideoSubWidget::doubleClicked, this, &VideoWidget::slotFullscreen);
    connect(surface, &VideoSubWidget::contextMenu, this, &VideoWidget::slotContextMenu);
    connect(surface, &VideoSubWidget::sizeChanged, this, &VideoWidget::slotSizeChanged);
    overlay = new CellOverlay(this, surface);
    marks = new CellMarks(this, surface);
    for (QWidget *panel : overlay->panels() + marks->panels())
        panel->installEventFilter(this);
    alarms = new CellAlarms(this, marks);
    /* The meter is the cell's solo button: a press selects the cell too. */
    connect(overlay, &CellOverlay::meterPressed, this, [this] {
        slotWidgetSelecting();
        emit soloRequested(this);
    });

    floatTimer->start();
}

void VideoWidget::initActions()
{
    struct ActionDef
    {
        QAction **action;
        const char *text;
        const char *statusTip;
        void (VideoWidget::*slot)();
    };
    const ActionDef defs[] = {
        {&actCloseVideo, QT_TR_NOOP("Close Video"), QT_TR_NOOP("Close Video"),
         &VideoWidget::slotCloseVideo},
        {&actFullScreen, QT_TR_NOOP("Full Screen"), QT_TR_NOOP("Full Screen"),
         &VideoWidget::slotFullscreen},
        {&actExitFullScreen, QT_TR_NOOP("Exit Full Screen"), QT_TR_NOOP("Exit Full Screen"),
         &VideoWidget::slotResumeNormal},
        {&actFillWhole, QT_TR_NOOP("Fill the whole window"), QT_TR_NOOP("Fill the whole window"),
         &VideoWidget::slotFillWhole},
        {&actKeepAspectRatio, QT_TR_NOOP("Keep the original aspect ratio"),
         QT_TR_NOOP("Keep the original aspect ratio"), &VideoWidget::slotKeepAspectRatio},
        {&actMediaInfo, QT_TR_NOOP("Media information ..."), QT_TR_NOOP("Media information"),
         &VideoWidget::slotMediaInfo},
        {&actSolo, QT_TR_NOOP("&Solo sound"), QT_TR_NOOP("Hear only this cell until clicked again"),
         &VideoWidget::slotSolo},
    };
    for (const ActionDef &def : defs) {
        QAction *action = new QAction(tr(def.text), this);
        action->setStatusTip(tr(def.statusTip));
        connect(action, &QAction::triggered, this, def.slot);
        *def.action = action;
    }
    actSolo->setCheckable(true);
    /* Shown in the menu, where the key is the entry's mnemonic; elsewhere
     * the main window and the full-screen cell take it, knowing which cell
     * is selected. */
    actSolo->setShortcut(QKeySequence(kSoloKey));
    actSolo->setShortcutContext(Qt::WidgetShortcut);
}

void VideoWidget::slotSolo()
{
    /* The entry's check mark follows the wall's answer, not the click. */
    actSolo->setChecked(soloed);
    emit soloRequested(this);
}

QString VideoWidget::getTips() const
{
    return ui->widgetVideo->getTips();
}

VideoSubWidget *VideoWidget::getVideoSurface() const
{
    return ui->widgetVideo;
}

CSrtPlayer *VideoWidget::getPlayer() const
{
    return session->player();
}

QString VideoWidget::getBaseName(const QString &address)
{
    char scheme[32], user[100], password[100], host[100], path[200];
    int port = 0;
    const QByteArray utf8 = address.toUtf8();
    url_split(utf8.constData(), scheme, sizeof(scheme), user, sizeof(user), password,
              sizeof(password), host, sizeof(host), &port, path, sizeof(path));
    /* A listener on every address is known by its port. */
    if (!host[0] && port > 0)
        return QStringLiteral("port%1").arg(port);
    return QString::fromUtf8(host);
}

void VideoWidget::setRenderMode(int mode)
{
    renderMode = mode;
}

void VideoWidget::setMediaInfo(const QString &givenUrl, const QString &newAcct,
                               const QString &newPass)
{
    const QString newUrl = givenUrl.trimmed();
    if (newUrl == url && newAcct == acct && newPass == pass)
        return;
    closeVideo();
    url = newUrl;
    acct = newAcct;
    pass = newPass;
    baseName = getBaseName(url);
    probeCredentialStore(url, pass);
    if (floatWidget)
        floatWidget->setStreamControls(!url.isEmpty());
    if (!url.isEmpty())
        makeCall();
}

void VideoWidget::setLabel(const QString &name)
{
    label = name.trimmed();
    marks->setCaption(label);
}

void VideoWidget::setSelected(bool flag)
{
    selected = flag;
    update();
}

/* ---- player life ---- */

void VideoWidget::makeCall()
{
    /* The renderer wraps the surface's native window with its size at that
     * moment; a window asked for before the cell is shown and laid out is
     * unmapped and of a provisional size. The first show starts the call. */
    if (!surfaceReady) {
        callPending = true;
        return;
    }
    callPending = false;

    CellSession::Params params;
    params.url = url;
    params.acct = acct;
    params.pass = pass;
    params.renderMode = renderMode;
    params.hwDecoding = getHWDecoding();
    params.window = ui->widgetVideo->followPlace();
    if (!session->start(params)) {
        closePlayer();
        setStatus(tr("Invalid srt url"));
        return;
    }
    overlay->setPlayer(session->player());
    const unsigned generation = session->generation();
    connect(
        session->player(), &CVideoPlayer::recordFailed, this,
        [this, generation](int error, const QString &detail) {
            if (generation == session->generation() && session->player())
                recordFailed(error, detail);
        },
        Qt::QueuedConnection);
    drawnMark = 0;
    audioNotice.clear();
    decodedMark = 0;
    stallShown = false;
    overlay->setNotice(QString());
    session->startPictureCheck();
}

void VideoWidget::closePlayer()
{
    callPending = false;
    overlay->setPlayer(nullptr);
    stopRecord();
    session->stop();
    /* The last picture stays in the window until Qt paints black again. */
    ui->widgetVideo->setPictureShown(false);
}

void VideoWidget::closeVideo()
{
    closePlayer();
    url.clear();
    acct.clear();
    pass.clear();
    autoRecord = false;
    getRecordNotice()->clear();
    setStatus(QString());
    audioNotice.clear();
    overlay->setNotice(QString());
    ui->widgetVideo->setDetail(QString());
    if (floatWidget) {
        floatWidget->setStreamControls(false);
        floatWidget->setPaused(false);
        floatWidget->setElapse(0);
        floatWidget->setDuration(0);
    }
}

void VideoWidget::slotReconn()
{
    closePlayer();
    if (!url.isEmpty())
        makeCall();
}

void VideoWidget::slotPlayerNotify(int code)
{
    const NotifyRule &rule = notifyRule(code);
    if (rule.setsTips) {
        CSrtPlayer *current = getPlayer();
        setStatus(code == NOTIFY_LISTENING && current ? tr(rule.tips).arg(current->getPort())
                                                      : tr(rule.tips));
    }
    if (rule.timer == TIMER_START)
        session->scheduleReconnect(CellSession::kReconnectMs);
    else if (rule.timer == TIMER_STOP)
        session->cancelReconnect();

    /* Data flows: the reason of an earlier failure no longer applies; a
     * stream whose audio cannot play says so while its picture plays on. */
    if (code == NOTIFY_AUDIO_UNSUPPORTED)
        audioNotice = tr("Audio format not supported: %1")
                          .arg(getPlayer() ? getPlayer()->getUnsupportedAudio() : QString());
    if (code == NOTIFY_DATA_RESUMED || code == NOTIFY_VIDEO_READY || code == NOTIFY_AUDIO_READY ||
        code == NOTIFY_AUDIO_UNSUPPORTED)
        ui->widgetVideo->setDetail(audioNotice);
    if (code == NOTIFY_AUDIO_UNSUPPORTED)
        overlay->setNotice(audioNotice);

    if (code == NOTIFY_VIDEO_READY && autoRecord)
        startRecord();
    else if (code == NOTIFY_AUDIO_READY)
        setVolume();
}

/* ---- the surface: status text on black, or the renderer's picture ---- */

void VideoWidget::setStatus(const QString &text)
{
    VideoSubWidget *surface = ui->widgetVideo;
    if (!text.isEmpty()) {
        /* A status text needs Qt's painting back; the stream has to draw a
         * new picture before the surface is left to the renderer again. */
        surface->setPictureShown(false);
        CSrtPlayer *player = session->player();
        drawnMark = player ? player->getStats().framesDrawn : 0;
        session->startPictureCheck();
    }
    /* The player's last picture would cover the text otherwise. */
    if (CSrtPlayer *player = session->player())
        player->showPictures(text.isEmpty());
    stallShown = false;
    surface->setTips(text);
}

/* A stream whose pictures stopped says so well before the connection's
 * own silence timeout (which still decides the reconnection); the text
 * goes once pictures come again. */
void VideoWidget::checkPicturesFlow()
{
    CSrtPlayer *player = session->player();
    if (!player)
        return;
    const unsigned long long decoded = player->getStats().framesDecoded;
    const uint32_t now = sys_os_get_ms();
    if (decoded != decodedMark) {
        const bool resumed = stallShown;
        decodedMark = decoded;
        decodedMs = now;
        if (resumed)
            setStatus(QString());
        return;
    }
    if (decoded > 0 && getTips().isEmpty() && now - decodedMs >= kPicturesStalledMs) {
        setStatus(tr("NO Data"));
        stallShown = true;
    }
}

void VideoWidget::checkPictureShown()
{
    CSrtPlayer *player = session->player();
    if (!player || ui->widgetVideo->isPictureShown()) {
        session->stopPictureCheck();
        return;
    }
    if (!getTips().isEmpty())
        return;
    if (player->getStats().framesDrawn > drawnMark) {
        ui->widgetVideo->setPictureShown(true);
        session->stopPictureCheck();
    }
}

void VideoWidget::slotSizeChanged(QSize size)
{
    if (CSrtPlayer *player = session->player())
        player->setWindowSize(size);
}

void VideoWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (surfaceReady)
        return;
    /* Once the posted layout and geometry work of this show has run. */
    QTimer::singleShot(0, this, [this] {
        if (surfaceReady || !ui->widgetVideo->isVisible())
            return;
        surfaceReady = true;
        if (callPending && !url.isEmpty())
            makeCall();
    });
}

/* ---- control bar ---- */

bool VideoWidget::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Enter:
        showFloatWidget(true);
        break;
    case QEvent::Leave:
        showFloatWidget(false);
        break;
    case QEvent::Hide:
        showFloatWidget(false);
        /* A bar left over a cell that went away (spare, full screen of
         * another window) would float over nothing. */
        if (floatWidget && !isVisible())
            floatWidget->hide();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void VideoWidget::createFloatWidget()
{
    floatWidget = new FloatWidget(this);
    floatWidget->installEventFilter(this);
    floatWidget->setMuted(muted);
    CSrtPlayer *player = session->player();
    if (player && player->isRecording())
        floatWidget->setRecording(true);

    FloatWidget *bar = floatWidget;
    connect(bar, &FloatWidget::play, this, &VideoWidget::slotPlay);
    connect(bar, &FloatWidget::pause, this, &VideoWidget::slotPause);
    connect(bar, &FloatWidget::stop, this, &VideoWidget::slotStop);
    connect(bar, &FloatWidget::snapshot, this, &VideoWidget::slotSnapshot);
    connect(bar, &FloatWidget::record, this, &VideoWidget::slotRecord);
    connect(bar, &FloatWidget::volume, this, &VideoWidget::slotVolume);
    connect(bar, &FloatWidget::volumeChanged, this, &VideoWidget::slotVolumeChanged);
    connect(bar, &FloatWidget::widgetSelecting, this, &VideoWidget::slotWidgetSelecting);
    connect(bar, &FloatWidget::doubleClicked, this, &VideoWidget::slotFullscreen);
    connect(bar, &FloatWidget::contextMenu, this, &VideoWidget::slotContextMenu);
    connect(bar, &FloatWidget::progressChanged, this, &VideoWidget::slotProgressChanged);
}

void VideoWidget::placeFloatWidget()
{
    floatWidget->setGeometry(ui->widgetVideo->geometry());
    /* Above the surface's window, which may have been made after the bar's. */
    floatWidget->raise();
}

void VideoWidget::showFloatWidget(bool show)
{
    if (!show) {
        slotFloatWidget();
        return;
    }
    if (!floatWidget)
        createFloatWidget();
    placeFloatWidget();
    CSrtPlayer *player = session->player();
    const long duration = player ? long(player->getDuration()) : 0;
    floatWidget->setDuration(duration);
    floatWidget->showPause(false);
    /* A live stream has no length to seek in: no time labels, no slider. */
    floatWidget->showProgress(duration > 0);
    /* An empty cell offers only the address dialog. */
    floatWidget->setStreamControls(!url.isEmpty());
    floatWidget->show();
}

void VideoWidget::slotFloatWidget()
{
    if (floatWidget && floatWidget->isVisible() && !rect().contains(mapFromGlobal(QCursor::pos())))
        floatWidget->hide();
}

void VideoWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (floatWidget)
        placeFloatWidget();
}

void VideoWidget::slotProgress()
{
    checkPicturesFlow();
    CSrtPlayer *player = session->player();
    if (!player || !player->isPlaying() || !floatWidget)
        return;
    const int64_t elapse = player->getElapse();
    const int64_t duration = player->getDuration();
    const int64_t percent = duration != 0 ? elapse * 100 / duration : 0;
    floatWidget->setProgress(int(percent));
    floatWidget->setElapse(long(elapse));
}

void VideoWidget::slotProgressChanged(int)
{
    if (!floatWidget)
        return;
    const int position = floatWidget->progressPosition();
    if (CSrtPlayer *player = session->player())
        player->seek(position);
}

void VideoWidget::slotPause()
{
    CSrtPlayer *player = session->player();
    if (!player)
        return;
    const bool paused = player->pause();
    if (floatWidget)
        floatWidget->setPaused(paused);
}

void VideoWidget::slotPlay()
{
    SetMediaUri dialog(url, acct, pass, nullptr, Qt::WindowCloseButtonHint);
    dialog.setName(label);
    QPointer<VideoWidget> self(this);
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    setLabel(dialog.name);
    setMediaInfo(dialog.url, dialog.acct, dialog.pass);
}

void VideoWidget::slotStop()
{
    closeVideo();
    endSolo();
}

void VideoWidget::slotCloseVideo()
{
    closeVideo();
    endSolo();
}

/* A cell the user emptied has no sound and no meter to click: a solo left
 * on it would keep the whole wall silent. */
void VideoWidget::endSolo()
{
    if (soloed)
        emit soloRequested(this);
}

/* ---- volume ---- */

void VideoWidget::slotMute()
{
    setMuted(true);
}

void VideoWidget::setMuted(bool on)
{
    if (!session->player())
        return;
    muted = on;
    if (floatWidget)
        floatWidget->setMuted(on);
    applyVolume(barVolume());
}

void VideoWidget::setAudioGate(bool mayBeHeard, bool isSolo)
{
    soloed = isSolo;
    actSolo->setChecked(isSolo);
    overlay->setSolo(isSolo);
    if (mayBeHeard == heard)
        return;
    heard = mayBeHeard;
    applyVolume(barVolume());
}

int VideoWidget::barVolume() const
{
    return floatWidget ? floatWidget->volumeValue() : kFullVolume;
}

void VideoWidget::applyVolume(int level)
{
    if (CSrtPlayer *player = session->player())
        player->setVolume(muted || !heard ? 0 : level);
}

void VideoWidget::slotVolume()
{
    if (!session->player() || !floatWidget)
        return;
    muted = !floatWidget->isMuted();
    floatWidget->setMuted(muted);
    applyVolume(floatWidget->volumeValue());
}

/* A new player (a reconnection) opens its sound at full volume: the cell's
 * mute, the bar's level and the wall's gate are put on it again. */
void VideoWidget::setVolume()
{
    applyVolume(barVolume());
}

void VideoWidget::slotVolumeChanged(int)
{
    if (!floatWidget || floatWidget->isMuted())
        return;
    applyVolume(floatWidget->volumePosition());
}

/* ---- recording ---- */

void VideoWidget::startRecord()
{
    CSrtPlayer *player = session->player();
    if (!player || player->isRecording())
        return;
    const bool ok = player->record(recordLimitsFromSettings(baseName));
    if (ok)
        getRecordNotice()->clear();
    if (ok && floatWidget)
        floatWidget->setRecording(true);
}

/* The recording stopped by itself (the player finished what it had written
 * and logged why): the button offers recording again, and the reason stays
 * on the cell until it records again. */
void VideoWidget::recordFailed(int error, const QString &detail)
{
    autoRecord = false;
    if (floatWidget)
        floatWidget->setRecording(false);
    getRecordNotice()->showFailure(error, detail);
}

RecordNotice *VideoWidget::getRecordNotice()
{
    if (!recordNotice)
        recordNotice = new RecordNotice(this, ui->widgetVideo);
    return recordNotice;
}

/* Without waiting, the recorder's thread finishes the files: their last
 * writes and syncs would hold up the interface, for a second on a busy
 * disk, at every close, reconnection or press of the button. */
void VideoWidget::stopRecord(bool waitForFiles)
{
    CSrtPlayer *player = session->player();
    if (!player || !player->isRecording())
        return;
    if (waitForFiles)
        player->stopRecord();
    else
        player->stopRecordSoon();
    if (floatWidget)
        floatWidget->setRecording(false);
}

void VideoWidget::slotRecord()
{
    CSrtPlayer *player = session->player();
    if (!player)
        return;
    if (player->isRecording())
        stopRecord();
    else
        startRecord();
    autoRecord = player->isRecording();
}

/* ---- snapshot ---- */

void VideoWidget::slotSnapshot()
{
    if (CSrtPlayer *player = session->player())
        player->snapshot(VIDEO_FMT_RGB24);
}

bool VideoWidget::saveSnapshot(AVFrame *frame, const QString &dir)
{
    if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0 ||
        frame->linesize[0] < frame->width * 3)
        return false;
    /* The frame stays the player's; the image only borrows its plane. */
    const QImage image(frame->data[0], frame->width, frame->height, frame->linesize[0],
                       QImage::Format_RGB888);
    /* Names come from the clock and may repeat within a millisecond; an
     * existing file is never replaced. */
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile file(getUniqueFilePath(dir, getTempFile(baseName, QStringLiteral(".jpg"))));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            return false;
        }
        if (image.save(&file, "JPG"))
            return true;
        file.close();
        file.remove();
        return false;
    }
    return false;
}

void VideoWidget::slotSnapshoted(AVFrame *frame)
{
    const QString dir = getSnapshotPath();
    const QString text = saveSnapshot(frame, dir)
                             ? tr("Snapshot successful. save path:\n") + dir
                             : tr("Write file failed to check the file path, save path:\n") + dir;
    QMessageBox box(QMessageBox::Information, tr("Tips"), text, QMessageBox::Ok);
    box.exec();
}

/* ---- render mode, menu, media information ---- */

void VideoWidget::slotFillWhole()
{
    renderMode = 1;
    if (CSrtPlayer *player = session->player())
        player->setRenderMode(1);
}

void VideoWidget::slotKeepAspectRatio()
{
    renderMode = 0;
    if (CSrtPlayer *player = session->player())
        player->setRenderMode(0);
}

void VideoWidget::slotContextMenu(QPoint globalPos)
{
    if (url.isEmpty())
        return;
    QMenu menu;
    menu.addAction(actCloseVideo);
    menu.addAction(renderMode == 0 ? actFillWhole : actKeepAspectRatio);
    if (inFullScreen)
        menu.addAction(actExitFullScreen);
    else if (canMaximized())
        menu.addAction(actFullScreen);
    menu.addAction(actMediaInfo);
    menu.addAction(overlay->statsAction());
    menu.addAction(actSolo);
    menu.addMenu(alarms->recentMenu(&menu));
    menu.exec(globalPos);
}

void VideoWidget::slotMediaInfo()
{
    MediaInfo dialog(nullptr, Qt::WindowFlags());
    if (CSrtPlayer *player = session->player()) {
        dialog.setUrl(url);
        dialog.setVideoInfo(player->getVideoCodec(), player->getVideoWidth(),
                            player->getVideoHeight(), int(player->getFrameRate()));
        dialog.setAudioInfo(player->getAudioCodec(), player->getSampleRate(),
                            player->getChannels());
        if (!audioNotice.isEmpty())
            dialog.setAudioNotice(audioNotice);
        dialog.setTracks(player->getTracks());
    }
    dialog.exec();
}

/* ---- selection ---- */

void VideoWidget::mousePressEvent(QMouseEvent *)
{
    log_print(LOG_DBG, "%s, VideoWidget::mousePressEvent\r\n", __FUNCTION__);
    slotWidgetSelecting();
}

void VideoWidget::slotWidgetSelecting()
{
    if (!selected)
        emit widgetSelecting(this);
}

void VideoWidget::paintEvent(QPaintEvent *)
{
    /* Through the layout's one-pixel margin this is the cell's frame. */
    QPainter painter(this);
    const QColor colour = selected && !inFullScreen ? QColor(170, 85, 255) : QColor(20, 20, 20);
    painter.fillRect(rect(), colour);
}

/* ---- full screen of one cell ---- */

bool VideoWidget::canMaximized()
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (w->property("isTopWindow").toInt() != 0)
            return true;
        if (w->isMaximized())
            return false;
    }
    return true;
}

void VideoWidget::fullScreen()
{
    if (!canMaximized())
        return;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        w->hide();
    normalGeometry = geometry();
    normalParent = parentWidget();
    normalFlags = windowFlags();
    QScreen *onScreen = window()->screen();
    setParent(nullptr);
    setWindowFlags(Qt::FramelessWindowHint);
    showFillingScreen(this, onScreen);
    if (floatWidget)
        floatWidget->hide();
    grabKeyboard();
    inFullScreen = true;
    showClock(true);
}

void VideoWidget::resumeWidget()
{
    if (!inFullScreen)
        return;
    QWidget *parent = normalParent;
    setParent(parent, normalFlags);
    for (QWidget *w = parent; w; w = w->parentWidget())
        w->show();
    showNormal();
    setGeometry(normalGeometry);
    if (floatWidget)
        floatWidget->hide();
    releaseKeyboard();
    inFullScreen = false;
    showClock(false);
}

/* The wall clock, when the settings show one, in the full-screen cell's
 * corner: the main window's clock is hidden behind it. */
void VideoWidget::showClock(bool on)
{
    if (!on) {
        delete clock;
        clock = nullptr;
        overlay->setClock(QString());
        return;
    }
    if (!clock) {
        clock = new WallClock(this);
        connect(clock, &WallClock::textChanged, overlay, &CellOverlay::setClock);
    }
    clock->refresh();
}

bool VideoWidget::eventFilter(QObject *watched, QEvent *e)
{
    /* Moving the cell or one of its ancestors between a window of its own
     * and a parent (full screen of the cell or of the wall) can give the
     * surface a new native window. Checked once Qt has finished the move. */
    if (watched == ui->widgetVideo && e->type() == QEvent::WinIdChange && session->player())
        QTimer::singleShot(0, this, &VideoWidget::followSurfaceWindow);
    /* Overlays are windows of their own over the picture, and without a
     * compositor one that goes away leaves its pixels until the next
     * picture: on a still or stalled picture, for good. The picture is
     * drawn again once the window system has taken the overlay away (its
     * unmap goes out on the interface's connection, the drawing on the
     * renderer's, so not at once). */
    if (watched != ui->widgetVideo && e->type() == QEvent::Hide)
        redrawTimer->start();
    return QWidget::eventFilter(watched, e);
}

void VideoWidget::followSurfaceWindow()
{
    /* The connection stays; only the renderer moves to the new window. */
    const WId now = ui->widgetVideo->internalWinId();
    if (now != 0)
        session->retarget(now);
}

void VideoWidget::slotFullscreen()
{
    if (inFullScreen)
        resumeWidget();
    else
        fullScreen();
}

void VideoWidget::slotResumeNormal()
{
    resumeWidget();
}

void VideoWidget::keyPressEvent(QKeyEvent *event)
{
    /* Other keys stop here: the cell passes nothing on to the wall. */
    if (event->key() == Qt::Key_Escape && inFullScreen)
        resumeWidget();
    else if (event->key() == kSoloKey && inFullScreen && !event->isAutoRepeat()
             && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        emit soloRequested(this);
}
