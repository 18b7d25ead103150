#include "UMSlider.h"

#include <QMouseEvent>
#include <cmath>

namespace {

/* The event's x in whole pixels, halves away from zero. */
int eventX(const QMouseEvent *event)
{
    return static_cast<int>(std::lround(event->position().x()));
}

} // namespace

UMSlider::UMSlider(QWidget *parent)
    : QSlider(parent)
{
    setMouseTracking(true);
}

UMSlider::UMSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
    setMouseTracking(true);
}

void UMSlider::mousePressEvent(QMouseEvent *event)
{
    const int before = sliderPosition();

    /* The standard press may start a drag or a page step; what it changes is
     * not announced, the jump below is. */
    blockSignals(true);
    QSlider::mousePressEvent(event);
    blockSignals(false);

    const int w = width();
    if (w <= 0)
        return;
    const int x = eventX(event);
    const int target = minimum() + static_cast<int>(static_cast<double>(x) / w
                                                    * (maximum() - minimum()));

    /* If the silent standard step already landed on the target, a plain
     * setSliderPosition would be a no-op and nobody would hear of the
     * click; step back silently so the jump is announced. */
    if (sliderPosition() == target && target != before) {
        blockSignals(true);
        setSliderPosition(before);
        blockSignals(false);
    }
    setSliderPosition(target);
}

void UMSlider::mouseMoveEvent(QMouseEvent *event)
{
    const int w = width();
    if (w > 0) {
        const int percent = static_cast<int>((eventX(event) * 100) / static_cast<double>(w));
        setToolTip(QStringLiteral("%1%").arg(percent));
    }
    QSlider::mouseMoveEvent(event);
}
