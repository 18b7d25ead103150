// Draws the program's icons as 64 x 64 PNGs into the folder given on the
// command line (normally resources/Resources), and the application icon at
// the desktop's sizes into the second folder, when given (resources/icons). The PNGs are committed; run
// the "srtclient_icons" build target after changing a drawing here.
//
// Two families share one stroke width and corner radius: toolbar tiles
// (white glyph on a slate rounded square) for the main window and the
// dialogs, and round glyphs (white on a dark disc) for the control bar that
// floats over the video.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>

namespace {

// Paints icons as vector shapes on a canvas of 64 x 64 units and saves them as PNGs. icons() pairs
// each file name with a closure that paints the background first and the glyph over it; main runs
// each closure on a fresh transparent image. The helpers share one QPainter and leave their pen
// and brush set in it, so a drawing has to set what it needs before it paints. writeAppIcons
// reuses the same coordinates at other sizes by scaling the painter. The first file that cannot be
// written ends the run with a non-zero exit code.
constexpr int SIZE = 64;
const QColor GLYPH(0xf4, 0xf6, 0xf8);
const QColor TILE_TOP(0x4a, 0x5d, 0x73);
const QColor TILE_BOTTOM(0x2c, 0x3a, 0x4b);
// Alpha 200 of 255 lets about a fifth of the video show through the disc.
const QColor DISC(0x10, 0x18, 0x22, 200);
const QColor RECORD_RED(0xe5, 0x3b, 0x3b);
constexpr qreal STROKE = 5.0;

void tile(QPainter &p)
{
    QLinearGradient g(0, 0, 0, SIZE);
    g.setColorAt(0, TILE_TOP);
    g.setColorAt(1, TILE_BOTTOM);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // Spans 2 to 62 on both axes; without a pen nothing is painted outside that edge.
    p.drawRoundedRect(QRectF(2, 2, SIZE - 4, SIZE - 4), 10, 10);
}

void disc(QPainter &p)
{
    p.setPen(QPen(QColor(255, 255, 255, 90), 2));
    p.setBrush(DISC);
    // The 2 unit pen is centred on the outline at 3 and 61, so the rim reaches 2 to 62, the same
    // extent as a tile.
    p.drawEllipse(QRectF(3, 3, SIZE - 6, SIZE - 6));
}

// Round caps lengthen a line by half the pen width at each end: 2.5 units at the default stroke.
// Allow for that when placing a line near another shape.
QPen glyphPen(qreal width = STROKE)
{
    return QPen(GLYPH, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Fills without an outline, so the shape keeps its exact size. The pen is off afterwards; a caller
// that strokes next must set one.
void fillGlyph(QPainter &p, const QPainterPath &path, const QColor &c = GLYPH)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
}

// Grid of zones given as (col, row, colSpan, rowSpan) on an n x n grid,
// drawn as white cells with gaps: the layout buttons show their layout.
void layoutGlyph(QPainter &p, int n, const QList<QRect> &zones)
{
    const QRectF area(13, 13, 38, 38);
    // Four columns get a narrower gap so the cells stay legible: (38 - 3 * 2.5) / 4 = 7.625 units,
    // against 6.875 with a gap of 3.5.
    const qreal gap = n > 3 ? 2.5 : 3.5;
    const qreal cell = (area.width() - gap * (n - 1)) / n;
    p.setPen(Qt::NoPen);
    p.setBrush(GLYPH);
    for (const QRect &z : zones) {
        const qreal x = area.left() + z.x() * (cell + gap);
        const qreal y = area.top() + z.y() * (cell + gap);
        // A zone also covers the gaps between the cells it spans. With n = 3 a cell is 10.33, so a
        // span of 2 is 2 * 10.33 + 3.5 = 24.17 wide. Zones are not checked against the grid.
        const qreal w = z.width() * cell + (z.width() - 1) * gap;
        const qreal h = z.height() * cell + (z.height() - 1) * gap;
        p.drawRoundedRect(QRectF(x, y, w, h), 1.5, 1.5);
    }
}

QList<QRect> singleCells(int n)
{
    QList<QRect> zones;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            zones.append(QRect(c, r, 1, 1));
    return zones;
}

// (x, y) is the top left of a box 19 wide and 32 high. Callers pass y = 16, which centres the
// speaker on 32.
QPainterPath speaker(qreal x, qreal y)
{
    QPainterPath path;
    path.moveTo(x, y + 8);
    path.lineTo(x + 8, y + 8);
    path.lineTo(x + 19, y);
    path.lineTo(x + 19, y + 32);
    path.lineTo(x + 8, y + 24);
    path.lineTo(x, y + 24);
    path.closeSubpath();
    return path;
}

// r is half the side of the square the cross spans, before the round caps are added.
void drawCross(QPainter &p, QPointF c, qreal r, qreal width = STROKE)
{
    p.setPen(glyphPen(width));
    p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
}

void volumeWaves(QPainter &p)
{
    p.setPen(glyphPen(4));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: each arc runs
    // from 50 degrees below to 50 above. Both boxes are centred on y = 32, in line with the
    // speaker.
    p.drawArc(QRectF(26, 22, 16, 20), -50 * 16, 100 * 16);
    p.drawArc(QRectF(24, 14, 26, 36), -50 * 16, 100 * 16);
}

void folder(QPainter &p, bool open)
{
    QPainterPath back;
    back.addRoundedRect(QRectF(12, 18, 40, 30), 3, 3);
    back.addRoundedRect(QRectF(12, 15, 16, 8), 2, 2);
    // simplified() merges the tab with the body. Under the path's default odd-even fill, their
    // overlap from y = 18 to 23 would otherwise be a hole.
    fillGlyph(p, back.simplified(), GLYPH.darker(115));
    QPainterPath front;
    if (open) {
        // The open front is a parallelogram: both edges are 39 wide, the lower one shifted 7 to
        // the left.
        front.moveTo(17, 28);
        front.lineTo(56, 28);
        front.lineTo(49, 48);
        front.lineTo(10, 48);
    } else {
        front.addRoundedRect(QRectF(12, 25, 40, 23), 3, 3);
    }
    front.closeSubpath();
    fillGlyph(p, front);
}

void gear(QPainter &p)
{
    const QPointF c(32, 32);
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // The tooth is modelled around the origin, pointing up, from radius 9 to 21, so that
        // turning it about the origin places it on the wheel.
        tooth.addRoundedRect(QRectF(-4.5, -21, 9, 12), 2, 2);
        QTransform t;
        // Qt applies the later call to the points first: the tooth is turned about the origin,
        // then moved to the centre. Swapping the two calls would swing the centre itself around.
        t.translate(c.x(), c.y());
        t.rotate(i * 45);
        teeth.addPath(t.map(tooth));
    }
    QPainterPath ring;
    ring.addEllipse(c, 14, 14);
    // The teeth begin at radius 9, inside the ring's 14, so they join it without a seam, and they
    // stay clear of the hole of radius 6.
    QPainterPath body = teeth.united(ring);
    QPainterPath hole;
    hole.addEllipse(c, 6, 6);
    fillGlyph(p, body.subtracted(hole));
}

void help(QPainter &p)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // A pixel size keeps the glyph independent of the screen's resolution setting.
    font.setPixelSize(40);
    font.setBold(true);
    p.setFont(font);
    p.setPen(GLYPH);
    p.drawText(QRectF(0, 0, SIZE, SIZE), Qt::AlignCenter, QStringLiteral("?"));
}

void fullScreen(QPainter &p)
{
    p.setPen(glyphPen());
    p.setBrush(Qt::NoBrush);
    // The brackets lie symmetrically about 32, as 15 + 49 = 64. Each lists arm end, corner, arm
    // end; the first is (15,25), (15,15), (25,15).
    const qreal a = 15, b = 49, l = 10;
    const QPointF corners[4][3] = {
        {{a, a + l}, {a, a}, {a + l, a}},
        {{b - l, a}, {b, a}, {b, a + l}},
        {{b, b - l}, {b, b}, {b - l, b}},
        {{a + l, b}, {a, b}, {a, b - l}},
    };
    for (const auto &corner : corners)
        p.drawPolyline(corner, 3);
}

void customLayout(QPainter &p)
{
    layoutGlyph(p, 3, {QRect(0, 0, 1, 3), QRect(1, 0, 2, 1), QRect(1, 1, 1, 1)});
    // a plus in the free corner: zones are drawn by the user
    p.setPen(glyphPen(4));
    // The plus is centred on (45, 44). With its caps it starts at x = 36 and y = 35, passing below
    // and to the right of the middle cell, which ends at 37.17.
    p.drawLine(QPointF(45, 37), QPointF(45, 51));
    p.drawLine(QPointF(38, 44), QPointF(52, 44));
}

void camera(QPainter &p)
{
    QPainterPath body;
    body.addRoundedRect(QRectF(12, 22, 40, 26), 4, 4);
    body.addRoundedRect(QRectF(24, 17, 16, 8), 2, 2);
    QPainterPath lens;
    lens.addEllipse(QPointF(32, 35), 8, 8);
    QPainterPath pupil;
    pupil.addEllipse(QPointF(32, 35), 4.5, 4.5);
    // The order matters: the lens is cut out first and the pupil put back after, leaving a
    // see-through ring between radius 4.5 and 8. Uniting the pupil before the cut would lose it.
    fillGlyph(p, body.simplified().subtracted(lens).united(pupil));
}

using Draw = std::function<void(QPainter &)>;

// name is a bare pointer that must outlive the list; the entries use string literals. draw paints
// the whole icon, background included.
struct Icon
{
    const char *name;
    Draw draw;
};

QList<Icon> icons()
{
    QList<Icon> list;
    // The glyph is captured by value because the stored closure runs after this function has
    // returned. The list is captured by reference, which holds as the helper is only called in
    // here.
    auto onTile = [&list](const char *name, Draw glyph) {
        list.append({name, [glyph](QPainter &p) { tile(p); glyph(p); }});
    };
    auto onDisc = [&list](const char *name, Draw glyph) {
        list.append({name, [glyph](QPainter &p) { disc(p); glyph(p); }});
    };

    // Main window toolbar
    onTile("stopall.png", [](QPainter &p) {
        // a stack of stop squares: every stream stops
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(GLYPH, 3));
        p.drawRoundedRect(QRectF(27, 13, 24, 24), 3, 3);
        p.drawRoundedRect(QRectF(20, 20, 24, 24), 3, 3);
        // An outline in the tile's colour separates the front square from the two behind it, so it
        // must be drawn last.
        p.setPen(QPen(TILE_BOTTOM, 3));
        p.setBrush(GLYPH);
        p.drawRoundedRect(QRectF(12, 28, 25, 25), 3, 3);
    });
    onTile("muteall.png", [](QPainter &p) {
        fillGlyph(p, speaker(11, 16));
        drawCross(p, QPointF(42, 32), 7);
    });
    onTile("full.png", fullScreen);
    onTile("1.png", [](QPainter &p) { layoutGlyph(p, 1, singleCells(1)); });
    onTile("4.png", [](QPainter &p) { layoutGlyph(p, 2, singleCells(2)); });
    onTile("6.png", [](QPainter &p) {
        // The 2 x 2 zone and five single cells fill all nine places of the grid.
        layoutGlyph(p, 3, {QRect(0, 0, 2, 2), QRect(2, 0, 1, 1), QRect(2, 1, 1, 1),
                           QRect(0, 2, 1, 1), QRect(1, 2, 1, 1), QRect(2, 2, 1, 1)});
    });
    onTile("9.png", [](QPainter &p) { layoutGlyph(p, 3, singleCells(3)); });
    onTile("16.png", [](QPainter &p) { layoutGlyph(p, 4, singleCells(4)); });
    onTile("custom.png", customLayout);
    onTile("config.png", gear);
    onTile("help.png", help);

    // Settings dialog
    onTile("browse_folder.png", [](QPainter &p) {
        folder(p, false);
        p.setPen(Qt::NoPen);
        p.setBrush(TILE_BOTTOM);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(23 + i * 9, 37), 2.8, 2.8);
    });
    onTile("open_folder.png", [](QPainter &p) { folder(p, true); });

    // Control bar over the video
    onDisc("btn_play.png", [](QPainter &p) {
        QPainterPath tri;
        tri.moveTo(25, 18);
        tri.lineTo(47, 32);
        tri.lineTo(25, 46);
        tri.closeSubpath();
        // The outline with round joins softens the corners and enlarges the triangle by 1.5 on
        // each side.
        p.setPen(glyphPen(3));
        p.setBrush(GLYPH);
        p.drawPath(tri);
    });
    onDisc("btn_pause.png", [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(GLYPH);
        p.drawRoundedRect(QRectF(21, 18, 8, 28), 2, 2);
        p.drawRoundedRect(QRectF(35, 18, 8, 28), 2, 2);
    });
    onDisc("btn_stop.png", [](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(GLYPH);
        p.drawRoundedRect(QRectF(21, 21, 22, 22), 3, 3);
    });
    onDisc("snapshot.png", camera);
    onDisc("video_record.png", [](QPainter &p) {
        p.setPen(QPen(GLYPH, 3));
        p.setBrush(RECORD_RED);
        p.drawEllipse(QPointF(32, 32), 12, 12);
    });
    onDisc("stop_record.png", [](QPainter &p) {
        p.setPen(QPen(GLYPH, 3));
        p.setBrush(RECORD_RED);
        p.drawRoundedRect(QRectF(21, 21, 22, 22), 3, 3);
    });
    onDisc("volume.png", [](QPainter &p) {
        fillGlyph(p, speaker(12, 16));
        volumeWaves(p);
    });
    onDisc("mute.png", [](QPainter &p) {
        fillGlyph(p, speaker(12, 16));
        drawCross(p, QPointF(43, 32), 6, 4);
    });
    return list;
}

// The application icon: the layout tile of a 2 x 2 wall whose first cell
// plays (a red record dot marks a live picture).
void appIcon(QPainter &p)
{
    tile(p);
    layoutGlyph(p, 2, singleCells(2));
    QPainterPath tri;
    // Lies inside the first cell, which spans 13 to 30.25 on both axes.
    tri.moveTo(19, 17);
    tri.lineTo(28, 23);
    tri.lineTo(19, 29);
    tri.closeSubpath();
    fillGlyph(p, tri, TILE_BOTTOM);
    p.setPen(Qt::NoPen);
    p.setBrush(RECORD_RED);
    // Sits in the last cell, which spans 33.75 to 51.
    p.drawEllipse(QPointF(42, 42), 4, 4);
}

// The application icon at the desktop's usual sizes, as
// <dir>/hicolor/<n>x<n>/apps/<name>.png.
bool writeAppIcons(const QDir &dir)
{
    for (int n : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before painting.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Shapes are redrawn at the target size, not resampled from the 64 pixel picture: n = 16
        // gives a factor of 0.25, n = 256 gives 4.
        p.scale(qreal(n) / SIZE, qreal(n) / SIZE);
        appIcon(p);
        p.end();
        const QString sub = QStringLiteral("hicolor/%1x%1/apps").arg(n);
        const QString path = dir.filePath(sub + "/com.lumarrolabs.srtclient.png");
        // save() does not create folders, so mkpath comes first; it also succeeds when the folder
        // exists. Files written before a failure stay.
        if (!QDir().mkpath(dir.filePath(sub)) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

} // namespace

// Exit codes: 0 when all is written, 1 when a folder or file cannot be made, 2 for a wrong number
// of arguments.
int main(int argc, char **argv)
{
    // Fonts need a GUI application; no display is needed to paint images.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must follow the platform setting, which is read during construction. It also removes Qt's
    // own options from argc and argv, so the arguments are counted after it.
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [APP_ICON_DIR]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path()))
        return 1;

    for (const Icon &icon : icons()) {
        QImage image(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        icon.draw(p);
        // Painting is finished before the image is saved.
        p.end();
        const QString path = out.filePath(QString::fromLatin1(icon.name));
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (argc == 3 && !writeAppIcons(QDir(QString::fromLocal8Bit(argv[2]))))
        return 1;
    return 0;
}
