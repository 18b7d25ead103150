/*
 * Turns clicks and slider actions on the bar's controls into signals, and cuts the bar's window to
 * the shape of the controls shown. The constructor builds the form, then initWidget makes the bar
 * a native window and wires the controls. Each setter that shows or hides controls ends in
 * updateShape, as does a resize; it sets the region computed by panels() as the window mask. The
 * mute, record and pause setters change only how a button looks, and the mute state is kept on the
 * volume button itself.
 */
#include "FloatWidget.h"
#include "ui_FloatWidget.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace {

const char *const ICON_PAUSE = ":/res/Resources/btn_pause.png";
const char *const ICON_PLAY = ":/res/Resources/btn_play.png";
const char *const ICON_MUTE = ":/res/Resources/mute.png";
const char *const ICON_VOLUME = ":/res/Resources/volume.png";
const char *const ICON_RECORD = ":/res/Resources/video_record.png";
const char *const ICON_STOP_RECORD = ":/res/Resources/stop_record.png";

/* The property on the volume button that says the cell is muted. */
const char *const MUTE_PROPERTY = "mute";

const QColor kPanelColor(24, 24, 24);
const QColor kTextColor(230, 230, 230);
/* Panel edge around the play button. */
const int kPlayPad = 4;

} // namespace

FloatWidget::FloatWidget(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), ui(new Ui::FloatWidget)
{
    ui->setupUi(this);
    // Has to follow setupUi, since it connects the child widgets and changes their focus policy.
    initWidget();
}

FloatWidget::~FloatWidget()
{
    // Frees only the form's structure of pointers; the child widgets belong to the bar and go with
    // it.
    delete ui;
}

void FloatWidget::initWidget()
{
    /* A window of its own inside the cell's, above the surface's; the
     * cell's ancestors stay plain widgets. */
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Comes after WA_DontCreateNativeAncestors, so that the ancestors are already exempt when this
    // widget turns native.
    setAttribute(Qt::WA_NativeWindow);
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, kTextColor);
    pal.setColor(QPalette::Text, kTextColor);
    setPalette(pal);

    ui->btnVolume->setProperty(MUTE_PROPERTY, false);
    /* Pointer controls: with the keyboard focus, Return in the main window
     * would press one of them. */
    setFocusPolicy(Qt::NoFocus);
    // Runs once over the children the form made; a control added later would keep its own focus
    // policy.
    for (QWidget *w : findChildren<QWidget *>())
        w->setFocusPolicy(Qt::NoFocus);

    connect(ui->btnPlay, &QPushButton::clicked, this, &FloatWidget::play);
    connect(ui->btnPause, &QPushButton::clicked, this, &FloatWidget::pause);
    connect(ui->btnStop, &QPushButton::clicked, this, &FloatWidget::stop);
    connect(ui->btnSnapshot, &QPushButton::clicked, this, &FloatWidget::snapshot);
    connect(ui->btnRecord, &QPushButton::clicked, this, &FloatWidget::record);
    connect(ui->btnVolume, &QPushButton::clicked, this, &FloatWidget::volume);
    // actionTriggered comes from slider actions and not from setValue. At that moment
    // sliderPosition() is already the new position while value() is still the old one.
    connect(ui->sliderVolume, &QAbstractSlider::actionTriggered, this, &FloatWidget::volumeChanged);
    connect(ui->sliderProgress, &QAbstractSlider::actionTriggered, this,
            &FloatWidget::progressChanged);
}

void FloatWidget::showPause(bool show)
{
    ui->btnPause->setVisible(show);
    updateShape();
}

void FloatWidget::showRecord(bool show)
{
    ui->btnRecord->setVisible(show);
    updateShape();
}

void FloatWidget::showProgress(bool show)
{
    ui->labElapse->setVisible(show);
    ui->labDuration->setVisible(show);
    ui->sliderProgress->setVisible(show);

    if (show) {
        ui->spacerBarLeft->changeSize(10, 20, QSizePolicy::Ignored, QSizePolicy::Minimum);
        ui->spacerBarRight->changeSize(10, 20, QSizePolicy::Ignored, QSizePolicy::Minimum);
    } else {
        /* The buttons stay at the left edge, where the pointer finds them
         * whatever the cell's width. */
        ui->spacerBarLeft->changeSize(10, 20, QSizePolicy::Ignored, QSizePolicy::Minimum);
        ui->spacerBarRight->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    /* Spacer items do not tell their layout about a new size. */
    ui->horizontalLayout_9->invalidate();
    // Comes last, because the mask is worked out from the layout that the new spacer sizes
    // produce.
    updateShape();
}

QString FloatWidget::formatTime(long ms)
{
    // Part seconds are dropped: 3599999 ms gives 3599 s and "59:59", while 3725000 ms gives 3725 s
    // and "01:02:05".
    const long s = ms / 1000;
    const QChar zero(QLatin1Char('0'));
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, zero)
        .arg((s % 3600) / 60, 2, 10, zero)
        .arg(s % 60, 2, 10, zero);
}

void FloatWidget::setDuration(long ms)
{
    ui->labDuration->setText(formatTime(ms));
}

void FloatWidget::setElapse(long ms)
{
    ui->labElapse->setText(formatTime(ms));
}

void FloatWidget::mousePressEvent(QMouseEvent *event)
{
    // Sent for any button and before contextMenu, so a directly connected receiver has handled the
    // selection by the time the menu is asked for.
    emit widgetSelecting();
    if (event->button() == Qt::RightButton)
        emit contextMenu(event->globalPosition().toPoint());
}

// The base class is not called: its default would run mousePressEvent and announce the selection a
// second time, after the first press already did.
void FloatWidget::mouseDoubleClickEvent(QMouseEvent *)
{
    emit doubleClicked();
}

void FloatWidget::setMuted(bool muted)
{
    // The property starts as false, so setMuted(false) on a new bar returns here and leaves the
    // icon alone.
    if (ui->btnVolume->property(MUTE_PROPERTY).toBool() == muted)
        return;
    ui->btnVolume->setProperty(MUTE_PROPERTY, muted);
    ui->btnVolume->setIcon(QIcon(muted ? ICON_MUTE : ICON_VOLUME));
}

bool FloatWidget::isMuted() const
{
    return ui->btnVolume->property(MUTE_PROPERTY).toBool();
}

void FloatWidget::setRecording(bool recording)
{
    // The button shows what the next click is for, stop while recording; the click emits the same
    // record() signal in both states.
    QPushButton *button = ui->btnRecord;
    if (recording) {
        QIcon icon;
        icon.addFile(ICON_STOP_RECORD);
        button->setIcon(icon);
        button->setToolTip(tr("Stop video record"));
    } else {
        button->setIcon(QIcon(ICON_RECORD));
        button->setToolTip(tr("Video record"));
    }
}

void FloatWidget::setPaused(bool paused)
{
    ui->btnPause->setIcon(QIcon(paused ? ICON_PLAY : ICON_PAUSE));
    ui->btnPause->setToolTip(paused ? tr("Play") : tr("Pause"));
}

// Sets the same visibility of the record button as showRecord, so the later of the two calls
// decides. The pause button is left to showPause.
void FloatWidget::setStreamControls(bool shown)
{
    for (QWidget *w : {static_cast<QWidget *>(ui->btnStop), static_cast<QWidget *>(ui->btnSnapshot),
                       static_cast<QWidget *>(ui->btnRecord), static_cast<QWidget *>(ui->btnVolume),
                       static_cast<QWidget *>(ui->sliderVolume)})
        w->setVisible(shown);
    updateShape();
}

QRegion FloatWidget::panels()
{
    // Showing or hiding a child only marks the layout as outdated; without this the geometries
    // read below could be the old ones.
    if (QLayout *l = layout())
        l->activate();
    QRegion region(ui->btnPlay->geometry().adjusted(-kPlayPad, -kPlayPad, kPlayPad, kPlayPad));
    /* The bottom row's full width, from its highest shown item down. */
    QRect row;
    for (int i = 0; i < ui->horizontalLayout_9->count(); ++i) {
        QWidget *w = ui->horizontalLayout_9->itemAt(i)->widget();
        // Spacers have no widget. isHidden() is asked rather than !isVisible(), since children of
        // a bar not yet shown all count as not visible and the row would be lost from the mask.
        if (w && !w->isHidden())
            row |= w->geometry();
    }
    // In a bar 120 high with the row's top at 90, the strip starts at 86 and is 34 high, which
    // ends it at the bottom edge. With the whole row hidden only the play panel remains.
    if (!row.isEmpty())
        region += QRect(0, row.top() - kPlayPad, width(), height() - row.top() + kPlayPad);
    return region;
}

// Needed after every change of size or visibility: a control shown outside the old mask would be
// neither seen nor clickable.
void FloatWidget::updateShape()
{
    setMask(panels());
}

void FloatWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kPanelColor);
}

void FloatWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

int FloatWidget::volumeValue() const
{
    return ui->sliderVolume->value();
}

int FloatWidget::volumePosition() const
{
    return ui->sliderVolume->sliderPosition();
}

int FloatWidget::progressPosition() const
{
    return ui->sliderProgress->sliderPosition();
}

// setValue does not trigger a slider action, so a progress update from code is not announced as
// progressChanged.
void FloatWidget::setProgress(int percent)
{
    ui->sliderProgress->setValue(percent);
}
