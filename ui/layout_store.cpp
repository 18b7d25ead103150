#include "layout_store.h"

#include "sys_log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <qt6keychain/keychain.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char KEY_ROWS[] = "layout_Rows";
const char KEY_COLS[] = "layout_Cols";
const char KEY_ZONES[] = "zones";
const char KEY_LEFT[] = "left";
const char KEY_RIGHT[] = "right";
const char KEY_TOP[] = "top";
const char KEY_BOTTOM[] = "bottom";
const char KEY_URL[] = "url";
const char KEY_ACCT[] = "acct";
const char KEY_PASS[] = "pass";
/* Set on an entry whose password went to the credential store. Entries
 * without it never touch the store, so a layout without passwords costs no
 * store round trip and raises no warning on a desktop without a store. */
const char KEY_PASS_STORED[] = "passStored";
/* Set on an entry whose address had SRT passphrases, which went to the
 * credential store; the saved address holds PHRASE_PLACEHOLDER instead. */
const char KEY_PHRASE_STORED[] = "passphraseStored";
/* Shorter than any passphrase libsrt accepts (10..79), so it can never be
 * mistaken for a real one that still works. */
const char PHRASE_PLACEHOLDER[] = "********";
/* Store entry of a zone's passphrases, next to its password's. */
const char PHRASE_KEY_SUFFIX[] = " passphrase";

/* Long enough for the user to answer an unlock prompt of the store. */
const int STORE_TIMEOUT_MS = 20000;

/* Layout files are refused beyond this grid size. */
const int FILE_MAX_GRID = 63;

/* The largest wall the program makes is 64 x 64 single-cell zones. A hand-
 * edited array count beyond that would only make start-up loop and run out
 * of memory, so the saved layout is read up to this many zones. */
const int SAVED_MAX_ZONES = 64 * 64;

/* The credential store as seen by one getLayout / saveLayout call. After
 * the first failure to reach it (no service, locked and refused, no answer)
 * it is left alone for the rest of the call, and the failure is logged once. */
class CredentialStore
{
public:
    CredentialStore(const char *caller, const char *consequence)
        : m_pCaller(caller), m_pConsequence(consequence)
    {
    }

    /* true with `pass` set when the store holds a password for the zone. */
    bool read(int index, QString &pass, const char *suffix = "")
    {
        auto *job = new QKeychain::ReadPasswordJob(service());
        job->setKey(key(index) + QLatin1String(suffix));
        return run(job, &pass);
    }

    /* true when the store took the password. */
    bool write(int index, const QString &pass, const char *suffix = "")
    {
        auto *job = new QKeychain::WritePasswordJob(service());
        job->setKey(key(index) + QLatin1String(suffix));
        job->setTextData(pass);
        return run(job, nullptr);
    }

    void remove(int index, const char *suffix = "")
    {
        auto *job = new QKeychain::DeletePasswordJob(service());
        job->setKey(key(index) + QLatin1String(suffix));
        run(job, nullptr);
    }

private:
    static QString service()
    {
        QString app = QCoreApplication::applicationName();
        if (app.isEmpty())
            app = QStringLiteral("srtclient");
        const QString org = QCoreApplication::organizationName();
        return org.isEmpty() ? app : org + QLatin1Char('/') + app;
    }

    static QString key(int index)
    {
        return QStringLiteral("layout zone %1").arg(index);
    }

    void unavailable(const QString &why)
    {
        m_bAvailable = false;
        log_print(LOG_WARN, "%s, credential store not reachable (%s), %s\r\n", m_pCaller,
                  why.toUtf8().constData(), m_pConsequence);
    }

    /* Runs the job to its end in a local event loop; the job deletes
     * itself, also when it answers only after the time-out. */
    bool run(QKeychain::Job *job, QString *text)
    {
        job->setAutoDelete(true);
        job->setInsecureFallback(false); /* never the plain settings file */
        if (!m_bAvailable || !QCoreApplication::instance()) {
            if (m_bAvailable)
                unavailable(QStringLiteral("no application object"));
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
        if (error == QKeychain::NoError)
            return true;
        if (error != QKeychain::EntryNotFound)
            unavailable(message);
        return false;
    }

    const char *m_pCaller;
    const char *m_pConsequence;
    bool m_bAvailable = true;
};

/* Decimal attribute; missing, non-numeric or beyond 32 bits reads as 0. */
int32_t attributeInt(const QXmlStreamAttributes &attrs, const char *name)
{
    bool ok = false;
    const int32_t value = attrs.value(QLatin1String(name)).toInt(&ok, 10);
    return ok ? value : 0;
}

const QRegularExpression &phrasePattern()
{
    /* The SRT client's rule: the value runs to the next '&' or the end. */
    static const QRegularExpression re(QStringLiteral("passphrase=([^&]*)"));
    return re;
}

/* The address with every passphrase value replaced by the placeholder;
 * the values, in order, go to `values`. */
QString hidePassphrases(const QString &url, QStringList &values)
{
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = phrasePattern().globalMatch(url);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        values << m.captured(1);
        out += url.mid(last, m.capturedStart(1) - last) + QLatin1String(PHRASE_PLACEHOLDER);
        last = m.capturedEnd(1);
    }
    return out + url.mid(last);
}

/* The inverse of hidePassphrases; false (url unchanged) when the address
 * does not hold one placeholder per value. */
bool restorePassphrases(QString &url, const QStringList &values)
{
    QString out;
    qsizetype last = 0;
    int i = 0;
    QRegularExpressionMatchIterator it = phrasePattern().globalMatch(url);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (i >= values.size() || m.captured(1) != QLatin1String(PHRASE_PLACEHOLDER))
            return false;
        out += url.mid(last, m.capturedStart(1) - last) + values.at(i++);
        last = m.capturedEnd(1);
    }
    if (i != values.size())
        return false;
    url = out + url.mid(last);
    return true;
}

QString phrasesToText(const QStringList &values)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

QStringList phrasesFromText(const QString &text)
{
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
        out << v.toString();
    return out;
}

} // namespace

void getLayout(Layout &layout)
{
    QSettings settings;
    layout.rows = settings.value(QLatin1String(KEY_ROWS), 0).toInt();
    layout.cols = settings.value(QLatin1String(KEY_COLS), 0).toInt();

    CredentialStore store(__FUNCTION__, "zone passwords fall back to the settings entries");
    int count = settings.beginReadArray(QLatin1String(KEY_ZONES));
    if (count > SAVED_MAX_ZONES) {
        log_print(LOG_WARN, "%s, saved layout claims %d zones, reading the first %d\r\n",
                  __FUNCTION__, count, SAVED_MAX_ZONES);
        count = SAVED_MAX_ZONES;
    }
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        LayoutZone zone;
        zone.left = settings.value(QLatin1String(KEY_LEFT), 0).toInt();
        zone.right = settings.value(QLatin1String(KEY_RIGHT), 0).toInt();
        zone.top = settings.value(QLatin1String(KEY_TOP), 0).toInt();
        zone.bottom = settings.value(QLatin1String(KEY_BOTTOM), 0).toInt();
        zone.url = settings.value(QLatin1String(KEY_URL)).toString();
        zone.acct = settings.value(QLatin1String(KEY_ACCT)).toString();
        const bool inStore = settings.value(QLatin1String(KEY_PASS_STORED), 0).toInt() != 0;
        if (!inStore || !store.read(i, zone.pass))
            zone.pass = settings.value(QLatin1String(KEY_PASS)).toString();
        QString phrases;
        if (settings.value(QLatin1String(KEY_PHRASE_STORED), 0).toInt() != 0
            && (!store.read(i, phrases, PHRASE_KEY_SUFFIX)
                || !restorePassphrases(zone.url, phrasesFromText(phrases))))
            log_print(LOG_WARN, "%s, passphrase of zone %d not restored\r\n", __FUNCTION__, i);
        layout.zones.append(zone);
    }
    settings.endArray();
}

void saveLayout(const Layout &layout)
{
    QSettings settings;

    /* Which store entries the previous layout left behind. */
    QList<int> oldStored, oldPhrases;
    const int oldCount = settings.beginReadArray(QLatin1String(KEY_ZONES));
    for (int i = 0; i < oldCount; ++i) {
        settings.setArrayIndex(i);
        if (settings.value(QLatin1String(KEY_PASS_STORED), 0).toInt() != 0)
            oldStored.append(i);
        if (settings.value(QLatin1String(KEY_PHRASE_STORED), 0).toInt() != 0)
            oldPhrases.append(i);
    }
    settings.endArray();

    /* Rewritten from scratch: no entry of a longer layout and no clear-text
     * "pass" from an older file survive. */
    settings.remove(QLatin1String(KEY_ZONES));
    settings.setValue(QLatin1String(KEY_ROWS), layout.rows);
    settings.setValue(QLatin1String(KEY_COLS), layout.cols);

    CredentialStore store(__FUNCTION__, "zone passwords are not saved");
    QList<bool> newPhrases; /* per zone: its passphrases are in the store */
    settings.beginWriteArray(QLatin1String(KEY_ZONES));
    for (int i = 0; i < layout.zones.size(); ++i) {
        const LayoutZone &zone = layout.zones.at(i);
        settings.setArrayIndex(i);
        settings.setValue(QLatin1String(KEY_LEFT), zone.left);
        settings.setValue(QLatin1String(KEY_RIGHT), zone.right);
        settings.setValue(QLatin1String(KEY_TOP), zone.top);
        settings.setValue(QLatin1String(KEY_BOTTOM), zone.bottom);
        /* The placeholder is written even when the store is out of reach:
         * a passphrase is never put into the settings file. */
        QStringList phrases;
        settings.setValue(QLatin1String(KEY_URL), hidePassphrases(zone.url, phrases));
        settings.setValue(QLatin1String(KEY_ACCT), zone.acct);
        if (!zone.pass.isEmpty() && store.write(i, zone.pass))
            settings.setValue(QLatin1String(KEY_PASS_STORED), 1);
        if (!phrases.isEmpty() && store.write(i, phrasesToText(phrases), PHRASE_KEY_SUFFIX))
            settings.setValue(QLatin1String(KEY_PHRASE_STORED), 1);
        else
            phrases.clear();
        newPhrases.append(!phrases.isEmpty());
    }
    settings.endArray();

    /* A secret nobody will read again should not stay in the store. */
    for (int i : oldStored) {
        if (i >= layout.zones.size() || layout.zones.at(i).pass.isEmpty())
            store.remove(i);
    }
    for (int i : oldPhrases) {
        if (i >= newPhrases.size() || !newPhrases.at(i))
            store.remove(i, PHRASE_KEY_SUFFIX);
    }
}

LayoutFileResult saveLayoutFile(const QString &path, const Layout &layout)
{
    /* Created owner-only from the start; an existing file is truncated first
     * and narrowed before any password is written into it. */
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_print(LOG_ERR, "%s, open %s failed\r\n", __FUNCTION__, native.constData());
        return LAYOUT_FILE_SAVE_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);

    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return LAYOUT_FILE_SAVE_FAILED;
    }

    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Layout"));
    writer.writeAttribute(QStringLiteral("rows"), QString::number(layout.rows));
    writer.writeAttribute(QStringLiteral("cols"), QString::number(layout.cols));
    for (const LayoutZone &zone : layout.zones) {
        writer.writeStartElement(QStringLiteral("zone"));
        writer.writeAttribute(QStringLiteral("left"), QString::number(zone.left));
        writer.writeAttribute(QStringLiteral("right"), QString::number(zone.right));
        writer.writeAttribute(QStringLiteral("top"), QString::number(zone.top));
        writer.writeAttribute(QStringLiteral("bottom"), QString::number(zone.bottom));
        writer.writeAttribute(QStringLiteral("url"), zone.url);
        writer.writeAttribute(QStringLiteral("acct"), zone.acct);
        writer.writeAttribute(QStringLiteral("pass"), zone.pass);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();

    /* A full disk must not pass for a saved layout. */
    const bool ok = !writer.hasError() && file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    if (!ok) {
        log_print(LOG_ERR, "%s, write %s failed\r\n", __FUNCTION__, native.constData());
        return LAYOUT_FILE_SAVE_FAILED;
    }
    return LAYOUT_FILE_OK;
}

LayoutFileResult loadLayoutFile(const QString &path, Layout &layout)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return LAYOUT_FILE_LOAD_FAILED;

    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement())
        return LAYOUT_FILE_LOAD_FAILED;
    if (reader.name() != QLatin1String("Layout"))
        return LAYOUT_FILE_INVALID_FORMAT;

    const int32_t rows = attributeInt(reader.attributes(), "rows");
    const int32_t cols = attributeInt(reader.attributes(), "cols");
    if (rows < 0 || rows > FILE_MAX_GRID || cols < 0 || cols > FILE_MAX_GRID)
        return LAYOUT_FILE_INVALID_FORMAT;
    layout.rows = rows;
    layout.cols = cols;

    /* Stops at the end of "Layout" or at the first XML error. */
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("zone")) {
            const QXmlStreamAttributes attrs = reader.attributes();
            LayoutZone zone;
            zone.left = attributeInt(attrs, "left");
            zone.right = attributeInt(attrs, "right");
            zone.top = attributeInt(attrs, "top");
            zone.bottom = attributeInt(attrs, "bottom");
            if (zone.left >= 0 && zone.left <= zone.right && zone.right < cols && zone.top >= 0
                && zone.top <= zone.bottom && zone.bottom < rows) {
                zone.url = attrs.value(QLatin1String("url")).toString();
                zone.acct = attrs.value(QLatin1String("acct")).toString();
                zone.pass = attrs.value(QLatin1String("pass")).toString();
                layout.zones.append(zone);
            }
        }
        reader.skipCurrentElement();
    }
    return LAYOUT_FILE_OK;
}

QString layoutFileMessage(LayoutFileResult result)
{
    static const char *const messages[] = {
        nullptr,
        QT_TRANSLATE_NOOP("SrtClient", "Save layout file failed!"),
        QT_TRANSLATE_NOOP("SrtClient", "Load layout file failed!"),
        QT_TRANSLATE_NOOP("SrtClient", "Invalid file format!"),
    };
    const int i = static_cast<int>(result);
    if (i <= 0 || i >= static_cast<int>(sizeof(messages) / sizeof(messages[0])))
        return QString();
    return QCoreApplication::translate("SrtClient", messages[i]);
}
