// bench-history: the run history at the size of a lab's years. Fills an SQLite
// history with generated runs (12 pixels x 201 points each, as many as asked;
// the file is kept and used again by later calls), then measures what the
// History window and the saving paths do:
//   - opening: a new connection, the count of runs and the newest page of 500
//     (what the window shows first);
//   - filters: label text, a month, an instrument, all three: count and page;
//   - recording one 12-pixel x 2,001-point run (figures worked out, the
//     results and settings files read back, the transaction);
//   - the window's thread: handing such a run to the writer thread;
//   - doubles kept as 8-byte blobs or as their shortest text: encoding,
//     decoding and writing a 12 x 2,001 run.
// Each figure: the median, the longest and the first of --repeat tries (the
// first on a connection reads from the disk cache), and the median processor
// time; a budget holds when the median try keeps it.
//
//   bench-history [--folder DIR] [--runs N] [--repeat N]
//
// Budgets: opening and a filter 200 ms, recording 50 ms, the window's thread
// 16 ms. The exit status is 1 when a budget is exceeded.
#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/PointBlob.h"
#include "history/SavedRun.h"
#include "models/ResultRecord.h"
#include "util/DataSaver.h"
#include "vantrel/TextForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>

namespace {

constexpr int kPixels = 12;
constexpr int kStoredPoints = 201;
constexpr int kRecordedPoints = 2001;
constexpr int kPage = 500;
constexpr int kBatch = 1000;
constexpr int kTemplates = 64;
constexpr double kOpenBudgetMs = 200.0;
constexpr double kRecordBudgetMs = 50.0;
constexpr double kWindowBudgetMs = 16.0;

const QStringList kMaterials{QStringLiteral("Perovskite"), QStringLiteral("CIGS"), QStringLiteral("Organic"),
                             QStringLiteral("Silicon"), QStringLiteral("Tandem")};
const QStringList kInstruments{QStringLiteral("COM3"), QStringLiteral("COM7"), QStringLiteral("192.168.0.41"),
                               QStringLiteral("192.168.0.42"), QStringLiteral("/dev/ttyACM0")};

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Wall time, and the processor time of the process: on a machine shared
// with other work the wall time also holds the waits for a processor.
struct Timing
{
    double median = 0.0;
    double longest = 0.0;
    double first = 0.0;
    double cpu_median = 0.0;
};

Timing timed(int repeat, const std::function<void()> &work)
{
    QVector<qint64> ns;
    QVector<double> cpu;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer clock;
        const std::clock_t cpu_start = std::clock();
        clock.start();
        work();
        ns << clock.nsecsElapsed();
        cpu << 1000.0 * double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    }
    const double first = ms(ns.first());
    std::sort(ns.begin(), ns.end());
    std::sort(cpu.begin(), cpu.end());
    return {ms(ns[ns.size() / 2]), ms(ns.last()), first, cpu[cpu.size() / 2]};
}

// Within the budget: the median try.
bool report(const char *what, const Timing &t, double budget_ms)
{
    const bool within = budget_ms <= 0.0 || t.median <= budget_ms;
    std::printf("  %-46s median %7.2f  longest %7.2f  first %7.2f  cpu %7.2f ms", what, t.median, t.longest,
                t.first, t.cpu_median);
    if (budget_ms > 0.0)
        std::printf("  (budget %.0f%s)", budget_ms, within ? "" : ", EXCEEDED");
    std::printf("\n");
    return within;
}

// A lit cell of its own: dark current, light current and a little noise.
DataSaver::PixelColumns curve(int pixel, int points, std::mt19937 &random)
{
    std::normal_distribution<double> noise(0.0, 2e-6);
    const double light = 0.015 + 0.01 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const double dark = 1e-10 * std::exp(std::uniform_real_distribution<double>(-2.0, 2.0)(random));
    DataSaver::PixelColumns out;
    out.pixel = pixel;
    QVector<double> v(points);
    QVector<double> i(points);
    for (int k = 0; k < points; ++k) {
        v[k] = 1.2 * k / (points - 1);
        i[k] = -light + dark * (std::exp(v[k] / 0.05) - 1.0) + noise(random);
    }
    out.columns << v << i;
    return out;
}

struct Template
{
    DataSaver::ResultColumns pixels;
    QVector<RunRecord::Figures> figures;
};

QVector<Template> templates(std::mt19937 &random)
{
    QVector<Template> out;
    FiguresOfMerit::Conditions conditions;
    conditions.pixel_area = 0.09;
    for (int t = 0; t < kTemplates; ++t) {
        Template made;
        for (int p = 1; p <= kPixels; ++p)
            made.pixels << curve(p, kStoredPoints, random);
        made.figures = RunRecord::figuresOf(made.pixels, false, conditions);
        out << made;
    }
    return out;
}

RunRecord generated(int n, const QVector<Template> &shapes, const QDateTime &first)
{
    const Template &shape = shapes[n % shapes.size()];
    RunRecord run;
    run.run_id = RunRecord::newRunId();
    run.started = first.addSecs(qint64(n) * 900);  // a run every quarter of an hour
    run.ended = run.started.addSecs(120);
    run.state = n % 17 == 0 ? RunState::Stopped : RunState::Completed;
    run.address = kInstruments[n % kInstruments.size()];
    run.riser_id = 70;
    run.device_label = QStringLiteral("%1 batch %2 substrate %3").arg(kMaterials[n % kMaterials.size()]).arg(n / 48).arg(n % 48);
    run.settings = QStringLiteral("[SYSTEM]\r\naddress = %1\r\n").arg(run.address);
    run.pixel_area = 0.09;
    run.pixels = shape.pixels;
    // Every run's points its own, so that no two share their bytes.
    for (DataSaver::PixelColumns &pixel : run.pixels)
        pixel.columns[1][0] = -0.02 - 1e-9 * n;
    run.figures = shape.figures;
    for (int p = 1; p <= kPixels; ++p)
        run.files << RunRecord::File{RunRecord::FileKind::Data, p,
                                     QStringLiteral("D:/Data/%1 Pixel %2.csv").arg(run.device_label).arg(p), {}};
    return run;
}

bool fill(HistoryStore &store, int runs, std::mt19937 &random)
{
    const qint64 present = store.count(HistoryFilter());
    if (present >= runs) {
        std::printf("History: %lld runs already in %s\n", present, qPrintable(store.location().path()));
        return true;
    }
    std::printf("Generating %d runs of %d pixels x %d points in %s ...\n", int(runs - present), kPixels,
                kStoredPoints, qPrintable(store.location().path()));
    std::fflush(stdout);
    const QVector<Template> shapes = templates(random);
    const QDateTime first(QDate(2022, 1, 3), QTime(8, 0), Qt::OffsetFromUTC, 3600);
    QElapsedTimer clock;
    clock.start();
    for (qint64 n = present; n < runs;) {
        QVector<RunRecord> batch;
        for (int k = 0; k < kBatch && n < runs; ++k, ++n)
            batch << generated(int(n), shapes, first);
        if (store.recordAll(batch) < 0) {
            std::fprintf(stderr, "Generating failed: %s\n", qPrintable(store.errorString()));
            return false;
        }
    }
    std::printf("Generated in %.1f s\n", clock.elapsed() / 1000.0);
    return true;
}

// The points as shortest text and back: the other way doubles could be kept.
QByteArray asText(const QVector<double> &values)
{
    QByteArray out;
    out.reserve(values.size() * 24);
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        out += vantrel::textForm(values[i]).toLatin1();
    }
    return out;
}

QVector<double> fromText(const QByteArray &text)
{
    QVector<double> out;
    for (const QByteArray &field : text.split(','))
        out << field.toDouble();
    return out;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString folder = QDir::current().filePath(QStringLiteral("bench-history"));
    int runs = 100000;
    int repeat = 15;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = qMax(1, args[i + 1].toInt());
    }
    std::mt19937 random(7);
    const QString path = QDir(folder).filePath(QStringLiteral("Runs.sqlite"));
    bool within = true;
    {
        HistoryStore store(HistoryLocation::local(path));
        if (!store.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(store.errorString()));
            return 2;
        }
        if (!fill(store, runs, random))
            return 2;
    }

    std::printf("\nThe window's queries, %d tries each (wall time unless cpu):\n", repeat);
    within &= report("opening: connect, count, newest 500", timed(repeat, [&] {
                         HistoryStore store(HistoryLocation::local(path));
                         store.open();
                         store.count(HistoryFilter());
                         store.runs(HistoryFilter(), kPage);
                     }),
                     kOpenBudgetMs);
    HistoryStore store(HistoryLocation::local(path));
    store.open();
    HistoryFilter label;
    label.label = QStringLiteral("cigs batch 12");
    HistoryFilter month;
    month.since = QDateTime(QDate(2023, 3, 1), QTime(0, 0), Qt::OffsetFromUTC, 3600);
    month.until = month.since.addMonths(1);
    HistoryFilter instrument;
    instrument.instrument = QStringLiteral("192.168.0.42");
    HistoryFilter all = month;
    all.label = QStringLiteral("tandem");
    all.instrument = QStringLiteral("com7");
    HistoryFilter rare;
    rare.label = QStringLiteral("no such label");
    const struct
    {
        const char *name;
        HistoryFilter filter;
    } filters[] = {{"filter: label text", label},      {"filter: one month", month},
                   {"filter: instrument", instrument}, {"filter: label, month and instrument", all},
                   {"filter: label that no run has", rare}};
    for (const auto &f : filters) {
        qint64 count = 0;
        const Timing t = timed(repeat, [&] {
            count = store.count(f.filter);
            store.runs(f.filter, kPage);
        });
        within &= report(qPrintable(QStringLiteral("%1 (%2 runs)").arg(QLatin1String(f.name)).arg(count)), t,
                         kOpenBudgetMs);
    }
    const QVector<RunSummary> newest = store.runs(HistoryFilter(), 1);
    report("loading one run whole (12 x 201 points)", timed(repeat, [&] { store.load(newest.first().run_id); }), 0);

    // One long run, saved as the application saves it.
    QTemporaryDir saved_in;
    DataSaver::ResultColumns long_run;
    for (int p = 1; p <= kPixels; ++p)
        long_run << curve(p, kRecordedPoints, random);
    SettingsRecord record = SettingsRecord::firstRun();
    SettingsSection saving = record.section(QStringLiteral("SAVING"));
    saving.set(QStringLiteral("save_directory"), saved_in.path());
    record.setSection(QStringLiteral("SAVING"), saving);
    SettingsSection analysis;
    analysis.set(QStringLiteral("pixel_area"), 0.09);
    const DataSaver::Report saved_files = DataSaver::saveData(long_run, record, saving, analysis);
    SavedRun saved;
    saved.result = long_run;
    saved.run = record;
    saved.saving = saving;
    saved.analysis = analysis;
    saved.written_files = saved_files.written_files;
    saved.state = RunState::Completed;

    std::printf("\nRecording one run of %d pixels x %d points into the history of %lld runs:\n", kPixels,
                kRecordedPoints, store.count(HistoryFilter()));
    QStringList added;
    qint64 sql_ns = 0;
    const Timing whole = timed(repeat, [&] {
        RunRecord run = saved.toRecord();
        QElapsedTimer clock;
        clock.start();
        store.record(run);
        sql_ns += clock.nsecsElapsed();
        added << run.run_id;
    });
    report("figures, files read back (toRecord)", timed(repeat, [&] { saved.toRecord(); }), 0);
    std::printf("  %-46s mean   %7.2f ms\n", "the transaction alone", ms(sql_ns) / repeat);
    within &= report("the whole recording", whole, kRecordBudgetMs);
    report("deleting one run", timed(qMin(repeat, int(added.size())), [&] { store.remove({added.takeLast()}); }), 0);
    store.remove(added);

    // The window's thread hands the run over and goes on.
    {
        ResultRecord result;
        for (const DataSaver::PixelColumns &pixel : long_run) {
            PointLists lists;
            for (int k = 0; k < pixel.columns[0].size(); ++k)
                lists.append(pixel.columns[0][k], pixel.columns[1][k]);
            result.set(pixel.pixel, lists);
        }
        QTemporaryDir scratch;
        const QString scratch_path = scratch.filePath(QStringLiteral("Runs.sqlite"));
        HistoryWriter writer(HistoryLocation::local(scratch_path), scratch_path);
        std::printf("\nThe window's thread, per save:\n");
        const Timing handing = timed(repeat, [&] {
            SavedRun handed = saved;
            handed.result = DataSaver::resultColumns(result);
            writer.submit(handed);
        });
        // A frame missed is seen: here the longest try counts.
        within &= report("hand-over of a 12 x 2,001 run to the writer", handing, kWindowBudgetMs)
                  && handing.longest <= kWindowBudgetMs;
        writer.waitIdle(600000);
    }

    // Blobs against text, for the same 12 x 2,001 run.
    {
        std::printf("\nDoubles kept as 8-byte blobs or as shortest text (12 x 2,001 x 2 values):\n");
        QTemporaryDir scratch;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-text"));
        db.setDatabaseName(scratch.filePath(QStringLiteral("forms.sqlite")));
        db.open();
        {
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            q.exec(QStringLiteral("CREATE TABLE blobs (v BLOB, i BLOB)"));
            q.exec(QStringLiteral("CREATE TABLE texts (v TEXT, i TEXT)"));
            std::size_t blob_bytes = 0;
            std::size_t text_bytes = 0;
            for (const DataSaver::PixelColumns &pixel : long_run) {
                blob_bytes += PointBlob::encode(pixel.columns[0]).size() + PointBlob::encode(pixel.columns[1]).size();
                text_bytes += asText(pixel.columns[0]).size() + asText(pixel.columns[1]).size();
            }
            std::printf("  size: blobs %zu bytes, text %zu bytes\n", blob_bytes, text_bytes);
            const auto write = [&](const char *table, const std::function<QByteArray(const QVector<double> &)> &form) {
                q.exec(QStringLiteral("BEGIN"));
                q.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?)").arg(QLatin1String(table)));
                for (const DataSaver::PixelColumns &pixel : long_run) {
                    q.addBindValue(form(pixel.columns[0]));
                    q.addBindValue(form(pixel.columns[1]));
                    q.exec();
                }
                q.exec(QStringLiteral("COMMIT"));
            };
            report("blobs: encode and write", timed(repeat, [&] { write("blobs", PointBlob::encode); }), 0);
            report("text: format and write", timed(repeat, [&] { write("texts", asText); }), 0);
            QVector<QByteArray> blobs;
            QVector<QByteArray> texts;
            for (const DataSaver::PixelColumns &pixel : long_run) {
                blobs << PointBlob::encode(pixel.columns[1]);
                texts << asText(pixel.columns[1]);
            }
            bool exact = true;
            report("blobs: decode", timed(repeat, [&] {
                       for (int p = 0; p < blobs.size(); ++p)
                           exact &= sameBits(*PointBlob::decode(blobs[p]), long_run[p].columns[1]);
                   }),
                   0);
            report("text: parse", timed(repeat, [&] {
                       for (int p = 0; p < texts.size(); ++p)
                           exact &= sameBits(fromText(texts[p]), long_run[p].columns[1]);
                   }),
                   0);
            std::printf("  both read back bit for bit: %s\n", exact ? "yes" : "NO");
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-text"));
    }

    std::printf("\n%s\n", within ? "Every budget held." : "A budget was exceeded.");
    return within ? 0 : 1;
}
