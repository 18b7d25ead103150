/* Full screen for a window of the wall (one cell, or the whole wall).
 * User interface thread only. */
#ifndef SRTCLIENT_UI_WINDOW_FILL_H
#define SRTCLIENT_UI_WINDOW_FILL_H

class QScreen;
class QWidget;

/* Shows `window` (a top-level widget) maximised over `screen`'s available
 * area. A window manager maximises the window itself; without one (a kiosk
 * session) nothing would, so the window is given that area first. A null
 * screen means the primary one. */
void showFillingScreen(QWidget *window, QScreen *screen);

#endif
