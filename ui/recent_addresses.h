/* The addresses the address dialog offers again: the last 20 used, most
 * recent first, each with its user name.
 *
 * Secrets follow the program's one rule for stream secrets: the password
 * and the secrets inside the address (the user information's password, SRT
 * passphrases) go to the desktop's credential store, one entry per address,
 * and the settings file holds the address with a placeholder in their
 * place. Without a reachable store an address is kept without its secrets
 * and offered without them.
 *
 * Qt Core only. User interface thread (the store is waited for in a local
 * event loop).
 */
#ifndef SRTCLIENT_UI_RECENT_ADDRESSES_H
#define SRTCLIENT_UI_RECENT_ADDRESSES_H

#include <QList>
#include <QString>

struct RecentAddress
{
    /* With SECRET_PLACEHOLDER where a kept secret goes, until
     * restoreRecentSecrets put it back. */
    QString url;
    QString acct;
    QString pass;
    QString secretsId; /* the store entry's name; empty when none was kept */
};

#define RECENT_ADDRESSES_MAX 20

/* The list from the settings, without asking the store for anything. */
QList<RecentAddress> getRecentAddresses();

/* Puts the entry's secrets back from the store. False when there are none
 * to get (no store, entry gone): the placeholders are dropped and the
 * password is empty, so the address is used without them. */
bool restoreRecentSecrets(RecentAddress &entry);

/* Puts an address the user just used first. An entry that looks the same
 * in the list (the same address, secrets aside, and the same user name) is
 * folded into it, the newest secrets kept; the 21st goes, with its store
 * entry. */
void addRecentAddress(const QString &url, const QString &acct, const QString &pass);

/* The entry as the list shows it: secrets masked, the user name after it. */
QString recentAddressText(const RecentAddress &entry);

#endif
