// One connection to the run history, SQLite or PostgreSQL: opens it and
// brings its tables to this program's version, records runs (each in one
// transaction, idempotent by run id), and answers the queries of the History
// window and mireth-cli: the table of runs by filter, a run's points,
// figures and files, deletion. SQL is built from fixed text only; every value
// is bound. A store is used on the thread that made it.
//
//   HistoryStore store(HistoryLocation::configured());
//   if (!store.open()) ...store.errorString()
//   store.record(run);
//   const QVector<RunSummary> newest = store.runs(filter, 500);
#pragma once

#include "history/HistoryFilter.h"
#include "history/HistoryLocation.h"
#include "history/HistorySchema.h"
#include "history/RunRecord.h"
#include "history/RunSummary.h"

#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class LabWatchdog;
class QSqlQuery;

class HistoryStore
{
public:
    // How long a writer waits for another writer of the same SQLite file.
    static constexpr int kBusyTimeoutMs = 5000;
    // SQLite's page cache per connection.
    static constexpr int kSqliteCacheKiB = 32 * 1024;

    // A lab store's statements are bounded by `watchdog` (one of its own when none).
    explicit HistoryStore(const HistoryLocation &where, std::shared_ptr<LabWatchdog> watchdog = nullptr);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Connects and brings a database of an older version up to date (a new
    // one gets every table). A database of a newer version opens read-only,
    // with notice(). False, with errorString(), when it cannot be used.
    bool open();
    bool isOpen() const { return m_open; }
    // Gives back the memory of pages the connection keeps cached (SQLite);
    // the cache fills again as queries need it.
    void releaseMemory();
    bool isReadOnly() const { return m_read_only; }
    QString notice() const { return m_notice; }
    QString errorString() const { return m_error; }
    int version() const { return m_version; }
    const HistoryLocation &location() const { return m_where; }

    enum class Written { Inserted, AlreadyThere, Failed };
    // A run in one transaction; a run whose id is there already is left as
    // it is. `unsent` marks a run kept here for the lab's database.
    Written record(const RunRecord &run, bool unsent = false);
    // Several runs in one transaction: the number inserted (runs already
    // there are left out), or -1 when nothing was written.
    int recordAll(const QVector<RunRecord> &runs);

    // The runs the filter lets through, newest first; `limit` < 0 for all.
    QVector<RunSummary> runs(const HistoryFilter &filter, int limit = -1, int offset = 0);
    // The same into `out`; false on a failure.
    bool runs(const HistoryFilter &filter, int limit, int offset, QVector<RunSummary> *out);
    // The same one by one, without holding them; false on a failure.
    bool forEachRun(const HistoryFilter &filter, const std::function<void(const RunSummary &)> &take);
    // How many runs the filter lets through; -1 on a failure.
    qint64 count(const HistoryFilter &filter);
    // The instrument addresses of the recorded runs, sorted; empty on a failure.
    QStringList instruments();

    // A whole run; nullopt when it is not there or cannot be read.
    std::optional<RunRecord> load(const QString &run_id);
    // The points of some pixels of a run (all when `pixels` is empty).
    std::optional<DataSaver::ResultColumns> loadPoints(const QString &run_id, const QVector<int> &pixels = {});
    std::optional<QVector<RunRecord::Figures>> loadFigures(const QString &run_id);

    bool contains(const QString &run_id);
    // A run with the same points (RunRecord::pointsDigest) is recorded.
    bool containsPoints(const QString &points_digest);
    // A file with this exact path belongs to a recorded run.
    bool containsFile(const QString &path);
    // Removes the runs from the history (never their files); false when
    // nothing was removed because of a failure.
    bool remove(const QStringList &run_ids);

    // Runs kept here until the lab's database takes them, oldest first.
    QStringList unsentRunIds();
    bool markSent(const QString &run_id);

private:
    // Keeps the watchdog armed while the lab's server is talked to.
    class Watch
    {
    public:
        explicit Watch(HistoryStore &store);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;

    private:
        HistoryStore &m_store;
        bool m_armed;
    };
    // Progress within a long series of statements: the bound starts again.
    void feed();

    bool openSqlite();
    bool openPostgres();
    bool migrate();
    std::optional<int> storedVersion();
    bool fillPointsDigests();
    // False, with the first column this program needs and does not find.
    bool columnsThere();
    bool begin(bool write);
    bool commit();
    void rollback();
    void prepare(QSqlQuery &query, const QString &sql);
    // Whether `query`, one of ours with one placeholder, finds a row for `value`.
    bool exists(const QString &query, const QString &value);
    // The first column of every row `query` (one of ours) finds; empty, said
    // as `failure`, when it cannot be read.
    QStringList texts(const QString &query, const QString &failure);
    // `query` (one of ours) of the run `run_id`, executed into `q`; false,
    // said as `failure`, when the history is not open or it cannot be read.
    bool selectOfRun(QSqlQuery &q, const QString &query, const QString &run_id, const QString &failure);
    bool fail(const QString &what, const QSqlQuery &query);
    bool fail(const QString &what);
    bool writable();
    enum class Insert { Inserted, AlreadyThere, Failed };
    Insert insertRun(const RunRecord &run, bool unsent);
    QString filterClause(const HistoryFilter &filter, QVariantList &values) const;
    bool selectRuns(const HistoryFilter &filter, int limit, int offset,
                    const std::function<void(const RunSummary &)> &take);

    HistoryLocation m_where;
    HistorySchema::Dialect m_dialect = HistorySchema::Dialect::SQLite;
    QString m_connection;
    bool m_open = false;
    bool m_read_only = false;
    int m_version = 0;
    QString m_notice;
    QString m_newer;
    QString m_error;
    bool m_in_transaction = false;
    bool m_duplicate = false;
    QSqlError m_prepare_error;  // of the last statement prepared, when it failed  // the last failure was a key there already
    std::shared_ptr<LabWatchdog> m_watchdog;
    qintptr m_socket = -1;  // the lab connection's, for the watchdog
    int m_watch_depth = 0;
    QString m_refused_what;  // a statement refused in the transaction: its columns are looked up after it
};
