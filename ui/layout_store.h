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
#include <functional>
#include <stdint.h>

class QObject;

/* The layout saved at the last exit, checked against the layout rule
 * (layout_rule.h). On success appends its zones to `layout` (pass an empty
 * record), sets rows and cols and returns true; no saved zones is a success
 * with an empty zone list. A saved layout that breaks the rule (a hand-edited
 * file) leaves `layout` untouched, logs a warning, puts the translated reason
 * into `problem` and returns false; the settings are not changed, so the
 * caller decides whether to overwrite them later. The grid and zone places
 * are checked before the credential store is asked for anything.
 * Zone passwords come from the desktop's credential store; when it holds
 * none for a zone, an entry's own "pass" string (or an empty password) is
 * used. A store that cannot be reached is logged once as a warning and the
 * rest of the layout is still read.
 * User interface thread only (waits for the store in a local event loop). */
bool getLayout(Layout &layout, QString *problem = nullptr);

/* Replaces the saved layout with `layout`. Passwords go to the credential
 * store, never into the settings file; without a reachable store they are
 * not saved at all (logged once as a warning). The same holds for the
 * secrets inside the addresses (the user information's password and SRT
 * passphrases): the saved address carries "********" in their place, and
 * getLayout puts them back from the store. Store entries left from an
 * earlier, longer layout are removed. The settings file is kept readable by
 * its owner only.
 * User interface thread only (waits for the store in a local event loop). */
void saveLayout(const Layout &layout);

/* True once the credential store failed to answer (within about a second)
 * or refused in this session: secrets are then kept only in memory, while
 * the program runs. Any thread. */
bool credentialStoreDown();

/* A cell took an address with secrets in it, or a password: they go to the
 * credential store when the wall is saved at close. The store is asked now,
 * without waiting for it, whether it answers at all, so that a store that
 * does not (a keyring that cannot start) is known to be down before the
 * close, which then does not wait for it. Does nothing once the store
 * answered or was found down. User interface thread. */
void probeCredentialStore(const QString &url, const QString &pass);

/* Calls `known` with true when the store cannot keep secrets between runs
 * (it does not answer or refuses), false when it answers: at once when the
 * session knows already, otherwise once a probe of the store has decided
 * (within about a second). Not called once `context` is gone.
 * User interface thread. */
void whenCredentialStoreKnown(QObject *context, const std::function<void(bool down)> &known);

/* True for the first call of a session made while the store is down, false
 * for every other: the user is told once that secrets typed now will not
 * outlast the program, wherever that is said first. User interface thread. */
bool takeCredentialStoreNotice();

/* Outcome of a layout file export or import. */
enum LayoutFileResult
{
    LAYOUT_FILE_OK = 0,
    LAYOUT_FILE_SAVE_FAILED,    /* "Save layout file failed!" */
    LAYOUT_FILE_LOAD_FAILED,    /* "Load layout file failed!" */
    LAYOUT_FILE_INVALID_FORMAT, /* "Invalid file format!" */
};

/* Writes `layout` as an XML layout file, creating or truncating `path`
 * (mode 0600). No secret goes into the file: zone passwords, user
 * information passwords and passphrases are written as "********", and the
 * secrets themselves are put into the desktop's credential store under an id
 * the file's root carries ("secrets"), with an XML comment saying so. When
 * the store cannot be reached the file is still written, without the
 * secrets, and `note` (if given) says so. Returns LAYOUT_FILE_OK, or
 * LAYOUT_FILE_SAVE_FAILED when the file cannot be opened or written.
 * User interface thread (waits for the store in a local event loop). */
LayoutFileResult saveLayoutFile(const QString &path, const Layout &layout,
                                QString *note = nullptr);

/* Reads an XML layout file, all or nothing: the document is parsed to its
 * end, and any XML error (reported with its line and column), a document
 * type declaration, a file over 16 MB, a root other than "Layout", more than
 * 4096 zones, a file without a zone or a layout that breaks the layout rule
 * refuses the whole file, leaving `layout` untouched. Zones are the root's
 * "zone" children; other elements are skipped. On success `layout` is
 * replaced, the secrets an export kept in the credential store are put back
 * and the result is LAYOUT_FILE_OK. `message` (if given) receives the
 * translated text to show: on failure the headline and the reason; on
 * success empty, or a note when secrets of some zones were not found.
 * Failures: LAYOUT_FILE_LOAD_FAILED (cannot be opened, empty, XML error),
 * LAYOUT_FILE_INVALID_FORMAT (the rest).
 * User interface thread (waits for the store in a local event loop). */
LayoutFileResult loadLayoutFile(const QString &path, Layout &layout,
                                QString *message = nullptr);

/* The message the main window shows for a failed result, translated in the
 * main window's context; empty for LAYOUT_FILE_OK. Thread of the translator
 * (user interface thread). */
QString layoutFileMessage(LayoutFileResult result);

#endif
