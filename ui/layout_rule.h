/* What a wall layout may be, and which parts of a stream address are secret.
 *
 * One rule for every layout the program takes in: the one saved in the
 * settings store, an imported layout file and the custom layout editor's
 * result. A layout that breaks it is refused whole; nothing of it reaches the
 * wall. Qt Core only; any thread (the messages are translated with the
 * application's translators, which the interface thread installs at start).
 */
#ifndef SRTCLIENT_UI_LAYOUT_RULE_H
#define SRTCLIENT_UI_LAYOUT_RULE_H

#include "layout_types.h"

#include <QString>
#include <QStringList>

/* Grid rows and columns: 1..LAYOUT_MAX_GRID each. */
#define LAYOUT_MAX_GRID 64
/* Zones never overlap, so a full grid of single cells is the most. */
#define LAYOUT_MAX_ZONES (LAYOUT_MAX_GRID * LAYOUT_MAX_GRID)
/* The SRT client keeps an address, a user name and a password in buffers of
 * 512, 64 and 64 bytes (UTF-8, terminating NUL included); anything longer
 * would be cut and reach another peer or stream. */
#define LAYOUT_MAX_URL_BYTES 511
#define LAYOUT_MAX_CREDENTIAL_BYTES 63

/* Empty when the layout keeps the rule, otherwise why not, as one translated
 * sentence naming the first fault ("Zone 7 overlaps zone 3."); zones are
 * counted from 1 in list order. The rule: rows and cols in 1..64; at most
 * 4096 zones; every zone a rectangle inside the grid (left <= right < cols,
 * top <= bottom < rows); no grid cell in two zones; every address, user name
 * and password within the client's limits above and free of control
 * characters. No zones at all keep the rule. Work is bounded by the grid
 * (at most 64 x 64 cell marks, whatever the zone list holds). */
QString layoutProblem(const Layout &layout);

/* True when both have the same grid and the same zones in the same order,
 * with the same places, addresses and credentials. */
bool sameLayout(const Layout &a, const Layout &b);

/* Stands for a secret that was kept out of a file. Shorter than any SRT
 * passphrase (10..79), so it never works in its place. */
extern const char SECRET_PLACEHOLDER[];

/* The address with the password of its user information (srt://user:pw@...)
 * and every "passphrase=" value replaced by SECRET_PLACEHOLDER; the secrets
 * go to `secrets` in that order (the user information's first). */
QString hideUrlSecrets(const QString &url, QStringList &secrets);

/* The inverse of hideUrlSecrets: puts `secrets` back in place of the
 * placeholders. A user-information password counts only when it is the
 * placeholder (an older file may hold it in the clear). False, with `url`
 * unchanged, when the placeholders and the secrets do not match in number. */
bool restoreUrlSecrets(QString &url, const QStringList &secrets);

/* The address without the placeholders of secrets that could not be put
 * back (not in the store): a placeholder is never sent as a passphrase nor
 * kept as one; the user types the secret again. */
QString dropUrlPlaceholders(const QString &url);

/* The address as it may be shown or logged: the user information's password
 * and every passphrase value replaced by "***". */
QString maskUrlSecrets(const QString &url);

#endif
