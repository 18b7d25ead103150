/*
 * Turns the stored settings into limits for the recorder, and shows the reason for a failed
 * recording in a window laid over the surface. showFailure() stores the two lines and starts a
 * timer that keeps calling place(), which moves, shows or hides the window, until clear() empties
 * the lines and stops the timer. paintEvent() draws from the stored lines alone.
 */
#include "CellRecord.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

#include "utils.h"

namespace {

const int kFollowMs = 250;
const int kMargin = 4;
const int kPadding = 4;

/* The largest part size the settings dialog offers, in KB (1 GiB). */
const int32_t kMaxRecordSizeKb = 1048576;

} // namespace

RecordLimits recordLimitsFromSettings(const QString &baseName)
{
    RecordLimits limits;
    limits.folder = getRecordPath();
    limits.baseName = baseName;
    const int32_t sizeKb = getRecordSize();
    // 0 stands for no limit. 2048 KB becomes 2097152 bytes, while 2000000 KB is above the maximum
    // and gives 0.
    limits.maxBytes = sizeKb > 0 && sizeKb <= kMaxRecordSizeKb ? (uint64_t)sizeKb * 1024u : 0;
    const int32_t seconds = getRecordTime();
    // Tested before the cast, which would turn -1 into a limit of 4294967295 seconds.
    limits.maxSeconds = seconds > 0 ? (uint32_t)seconds : 0;
    return limits;
}

// The cell owns this window, but as a top-level window it is not carried along when the cell
// moves, hence the timer on place().
RecordNotice::RecordNotice(QWidget *cell, QWidget *surface)
    : QWidget(cell, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                        | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      m_pCell(cell), m_pSurface(surface)
{
    setObjectName(QStringLiteral("recordNotice"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &RecordNotice::place);
}

QString RecordNotice::reasonText(int error)
{
    switch (error) {
    case RECORD_ERR_FOLDER:
        return tr("Recording stopped: the recording folder cannot be written");
    case RECORD_ERR_CREATE:
        return tr("Recording stopped: the file cannot be created");
    case RECORD_ERR_NO_SPACE:
        return tr("Recording stopped: the disk is full");
    case RECORD_ERR_TOO_LARGE:
        return tr("Recording stopped: the file size limit was reached");
    default:
        return tr("Recording stopped: the file cannot be written");
    }
}

// The explicit update() matters when a second failure arrives while the notice is up: with
// unchanged geometry nothing else would repaint the new text.
void RecordNotice::showFailure(int error, const QString &detail)
{
    m_status = reasonText(error);
    m_detail = detail;
    m_follow.start();
    place();
    update();
}

void RecordNotice::clear()
{
    // An empty status is what place() takes to mean that there is no notice.
    m_status.clear();
    m_detail.clear();
    m_follow.stop();
    hide();
}

void RecordNotice::place()
{
    const QWidget *top = m_pCell->window();
    const bool onScreen = !m_status.isEmpty() && m_pSurface->isVisible() && top->isVisible() &&
                          !top->isMinimized() && m_pSurface->width() > 4 * kMargin &&
                          m_pSurface->height() > 4 * kMargin;
    if (!onScreen) {
        if (isVisible())
            hide();
        return;
    }
    const QFontMetrics fm(font());
    const int lines = m_detail.isEmpty() ? 1 : 2;
    // Capped to the surface: two lines of 15 pixels want 38, but a surface 40 high allows only 32.
    const int h = std::min(lines * fm.height() + 2 * kPadding, m_pSurface->height() - 2 * kMargin);
    const QRect area(m_pSurface->mapToGlobal(QPoint(0, 0)), m_pSurface->size());
    const QRect g(area.left() + kMargin, area.bottom() + 1 - kMargin - h, area.width() - 2 * kMargin, h);
    if (geometry() != g)
        setGeometry(g);
    // Creates the native window now, so that windowHandle() exists and the transient parent can be
    // set before the first show.
    winId();
    QWindow *host = top->windowHandle();
    // The host changes when the cell ends up in another top-level window. The notice is hidden for
    // the switch and shown again below, tied to the new host.
    if (windowHandle() && windowHandle()->transientParent() != host) {
        hide();
        windowHandle()->setTransientParent(host);
    }
    if (!isVisible())
        show();
}

void RecordNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(90, 0, 0));
    const QFontMetrics fm(font());
    const int w = std::max(0, width() - 2 * kPadding);
    painter.setPen(Qt::white);
    painter.drawText(QRect(kPadding, kPadding, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(m_status, Qt::ElideRight, w));
    // Shortened in the middle, so the start of the path and the reason at the end both stay
    // readable; the status line above loses its end instead.
    if (!m_detail.isEmpty()) {
        painter.setPen(QColor(255, 200, 200));
        painter.drawText(QRect(kPadding, kPadding + fm.height(), w, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(m_detail, Qt::ElideMiddle, w));
    }
}
