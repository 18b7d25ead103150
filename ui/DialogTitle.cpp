#include "DialogTitle.h"

#include <QKeyEvent>

DialogTitleBar::DialogTitleBar(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
}

void DialogTitleBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        /* Accepted, so it does not travel on to a parent either. */
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
