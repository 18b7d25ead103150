#include "FloatWidget.h"
#include "ui_FloatWidget.h"

#include <QMouseEvent>

FloatWidget::FloatWidget(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Tool | Qt::FramelessWindowHint), ui(new Ui::FloatWidget)
{
    ui->setupUi(this);
    initWidget();
}

FloatWidget::~FloatWidget()
{
    delete ui;
}

void FloatWidget::initWidget()
{
    /* The bar is a top-level window of its own; on a top-level window the
     * mouse-transparency attribute does not keep the window system's clicks
     * from its buttons, sliders or its own mouse handlers (the widget tests
     * click them through the X server). Were the bar ever made a plain
     * child widget, this attribute would have to go, or the whole bar would
     * stop reacting. */
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(ui->btnPlay, &QPushButton::clicked, this, &FloatWidget::play);
    connect(ui->btnPause, &QPushButton::clicked, this, &FloatWidget::pause);
    connect(ui->btnStop, &QPushButton::clicked, this, &FloatWidget::stop);
    connect(ui->btnSnapshot, &QPushButton::clicked, this, &FloatWidget::snapshot);
    connect(ui->btnRecord, &QPushButton::clicked, this, &FloatWidget::record);
    connect(ui->btnVolume, &QPushButton::clicked, this, &FloatWidget::volume);
    connect(ui->sliderVolume, &QAbstractSlider::actionTriggered, this, &FloatWidget::volumeChanged);
    connect(ui->sliderProgress, &QAbstractSlider::actionTriggered, this,
            &FloatWidget::progressChanged);
}

void FloatWidget::showPause(bool show)
{
    ui->btnPause->setVisible(show);
}

void FloatWidget::showRecord(bool show)
{
    ui->btnRecord->setVisible(show);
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
        ui->spacerBarLeft->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        ui->spacerBarRight->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    /* Spacer items do not tell their layout about a new size. */
    ui->horizontalLayout_9->invalidate();
}

QString FloatWidget::formatTime(long ms)
{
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
    emit widgetSelecting();
    if (event->button() == Qt::RightButton)
        emit contextMenu(event->globalPosition().toPoint());
}

void FloatWidget::mouseDoubleClickEvent(QMouseEvent *)
{
    emit doubleClicked();
}
