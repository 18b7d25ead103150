#include "WidgetManager.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QResizeEvent>
#include <QShortcut>
#include <QScreen>

#include "VideoWidget.h"
#include "layout_rule.h"
#include "sys_log.h"
#include "utils.h"

namespace {

/* A fixed layout: an n x n grid of single cells, or (withLargeZone) one
 * (n-1) x (n-1) zone at the top left, then the right column from the top,
 * then the bottom row from the left. */
struct ModeDef
{
    int mode;
    int grid;
    bool withLargeZone;
};

const ModeDef MODE_DEFS[] = {
    {LAYOUT_MODE_1, 1, false}, {LAYOUT_MODE_4, 2, false},  {LAYOUT_MODE_6, 3, true},
    {LAYOUT_MODE_8, 4, true},  {LAYOUT_MODE_9, 3, false},  {LAYOUT_MODE_16, 4, false},
    {LAYOUT_MODE_25, 5, false},
};

/* A zone smaller than this on the screen gets no cell: a picture, a status
 * line and a control bar would not fit, and on a 64 x 64 grid the cells
 * alone would take seconds to make. The zone keeps its address and gets its
 * cell when the wall grows enough (a larger screen). */
const int MIN_CELL_WIDTH = 48;
const int MIN_CELL_HEIGHT = 27;
/* At most this many cells on the wall, whatever its size (a large screen
 * would otherwise fit all 4096 zones of a 64 x 64 grid). */
const int MAX_CELLS = 1024;

const ModeDef *findMode(int mode)
{
    for (const ModeDef &def : MODE_DEFS) {
        if (def.mode == mode)
            return &def;
    }
    return nullptr;
}

} // namespace

WidgetManager::WidgetManager(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    initWidgetManager();
    setAutoFillBackground(false);
    setAcceptDrops(true);
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    paste->setContext(Qt::WindowShortcut);
    connect(paste, &QShortcut::activated, this, &WidgetManager::pasteAddress);
}

QString WidgetManager::addressOf(const QMimeData *data)
{
    if (!data)
        return QString();
    QString text = data->hasText() ? data->text() : QString();
    if (text.trimmed().isEmpty() && data->hasUrls() && !data->urls().isEmpty())
        text = data->urls().first().toString();
    const QString address = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (!address.startsWith(QLatin1String("srt://"), Qt::CaseInsensitive))
        return QString();
    Layout one;
    one.rows = one.cols = 1;
    LayoutZone zone;
    zone.url = address;
    one.zones << zone;
    return layoutProblem(one).isEmpty() ? address : QString();
}

VideoWidget *WidgetManager::cellAt(const QPoint &pos) const
{
    for (const WidgetZone &zone : zones) {
        if (zone.videoWidget && zone.videoWidget->geometry().contains(pos))
            return zone.videoWidget;
    }
    return nullptr;
}

void WidgetManager::dragEnterEvent(QDragEnterEvent *event)
{
    if (!addressOf(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void WidgetManager::dragMoveEvent(QDragMoveEvent *event)
{
    if (cellAt(event->position().toPoint()) && !addressOf(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void WidgetManager::dropEvent(QDropEvent *event)
{
    const QString address = addressOf(event->mimeData());
    VideoWidget *cell = cellAt(event->position().toPoint());
    if (address.isEmpty() || !cell) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    cell->setMediaInfo(address, QString(), QString());
}

void WidgetManager::pasteAddress()
{
    VideoWidget *cell = getSelectedWidget();
    const QString address = addressOf(QGuiApplication::clipboard()->mimeData());
    if (cell && !address.isEmpty())
        cell->setMediaInfo(address, QString(), QString());
}

WidgetManager::~WidgetManager()
{
    /* A cell in full screen has no parent for the moment, so the child
     * clean-up would not reach it. */
    for (const WidgetZone &zone : zones) {
        if (zone.videoWidget && zone.videoWidget->parentWidget() != this)
            delete zone.videoWidget;
    }
}

void WidgetManager::initWidgetManager()
{
    setLayoutMode(LAYOUT_MODE_4);
}

void WidgetManager::addZone(QList<LayoutZone> &list, int left, int right, int top, int bottom)
{
    LayoutZone zone;
    zone.left = left;
    zone.right = right;
    zone.top = top;
    zone.bottom = bottom;
    list.append(zone);
}

void WidgetManager::setLayoutMode(int mode)
{
    const ModeDef *def = findMode(mode);
    if (!def)
        return;
    const int n = def->grid;
    QList<LayoutZone> list;
    if (def->withLargeZone) {
        addZone(list, 0, n - 2, 0, n - 2);
        for (int row = 0; row < n - 1; ++row)
            addZone(list, n - 1, n - 1, row, row);
        for (int col = 0; col < n; ++col)
            addZone(list, col, col, n - 1, n - 1);
    } else {
        for (int row = 0; row < n; ++row)
            for (int col = 0; col < n; ++col)
                addZone(list, col, col, row, row);
    }
    setLayout(n, n, list, false);
}

bool WidgetManager::layoutFits(int rows, int cols, const QList<LayoutZone> &list)
{
    if (rows < 1 || cols < 1)
        return false;
    for (const LayoutZone &zone : list) {
        if (zone.left < 0 || zone.left > zone.right || zone.right >= cols || zone.top < 0 ||
            zone.top > zone.bottom || zone.bottom >= rows)
            return false;
    }
    return true;
}

void WidgetManager::setLayout(int newRows, int newCols, QList<LayoutZone> &newZones,
                              bool dropUnused)
{
    /* A layout edited outside the program could divide by zero or put
     * cells off the wall; the wall keeps a usable grid instead. */
    if (!layoutFits(newRows, newCols, newZones)) {
        log_print(LOG_WARN, "%s, unusable layout %d x %d with %d zones, using four cells\r\n",
                  __FUNCTION__, newRows, newCols, int(newZones.size()));
        setLayoutMode(LAYOUT_MODE_4);
        return;
    }

    rows = newRows;
    cols = newCols;

    /* Playing cells go to the front of the spare list, in wall order. */
    int k = 0;
    for (const WidgetZone &zone : zones) {
        VideoWidget *cell = zone.videoWidget;
        if (!cell)
            continue;
        if (cell->url.isEmpty()) {
            delete cell;
        } else {
            cell->hide();
            spareWidgets.insert(k++, cell);
        }
    }
    zones.clear();

    int cells = 0;
    for (const LayoutZone &layoutZone : newZones) {
        WidgetZone zone;
        static_cast<LayoutZone &>(zone) = layoutZone;
        if (cellFits(zone, cells)) {
            VideoWidget *chosen = nullptr;
            if (!zone.url.isEmpty()) {
                for (int i = 0; i < spareWidgets.size(); ++i) {
                    if (spareWidgets.at(i)->url == zone.url) {
                        chosen = spareWidgets.takeAt(i);
                        break;
                    }
                }
            }
            if (!chosen && !dropUnused && !spareWidgets.isEmpty())
                chosen = spareWidgets.takeFirst();
            initVideoWidget(chosen, zone);
            ++cells;
        }
        zones.append(zone);
    }

    if (dropUnused) {
        qDeleteAll(spareWidgets);
        spareWidgets.clear();
    }
    applyAudio();
    update();
}

void WidgetManager::getLayout(int &outRows, int &outCols, QList<LayoutZone> &outZones)
{
    outRows = rows;
    outCols = cols;
    outZones.clear();
    for (WidgetZone &zone : zones) {
        /* A zone without a cell (too small for one) keeps its own. */
        if (VideoWidget *cell = zone.videoWidget) {
            zone.url = cell->url;
            zone.acct = cell->acct;
            zone.pass = cell->pass;
            zone.name = cell->getLabel();
        }
        outZones.append(static_cast<const LayoutZone &>(zone));
    }
}

QRect WidgetManager::getGridRect(int width, int height, int left, int right, int top,
                                 int bottom) const
{
    const float cw = float(width) / float(cols);
    const float ch = float(height) / float(rows);
    const int x1 = int(float(left) * cw);
    const int y1 = int(float(top) * ch);
    const int x2 = int(float(right + 1) * cw) - 1;
    const int y2 = int(float(bottom + 1) * ch) - 1;
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QRect WidgetManager::getZoneRect(int width, int height, const LayoutZone &zone) const
{
    return getGridRect(width, height, zone.left, zone.right, zone.top, zone.bottom);
}

void WidgetManager::setVideoWidgetRect(WidgetZone &zone)
{
    if (zone.videoWidget)
        zone.videoWidget->setGeometry(getZoneRect(width(), height(), zone));
}

bool WidgetManager::cellFits(const LayoutZone &zone, int cells) const
{
    /* Measured on the screen the wall is shown on (it is shown maximised or
     * full screen), so a wall not laid out yet makes its cells all the same. */
    QSize area = size();
    if (const QScreen *s = screen())
        area = area.expandedTo(s->availableGeometry().size());
    const QRect r = getZoneRect(area.width(), area.height(), zone);
    return cells < MAX_CELLS && r.width() >= MIN_CELL_WIDTH && r.height() >= MIN_CELL_HEIGHT;
}

void WidgetManager::resizeVideoWidgets(int width, int height)
{
    int cells = 0;
    for (const WidgetZone &zone : zones)
        cells += zone.videoWidget ? 1 : 0;
    for (WidgetZone &zone : zones) {
        if (zone.videoWidget)
            zone.videoWidget->setGeometry(getZoneRect(width, height, zone));
        else if (cellFits(zone, cells)) {
            initVideoWidget(nullptr, zone); /* grown enough for one now */
            ++cells;
            applyAudio();
        }
    }
}

void WidgetManager::initVideoWidget(VideoWidget *widget, WidgetZone &zone)
{
    if (!widget) {
        widget = new VideoWidget(this);
        widget->setRenderMode(getVideoRenderMode());
        widget->setLabel(zone.name);
        widget->setMediaInfo(zone.url, zone.acct, zone.pass);
        connect(widget, &VideoWidget::widgetSelecting, this, &WidgetManager::slotWidgetSelecting);
        connect(widget, &VideoWidget::soloRequested, this, &WidgetManager::toggleSolo);
    }
    zone.videoWidget = widget;
    setVideoWidgetRect(zone);
    widget->show();
}

VideoWidget *WidgetManager::getWidget(int index) const
{
    if (index < 0 || index >= zones.size())
        return nullptr;
    return zones.at(index).videoWidget;
}

VideoWidget *WidgetManager::getSelectedWidget() const
{
    for (const WidgetZone &zone : zones) {
        if (zone.videoWidget && zone.videoWidget->isSelected())
            return zone.videoWidget;
    }
    return nullptr;
}

VideoWidget *WidgetManager::getIdleWidget() const
{
    for (const WidgetZone &zone : zones) {
        if (zone.videoWidget && zone.videoWidget->url.isEmpty())
            return zone.videoWidget;
    }
    return nullptr;
}

void WidgetManager::closeAll(bool finishRecordings)
{
    for (const WidgetZone &zone : zones) {
        if (!zone.videoWidget || zone.videoWidget->url.isEmpty())
            continue;
        if (finishRecordings)
            zone.videoWidget->finishRecording();
        zone.videoWidget->slotCloseVideo();
    }
}

bool WidgetManager::muteAll()
{
    QList<VideoWidget *> cells;
    bool allMuted = true;
    for (const WidgetZone &zone : zones) {
        if (zone.videoWidget && zone.videoWidget->getPlayer()) {
            cells << zone.videoWidget;
            allMuted = allMuted && zone.videoWidget->isMuted();
        }
    }
    const bool mute = cells.isEmpty() || !allMuted;
    for (VideoWidget *cell : cells)
        cell->setMuted(mute);
    return mute;
}

void WidgetManager::toggleSolo(VideoWidget *cell)
{
    if (!cell)
        return;
    if (soloWidget == cell) {
        soloWidget = nullptr;
    } else {
        soloWidget = cell;
        if (cell->isMuted())
            cell->setMuted(false);
    }
    log_print(LOG_INFO, "%s, solo %s\r\n", __FUNCTION__,
              soloWidget ? cell->getBaseName().toUtf8().constData() : "ended");
    applyAudio();
}

VideoWidget *WidgetManager::getSoloWidget() const
{
    return soloWidget.data();
}

void WidgetManager::setAudioFollowsSelection(bool on)
{
    followSelection = on;
    applyAudio();
}

void WidgetManager::applyAudio()
{
    /* A cell the layout put aside keeps playing out of sight, and out of
     * hearing: the operator hears only what the wall shows. A solo on it
     * ends, or the wall would stay silent with no meter left to click. */
    if (soloWidget && spareWidgets.contains(soloWidget.data())) {
        log_print(LOG_INFO, "%s, solo ended: %s left the wall\r\n", __FUNCTION__,
                  soloWidget->getBaseName().toUtf8().constData());
        soloWidget = nullptr;
    }
    for (VideoWidget *cell : spareWidgets)
        cell->setAudioGate(false, false);
    const bool gated = soloWidget || followSelection;
    VideoWidget *heard = soloWidget ? soloWidget.data() : gated ? getSelectedWidget() : nullptr;
    for (const WidgetZone &zone : zones) {
        if (VideoWidget *cell = zone.videoWidget)
            cell->setAudioGate(!gated || cell == heard, cell == soloWidget);
    }
}

void WidgetManager::slotWidgetSelecting(QWidget *widget)
{
    if (widget == getSelectedWidget())
        return;
    /* A selected cell coming back from the spare list would otherwise keep
     * its frame next to the new selection. */
    for (const WidgetZone &zone : zones) {
        if (zone.videoWidget && zone.videoWidget != widget && zone.videoWidget->isSelected())
            zone.videoWidget->setSelected(false);
    }
    if (auto *cell = qobject_cast<VideoWidget *>(widget))
        cell->setSelected(true);
    if (followSelection)
        applyAudio();
}

void WidgetManager::paintEvent(QPaintEvent *)
{
    /* Nothing: the area no cell covers shows the parent's background. */
}

void WidgetManager::resizeEvent(QResizeEvent *event)
{
    resizeVideoWidgets(event->size().width(), event->size().height());
}
