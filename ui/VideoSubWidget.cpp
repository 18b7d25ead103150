/*
 * Shows either the renderer's picture or a black area with up to two lines of text, and turns
 * mouse presses and size changes into signals. The pictureShown flag decides which: it switches
 * the widget attributes, the paint engine and paintEvent together. Text set while a picture is
 * shown is kept and appears once the flag is cleared.
 */
#include "VideoSubWidget.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>

VideoSubWidget::VideoSubWidget(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setAcceptDrops(true);
    setAutoFillBackground(false);
    /* The right-click request is raised by mousePressEvent itself. */
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void VideoSubWidget::setTips(const QString &text)
{
    tips = text;
    update();
}

void VideoSubWidget::setDetail(const QString &text)
{
    if (detail == text)
        return;
    detail = text;
    update();
}

void VideoSubWidget::setPictureShown(bool shown)
{
    if (pictureShown == shown)
        return;
    // Set before the attributes, because paintEngine() answers from this flag and has to agree
    // with them.
    pictureShown = shown;
    /* A paint-on-screen widget with no paint engine is left out of Qt's
     * backing store, so neither repaints nor flushes of the window around
     * it touch what the renderer drew. */
    setAttribute(Qt::WA_PaintOnScreen, shown);
    setAttribute(Qt::WA_NoSystemBackground, shown);
    setAttribute(Qt::WA_OpaquePaintEvent, shown);
    if (!shown)
        update();
}

QPaintEngine *VideoSubWidget::paintEngine() const
{
    return pictureShown ? nullptr : QWidget::paintEngine();
}

WId VideoSubWidget::followPlace()
{
    // winId() comes first: it creates the native window, and windowHandle() may be null before
    // that.
    const WId id = winId();
    QWindow *window = windowHandle();
    QWidget *host = nativeParentWidget();
    if (window && host) {
        // Adds up the offsets to the nearest native ancestor: a surface at (10, 20) in a plain
        // cell at (300, 200) of the host is placed at (310, 220).
        const QRect place(mapTo(host, QPoint(0, 0)), size());
        if (window->geometry() != place)
            window->setGeometry(place);
    }
    return id;
}

void VideoSubWidget::mousePressEvent(QMouseEvent *event)
{
    // Selection is announced before the menu request, so a directly connected receiver has handled
    // it when the menu is asked for.
    emit widgetSelecting();
    if (event->button() == Qt::RightButton)
        emit contextMenu(event->globalPosition().toPoint());
}

void VideoSubWidget::mouseDoubleClickEvent(QMouseEvent *)
{
    emit doubleClicked();
}

void VideoSubWidget::paintEvent(QPaintEvent *event)
{
    if (pictureShown)
        return;

    QPainter painter(this);
    painter.setClipRect(event->rect(), Qt::ReplaceClip);
    // The widget does not fill its own background, so the black has to be painted here before the
    // text.
    painter.fillRect(0, 0, width(), height(), Qt::black);
    if (tips.isEmpty())
        return;

    painter.setPen(QPen(QBrush(Qt::red), 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int h2 = height() / 2;
    painter.drawText(QRect(0, h2 - 10, width(), 20), Qt::AlignCenter, tips);
    if (detail.isEmpty())
        return;
    QFont small = painter.font();
    // Three quarters of the line height, but at least 8 pixels: 16 gives 12, while 10 would give 7
    // and becomes 8.
    small.setPixelSize(std::max(8, QFontMetrics(small).height() * 3 / 4));
    painter.setFont(small);
    const QFontMetrics fm(small);
    // At height 240 the status text covers 110 to 130 and this line starts at 132. A detail that
    // is too long is cut with an ellipsis.
    painter.drawText(QRect(4, h2 + 12, width() - 8, fm.height() + 4),
                     Qt::AlignCenter | Qt::TextSingleLine,
                     fm.elidedText(detail, Qt::ElideRight, std::max(0, width() - 8)));
}

void VideoSubWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit sizeChanged(event->size());
}
