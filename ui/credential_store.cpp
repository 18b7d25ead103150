#include "credential_store.h"

#include "layout_rule.h"
#include "layout_store.h"
#include "sys_log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <utility>

namespace {

/* A store that does not answer within this is taken as absent for the rest
 * of the session (a desktop without a keyring must still close at once). */
const int STORE_TIMEOUT_MS = 800;

/* Set once the store failed to answer or refused; later calls skip it. */
std::atomic<bool> s_storeDown{false};
/* Set once the store answered in this session; no probe is needed then. */
std::atomic<bool> s_storeAnswered{false};
/* A probe is under way (user interface thread). */
bool s_probing = false;
/* Callers waiting for the probe's answer (user interface thread). */
QList<QPair<QPointer<QObject>, std::function<void(bool)>>> s_waiting;
/* The user was told the store is down (user interface thread). */
bool s_noticeGiven = false;

QString storeService()
{
    QString app = QCoreApplication::applicationName();
    if (app.isEmpty())
        app = QStringLiteral("srtclient");
    const QString org = QCoreApplication::organizationName();
    return org.isEmpty() ? app : org + QLatin1Char('/') + app;
}

void markStoreDown(const char *caller, const QString &why, const char *consequence)
{
    s_storeDown = true;
    log_print(LOG_WARN, "%s, credential store not reachable (%s), %s\r\n", caller,
              why.toUtf8().constData(), consequence);
}

} // namespace

CredentialStore::CredentialStore(const char *caller, const char *consequence)
    : m_pCaller(caller), m_pConsequence(consequence)
{
}

bool CredentialStore::read(int index, QString &pass, const char *suffix)
{
    return readKey(key(index, suffix), pass);
}

bool CredentialStore::write(int index, const QString &pass, const char *suffix)
{
    return writeKey(key(index, suffix), pass);
}

void CredentialStore::remove(int index, const char *suffix)
{
    removeKey(key(index, suffix));
}

bool CredentialStore::readKey(const QString &name, QString &text)
{
    auto *job = new QKeychain::ReadPasswordJob(storeService());
    job->setKey(name);
    return run(job, &text);
}

bool CredentialStore::writeKey(const QString &name, const QString &text)
{
    auto *job = new QKeychain::WritePasswordJob(storeService());
    job->setKey(name);
    job->setTextData(text);
    return run(job, nullptr);
}

void CredentialStore::removeKey(const QString &name)
{
    auto *job = new QKeychain::DeletePasswordJob(storeService());
    job->setKey(name);
    run(job, nullptr);
}

QString CredentialStore::key(int index, const char *suffix)
{
    return QStringLiteral("layout zone %1").arg(index) + QLatin1String(suffix);
}

void CredentialStore::unavailable(const QString &why)
{
    m_bAvailable = false;
    markStoreDown(m_pCaller, why, m_pConsequence);
}

/* Runs the job to its end in a local event loop; the job deletes
 * itself, also when it answers only after the time-out. */
bool CredentialStore::run(QKeychain::Job *job, QString *text)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false); /* never the plain settings file */
    if (!m_bAvailable || s_storeDown || !QCoreApplication::instance()) {
        if (m_bAvailable)
            unavailable(s_storeDown ? QStringLiteral("did not answer before")
                                    : QStringLiteral("no application object"));
        delete job;
        return false;
    }

    QEventLoop loop;
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString message;
    QObject guard; /* declared last: dropped first, with both connections */
    QObject::connect(job, &QKeychain::Job::finished, &guard, [&](QKeychain::Job *j) {
        done = true;
        error = j->error();
        message = j->errorString();
        if (auto *r = qobject_cast<QKeychain::ReadPasswordJob *>(j); r && text)
            *text = r->textData();
        loop.quit();
    });
    QTimer::singleShot(STORE_TIMEOUT_MS, &guard, [&loop] { loop.quit(); });
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!done) {
        unavailable(QStringLiteral("no answer"));
        return false;
    }
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound)
        s_storeAnswered = true;
    if (error == QKeychain::NoError)
        return true;
    if (error != QKeychain::EntryNotFound)
        unavailable(message);
    return false;
}

bool credentialStoreDown()
{
    return s_storeDown;
}

namespace {

/* Hands the store's state to everyone waiting for it. */
void storeKnown()
{
    const auto waiting = std::exchange(s_waiting, {});
    for (const auto &w : waiting)
        if (w.first)
            w.second(s_storeDown);
}

/* Asks the store, without waiting, whether it answers at all. */
void startStoreProbe()
{
    if (s_storeDown || s_storeAnswered || s_probing || !QCoreApplication::instance())
        return;
    s_probing = true;
    /* An entry never written: a store that answers says "not found", and a
     * locked one has nothing to unlock for it, so no prompt comes up. */
    auto *job = new QKeychain::ReadPasswordJob(storeService());
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QStringLiteral("store probe"));
    /* Whichever comes first, the answer or the time-out, decides; the
     * guard's deletion drops the other. */
    auto *guard = new QObject;
    auto decide = [guard](bool answered, const QString &why) {
        if (!s_probing)
            return;
        s_probing = false;
        if (answered)
            s_storeAnswered = true;
        else
            markStoreDown("probeCredentialStore", why, "secrets are kept only while the program runs");
        guard->deleteLater();
        storeKnown();
    };
    QObject::connect(job, &QKeychain::Job::finished, guard, [decide](QKeychain::Job *j) {
        const QKeychain::Error error = j->error();
        decide(error == QKeychain::NoError || error == QKeychain::EntryNotFound, j->errorString());
    });
    QTimer::singleShot(STORE_TIMEOUT_MS, guard, [decide] { decide(false, QStringLiteral("no answer")); });
    job->start();
}

} // namespace

void probeCredentialStore(const QString &url, const QString &pass)
{
    QStringList secrets;
    hideUrlSecrets(url, secrets);
    if (pass.isEmpty() && secrets.isEmpty())
        return;
    startStoreProbe();
}

void whenCredentialStoreKnown(QObject *context, const std::function<void(bool down)> &known)
{
    if (s_storeDown || s_storeAnswered) {
        known(s_storeDown);
        return;
    }
    s_waiting.append({QPointer<QObject>(context), known});
    startStoreProbe();
    /* No application object: nothing will ever answer. */
    if (!s_probing)
        storeKnown();
}

bool takeCredentialStoreNotice()
{
    if (!s_storeDown || s_noticeGiven)
        return false;
    s_noticeGiven = true;
    return true;
}
