/* The video surface of a cell: the player draws pictures into its native
 * window; Qt paints black with the cell's status text while none is shown. */
#ifndef SRTCLIENT_UI_VIDEOSUBWIDGET_H
#define SRTCLIENT_UI_VIDEOSUBWIDGET_H

#include <QWidget>

class VideoSubWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoSubWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    /* Stores the status text and schedules a repaint. UI thread. */
    void setTips(const QString &tips);
    QString getTips() const { return tips; }
    /* A second line under the status text, in smaller type (why a
     * connection failed); shown only with a status text. UI thread. */
    void setDetail(const QString &detail);
    QString getDetail() const { return detail; }

    /* Tells the surface whether the renderer owns its window content. While
     * true Qt paints nothing here (the renderer draws into the same native
     * window and any Qt paint over it would flicker), so the status text is
     * not shown either. The cell sets it when its player starts drawing
     * (video ready) and clears it when the player is gone or silent, which
     * brings back black with the status text. UI thread. */
    void setPictureShown(bool shown);
    bool isPictureShown() const { return pictureShown; }

    QPaintEngine *paintEngine() const override;

    /* The surface's native window (made on demand) placed exactly over the
     * surface. Qt places a native window made for a widget inside a plain
     * (non-native) parent by its position in that parent, not in the
     * window that holds it, and moving the parent later does not always
     * move it either; the cell calls this whenever it or an ancestor
     * moved, resized or changed windows. UI thread. */
    WId followPlace();

signals:
    void widgetSelecting();
    void doubleClicked();
    void contextMenu(QPoint globalPos);
    void sizeChanged(QSize size);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString tips;
    QString detail;
    bool pictureShown = false;
};

#endif
