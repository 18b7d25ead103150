/* The drawing canvas of the custom layout editor: a grid on which the user
 * drags out rectangular zones of whole cells that never overlap. */
#ifndef SRTCLIENT_UI_ZONECONFIG_H
#define SRTCLIENT_UI_ZONECONFIG_H

#include "layout_types.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QAction;

class ZoneConfig : public QWidget
{
    Q_OBJECT

public:
    /* Largest grid size in either direction. */
    static constexpr int MAX_GRID = 64;

    explicit ZoneConfig(QWidget *parent = nullptr);

    /* Changes the grid and discards every zone. Ignored for the current size
     * and for sizes outside 1..MAX_GRID. */
    void setGridSize(int rows, int cols);
    int getGridRows() const { return gridRows; }
    int getGridCols() const { return gridCols; }

    /* Shows `layout` (which keeps the layout rule) for looking at only: no
     * drawing, menu or drop any more. Addresses are shown masked. */
    void showLayout(const Layout &layout);

    /* The zones drawn so far, in drawing order. */
    QList<LayoutZone> getZoneList() const { return zoneList; }

    /* The first zone whose rectangle, grown by one pixel on every side,
     * contains `pos`; null when there is none. Valid until the next change. */
    LayoutZone *getZone(const QPoint &pos);
    /* Frees the zone's cells and removes it (matched by its bounds). */
    void delZone(const LayoutZone &zone);

    /* Pixel rectangle (inclusive corners) of a block of cells, inset from
     * the grid lines, at the widget's current size. */
    QRect getGridRect(int left, int right, int top, int bottom) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void slotDelZone();
    void slotClearZone();

private:
    /* Cells spanned by a drag from `start` to `end`, clamped into the grid. */
    void getDragingGrids(const QPoint &start, const QPoint &end, int &left, int &right, int &top,
                         int &bottom) const;
    bool isValidPos(const QPoint &pos) const;
    bool isValidGridRect(int left, int right, int top, int bottom) const;
    void setGridFlag(int left, int right, int top, int bottom, bool taken);
    void initGridFlag();
    void addZone();
    QRect zoneRect(const LayoutZone &zone) const;
    float cellWidth() const;
    float cellHeight() const;

    QPoint startPos;            /* last left press; (0, 0) = none */
    QPoint endPos;              /* last position that gave a valid drag */
    QPoint menuPos;             /* where the last context menu was asked for */
    int gridRows = 9;
    int gridCols = 16;
    QList<LayoutZone> zoneList; /* drawing order; acct and pass stay empty */
    bool dragging = false;      /* a valid drag rectangle is shown */
    bool readOnly = false;      /* showLayout: nothing can be edited */
    bool gridFlags[MAX_GRID][MAX_GRID] = {}; /* [column][row]: taken by a zone */
    QAction *delZoneAction;     /* owned by this widget */
    QAction *clearZonesAction;  /* owned by this widget */
};

#endif
