/*
 * Filters the events of the watched widgets and answers a burst of geometry or visibility changes
 * with one deferred call of the owner's function.
 */
#include "CellFollow.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

CellFollow::CellFollow(QObject *owner, std::function<void()> place,
                       std::initializer_list<QWidget *> watched)
    : QObject(owner), m_place(std::move(place))
{
    for (QWidget *w : watched)
        w->installEventFilter(this);
}

bool CellFollow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
        /* After the cell's own handling, so its new place is known. */
        if (!m_pending) {
            m_pending = true;
            QTimer::singleShot(0, this, &CellFollow::run);
        }
        break;
    default:
        break;
    }
    // The base class returns false, so the widgets still receive their events.
    return QObject::eventFilter(watched, event);
}

void CellFollow::run()
{
    // Cleared before the call, so changes that m_place itself causes can schedule another run.
    m_pending = false;
    m_place();
}
