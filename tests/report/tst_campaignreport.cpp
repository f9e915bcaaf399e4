// The campaign report from a finished campaign's folder: a campaign run on
// the simulator with a reference cell and its conditions, its report made by
// mireth-cli report without a display and read back as a PDF viewer reads it
// (pages, page size, the conditions table's text in the checklist's order);
// a thousand rounds of twelve pixels reported within the time a lab waits
// for it; and the folders a report is refused for.
#include "CampaignRig.h"

#include "TestPaths.h"
#include "models/CampaignFiles.h"
#include "report/CampaignReport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <ctime>

namespace {

// The directory macro is a string literal that is joined to the file name at compile time, so the
// path is fixed when the test is built.
const QString kCli = QStringLiteral(MIRETH_BIN_DIR "/mireth-cli");
constexpr int kToolMs = 60000;
constexpr double kReportSeconds = 2.0;  // a thousand rounds of twelve pixels

// A status of -1 means that the program did not start, ran out of time or crashed, so a test for
// status 0 covers those cases too.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run r;
    // An early return leaves status at -1 and both outputs empty. A program still running at the
    // time limit is killed when the QProcess goes out of scope.
    if (!process.waitForFinished(kToolMs) || process.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

bool havePoppler()
{
    // Every tool is looked up here so that a caller can skip its test up front instead of failing
    // halfway through.
    return !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

// pdfinfo's "Pages:" and "Page size:" lines.
QString infoLine(const QByteArray &info, const QString &key)
{
    // The key has to open the line, and the padding behind it is trimmed: "Pages:      5" gives
    // "5". A missing key gives an empty string, which toInt() turns into 0.
    for (const QByteArray &line : info.split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(key))
            return text.mid(key.size()).trimmed();
    }
    return QString();
}

// The text of one page, as a viewer extracts it.
QString pageText(const QString &pdf, int page)
{
    // The same number for -f and -l limits the output to one page, and the final "-" sends it to
    // standard output. The -layout option keeps labels and values in their visual order, which the
    // search through the conditions table relies on.
    const Run text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"),
                                                      QString::number(page), QStringLiteral("-l"),
                                                      QString::number(page), pdf, QStringLiteral("-")});
    return text.status == 0 ? QString::fromUtf8(text.out) : QString();
}

// A campaign folder as a campaign leaves it, with `rounds` rounds of
// `pixels` pixels (both directions), made without an instrument.
QString syntheticCampaign(const QString &parent, int rounds, int pixels)
{
    // The caller gets this path back only if every file could be opened and created; otherwise the
    // result is an empty string.
    const QString folder = parent + QStringLiteral("/long");
    SettingsRecord record = SettingsRecord::firstRun();
    SettingsSection saving = record.section(QStringLiteral("SAVING"));
    saving.set(QStringLiteral("save_directory"), folder);
    saving.set(QStringLiteral("device_name"), QStringLiteral("Long"));
    record.setSection(QStringLiteral("SAVING"), saving);
    SettingsSection device = record.section(QStringLiteral("DEVICE"));
    IntList list;
    for (int p = 1; p <= pixels; ++p)
        list << p;
    device.set(QStringLiteral("pixel_list"), list);
    record.setSection(QStringLiteral("DEVICE"), device);
    SettingsSection measurement = record.section(QStringLiteral("MEASUREMENT"));
    measurement.set(QStringLiteral("hysteresis"), 1);
    record.setSection(QStringLiteral("MEASUREMENT"), measurement);
    // Pixel 1 is the reference, and in the rows below it is the one pixel that does not age.
    CampaignSettings settings;
    settings.reference_pixel = 1;
    settings.conditions.protocol = CampaignConditions::Protocol::L1;
    settings.conditions.fillFromProtocol();
    // The extra sections go into a copy that create() receives; `record` keeps only the
    // measurement settings.
    SettingsRecord stored = record;
    stored.setSection(FileFunctions::kAnalysisSection, FileFunctions::analysisDefaults());
    stored.setSection(CampaignSettings::kSection, settings.toSection(QDateTime::currentDateTime()));
    stored.setSection(CampaignConditions::kSection, settings.conditions.toSection());
    {
        // The inner block ends the life of this object before the rows are appended through a
        // separate file handle.
        CampaignFiles files(folder, QStringLiteral("Long"));
        if (!files.create(stored) || !files.appendEvent(0.0, QDateTime::currentDateTime(), QStringLiteral("Started")))
            return QString();
    }
    // Written in one go: a campaign forces each line to disk, which a test need not wait for.
    QFile trends(QDir(folder).filePath(CampaignFiles::trendsFileName(QStringLiteral("Long"))));
    // Append mode keeps what the file already holds. Text mode is left out, so the "\r\n" written
    // below is not translated.
    if (!trends.open(QIODevice::Append))
        return QString();
    CampaignLight light(settings.reference_pixel);
    CampaignLifetime lifetime(settings.reference_pixel);
    const QDateTime start = QDateTime::currentDateTime();
    for (int round = 1; round <= rounds; ++round) {
        // The lamp swings between 0.95 and 1.05 with a period of about 628 rounds. Around round
        // 157 the sine is close to 1 and the lamp close to 0.95. The current and power of every
        // pixel follow it, the reference's included.
        const double lamp = 1.0 - 0.05 * std::sin(round * 0.01);
        for (int pixel = 1; pixel <= pixels; ++pixel) {
            QVector<CampaignTrendRow> rows;
            for (const auto sweep : {FiguresOfMerit::Sweep::Forward, FiguresOfMerit::Sweep::Reverse}) {
                CampaignTrendRow row;
                // Rounds are 600 s apart and pixels 10 s, and both sweeps of a pixel share one
                // time. Pixel 1 of round 1 gets 610 s; pixel 12 of round 1000 gets 600120 s, just
                // before the closing event at 600200 s.
                row.time = round * 600.0 + pixel * 10.0;
                row.timestamp = start.addSecs(qint64(row.time));
                row.round = round;
                row.pixel = pixel;
                row.sweep = sweep;
                // Higher pixels decay more slowly: the constant is 380 rounds for pixel 2 and 780
                // for pixel 12. After 1000 rounds about 7 % and 28 % of their start value remain.
                const double age = pixel == 1 ? 1.0 : std::exp(-round / (300.0 + 40.0 * pixel));
                row.figures.isc = -1e-3 * lamp * age;
                row.figures.voc = 1.0 - 0.01 * (1.0 - age);
                // The reverse sweep gives 1 % more power than the forward one, so the two
                // directions differ in the report's data.
                row.figures.pmax = 8e-4 * lamp * age * (sweep == FiguresOfMerit::Sweep::Reverse ? 1.01 : 1.0);
                row.figures.vmpp = 0.82;
                // Needs pmax to be set first, since it is dereferenced here. The sign is negative
                // like that of isc, and vmpp times impp gives back -pmax.
                row.figures.impp = -*row.figures.pmax / 0.82;
                row.figures.fill_factor = 0.78;
                row.sweep_speed = 0.1;
                CampaignDuty::Times duty{};
                // The duty times are running totals. The three shares add 50 + 540 + 10 = 600 s
                // per round, which is the whole interval between rounds; `duty{}` sets the
                // remaining entries to zero.
                duty[CampaignDuty::kMaximumPower] = round * 50.0;
                duty[CampaignDuty::kOpen] = round * 540.0;
                duty[CampaignDuty::kSweeping] = round * 10.0;
                row.duty = duty;
                rows << row;
            }
            light.addSweep(rows);
            lifetime.addSweep(rows);
            // One line per sweep direction: 1000 rounds of 12 pixels make 24000 lines.
            // std::as_const keeps the loop from detaching the shared vector.
            for (const CampaignTrendRow &row : std::as_const(rows))
                trends.write(CampaignFiles::csvLine(row.fields()) + "\r\n");
        }
    }
    QFile events(QDir(folder).filePath(CampaignFiles::eventsFileName(QStringLiteral("Long"))));
    // The explicit flush reports a failed write, such as on a full disk, which closing the file in
    // the destructor would hide.
    if (!trends.flush() || !events.open(QIODevice::Append))
        return QString();
    events.write("600200,2024-05-01T00:00:00+00:00,Ended: the duration of 7d is over\r\n");
    return folder;
}

}  // namespace

// The first and last tests run the command-line tool as a user would and judge it by exit status
// and files; the timed test calls the report code inside this process.
class TestCampaignReport : public QObject
{
    Q_OBJECT

private slots:
    void reportOfAFinishedCampaign()
    {
        if (!havePoppler())
            QSKIP("poppler's pdfinfo, pdftotext and pdftoppm are not installed (scripts/install-deps.sh installs them)");
        CampaignRig rig(QStringLiteral("127.0.61.1"));
        rig.options.ageing = 60.0;
        // This must stay the same pixel as settings.reference_pixel below, and the checks on the
        // report's text expect "pixel 2" and "2 (reference)".
        rig.options.stable_pixel = 2;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 0.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.duration = 4.0;
        settings.reference_pixel = 2;
        settings.conditions.protocol = CampaignConditions::Protocol::L2;
        QString refusal;
        QVERIFY(settings.conditions.set(QStringLiteral("temperature_method"), QStringLiteral("Pt100 on the holder"),
                                        &refusal));
        QVERIFY(settings.conditions.set(QStringLiteral("humidity"), QStringLiteral("35"), &refusal));
        // Called after the two values were entered by hand. The page is later expected to show
        // those as entered, next to 1000 and 65, which nobody sets here.
        settings.conditions.fillFromProtocol();
        QVERIFY(rig.start(rig.record({3, 2, 5}, false, 0.05), settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Duration));

        const Run made = run(kCli, {QStringLiteral("report"), rig.folder()});
        QVERIFY2(made.status == 0, made.err.constData());
        // The tool was given no output path, so the report is looked for under its default name. A
        // missing file has size 0 and fails the next check as well.
        const QString pdf = CampaignReport::defaultPath(rig.folder(), QStringLiteral("Cell"));
        QVERIFY(QFileInfo(pdf).size() > 0);

        const Run info = run(QStringLiteral("pdfinfo"), {pdf});
        QCOMPARE(info.status, 0);
        QCOMPARE(infoLine(info.out, QStringLiteral("Pages:")).toInt(), CampaignReport::kPages);
        QVERIFY2(infoLine(info.out, QStringLiteral("Page size:")).contains(QStringLiteral("(A4)")), info.out.constData());

        // The conditions, in the checklist's order, each as recorded.
        const QString first = pageText(pdf, 1);
        const QStringList order{QStringLiteral("Protocol"),
                                QStringLiteral("ISOS-L-2"),
                                QStringLiteral("Light source"),
                                QStringLiteral("Solar simulator"),
                                QStringLiteral("Nominal irradiance"),
                                QStringLiteral("1000"),
                                QStringLiteral("How the intensity was checked"),
                                QStringLiteral("not recorded"),
                                QStringLiteral("Light monitoring"),
                                QStringLiteral("pixel 2"),
                                QStringLiteral("Temperature (°C)"),
                                QStringLiteral("65"),
                                QStringLiteral("How the temperature was measured"),
                                QStringLiteral("Pt100 on the holder"),
                                QStringLiteral("Atmosphere"),
                                QStringLiteral("Relative humidity (%)"),
                                QStringLiteral("35"),
                                QStringLiteral("Encapsulation"),
                                QStringLiteral("Electrical bias between measurements"),
                                QStringLiteral("every pixel open"),
                                QStringLiteral("Notes"),
                                QStringLiteral("Sweep")};
        // The search resumes behind the previous match, so the texts must appear in this order.
        // "65" counts only after "Temperature (°C)", and the same digits further up the page
        // cannot satisfy it.
        int at = 0;
        for (const QString &text : order) {
            const int found = first.indexOf(text, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" not after position %2 of:\n%3").arg(text).arg(at).arg(first)));
            at = found + text.size();
        }
        QVERIFY(first.contains(QStringLiteral("the duration of 4s is over")));
        // The lifetimes page names the reference and every pixel.
        const QString second = pageText(pdf, 2);
        QVERIFY2(second.contains(QStringLiteral("2 (reference)")), qPrintable(second));
        QVERIFY2(second.contains(QStringLiteral("light level the reference cell gave")), qPrintable(second));
        // A heading may stand on any of pages 3 to 5, so moving a plot between those pages does
        // not break the test.
        for (const QString &plot : {QStringLiteral("Maximum power and light"),
                                    QStringLiteral("Open-circuit voltage and fill factor"),
                                    QStringLiteral("Short-circuit current")})
            QVERIFY2(pageText(pdf, 3).contains(plot) || pageText(pdf, 4).contains(plot) || pageText(pdf, 5).contains(plot),
                     qPrintable(plot));
        // Every page renders.
        const Run pictures = run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"),
                                                              QStringLiteral("-png"), pdf,
                                                              rig.dir.filePath(QStringLiteral("page"))});
        QCOMPARE(pictures.status, 0);
        // The exit status alone is not enough, because the renderer can complain about a damaged
        // page on standard error and still carry on.
        QVERIFY2(pictures.err.isEmpty(), pictures.err.constData());
    }

    void aThousandRoundsOfTwelvePixelsInTime()
    {
        if (!havePoppler())
            QSKIP("poppler's pdfinfo is not installed (scripts/install-deps.sh installs it)");
        QTemporaryDir dir;
        // The folder is built before the clocks start, so writing its 24000 rows does not count
        // against the limit.
        const QString folder = syntheticCampaign(dir.path(), 1000, 12);
        QVERIFY(!folder.isEmpty());
        const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
        // The work itself, in processor time: the wall clock of a machine
        // that runs many suites at once says more about them than about it.
        QElapsedTimer clock;
        clock.start();
        const std::clock_t processor = std::clock();
        // Called directly rather than through the tool, because std::clock() counts the processor
        // time of this process and not that of a child. An empty string means success.
        const QString failure = CampaignReport::write(folder, pdf);
        // The cast comes before the division, which would otherwise drop the fraction: with
        // 1000000 ticks per second, 1500000 ticks are 1.5 s.
        const double seconds = double(std::clock() - processor) / CLOCKS_PER_SEC;
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        qInfo("report of 1000 rounds of 12 pixels: %.3f s of processor time, %.3f s on the wall clock, %lld bytes",
              seconds, clock.nsecsElapsed() / 1e9, QFileInfo(pdf).size());
        QVERIFY2(seconds < kReportSeconds, qPrintable(QString::number(seconds)));
        const Run info = run(QStringLiteral("pdfinfo"), {pdf});
        QCOMPARE(info.status, 0);
        QCOMPARE(infoLine(info.out, QStringLiteral("Pages:")).toInt(), CampaignReport::kPages);
    }

    void foldersRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("status");
        QTest::newRow("no such folder") << QStringLiteral("missing") << 2;
        QTest::newRow("a folder without a campaign") << QStringLiteral("empty") << 2;
    }
    void foldersRefused()
    {
        QFETCH(QString, folder);
        QFETCH(int, status);
        QTemporaryDir dir;
        // Only "empty" is created, so the row named "missing" points to a path that does not
        // exist.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("empty")));
        const Run made = run(kCli, {QStringLiteral("report"), dir.filePath(folder)});
        // A tool that could not be run leaves -1 here, so it cannot pass for a refusal with status
        // 2.
        QCOMPARE(made.status, status);
        QVERIFY(!made.err.isEmpty());
        // A refusal must leave nothing behind, such as a half-made report in the folder it was
        // asked about.
        QVERIFY(QDir(dir.filePath(QStringLiteral("empty"))).isEmpty());
    }
};

QTEST_MAIN(TestCampaignReport)
#include "tst_campaignreport.moc"
