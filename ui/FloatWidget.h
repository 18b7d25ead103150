/* The control bar of a cell, laid over the cell's video surface while the
 * pointer is over the cell: a play button in the middle and a row of
 * buttons and sliders along the bottom edge. It only announces what the
 * user did; the cell decides.
 *
 * The picture is drawn by the renderer straight into the surface's native
 * window, so nothing Qt paints in the cell's own window shows over it, and
 * a translucent window needs a compositor (without one it is opaque and
 * blacks out the picture). The bar is therefore a native child window of
 * the cell, stacked above the surface, opaque, and shaped to its two small
 * panels: the picture stays visible around them, clicks beside them reach
 * the surface, and it moves with the cell with or without a window manager.
 * User interface thread only. */
#ifndef SRTCLIENT_UI_FLOATWIDGET_H
#define SRTCLIENT_UI_FLOATWIDGET_H

#include <QWidget>

class QPushButton;

namespace Ui {
class FloatWidget;
}

class FloatWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FloatWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~FloatWidget() override;

    void showPause(bool show);
    void showRecord(bool show);
    /* Time labels and progress slider; the bottom row's spacers narrow while
     * they are shown so the row keeps its width. */
    void showProgress(bool show);
    void setDuration(long ms);
    void setElapse(long ms);

    /* "MM:SS" below an hour, else "HH:MM:SS" (hours may exceed two digits). */
    static QString formatTime(long ms);

    /* The volume button's state: the mute icon and the "mute" property. */
    void setMuted(bool muted);
    bool isMuted() const;
    /* The record button's icon and tooltip. */
    void setRecording(bool recording);
    /* The pause button's icon and tooltip: play while paused. */
    void setPaused(bool paused);
    /* Stop, snapshot, record and volume are offered only while the cell has
     * a stream; the play button (which asks for an address) always. */
    void setStreamControls(bool shown);
    /* The volume slider's value and position (0..255). */
    int volumeValue() const;
    int volumePosition() const;
    /* The progress slider's position, and a plain value change of it. */
    int progressPosition() const;
    void setProgress(int percent);

    /* The part of the bar that covers the picture: the play button's panel
     * and the bottom row's strip, in the bar's coordinates. */
    QRegion panels();

signals:
    void play();
    void pause();
    void stop();
    void snapshot();
    void record();
    void volume();
    /* Carry the slider action code, not a position: receivers read the
     * slider's position themselves. */
    void volumeChanged(int action);
    void progressChanged(int action);
    void widgetSelecting();
    void doubleClicked();
    void contextMenu(QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initWidget();
    void updateShape();

    Ui::FloatWidget *ui;
};

#endif
