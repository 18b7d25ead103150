/* The control bar's slider: a click jumps straight to the clicked place and
 * the tooltip follows the mouse as a percentage of the slider's width. */
#ifndef SRTCLIENT_UI_UMSLIDER_H
#define SRTCLIENT_UI_UMSLIDER_H

#include <QSlider>

class UMSlider : public QSlider
{
    Q_OBJECT

public:
    explicit UMSlider(QWidget *parent = nullptr);
    explicit UMSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
};

#endif
