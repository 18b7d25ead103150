/* The wall layout as a value, and its two persisted forms: the copy kept in
 * the settings store between runs, and the XML layout file the user exports
 * and imports.
 *
 * Qt Core only (plus the desktop's credential store), so that anything that
 * reads settings can also read the layout.
 */
#ifndef SRTCLIENT_UI_LAYOUT_STORE_H
#define SRTCLIENT_UI_LAYOUT_STORE_H

#include "layout_types.h"

#include <QList>
#include <QString>
#include <stdint.h>

/* A wall layout: the grid size and its zones in wall order. */
struct Layout
{
    int32_t rows = 0;
    int32_t cols = 0;
    QList<LayoutZone> zones;
};

/* Appends the layout saved at the last exit to `layout` (pass an empty
 * record) and sets its rows and cols; keys that are absent read as 0 / empty,
 * and nothing is validated, but at most 64 x 64 zones are read (a larger
 * array count is a hand-edited file and is logged as a warning). Zone passwords come from the desktop's
 * credential store; when it holds none for a zone, an entry's own "pass"
 * string (or an empty password) is used. A store that cannot be reached is
 * logged once as a warning and the rest of the layout is still read.
 * User interface thread only (waits for the store in a local event loop). */
void getLayout(Layout &layout);

/* Replaces the saved layout with `layout`. Passwords go to the credential
 * store, never into the settings file; without a reachable store they are
 * not saved at all (logged once as a warning). The same holds for the SRT
 * passphrases inside the addresses: the saved address carries "********" in
 * their place, and getLayout puts them back from the store. Store entries left from an
 * earlier, longer layout are removed.
 * User interface thread only (waits for the store in a local event loop). */
void saveLayout(const Layout &layout);

/* Outcome of a layout file export or import. */
enum LayoutFileResult
{
    LAYOUT_FILE_OK = 0,
    LAYOUT_FILE_SAVE_FAILED,    /* "Save layout file failed!" */
    LAYOUT_FILE_LOAD_FAILED,    /* "Load layout file failed!" */
    LAYOUT_FILE_INVALID_FORMAT, /* "Invalid file format!" */
};

/* Writes `layout` as an XML layout file, creating or truncating `path`.
 * The file carries the zone passwords in the clear (the format has them), so
 * it is made readable by its owner only (mode 0600). Returns LAYOUT_FILE_OK,
 * or LAYOUT_FILE_SAVE_FAILED when the file cannot be opened or written.
 * Any thread. */
LayoutFileResult saveLayoutFile(const QString &path, const Layout &layout);

/* Reads an XML layout file into `layout` (rows, cols, and the zones that lie
 * inside the grid, appended in file order; others are dropped). Returns
 * LAYOUT_FILE_OK, even when no zone was accepted; LAYOUT_FILE_LOAD_FAILED when
 * the file cannot be opened or holds no element; LAYOUT_FILE_INVALID_FORMAT
 * when the root is not "Layout" or rows/cols lie outside 0..63. A document
 * cut off or broken after the root keeps the zones read before the break.
 * Any thread. */
LayoutFileResult loadLayoutFile(const QString &path, Layout &layout);

/* The message the main window shows for a failed result, translated in the
 * main window's context; empty for LAYOUT_FILE_OK. Thread of the translator
 * (user interface thread). */
QString layoutFileMessage(LayoutFileResult result);

#endif
