#include "layout_store.h"

#include "credential_store.h"
#include "layout_rule.h"
#include "sys_log.h"
#include "utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char KEY_ROWS[] = "layout_Rows";
const char KEY_COLS[] = "layout_Cols";
const char KEY_ZONES[] = "zones";
/* A zone's edges, under the same names in the settings and in layout files,
 * in the order both write them. */
const struct
{
    const char *key;
    int32_t LayoutZone::*field;
} ZONE_EDGES[] = {
    {"left", &LayoutZone::left},
    {"right", &LayoutZone::right},
    {"top", &LayoutZone::top},
    {"bottom", &LayoutZone::bottom},
};
const char KEY_URL[] = "url";
const char KEY_ACCT[] = "acct";
const char KEY_PASS[] = "pass";
const char KEY_NAME[] = "name"; /* absent in layouts saved before zones had names */
/* Set on an entry whose password went to the credential store. Entries
 * without it never touch the store, so a layout without passwords costs no
 * store round trip and raises no warning on a desktop without a store. */
const char KEY_PASS_STORED[] = "passStored";
/* Set on an entry whose address had secrets (the user information's
 * password, SRT passphrases), which went to the credential store; the saved
 * address holds SECRET_PLACEHOLDER in their place. */
const char KEY_PHRASE_STORED[] = "passphraseStored";
/* Store entry of a zone's address secrets, next to its password's. */
const char PHRASE_KEY_SUFFIX[] = " passphrase";
/* Store entries a save could not drop (the store did not answer then),
 * dropped by the next save that reaches it unless that one wrote them anew.
 * Top level, beside the zones, which every save rewrites. */
const char KEY_STORE_LEFTOVERS[] = "layout_StoreLeftovers";

/* A layout file of LAYOUT_MAX_ZONES zones with the longest texts stays far
 * below this; anything larger is refused before it is parsed. */
const qint64 FILE_MAX_BYTES = 16 * 1024 * 1024;

/* Decimal attribute; missing, non-numeric or beyond 32 bits reads as 0. */
int32_t attributeInt(const QXmlStreamAttributes &attrs, const char *name)
{
    bool ok = false;
    const int32_t value = attrs.value(QLatin1String(name)).toInt(&ok, 10);
    return ok ? value : 0;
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

bool getLayout(Layout &layout, QString *problem)
{
    QSettings settings;
    Layout stored;
    stored.rows = settings.value(QLatin1String(KEY_ROWS), 0).toInt();
    stored.cols = settings.value(QLatin1String(KEY_COLS), 0).toInt();

    /* The grid and the zones' places first, without the credential store:
     * a hand-edited count or overlapping zones are refused before any
     * secret is fetched for them. */
    const int count = settings.beginReadArray(QLatin1String(KEY_ZONES));
    QString why;
    if (count > LAYOUT_MAX_ZONES) {
        why = QCoreApplication::translate("Layout", "More than %1 zones.").arg(LAYOUT_MAX_ZONES);
    } else {
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            LayoutZone zone;
            for (const auto &edge : ZONE_EDGES)
                zone.*edge.field = settings.value(QLatin1String(edge.key), 0).toInt();
            zone.url = settings.value(QLatin1String(KEY_URL)).toString();
            zone.acct = settings.value(QLatin1String(KEY_ACCT)).toString();
            zone.name = settings.value(QLatin1String(KEY_NAME)).toString();
            stored.zones.append(zone);
        }
        /* No zones is no layout: the wall keeps its own. */
        if (!stored.zones.isEmpty())
            why = layoutProblem(stored);
    }

    if (why.isEmpty()) {
        CredentialStore store(__FUNCTION__, "zone passwords fall back to the settings entries");
        for (int i = 0; i < stored.zones.size(); ++i) {
            settings.setArrayIndex(i);
            LayoutZone &zone = stored.zones[i];
            const bool inStore = settings.value(QLatin1String(KEY_PASS_STORED), 0).toInt() != 0;
            if (!inStore || !store.read(i, zone.pass))
                zone.pass = settings.value(QLatin1String(KEY_PASS)).toString();
            QString phrases;
            const bool hidden = settings.value(QLatin1String(KEY_PHRASE_STORED), 0).toInt() != 0;
            if (!hidden || !store.read(i, phrases, PHRASE_KEY_SUFFIX)
                || !restoreUrlSecrets(zone.url, phrasesFromText(phrases))) {
                if (hidden)
                    log_print(LOG_WARN, "%s, address secrets of zone %d not restored\r\n",
                              __FUNCTION__, i);
                zone.url = dropUrlPlaceholders(zone.url);
            }
        }
        if (!stored.zones.isEmpty())
            why = layoutProblem(stored);
    }
    settings.endArray();

    if (!why.isEmpty()) {
        log_print(LOG_WARN, "%s, saved layout refused: %s\r\n", __FUNCTION__,
                  why.toUtf8().constData());
        if (problem)
            *problem = why;
        return false;
    }
    layout.rows = stored.rows;
    layout.cols = stored.cols;
    layout.zones += stored.zones;
    return true;
}

namespace {

/* A secret nobody will read again should not stay in the store: `unread`
 * (the old layout's entries) and those an earlier save could not drop go,
 * apart from the entries this save wrote anew. What the store cannot drop
 * now is kept in the settings for the next save. */
void dropUnreadSecrets(QSettings &settings, CredentialStore &store, QStringList unread,
                       const QSet<QString> &written)
{
    unread += settings.value(QLatin1String(KEY_STORE_LEFTOVERS)).toStringList();
    unread.removeDuplicates();
    unread.removeIf([&written](const QString &key) { return written.contains(key); });
    for (const QString &key : unread)
        store.removeKey(key);
    if (credentialStoreDown() && !unread.isEmpty())
        settings.setValue(QLatin1String(KEY_STORE_LEFTOVERS), unread);
    else
        settings.remove(QLatin1String(KEY_STORE_LEFTOVERS));
}

} // namespace

void saveLayout(const Layout &layout)
{
    QSettings settings;
    restrictSettingsFile(settings);

    /* Which store entries the previous layout left behind. */
    QList<int> oldStored, oldPhrases;
    const int oldCount = qMin(settings.beginReadArray(QLatin1String(KEY_ZONES)), LAYOUT_MAX_ZONES);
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
    QSet<QString> written; /* store entries this save wrote */
    settings.beginWriteArray(QLatin1String(KEY_ZONES));
    for (int i = 0; i < layout.zones.size(); ++i) {
        const LayoutZone &zone = layout.zones.at(i);
        settings.setArrayIndex(i);
        for (const auto &edge : ZONE_EDGES)
            settings.setValue(QLatin1String(edge.key), zone.*edge.field);
        /* An address secret is never put into the settings file: the
         * placeholder stands in for it while the store holds it, and
         * without the store it is left out. */
        QStringList phrases;
        const QString hidden = hideUrlSecrets(zone.url, phrases);
        settings.setValue(QLatin1String(KEY_ACCT), zone.acct);
        if (!zone.name.isEmpty())
            settings.setValue(QLatin1String(KEY_NAME), zone.name);
        if (!zone.pass.isEmpty() && store.write(i, zone.pass)) {
            settings.setValue(QLatin1String(KEY_PASS_STORED), 1);
            written.insert(CredentialStore::key(i));
        }
        if (!phrases.isEmpty() && store.write(i, phrasesToText(phrases), PHRASE_KEY_SUFFIX)) {
            settings.setValue(QLatin1String(KEY_PHRASE_STORED), 1);
            settings.setValue(QLatin1String(KEY_URL), hidden);
            written.insert(CredentialStore::key(i, PHRASE_KEY_SUFFIX));
        } else {
            settings.setValue(QLatin1String(KEY_URL), dropUrlPlaceholders(hidden));
        }
    }
    settings.endArray();

    QStringList unread;
    for (int i : oldStored)
        unread << CredentialStore::key(i);
    for (int i : oldPhrases)
        unread << CredentialStore::key(i, PHRASE_KEY_SUFFIX);
    dropUnreadSecrets(settings, store, unread, written);
    restrictSettingsFile(settings);
}

/* ---- layout files ---- */

namespace {

const char FILE_SECRETS_ATTR[] = "secrets";
const char FILE_SECRETS_KEY[] = "layout file %1";

QString fileSecretsKey(const QString &id)
{
    return QString::fromLatin1(FILE_SECRETS_KEY).arg(id);
}

/* The secrets of one zone in a layout file: its password, then the secrets
 * of its address (hideUrlSecrets' order). */
QJsonArray zoneSecrets(const LayoutZone &zone, QString &url)
{
    QStringList secrets;
    url = hideUrlSecrets(zone.url, secrets);
    if (zone.pass.isEmpty() && secrets.isEmpty())
        return QJsonArray();
    secrets.prepend(zone.pass);
    return QJsonArray::fromStringList(secrets);
}

QString fileNote()
{
    return QStringLiteral(
        " Passwords and passphrases are not written into this file: \"%1\" stands for each.\n"
        "     They are kept in the desktop keyring of the user who exported it and come\n"
        "     back when the same user imports this file; anyone else enters them again. ")
        .arg(QLatin1String(SECRET_PLACEHOLDER));
}

/* Puts the secrets of an exported file back from the credential store.
 * Returns the number of zones whose secrets were not found; their password
 * is left empty and their address keeps the placeholders. */
int restoreFileSecrets(Layout &layout, const QString &id)
{
    auto hasPlaceholder = [](const LayoutZone &z) {
        return z.pass == QLatin1String(SECRET_PLACEHOLDER)
               || z.url.contains(QLatin1String(SECRET_PLACEHOLDER));
    };
    int wanted = 0;
    for (const LayoutZone &z : layout.zones)
        wanted += hasPlaceholder(z) ? 1 : 0;
    if (wanted == 0)
        return 0;

    QJsonObject all;
    if (!id.isEmpty()) {
        CredentialStore store("loadLayoutFile", "passwords of the file are not restored");
        QString text;
        if (store.readKey(fileSecretsKey(id), text))
            all = QJsonDocument::fromJson(text.toUtf8()).object();
    }
    int missing = 0;
    for (int i = 0; i < layout.zones.size(); ++i) {
        LayoutZone &zone = layout.zones[i];
        if (!hasPlaceholder(zone))
            continue;
        QStringList secrets;
        for (const QJsonValue &v : all.value(QString::number(i)).toArray())
            secrets << v.toString();
        QString url = zone.url;
        if (!secrets.isEmpty() && restoreUrlSecrets(url, secrets.mid(1))) {
            zone.url = url;
            zone.pass = secrets.at(0);
            continue;
        }
        ++missing;
        if (zone.pass == QLatin1String(SECRET_PLACEHOLDER))
            zone.pass.clear();
    }
    return missing;
}

/* The secrets id a layout file at `path` names on its root; empty when
 * there is no such file, or it is no layout file, or names none. Reads up
 * to the root element only. */
QString fileSecretsId(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > FILE_MAX_BYTES)
        return QString();
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return QString();
        if (token == QXmlStreamReader::StartElement)
            return reader.name() == QLatin1String("Layout")
                       ? reader.attributes().value(QLatin1String(FILE_SECRETS_ATTR)).toString()
                       : QString();
    }
    return QString();
}

/* Writes the file's XML: `urls` are the zones' addresses with their
 * secrets replaced, `id` the store entry of those secrets (empty: none).
 * False when anything could not be written. */
bool writeLayoutXml(QFile &file, const Layout &layout, const QList<QString> &urls,
                    bool hasSecrets, const QString &id)
{
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    if (hasSecrets)
        writer.writeComment(fileNote());
    writer.writeStartElement(QStringLiteral("Layout"));
    writer.writeAttribute(QStringLiteral("rows"), QString::number(layout.rows));
    writer.writeAttribute(QStringLiteral("cols"), QString::number(layout.cols));
    if (!id.isEmpty())
        writer.writeAttribute(QLatin1String(FILE_SECRETS_ATTR), id);
    for (int i = 0; i < layout.zones.size(); ++i) {
        const LayoutZone &zone = layout.zones.at(i);
        writer.writeStartElement(QStringLiteral("zone"));
        for (const auto &edge : ZONE_EDGES)
            writer.writeAttribute(QLatin1String(edge.key), QString::number(zone.*edge.field));
        writer.writeAttribute(QStringLiteral("url"), urls.at(i));
        writer.writeAttribute(QStringLiteral("acct"), zone.acct);
        writer.writeAttribute(QStringLiteral("pass"), zone.pass.isEmpty()
                                                          ? QString()
                                                          : QLatin1String(SECRET_PLACEHOLDER));
        if (!zone.name.isEmpty())
            writer.writeAttribute(QStringLiteral("name"), zone.name);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    /* A full disk must not pass for a saved layout. */
    return !writer.hasError() && file.flush() && file.error() == QFileDevice::NoError;
}

/* Opens `path` for the export: created owner-only from the start; an
 * existing file is truncated first and narrowed before anything is written
 * into it. */
bool openExportFile(const QString &path, QFile &file)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QString withDetail(LayoutFileResult result, const QString &detail)
{
    const QString head = layoutFileMessage(result);
    return detail.isEmpty() ? head : head + QLatin1Char('\n') + detail;
}

/* Why a layout file is refused: the result and the detail shown under its
 * message. LAYOUT_FILE_OK: not refused. */
struct LoadFault
{
    LayoutFileResult result = LAYOUT_FILE_OK;
    QString detail;
};

/* Opened for reading and small enough to be parsed. */
LoadFault openLayoutFile(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        return {LAYOUT_FILE_LOAD_FAILED, file.errorString()};
    if (file.size() > FILE_MAX_BYTES)
        return {LAYOUT_FILE_INVALID_FORMAT,
                QCoreApplication::translate("SrtClient", "The file is larger than %1 MB.")
                    .arg(FILE_MAX_BYTES / (1024 * 1024))};
    return {};
}

LayoutZone readZone(const QXmlStreamAttributes &attrs)
{
    LayoutZone zone;
    for (const auto &edge : ZONE_EDGES)
        zone.*edge.field = attributeInt(attrs, edge.key);
    zone.url = attrs.value(QLatin1String("url")).toString();
    zone.acct = attrs.value(QLatin1String("acct")).toString();
    zone.pass = attrs.value(QLatin1String("pass")).toString();
    zone.name = attrs.value(QLatin1String("name")).toString();
    return zone;
}

/* The root element gives the grid and the secrets id, once it is a Layout. */
LoadFault readRoot(const QXmlStreamReader &reader, Layout &read, QString &id)
{
    if (reader.name() != QLatin1String("Layout"))
        return {LAYOUT_FILE_INVALID_FORMAT,
                QCoreApplication::translate("SrtClient",
                                            "The file is no layout (its root is "
                                            "\"%1\", not \"Layout\").")
                    .arg(reader.name().toString().left(64))};
    const QXmlStreamAttributes attrs = reader.attributes();
    read.rows = attributeInt(attrs, "rows");
    read.cols = attributeInt(attrs, "cols");
    id = attrs.value(QLatin1String(FILE_SECRETS_ATTR)).toString();
    return {};
}

/* The parser's own error, once the document ended in one. */
LoadFault parseFault(const QXmlStreamReader &reader, bool rootSeen)
{
    if (!rootSeen && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return {LAYOUT_FILE_LOAD_FAILED,
                QCoreApplication::translate("SrtClient", "The file is empty.")};
    return {LAYOUT_FILE_LOAD_FAILED,
            QCoreApplication::translate("SrtClient", "Line %1, column %2: %3")
                .arg(reader.lineNumber())
                .arg(reader.columnNumber())
                .arg(reader.errorString())};
}

/* Reads the whole document before anything is kept: a fault anywhere
 * refuses the whole file. */
LoadFault readLayoutXml(QFile &file, Layout &read, QString &id)
{
    QXmlStreamReader reader(&file);
    bool rootSeen = false;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            /* Entities could stand for any text, or for other files. */
            return {LAYOUT_FILE_INVALID_FORMAT,
                    QCoreApplication::translate("SrtClient",
                                                "Line %1: a layout file has no document type "
                                                "declaration.")
                        .arg(reader.lineNumber())};
        }
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        if (!rootSeen) {
            rootSeen = true;
            const LoadFault fault = readRoot(reader, read, id);
            if (fault.result != LAYOUT_FILE_OK)
                return fault;
            continue;
        }
        /* Zones are the root's children; anything else is skipped. */
        if (depth != 2 || reader.name() != QLatin1String("zone"))
            continue;
        if (read.zones.size() >= LAYOUT_MAX_ZONES)
            return {LAYOUT_FILE_INVALID_FORMAT,
                    QCoreApplication::translate("Layout", "More than %1 zones.")
                        .arg(LAYOUT_MAX_ZONES)};
        read.zones.append(readZone(reader.attributes()));
    }
    if (reader.hasError())
        return parseFault(reader, rootSeen);
    return {};
}

/* Checks the zones that were read, then puts their secrets back and checks
 * again; `missing` counts the zones whose secrets were not found. */
LoadFault completeLayout(Layout &read, const QString &id, int &missing)
{
    if (read.zones.isEmpty())
        return {LAYOUT_FILE_INVALID_FORMAT,
                QCoreApplication::translate("SrtClient", "The file holds no zone.")};
    QString why = layoutProblem(read);
    if (!why.isEmpty())
        return {LAYOUT_FILE_INVALID_FORMAT, why};
    missing = restoreFileSecrets(read, id);
    why = layoutProblem(read);
    if (!why.isEmpty())
        return {LAYOUT_FILE_INVALID_FORMAT, why};
    return {};
}

} // namespace

LayoutFileResult saveLayoutFile(const QString &path, const Layout &layout, QString *note)
{
    /* The secrets go to the credential store first, under an id the file
     * names; the file holds placeholders only. */
    QJsonObject secrets;
    QList<QString> urls;
    for (int i = 0; i < layout.zones.size(); ++i) {
        QString url;
        const QJsonArray zoneSecret = zoneSecrets(layout.zones.at(i), url);
        urls << url;
        if (!zoneSecret.isEmpty())
            secrets.insert(QString::number(i), zoneSecret);
    }
    /* The entry of the file this export replaces: once the new file is
     * written, nothing the program wrote names it any more. */
    const QString oldId = fileSecretsId(path);
    CredentialStore store(__FUNCTION__, "passwords are not exported");
    QString id;
    if (!secrets.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString text =
            QString::fromUtf8(QJsonDocument(secrets).toJson(QJsonDocument::Compact));
        if (!store.writeKey(fileSecretsKey(id), text)) {
            id.clear();
            if (note)
                *note = QCoreApplication::translate(
                    "SrtClient", "The keyring could not be reached: the passwords and "
                                 "passphrases were left out of the file.");
        }
    }

    QFile file;
    const bool ok = openExportFile(path, file)
                    && writeLayoutXml(file, layout, urls, !secrets.isEmpty(), id);
    file.close();
    if (!ok) {
        log_print(LOG_ERR, "%s, write %s failed\r\n", __FUNCTION__,
                  QFile::encodeName(path).constData());
        /* No file names the new entry. The old one stays: the old file
         * may still be there as it was. */
        if (!id.isEmpty())
            store.removeKey(fileSecretsKey(id));
        return LAYOUT_FILE_SAVE_FAILED;
    }
    if (!oldId.isEmpty() && oldId != id)
        store.removeKey(fileSecretsKey(oldId));
    return LAYOUT_FILE_OK;
}

LayoutFileResult loadLayoutFile(const QString &path, Layout &layout, QString *message)
{
    QFile file(path);
    Layout read;
    QString id;
    int missing = 0;
    LoadFault fault = openLayoutFile(file);
    if (fault.result == LAYOUT_FILE_OK)
        fault = readLayoutXml(file, read, id);
    if (fault.result == LAYOUT_FILE_OK)
        fault = completeLayout(read, id, missing);
    if (fault.result != LAYOUT_FILE_OK) {
        if (message)
            *message = withDetail(fault.result, fault.detail);
        return fault.result;
    }

    layout = read;
    if (message) {
        message->clear();
        if (missing > 0)
            *message = QCoreApplication::translate(
                           "SrtClient", "The passwords of %n zone(s) are not in this "
                                        "desktop's keyring; enter them again in the cells.",
                           nullptr, missing);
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
