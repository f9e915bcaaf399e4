// The run history on a lab's PostgreSQL server, a real one started for this
// test on a loopback address: the exact round trip, labels of any text, the
// previous schema brought up, a server that goes away and comes back (the
// run kept meanwhile is sent once), two programs writing at once, and the
// password taken from a pgpass file and written nowhere.
#include "HistoryCases.h"
#include "PgCluster.h"

#include "TestPaths.h"
#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/LabWatchdog.h"
#include "history/PointBlob.h"
#include "history/RunHistory.h"

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

using namespace HistoryCases;

namespace {

// Loopback address of this file's server (history: 127.0.5.20-29).
const QString kServerAddress = QStringLiteral("127.0.5.20");
// An upper limit for waiting on the writer, the signals and mireth-cli, not a delay. Qt's waits
// return as soon as their condition holds, so a generous value costs time just in a run that is
// failing anyway.
constexpr int kWaitMs = 60000;

// MIRETH_BIN_DIR has to be a string literal set by the build, because it is joined to the
// program's name at compile time. The tests that start the program look for this file first and
// skip when it is absent.
const QString kCli = QStringLiteral(MIRETH_BIN_DIR "/mireth-cli");

}  // namespace

// The tests share one server and one temporary folder, but each makes a database of its own, so
// its counts start from zero and no rows of another test disturb them. A test that stops the
// server or changes PGPASSFILE puts it back, since the tests after it need both.
class TestHistoryPostgres : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase has a running server. The helpers use it without a check: when
    // initTestCase skips, Qt Test runs none of the test functions, so they are not reached with a
    // null pointer.
    std::unique_ptr<PgCluster> m_server;
    // Holds the local SQLite files, the saves to import and the LOCALAPPDATA folders handed to
    // mireth-cli. The password test searches this folder, so whatever the program writes during a
    // test should be directed into it.
    QTemporaryDir m_dir;
    int m_databases = 0;

    // A database of its own for each test.
    QString newDatabase()
    {
        // The name is put into the statement as text, because CREATE DATABASE takes no bound
        // parameters. "lab" and a number, such as lab1 and then lab2, needs no quoting. The
        // counter also moves on after a failure, so a name is not tried twice.
        const QString name = QStringLiteral("lab%1").arg(++m_databases);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        db.setHostName(m_server->address());
        db.setPort(m_server->port());
        // PostgreSQL accepts a connection only to a database that exists, so the new one is made
        // from the maintenance database "postgres".
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(PgCluster::user());
        // The query is a temporary and is gone at the end of this line, before the connection is
        // closed. No transaction is begun, because PostgreSQL refuses CREATE DATABASE inside one.
        bool made = db.open() && QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE ") + name);
        if (!made)
            qWarning("database %s: %s", qPrintable(name), qPrintable(db.lastError().text()));
        db.close();
        // Assigning an empty handle lets go of the connection. With db still referring to it,
        // removeDatabase would warn that it is in use, and the next call adds a connection under
        // the same name.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
        // A null string tells the caller that it failed; the tests check for it before they use
        // the name.
        return made ? name : QString();
    }

    // One statement on a connection of the test's own.
    bool execAdmin(const QString &database, const QString &statement)
    {
        bool done = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("statement"));
            db.setHostName(m_server->address());
            db.setPort(m_server->port());
            db.setDatabaseName(database);
            db.setUserName(PgCluster::user());
            if (db.open()) {
                QSqlQuery q(db);
                done = q.exec(statement);
                if (!done)
                    qWarning("%s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("statement"));
        return done;
    }

    // The process of the server that serves a client of `database` other
    // than the asking one; 0 when there is none.
    qint64 clientBackend(const QString &database)
    {
        qint64 pid = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("backends"));
            db.setHostName(m_server->address());
            db.setPort(m_server->port());
            db.setDatabaseName(database);
            db.setUserName(PgCluster::user());
            if (db.open()) {
                QSqlQuery q(db);
                // The helper's own connection is listed too and is left out by its pid; the
                // backend type leaves out workers such as autovacuum. The newest connection is
                // taken, which matters once a client has reconnected: a stopped process can still
                // be listed, and the one wanted is its replacement.
                q.prepare(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = ? AND pid <> pg_backend_pid()"
                                         " AND backend_type = 'client backend' ORDER BY backend_start DESC LIMIT 1"));
                q.addBindValue(database);
                if (q.exec() && q.next())
                    pid = q.value(0).toLongLong();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("backends"));
        return pid;
    }

    // The location carries no password. With PGPASSFILE pointing at a missing file, the same
    // location is refused in passwordComesFromThePgpassFile.
    HistoryLocation lab(const QString &database) const
    {
        return HistoryLocation::lab(m_server->url(database));
    }

private slots:
    // A missing server program, driver or server start skips the whole class instead of failing
    // it, so the suite can run on a computer without PostgreSQL. The cheap checks come before the
    // server is made.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (PgCluster::binDir().isEmpty())
            QSKIP("The PostgreSQL server programs are not installed (the postgresql package).");
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("Qt's PostgreSQL driver is not installed (the libqt5sql5-psql package).");
        // The server's user must reach its folder: the test's own TMPDIR, not
        // a private temporary folder.
        m_server = std::make_unique<PgCluster>(QDir::tempPath() + QStringLiteral("/pg-%1").arg(QCoreApplication::applicationPid()),
                                               kServerAddress);
        QString why;
        // QSKIP returns from the function, so the half-made server is dropped first and
        // cleanupTestCase then finds a null pointer. The reason given by create() goes into the
        // skip message.
        if (!m_server->create(&why)) {
            m_server.reset();
            QSKIP(qPrintable(QStringLiteral("No PostgreSQL server could be started here: ") + why));
        }
        // libpq looks this variable up when it connects, so it must be set before the first
        // connection. The helpers above depend on it as well: they set a user but no password.
        qputenv("PGPASSFILE", QFile::encodeName(m_server->pgpassPath()));
        // The local file this test's runs are kept in while the server is away.
        qputenv("LOCALAPPDATA", QFile::encodeName(m_dir.filePath(QStringLiteral("localappdata"))));
    }

    // Also runs after initTestCase has skipped; resetting a null pointer does nothing.
    void cleanupTestCase() { m_server.reset(); }

    void roundTripIsBitExact_data()
    {
        QTest::addColumn<RunRecord>("run");
        QTest::newRow("twelve pixels of 201 points") << makeRun(QStringLiteral("Batch 7"));
        // The quote and bracket would end a string and start a new statement if the label were
        // pasted into SQL. It has to come back as plain text, and the runs table has to survive.
        RunRecord special = makeRun(QStringLiteral("x'); DROP TABLE runs; -- Größe 太陽"), 1, 2, true);
        DataSaver::PixelColumns odd;
        odd.pixel = 12;
        const double inf = std::numeric_limits<double>::infinity();
        // Values that a detour through decimal text tends to change: the sign of -0.0, NaN, the
        // smallest subnormal and the largest finite number. 0.30000000000000004 is the neighbour
        // of 0.3 and becomes 0.3 when printed with fifteen digits. Both columns and the third have
        // six values, as the points of one pixel must.
        odd.columns << QVector<double>{-0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()}
                    << QVector<double>{0.1, 1.0 / 3.0, 5e-324, -1e-300, 2.5, std::numeric_limits<double>::lowest()}
                    << QVector<double>{0.30000000000000004, 1.2e-07, -0.0, 0.0, 1e300, 7.0};
        special.pixels << odd;
        special.serial.reset();
        special.campaign = QStringLiteral("Soak; \"A\"");
        special.campaign_round = 3;
        // The length is given because the first byte is zero, and a plain literal would be taken
        // as empty. The five bytes are 00, 01, ff, a quote and a backslash, the last two being
        // characters that matter in SQL text.
        special.files << RunRecord::File{RunRecord::FileKind::Results, 0, QStringLiteral("/d/x Results.csv"),
                                         QByteArray("\x00\x01\xff'\\", 5)};
        QTest::newRow("special values, a label with SQL in it, bytes of any value") << special;
    }

    void roundTripIsBitExact()
    {
        QFETCH(RunRecord, run);
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        HistoryStore store(lab(database));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QCOMPARE(store.version(), HistorySchema::kVersion);
        QCOMPARE(store.record(run), HistoryStore::Written::Inserted);
        // The second call passes the same run_id, so it has to report the run as present rather
        // than fail or add a row. Sending an unsent run again relies on this.
        QCOMPARE(store.record(run), HistoryStore::Written::AlreadyThere);
        const std::optional<RunRecord> back = store.load(run.run_id);
        QVERIFY2(back, qPrintable(store.errorString()));
        QString why;
        QVERIFY2(sameRun(*back, run, &why), qPrintable(why));
        HistoryFilter filter;
        // Searches by an inner part of the label in the other letter case. "Batch 7" gives "CH 7",
        // and the label with SQL in it gives "; DROP TABLE", so the filter is tried with a
        // semicolon too.
        filter.label = run.device_label.mid(3, 12).toUpper();
        QCOMPARE(store.count(filter), 1);
        QCOMPARE(store.runs(filter).first().device_label, run.device_label);
        QVERIFY(sameReal(store.runs(filter).first().best_efficiency, run.bestEfficiency()));
    }

    // Builds the first version's tables with migration(1), fills them by hand and then lets
    // HistoryStore::open() bring them up. The inserts bypass the store, because it writes the
    // current version.
    void previousVersionIsBroughtUp()
    {
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        const RunRecord run = makeRun(QStringLiteral("Old"), 2, 7);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("v1"));
            db.setHostName(m_server->address());
            db.setPort(m_server->port());
            db.setDatabaseName(database);
            db.setUserName(PgCluster::user());
            QVERIFY(db.open());
            // Kept by pointer so that it can be destroyed while db is still in scope, ahead of
            // close().
            auto q = std::make_unique<QSqlQuery>(db);
            for (const QString &statement : HistorySchema::migration(1, HistorySchema::Dialect::PostgreSQL))
                QVERIFY2(q->exec(statement), qPrintable(q->lastError().text()));
            q->prepare(QStringLiteral(
                "INSERT INTO runs (run_id, started_ms, started_offset, state, address, device_label, label_folded,"
                " pixel_count, pixel_area, irradiance) VALUES (?, ?, 0, 'completed', 'COM3', 'Old', 'old', 2, 0.1, 100.0)"));
            q->addBindValue(run.run_id);
            q->addBindValue(run.started.toMSecsSinceEpoch());
            QVERIFY2(q->exec(), qPrintable(q->lastError().text()));
            // Names no columns, so the values must follow the order and number of the first
            // version's pixels table: run, position, pixel, number of points, two encoded columns
            // and a null. A change to the current schema does not call for a change here.
            q->prepare(QStringLiteral("INSERT INTO pixels VALUES (?, ?, ?, ?, ?, ?, NULL)"));
            // The statement is prepared once and run for each pixel. Positional binding starts
            // again at the first placeholder after exec(), so the six values have to be added in
            // the same order every time round.
            for (int i = 0; i < run.pixels.size(); ++i) {
                q->addBindValue(run.run_id);
                q->addBindValue(i);
                q->addBindValue(run.pixels[i].pixel);
                q->addBindValue(run.pixels[i].columns[0].size());
                q->addBindValue(PointBlob::encode(run.pixels[i].columns[0]));
                q->addBindValue(PointBlob::encode(run.pixels[i].columns[1]));
                QVERIFY2(q->exec(), qPrintable(q->lastError().text()));
            }
            // 12.25 is exact in binary, so the comparison of best_efficiency below can ask for
            // equality.
            q->prepare(QStringLiteral("INSERT INTO figures (run_id, position, pixel, sweep, efficiency)"
                                     " VALUES (?, 0, 1, 'Forward', 12.25)"));
            q->addBindValue(run.run_id);
            QVERIFY2(q->exec(), qPrintable(q->lastError().text()));
            q.reset();  // before its connection closes
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));

        HistoryStore store(lab(database));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QCOMPARE(store.version(), HistorySchema::kVersion);
        const QVector<RunSummary> runs = store.runs(HistoryFilter());
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().best_efficiency, std::optional<double>(12.25));
        QVERIFY(samePoints(store.load(run.run_id)->pixels, run.pixels));
        // None of the inserts above wrote a digest, so finding the points by digest shows that it
        // was worked out from the stored columns.
        QVERIFY(store.containsPoints(RunRecord::pointsDigest(run.pixels)));
    }

    // The lab's server goes away: the run is kept on this computer, and sent
    // once the server is back: with the next run recorded, or at the next
    // start; a mark of "sent" that was lost sends nothing twice.
    void serverAwayThenBackSendsOnce()
    {
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        // One path for all the histories and the writer in this test. This file is what carries
        // the unsent run from one of them to the next, as each is destroyed before the next is
        // made.
        const QString local_path = m_dir.filePath(QStringLiteral("away/Runs.sqlite"));
        const RunRecord kept = makeRun(QStringLiteral("While away"), 2, 11);
        const RunRecord next = makeRun(QStringLiteral("Back again"), 2, 11);

        // After newDatabase(), which needs the server running.
        m_server->stop();
        {
            RunHistory history(lab(database), local_path);
            const RunHistory::Outcome outcome = history.record(kept);
            QVERIFY(!outcome.recorded);
            QVERIFY(outcome.kept_unsent);
            QVERIFY2(outcome.problem.startsWith(RunHistory::kNotRecorded), qPrintable(outcome.problem));
            QVERIFY2(outcome.problem.contains(QStringLiteral("kept on this computer")), qPrintable(outcome.problem));
            QVERIFY(!outcome.problem.contains(PgCluster::password()));
            // With the server still down, trying again sends nothing, and the check that follows
            // finds the run still marked as unsent.
            QCOMPARE(history.sendUnsent(), 0);
        }
        {
            HistoryStore local(HistoryLocation::local(local_path));
            QVERIFY(local.open());
            QCOMPARE(local.unsentRunIds(), QStringList{kept.run_id});
        }
        QVERIFY(m_server->start());

        {
            // A new object, which knows of the earlier run only through the local file.
            RunHistory history(lab(database), local_path);
            const RunHistory::Outcome outcome = history.record(next);
            QVERIFY2(outcome.recorded, qPrintable(outcome.problem));
            // Counts the run kept earlier, not the one just recorded, which went straight to the
            // server. The second call then has nothing left to send.
            QCOMPARE(outcome.sent, 1);
            QCOMPARE(history.sendUnsent(), 0);
        }
        HistoryStore store(lab(database));
        QVERIFY(store.open());
        QCOMPARE(store.count(HistoryFilter()), 2);
        QString why;
        QVERIFY2(sameRun(*store.load(kept.run_id), kept, &why), qPrintable(why));

        // The mark lost after the run reached the server: sent again, found
        // there by its id, not doubled.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mark"));
            db.setDatabaseName(local_path);
            QVERIFY(db.open());
            // Sets the mark on every row of the local file, as if the program had ended between
            // the server's commit and the clearing of the mark.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE runs SET unsent = 1")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("mark"));
        {
            // At the next start, as the window does.
            HistoryWriter writer(lab(database), local_path);
            // Made before sendUnsent(), so that the signal cannot come before anyone listens.
            QSignalSpy sent(&writer, &HistoryWriter::sent_signal);
            writer.sendUnsent();
            QVERIFY(writer.waitIdle(kWaitMs));
            // An idle writer does not prove that its signal has been delivered, so this runs the
            // event loop until it has.
            QTRY_COMPARE(sent.size(), 1);
            QCOMPARE(sent.first().first().toInt(), 1);
        }
        // The signal reported one run as sent, yet the server still has two: the run was
        // recognised by its id and its mark was cleared.
        QCOMPARE(store.count(HistoryFilter()), 2);
        HistoryStore local(HistoryLocation::local(local_path));
        QVERIFY(local.open());
        QVERIFY(local.unsentRunIds().isEmpty());
    }

    // mireth-cli import and the window's writer thread, two programs, write
    // one lab database at the same time.
    void twoProgramsWriteTogether()
    {
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        const QString folder = m_dir.filePath(QStringLiteral("old"));
        QVERIFY(QDir().mkpath(folder));
        // Eight saves for mireth-cli to import. Save i is labelled "Old i" and has a curve made
        // from 60 + i, so each one can be matched to its points afterwards.
        constexpr int kSaves = 8;
        for (int i = 0; i < kSaves; ++i) {
            const SettingsRecord run = runSettings(folder, QStringLiteral("Old %1").arg(i), {1});
            QVERIFY(DataSaver::saveData({cellCurve(1, 60 + i)}, run, run.section(QStringLiteral("SAVING"))).saved);
        }
        if (!QFile::exists(kCli))
            QSKIP("mireth-cli is not built");
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child program gets the database and the password file through its environment. Its
        // LOCALAPPDATA differs from this process's, so the server is the one place where both
        // write.
        env.insert(QStringLiteral("MIRETH_DATABASE"), m_server->url(database));
        env.insert(QStringLiteral("PGPASSFILE"), m_server->pgpassPath());
        env.insert(QStringLiteral("LOCALAPPDATA"), m_dir.filePath(QStringLiteral("cli")));
        cli.setProcessEnvironment(env);
        constexpr int kWindowRuns = 15;
        {
            HistoryWriter writer(lab(database), m_dir.filePath(QStringLiteral("window/Runs.sqlite")));
            QSignalSpy failed(&writer, &HistoryWriter::failed_signal);
            cli.start(kCli, {QStringLiteral("import"), folder});
            // The runs are submitted once the other program has started, so that the two are
            // likely to write at the same time.
            QVERIFY(cli.waitForStarted(kWaitMs));
            for (int i = 0; i < kWindowRuns; ++i) {
                SavedRun saved;
                saved.result = {cellCurve(2, 300 + i)};
                saved.run = runSettings(QStringLiteral("/data"), QStringLiteral("Window"), {2});
                saved.saving = saved.run.section(QStringLiteral("SAVING"));
                writer.submit(saved);
            }
            QVERIFY(cli.waitForFinished(kWaitMs));
            QVERIFY(writer.waitIdle(kWaitMs));
            // Delivers signals still queued for this thread, so that a failure reported late is
            // counted below.
            QCoreApplication::processEvents();
            QCOMPARE(failed.size(), 0);
        }
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        HistoryStore store(lab(database));
        QVERIFY(store.open());
        // 8 imported and 15 submitted make 23; a lost run or a doubled one would change the sum.
        QCOMPARE(store.count(HistoryFilter()), qint64(kSaves + kWindowRuns));
        HistoryFilter old;
        old.label = QStringLiteral("Old ");
        for (const RunSummary &run : store.runs(old)) {
            // Reads the number back from the label: "Old 5" gives 5, and the run must then hold
            // the curve made from 65. Points mixed up between two runs would show here.
            const int i = run.device_label.mid(4).toInt();
            QVERIFY(samePoints(store.load(run.run_id)->pixels, {cellCurve(1, 60 + i)}));
        }
    }

    // A column taken away on the server while the program holds the history
    // open: the message names it, not the driver's syntax error.
    void droppedColumnIsNamed()
    {
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        HistoryStore store(lab(database));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QVERIFY(execAdmin(database, QStringLiteral("ALTER TABLE runs DROP COLUMN campaign_round")));
        QCOMPARE(store.record(makeRun(QStringLiteral("A"), 1, 3)), HistoryStore::Written::Failed);
        QVERIFY2(store.errorString().contains(QStringLiteral("has no column campaign_round")),
                 qPrintable(store.errorString()));
        QVERIFY(!store.errorString().contains(QStringLiteral("syntax error")));
        // A second store meets the missing column when it opens, while the first one met it on
        // writing. Both have to name the column.
        HistoryStore again(lab(database));
        QVERIFY(!again.open());
        QVERIFY2(again.errorString().contains(QStringLiteral("has no column campaign_round")),
                 qPrintable(again.errorString()));
    }

    // The server's process for the writer's connection stops (as a stopped
    // or swapped-out backend would): the run is recorded over a new
    // connection after the client's bound, and a writer that is ending then
    // waits at most the hurried bound, keeping what it could not send.
    void stoppedBackendNeverStallsTheWriter()
    {
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        const QString local_path = m_dir.filePath(QStringLiteral("stopped/Runs.sqlite"));
        QVector<qint64> stopped;
        // Runs on every way out, a failed check included. A stopped process acts on no request to
        // end until it is continued, which would hold up the server's shutdown. It stands outside
        // the writer's scope, so the processes are still stopped while the writer ends.
        const auto resume = qScopeGuard([&stopped] {
            for (qint64 pid : stopped)
                ::kill(pid_t(pid), SIGCONT);
        });
        // SIGSTOP leaves the connection open: the client sees no reset and no close, just silence,
        // so a time limit has to end the wait. The second call finds the writer's new connection,
        // because clientBackend() takes the newest.
        const auto stopBackend = [&]() {
            const qint64 pid = clientBackend(database);
            if (pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0)
                stopped << pid;
            return pid > 0;
        };
        const auto saved = [](int i) {
            SavedRun run;
            // The id is chosen here, before the run is submitted, so that the test can look for
            // the last run once the writer is gone.
            run.run_id = RunRecord::newRunId();
            run.result = {cellCurve(1, 30 + i)};
            run.run = runSettings(QStringLiteral("/data"), QStringLiteral("Stopped"), {1});
            run.saving = run.run.section(QStringLiteral("SAVING"));
            return run;
        };
        // Declared outside the writer's scope, because the time measured is that of its
        // destructor.
        QElapsedTimer closing;
        SavedRun last;
        {
            HistoryWriter writer(lab(database), local_path);
            QSignalSpy recorded(&writer, &HistoryWriter::recorded_signal);
            writer.submit(saved(0));
            // The first run makes sure that the writer has a connection open, which can then be
            // stopped.
            QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 1, kWaitMs);
            QVERIFY(stopBackend());
            QElapsedTimer clock;
            clock.start();
            writer.submit(saved(1));
            QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 2, kWaitMs);
            qInfo("recorded over a new connection after %lld ms", clock.elapsed());
            // The four seconds on top are room for the new connection and the write itself.
            QVERIFY2(clock.elapsed() < LabWatchdog::kClientBoundMs + 4000, qPrintable(QString::number(clock.elapsed())));

            QVERIFY(stopBackend());
            last = saved(2);
            writer.submit(last);
            // Gives the writer time to begin the send, so that ending it interrupts a wait on the
            // stopped process and not a run still in the queue.
            QTest::qWait(200);  // under way
            closing.start();
        }
        qInfo("writer ended %lld ms after being told", closing.elapsed());
        QVERIFY2(closing.elapsed() < LabWatchdog::kHurriedBoundMs + 2000, qPrintable(QString::number(closing.elapsed())));
        // Where the writer left it: on the server, or kept here for it.
        HistoryStore local(HistoryLocation::local(local_path));
        // The file is looked for first, so that a missing one counts as nothing kept instead of
        // being opened as a new history.
        const bool kept = QFile::exists(local_path) && local.open() && local.unsentRunIds().contains(last.run_id);
        HistoryStore store(lab(database));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        // Either place is right, as the timing decides which; a run found in neither would be
        // lost.
        QVERIFY(kept || store.contains(last.run_id));
    }

    // Another client holds a lock on the runs: a run is kept on this
    // computer and the listing fails, each within the statement's bound.
    void lockedTableNeverStallsTheProgram()
    {
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        {
            // Opening the store makes the tables, so that there is a runs table to lock.
            HistoryStore made(lab(database));
            QVERIFY2(made.open(), qPrintable(made.errorString()));
        }
        {
            // The handle and the query end with this scope, but the connection stays registered
            // under its name, and with it the open transaction and the lock. The guard below
            // fetches it by that name.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("locker"));
            db.setHostName(m_server->address());
            db.setPort(m_server->port());
            db.setDatabaseName(database);
            db.setUserName(PgCluster::user());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("BEGIN")));
            // Conflicts with every other lock mode, including the one a plain SELECT takes, so
            // recording and listing both have to wait. The lock lasts until the transaction ends.
            QVERIFY(q.exec(QStringLiteral("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE")));
        }
        const auto unlock = qScopeGuard([] {
            {
                // False means that a closed connection is not opened again; there would be no
                // transaction left to roll back.
                QSqlDatabase locker = QSqlDatabase::database(QStringLiteral("locker"), false);
                QSqlQuery(locker).exec(QStringLiteral("ROLLBACK"));
                locker.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        });
        const qint64 bound = LabWatchdog::kStatementTimeoutMs + 3000;
        QElapsedTimer clock;
        clock.start();
        RunHistory history(lab(database), m_dir.filePath(QStringLiteral("locked/Runs.sqlite")));
        const RunHistory::Outcome outcome = history.record(makeRun(QStringLiteral("Locked out"), 1, 5));
        qInfo("run kept after %lld ms", clock.elapsed());
        QVERIFY2(clock.elapsed() < bound, qPrintable(QString::number(clock.elapsed()) + outcome.problem));
        QVERIFY(outcome.kept_unsent);
        // The server's own words show that the statement's time limit ended the wait and not some
        // other failure that happened to be quick.
        QVERIFY2(outcome.problem.contains(QStringLiteral("statement timeout")), qPrintable(outcome.problem));

        if (!QFile::exists(kCli))
            QSKIP("mireth-cli is not built");
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MIRETH_DATABASE"), m_server->url(database));
        env.insert(QStringLiteral("PGPASSFILE"), m_server->pgpassPath());
        env.insert(QStringLiteral("LOCALAPPDATA"), m_dir.filePath(QStringLiteral("locked-cli")));
        cli.setProcessEnvironment(env);
        clock.restart();
        cli.start(kCli, {QStringLiteral("history")});
        QVERIFY(cli.waitForFinished(kWaitMs));
        qInfo("mireth-cli history ended after %lld ms", clock.elapsed());
        // Two seconds more than above, because the time includes the start of the program.
        QVERIFY2(clock.elapsed() < bound + 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY(cli.readAllStandardError().contains("statement timeout"));
    }

    // Stands last on purpose: Qt Test runs the functions in the order of their declaration, so the
    // search at the end also covers what the earlier tests left in the folder.
    void passwordComesFromThePgpassFile()
    {
        const QString database = newDatabase();
        QVERIFY(!database.isEmpty());
        // Without it: refused, and the message holds no password.
        qputenv("PGPASSFILE", QFile::encodeName(m_dir.filePath(QStringLiteral("no-pgpass"))));
        HistoryStore refused(lab(database));
        QVERIFY(!refused.open());
        QVERIFY2(refused.errorString().contains(m_server->address()), qPrintable(refused.errorString()));
        // Given for the session, as the window asks for it.
        HistoryLocation asked = lab(database);
        asked.setPassword(PgCluster::password());
        HistoryStore session(asked);
        // PGPASSFILE still names a missing file, so the password set on the location is the one
        // that opened this store.
        QVERIFY2(session.open(), qPrintable(session.errorString()));
        QVERIFY(!asked.displayName().contains(PgCluster::password()));
        // Put back so that from_file, whose location holds no password, can find it there.
        qputenv("PGPASSFILE", QFile::encodeName(m_server->pgpassPath()));
        HistoryStore from_file(lab(database));
        QVERIFY2(from_file.open(), qPrintable(from_file.errorString()));

        // Nothing this program wrote holds it.
        QDirIterator it(m_dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Searches the raw bytes, so database files are covered as well as text. The server's
            // own pgpass file lies in the server's folder, outside this one.
            QVERIFY2(!file.readAll().contains(PgCluster::password().toUtf8()), qPrintable(file.fileName()));
        }
    }
};

// Makes a QCoreApplication, so no display is needed while signals, timers and child processes
// still work.
QTEST_GUILESS_MAIN(TestHistoryPostgres)
#include "tst_historypostgres.moc"
