/* One cell of the video wall: a stream address with its credentials, the
 * player that draws into the cell's video surface, the status text over it,
 * automatic reconnection, the floating control bar, the context menu, the
 * selection frame, snapshots, recording and a full screen of its own.
 *
 * Everything here runs on the user interface thread; the player's events
 * arrive through queued connections.
 */
#ifndef SRTCLIENT_UI_VIDEOWIDGET_H
#define SRTCLIENT_UI_VIDEOWIDGET_H

#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace Ui {
class VideoWidget;
}

class CellAlarms;
class CellMarks;
class CellOverlay;
class CellSession;
class CSrtPlayer;
class FloatWidget;
class QAction;
class RecordNotice;
class VideoSubWidget;
class WallClock;
struct AVFrame;

class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~VideoWidget() override;

    /* Stores the render mode a later player starts with (0 keep the aspect
     * ratio, 1 fill the window); a running player is not changed. */
    void setRenderMode(int mode);
    int getRenderMode() const { return renderMode; }

    /* Sets the stream and starts it. Identical values change nothing; other
     * values stop the current stream first. An empty url leaves the cell
     * empty. */
    void setMediaInfo(const QString &url, const QString &acct, const QString &pass);

    /* Ends the cell's recording and waits until its files are finished:
     * for the program's end, where nothing is left to answer and no file
     * may be left unfinished. Elsewhere a recording ends without waiting. */
    void finishRecording() { stopRecord(true); }

    /* Stores the wall's selection flag and repaints the frame. */
    void setSelected(bool selected);
    bool isSelected() const { return selected; }

    /* The cell may go full screen unless a maximised window below the main
     * window (the wall in full screen) holds it. */
    bool canMaximized();
    void fullScreen();
    void resumeWidget();
    bool isInFullScreen() const { return inFullScreen; }

    bool isMuted() const { return muted; }
    /* Mutes the cell's sound or gives it back at the bar's volume (full
     * volume before the bar exists); nothing without a player. */
    void setMuted(bool on);
    /* The wall's say on the cell's sound: whether it may be heard (a solo
     * elsewhere, audio following another cell's selection) and whether it
     * is the soloed cell, which it marks. The cell's own mute and volume
     * are left as they are and apply again once it may be heard. */
    void setAudioGate(bool heard, bool soloed);
    bool isHeard() const { return heard; }
    bool isSoloed() const { return soloed; }
    /* Pressed in the wall or in the full-screen cell, solos the selected
     * cell (or ends its solo); the cell's menu shows it. */
    static constexpr Qt::Key kSoloKey = Qt::Key_S;
    bool isAutoRecord() const { return autoRecord; }
    QString getBaseName() const { return baseName; }
    QString getTips() const;
    /* The current player (null while the cell is empty, invalid or between
     * players) and the control bar (null until first shown). */
    CSrtPlayer *getPlayer() const;
    FloatWidget *getFloatWidget() const { return floatWidget; }
    VideoSubWidget *getVideoSurface() const;
    /* The statistics panel and level meter drawn over the picture. */
    CellOverlay *getOverlay() const { return overlay; }
    /* Why the last recording stopped by itself, over the picture. */
    RecordNotice *getRecordNotice();

    /* The cell's name, shown as a caption at its bottom edge (empty: none).
     * It belongs to the cell like its address and moves with it. */
    void setLabel(const QString &name);
    QString getLabel() const { return label; }
    /* Caption and alarm marks over the picture. */
    CellMarks *getMarks() const { return marks; }
    /* The cell's alarms (lost, black, frozen, silent). */
    CellAlarms *getAlarms() const { return alarms; }

    /* The host part of an address, at most 99 characters; empty when the
     * address has none. */
    static QString getBaseName(const QString &url);

    /* Read by the wall and the layout export; set only by setMediaInfo and
     * cleared by closing the video. */
    QString url;
    QString acct;
    QString pass;

signals:
    void widgetSelecting(QWidget *widget);
    /* The user asked for this cell's solo to start or end (its meter
     * clicked, the menu entry, the key in full screen). */
    void soloRequested(VideoWidget *cell);

public slots:
    void slotCloseVideo();
    void slotResumeNormal();
    void slotFillWhole();
    void slotKeepAspectRatio();
    void slotMediaInfo();
    void slotWidgetSelecting();
    void slotFullscreen();
    void slotPlayerNotify(int code);
    void slotReconn();
    void slotFloatWidget();
    void slotProgress();
    void slotPlay();
    void slotPause();
    void slotStop();
    void slotSnapshot();
    void slotRecord();
    void slotMute();
    void slotSolo();
    void slotVolume();
    void slotVolumeChanged(int action);
    void slotProgressChanged(int action);
    void slotContextMenu(QPoint globalPos);
    void slotSnapshoted(AVFrame *frame);
    void slotSizeChanged(QSize size);

protected:
    bool event(QEvent *e) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void initVideoWidget();
    void initActions();
    void makeCall();
    void closePlayer();
    void closeVideo();
    void showFloatWidget(bool show);
    void createFloatWidget();
    void placeFloatWidget();
    void startRecord();
    void stopRecord(bool waitForFiles = false);
    void recordFailed(int error, const QString &detail);
    void setVolume();
    /* The one place a volume reaches the player: `level` unless the cell
     * is muted or the wall does not let it be heard. */
    void applyVolume(int level);
    int barVolume() const;
    void endSolo();
    void showClock(bool on);
    void setStatus(const QString &text);
    void checkPictureShown();
    void checkPicturesFlow();
    void followSurfaceWindow();
    bool saveSnapshot(AVFrame *frame, const QString &dir);

    Ui::VideoWidget *ui;
    CellMarks *marks = nullptr;
    CellAlarms *alarms = nullptr;
    QString label;

    bool selected = false;
    bool inFullScreen = false;
    bool autoRecord = false;          /* the user wants this cell recorded */
    bool muted = false;               /* handed to the control bar when it is made */
    bool heard = true;                /* the wall's gate (setAudioGate) */
    bool soloed = false;
    WallClock *clock = nullptr;       /* in the full-screen corner, while full screen */
    QPointer<QWidget> normalParent;   /* the parent before full screen */
    QRect normalGeometry;
    Qt::WindowFlags normalFlags;
    QString baseName;                 /* snapshot and recording file prefix */
    /* The player of the current connection attempt with its timers. */
    CellSession *session;
    QString audioNotice;              /* second line while the stream's audio cannot play */
    FloatWidget *floatWidget = nullptr;
    CellOverlay *overlay = nullptr;   /* child object, made at construction */
    RecordNotice *recordNotice = nullptr; /* child window, made on first need */
    int renderMode = 0;

    /* makeCall waits for the surface to be shown and laid out, so the
     * renderer wraps a mapped window of its final size. */
    bool callPending = false;
    bool surfaceReady = false;        /* the surface was shown and laid out once */
    /* Pictures the current player had drawn when the surface last went
     * back to Qt painting; more than that means a picture is on screen. */
    unsigned long long drawnMark = 0;
    /* Pictures stopped: the decoded count of the current player at the
     * last progress tick that saw it move, when that was, and whether the
     * cell put up its stall text for it. */
    unsigned long long decodedMark = 0;
    uint32_t decodedMs = 0;
    bool stallShown = false;

    QTimer *floatTimer;               /* 1000 ms, hides a bar the mouse left */
    QTimer *redrawTimer;              /* single shot: the picture drawn again after an overlay went */

    QAction *actCloseVideo;
    QAction *actFullScreen;
    QAction *actExitFullScreen;
    QAction *actFillWhole;
    QAction *actKeepAspectRatio;
    QAction *actMediaInfo;
    QAction *actSolo;
};

#endif
