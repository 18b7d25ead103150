/* Statistics and audio level meters drawn over one cell's picture.
 *
 * The picture belongs to SDL, which draws into the surface's native window;
 * Qt painting into that window would flicker. Both overlays are therefore
 * small opaque native child windows of the cell (like the control bar),
 * stacked above the surface: a text panel in the top-left corner with the
 * transport and decoding figures, a slim strip at the right edge with one
 * dBFS level bar per audio channel (LevelMeter.h: peak, slower average,
 * peak hold, marks at -18 and -6 dBFS), and a one-line notice at the bottom
 * (a stream whose sound cannot be played). Left of the meter's top a "SOLO"
 * tag marks the cell heard alone, and further left the wall clock shows in
 * a full-screen cell. Being children, they move with the cell without a
 * window manager and need no compositor. Only the meter takes input: a
 * press on it is the cell's solo button.
 *
 * One refresh timer (250 ms) reads the player, follows the surface's place
 * in the cell and repaints a panel only when what it shows changed.
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_CELLOVERLAY_H
#define SRTCLIENT_UI_CELLOVERLAY_H

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "LevelMeter.h"

class CSrtPlayer;
class QAction;

/* One overlay window: text lines or level bars. */
class OverlayPanel : public QWidget
{
    Q_OBJECT

public:
    explicit OverlayPanel(QWidget *parent);
    /* Each returns true when the content changed (and a repaint is queued). */
    bool setLines(const QStringList &lines);
    bool setMeter(const LevelMeter &meter);
    /* Background and text colours of a text panel. */
    void setColours(const QColor &fill, const QColor &text);
    QStringList lines() const { return m_lines; }
    QSize textSize() const;

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QColor m_fill;
    QColor m_text;
    QStringList m_lines;
    /* Per channel the peak, average and hold heights in pixels, as last
     * painted (three entries a channel). */
    QVector<int> m_drawnHeights;
};

class CellOverlay : public QObject
{
    Q_OBJECT

public:
    /* The overlays belong to this object, a child of `cell`, and follow
     * `surface`, the window the picture is drawn into. */
    CellOverlay(QWidget *cell, QWidget *surface);
    ~CellOverlay() override;

    /* The checkable context-menu entry "Show statistics", off at first. */
    QAction *statsAction() const { return m_pStatsAction; }

    /* The player to read; null while the cell has none. */
    void setPlayer(CSrtPlayer *player);
    /* A line shown over the picture until replaced; empty hides it. */
    void setNotice(const QString &text);
    /* The "SOLO" tag on or off. */
    void setSolo(bool on);
    /* The clock's text; empty hides it. */
    void setClock(const QString &text);

    /* What the overlays show now, for tests and benchmarks. */
    QStringList statsLines() const;
    /* The meter's peak per channel, in dBFS. */
    QVector<float> meterLevels() const { return m_meter.peakDb(); }
    QWidget *statsWindow() const { return m_pStats; }
    QWidget *meterWindow() const { return m_pMeter; }
    QWidget *noticeWindow() const { return m_pNotice; }
    QWidget *soloWindow() const { return m_pSolo; }
    QWidget *clockWindow() const { return m_pClock; }
    /* Every overlay window. */
    QList<QWidget *> panels() const
    {
        return {m_pStats, m_pMeter, m_pNotice, m_pSolo, m_pClock};
    }

    /* One refresh: read the player, place and repaint the overlays. */
    void refresh();

    static constexpr int kRefreshMs = 250;

signals:
    /* The left button went down on the meter. */
    void meterPressed();

private:
    void toggled(bool on);
    void updateRates(uint32_t nowMs);
    QStringList buildLines();
    void updateLevels(uint32_t nowMs);
    bool surfaceShown() const;
    bool surfaceOnScreen() const;
    void place();
    /* The tags at the top, right to left from `right`. */
    void placeTags(bool shown, const QRect &inner, int right);
    void showOver(QWidget *panel);

    QWidget *m_pCell;
    QWidget *m_pSurface;
    QPointer<CSrtPlayer> m_pPlayer;
    QAction *m_pStatsAction;
    /* Children of the cell, which may delete them before this object. */
    QPointer<OverlayPanel> m_pStats;
    QPointer<OverlayPanel> m_pMeter;
    QPointer<OverlayPanel> m_pNotice;
    QPointer<OverlayPanel> m_pSolo;
    QPointer<OverlayPanel> m_pClock;
    QTimer m_timer;

    /* Frame rates over the last second or more. */
    uint32_t m_nRateMs = 0;
    uint64_t m_nRateDecoded = 0;
    uint64_t m_nRateDrawn = 0;
    double m_fDecodedFps = 0.0;
    double m_fDrawnFps = 0.0;

    /* Level meter: bars with decay, and when audio last reached the output. */
    LevelMeter m_meter;
    uint64_t m_nAudioFrames = 0;
    uint32_t m_nAudioMs = 0;
    bool m_bAudioSeen = false;
};

#endif
