#include "VideoSubWidget.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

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

void VideoSubWidget::setPictureShown(bool shown)
{
    if (pictureShown == shown)
        return;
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

void VideoSubWidget::mousePressEvent(QMouseEvent *event)
{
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
    painter.fillRect(0, 0, width(), height(), Qt::black);
    if (tips.isEmpty())
        return;

    painter.setPen(QPen(QBrush(Qt::red), 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int h2 = height() / 2;
    painter.drawText(QRect(0, h2 - 10, width(), 20), Qt::AlignCenter, tips);
}

void VideoSubWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit sizeChanged(event->size());
}
