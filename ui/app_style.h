/* The application-wide style sheet, loaded once at start-up. */
#ifndef SRTCLIENT_UI_APP_STYLE_H
#define SRTCLIENT_UI_APP_STYLE_H

class QApplication;

/* Reads "SrtClient.css" (found by findDataFile) as Latin-1 and applies it to
 * the whole application; a missing or unreadable file clears the style
 * sheet, silently. A null app means the running application. UI thread,
 * after the application object exists and before the first window. */
void setAppStyleSheet(QApplication *app);

#endif
