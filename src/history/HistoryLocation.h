// Where the run history lives: the SQLite file Runs.sqlite in the profile
// folder, or a lab's PostgreSQL server named by a connection URL without a
// password (postgresql://user@host:port/database). The URL comes from the
// environment variable MIRETH_DATABASE, else from the settings store; the
// password from a standard pgpass file, or given for the session by the
// window. A password is never written anywhere by this program.
#pragma once

#include <QMetaType>
#include <QString>

class HistoryLocation
{
public:
    enum class Kind { Local, Lab };

    static const char *const kDatabaseVariable;  // "MIRETH_DATABASE"
    static const char *const kSettingsKey;       // "history/database"
    static const char *const kFileName;          // "Runs.sqlite"
    static constexpr int kDefaultPort = 5432;
    // Longest wait for the lab's server to answer a connection, in seconds.
    static constexpr int kConnectTimeoutSeconds = 5;

    // Runs.sqlite in the profile folder.
    static QString localPath();
    static HistoryLocation local(const QString &path = localPath());
    // A lab database from its URL; problem() tells why a URL cannot be used
    // (not a postgresql URL, a password in it, an option not known).
    static HistoryLocation lab(const QString &url);
    // The URL of a lab database from its parts, each escaped as a URL needs.
    static QString labUrl(const QString &host, int port, const QString &database, const QString &user);
    // The lab database that MIRETH_DATABASE (when set) or the settings store
    // names; the local file when neither names one.
    static HistoryLocation configured();

    // The lab URL in the settings store; empty when none.
    static QString storedUrl();
    // Stores the lab URL (empty: the local file again). Refuses a URL that
    // lab() refuses, with its problem.
    static bool storeUrl(const QString &url, QString *problem = nullptr);

    Kind kind() const { return m_kind; }
    bool isLab() const { return m_kind == Kind::Lab; }
    QString problem() const { return m_problem; }

    QString path() const { return m_path; }  // the local file
    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString database() const { return m_database; }
    QString user() const { return m_user; }
    // libpq options: the URL's own, then the connection timeout.
    QString connectOptions() const;

    // For this session only (asked by the window); empty: the pgpass file.
    void setPassword(const QString &password) { m_password = password; }
    QString password() const { return m_password; }

    // The file's path, or the URL without any password: for messages.
    QString displayName() const;
    // The lab database's URL without any password; empty for the local file.
    QString url() const { return m_kind == Kind::Lab ? m_url : QString(); }

private:
    Kind m_kind = Kind::Local;
    QString m_path;
    QString m_host;
    int m_port = kDefaultPort;
    QString m_database;
    QString m_user;
    QString m_options;
    QString m_password;
    QString m_problem;
    QString m_url;
};

Q_DECLARE_METATYPE(HistoryLocation)
