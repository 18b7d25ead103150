/* The video wall: a grid of rows x cols equal cells with one video cell on
 * each zone of the current layout. Cells that hold a stream survive layout
 * changes: they are hidden as spare cells, keep playing, and come back with
 * a later layout. User interface thread only.
 */
#ifndef SRTCLIENT_UI_WIDGETMANAGER_H
#define SRTCLIENT_UI_WIDGETMANAGER_H

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "layout_types.h"

class QMimeData;
class VideoWidget;

class WidgetManager : public QWidget
{
    Q_OBJECT

public:
    explicit WidgetManager(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~WidgetManager() override;

    /* One of the fixed layouts (1, 4, 6, 8, 9, 16, 25); other values are
     * ignored. */
    void setLayoutMode(int mode);
    static void addZone(QList<LayoutZone> &list, int left, int right, int top, int bottom);
    /* Replaces the layout; playing cells are reused by address, then in
     * order, and the rest stay spare (dropUnused false) or are destroyed.
     * A grid below 1 x 1 or a zone outside the grid gives mode 4 instead.
     * Only zones of at least 48 x 27 pixels on the screen (or on the wall,
     * when larger) get a cell, at most 1024 of them; the others keep their
     * address and get their cell when the wall grows (getWidget gives null
     * for them until then). */
    void setLayout(int rows, int cols, QList<LayoutZone> &zones, bool dropUnused);
    /* The current layout with every cell's present address and credentials,
     * which are also written back into the wall's own zones. */
    void getLayout(int &rows, int &cols, QList<LayoutZone> &zones);

    /* Rectangle of grid columns left..right, rows top..bottom on a wall of
     * width x height; neighbours share an edge, the last ends at the wall's
     * edge. cols and rows must be at least 1. */
    QRect getGridRect(int width, int height, int left, int right, int top, int bottom) const;
    QRect getZoneRect(int width, int height, const LayoutZone &zone) const;
    void setVideoWidgetRect(WidgetZone &zone);
    void resizeVideoWidgets(int width, int height);
    void initVideoWidget(VideoWidget *widget, WidgetZone &zone);

    int getWidgetNums() const { return zones.size(); }
    /* Null for an index out of range. */
    VideoWidget *getWidget(int index) const;
    VideoWidget *getSelectedWidget() const;
    VideoWidget *getIdleWidget() const;
    const QList<VideoWidget *> &getSpareWidgets() const { return spareWidgets; }
    int getRows() const { return rows; }
    int getCols() const { return cols; }

    /* Stop every cell on the wall that has an address; spare cells are
     * left alone. finishRecordings (the program's end): each recording's
     * files are finished before its cell lets go of its player. */
    void closeAll(bool finishRecordings = false);
    /* A toggle over the same cells: mutes them all unless all are muted
     * already, then unmutes them all. True when they are muted now. */
    bool muteAll();

    /* Who is heard: with a soloed cell only that one; otherwise, while
     * audio follows the selection, only the selected cell; otherwise every
     * cell. A cell's own mute and volume apply on top and are kept through
     * solos. Soloing a muted cell gives it its sound back (the user asked
     * to hear it); soloing the soloed cell again ends the solo. */
    void toggleSolo(VideoWidget *cell);
    VideoWidget *getSoloWidget() const;
    void setAudioFollowsSelection(bool on);
    bool audioFollowsSelection() const { return followSelection; }

public slots:
    void slotWidgetSelecting(QWidget *widget);

    /* The srt:// address a dropped or pasted text holds (its first line,
     * trimmed), when it is one the layout rule takes; empty otherwise. */
    static QString addressOf(const QMimeData *data);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    /* An srt:// address dropped on a cell becomes the cell's address. */
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void initWidgetManager();
    /* The cell shown at `pos` (wall coordinates), or null. */
    VideoWidget *cellAt(const QPoint &pos) const;
    /* Ctrl+V: the clipboard's address into the selected cell. */
    void pasteAddress();
    static bool layoutFits(int rows, int cols, const QList<LayoutZone> &zones);
    /* Whether `zone` gets a cell on the wall as it is, with `cells` made. */
    bool cellFits(const LayoutZone &zone, int cells) const;
    /* Gives every cell, spare ones too, the wall's say on its sound. */
    void applyAudio();

    int rows = 0;
    int cols = 0;
    QList<WidgetZone> zones;            /* wall order */
    QList<VideoWidget *> spareWidgets;  /* hidden, still playing; children of the wall */
    QPointer<VideoWidget> soloWidget;   /* null: no solo (also once the cell is gone) */
    bool followSelection = false;
};

#endif
