// Recording from the window: handing a saved result to the history's writer
// costs the window's thread nothing it could notice, every run handed over
// is recorded (also when the window closes at once), and a history that
// cannot take a run is one red line while the files are saved as ever.
#include "HistoryCases.h"

#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/RunHistory.h"
#include "history/SavedRun.h"
#include "models/IVMeasurement.h"
#include "presenters/MainPresenter.h"
#include "presenters/RunRecorder.h"
#include "views/MainView.h"
#include "views/SaveView.h"
#include "util/KestovaWidgets.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#include <time.h>

using namespace HistoryCases;

namespace {

// Longest the window's thread may be held by one hand-over: one frame.
constexpr qint64 kFrameNs = 16'000'000;
// An upper limit rather than a delay: the QTRY waits return as soon as their condition holds, so a
// passing test does not spend the minute.
constexpr int kRecordTimeoutMs = 60000;

// CLOCK_THREAD_CPUTIME_ID counts the calling thread alone, so two readings can be subtracted only
// if both were taken on the same thread, and work done meanwhile on other threads is left out.
// Widening tv_sec before the multiplication keeps it in 64 bits: 2 s and 500 ns give
// 2,000,000,500.
qint64 threadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Goes the opposite way to DataSaver::resultColumns, so the tests can build a result from plain
// columns and later compare a loaded run with it. Every pixel needs at least two columns, and none
// of those read may be shorter than the first, whose length drives the loop. A third column is
// optional: without it the lists are built with false and get 0.0 in its place.
ResultRecord resultOf(const DataSaver::ResultColumns &columns)
{
    ResultRecord result;
    for (const DataSaver::PixelColumns &pixel : columns) {
        PointLists lists(pixel.columns.size() > 2);
        for (int i = 0; i < pixel.columns[0].size(); ++i)
            lists.append(pixel.columns[0][i], pixel.columns[1][i], pixel.columns.size() > 2 ? pixel.columns[2][i] : 0.0);
        result.set(pixel.pixel, lists);
    }
    return result;
}

ResultRecord twelvePixels(int points)
{
    DataSaver::ResultColumns columns;
    for (int p = 1; p <= 12; ++p)
        columns << cellCurve(p, points);
    return resultOf(columns);
}

struct Line
{
    QString text;
    bool red = false;
};

// Reads the message box back one text block at a time, skipping empty blocks. The time is cut off
// by length alone: "hh:mm: " is seven characters, so the text starts at the eighth, whatever the
// first seven hold.
QVector<Line> messageLines(const MainView &view)
{
    QVector<Line> out;
    const QTextDocument *doc = view.message_box->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty())
            continue;
        Line line;
        line.text = block.text().mid(QStringLiteral("hh:mm: ").size());
        // Each fragment overwrites the flag, so the last one decides the colour of a line made of
        // several. QColor::name() gives lower-case hex digits, hence toUpper() before the
        // comparison.
        for (auto it = block.begin(); !it.atEnd(); ++it)
            line.red = it.fragment().charFormat().foreground().color().name().toUpper() == QLatin1String("#AC1B2C");
        out << line;
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test, except initTestCase, which comes first, and the slots
// ending in _data, which supply the rows for the test of the same name. The tests share only the
// temporary directory and take fresh folders from it, so no test finds another's database.
class TestHistoryWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Raised before use, so the folders are named "1", "2" and so on, and no two calls of
    // newFolder() return the same path.
    int m_folders = 0;

    QString newFolder()
    {
        const QString path = m_dir.filePath(QString::number(++m_folders));
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void handingOverTakesNoTimeFromTheWindow()
    {
        const QString path = newFolder() + QStringLiteral("/Runs.sqlite");
        const QString saved_in = newFolder();
        RunRecorder recorder(HistoryLocation::local(path), path);
        QSignalSpy recorded(&recorder, &RunRecorder::recorded_signal);
        QSignalSpy failed(&recorder, &RunRecorder::error_signal);
        const ResultRecord result = twelvePixels(2001);
        const SettingsRecord run = runSettings(saved_in, QStringLiteral("Long"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        // The files are really written first, outside the timed part, because recordSaved() is
        // given the list of written files and the loaded run is checked against its length at the
        // end.
        const DataSaver::Report report = DataSaver::saveData(DataSaver::resultColumns(result), run,
                                                             run.section(QStringLiteral("SAVING")), analysis(0.1));
        QVERIFY(report.saved);

        // The thread's own processor time is what the hand-over costs it; the
        // wall time also holds waits for a processor on a loaded machine.
        constexpr int kRuns = 5;
        QVector<qint64> held;
        QVector<qint64> worked;
        for (int i = 0; i < kRuns; ++i) {
            // Every round starts and ends a run of its own before the clocks are read, so this
            // bookkeeping is not counted in the hand-over.
            recorder.runStarted(QStringLiteral("127.0.5.1"));
            recorder.runEnded(RunState::Completed);
            QElapsedTimer clock;
            // The processor clock is read before the wall clock starts and again after it has been
            // read, so its span encloses the wall span and can only overstate the cost of the
            // call.
            const qint64 cpu_start = threadCpuNs();
            clock.start();
            recorder.recordSaved(result, run, run.section(QStringLiteral("SAVING")), analysis(0.1),
                                 report.written_files);
            held << clock.nsecsElapsed();
            worked << threadCpuNs() - cpu_start;
        }
        std::sort(held.begin(), held.end());
        std::sort(worked.begin(), worked.end());
        qInfo("window's thread per hand-over of a 12 x 2001 run: wall median %.3f ms, longest %.3f ms; "
              "processor longest %.3f ms",
              held[kRuns / 2] / 1e6, held.last() / 1e6, worked.last() / 1e6);
        // Processor time is judged by its worst round, wall time by its median. With five sorted
        // values the median is held[2], so two rounds may be delayed by a busy machine without
        // failing the test.
        QVERIFY2(worked.last() < kFrameNs, qPrintable(QString::number(worked.last() / 1e6)));
        QVERIFY2(held[kRuns / 2] < kFrameNs, qPrintable(QString::number(held[kRuns / 2] / 1e6)));

        // This wait keeps the event loop turning, so signals queued from another thread can reach
        // the spies. The store is opened only after all five runs are reported, and the first
        // signal's argument is the id to load.
        QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), kRuns, kRecordTimeoutMs);
        QCOMPARE(failed.size(), 0);
        HistoryStore store(HistoryLocation::local(path));
        QVERIFY(store.open());
        const std::optional<RunRecord> back = store.load(recorded.first().first().toString());
        QVERIFY(back);
        QVERIFY(samePoints(back->pixels, DataSaver::resultColumns(result)));
        QCOMPARE(back->state, RunState::Completed);
        QCOMPARE(back->files.size(), report.written_files.size());
        QVERIFY(back->bestEfficiency());
    }

    void closingRecordsWhatWasHandedOver()
    {
        const QString path = newFolder() + QStringLiteral("/Runs.sqlite");
        constexpr int kRuns = 8;
        {
            // The writer lives only in this block and nothing waits for it: its destructor runs
            // straight after the eighth submit(). The count below therefore holds only if
            // destruction finishes the runs still pending.
            HistoryWriter writer(HistoryLocation::local(path), path);
            for (int i = 0; i < kRuns; ++i) {
                SavedRun saved;
                saved.result = {cellCurve(1, 50 + i)};
                saved.run = runSettings(QStringLiteral("/data"), QStringLiteral("Closing"), {1});
                saved.saving = saved.run.section(QStringLiteral("SAVING"));
                writer.submit(saved);
            }
        }
        HistoryStore store(HistoryLocation::local(path));
        QVERIFY(store.open());
        QCOMPARE(store.count(HistoryFilter()), kRuns);
    }

    void aDatabaseChosenLaterTakesTheRunsSavedAfterwards()
    {
        const QString first = newFolder() + QStringLiteral("/Runs.sqlite");
        const QString second = newFolder() + QStringLiteral("/Runs.sqlite");
        const auto saved = [](const QString &label) {
            SavedRun run;
            run.result = {cellCurve(1, 7)};
            run.run = runSettings(QStringLiteral("/data"), label, {1});
            run.saving = run.run.section(QStringLiteral("SAVING"));
            return run;
        };
        {
            HistoryWriter writer(HistoryLocation::local(first), first);
            writer.submit(saved(QStringLiteral("Before")));
            // There is no wait between the first submit() and this change, so "Before" may still
            // be pending here. The checks below require each run to go to the database in force
            // when it was submitted, and each file to hold exactly one run.
            writer.setLocation(HistoryLocation::local(second));
            writer.submit(saved(QStringLiteral("After")));
            QVERIFY(writer.waitIdle(kRecordTimeoutMs));
        }
        for (const auto &[path, label] : {std::pair<QString, QString>{first, QStringLiteral("Before")},
                                          std::pair<QString, QString>{second, QStringLiteral("After")}}) {
            HistoryStore store(HistoryLocation::local(path));
            QVERIFY(store.open());
            const QVector<RunSummary> runs = store.runs(HistoryFilter());
            QCOMPARE(runs.size(), 1);
            QCOMPARE(runs.first().device_label, label);
        }
    }

    // The local file locked by another program for a while: runs handed
    // over meanwhile wait, are recorded once it is free, and the writer says
    // that the history has caught up. Held at the end, they wait in the queue
    // (the writer still ends within seconds) and are recorded at the next start.
    void aLockedHistoryCatchesUp_data()
    {
        QTest::addColumn<bool>("free_before_closing");
        QTest::newRow("freed while running") << true;
        QTest::newRow("held until closing, freed for the next start") << false;
    }

    void aLockedHistoryCatchesUp()
    {
        QFETCH(bool, free_before_closing);
        const QString path = newFolder() + QStringLiteral("/Runs.sqlite");
        {
            // Creates the database before it is locked. The block closes this store again, so the
            // lock is taken on an existing file that the test itself no longer holds open.
            HistoryStore made(HistoryLocation::local(path));
            QVERIFY(made.open());
        }
        // Held by pointer so that reset() can free the file midway through the test; if a check
        // fails and returns early, the lock is still released.
        auto lock = std::make_unique<SqliteLock>(path);
        QVERIFY(lock->held());
        constexpr int kRuns = 2;
        QStringList ids;
        // Declared outside the writer's block but started as its last statement, so the time read
        // after the block is what the writer's destruction took.
        QElapsedTimer closing;
        {
            HistoryWriter writer(HistoryLocation::local(path), path);
            QSignalSpy failed(&writer, &HistoryWriter::failed_signal);
            QSignalSpy notices(&writer, &HistoryWriter::notice_signal);
            for (int i = 0; i < kRuns; ++i) {
                SavedRun saved;
                saved.run_id = RunRecord::newRunId();
                saved.result = {cellCurve(1, 20 + i)};
                saved.run = runSettings(QStringLiteral("/data"), QStringLiteral("Locked"), {1});
                saved.saving = saved.run.section(QStringLiteral("SAVING"));
                ids << saved.run_id;
                writer.submit(saved);
            }
            // The lock stays until both runs have been reported as failed. Freed sooner, a run
            // could be recorded at the first try, and the notice counting 2 runs would not come.
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), kRuns, kRecordTimeoutMs);
            for (const QList<QVariant> &line : failed)
                QVERIFY2(line.first().toString().contains(QStringLiteral("recorded when the history takes it")),
                         qPrintable(line.first().toString()));
            if (free_before_closing) {
                lock.reset();
                QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, kRecordTimeoutMs);
                QCOMPARE(notices.first().first().toString(),
                         QStringLiteral("The run history has caught up: 2 runs recorded that could not be at first."));
            }
            closing.start();
        }
        QVERIFY2(closing.elapsed() < HistoryStore::kBusyTimeoutMs + 2000, qPrintable(QString::number(closing.elapsed())));
        if (!free_before_closing) {
            lock.reset();
            // Nothing is submitted to this second writer: the two runs it reports can only be
            // those the first one left in the queue.
            HistoryWriter next_start(HistoryLocation::local(path), path);
            QSignalSpy notices(&next_start, &HistoryWriter::notice_signal);
            QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, kRecordTimeoutMs);
            QVERIFY(notices.first().first().toString().contains(QStringLiteral("caught up: 2 runs")));
        }
        HistoryStore store(HistoryLocation::local(path));
        QVERIFY(store.open());
        for (const QString &id : ids)
            QVERIFY2(store.contains(id), qPrintable(id));
        RunHistory history(HistoryLocation::local(path), path);
        // Finding the ids in the store is not enough: a run left in the queue after being recorded
        // would show up here as a count above 0.
        QCOMPARE(history.queuedCount(), 0);
    }

    void failuresAreOneLinePerRun()
    {
        const QString path = newFolder() + QStringLiteral("/Runs.sqlite");
        QVERIFY(QDir().mkpath(path));  // a folder in the file's way
        HistoryWriter writer(HistoryLocation::local(path), path);
        QSignalSpy failed(&writer, &HistoryWriter::failed_signal);
        SavedRun saved;
        saved.result = {cellCurve(1, 5)};
        saved.run = runSettings(QStringLiteral("/data"), QStringLiteral("Lost"), {1});
        saved.saving = saved.run.section(QStringLiteral("SAVING"));
        // The same run is submitted twice on purpose: two failures are expected, so reports are
        // neither merged nor dropped for a repeat.
        writer.submit(saved);
        writer.submit(saved);
        QVERIFY(writer.waitIdle(kRecordTimeoutMs));
        QTRY_COMPARE(failed.size(), 2);
        for (const QList<QVariant> &signal : failed) {
            const QString line = signal.first().toString();
            QVERIFY2(line.startsWith(RunHistory::kNotRecorded), qPrintable(line));
            QVERIFY(!line.contains(QLatin1Char('\n')));
        }
    }

    void theWindowRecordsEverySave_data()
    {
        QTest::addColumn<bool>("history_blocked");
        QTest::newRow("history works") << false;
        QTest::newRow("a folder where the history should be") << true;
    }

    void theWindowRecordsEverySave()
    {
        QFETCH(bool, history_blocked);
        const QString app_data = newFolder();
        // Must be set before localPath() is asked and before the presenter is built, so that the
        // test and the window both use the history in this temporary folder.
        qputenv("LOCALAPPDATA", app_data.toLocal8Bit());
        const QString history_path = HistoryLocation::localPath();
        if (history_blocked)
            QVERIFY(QDir().mkpath(history_path));
        const QString saved_in = newFolder();

        // Locals are destroyed in reverse order, so the presenter goes before the pool, model and
        // view whose addresses it was given. Keep it declared after them.
        MainView view;
        IVMeasurement model;
        QThreadPool pool;
        MainPresenter presenter(&view, &model, &pool);
        presenter.setting_dict = runSettings(saved_in, QStringLiteral("Window"), {1, 2});
        presenter.result = resultOf({cellCurve(1, 21), cellCurve(2, 21)});
        view.save_widget->setDirectory(saved_in);
        QSignalSpy recorded(presenter.run_recorder, &RunRecorder::recorded_signal);
        QSignalSpy failed(presenter.run_recorder, &RunRecorder::error_signal);

        presenter.saveData();
        QVERIFY(QFile::exists(saved_in + QStringLiteral("/Device 1 Pixel 2.csv")));
        const auto saved_line = [&view] {
            for (const Line &line : messageLines(view)) {
                if (line.text.startsWith(QStringLiteral("Data saved to ")))
                    return !line.red;
            }
            return false;
        };
        // Checked for both rows: even with the history blocked, the line about the saved files
        // must be there and must not be red.
        QVERIFY(saved_line());
        QVERIFY(presenter.run_recorder->writer()->waitIdle(kRecordTimeoutMs));
        if (history_blocked) {
            QTRY_COMPARE(failed.size(), 1);
            QVector<Line> red;
            for (const Line &line : messageLines(view)) {
                if (line.red)
                    red << line;
            }
            QCOMPARE(red.size(), 1);
            QVERIFY2(red.first().text.startsWith(RunHistory::kNotRecorded), qPrintable(red.first().text));
            return;
        }
        QTRY_COMPARE(recorded.size(), 1);
        // The same result saved again is the same run: recorded once.
        presenter.saveData();
        QVERIFY(QFile::exists(saved_in + QStringLiteral("/Device 1 Pixel 2 (2).csv")));
        QVERIFY(presenter.run_recorder->writer()->waitIdle(kRecordTimeoutMs));
        // Two signals but one stored run: the second save is reported as recorded too, while the
        // store still lists a single entry.
        QTRY_COMPARE(recorded.size(), 2);
        QCOMPARE(failed.size(), 0);
        HistoryStore store(HistoryLocation::local(history_path));
        QVERIFY(store.open());
        const QVector<RunSummary> runs = store.runs(HistoryFilter());
        QCOMPARE(runs.size(), 1);
        // The expected label is the one in the saved file names, "Device 1", not the "Window"
        // passed to runSettings() above.
        QCOMPARE(runs.first().device_label, QStringLiteral("Device 1"));
        QCOMPARE(runs.first().address, QStringLiteral("127.0.5.1"));
        const std::optional<RunRecord> run = store.load(runs.first().run_id);
        QVERIFY(samePoints(run->pixels, DataSaver::resultColumns(presenter.result)));
        QCOMPARE(run->files.first().path, QFileInfo(saved_in + QStringLiteral("/Device 1 Pixel 1.csv")).absoluteFilePath());
    }
};

QTEST_MAIN(TestHistoryWriter)
#include "tst_historywriter.moc"
