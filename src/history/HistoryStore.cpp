/*
 * Keeps runs, with their points, figures, settings and files, in an SQLite file or a PostgreSQL
 * database through one named Qt connection per store. open() connects, migrates the schema and
 * checks the columns; until it has succeeded, the reading and writing methods do not touch the
 * tables. Writes go through begin(), insertRun() or deletes, and commit() or rollback(), so a run
 * is there whole or not at all. Failures end in fail(), which leaves the reason in m_error and the
 * duplicate flag that record() reads. On PostgreSQL a Watch around an operation arms the watchdog
 * on the connection's socket, and if it fires, the store counts as closed until open() is called
 * again.
 */
#include "history/HistoryStore.h"

#include "history/LabWatchdog.h"
#include "history/PointBlob.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <utility>

namespace {

// Serialises schema changes between programs sharing a PostgreSQL database.
constexpr qint64 kMigrationLockKey = 0x4D69726574684869;  // arbitrary, fixed

const char kSqliteDriver[] = "QSQLITE";

// Rows read between two signs of progress to the watchdog.
constexpr int kRowsPerFeed = 1000;
const char kPostgresDriver[] = "QPSQL";

// summaryOf() reads these by position, so the order here and the indexes there must change
// together. A new column goes at the end, where it moves no other.
const QString kSummaryColumns = QStringLiteral(
    "run_id, started_ms, started_offset, ended_ms, ended_offset, state, device_label, pixel_count,"
    " address, best_efficiency, campaign, unsent, campaign_round");

// Qt keeps connections by name for the whole process, so two stores with the same name would take
// each other's connection. The atomic counter gives "mireth-history-0", "mireth-history-1" and so
// on, also when stores are made in several threads.
QString newConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("mireth-history-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Qt binds a null string or byte array as NULL: an empty one must stay empty.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// Keeps "no points" (an empty value) apart from NULL, which in pixels.secondary_current means that
// the pixel has no such column.
QVariant bytes(const QByteArray &value)
{
    return value.isNull() ? QVariant(QByteArray("", 0)) : QVariant(value);
}

// A QVariant made from a type alone is null but still has that type, so the driver binds an
// integer NULL and not an untyped one.
QVariant optionalInt(const std::optional<int> &value)
{
    return value ? QVariant(*value) : QVariant(QVariant::Int);
}

QVariant optionalReal(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant(QVariant::Double);
}

// The inverse of optionalReal(): without the null test, a NULL would come back as the number 0.
std::optional<double> realOf(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

// A time is stored in two columns, the UTC milliseconds here and the offset in offsetOf(). Sorting
// and filtering need the first alone, so runs from different time zones compare by instant. An
// invalid time gives NULL in both.
QVariant msOf(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QVariant::LongLong);
}

QVariant offsetOf(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.offsetFromUtc()) : QVariant(QVariant::Int);
}

// Puts the two columns together again. With ms 1000 and offset 7200 the result is 1970-01-01
// 02:00:01 at UTC+02:00: the same instant, shown as the clock stood where it was taken.
QDateTime timeOf(const QVariant &ms, const QVariant &offset)
{
    // The ms column alone decides whether there is a time, since msOf() and offsetOf() write their
    // NULLs together.
    if (ms.isNull())
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::OffsetFromUTC, offset.toInt());
}

// These words are stored in files.kind, so changing one makes the rows already written unreadable
// as that kind. The switch has no default, which lets the compiler point out a kind added later.
QString fileKindText(RunRecord::FileKind kind)
{
    switch (kind) {
    case RunRecord::FileKind::Data:
        return QStringLiteral("data");
    case RunRecord::FileKind::Results:
        return QStringLiteral("results");
    case RunRecord::FileKind::Settings:
        break;
    }
    return QStringLiteral("settings");
}

// Searches by way of fileKindText(), so the words stand in one place. A new kind must be added to
// this list too, or its rows are read as unknown.
std::optional<RunRecord::FileKind> fileKindOf(const QString &text)
{
    for (auto kind : {RunRecord::FileKind::Data, RunRecord::FileKind::Results, RunRecord::FileKind::Settings}) {
        if (fileKindText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

// "a%b_c!" -> "a!%b!_c!!", for LIKE ... ESCAPE '!'.
QString likeContaining(const QString &part)
{
    QString escaped;
    for (const QChar c : part) {
        // The escape character itself is escaped as well; otherwise a "!" in the search text would
        // swallow the character after it.
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// Reads the current row of a query that selected kSummaryColumns; the indexes are the positions in
// that list.
RunSummary summaryOf(const QSqlQuery &q)
{
    RunSummary s;
    s.run_id = q.value(0).toString();
    s.started = timeOf(q.value(1), q.value(2));
    s.ended = timeOf(q.value(3), q.value(4));
    // A state word this program does not know becomes Unknown, so one such run does not spoil the
    // whole list.
    s.state = RunStates::fromText(q.value(5).toString()).value_or(RunState::Unknown);
    s.device_label = q.value(6).toString();
    s.pixel_count = q.value(7).toInt();
    s.address = q.value(8).toString();
    s.best_efficiency = realOf(q.value(9));
    s.campaign = q.value(10).toString();
    s.unsent = q.value(11).toInt() != 0;
    // NULL leaves the round unset, which keeps a run without a round apart from one in round 0.
    if (!q.value(12).isNull())
        s.campaign_round = q.value(12).toInt();
    return s;
}

// The tables that hold rows of a run, which remove() empties one by one. A further table keyed by
// run_id must be added here, or its rows outlive their run.
const QStringList kRunTables{QStringLiteral("runs"), QStringLiteral("run_settings"), QStringLiteral("pixels"),
                             QStringLiteral("figures"), QStringLiteral("files")};

}  // namespace

// Connects to nothing yet; that is left to open(). The dialect follows from the location and stays
// the same for the store's life.
HistoryStore::HistoryStore(const HistoryLocation &where, std::shared_ptr<LabWatchdog> watchdog)
    : m_where(where),
      m_dialect(where.isLab() ? HistorySchema::Dialect::PostgreSQL : HistorySchema::Dialect::SQLite),
      m_connection(newConnectionName()),
      m_watchdog(std::move(watchdog))
{
    // A lab store needs a watchdog, so it makes its own when none is handed in. A store on a local
    // file may go without, which is why fail() tests the pointer.
    if (where.isLab() && !m_watchdog)
        m_watchdog = std::make_shared<LabWatchdog>();
}

// Remembers in m_armed whether there was a socket at the start, so that the destructor undoes
// exactly what was done here, even if m_socket has changed since.
HistoryStore::Watch::Watch(HistoryStore &store) : m_store(store), m_armed(store.m_socket >= 0)
{
    // Each operation, also one within another, has the whole bound.
    if (!m_armed)
        return;
    // The depth counts nested watches: load() takes it to 1, loadPoints() inside to 2 and back to
    // 1, and the end of load() to 0.
    ++m_store.m_watch_depth;
    m_store.m_watchdog->arm(m_store.m_socket);
}

HistoryStore::Watch::~Watch()
{
    // An unarmed watch leaves the depth alone, because it did not raise it. An inner watch stops
    // here too, so the watchdog stays armed for the operation around it.
    if (!m_armed || --m_store.m_watch_depth > 0)
        return;
    m_store.m_watchdog->disarm();
    if (m_store.m_watchdog->fired()) {
        // The connection is gone: a new one is made by whoever opens it next.
        m_store.m_open = false;
        // Without a socket, later watches stay unarmed until openPostgres() finds the new one.
        m_store.m_socket = -1;
        m_store.m_in_transaction = false;
        // The argument false keeps Qt from opening the connection again while it is looked up.
        // Methods declare their Watch before their queries, so those queries are destroyed before
        // this close.
        QSqlDatabase::database(m_store.m_connection, false).close();
    }
}

// Starts the bound afresh in the middle of a long operation, so that the bound limits a standstill
// and not the total time of many rows. Outside a watch, or without a socket, it does nothing.
void HistoryStore::feed()
{
    if (m_socket >= 0 && m_watch_depth > 0)
        m_watchdog->arm(m_socket);
}

HistoryStore::~HistoryStore()
{
    // A store that was not opened has no connection registered, and there is nothing to remove.
    if (QSqlDatabase::contains(m_connection)) {
        {
            // The inner block ends the life of db before removeDatabase(), which Qt wants called
            // with no QSqlDatabase object of that connection left.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

// ---- Opening -------------------------------------------------------------------

bool HistoryStore::open()
{
    // May be called before any operation: an open store returns at once, and one closed by a
    // failure or by the watchdog is connected again.
    if (m_open)
        return true;
    if (!m_where.problem().isEmpty())
        return fail(m_where.problem());
    const bool opened = m_where.isLab() ? openPostgres() : openSqlite();
    // The watch can start only after connecting, since openPostgres() is what finds the socket. It
    // then covers the migration and the column check below.
    std::optional<Watch> watch;
    if (opened)
        watch.emplace(*this);
    // The order matters: migrate() sets m_version, which columnsThere() reads to pass over a newer
    // database.
    if (!opened || !migrate() || !columnsThere()) {
        // When the driver is missing or the folder cannot be made, the opening fails before a
        // connection is registered, hence the test.
        if (QSqlDatabase::contains(m_connection))
            QSqlDatabase::database(m_connection, false).close();
        return false;
    }
    // Set last, so a store whose migration or column check failed does not serve queries.
    m_open = true;
    return true;
}

// Asks SQLite to give back the heap memory this connection can spare. On PostgreSQL, or while
// closed, there is nothing to do.
void HistoryStore::releaseMemory()
{
    if (!m_open || m_dialect != HistorySchema::Dialect::SQLite)
        return;
    // Failing costs only the memory, which the cache's bound still limits.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("PRAGMA shrink_memory"));
}

// Opens the local file, which SQLite creates if it is missing; the folder has to be there first,
// so it is made here.
bool HistoryStore::openSqlite()
{
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(kSqliteDriver)))
        return fail(QStringLiteral("the SQLite driver of Qt is not installed"));
    const QFileInfo file(m_where.path());
    if (!QDir().mkpath(file.absolutePath()))
        return fail(QStringLiteral("the folder %1 cannot be created").arg(QDir::toNativeSeparators(file.absolutePath())));
    // A path that does not exist yet is fine. A folder of that name is caught here, where the
    // message can say what is wrong.
    if (file.exists() && !file.isFile())
        return fail(QStringLiteral("%1 is not a file").arg(QDir::toNativeSeparators(file.absoluteFilePath())));

    // Registers the connection under the store's name; the other methods find it by that name
    // instead of keeping a QSqlDatabase member.
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kSqliteDriver), m_connection);
    db.setDatabaseName(m_where.path());
    // How long a statement waits for another program's lock before it fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open())
        return fail(QStringLiteral("%1 cannot be opened: %2")
                        .arg(QDir::toNativeSeparators(m_where.path()), db.lastError().databaseText().trimmed()));
    // The journal mode stays with the file, but the synchronous mode and the cache size belong to
    // the connection, so they are set at each opening. With write-ahead logging, NORMAL can lose
    // the latest commits in a power cut but does not damage the file. A negative cache size counts
    // KiB instead of pages: -2000 means 2000 KiB.
    QSqlQuery q(db);
    // Readers never wait for the writer, and two programs can write in turn.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return fail(QStringLiteral("write-ahead logging cannot be set"), q);
    if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return fail(QStringLiteral("the synchronous mode cannot be set"), q);
    // The list of runs and its indexes stay in memory between the window's queries.
    if (!q.exec(QStringLiteral("PRAGMA cache_size=-%1").arg(kSqliteCacheKiB)))
        return fail(QStringLiteral("the cache size cannot be set"), q);
    return true;
}

// Connects to the lab's server, finds the socket for the watchdog and sets up the session. The
// session settings are lost with the connection, so a reconnection must come through here again.
bool HistoryStore::openPostgres()
{
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(kPostgresDriver)))
        return fail(QStringLiteral("the PostgreSQL driver of Qt is not installed"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kPostgresDriver), m_connection);
    db.setHostName(m_where.host());
    db.setPort(m_where.port());
    db.setDatabaseName(m_where.database());
    db.setUserName(m_where.user());
    // Without a password the driver reads the pgpass file.
    if (!m_where.password().isEmpty())
        db.setPassword(m_where.password());
    db.setConnectOptions(m_where.connectOptions());
    if (!db.open())
        return fail(QStringLiteral("%1 cannot be reached: %2")
                        .arg(m_where.displayName(), db.lastError().databaseText().simplified()));
    // The driver gives its libpq connection in a QVariant. Comparing the type's name avoids
    // needing libpq's header here, and data() points to the PGconn pointer, hence the extra
    // dereference. With any other handle m_socket is not set from it.
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0)
        m_socket = LabWatchdog::socketOf(*static_cast<void *const *>(handle.data()));
    // Connecting itself is outside this watch, because the socket is known only now.
    const Watch watch(*this);
    QSqlQuery q(db);
    // Reals as the shortest text that reads back exactly, on every server
    // version; no statement (a lock held elsewhere) waits without bound.
    if (!q.exec(QStringLiteral("SET extra_float_digits = 3")) || !q.exec(QStringLiteral("SET client_min_messages = warning"))
        || !q.exec(QStringLiteral("SET statement_timeout = %1").arg(LabWatchdog::kStatementTimeoutMs)))
        return fail(QStringLiteral("the session cannot be set up"), q);
    return true;
}

// Gives 0 for a database without the version table, which makes migrate() run from the first
// migration. A version that cannot be read gives nullopt, so that a failure is not taken for a new
// database.
std::optional<int> HistoryStore::storedVersion()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery q(db);
    // A version table without a row is a failure as well, not version 0.
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version")) || !q.next()) {
        fail(QStringLiteral("the history's version cannot be read"), q);
        return std::nullopt;
    }
    return q.value(0).toInt();
}

// Brings an older database up to kVersion in one transaction and marks a newer one read-only. With
// kVersion 2, a stored 0 runs migrations 1 and 2, a stored 1 runs only 2, a stored 2 starts no
// transaction, and a stored 3 is left as it is.
bool HistoryStore::migrate()
{
    std::optional<int> version = storedVersion();
    if (!version)
        return false;
    if (*version < HistorySchema::kVersion) {
        // Once more under the write lock: another program may be migrating.
        if (!begin(true))
            return false;
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        // SQLite already holds the write lock from BEGIN IMMEDIATE, but PostgreSQL's BEGIN locks
        // nothing. This lock belongs to the transaction, so commit and rollback both release it.
        if (m_dialect == HistorySchema::Dialect::PostgreSQL) {
            QSqlQuery lock(db);
            prepare(lock, QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
            lock.addBindValue(kMigrationLockKey);
            if (!lock.exec()) {
                rollback();
                return fail(QStringLiteral("the history cannot be locked for its update"), lock);
            }
        }
        // Another program may have finished the migration while this one waited. If it reached
        // version 2, the loop below starts at 3, runs no statement, and an empty transaction is
        // committed.
        version = storedVersion();
        if (!version) {
            rollback();
            return false;
        }
        // Both databases can roll back changes to tables, so a failure at any step puts the
        // database back to the version it had.
        for (int next = *version + 1; next <= HistorySchema::kVersion; ++next) {
            for (const QString &statement : HistorySchema::migration(next, m_dialect)) {
                QSqlQuery q(db);
                if (!q.exec(statement)) {
                    rollback();
                    return fail(QStringLiteral("the history cannot be updated to version %1").arg(next), q);
                }
            }
            // What SQL cannot work out: the digests of the points kept so far.
            if (next == 2 && !fillPointsDigests()) {
                rollback();
                return false;
            }
        }
        if (!commit())
            return false;
        // Read back after the commit, so that m_version is what the database holds and not what
        // this program expects.
        version = storedVersion();
        if (!version)
            return false;
    }
    m_version = *version;
    // From here on writable() refuses, while the reading methods go on working.
    m_read_only = m_version > HistorySchema::kVersion;
    if (m_read_only) {
        // Starts in lower case because writable() gives it out as part of a longer sentence; the
        // notice below is the same text made into a sentence of its own.
        m_newer = QStringLiteral("the run history %1 was written by a newer version of Kestova Mireth")
                      .arg(m_where.isLab() ? m_where.displayName() : QDir::toNativeSeparators(m_where.path()));
        m_notice = m_newer.at(0).toUpper() + m_newer.mid(1) + QStringLiteral("; it is shown but not written.");
    }
    return true;
}

// Works out the digest of each run that has none, inside the transaction of migrate(). If one
// run's points cannot be read or its row not updated, it returns false and migrate() rolls
// everything back.
bool HistoryStore::fillPointsDigests()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The ids are collected first and the query is closed, so no reading cursor stands open on
    // runs while its rows are updated.
    QStringList ids;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT run_id FROM runs WHERE points_digest IS NULL")))
            return fail(QStringLiteral("the history cannot be updated to version 2"), q);
        while (q.next())
            ids << q.value(0).toString();
    }
    // Read through an open connection, before the store counts as open.
    const bool was_open = m_open;
    // loadPoints() refuses to work while m_open is false. The old value is put back on each way
    // out, since the opening has not finished yet.
    m_open = true;
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE runs SET points_digest = ? WHERE run_id = ?"));
    for (const QString &run_id : ids) {
        const std::optional<DataSaver::ResultColumns> points = loadPoints(run_id);
        if (!points) {
            m_open = was_open;
            return false;
        }
        // The same function as in insertRun(), so containsPoints() finds old and new runs alike.
        update.addBindValue(RunRecord::pointsDigest(*points));
        update.addBindValue(run_id);
        if (!update.exec()) {
            m_open = was_open;
            return fail(QStringLiteral("the history cannot be updated to version 2"), update);
        }
    }
    m_open = was_open;
    return true;
}

// ---- Transactions and failures -------------------------------------------------

bool HistoryStore::begin(bool write)
{
    // Every begin() must be followed by commit() or rollback(). The argument write makes a
    // difference only on SQLite.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // SQLite: take the write lock at once, so that two writers wait for each
    // other (busy timeout) instead of failing when one upgrades its lock.
    const QString statement = m_dialect == HistorySchema::Dialect::SQLite && write ? QStringLiteral("BEGIN IMMEDIATE")
                                                                                   : QStringLiteral("BEGIN");
    // A refusal left over from an earlier transaction must not end up in this one's message.
    m_refused_what.clear();
    m_in_transaction = q.exec(statement);
    return m_in_transaction || fail(QStringLiteral("the history cannot be written"), q);
}

// On failure the transaction is rolled back here, so callers must not do it again. SQLite can keep
// a transaction open after a COMMIT that failed, and the next BEGIN would then fail.
bool HistoryStore::commit()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(QStringLiteral("COMMIT"))) {
        m_in_transaction = false;
        return true;
    }
    // Before rollback(), which may add to the message when a column turns out to be missing.
    fail(QStringLiteral("the run cannot be committed"), q);
    rollback();
    return false;
}

// Ends the transaction and then makes up for the column check that fail() had to put off. The
// result of ROLLBACK is not reported, so m_error keeps the reason for the rollback.
void HistoryStore::rollback()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("ROLLBACK"));
    m_in_transaction = false;
    const QString refused = std::exchange(m_refused_what, QString());
    // While the store is still being opened this check is left out; open() does its own.
    if (!refused.isEmpty() && m_open) {
        const QString why = m_error;
        // With all columns there, the first message stands. Otherwise columnsThere() has put the
        // missing name into m_error, and the result reads like "the run cannot be written: the
        // history's table runs has no column campaign, ...".
        m_error = columnsThere() ? why : refused + QStringLiteral(": ") + m_error;
    }
}

// Compares the database with HistorySchema::tables(). Columns beyond the expected ones are
// accepted, a missing one is named in m_error. It runs at opening and again after a refused
// statement, to find out whether the tables have changed.
bool HistoryStore::columnsThere()
{
    // A newer program may have tables of its own making.
    if (m_version > HistorySchema::kVersion)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // The catalog, not the table: a lock held on a table does not hold this up.
    prepare(q, m_dialect == HistorySchema::Dialect::SQLite
                  ? QStringLiteral("SELECT name FROM pragma_table_info(?)")
                  : QStringLiteral("SELECT column_name FROM information_schema.columns"
                                   " WHERE table_schema = current_schema() AND table_name = ?"));
    for (const auto &table : HistorySchema::tables()) {
        // After exec() Qt starts again at the first placeholder, so one prepared statement serves
        // all tables here, and all rows in the loops of insertRun().
        q.addBindValue(table.first);
        if (!q.exec())
            return fail(QStringLiteral("the history's tables cannot be read"), q);
        QStringList found;
        while (q.next())
            found << q.value(0).toString();
        // The catalog answers with no rows for a table that does not exist, not with an error.
        if (found.isEmpty())
            return fail(QStringLiteral("the history has no table %1, which this version of Kestova Mireth needs")
                            .arg(table.first));
        for (const QString &column : table.second) {
            if (!found.contains(column))
                return fail(QStringLiteral("the history's table %1 has no column %2, which this version of Kestova "
                                           "Mireth needs")
                                .arg(table.first, column));
        }
    }
    return true;
}

// Keeps the error for fail(), which takes it once. The next prepare() overwrites it, so a failed
// statement has to be reported before another is prepared.
void HistoryStore::prepare(QSqlQuery &query, const QString &sql)
{
    // Qt runs a statement that failed to prepare all the same, and the
    // server then answers with a syntax error of the driver's making: the
    // failure to tell is this one.
    m_prepare_error = query.prepare(sql) ? QSqlError() : query.lastError();
}

// Makes the message from what was attempted and what the database said, and sets m_duplicate. It
// returns false like the overload it ends in, so callers can return it directly.
bool HistoryStore::fail(const QString &what, const QSqlQuery &query)
{
    // Asked first, because once the watchdog has fired, the query's own error tells of a broken
    // connection and not of the server's silence.
    if (m_watchdog && m_watchdog->fired())
        return fail(QStringLiteral("%1: %2 did not answer within %3 s")
                        .arg(what, m_where.displayName())
                        .arg(LabWatchdog::kClientBoundMs / 1000));
    // The database's own words; the driver's ("Unable to fetch row") only without them.
    const QSqlError error = m_prepare_error.isValid() ? std::exchange(m_prepare_error, QSqlError()) : query.lastError();
    // A key written by another program meanwhile (PostgreSQL's unique
    // violation; SQLite's constraint codes).
    const QString code = error.nativeErrorCode();
    // SQLite's extended codes carry the plain one, 19, in their low byte: 1555 is 6 * 256 + 19
    // (primary key) and 2067 is 8 * 256 + 19 (unique). Each failure with a query that gets this
    // far sets the flag anew.
    m_duplicate = code == QLatin1String("23505") || code == QLatin1String("19") || code == QLatin1String("1555")
                  || code == QLatin1String("2067");
    // A statement the database refuses: a column taken away after the
    // history was opened gives only a syntax error of the driver's. Looked
    // up once out of the transaction, which PostgreSQL no longer serves.
    if (error.type() == QSqlError::StatementError && m_open) {
        // Inside a transaction the check waits: the statement's purpose is noted here, and
        // rollback() looks at the columns once the transaction is over.
        if (m_in_transaction) {
            m_refused_what = what;
        } else if (!columnsThere()) {
            return fail(what + QStringLiteral(": ") + m_error);
        }
    }
    const QString detail =
        (error.databaseText().trimmed().isEmpty() ? error.driverText() : error.databaseText()).trimmed();
    return fail(detail.isEmpty() ? what : what + QStringLiteral(": ") + detail);
}

// Returns false so that a caller can store the reason and leave in one statement. The latest
// reason replaces the one before.
bool HistoryStore::fail(const QString &what)
{
    m_error = what;
    return false;
}

// The gate in front of every write but the migration, which runs before the store is open. A store
// that failed to open repeats the reason of that failure, if there is one.
bool HistoryStore::writable()
{
    if (!m_open)
        return fail(m_error.isEmpty() ? QStringLiteral("the history is not open") : m_error);
    if (m_read_only)
        return fail(m_newer);  // a part of the caller's sentence
    return true;
}

// ---- Recording -----------------------------------------------------------------

HistoryStore::Written HistoryStore::record(const RunRecord &run, bool unsent)
{
    const Watch watch(*this);
    // Left over from an earlier failure, the flag would make an unrelated error look like a run
    // already recorded.
    m_duplicate = false;
    if (!writable() || !begin(true))
        return Written::Failed;
    const Insert inserted = insertRun(run, unsent);
    if (inserted != Insert::Inserted) {
        // Also for a run already there: nothing was written, but the transaction is open and must
        // end before contains() can ask anew.
        rollback();
        if (inserted == Insert::AlreadyThere)
            return Written::AlreadyThere;
        // Another program may have recorded the same run in the meantime.
        const QString error = m_error;
        // On PostgreSQL two programs can both find the run missing and both insert it; the second
        // then gets the unique violation. Asking for the run itself confirms that the duplicate
        // key was this run's.
        if (m_duplicate && contains(run.run_id))
            return Written::AlreadyThere;
        m_error = error;
        return Written::Failed;
    }
    return commit() ? Written::Inserted : Written::Failed;
}

// Records all runs in one transaction or none, and gives the number of new ones, or -1 on failure.
// Five runs of which two are already there give 3. A run that is twice in the list counts once,
// since the second look finds the row of the first.
int HistoryStore::recordAll(const QVector<RunRecord> &runs)
{
    const Watch watch(*this);
    if (!writable() || !begin(true))
        return -1;
    int inserted = 0;
    for (const RunRecord &run : runs) {
        feed();
        const Insert result = insertRun(run, false);
        if (result == Insert::Failed) {
            rollback();
            return -1;
        }
        inserted += result == Insert::Inserted ? 1 : 0;
    }
    return commit() ? inserted : -1;
}

// Writes one run over the five tables. It needs an open transaction and leaves the rollback to its
// caller, so that recordAll() can put many runs into one.
HistoryStore::Insert HistoryStore::insertRun(const RunRecord &run, bool unsent)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (run.run_id.isEmpty()) {
        fail(QStringLiteral("the run has no id"));
        return Insert::Failed;
    }
    {
        // Looks first instead of letting the INSERT fail: on PostgreSQL a failed statement spoils
        // the whole transaction, and with it the other runs of recordAll().
        QSqlQuery q(db);
        prepare(q, QStringLiteral("SELECT 1 FROM runs WHERE run_id = ?"));
        q.addBindValue(run.run_id);
        if (!q.exec()) {
            fail(QStringLiteral("the history cannot be read"), q);
            return Insert::Failed;
        }
        if (q.next())
            return Insert::AlreadyThere;
    }

    QSqlQuery q(db);
    // The 23 values are bound by position, so a new column needs a place in the list, a question
    // mark and an addBindValue() at the same position.
    prepare(q, QStringLiteral(
        "INSERT INTO runs (run_id, started_ms, started_offset, ended_ms, ended_offset, state, address,"
        " serial_board, serial_week, serial_year, serial_model, serial_product, riser_id, device_label,"
        " label_folded, pixel_count, pixel_area, irradiance, unsent, campaign, campaign_round, best_efficiency,"
        " points_digest) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(run.run_id);
    q.addBindValue(msOf(run.started));
    q.addBindValue(offsetOf(run.started));
    q.addBindValue(msOf(run.ended));
    q.addBindValue(offsetOf(run.ended));
    q.addBindValue(RunStates::text(run.state));
    q.addBindValue(text(run.address));
    // Takes a member of the serial, or an integer NULL if the run has none. The five columns are
    // thus filled or NULL together, and load() relies on that by testing only the first.
    const auto serial = [&run](int InstrumentSerial::*field) {
        return run.serial ? QVariant((*run.serial).*field) : QVariant(QVariant::Int);
    };
    q.addBindValue(serial(&InstrumentSerial::board_number));
    q.addBindValue(serial(&InstrumentSerial::week));
    q.addBindValue(serial(&InstrumentSerial::year));
    q.addBindValue(serial(&InstrumentSerial::model));
    q.addBindValue(serial(&InstrumentSerial::product));
    q.addBindValue(optionalInt(run.riser_id));
    q.addBindValue(text(run.device_label));
    // The label in folded case, which filterClause() searches with a text folded in the same way.
    // SQLite's own LIKE ignores case for ASCII letters only, so "Ä" would not match "ä".
    q.addBindValue(text(run.device_label.toCaseFolded()));
    // This count and the best efficiency below can be worked out from the run, but stored here
    // they let the list of runs do without the points and figures.
    q.addBindValue(run.pixels.size());
    q.addBindValue(run.pixel_area);
    q.addBindValue(run.irradiance);
    q.addBindValue(unsent ? 1 : 0);
    // Unlike the other texts, an empty campaign is stored as NULL; reading it back gives an empty
    // string again.
    q.addBindValue(run.campaign.isEmpty() ? QVariant(QVariant::String) : QVariant(run.campaign));
    q.addBindValue(optionalInt(run.campaign_round));
    q.addBindValue(optionalReal(run.bestEfficiency()));
    // Depends on the points and not on the run's id, so containsPoints() can find the same
    // measurement under another id.
    q.addBindValue(RunRecord::pointsDigest(run.pixels));
    if (!q.exec()) {
        fail(QStringLiteral("the run cannot be written"), q);
        return Insert::Failed;
    }

    prepare(q, QStringLiteral("INSERT INTO run_settings (run_id, settings) VALUES (?, ?)"));
    q.addBindValue(run.run_id);
    q.addBindValue(text(run.settings));
    if (!q.exec()) {
        fail(QStringLiteral("the run's settings cannot be written"), q);
        return Insert::Failed;
    }

    prepare(q, QStringLiteral("INSERT INTO pixels (run_id, position, pixel, points, voltage, primary_current,"
                             " secondary_current) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // The position keeps the order of the pixels, which a table does not; loadPoints() sorts by
    // it.
    for (int i = 0; i < run.pixels.size(); ++i) {
        feed();
        const DataSaver::PixelColumns &pixel = run.pixels.at(i);
        const QVector<double> none;
        const QVector<double> &voltage = pixel.columns.size() > 0 ? pixel.columns.at(0) : none;
        q.addBindValue(run.run_id);
        q.addBindValue(i);
        q.addBindValue(pixel.pixel);
        // The length of the voltage column is stored as the number of points, and loadPoints()
        // checks every column it decodes against it.
        q.addBindValue(voltage.size());
        q.addBindValue(bytes(PointBlob::encode(voltage)));
        q.addBindValue(bytes(PointBlob::encode(pixel.columns.size() > 1 ? pixel.columns.at(1) : none)));
        // A missing third column becomes NULL and one without points an empty value, so
        // loadPoints() gives back as many columns as it should.
        q.addBindValue(pixel.columns.size() > 2 ? bytes(PointBlob::encode(pixel.columns.at(2)))
                                                : QVariant(QVariant::ByteArray));
        if (!q.exec()) {
            fail(QStringLiteral("the points of pixel %1 cannot be written").arg(pixel.pixel), q);
            return Insert::Failed;
        }
    }

    prepare(q, QStringLiteral("INSERT INTO figures (run_id, position, pixel, sweep, isc, voc, pmax, vmpp, impp,"
                             " fill_factor, rs, rsh, jsc, efficiency) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < run.figures.size(); ++i) {
        const RunRecord::Figures &f = run.figures.at(i);
        q.addBindValue(run.run_id);
        q.addBindValue(i);
        q.addBindValue(f.pixel);
        q.addBindValue(FiguresOfMerit::sweepName(f.sweep));
        // The order must be that of the column names in the INSERT. The values are all optional
        // reals, so a swap would go unnoticed.
        for (const std::optional<double> &value : {f.values.isc, f.values.voc, f.values.pmax, f.values.vmpp,
                                                   f.values.impp, f.values.fill_factor, f.values.rs, f.values.rsh,
                                                   f.values.jsc, f.values.efficiency})
            q.addBindValue(optionalReal(value));
        if (!q.exec()) {
            fail(QStringLiteral("the figures cannot be written"), q);
            return Insert::Failed;
        }
    }

    prepare(q, QStringLiteral("INSERT INTO files (run_id, position, kind, pixel, path, content) VALUES (?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < run.files.size(); ++i) {
        const RunRecord::File &file = run.files.at(i);
        q.addBindValue(run.run_id);
        q.addBindValue(i);
        q.addBindValue(fileKindText(file.kind));
        q.addBindValue(file.pixel);
        q.addBindValue(text(file.path));
        // A file without content gets NULL, which load() turns into an empty byte array.
        q.addBindValue(file.content.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(file.content));
        if (!q.exec()) {
            fail(QStringLiteral("the list of files cannot be written"), q);
            return Insert::Failed;
        }
    }
    return Insert::Inserted;
}

// ---- Queries ---------------------------------------------------------------------

QString HistoryStore::filterClause(const HistoryFilter &filter, QVariantList &values) const
{
    // Builds the WHERE clause and appends its values in the order of the question marks. A label
    // "A_1" with campaign "x" gives "label_folded LIKE ? ESCAPE '!' AND campaign = ?" with the
    // values "%a!_1%" and "x". The user's text goes into the values, not into the SQL.
    QStringList conditions;
    if (!filter.label.isEmpty()) {
        conditions << QStringLiteral("label_folded LIKE ? ESCAPE '!'");
        values << likeContaining(filter.label.toCaseFolded());
    }
    // Both ends of the period belong to it. A run without a start time has NULL here and drops out
    // as soon as one of the two is set.
    if (filter.since.isValid()) {
        conditions << QStringLiteral("started_ms >= ?");
        values << filter.since.toMSecsSinceEpoch();
    }
    if (filter.until.isValid()) {
        conditions << QStringLiteral("started_ms <= ?");
        values << filter.until.toMSecsSinceEpoch();
    }
    if (!filter.instrument.isEmpty()) {
        // Addresses are ASCII (port names, IP addresses), which SQLite's LIKE
        // matches in either case, as PostgreSQL's ILIKE does.
        conditions << (m_dialect == HistorySchema::Dialect::SQLite ? QStringLiteral("address LIKE ? ESCAPE '!'")
                                                                    : QStringLiteral("address ILIKE ? ESCAPE '!'"));
        values << likeContaining(filter.instrument);
    }
    if (!filter.campaign.isEmpty()) {
        conditions << QStringLiteral("campaign = ?");
        values << filter.campaign;
    }
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

// The one query behind both runs() and forEachRun(). It hands over row by row while the query is
// open, so a caller may already have had some runs when the result is false.
bool HistoryStore::selectRuns(const HistoryFilter &filter, int limit, int offset,
                              const std::function<void(const RunSummary &)> &take)
{
    const Watch watch(*this);
    if (!m_open)
        return fail(m_error.isEmpty() ? QStringLiteral("the history is not open") : m_error);
    QVariantList values;
    // run_id settles the order of runs that started in the same millisecond; without it a run
    // could show up on two pages or on none.
    QString sql = QStringLiteral("SELECT ") + kSummaryColumns + QStringLiteral(" FROM runs") + filterClause(filter, values)
                  + QStringLiteral(" ORDER BY started_ms DESC, run_id DESC");
    // A negative limit means all runs, and the offset is then ignored. These two values follow
    // those of the filter, as their question marks do in the text.
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values << limit << qMax(0, offset);
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    prepare(q, sql);
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (!q.exec())
        return fail(QStringLiteral("the runs cannot be read"), q);
    // Feeds at rows 0, 1000, 2000 and so on, so that a long list is not taken for a server that
    // has stopped answering.
    for (int row = 0; q.next(); ++row) {
        if (row % kRowsPerFeed == 0)
            feed();
        take(summaryOf(q));
    }
    // next() returns false at the end and on an error alike; the query's last error tells the two
    // apart.
    return q.lastError().type() == QSqlError::NoError || fail(QStringLiteral("the runs cannot be read"), q);
}

// Gives an empty list on failure too, without the rows read until then. Callers that must tell a
// failure from no match use the overload with the bool result.
QVector<RunSummary> HistoryStore::runs(const HistoryFilter &filter, int limit, int offset)
{
    QVector<RunSummary> out;
    if (limit > 0)
        out.reserve(limit);
    if (!selectRuns(filter, limit, offset, [&out](const RunSummary &s) { out << s; }))
        return {};
    return out;
}

// Appends to out without clearing it, and after a failure the rows read so far remain in it.
bool HistoryStore::runs(const HistoryFilter &filter, int limit, int offset, QVector<RunSummary> *out)
{
    return selectRuns(filter, limit, offset, [out](const RunSummary &run) { out->push_back(run); });
}

// Goes through all matching runs without building a list of them.
bool HistoryStore::forEachRun(const HistoryFilter &filter, const std::function<void(const RunSummary &)> &take)
{
    return selectRuns(filter, -1, 0, take);
}

// Uses the same clause as selectRuns(), so the number fits the pages shown for that filter. A
// failure gives -1, since 0 is a valid count.
qint64 HistoryStore::count(const HistoryFilter &filter)
{
    const Watch watch(*this);
    if (!m_open) {
        fail(m_error.isEmpty() ? QStringLiteral("the history is not open") : m_error);
        return -1;
    }
    QVariantList values;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    prepare(q, QStringLiteral("SELECT COUNT(*) FROM runs") + filterClause(filter, values));
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (!q.exec() || !q.next()) {
        fail(QStringLiteral("the runs cannot be counted"), q);
        return -1;
    }
    return q.value(0).toLongLong();
}

QStringList HistoryStore::instruments()
{
    // The listing index holds the address: no pass over the points.
    return texts(QStringLiteral("SELECT DISTINCT address FROM runs WHERE address <> '' ORDER BY address"),
                 QStringLiteral("the instruments cannot be read"));
}

// For fixed queries of one text column without values. An empty list may also mean a failure,
// whose reason is then in m_error; a store that is not open leaves m_error as it was.
QStringList HistoryStore::texts(const QString &query, const QString &failure)
{
    const Watch watch(*this);
    QStringList out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(query)) {
        fail(failure, q);
        return out;
    }
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// Puts a run together from the five tables, or gives nullopt if one of them cannot be read, so a
// caller does not get half a run.
std::optional<RunRecord> HistoryStore::load(const QString &run_id)
{
    const Watch watch(*this);
    if (!m_open) {
        fail(m_error.isEmpty() ? QStringLiteral("the history is not open") : m_error);
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    prepare(q, QStringLiteral("SELECT started_ms, started_offset, ended_ms, ended_offset, state, address,"
                             " serial_board, serial_week, serial_year, serial_model, serial_product, riser_id,"
                             " device_label, pixel_area, irradiance, campaign, campaign_round"
                             " FROM runs WHERE run_id = ?"));
    q.addBindValue(run_id);
    if (!q.exec()) {
        fail(QStringLiteral("the run cannot be read"), q);
        return std::nullopt;
    }
    // The query worked but found nothing, so the message is made here without a database error.
    if (!q.next()) {
        fail(QStringLiteral("there is no run %1 in the history").arg(run_id));
        return std::nullopt;
    }
    RunRecord run;
    run.run_id = run_id;
    run.started = timeOf(q.value(0), q.value(1));
    run.ended = timeOf(q.value(2), q.value(3));
    run.state = RunStates::fromText(q.value(4).toString()).value_or(RunState::Unknown);
    run.address = q.value(5).toString();
    // insertRun() writes the five parts together, so the first one stands for all.
    if (!q.value(6).isNull())
        run.serial = InstrumentSerial{q.value(6).toInt(), q.value(7).toInt(), q.value(8).toInt(), q.value(9).toInt(),
                                      q.value(10).toInt()};
    if (!q.value(11).isNull())
        run.riser_id = q.value(11).toInt();
    run.device_label = q.value(12).toString();
    run.pixel_area = q.value(13).toDouble();
    run.irradiance = q.value(14).toDouble();
    run.campaign = q.value(15).toString();
    if (!q.value(16).isNull())
        run.campaign_round = q.value(16).toInt();

    prepare(q, QStringLiteral("SELECT settings FROM run_settings WHERE run_id = ?"));
    q.addBindValue(run_id);
    if (!q.exec()) {
        fail(QStringLiteral("the run's settings cannot be read"), q);
        return std::nullopt;
    }
    // A run without a settings row is loaded with empty settings; only a failed query is an error.
    if (q.next())
        run.settings = q.value(0).toString();

    const std::optional<DataSaver::ResultColumns> pixels = loadPoints(run_id);
    const std::optional<QVector<RunRecord::Figures>> figures = loadFigures(run_id);
    if (!pixels || !figures)
        return std::nullopt;
    run.pixels = *pixels;
    run.figures = *figures;

    prepare(q, QStringLiteral("SELECT kind, pixel, path, content FROM files WHERE run_id = ? ORDER BY position"));
    q.addBindValue(run_id);
    if (!q.exec()) {
        fail(QStringLiteral("the run's files cannot be read"), q);
        return std::nullopt;
    }
    while (q.next()) {
        RunRecord::File file;
        // A kind this program does not know is shown as a data file instead of failing the whole
        // run.
        file.kind = fileKindOf(q.value(0).toString()).value_or(RunRecord::FileKind::Data);
        file.pixel = q.value(1).toInt();
        file.path = q.value(2).toString();
        file.content = q.value(3).toByteArray();
        run.files << file;
    }
    return run;
}

// Starts a query for the rows of one run and leaves q ready for the first next(). The new query
// replaces whatever the caller's q was.
bool HistoryStore::selectOfRun(QSqlQuery &q, const QString &query, const QString &run_id, const QString &failure)
{
    if (!m_open) {
        fail(m_error.isEmpty() ? QStringLiteral("the history is not open") : m_error);
        return false;
    }
    q = QSqlQuery(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    prepare(q, query);
    q.addBindValue(run_id);
    if (q.exec())
        return true;
    fail(failure, q);
    return false;
}

// Reads the points of the named pixels, or of all when the list is empty. Pixels the run does not
// have are simply missing from the result.
std::optional<DataSaver::ResultColumns> HistoryStore::loadPoints(const QString &run_id, const QVector<int> &pixels)
{
    const Watch watch(*this);
    QSqlQuery q;
    if (!selectOfRun(q,
                     QStringLiteral("SELECT pixel, points, voltage, primary_current, secondary_current FROM pixels"
                                    " WHERE run_id = ? ORDER BY position"),
                     run_id, QStringLiteral("the run's points cannot be read")))
        return std::nullopt;
    DataSaver::ResultColumns out;
    while (q.next()) {
        const int pixel = q.value(0).toInt();
        if (!pixels.isEmpty() && !pixels.contains(pixel))
            continue;
        const int points = q.value(1).toInt();
        DataSaver::PixelColumns entry;
        entry.pixel = pixel;
        // Columns 2 to 4 are voltage, primary and secondary current. Only the last may be NULL,
        // for a pixel measured without it, and the entry then has two columns.
        for (int column = 2; column <= 4; ++column) {
            if (column == 4 && q.value(column).isNull())
                break;
            const std::optional<QVector<double>> values = PointBlob::decode(q.value(column).toByteArray());
            // A value that decodes but has the wrong length counts as damaged too: with 200 points
            // stored, a column of 199 would put voltages and currents out of step.
            if (!values || values->size() != points) {
                fail(QStringLiteral("the points of pixel %1 are damaged").arg(pixel));
                return std::nullopt;
            }
            entry.columns << *values;
        }
        out << entry;
    }
    return out;
}

// Reads the figures in the order they were recorded; a NULL stays an unset value and does not turn
// into 0.
std::optional<QVector<RunRecord::Figures>> HistoryStore::loadFigures(const QString &run_id)
{
    const Watch watch(*this);
    QSqlQuery q;
    if (!selectOfRun(q,
                     QStringLiteral("SELECT pixel, sweep, isc, voc, pmax, vmpp, impp, fill_factor, rs, rsh, jsc,"
                                    " efficiency FROM figures WHERE run_id = ? ORDER BY position"),
                     run_id, QStringLiteral("the run's figures cannot be read")))
        return std::nullopt;
    QVector<RunRecord::Figures> out;
    while (q.next()) {
        RunRecord::Figures f;
        f.pixel = q.value(0).toInt();
        // Any word other than the one for the reverse sweep is read as forward.
        f.sweep = q.value(1).toString() == FiguresOfMerit::sweepName(FiguresOfMerit::Sweep::Reverse)
                      ? FiguresOfMerit::Sweep::Reverse
                      : FiguresOfMerit::Sweep::Forward;
        // In the order of the SELECT, where isc is column 2 and efficiency column 11; the loop
        // below matches them by position alone.
        std::optional<double> *fields[] = {&f.values.isc,  &f.values.voc,         &f.values.pmax, &f.values.vmpp,
                                           &f.values.impp, &f.values.fill_factor, &f.values.rs,   &f.values.rsh,
                                           &f.values.jsc,  &f.values.efficiency};
        for (int i = 0; i < 10; ++i)
            *fields[i] = realOf(q.value(2 + i));
        out << f;
    }
    return out;
}

// False means not found, not open or not readable alike, and m_error is not set. A caller that
// must know which has to use another method.
bool HistoryStore::exists(const QString &query, const QString &value)
{
    const Watch watch(*this);
    if (!m_open)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    prepare(q, query);
    q.addBindValue(value);
    return q.exec() && q.next();
}

bool HistoryStore::contains(const QString &run_id)
{
    return exists(QStringLiteral("SELECT 1 FROM runs WHERE run_id = ?"), run_id);
}

// Expects a digest made by RunRecord::pointsDigest(), as insertRun() stores it.
bool HistoryStore::containsPoints(const QString &points_digest)
{
    return exists(QStringLiteral("SELECT 1 FROM runs WHERE points_digest = ?"), points_digest);
}

// Compares the path as text, so another spelling of the same file is not found.
bool HistoryStore::containsFile(const QString &path)
{
    return exists(QStringLiteral("SELECT 1 FROM files WHERE path = ?"), path);
}

// Removes all the given runs or none. An id that is not there deletes no rows and is no error, and
// an empty list just commits an empty transaction.
bool HistoryStore::remove(const QStringList &run_ids)
{
    const Watch watch(*this);
    if (!writable() || !begin(true))
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // One statement is prepared per table and run for each id, which saves preparing it again for
    // every run.
    for (const QString &table : kRunTables) {
        QSqlQuery q(db);
        // The table's name is one of ours, never the user's.
        prepare(q, QStringLiteral("DELETE FROM %1 WHERE run_id = ?").arg(table));
        for (const QString &run_id : run_ids) {
            q.addBindValue(run_id);
            if (!q.exec()) {
                // Rolled back before fail(), which can then look for a missing column at once,
                // outside the transaction. The query still holds its own error.
                rollback();
                return fail(QStringLiteral("the runs cannot be removed"), q);
            }
        }
    }
    return commit();
}

// Oldest first, so the runs can be sent in the order they were started. Runs are listed until
// markSent() clears their flag.
QStringList HistoryStore::unsentRunIds()
{
    return texts(QStringLiteral("SELECT run_id FROM runs WHERE unsent = 1 ORDER BY started_ms, run_id"),
                 QStringLiteral("the runs not yet sent cannot be read"));
}

// A single statement that commits by itself, so it needs no begin(). Marking a run twice, or one
// that is not there, succeeds and changes nothing.
bool HistoryStore::markSent(const QString &run_id)
{
    const Watch watch(*this);
    if (!writable())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    prepare(q, QStringLiteral("UPDATE runs SET unsent = 0 WHERE run_id = ?"));
    q.addBindValue(run_id);
    return q.exec() || fail(QStringLiteral("the run cannot be marked as sent"), q);
}
