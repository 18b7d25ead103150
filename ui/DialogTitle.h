/* The base of every dialog window of the program, the main window included. */
#ifndef SRTCLIENT_UI_DIALOGTITLE_H
#define SRTCLIENT_UI_DIALOGTITLE_H

#include <QDialog>

class DialogTitleBar : public QDialog
{
    Q_OBJECT

public:
    explicit DialogTitleBar(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    /* Escape is swallowed so that no window of the program closes or
     * rejects by accident; every other key is the dialog's usual business
     * (Enter still presses the default button). */
    void keyPressEvent(QKeyEvent *event) override;
};

#endif
