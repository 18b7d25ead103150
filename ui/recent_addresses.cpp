/*
 * Keeps the address list as an array in the settings and an entry's secrets as one JSON array in
 * the credential store, linked by a random id. Adding an address takes its secrets out, stores
 * them, then rewrites the whole list with the new entry in front. Reading the list needs only the
 * settings; secrets are fetched later, for one entry at a time.
 */
#include "recent_addresses.h"

#include "credential_store.h"
#include "layout_rule.h"
#include "utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStringList>
#include <QUuid>

namespace {

const char KEY_RECENT[] = "recentAddresses";
const char KEY_URL[] = "url";
const char KEY_ACCT[] = "acct";
const char KEY_SECRETS[] = "secretsId";
const char STORE_KEY[] = "recent address %1";

QString storeKey(const QString &id)
{
    return QString::fromLatin1(STORE_KEY).arg(id);
}

void writeList(const QList<RecentAddress> &list)
{
    QSettings settings;
    restrictSettingsFile(settings);
    // Clears the old array first: a shorter list would leave stale keys behind, and an entry
    // without a user name would inherit the one saved at its index.
    settings.remove(QLatin1String(KEY_RECENT));
    settings.beginWriteArray(QLatin1String(KEY_RECENT));
    for (int i = 0; i < list.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QLatin1String(KEY_URL), list.at(i).url);
        if (!list.at(i).acct.isEmpty())
            settings.setValue(QLatin1String(KEY_ACCT), list.at(i).acct);
        if (!list.at(i).secretsId.isEmpty())
            settings.setValue(QLatin1String(KEY_SECRETS), list.at(i).secretsId);
    }
    settings.endArray();
    restrictSettingsFile(settings);
}

} // namespace

QList<RecentAddress> getRecentAddresses()
{
    QSettings settings;
    QList<RecentAddress> list;
    const int count = settings.beginReadArray(QLatin1String(KEY_RECENT));
    // The limit counts accepted entries, so blank ones in a hand-edited file take no place.
    for (int i = 0; i < count && list.size() < RECENT_ADDRESSES_MAX; ++i) {
        settings.setArrayIndex(i);
        RecentAddress entry;
        entry.url = settings.value(QLatin1String(KEY_URL)).toString().trimmed();
        entry.acct = settings.value(QLatin1String(KEY_ACCT)).toString();
        entry.secretsId = settings.value(QLatin1String(KEY_SECRETS)).toString();
        if (!entry.url.isEmpty())
            list.append(entry);
    }
    settings.endArray();
    return list;
}

bool restoreRecentSecrets(RecentAddress &entry)
{
    QStringList secrets;
    if (!entry.secretsId.isEmpty()) {
        CredentialStore store(__FUNCTION__, "the address is offered without its secrets");
        QString text;
        if (store.readKey(storeKey(entry.secretsId), text)) {
            for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
                secrets << v.toString();
        }
    }
    QString url = entry.url;
    // Slot 0 is the password and the rest belong to the address: ["pw", "a"] puts "a" into the
    // address and "pw" into pass. Working on a copy keeps a failed attempt out of entry.url.
    if (!secrets.isEmpty() && restoreUrlSecrets(url, secrets.mid(1))) {
        entry.url = url;
        entry.pass = secrets.first();
        return true;
    }
    entry.url = dropUrlPlaceholders(entry.url);
    entry.pass.clear();
    return false;
}

void addRecentAddress(const QString &url, const QString &acct, const QString &pass)
{
    if (url.trimmed().isEmpty())
        return;
    CredentialStore store(__FUNCTION__, "the address is kept without its secrets");
    RecentAddress entry;
    entry.acct = acct;
    QStringList secrets;
    entry.url = hideUrlSecrets(url.trimmed(), secrets);
    if (!pass.isEmpty() || !secrets.isEmpty()) {
        // The password takes slot 0 even when empty, so that the address's secrets always start at
        // slot 1.
        secrets.prepend(pass);
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(secrets)).toJson(QJsonDocument::Compact));
        if (store.writeKey(storeKey(id), text))
            entry.secretsId = id;
    }
    if (entry.secretsId.isEmpty())
        entry.url = dropUrlPlaceholders(entry.url);

    QList<RecentAddress> list{entry};
    QStringList gone;
    // With 20 old entries and no match, the new one and the first 19 fill the list and the last is
    // dropped; a match frees its own place, so the other 19 stay.
    for (const RecentAddress &old : getRecentAddresses()) {
        const bool same = old.url == entry.url && old.acct == entry.acct;
        if (same || list.size() >= RECENT_ADDRESSES_MAX) {
            if (!old.secretsId.isEmpty())
                gone << old.secretsId;
            continue;
        }
        list.append(old);
    }
    // Written before the removals, so a stop in between leaves an unused store entry, not a listed
    // address whose secrets are gone.
    writeList(list);
    /* A secret nobody will be offered again should not stay in the store. */
    for (const QString &id : gone)
        store.removeKey(storeKey(id));
}

QString recentAddressText(const RecentAddress &entry)
{
    const QString shown = maskUrlSecrets(entry.url);
    return entry.acct.isEmpty() ? shown : QStringLiteral("%1  (%2)").arg(shown, entry.acct);
}
