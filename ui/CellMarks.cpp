/*
 * Lays a caption, an alarm text and four border strips over a cell's picture as separate top-level
 * windows. The setters store the content, pass it to the panels and call place, which computes the
 * rectangles from the surface's global position and shows or hides each panel. CellFollow calls
 * place again when the cell or surface changes. Since place works from stored state alone, it can
 * be repeated at will.
 */
#include "CellMarks.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWindow>

#include <algorithm>

#include "CellFollow.h"

namespace {

const int kPad = 3;             /* text to panel edge */
const int kCaptionMargin = 6;   /* caption to the surface's bottom-left corner */
const QColor kCaptionFill(0, 0, 0);
const QColor kCaptionText(255, 255, 255);

} // namespace

/* ---- MarkPanel ---- */

MarkPanel::MarkPanel(const QColor &fill, const QColor &text)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      m_fill(fill), m_text(text)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Promises Qt that painting covers the whole widget, so paintEvent must keep filling the full
    // rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);
}

void MarkPanel::setContent(const QColor &fill, const QColor &text, const QString &line)
{
    if (fill == m_fill && text == m_text && line == m_line)
        return;
    m_fill = fill;
    m_text = text;
    m_line = line;
    update();
}

QSize MarkPanel::textSize() const
{
    // Text 50 pixels wide asks for 56, with kPad on both sides. The caller may grant less, and
    // paintEvent then elides the line.
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_line) + 2 * kPad, fm.height() + 2 * kPad);
}

void MarkPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_fill);
    // The border strips carry no text and are finished after the fill.
    if (m_line.isEmpty())
        return;
    p.setPen(m_text);
    const QFontMetrics fm(font());
    p.drawText(rect().adjusted(kPad, 0, -kPad, 0), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(m_line, Qt::ElideRight, std::max(0, width() - 2 * kPad)));
}

/* ---- CellMarks ---- */

CellMarks::CellMarks(QWidget *cell, QWidget *surface)
    : QObject(cell), m_pCell(cell), m_pSurface(surface)
{
    m_pCaption = new MarkPanel(kCaptionFill, kCaptionText);
    m_pCaption->setObjectName(QStringLiteral("cellCaption"));
    m_pAlarm = new MarkPanel(Qt::red, Qt::black);
    m_pAlarm->setObjectName(QStringLiteral("cellAlarm"));
    for (auto &edge : m_pEdges)
        edge = new MarkPanel(Qt::red, Qt::black);
    // Parented to this object, so the event filter goes away together with the marks it places.
    new CellFollow(this, [this] { place(); }, {surface, cell});
}

CellMarks::~CellMarks()
{
    // The panels have no Qt parent, so they are deleted here. A pointer whose window is already
    // gone reads as null, and deleting null does nothing.
    delete m_pCaption.data();
    delete m_pAlarm.data();
    for (auto &edge : m_pEdges)
        delete edge.data();
}

void CellMarks::setCaption(const QString &text)
{
    // Trimming makes a caption of spaces count as empty, so place hides it.
    m_caption = text.trimmed();
    m_pCaption->setContent(kCaptionFill, kCaptionText, m_caption);
    place();
}

void CellMarks::setAlarm(const QColor &colour, const QString &text)
{
    if (colour == m_alarmColour && text == m_alarmText)
        return;
    m_alarmColour = colour;
    // Text without a valid colour is dropped, which keeps the two stored values consistent.
    m_alarmText = colour.isValid() ? text : QString();
    m_pAlarm->setContent(colour, Qt::black, m_alarmText);
    for (auto &edge : m_pEdges)
        edge->setContent(colour, Qt::black, QString());
    place();
}

bool CellMarks::surfaceOnScreen() const
{
    // Below 32 pixels in either direction the strips and texts would cover too much of the
    // picture, so no marks are shown.
    if (!m_pSurface->isVisible() || m_pSurface->width() < 8 * kBorder
        || m_pSurface->height() < 8 * kBorder)
        return false;
    const QWidget *top = m_pCell->window();
    return top->isVisible() && !top->isMinimized();
}

/* Shown above the cell's window, which the marks follow as transients so
 * the window manager keeps them over it (also after full screen and back). */
void CellMarks::showOver(QWidget *panel, QWindow *host, const QRect &geometry)
{
    if (panel->geometry() != geometry)
        panel->setGeometry(geometry);
    // Forces the native window into being; before the first show windowHandle could otherwise be
    // null and the transient parent would not be set.
    panel->winId();
    QWindow *w = panel->windowHandle();
    const bool newHost = w && w->transientParent() != host;
    if (newHost) {
        // Hidden first so that the show below maps the window with its new transient parent. A
        // panel's first showing normally takes this path too, as it has no transient parent yet.
        panel->hide();
        w->setTransientParent(host);
    }
    if (!panel->isVisible())
        panel->show();
    // Raised on each placement, so the alarm text and then the caption end up above the strips.
    panel->raise();
}

void CellMarks::place()
{
    const bool onScreen = surfaceOnScreen();
    QWindow *host = m_pCell->window()->windowHandle();
    const QRect area(m_pSurface->mapToGlobal(QPoint(0, 0)), m_pSurface->size());

    const bool alarm = onScreen && m_alarmColour.isValid();
    const int b = kBorder;
    // QRect's bottom is top + height - 1, hence the + 1. For a surface at top 100 and height 200
    // the bottom is 299 and the lower strip starts at 296. The side strips run from 104 for 192
    // pixels, leaving the corners to the horizontal ones.
    const QRect edges[4] = {
        QRect(area.left(), area.top(), area.width(), b),
        QRect(area.left(), area.bottom() + 1 - b, area.width(), b),
        QRect(area.left(), area.top() + b, b, area.height() - 2 * b),
        QRect(area.right() + 1 - b, area.top() + b, b, area.height() - 2 * b),
    };
    for (int i = 0; i < 4; i++) {
        if (alarm)
            showOver(m_pEdges[i], host, edges[i]);
        else if (m_pEdges[i]->isVisible())
            m_pEdges[i]->hide();
    }

    // Inset by the border width even without an alarm, so the caption does not jump when the
    // border appears.
    const QRect inner = area.adjusted(b, b, -b, -b);
    if (alarm && !m_alarmText.isEmpty()) {
        const QSize want = m_pAlarm->textSize().boundedTo(inner.size());
        showOver(m_pAlarm, host,
                 QRect(QPoint(inner.center().x() - want.width() / 2, inner.top()), want));
    } else if (m_pAlarm->isVisible()) {
        m_pAlarm->hide();
    }

    if (onScreen && !m_caption.isEmpty()) {
        // A 320x180 surface has an inner area of 312x172, which leaves the caption at most 300x57.
        const QSize room(std::max(0, inner.width() - 2 * kCaptionMargin), inner.height() / 3);
        const QSize want = m_pCaption->textSize().boundedTo(room);
        showOver(m_pCaption, host,
                 QRect(QPoint(inner.left() + kCaptionMargin,
                              inner.bottom() + 1 - kCaptionMargin - want.height()),
                       want));
    } else if (m_pCaption->isVisible()) {
        m_pCaption->hide();
    }
}
