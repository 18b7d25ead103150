/*
 * Lays five small panels (figures, level meter, notice, solo tag, clock) over the surface that a
 * cell's video is drawn into. While a player is set, a timer runs refresh(), which samples it into
 * frame rates, meter levels and text lines and ends in place(). The setters for notice, tag and
 * clock change one panel's text and call place() themselves. place(), with placeTags(), decides
 * which panels show and where, and hands the meter its levels. A panel keeps its last content and
 * repaints only when new content differs.
 */
#include "CellOverlay.h"

#include <QAction>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

#include "CellFollow.h"
#include "MediaInfo.h"
#include "srt_player.h"
#include "sys_os.h"

namespace {

const int kMargin = 4;          /* overlay to surface edge */
const int kPad = 4;             /* text to panel edge */
const int kBarWidth = 6;
const int kBarGap = 2;
const int kRateWindowMs = 1000; /* frame rates are measured over this at least */
const int kAudioIdleMs = 1000;  /* the meter hides when no audio came for this long */
const QColor kPanelColor(16, 16, 16);
const QColor kTextColor(240, 240, 240);
const QColor kBarColor(60, 220, 60);      /* under -18 dBFS */
const QColor kBarWarmColor(240, 220, 40); /* -18 to -6 dBFS */
const QColor kBarHotColor(240, 70, 40);   /* over -6 dBFS */
const QColor kMarkColor(110, 110, 110);
const QColor kAverageColor(255, 255, 255);
const QColor kHoldColor(255, 120, 60);
/* A colour no alarm border uses, with black text. */
const QColor kSoloColor(0, 190, 255);
const int kClockPixels = 18; /* readable across the room on a full screen */

} // namespace

/* ---- OverlayPanel ---- */

OverlayPanel::OverlayPanel(QWidget *parent)
    : QWidget(parent), m_fill(kPanelColor), m_text(kTextColor)
{
    // Must come before WA_NativeWindow, which would otherwise make the cell and the widgets above
    // it native windows too.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt then does not clear the background first, so paintEvent has to fill the whole rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
}

// Figures that did not change between two ticks cost no repaint, so callers may pass the same
// lines again freely.
bool OverlayPanel::setLines(const QStringList &lines)
{
    if (lines == m_lines)
        return false;
    m_lines = lines;
    update();
    return true;
}

void OverlayPanel::setColours(const QColor &fill, const QColor &text)
{
    m_fill = fill;
    m_text = text;
    update();
}

// Reached only on a panel that has WA_TransparentForMouseEvents switched off. A left press stays
// accepted, so the cell below does not get it as well.
void OverlayPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit pressed();
    else
        event->ignore(); /* on to the cell, which selects itself */
}

// Converts the levels to pixels with the panel's present height, so the panel must have its
// geometry before this call. After a change of height the pixel values differ and the repaint
// follows by itself.
bool OverlayPanel::setMeter(const LevelMeter &meter)
{
    /* Only a mark that moves by a pixel is worth a repaint. */
    const int span = std::max(0, height() - 2 * kBarGap);
    // Adding 0.5 before the cast rounds to the nearest pixel: a scale value of 0.3 on a span of 92
    // gives 27.6 and is drawn 28 high.
    const auto px = [span](float db) { return int(LevelMeter::toScale(db) * float(span) + 0.5f); };
    QVector<int> heights;
    for (int c = 0; c < meter.channels(); c++)
        heights << px(meter.peakDb().at(c)) << px(meter.averageDb().at(c))
                << px(meter.holdDb().at(c));
    // A changed channel count makes the lists differ in length, so it also counts as a change.
    if (heights == m_drawnHeights)
        return false;
    m_drawnHeights = heights;
    update();
    return true;
}

// The widest line and the sum of line heights, plus padding on both sides: 8 lines of 13 pixels
// need 8 * 13 + 8 = 112. It measures with the panel's own font, so a bold or larger font has to be
// set before the panel is placed.
QSize OverlayPanel::textSize() const
{
    const QFontMetrics fm(font());
    int w = 0;
    for (const QString &line : m_lines)
        w = std::max(w, fm.horizontalAdvance(line));
    return QSize(w + 2 * kPad, int(m_lines.size()) * fm.height() + 2 * kPad);
}

// One class paints both kinds of panel: with lines it draws text and returns, without lines it
// draws bars from m_drawnHeights. The meter must therefore never be given lines.
void OverlayPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_fill);
    if (!m_lines.isEmpty()) {
        p.setPen(m_text);
        const QFontMetrics fm(font());
        // drawText takes the baseline, not the top of the line, hence the ascent on top of the
        // padding.
        int y = kPad + fm.ascent();
        for (const QString &line : m_lines) {
            p.drawText(kPad, y, line);
            y += fm.height();
        }
        return;
    }
    const int span = std::max(0, height() - 2 * kBarGap);
    // Heights count upwards from here while y grows downwards, so a height h starts at row bottom
    // - h.
    const int bottom = height() - kBarGap;
    const auto at = [&](float db) { return int(LevelMeter::toScale(db) * float(span) + 0.5f); };
    const int warmFrom = at(LevelMeter::kMarkLowDb);
    const int hotFrom = at(LevelMeter::kMarkHighDb);
    for (int mark : {warmFrom, hotFrom})
        p.fillRect(0, bottom - mark, width(), 1, kMarkColor);
    const struct
    {
        int from, to;
        QColor colour;
    } zones[] = {{0, warmFrom, kBarColor}, {warmFrom, hotFrom, kBarWarmColor},
                 {hotFrom, span, kBarHotColor}};
    // Steps through the triples setMeter stored: peak, average, hold. The second channel has c = 3
    // and starts at x = 2 + 1 * 8 = 10.
    for (int c = 0; c + 2 < m_drawnHeights.size(); c += 3) {
        const int x = kBarGap + (c / 3) * (kBarWidth + kBarGap);
        const int peak = m_drawnHeights.at(c);
        // Each zone paints only the part of the bar inside it. With zone limits at 70 and 90 and a
        // peak of 80, the first colour fills 0 to 70, the second 70 to 80, and the third is
        // skipped because 80 does not reach past 90.
        for (const auto &z : zones) {
            const int top = std::min(peak, z.to);
            if (top > z.from)
                p.fillRect(x, bottom - top, kBarWidth, top - z.from, z.colour);
        }
        const int average = m_drawnHeights.at(c + 1);
        if (average > 0)
            p.fillRect(x, bottom - average, kBarWidth, 1, kAverageColor);
        const int hold = m_drawnHeights.at(c + 2);
        if (hold > 0)
            p.fillRect(x, bottom - hold - 1, kBarWidth, 2, kHoldColor);
    }
}

/* ---- CellOverlay ---- */

CellOverlay::CellOverlay(QWidget *cell, QWidget *surface)
    : QObject(cell), m_pCell(cell), m_pSurface(surface)
{
    m_pStatsAction = new QAction(tr("Show statistics"), cell);
    m_pStatsAction->setStatusTip(tr("Show statistics"));
    m_pStatsAction->setCheckable(true);
    m_pStatsAction->setChecked(false);
    connect(m_pStatsAction, &QAction::toggled, this, &CellOverlay::toggled);

    m_pStats = new OverlayPanel(cell);
    m_pStats->setObjectName(QStringLiteral("statsOverlay"));
    m_pStats->hide();
    m_pMeter = new OverlayPanel(cell);
    m_pMeter->setObjectName(QStringLiteral("levelMeter"));
    m_pMeter->hide();
    m_pNotice = new OverlayPanel(cell);
    m_pNotice->setObjectName(QStringLiteral("noticeOverlay"));
    m_pNotice->hide();
    // The panel's constructor lets mouse input through; the meter takes that back, or pressed()
    // would never be emitted.
    m_pMeter->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_pMeter->setCursor(Qt::PointingHandCursor);
    m_pMeter->setToolTip(tr("Click to hear only this cell; click again to hear all"));
    connect(m_pMeter, &OverlayPanel::pressed, this, &CellOverlay::meterPressed);
    m_pSolo = new OverlayPanel(cell);
    m_pSolo->setObjectName(QStringLiteral("soloOverlay"));
    m_pSolo->setColours(kSoloColor, Qt::black);
    // Starts from the panel's own font and so keeps its 11 pixel size for the tag; the clock
    // reuses the bold copy with a larger size.
    QFont bold = m_pSolo->font();
    bold.setBold(true);
    m_pSolo->setFont(bold);
    m_pSolo->hide();
    m_pClock = new OverlayPanel(cell);
    m_pClock->setObjectName(QStringLiteral("clockOverlay"));
    bold.setPixelSize(kClockPixels);
    m_pClock->setFont(bold);
    m_pClock->hide();

    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &CellOverlay::refresh);
    new CellFollow(this, [this] { place(); }, {surface, cell});
}

// Works in either order of destruction: panels the cell has already deleted read as null here and
// deleting null does nothing, while panels deleted here leave the cell's list of children.
CellOverlay::~CellOverlay()
{
    m_timer.stop();
    delete m_pStats.data();
    delete m_pMeter.data();
    delete m_pNotice.data();
    delete m_pSolo.data();
    delete m_pClock.data();
}

/* Shows panel above the surface, whose window may be newer than the
 * panel's (made when the stream started, or again after full screen). */
void CellOverlay::showOver(QWidget *panel)
{
    if (!panel->isVisible())
        panel->show();
    panel->raise();
}

// Forgets everything measured on the previous player, as the counters of two players cannot be
// compared. The closing refresh() takes the first sample at once, or, with a null player, hides
// what depends on a stream.
void CellOverlay::setPlayer(CSrtPlayer *player)
{
    m_pPlayer = player;
    // Zero tells updateRates() to take a new starting point instead of computing a rate.
    m_nRateMs = 0;
    m_fDecodedFps = m_fDrawnFps = 0.0;
    m_meter.reset();
    m_bAudioSeen = false;
    m_nAudioFrames = 0;
    if (player)
        m_timer.start();
    else
        m_timer.stop();
    refresh();
}

// The text is kept even while there is no player; place() shows it once a player is set and the
// surface can be seen.
void CellOverlay::setNotice(const QString &text)
{
    m_pNotice->setLines(text.isEmpty() ? QStringList() : QStringList{text});
    place();
}

void CellOverlay::setSolo(bool on)
{
    m_pSolo->setLines(on ? QStringList{tr("SOLO")} : QStringList());
    place();
}

void CellOverlay::setClock(const QString &text)
{
    m_pClock->setLines(text.isEmpty() ? QStringList() : QStringList{text});
    place();
}

// A full refresh rather than place() alone, since the lines are built only while the entry is
// checked and would be empty or old at this moment.
void CellOverlay::toggled(bool)
{
    refresh();
}

QStringList CellOverlay::statsLines() const
{
    return m_pStats ? m_pStats->lines() : QStringList();
}

// The rates come before buildLines(), which prints them, and place() comes last because it works
// from the fresh levels and lines. Levels are read whether or not the statistics are shown.
void CellOverlay::refresh()
{
    const uint32_t now = sys_os_get_ms();
    if (m_pPlayer) {
        updateRates(now);
        updateLevels(now);
        if (m_pStatsAction->isChecked() && m_pStats)
            m_pStats->setLines(buildLines());
    }
    place();
}

// The first call only stores a starting point, and later calls wait until kRateWindowMs has
// passed. 26 frames in 1040 ms then give 26 * 1000 / 1040 = 25.0 fps. Until the first window is
// full both rates stay at 0.
void CellOverlay::updateRates(uint32_t nowMs)
{
    const PlayerStats st = m_pPlayer->getStats();
    if (m_nRateMs == 0) {
        m_nRateMs = nowMs;
        m_nRateDecoded = st.framesDecoded;
        m_nRateDrawn = st.framesDrawn;
        return;
    }
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
    // 0x2EC is 0x3EC, or 1004 ms.
    const uint32_t span = nowMs - m_nRateMs;
    if (span < (uint32_t)kRateWindowMs)
        return;
    m_fDecodedFps = double(st.framesDecoded - m_nRateDecoded) * 1000.0 / double(span);
    m_fDrawnFps = double(st.framesDrawn - m_nRateDrawn) * 1000.0 / double(span);
    m_nRateMs = nowMs;
    m_nRateDecoded = st.framesDecoded;
    m_nRateDrawn = st.framesDrawn;
}

// Needs a player, which refresh() checks. Transport figures read "-" while st.valid is false; the
// frame rates and the dropped audio do not come from SrtStats and are printed regardless.
QStringList CellOverlay::buildLines()
{
    SrtStats st;
    m_pPlayer->getSrtStats(&st);
    const QString none = QStringLiteral("-");
    auto num = [&](double v, int decimals) {
        return st.valid ? QString::number(v, 'f', decimals) : none;
    };
    auto count = [&](int64_t v) { return st.valid ? QString::number(v) : none; };
    const int codec = m_pPlayer->getVideoCodec();
    QString decoder = none;
    if (codec != 0 && m_pPlayer->getStats().framesDecoded > 0)
        decoder = tr("%1, %2").arg(MediaInfo::videoCodecName(codec),
                                   m_pPlayer->isHardwareDecoding() ? tr("hardware")
                                                                   : tr("software"));
    return {
        tr("Receive rate: %1 kbit/s").arg(num(st.recv_kbps, 0)),
        tr("RTT: %1 ms").arg(num(st.rtt_ms, 1)),
        tr("Lost: %1  Retransmitted: %2").arg(count(st.pkt_lost), count(st.pkt_retrans)),
        tr("Dropped (too late): %1").arg(count(st.pkt_dropped)),
        tr("Latency: %1 ms").arg(st.valid ? QString::number(st.latency_ms) : none),
        tr("Decoded: %1 fps  Drawn: %2 fps")
            .arg(QString::number(m_fDecodedFps, 'f', 1), QString::number(m_fDrawnFps, 'f', 1)),
        tr("Decoder: %1").arg(decoder),
        tr("Audio dropped to stay live: %1 ms").arg(m_pPlayer->getStats().audioDroppedMs),
    };
}

// The meter is updated on every tick, with or without new sound. Whether sound still arrives is
// judged separately, by the frame counter: m_nAudioMs holds the time it last changed, and place()
// compares that with kAudioIdleMs.
void CellOverlay::updateLevels(uint32_t nowMs)
{
    float peaks[SRT_PLAYER_MAX_METER_CHANNELS];
    const int n = m_pPlayer->takeAudioPeaks(peaks, SRT_PLAYER_MAX_METER_CHANNELS);
    m_meter.update(peaks, n, nowMs);

    const uint64_t frames = m_pPlayer->getStats().audioFrames;
    if (frames != m_nAudioFrames) {
        m_nAudioFrames = frames;
        m_nAudioMs = nowMs;
        m_bAudioSeen = true;
    }
}

// The minimum of 16 pixels leaves at least 8 by 8 inside the margins. The minimized state is asked
// for separately because Qt still reports an iconified window as visible.
bool CellOverlay::surfaceShown() const
{
    if (!m_pSurface->isVisible() || m_pSurface->width() < 4 * kMargin
        || m_pSurface->height() < 4 * kMargin)
        return false;
    const QWidget *top = m_pCell->window();
    return top->isVisible() && !top->isMinimized();
}

bool CellOverlay::surfaceOnScreen() const
{
    return m_pPlayer && surfaceShown();
}

/* The solo tag and the clock belong to the cell, not to its stream: they
 * stay while it waits for or reconnects to its source. */
void CellOverlay::placeTags(bool shown, const QRect &inner, int right)
{
    // The tag comes first and so sits rightmost. A hidden panel leaves `right` alone, so the clock
    // moves into the free place.
    for (OverlayPanel *panel : {m_pSolo.data(), m_pClock.data()}) {
        if (!shown || panel->lines().isEmpty()) {
            if (panel->isVisible())
                panel->hide();
            continue;
        }
        const QSize want = panel->textSize().boundedTo(inner.size());
        // `right` is the first column not covered. With right = 196 a tag 40 wide covers 156 to
        // 195, and the clock then ends before column 152, a gap of 4.
        const QRect g(QPoint(right - want.width(), inner.top()), want);
        if (panel->geometry() != g)
            panel->setGeometry(g);
        showOver(panel);
        right = g.left() - kMargin;
    }
}

void CellOverlay::place()
{
    // A missing panel means the cell or this object is being destroyed, so there is nothing left
    // to lay out.
    if (!m_pStats || !m_pMeter || !m_pNotice || !m_pSolo || !m_pClock)
        return;
    const bool onScreen = surfaceOnScreen();
    const QRect area = m_pSurface->geometry();
    const QRect inner = area.adjusted(kMargin, kMargin, -kMargin, -kMargin);

    // m_bAudioSeen is needed beside the time, which is 0 at first and after a change of player
    // still belongs to the old one.
    const bool audio = m_bAudioSeen && m_meter.channels() > 0
                       && sys_os_get_ms() - m_nAudioMs < (uint32_t)kAudioIdleMs;
    int meterWidth = 0;
    if (onScreen && audio) {
        // Two channels take 2 + 2 * 8 = 18 pixels. The width stays 0 while the meter is hidden,
        // which gives its room to the other panels.
        meterWidth = kBarGap + m_meter.channels() * (kBarWidth + kBarGap);
        const QRect g(inner.right() + 1 - meterWidth, inner.top(), meterWidth, inner.height());
        if (m_pMeter->geometry() != g)
            m_pMeter->setGeometry(g);
        // Only after setGeometry, since the bar heights depend on the panel's height.
        m_pMeter->setMeter(m_meter);
        showOver(m_pMeter);
    } else if (m_pMeter->isVisible()) {
        m_pMeter->hide();
    }
    placeTags(surfaceShown(), inner, inner.right() + 1 - meterWidth - (meterWidth ? kMargin : 0));

    // Each shown panel is raised in turn, so in a narrow cell the statistics cover the tags and
    // the notice covers both. Text that does not fit is cut off at the panel's edge.
    if (onScreen && m_pStatsAction->isChecked() && !m_pStats->lines().isEmpty()) {
        const QSize want = m_pStats->textSize();
        const QSize room(std::max(0, inner.width() - meterWidth - kMargin), inner.height());
        const QRect g(inner.topLeft(), want.boundedTo(room));
        if (m_pStats->geometry() != g)
            m_pStats->setGeometry(g);
        showOver(m_pStats);
    } else if (m_pStats->isVisible()) {
        m_pStats->hide();
    }

    if (onScreen && !m_pNotice->lines().isEmpty()) {
        const QSize want = m_pNotice->textSize();
        const QSize room(std::max(0, inner.width() - meterWidth - kMargin), inner.height());
        const QSize size = want.boundedTo(room);
        // QRect::bottom() is the last row inside the rectangle, so the 1 makes the panel end
        // exactly on it.
        const QRect g(QPoint(inner.left(), inner.bottom() + 1 - size.height()), size);
        if (m_pNotice->geometry() != g)
            m_pNotice->setGeometry(g);
        showOver(m_pNotice);
    } else if (m_pNotice->isVisible()) {
        m_pNotice->hide();
    }
}
