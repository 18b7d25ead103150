/*
 * Draws a grid on which the user lays out zones, or shows a finished layout read only. A
 * left-button drag over free cells marks out a zone, a text drop gives a zone its address, and the
 * context menu deletes one zone or all. zoneList holds the zones and gridFlags the cells they
 * take, so code that changes one has to change the other. Press, move and release share startPos,
 * endPos and dragging, and painting reads the same state.
 */
#include "ZoneConfig.h"
#include "layout_rule.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

const char MIME_TEXT[] = "text/plain";

const QColor BACKGROUND_COLOR(0, 0, 0);
const QColor GRID_COLOR(64, 64, 64);
const QColor ZONE_COLOR(0, 0, 32);

int clampInt(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

} // namespace

ZoneConfig::ZoneConfig(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);

    /* Plain strings: the menu is not translated. */
    delZoneAction = new QAction(QStringLiteral("Del Zone"), this);
    clearZonesAction = new QAction(QStringLiteral("Clear Zones"), this);
    connect(delZoneAction, &QAction::triggered, this, &ZoneConfig::slotDelZone);
    connect(clearZonesAction, &QAction::triggered, this, &ZoneConfig::slotClearZone);
}

void ZoneConfig::setGridSize(int rows, int cols)
{
    /* gridFlags has room for MAX_GRID cells per direction, and a zero size
     * would divide the widget by zero. */
    if (rows < 1 || cols < 1 || rows > MAX_GRID || cols > MAX_GRID)
        return;
    // Setting the present size again keeps the zones; only a real change goes on to drop them,
    // since their bounds belong to the old grid.
    if (rows == gridRows && cols == gridCols)
        return;
    gridRows = rows;
    gridCols = cols;
    initGridFlag();
    zoneList.clear();
    dragging = false;
    update();
}

void ZoneConfig::showLayout(const Layout &layout)
{
    readOnly = true;
    setAcceptDrops(false);
    setMouseTracking(false);
    // The layout's size is clamped here, not refused as in setGridSize: 0 rows becomes 1, which
    // keeps cellHeight() from dividing by zero.
    gridRows = qBound(1, layout.rows, int(MAX_GRID));
    gridCols = qBound(1, layout.cols, int(MAX_GRID));
    initGridFlag();
    zoneList = layout.zones;
    for (const LayoutZone &z : zoneList)
        setGridFlag(z.left, z.right, z.top, z.bottom, true);
    dragging = false;
    update();
}

float ZoneConfig::cellWidth() const
{
    return static_cast<float>(width()) / static_cast<float>(gridCols);
}

float ZoneConfig::cellHeight() const
{
    return static_cast<float>(height()) / static_cast<float>(gridRows);
}

QRect ZoneConfig::getGridRect(int left, int right, int top, int bottom) const
{
    const float cw = cellWidth();
    const float rh = cellHeight();
    // Leaves the grid lines visible around a zone. With cells 100 pixels wide, column 1 alone
    // gives x1 = 101 and x2 = 198, both inclusive, between the lines drawn at 100 and 200.
    const int x1 = static_cast<int>(left * cw + 1);
    const int y1 = static_cast<int>(top * rh + 1);
    const int x2 = static_cast<int>((right + 1) * cw - 1) - 1;
    const int y2 = static_cast<int>((bottom + 1) * rh - 1) - 1;
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QRect ZoneConfig::zoneRect(const LayoutZone &zone) const
{
    return getGridRect(zone.left, zone.right, zone.top, zone.bottom);
}

// The result points into zoneList, so it holds only until the list changes; null when no zone is
// at pos.
LayoutZone *ZoneConfig::getZone(const QPoint &pos)
{
    for (LayoutZone &zone : zoneList) {
        // Grown by a pixel on each side so the border counts as part of the zone: 101 to 198
        // becomes 100 to 199, which meets a neighbour starting at 200 without a gap.
        if (zoneRect(zone).adjusted(-1, -1, 1, 1).contains(pos))
            return &zone;
    }
    return nullptr;
}

void ZoneConfig::delZone(const LayoutZone &zone)
{
    /* Zones never overlap, so the bounds name exactly one. Copied first:
     * `zone` may point into the list. */
    const LayoutZone target = zone;
    for (int i = 0; i < zoneList.size(); ++i) {
        const LayoutZone &z = zoneList.at(i);
        if (z.left == target.left && z.right == target.right && z.top == target.top
            && z.bottom == target.bottom) {
            // The cells are freed together with the list entry, or isValidGridRect() would go on
            // refusing them.
            setGridFlag(target.left, target.right, target.top, target.bottom, false);
            zoneList.removeAt(i);
            return;
        }
    }
}

void ZoneConfig::getDragingGrids(const QPoint &start, const QPoint &end, int &left, int &right,
                                 int &top, int &bottom) const
{
    const float cw = cellWidth();
    const float rh = cellHeight();
    // The points are sorted for each axis on its own, so a drag may run in any direction. With 100
    // pixel cells, a drag from x = 250 to x = 120 gives columns 1 to 2.
    const QPoint &first = start.x() <= end.x() ? start : end;
    const QPoint &second = start.x() <= end.x() ? end : start;
    left = clampInt(static_cast<int>(first.x() / cw), 0, gridCols - 1);
    // A drag can leave the widget while the button is held; with four such columns, x = 430 would
    // give 4 and is clamped to 3.
    right = clampInt(static_cast<int>(second.x() / cw), 0, gridCols - 1);

    const QPoint &upper = start.y() <= end.y() ? start : end;
    const QPoint &lower = start.y() <= end.y() ? end : start;
    top = clampInt(static_cast<int>(upper.y() / rh), 0, gridRows - 1);
    bottom = clampInt(static_cast<int>(lower.y() / rh), 0, gridRows - 1);
}

bool ZoneConfig::isValidPos(const QPoint &pos) const
{
    for (const LayoutZone &zone : zoneList) {
        if (zoneRect(zone).adjusted(-1, -1, 1, 1).contains(pos))
            return false;
    }
    return true;
}

bool ZoneConfig::isValidGridRect(int left, int right, int top, int bottom) const
{
    // Checking the two end points is not enough: both can lie on free cells while the rectangle
    // between them crosses a zone.
    for (int col = left; col <= right; ++col) {
        for (int row = top; row <= bottom; ++row) {
            if (gridFlags[col][row])
                return false;
        }
    }
    return true;
}

void ZoneConfig::setGridFlag(int left, int right, int top, int bottom, bool taken)
{
    // Zones from showLayout() arrive with unchecked bounds, so the clamp keeps the indexes inside
    // gridFlags.
    left = clampInt(left, 0, MAX_GRID - 1);
    right = clampInt(right, 0, MAX_GRID - 1);
    top = clampInt(top, 0, MAX_GRID - 1);
    bottom = clampInt(bottom, 0, MAX_GRID - 1);
    for (int col = left; col <= right; ++col) {
        for (int row = top; row <= bottom; ++row)
            gridFlags[col][row] = taken;
    }
}

void ZoneConfig::initGridFlag()
{
    for (auto &column : gridFlags) {
        for (bool &flag : column)
            flag = false;
    }
}

void ZoneConfig::addZone()
{
    // endPos is the last position mouseMoveEvent() accepted, so these cells were found free, even
    // if the pointer has since moved over a zone. The address stays empty until a text is dropped.
    LayoutZone zone;
    getDragingGrids(startPos, endPos, zone.left, zone.right, zone.top, zone.bottom);
    setGridFlag(zone.left, zone.right, zone.top, zone.bottom, true);
    zoneList.append(zone);
}

void ZoneConfig::mousePressEvent(QMouseEvent *event)
{
    if (readOnly)
        return;
    // A null startPos stands for "no drag begun"; mouseMoveEvent() ignores moves while it is null.
    if (event->buttons() & Qt::LeftButton)
        startPos = event->position().toPoint();
    else
        startPos = QPoint(0, 0);
}

void ZoneConfig::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || startPos.isNull())
        return;
    const QPoint pos = event->position().toPoint();
    if (!isValidPos(startPos) || !isValidPos(pos))
        return;
    int left, right, top, bottom;
    getDragingGrids(startPos, pos, left, right, top, bottom);
    if (!isValidGridRect(left, right, top, bottom))
        return; /* the preview stays at its last free extent */
    dragging = true;
    endPos = pos;
    update();
}

void ZoneConfig::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    // dragging is set only once a move has passed every check, so a plain click adds no zone.
    if (dragging) {
        addZone();
        dragging = false;
        update();
    }
}

void ZoneConfig::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const float cw = cellWidth();
    const float rh = cellHeight();

    painter.fillRect(rect(), BACKGROUND_COLOR);

    QPen pen(GRID_COLOR, 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    for (int i = 0; i < gridCols; ++i) {
        const int x = static_cast<int>(i * cw);
        painter.drawLine(x, 0, x, h);
    }
    // The loop draws each column's left edge only; the closing line goes at w - 1 because x = w is
    // already outside the widget.
    painter.drawLine(w - 1, 0, w - 1, h);
    for (int i = 0; i < gridRows; ++i) {
        const int y = static_cast<int>(i * rh);
        painter.drawLine(0, y, w, y);
    }
    painter.drawLine(0, h - 1, w, h - 1);

    for (const LayoutZone &zone : zoneList) {
        const QRect r = zoneRect(zone);
        painter.fillRect(r, ZONE_COLOR);
        if (!zone.url.isEmpty())
            painter.drawText(r, Qt::AlignCenter, maskUrlSecrets(zone.url));
    }

    if (dragging) {
        // Uses the same rounding to cells as addZone(), so the preview covers exactly the cells a
        // release would take.
        int left, right, top, bottom;
        getDragingGrids(startPos, endPos, left, right, top, bottom);
        painter.fillRect(getGridRect(left, right, top, bottom), ZONE_COLOR);
    }
}

void ZoneConfig::contextMenuEvent(QContextMenuEvent *event)
{
    if (readOnly)
        return;
    // Kept for slotDelZone(), which runs while the menu is open and gets no position of its own.
    menuPos = event->pos();
    const bool onZone = getZone(menuPos) != nullptr;
    // Off a zone the menu offers only clearing, so with no zones at all there is nothing to show.
    if (!onZone && zoneList.isEmpty())
        return;

    /* Guarded: closing the dialog during the menu's own loop takes the
     * menu down with this widget. */
    QPointer<QMenu> menu = new QMenu(this);
    if (onZone)
        menu->addAction(delZoneAction);
    menu->addAction(clearZonesAction);
    menu->exec(event->globalPos());
    // If the menu is already gone the pointer is null and the delete does nothing. The actions
    // belong to this widget, not to the menu, and remain for the next one.
    delete menu.data();
}

void ZoneConfig::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QLatin1String(MIME_TEXT)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ZoneConfig::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    LayoutZone *zone = getZone(event->position().toPoint());
    if (!zone)
        return;
    // The dropped bytes are read as UTF-8 and replace whatever address the zone had.
    zone->url = QString::fromUtf8(event->mimeData()->data(QLatin1String(MIME_TEXT)));
    update();
}

void ZoneConfig::slotDelZone()
{
    // The zone is looked up again from menuPos instead of keeping a pointer across the menu's
    // event loop, during which the list could change.
    if (LayoutZone *zone = getZone(menuPos))
        delZone(*zone);
    update();
}

void ZoneConfig::slotClearZone()
{
    zoneList.clear();
    // Without this the cells of the removed zones would still count as taken and block new drags.
    initGridFlag();
    update();
}
