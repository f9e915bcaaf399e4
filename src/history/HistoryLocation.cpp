/*
 * Turns a file path or a connection URL into a HistoryLocation value, and keeps the chosen URL in
 * the settings store. A URL passes through lab(), which checks it and takes it apart; a refusal is
 * not thrown but kept in the value, so problem() has to be looked at before the location is used.
 * configured() picks the source and storeUrl() applies the same checks before it writes, so both
 * judge a URL alike. connectOptions() later adds the timeout to the options that lab() has already
 * quoted.
 */
#include "history/HistoryLocation.h"

#include "util/FileFunctions.h"
#include "util/Identity.h"

#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

const char *const HistoryLocation::kDatabaseVariable = "MIRETH_DATABASE";
const char *const HistoryLocation::kSettingsKey = "history/database";
const char *const HistoryLocation::kFileName = "Runs.sqlite";

namespace {

// The URL options handed on to libpq; anything else is refused rather than
// ignored, so that a mistyped option does not connect without it.
const QStringList kKnownOptions{QStringLiteral("sslmode"),     QStringLiteral("sslrootcert"),
                                QStringLiteral("sslcert"),     QStringLiteral("sslkey"),
                                QStringLiteral("sslcrl"),      QStringLiteral("passfile"),
                                QStringLiteral("application_name")};

// A libpq option value in single quotes, its quotes and backslashes escaped.
QString quoted(const QString &value)
{
    QString out = value;
    // Backslashes go first; the other way round, the backslash put before each quote would itself
    // be doubled and the quote would end the value early.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QSettings settingsStore()
{
    // QSettings cannot be copied, so the temporary is returned directly; a named local would not
    // compile here.
    return QSettings(QLatin1String(ORGANISATION_NAME), QLatin1String(APPLICATION_NAME));
}

}  // namespace

QString HistoryLocation::localPath()
{
    return FileFunctions::configFolder(QLatin1String(APPLICATION_NAME)) + QLatin1Char('/') + QLatin1String(kFileName);
}

HistoryLocation HistoryLocation::local(const QString &path)
{
    HistoryLocation where;
    where.m_kind = Kind::Local;
    where.m_path = path;
    return where;
}

HistoryLocation HistoryLocation::lab(const QString &url_text)
{
    HistoryLocation where;
    where.m_kind = Kind::Lab;
    // Strict parsing makes a malformed address invalid instead of repairing it, so that a mistyped
    // one is refused below.
    const QUrl url(url_text.trimmed(), QUrl::StrictMode);
    // Returns a copy of what is filled in so far. The kind is Lab already, so a refused location
    // still answers isLab(), while its URL and display name stay empty because m_url is set last.
    const auto refuse = [&where](const QString &why) {
        where.m_problem = why;
        return where;
    };
    // Never shown nor kept: a URL with a password is not repeated in a message.
    if (!url.password().isEmpty())
        return refuse(QStringLiteral("the lab database address must not hold a password; "
                                     "put the password in a pgpass file"));
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
        return refuse(QStringLiteral("the lab database address is not of the form "
                                     "postgresql://user@host:port/database"));
    if (url.host().isEmpty())
        return refuse(QStringLiteral("the lab database address names no server"));
    where.m_host = url.host();
    where.m_port = url.port(kDefaultPort);
    where.m_user = url.userName();
    where.m_database = url.path().mid(1);
    if (where.m_database.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("the lab database address names more than one database"));
    QStringList options;
    // Items are decoded before they are checked, so a semicolon written as %3B is found as well.
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!kKnownOptions.contains(item.first))
            return refuse(QStringLiteral("the lab database option %1 is not known").arg(item.first));
        // The driver takes ";" between options, whatever the quotes.
        if (item.second.contains(QLatin1Char(';')))
            return refuse(QStringLiteral("the lab database option %1 holds a semicolon").arg(item.first));
        // sslmode=require is kept as sslmode='require'.
        options << item.first + QLatin1Char('=') + quoted(item.second);
    }
    where.m_options = options.join(QLatin1Char(';'));
    QUrl shown = url;
    // An empty password passes the check above; clearing it here also drops its colon from the
    // text that is shown.
    shown.setPassword(QString());
    where.m_url = shown.toString();
    return where;
}

QString HistoryLocation::labUrl(const QString &host, int port, const QString &database, const QString &user)
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setHost(host.trimmed());
    // Zero or a negative port is left out of the URL, and lab() then reads it as the default.
    if (port > 0)
        url.setPort(port);
    url.setUserName(user.trimmed());
    url.setPath(QLatin1Char('/') + database.trimmed());
    // Full encoding lets lab() get the same parts back: an "@" in the user name travels as %40. A
    // slash in the database name stays a slash, which lab() refuses.
    return url.toString(QUrl::FullyEncoded);
}

HistoryLocation HistoryLocation::configured()
{
    QString url = qEnvironmentVariable(kDatabaseVariable);
    // A variable that is set but blank counts as not set. One that holds an unusable URL does not
    // fall back to the store: its problem is returned, so that runs do not go unnoticed to another
    // history.
    if (url.trimmed().isEmpty())
        url = storedUrl();
    if (url.trimmed().isEmpty())
        return local();
    return lab(url);
}

QString HistoryLocation::storedUrl()
{
    return settingsStore().value(QLatin1String(kSettingsKey)).toString();
}

bool HistoryLocation::storeUrl(const QString &url, QString *problem)
{
    // The check comes before the store is touched, so a refused URL leaves the earlier one in
    // place. On success *problem is not written.
    if (!url.trimmed().isEmpty()) {
        const HistoryLocation where = lab(url);
        if (!where.problem().isEmpty()) {
            if (problem)
                *problem = where.problem();
            return false;
        }
    }
    QSettings settings = settingsStore();
    if (url.trimmed().isEmpty())
        settings.remove(QLatin1String(kSettingsKey));
    else
        settings.setValue(QLatin1String(kSettingsKey), url.trimmed());
    // QSettings may put off writing; without sync() the status below could not yet show a failed
    // write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        if (problem)
            *problem = QStringLiteral("the settings store cannot be written");
        return false;
    }
    return true;
}

QString HistoryLocation::connectOptions() const
{
    // The timeout is not among the known URL options, so a URL cannot change it. With one option
    // the result reads sslmode='require';connect_timeout=5, without any just connect_timeout=5.
    QString options = m_options;
    if (!options.isEmpty())
        options += QLatin1Char(';');
    return options + QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds);
}

QString HistoryLocation::displayName() const
{
    return m_kind == Kind::Local ? m_path : m_url;
}
