/* The base of every dialog window of the program, the main window included. */
#ifndef SRTCLIENT_UI_DIALOGTITLE_H
#define SRTCLIENT_UI_DIALOGTITLE_H

#include <QDialog>

/* A plain dialog: a title and a close button, no minimise or maximise
 * (unless the flags ask for them, as the main window's do). Escape closes
 * it as Cancel would; the main window keeps Escape for itself. */
class DialogTitleBar : public QDialog
{
    Q_OBJECT

public:
    explicit DialogTitleBar(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};

#endif
