/* The desktop's credential store (the keyring, through QtKeychain) as the
 * program uses it for every secret it keeps between runs: zone passwords,
 * the secrets inside stream addresses, recent addresses. Entries live under
 * the application's service name; nothing ever falls back to the plain
 * settings file.
 *
 * A store that does not answer within 0.8 s, or refuses, is taken as absent
 * for the rest of the session (a desktop without a keyring must still open
 * and close at once); the failure is logged once per CredentialStore. The
 * session's view of the store (credentialStoreDown, the probe and its
 * waiters) is declared in layout_store.h and kept here.
 * User interface thread only (each call waits in a local event loop).
 */
#ifndef SRTCLIENT_UI_CREDENTIAL_STORE_H
#define SRTCLIENT_UI_CREDENTIAL_STORE_H

#include <QString>

namespace QKeychain {
class Job;
}

/* The store as seen by one caller's piece of work (a save, a load): after
 * its first failure it is left alone for the rest of that work. */
class CredentialStore
{
public:
    /* `caller` and `consequence` go into the one warning a failure logs. */
    CredentialStore(const char *caller, const char *consequence);

    /* true with `pass` set when the store holds a password for the zone. */
    bool read(int index, QString &pass, const char *suffix = "");
    /* true when the store took the password. */
    bool write(int index, const QString &pass, const char *suffix = "");
    void remove(int index, const char *suffix = "");

    /* The same under a key of the caller's. */
    bool readKey(const QString &name, QString &text);
    bool writeKey(const QString &name, const QString &text);
    void removeKey(const QString &name);

    /* The entry of a zone of the saved layout. */
    static QString key(int index, const char *suffix = "");

private:
    void unavailable(const QString &why);
    /* Runs the job to its end; true when it succeeded. */
    bool run(QKeychain::Job *job, QString *text);

    const char *m_pCaller;
    const char *m_pConsequence;
    bool m_bAvailable = true;
};

#endif
