/* What a monitoring wall marks on a cell: its name as a caption at the
 * bottom edge, and, while an alarm is active, a coloured border around the
 * picture with the alarm's name at the top.
 *
 * The picture is SDL's, drawn into the surface's native window, so (as for
 * the statistics panel) every mark is a small opaque top-level window of its
 * own, stacked above the picture by the X server: no compositor is needed,
 * nothing is translucent. The border is four thin strips along the
 * surface's edges. Marks take no input and no focus.
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_CELLMARKS_H
#define SRTCLIENT_UI_CELLMARKS_H

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QWindow;

/* One mark window: a fill colour with optional text lines. */
class MarkPanel : public QWidget
{
    Q_OBJECT

public:
    MarkPanel(const QColor &fill, const QColor &text);
    /* Repaints only when something changed. */
    void setContent(const QColor &fill, const QColor &text, const QString &line);
    QString line() const { return m_line; }
    QColor fill() const { return m_fill; }
    /* The size the text needs, padding included. */
    QSize textSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_text;
    QString m_line;
};

class CellMarks : public QObject
{
    Q_OBJECT

public:
    /* The marks belong to this object, a child of `cell`, and follow
     * `surface`, the window the picture is drawn into. */
    CellMarks(QWidget *cell, QWidget *surface);
    ~CellMarks() override;

    /* The caption; empty hides it. */
    void setCaption(const QString &text);
    QString caption() const { return m_caption; }

    /* The border colour and the text shown at the top while an alarm is
     * active; an invalid colour (and empty text) removes the border. */
    void setAlarm(const QColor &colour, const QString &text);
    QColor alarmColour() const { return m_alarmColour; }
    QString alarmText() const { return m_alarmText; }

    /* The mark windows, for tests. */
    QWidget *captionWindow() const { return m_pCaption; }
    QWidget *alarmWindow() const { return m_pAlarm; }
    /* Every mark window. */
    QList<QWidget *> panels() const
    {
        return {m_pCaption, m_pAlarm, m_pEdges[0], m_pEdges[1], m_pEdges[2], m_pEdges[3]};
    }

    /* Places the marks over the surface and shows or hides them. */
    void place();

    static constexpr int kBorder = 4; /* border strips, in pixels */

private:
    bool surfaceOnScreen() const;
    void showOver(QWidget *panel, QWindow *host, const QRect &geometry);

    QWidget *m_pCell;
    QWidget *m_pSurface;
    QString m_caption;
    QColor m_alarmColour;
    QString m_alarmText;
    /* Top-level windows; a QApplication that ends first deletes them itself. */
    QPointer<MarkPanel> m_pCaption;
    QPointer<MarkPanel> m_pAlarm;
    QPointer<MarkPanel> m_pEdges[4]; /* top, bottom, left, right */
};

#endif
