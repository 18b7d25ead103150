/*
 * Checks a layout against its limits, compares two layouts and handles the secrets inside stream
 * addresses. layoutProblem walks the zones in order and reports the first fault as a translated
 * sentence, empty when there is none. hideUrlSecrets and restoreUrlSecrets form a pair: the first
 * swaps secrets for a placeholder and collects them in a list, the second needs that list in the
 * same order. dropUrlPlaceholders removes the placeholders instead of filling them, and
 * maskUrlSecrets makes a form that cannot be turned back.
 */
#include "layout_rule.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <bitset>

// restoreUrlSecrets recognises a hidden secret by exact equality with this text, so an address
// hidden with one value cannot be restored with another.
const char SECRET_PLACEHOLDER[] = "********";

namespace {

// Bounds are inclusive: with 16 columns right may be at most 15, and left equal to right is a zone
// one column wide.
bool insideGrid(const LayoutZone &z, int rows, int cols)
{
    return z.left >= 0 && z.left <= z.right && z.right < cols && z.top >= 0 && z.top <= z.bottom
           && z.bottom < rows;
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

/* The first fault of one zone's texts, or empty. */
QString textProblem(const LayoutZone &z, int number)
{
    // The limits count UTF-8 bytes, not characters: a letter such as é takes two.
    if (z.url.toUtf8().size() > LAYOUT_MAX_URL_BYTES)
        return QCoreApplication::translate("Layout", "The address of zone %1 is longer than %2 bytes.")
            .arg(number)
            .arg(LAYOUT_MAX_URL_BYTES);
    if (hasControlCharacter(z.url))
        return QCoreApplication::translate("Layout",
                                           "The address of zone %1 holds a control character.")
            .arg(number);
    if (z.acct.toUtf8().size() > LAYOUT_MAX_CREDENTIAL_BYTES)
        return QCoreApplication::translate("Layout", "The user name of zone %1 is longer than %2 bytes.")
            .arg(number)
            .arg(LAYOUT_MAX_CREDENTIAL_BYTES);
    if (z.pass.toUtf8().size() > LAYOUT_MAX_CREDENTIAL_BYTES)
        return QCoreApplication::translate("Layout", "The password of zone %1 is longer than %2 bytes.")
            .arg(number)
            .arg(LAYOUT_MAX_CREDENTIAL_BYTES);
    return QString();
}

/* Where the password of the address's user information lies: from after the
 * first ':' of the user information to its last '@' (the client and the
 * address splitter take the host after the last '@' of the authority).
 * False when the address has no such password. */
bool userPasswordSpan(const QString &url, qsizetype &start, qsizetype &end)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    qsizetype auth = colon + 1;
    for (int i = 0; i < 2 && auth < url.size() && url.at(auth) == QLatin1Char('/'); ++i)
        ++auth;
    qsizetype authEnd = auth;
    while (authEnd < url.size() && url.at(authEnd) != QLatin1Char('/')
           && url.at(authEnd) != QLatin1Char('?'))
        ++authEnd;
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), authEnd - 1);
    if (at < auth)
        return false;
    const qsizetype sep = url.indexOf(QLatin1Char(':'), auth);
    // A colon after the @ belongs to the port, as in u@h:1.
    if (sep < 0 || sep > at)
        return false;
    start = sep + 1;
    end = at;
    return true;
}

const QRegularExpression &phrasePattern()
{
    /* The SRT client's rule: the value runs to the next '&' or the end. */
    static const QRegularExpression re(QStringLiteral("passphrase=([^&]*)"));
    return re;
}

} // namespace

QString layoutProblem(const Layout &layout)
{
    if (layout.rows < 1 || layout.rows > LAYOUT_MAX_GRID)
        return QCoreApplication::translate("Layout", "The grid has %1 rows; a layout has 1 to %2.")
            .arg(layout.rows)
            .arg(LAYOUT_MAX_GRID);
    if (layout.cols < 1 || layout.cols > LAYOUT_MAX_GRID)
        return QCoreApplication::translate("Layout", "The grid has %1 columns; a layout has 1 to %2.")
            .arg(layout.cols)
            .arg(LAYOUT_MAX_GRID);
    if (layout.zones.size() > LAYOUT_MAX_ZONES)
        return QCoreApplication::translate("Layout", "More than %1 zones.").arg(LAYOUT_MAX_ZONES);

    /* Which zone holds each cell; a zone is marked only after all its cells
     * were found free, so every cell is marked at most once. */
    std::bitset<LAYOUT_MAX_ZONES> taken;
    for (qsizetype i = 0; i < layout.zones.size(); ++i) {
        const LayoutZone &z = layout.zones.at(i);
        const int number = int(i) + 1;
        if (!insideGrid(z, layout.rows, layout.cols))
            return QCoreApplication::translate("Layout", "Zone %1 lies outside the %2 x %3 grid.")
                .arg(number)
                .arg(layout.rows)
                .arg(layout.cols);
        for (int row = z.top; row <= z.bottom; ++row) {
            for (int col = z.left; col <= z.right; ++col) {
                // The stride is LAYOUT_MAX_GRID whatever the layout's width, so two cells inside
                // the grid never share an index. This relies on the row, column and insideGrid
                // checks having passed.
                if (!taken.test(size_t(row * LAYOUT_MAX_GRID + col)))
                    continue;
                /* The earlier zone that holds it: found once, on failure. */
                for (qsizetype j = 0; j < i; ++j) {
                    const LayoutZone &o = layout.zones.at(j);
                    if (col >= o.left && col <= o.right && row >= o.top && row <= o.bottom)
                        return QCoreApplication::translate("Layout", "Zone %1 overlaps zone %2.").arg(number).arg(int(j) + 1);
                }
            }
        }
        for (int row = z.top; row <= z.bottom; ++row) {
            for (int col = z.left; col <= z.right; ++col)
                taken.set(size_t(row * LAYOUT_MAX_GRID + col));
        }
        const QString text = textProblem(z, number);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

// Zones are compared by their position in the list, so the same zones in another order count as
// different.
bool sameLayout(const Layout &a, const Layout &b)
{
    if (a.rows != b.rows || a.cols != b.cols || a.zones.size() != b.zones.size())
        return false;
    for (qsizetype i = 0; i < a.zones.size(); ++i) {
        const LayoutZone &x = a.zones.at(i);
        const LayoutZone &y = b.zones.at(i);
        if (x.left != y.left || x.right != y.right || x.top != y.top || x.bottom != y.bottom
            || x.url != y.url || x.acct != y.acct || x.pass != y.pass)
            return false;
    }
    return true;
}

QString hideUrlSecrets(const QString &url, QStringList &secrets)
{
    QString out = url;
    qsizetype start = 0, end = 0;
    // An empty password, as in u:@h, is left alone and adds no entry to the list.
    if (userPasswordSpan(out, start, end) && end > start) {
        secrets << out.mid(start, end - start);
        out.replace(start, end - start, QLatin1String(SECRET_PLACEHOLDER));
    }

    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = phrasePattern().globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // An empty passphrase also gets an entry and a placeholder, which keeps the two one to
        // one.
        secrets << m.captured(1);
        result += out.mid(last, m.capturedStart(1) - last) + QLatin1String(SECRET_PLACEHOLDER);
        last = m.capturedEnd(1);
    }
    return result + out.mid(last);
}

// Works on a copy and assigns url only on success, so after false the address is as the caller
// passed it.
bool restoreUrlSecrets(QString &url, const QStringList &secrets)
{
    QString out = url;
    int next = 0;
    qsizetype start = 0, end = 0;
    if (userPasswordSpan(out, start, end)
        && QStringView(out).mid(start, end - start) == QLatin1String(SECRET_PLACEHOLDER)) {
        if (secrets.isEmpty())
            return false;
        out.replace(start, end - start, secrets.at(next++));
    }

    /* Searched in the address with the user password back in place, so a
     * "passphrase=" inside that password is not taken for an option; the
     * hidden form was made the same way round. */
    const qsizetype skip = next > 0 ? start + secrets.at(0).size() : 0;
    QString result = out.left(skip);
    qsizetype last = skip;
    QRegularExpressionMatchIterator it = phrasePattern().globalMatch(out, skip);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Fails when the secrets run out or when a passphrase is anything but the placeholder.
        if (next >= secrets.size() || m.captured(1) != QLatin1String(SECRET_PLACEHOLDER))
            return false;
        result += out.mid(last, m.capturedStart(1) - last) + secrets.at(next++);
        last = m.capturedEnd(1);
    }
    // A secret left over means that the address has fewer placeholders than the list has entries.
    if (next != secrets.size())
        return false;
    url = result + out.mid(last);
    return true;
}

QString dropUrlPlaceholders(const QString &url)
{
    // Escaped because an asterisk is a quantifier in a regular expression.
    const QString ph = QRegularExpression::escape(QLatin1String(SECRET_PLACEHOLDER));
    QString out = url;
    out.replace(QRegularExpression(QStringLiteral(":") + ph + QStringLiteral("@")),
                QStringLiteral("@"));
    // When passphrase is the first of several options the ? stays and the & goes:
    // ?passphrase=********&x=1 becomes ?x=1. This runs before the end-of-text case, so that of two
    // hidden passphrases the one moved up behind the ? is removed as well.
    out.replace(QRegularExpression(QStringLiteral("\\?passphrase=") + ph + QStringLiteral("&")),
                QStringLiteral("?"));
    out.replace(QRegularExpression(QStringLiteral("\\?passphrase=") + ph + QStringLiteral("$")),
                QString());
    // The lookahead leaves the next & in place to introduce the option that follows.
    out.replace(QRegularExpression(QStringLiteral("&passphrase=") + ph + QStringLiteral("(?=&|$)")),
                QString());
    return out;
}

QString maskUrlSecrets(const QString &url)
{
    QString shown = url;
    qsizetype start = 0, end = 0;
    // Unlike hideUrlSecrets this also covers an empty password, and the mask has the same length
    // whatever the secret's.
    if (userPasswordSpan(shown, start, end))
        shown.replace(start, end - start, QStringLiteral("***"));
    static const QRegularExpression secret(QStringLiteral("passphrase=[^&]*"));
    return shown.replace(secret, QStringLiteral("passphrase=***"));
}
