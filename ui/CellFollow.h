/* Keeps windows that stand over a cell's picture (statistics, level meter,
 * caption, alarm border) in step with the cell: whenever the cell or its
 * surface moves, changes size, is shown or hidden, changes parent or changes
 * window state (full screen and back, minimised and restored), the owner's
 * place function runs once Qt has finished the change, so the new place is
 * known. Several changes in one pass of the event loop give one call.
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_CELLFOLLOW_H
#define SRTCLIENT_UI_CELLFOLLOW_H

#include <QObject>

#include <functional>
#include <initializer_list>

class QWidget;

class CellFollow : public QObject
{
    Q_OBJECT

public:
    /* A child of `owner`; `place` runs after changes of any of `watched`. */
    CellFollow(QObject *owner, std::function<void()> place,
               std::initializer_list<QWidget *> watched);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void run();

    std::function<void()> m_place;
    bool m_pending = false;
};

#endif
