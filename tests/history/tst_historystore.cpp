// The run history's store on SQLite: what is read back is what was written,
// labels of any text are kept and found, filters select the right runs, the
// schema is brought up from the previous version, a newer one is only read,
// and a store that cannot be used says so in one line.
#include "HistoryCases.h"

#include "history/HistoryLocation.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "history/PointBlob.h"
#include "history/RunHistory.h"

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace HistoryCases;

namespace {

// Turns a braced list into one column, so that two lists can be chained onto a pixel's columns.
QVector<double> column(std::initializer_list<double> values)
{
    return QVector<double>(values);
}

// A quiet NaN with extra bits set in its low part. A test with isnan() would accept any NaN, so
// these bits show whether the store kept the exact pattern.
double nanWithPayload()
{
    const quint64 bits = 0x7ff8000000012345ULL;
    double value;
    // Copies the bits as they are. A cast would convert the integer to a number of about 9.22e18
    // instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Keeps the order of the listing, so a comparison with an expected list checks the sorting as well
// as the choice of runs.
QStringList idsOf(const QVector<RunSummary> &runs)
{
    QStringList ids;
    for (const RunSummary &run : runs)
        ids << run.run_id;
    return ids;
}

}  // namespace

// Each test, and each data row of a test, works on a database file of its own, so they share no
// rows and can run singly. The settings and environment used by the last test are the exception,
// and it clears them again itself.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_files = 0;

    // Gives history-1/Runs.sqlite, then history-2/Runs.sqlite and so on. The folder is not made
    // here: the store has to create it, and a test that opens the file with Qt directly must make
    // it first.
    QString newPath()
    {
        return m_dir.filePath(QStringLiteral("history-%1/Runs.sqlite").arg(++m_files));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A failure and not a skip, because nothing in this class that stores a run can work
        // without the SQLite driver.
        QVERIFY2(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")), "Qt's SQLite driver is missing");
    }

    void roundTripIsBitExact_data()
    {
        QTest::addColumn<RunRecord>("run");
        QTest::newRow("twelve pixels of 201 points") << makeRun(QStringLiteral("Batch 7"));

        RunRecord special = makeRun(QStringLiteral("Special values"), 1, 2);
        DataSaver::PixelColumns odd;
        odd.pixel = 5;
        const double inf = std::numeric_limits<double>::infinity();
        // -0.0 and 0.0 are equal under ==, and NaN is not equal even to itself, so neither a lost
        // sign nor a kept NaN can be judged that way; the bits have to be compared. Both columns
        // have nine values, one pair for each point.
        odd.columns << column({-0.0, 0.0, inf, -inf, nanWithPayload(), std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(), 0.1, 1.0 / 3.0})
                    << column({std::numeric_limits<double>::lowest(), 1e-300, -1e-13, 5e-324, 2.5, -0.0,
                               std::numeric_limits<double>::epsilon(), 1.2e-07, 0.30000000000000004});
        special.pixels << odd;
        QTest::newRow("negative zero, infinities, a NaN payload, subnormals") << special;

        RunRecord secondary = makeRun(QStringLiteral("Second channel"), 3, 11, true);
        // The serial number and riser are left unset, which must come back as unset and not as
        // zero or an empty text.
        secondary.serial.reset();
        secondary.riser_id.reset();
        secondary.state = RunState::Stopped;
        secondary.campaign = QStringLiteral("Ageing 12");
        secondary.campaign_round = 40;
        QTest::newRow("second channel, no serial number, a campaign round") << secondary;

        RunRecord empty = makeRun(QStringLiteral("Stopped early"), 2, 3);
        DataSaver::PixelColumns none;
        none.pixel = 9;
        // Two columns with no points in them. The pixel itself must still be stored and counted,
        // so this must not be taken for a missing pixel.
        none.columns << QVector<double>() << QVector<double>();
        empty.pixels << none;
        // Without figures the run may have no best efficiency at all, and the listing has to agree
        // with bestEfficiency() on that.
        empty.figures.clear();
        empty.state = RunState::Failed;
        QTest::newRow("a pixel without points, no figures") << empty;

        RunRecord with_files = makeRun(QStringLiteral("Files"), 2, 5);
        // The first file has no bytes and the others do, and the store has to give back each as it
        // was. The line ends are \r\n, so a conversion on the way would be noticed.
        with_files.files << RunRecord::File{RunRecord::FileKind::Data, 1, QStringLiteral("/d/Files Pixel 1.csv"), {}}
                         << RunRecord::File{RunRecord::FileKind::Data, 2, QStringLiteral("/d/Files Pixel 2 (2).csv"),
                                            QByteArray("V (V),I (A)\r\n1,2\r\n")}
                         << RunRecord::File{RunRecord::FileKind::Results, 0, QStringLiteral("/d/Files Results.csv"),
                                            QByteArray("Pixel,Sweep\r\n")}
                         << RunRecord::File{RunRecord::FileKind::Settings, 0,
                                            QStringLiteral("/d/Settings/Files Settings.csv"),
                                            QByteArray("Voltage Source,SMU 1\r\n")};
        QTest::newRow("files, kept and made again") << with_files;
    }

    void roundTripIsBitExact()
    {
        QFETCH(RunRecord, run);
        HistoryStore store(HistoryLocation::local(newPath()));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QCOMPARE(store.record(run), HistoryStore::Written::Inserted);

        const std::optional<RunRecord> back = store.load(run.run_id);
        QVERIFY2(back, qPrintable(store.errorString()));
        QString why;
        QVERIFY2(sameRun(*back, run, &why), qPrintable(why));

        const QVector<RunSummary> listed = store.runs(HistoryFilter());
        QCOMPARE(listed.size(), 1);
        // The listing gives the number of pixels without loading them, so it is compared here with
        // the run that was written.
        QCOMPARE(listed.first().pixel_count, run.pixels.size());
        QVERIFY(sameReal(listed.first().best_efficiency, run.bestEfficiency()));
    }

    // Each part is written in another letter case or holds characters with a meaning in SQL, and
    // must still be found inside its label.
    void labelsAreKeptAndFound_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("part");
        QTest::newRow("quotes") << QStringLiteral("O'Brien \"best\" cell") << QStringLiteral("'BRIEN \"");
        QTest::newRow("statement in a label") << QStringLiteral("x'); DROP TABLE runs; --")
                                              << QStringLiteral("); drop table");
        QTest::newRow("semicolons") << QStringLiteral("a;b;;c") << QStringLiteral(";;");
        // Ö and Ä have to match ö and ä. SQLite's LIKE ignores case for ASCII letters alone, so a
        // filter that leaves the folding to it would miss this label.
        QTest::newRow("non-ASCII, other case") << QStringLiteral("Zelle Größe — Ä") << QStringLiteral("GRÖßE — ä");
        QTest::newRow("CJK") << QStringLiteral("太陽電池 7") << QStringLiteral("電池");
        // Taken as wildcards, the part would match the decoy "100 done" as well: % for "100", _
        // for the space, then d. Taken as text, it occurs just in "100%_done!".
        QTest::newRow("LIKE wildcards taken as text") << QStringLiteral("100%_done!") << QStringLiteral("%_d");
        // A filter that escapes wildcards with ! has to escape a ! in the searched text too, or
        // the character after it loses its meaning.
        QTest::newRow("escape character") << QStringLiteral("a!b") << QStringLiteral("!");
    }

    void labelsAreKeptAndFound()
    {
        QFETCH(QString, label);
        QFETCH(QString, part);
        HistoryStore store(HistoryLocation::local(newPath()));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        const RunRecord run = makeRun(label, 1, 3);
        QCOMPARE(store.record(run), HistoryStore::Written::Inserted);
        // Decoys that the part must not match.
        QCOMPARE(store.record(makeRun(QStringLiteral("100 done"), 1, 3)), HistoryStore::Written::Inserted);
        QCOMPARE(store.record(makeRun(QStringLiteral("plain"), 1, 3)), HistoryStore::Written::Inserted);

        HistoryFilter filter;
        filter.label = part;
        const QVector<RunSummary> found = store.runs(filter);
        // The whole list is compared, so a decoy that slipped in fails the test just as a missed
        // run does.
        QCOMPARE(idsOf(found), QStringList{run.run_id});
        QCOMPARE(found.first().device_label, label);
        QCOMPARE(store.count(filter), 1);
        // All three runs are still there, the one with DROP TABLE in its label included, so no
        // label was carried out as a statement.
        QCOMPARE(store.count(HistoryFilter()), 3);
        QCOMPARE(store.load(run.run_id)->device_label, label);
    }

    void filtersSelectRuns_data()
    {
        QTest::addColumn<HistoryFilter>("filter");
        QTest::addColumn<QStringList>("expected");  // labels, newest first

        // Midnight at two hours east of UTC, which is 22:00 UTC on 30 April. The same instant is
        // built again in filtersSelectRuns, and the two have to stay alike.
        const QDateTime may1(QDate(2024, 5, 1), QTime(0, 0), Qt::OffsetFromUTC, 7200);
        QTest::newRow("everything, newest first") << HistoryFilter() << QStringList{"D", "C", "B", "A"};
        HistoryFilter since;
        // C started at exactly this instant and is expected here and in the next row too, so both
        // limits include their own value.
        since.since = may1;
        QTest::newRow("since the first of May") << since << QStringList{"D", "C"};
        HistoryFilter until;
        until.until = may1;
        QTest::newRow("until the first of May, its start included") << until << QStringList{"C", "B", "A"};
        HistoryFilter window;
        // From 21 April to one o'clock on 1 May. A, thirty days before May, and D, a day into it,
        // fall outside; B, one hour before, and C, at the start, fall inside.
        window.since = may1.addDays(-10);
        window.until = may1.addSecs(3600);
        QTest::newRow("a window of dates") << window << QStringList{"C", "B"};
        HistoryFilter instrument;
        // Matches inside the address in either letter case: COM3 and /dev/ttyCOM1, but neither of
        // the network addresses.
        instrument.instrument = QStringLiteral("com");
        QTest::newRow("instrument, letter case ignored") << instrument << QStringList{"D", "B"};
        HistoryFilter campaign;
        campaign.campaign = QStringLiteral("Light soak");
        QTest::newRow("campaign") << campaign << QStringList{"C"};
        HistoryFilter both;
        // The address alone would select A and C, and the date then leaves C, so the conditions
        // must be joined with AND.
        both.instrument = QStringLiteral("192.168");
        both.since = may1;
        QTest::newRow("conditions together") << both << QStringList{"C"};
        HistoryFilter none;
        none.label = QStringLiteral("zzz");
        QTest::newRow("nothing matches") << none << QStringList{};
    }

    void filtersSelectRuns()
    {
        QFETCH(HistoryFilter, filter);
        QFETCH(QStringList, expected);
        HistoryStore store(HistoryLocation::local(newPath()));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        const QDateTime may1(QDate(2024, 5, 1), QTime(0, 0), Qt::OffsetFromUTC, 7200);
        struct Made
        {
            const char *label;
            qint64 seconds;  // from the first of May
            const char *address;
            const char *campaign;
        };
        QVector<RunRecord> runs;
        // Recorded from the oldest to the newest, so a listing in the order of insertion would
        // fail the first row. The starts are 1 April, 30 April at 23:00, 1 May and 2 May.
        for (const Made &m : {Made{"A", -30 * 86400, "192.168.0.5", ""}, Made{"B", -3600, "COM3", ""},
                              Made{"C", 0, "192.168.0.5", "Light soak"}, Made{"D", 86400, "/dev/ttyCOM1", ""}}) {
            RunRecord run = makeRun(QLatin1String(m.label), 1, 3);
            run.started = may1.addSecs(m.seconds);
            run.address = QLatin1String(m.address);
            run.campaign = QLatin1String(m.campaign);
            runs << run;
        }
        QCOMPARE(store.recordAll(runs), 4);

        QStringList labels;
        for (const RunSummary &run : store.runs(filter))
            labels << run.device_label;
        QCOMPARE(labels, expected);
        // The count is asked for separately and must apply the same conditions as the listing.
        QCOMPARE(store.count(filter), qint64(expected.size()));
        // The window reads a page at a time.
        QStringList paged;
        // Pages of three: with four runs expected, offset 0 gives D, C and B, and offset 3 gives
        // A. Joined together they must equal the full list, so no run may be repeated or left out
        // at the edge of a page. With nothing expected the loop does not run.
        for (int offset = 0; offset < expected.size(); offset += 3) {
            for (const RunSummary &run : store.runs(filter, 3, offset))
                paged << run.device_label;
        }
        QCOMPARE(paged, expected);
    }

    void aRunIsRecordedOnce()
    {
        HistoryStore store(HistoryLocation::local(newPath()));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        const RunRecord run = makeRun(QStringLiteral("Once"), 2, 5);
        QCOMPARE(store.record(run), HistoryStore::Written::Inserted);
        QCOMPARE(store.record(run), HistoryStore::Written::AlreadyThere);
        // One of the two is there already, so the result counts the new run alone and the known
        // one does not make the call fail.
        QCOMPARE(store.recordAll({run, makeRun(QStringLiteral("Twice"), 2, 5)}), 1);
        QCOMPARE(store.count(HistoryFilter()), 2);
        // Looks for the measured points and not for the run's id, which is how the same
        // measurement is recognised under another id.
        QVERIFY(store.containsPoints(RunRecord::pointsDigest(run.pixels)));
    }

    void removeTakesOnlyTheRuns()
    {
        HistoryStore store(HistoryLocation::local(newPath()));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        const RunRecord gone = makeRun(QStringLiteral("Gone"), 2, 5);
        const RunRecord kept = makeRun(QStringLiteral("Kept"), 2, 5);
        QCOMPARE(store.recordAll({gone, kept}), 2);
        QVERIFY(store.remove({gone.run_id}));
        QVERIFY(!store.load(gone.run_id));
        // A run that is not there gives an empty result with a message naming the id, so the
        // caller can tell which run was asked for.
        QVERIFY(store.errorString().contains(gone.run_id));
        QString why;
        // The other run is compared in full, so pixels or figures deleted along with the wrong run
        // would show.
        QVERIFY2(sameRun(*store.load(kept.run_id), kept, &why), qPrintable(why));
        QCOMPARE(store.count(HistoryFilter()), 1);
    }

    // A database of the previous version, with a run in it, as that
    // version's program left it.
    void previousVersionIsBroughtUp()
    {
        const QString path = newPath();
        // SQLite creates a missing file but not a missing folder, and here the file is opened
        // before the store has had a chance to make one.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const RunRecord run = makeRun(QStringLiteral("Old"), 2, 7);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The first version's tables come from the migration itself, so the test follows the
            // steps a real upgrade starts from.
            for (const QString &statement : HistorySchema::migration(1, HistorySchema::Dialect::SQLite))
                QVERIFY2(q.exec(statement), qPrintable(statement));
            QVERIFY(q.exec(QStringLiteral(
                "INSERT INTO runs (run_id, started_ms, started_offset, ended_ms, ended_offset, state, address,"
                " device_label, label_folded, pixel_count, pixel_area, irradiance)"
                " VALUES ('%1', %2, 7200, %3, 7200, 'completed', 'COM3', 'Old', 'old', 2, 0.1, 100.0)")
                                   .arg(run.run_id)
                                   .arg(run.started.toMSecsSinceEpoch())
                                   .arg(run.ended.toMSecsSinceEpoch())));
            // No columns are named, so the seven values depend on the layout of the first
            // version's pixels table and not on that of the current one.
            q.prepare(QStringLiteral("INSERT INTO pixels VALUES (?, ?, ?, ?, ?, ?, NULL)"));
            for (int i = 0; i < run.pixels.size(); ++i) {
                q.addBindValue(run.run_id);
                q.addBindValue(i);
                q.addBindValue(run.pixels[i].pixel);
                q.addBindValue(run.pixels[i].columns[0].size());
                q.addBindValue(PointBlob::encode(run.pixels[i].columns[0]));
                q.addBindValue(PointBlob::encode(run.pixels[i].columns[1]));
                QVERIFY(q.exec());
            }
            q.prepare(QStringLiteral("INSERT INTO figures (run_id, position, pixel, sweep, efficiency)"
                                     " VALUES (?, ?, ?, 'Forward', ?)"));
            // Two figures, 10.5 for pixel 1 and 11.5 for pixel 2. The listing must show the
            // larger, 11.5, and both are exact in binary, so equality can be asked for.
            for (int i = 0; i < 2; ++i) {
                q.addBindValue(run.run_id);
                q.addBindValue(i);
                q.addBindValue(i + 1);
                q.addBindValue(10.5 + i);
                QVERIFY(q.exec());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));

        HistoryStore store(HistoryLocation::local(path));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QCOMPARE(store.version(), HistorySchema::kVersion);
        QVERIFY(!store.isReadOnly());
        const QVector<RunSummary> runs = store.runs(HistoryFilter());
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().best_efficiency, std::optional<double>(11.5));
        // The insert above gave no campaign, and an upgraded run has to read as one outside any
        // campaign.
        QVERIFY(runs.first().campaign.isEmpty());
        const std::optional<RunRecord> back = store.load(run.run_id);
        QVERIFY(back);
        QVERIFY(samePoints(back->pixels, run.pixels));
        // No digest was written with the old rows, so it must have been worked out from the stored
        // points.
        QVERIFY(store.containsPoints(RunRecord::pointsDigest(run.pixels)));
        // And it takes new runs.
        QCOMPARE(store.record(makeRun(QStringLiteral("New"), 1, 3)), HistoryStore::Written::Inserted);
    }

    // A history of a later version can be opened, listed and loaded, but every change is refused,
    // because this program cannot know what the later version expects of its rows.
    void newerVersionIsReadOnly()
    {
        const QString path = newPath();
        const RunRecord run = makeRun(QStringLiteral("Written later"), 1, 3);
        {
            // In a scope of its own, so that the store is closed before another connection changes
            // the version under it.
            HistoryStore store(HistoryLocation::local(path));
            QVERIFY(store.open());
            QCOMPARE(store.record(run), HistoryStore::Written::Inserted);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // One more than the version this program knows, so the test stays right when kVersion
            // goes up.
            QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(HistorySchema::kVersion + 1)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));

        HistoryStore store(HistoryLocation::local(path));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QVERIFY(store.isReadOnly());
        QVERIFY2(store.notice().contains(QStringLiteral("newer version of Kestova Mireth")), qPrintable(store.notice()));
        QCOMPARE(idsOf(store.runs(HistoryFilter())), QStringList{run.run_id});
        QVERIFY(store.load(run.run_id));
        QCOMPARE(store.record(makeRun(QStringLiteral("Refused"), 1, 3)), HistoryStore::Written::Failed);
        QVERIFY2(store.errorString().startsWith(QStringLiteral("the run history ")), qPrintable(store.errorString()));
        QVERIFY(!store.remove({run.run_id}));
        // Still the one run, so neither the refused record nor the refused remove left anything
        // behind.
        QCOMPARE(store.count(HistoryFilter()), 1);

        // The history and the local fallback are the same file here, so there is no second place
        // where a refused run could be kept.
        RunHistory history(HistoryLocation::local(path), path);
        const RunHistory::Outcome outcome = history.record(makeRun(QStringLiteral("Refused"), 1, 3));
        QVERIFY(!outcome.recorded);
        // The shown line is the fixed opening followed by the store's own message. That is why the
        // store's text begins in lower case and is checked for the same words above.
        QVERIFY2(outcome.problem.startsWith(RunHistory::kNotRecorded + QStringLiteral("the run history")),
                 qPrintable(outcome.problem));
        QVERIFY2(outcome.problem.endsWith(QStringLiteral("newer version of Kestova Mireth.")), qPrintable(outcome.problem));
    }

    // The whole line the window and the command line show.
    void unusableStoreIsOneLine_data()
    {
        QTest::addColumn<QString>("obstacle");  // what stands where the file should be
        QTest::addColumn<QString>("expected");
        QTest::newRow("a folder where the file should be") << QStringLiteral("folder") << QStringLiteral("is not a file");
        QTest::newRow("a file where the folder should be") << QStringLiteral("file")
                                                          << QStringLiteral("cannot be created");
        QTest::newRow("not a database") << QStringLiteral("junk") << QStringLiteral("");
    }

    void unusableStoreIsOneLine()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, expected);
        // The row's name is part of the folder's name, so the obstacles of one row are not in the
        // way of another.
        const QString folder = m_dir.filePath(QStringLiteral("obstacle-") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        QString path = folder + QStringLiteral("/Runs.sqlite");
        if (obstacle == QLatin1String("folder")) {
            // Makes a folder with the name of the database file, which SQLite cannot open.
            QVERIFY(QDir().mkpath(path));
        } else if (obstacle == QLatin1String("file")) {
            QFile blocker(folder + QStringLiteral("/Mireth"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // Mireth is a plain file here, so the folder that should hold the database cannot be
            // made.
            path = folder + QStringLiteral("/Mireth/Runs.sqlite");
        } else {
            QFile junk(path);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            // Long enough to look like a database by size, but without SQLite's header. SQLite
            // reads the file at the first statement and not on opening, so the failure comes later
            // than in the other two rows.
            junk.write(QByteArray(8192, 'x'));
        }
        RunHistory history(HistoryLocation::local(path), path);
        const RunHistory::Outcome outcome = history.record(makeRun(QStringLiteral("Lost?"), 1, 3));
        QVERIFY(!outcome.recorded);
        QVERIFY2(outcome.problem.startsWith(RunHistory::kNotRecorded), qPrintable(outcome.problem));
        QVERIFY2(outcome.problem.contains(expected), qPrintable(outcome.problem));
        // The message is shown as a single line, so a driver's error text of several lines has to
        // be joined before it gets here.
        QVERIFY(!outcome.problem.contains(QLatin1Char('\n')));
    }

    // A column taken away by someone else: the message names it, before the
    // history is opened and while it is open, not the driver's syntax error.
    void droppedColumnIsNamed_data()
    {
        // The two rows reach the fault by different ways: at open(), where the tables are checked,
        // and at record(), when the store had found them complete earlier.
        QTest::addColumn<bool>("while_open");
        QTest::newRow("before opening") << false;
        QTest::newRow("while open") << true;
    }

    void droppedColumnIsNamed()
    {
        QFETCH(bool, while_open);
        const QString path = newPath();
        HistoryStore store(HistoryLocation::local(path));
        // Creates the file and its tables, and stays open in both rows while another connection
        // drops the column.
        QVERIFY(store.open());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("drop"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY2(q.exec(QStringLiteral("ALTER TABLE runs DROP COLUMN campaign_round")), qPrintable(q.lastError().text()));
            // Ends the statement so that it no longer holds the connection when close() is called.
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("drop"));
        QString problem;
        if (while_open) {
            QCOMPARE(store.record(makeRun(QStringLiteral("A"), 1, 3)), HistoryStore::Written::Failed);
            problem = store.errorString();
        } else {
            HistoryStore again(HistoryLocation::local(path));
            QVERIFY(!again.open());
            problem = again.errorString();
        }
        QVERIFY2(problem.contains(QStringLiteral("has no column campaign_round")), qPrintable(problem));
    }

    void labAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("problem");  // part of it; empty when the URL is taken
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        // Plain literals fill the QString columns, because Qt Test turns a const char pointer into
        // a QString. The last four columns are compared only in rows whose URL is accepted; the
        // others hold fillers.
        QTest::newRow("full") << "postgresql://lab@db.example:6543/runs" << "" << "db.example" << 6543 << "runs"
                              << "lab";
        QTest::newRow("default port, short scheme") << "postgres://lab@10.1.2.3/runs" << "" << "10.1.2.3" << 5432
                                                    << "runs" << "lab";
        QTest::newRow("option passed on") << "postgresql://lab@h/runs?sslmode=require" << "" << "h" << 5432 << "runs"
                                          << "lab";
        QTest::newRow("password refused") << "postgresql://lab:secret@h/runs" << "must not hold a password" << ""
                                          << 0 << "" << "";
        // An option named host could send the connection to another server than the one shown in
        // the address, so unknown options are refused and not passed on.
        QTest::newRow("unknown option") << "postgresql://lab@h/runs?host=evil" << "option host is not known" << ""
                                        << 0 << "" << "";
        // Qt separates connection options with semicolons, so this one value would bring in a
        // second option, host=b, past the check of the names.
        QTest::newRow("semicolon in an option") << "postgresql://lab@h/runs?sslmode=a;host=b" << "semicolon" << ""
                                                << 0 << "" << "";
        QTest::newRow("not PostgreSQL") << "mysql://lab@h/runs" << "not of the form" << "" << 0 << "" << "";
        // Three slashes leave the server's name empty.
        QTest::newRow("no server") << "postgresql:///runs" << "names no server" << "" << 0 << "" << "";
    }

    void labAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, problem);
        const HistoryLocation where = HistoryLocation::lab(url);
        // A refused URL still counts as a lab location, so a mistyped address leads to an error
        // and not to runs going quietly into the local file.
        QVERIFY(where.isLab());
        if (!problem.isEmpty()) {
            QVERIFY2(where.problem().contains(problem), qPrintable(where.problem()));
            // The message and the name shown must not repeat a password that was typed into the
            // URL.
            QVERIFY(!where.problem().contains(QStringLiteral("secret")));
            QVERIFY(!where.displayName().contains(QStringLiteral("secret")));
            HistoryStore store(where);
            QVERIFY(!store.open());
            // The remaining columns have no meaning for a refused URL.
            return;
        }
        QVERIFY2(where.problem().isEmpty(), qPrintable(where.problem()));
        QTEST(where.host(), "host");
        QTEST(where.port(), "port");
        QTEST(where.database(), "database");
        QTEST(where.user(), "user");
        // The timeout comes last, also in the row that passes sslmode on, so the URL's own options
        // are kept in front of it.
        QVERIFY(where.connectOptions().endsWith(QStringLiteral("connect_timeout=5")));
    }

    // The settings store keeps the address only; a URL with a password is
    // not stored at all.
    void storedLabAddressHasNoPassword()
    {
        QString problem;
        QVERIFY(!HistoryLocation::storeUrl(QStringLiteral("postgresql://lab:secret@h/runs"), &problem));
        // The refused URL has left nothing behind, not even a version with the password taken out.
        QVERIFY(HistoryLocation::storedUrl().isEmpty());
        QVERIFY(HistoryLocation::storeUrl(QStringLiteral("postgresql://lab@h/runs")));
        QCOMPARE(HistoryLocation::storedUrl(), QStringLiteral("postgresql://lab@h/runs"));
        // The variable may be set where the test runs, and it would hide the stored address from
        // configured().
        qunsetenv(HistoryLocation::kDatabaseVariable);
        QCOMPARE(HistoryLocation::configured().host(), QStringLiteral("h"));
        // With both present, the variable wins over the stored address.
        qputenv(HistoryLocation::kDatabaseVariable, "postgresql://other@elsewhere/runs");
        QCOMPARE(HistoryLocation::configured().host(), QStringLiteral("elsewhere"));
        qunsetenv(HistoryLocation::kDatabaseVariable);
        // Storing a null string takes the address out again, and configured() falls back to the
        // local file. This also leaves no lab address in the settings after the test.
        QVERIFY(HistoryLocation::storeUrl(QString()));
        QVERIFY(!HistoryLocation::configured().isLab());
        QCOMPARE(HistoryLocation::configured().path(), HistoryLocation::localPath());
    }
};

// Needs no display; the store works with a QCoreApplication alone.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
