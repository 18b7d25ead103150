/* The reason the SRT client gives for a refused or lost connection, in the
 * interface's language. The client speaks English (its log keeps it so);
 * every text it can give is listed here for the translation. UI thread. */
#ifndef SRTCLIENT_UI_FAIL_REASON_H
#define SRTCLIENT_UI_FAIL_REASON_H

#include <QString>

/* The translation of `reason` in the cell's context; a text this list does
 * not know stays as it is. */
QString translatedReason(const QString &reason);

#endif
