/* Wall layouts as the wall, the layout store and the layout editor share
 * them: a grid of rows x cols cells and zones made of whole grid cells. */
#ifndef SRTCLIENT_UI_LAYOUT_TYPES_H
#define SRTCLIENT_UI_LAYOUT_TYPES_H

#include <QList>
#include <QString>
#include <stdint.h>

class VideoWidget;

/* One zone: columns left..right and rows top..bottom, both inclusive and
 * counted from 0, with the stream shown there (url empty = empty cell) and
 * the name the cell's caption shows (empty = no caption). */
struct LayoutZone
{
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    QString url;
    QString acct;
    QString pass;
    QString name;
};

/* A wall layout: the grid size and its zones in wall order. */
struct Layout
{
    int32_t rows = 0;
    int32_t cols = 0;
    QList<LayoutZone> zones;
};

/* A zone on the wall together with the cell placed on it. Copying it into a
 * LayoutZone hands out the zone without the cell. */
struct WidgetZone : LayoutZone
{
    VideoWidget *videoWidget = nullptr; /* owned by the wall, not by the zone */
};

/* Fixed layouts, named by their number of zones (the value setLayoutMode
 * takes). 6 and 8 have one large zone at the top left. */
enum LayoutMode
{
    LAYOUT_MODE_1 = 1,   /* 1 x 1 */
    LAYOUT_MODE_4 = 4,   /* 2 x 2 */
    LAYOUT_MODE_6 = 6,   /* 3 x 3, a 2 x 2 zone and five single cells */
    LAYOUT_MODE_8 = 8,   /* 4 x 4, a 3 x 3 zone and seven single cells */
    LAYOUT_MODE_9 = 9,   /* 3 x 3 */
    LAYOUT_MODE_16 = 16, /* 4 x 4 */
    LAYOUT_MODE_25 = 25, /* 5 x 5 */
};

#endif
