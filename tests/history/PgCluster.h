// A throwaway PostgreSQL server for one test: a cluster made in a folder of
// the test's own, started on a loopback address and a free port as an
// unprivileged user (nobody when the test runs as root), with password
// authentication and no Unix socket; stopped and removed with the object.
// The server ends by itself within a minute when its folder is removed, so a
// test that dies leaves nothing running for long.
#pragma once

#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

class PgCluster
{
public:
    static constexpr int kStartTimeoutMs = 60000;
    static constexpr int kStopTimeoutMs = 30000;

    PgCluster(const QString &folder, const QString &address) : m_folder(folder), m_address(address) {}
    ~PgCluster()
    {
        stop();
        QDir(m_folder).removeRecursively();
    }
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // The newest installed server's programs; empty when there is none.
    static QString binDir()
    {
        QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        for (const QString &version : versions) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
            if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/postgres")))
                return bin;
        }
        const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
        return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
    }

    static QString user() { return QStringLiteral("mireth"); }
    static QString password() { return QStringLiteral("pw-7f3a;'\"x"); }

    bool create(QString *why)
    {
        m_bin = binDir();
        if (m_bin.isEmpty())
            return fail(why, QStringLiteral("no PostgreSQL server programs"));
        if (!QDir().mkpath(m_folder))
            return fail(why, QStringLiteral("folder"));
        if (::geteuid() == 0) {
            // The server refuses to run as root.
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody)
                return fail(why, QStringLiteral("no user nobody"));
            m_uid = nobody->pw_uid;
            m_gid = nobody->pw_gid;
            m_as_user = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                         QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"), QStringLiteral("--")};
            // Every folder above must let that user through; none is changed for it.
            for (QString dir = QFileInfo(m_folder).absolutePath(); dir != QLatin1String("/");
                 dir = QFileInfo(dir).absolutePath()) {
                if (!(QFile::permissions(dir) & QFile::ExeOther))
                    return fail(why, QStringLiteral("the user nobody cannot enter %1").arg(dir));
            }
            if (::chown(QFile::encodeName(m_folder).constData(), m_uid, m_gid) != 0)
                return fail(why, QStringLiteral("chown"));
        }
        const QString pwfile = m_folder + QStringLiteral("/pw");
        if (!writeOwned(pwfile, password().toUtf8() + '\n'))
            return fail(why, QStringLiteral("password file"));
        QProcess initdb;
        initdb.setProcessChannelMode(QProcess::MergedChannels);
        startAsUser(initdb, m_bin + QStringLiteral("/initdb"),
                    {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), user(),
                     QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + pwfile,
                     QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                     QStringLiteral("--no-locale")});
        if (!initdb.waitForFinished(kStartTimeoutMs) || initdb.exitCode() != 0)
            return fail(why, QStringLiteral("initdb: ") + QString::fromLocal8Bit(initdb.readAll()));
        QFile::remove(pwfile);

        QTcpServer probe;
        if (!probe.listen(QHostAddress(m_address), 0))
            return fail(why, QStringLiteral("no free port on ") + m_address);
        m_port = probe.serverPort();
        probe.close();

        // The client's password file, read by libpq (PGPASSFILE).
        m_pgpass = m_folder + QStringLiteral("/pgpass");
        QFile pgpass(m_pgpass);
        if (!pgpass.open(QIODevice::WriteOnly))
            return fail(why, QStringLiteral("pgpass"));
        QString escaped = password();
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char(':'), QLatin1String("\\:"));
        pgpass.write(QStringLiteral("%1:%2:*:%3:%4\n").arg(m_address).arg(m_port).arg(user(), escaped).toUtf8());
        pgpass.close();
        pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return start(why);
    }

    bool start(QString *why = nullptr)
    {
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        startAsUser(*m_server, m_bin + QStringLiteral("/postgres"),
                    {QStringLiteral("-D"), dataDir(), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-c"),
                     QStringLiteral("listen_addresses=") + m_address, QStringLiteral("-c"),
                     QStringLiteral("unix_socket_directories="), QStringLiteral("-c"), QStringLiteral("fsync=off"),
                     QStringLiteral("-c"), QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
                     QStringLiteral("shared_buffers=16MB"), QStringLiteral("-c"), QStringLiteral("max_connections=30")});
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains("ready to accept connections") && clock.elapsed() < kStartTimeoutMs) {
            if (m_server->state() == QProcess::NotRunning)
                break;
            m_server->waitForReadyRead(200);
            log += m_server->readAll();
        }
        if (!log.contains("ready to accept connections")) {
            stop();
            return fail(why, QStringLiteral("postgres: ") + QString::fromLocal8Bit(log));
        }
        return true;
    }

    void stop()
    {
        if (!m_server || m_server->state() == QProcess::NotRunning) {
            m_server.reset();
            return;
        }
        // Fast shutdown: sessions are ended, the data stays.
        ::kill(pid_t(m_server->processId()), SIGINT);
        if (!m_server->waitForFinished(kStopTimeoutMs)) {
            m_server->kill();
            m_server->waitForFinished();
        }
        m_server.reset();
    }

    QString address() const { return m_address; }
    int port() const { return m_port; }
    QString pgpassPath() const { return m_pgpass; }
    QString url(const QString &database) const
    {
        return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user(), m_address).arg(m_port).arg(database);
    }

private:
    QString dataDir() const { return m_folder + QStringLiteral("/data"); }

    static bool fail(QString *why, const QString &text)
    {
        if (why)
            *why = text;
        return false;
    }

    void startAsUser(QProcess &process, const QString &program, const QStringList &arguments)
    {
        if (m_as_user.isEmpty()) {
            process.start(program, arguments);
            return;
        }
        QStringList all = m_as_user.mid(1);
        all << program << arguments;
        process.start(m_as_user.first(), all);
    }

    bool writeOwned(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        return m_uid == uid_t(-1) || ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }

    QString m_folder;
    QString m_address;
    QString m_bin;
    QStringList m_as_user;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
    int m_port = 0;
    QString m_pgpass;
    std::unique_ptr<QProcess> m_server;
};
