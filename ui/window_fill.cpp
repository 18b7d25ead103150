/*
 * Sizes a window to its screen before maximising it; with no screen, it only maximises.
 */
#include "window_fill.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void showFillingScreen(QWidget *window, QScreen *screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        window->setGeometry(screen->availableGeometry());
    window->showMaximized();
}
