// The parts of a campaign that need no instrument: durations as users type
// them, the campaign settings and their INI section, lifetimes (T95, T80)
// from the rounds, trends lines read back, the append-only file with its
// torn-line repair and its taking back of a half-written line, and the
// campaign folder created and resumed.
#include "models/CampaignFiles.h"
#include "models/CampaignLifetime.h"
#include "models/CampaignSettings.h"
#include "models/CampaignStatus.h"
#include "models/CampaignTrendRow.h"
#include "util/AppendFile.h"
#include "util/FileFunctions.h"
#include "util/TimeText.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Series = QVector<QPair<double, double>>;  // (time, Pmax) per round

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file, so a comparison
// with expected text fails in the test instead of stopping here.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so earlier content is replaced and not added to. A failing
// QVERIFY here returns from this helper only: the calling test goes on, though it is already
// marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds a row whose figures agree with each other: delivered current is negative, so vmpp times
// impp gives -pmax. With a pmax of 1.0, impp is -1.0 / 0.85, about -1.176. Without a pmax the
// other figures set here stay unset too, as in a sweep that gave no result.
CampaignTrendRow trendRow(double time, int round, int pixel, FiguresOfMerit::Sweep sweep, std::optional<double> pmax)
{
    CampaignTrendRow row;
    row.time = time;
    row.timestamp = QDateTime::currentDateTime();
    row.round = round;
    row.pixel = pixel;
    row.sweep = sweep;
    row.figures.pmax = pmax;
    // This asks whether a value is present, not whether it is above zero: a pmax of 0.0 still gets
    // its voltage and current figures.
    if (pmax) {
        row.figures.vmpp = 0.85;
        row.figures.impp = -*pmax / 0.85;
        row.figures.isc = -1e-3;
        row.figures.voc = 1.0;
    }
    return row;
}

// The smallest record the campaign tests can create a folder from: first-run settings, a save
// folder and label, an instrument address, and the analysis and campaign sections at their
// defaults. Each section is fetched, changed and handed back with setSection.
SettingsRecord campaignRecord(const QString &folder)
{
    SettingsRecord record = SettingsRecord::firstRun();
    SettingsSection saving = record.section(QStringLiteral("SAVING"));
    saving.set(QStringLiteral("save_directory"), folder);
    saving.set(QStringLiteral("device_name"), QStringLiteral("Cell A"));
    record.setSection(QStringLiteral("SAVING"), saving);
    SettingsSection system = record.section(QStringLiteral("SYSTEM"));
    // A loopback address, so nothing outside this machine is named. A later test looks for this
    // same text after loading, which shows that the record came from the stored file.
    system.set(QStringLiteral("address"), QStringLiteral("127.0.0.229"));
    record.setSection(QStringLiteral("SYSTEM"), system);
    record.setSection(FileFunctions::kAnalysisSection, FileFunctions::analysisDefaults());
    record.setSection(CampaignSettings::kSection, CampaignSettings().toSection(QDateTime::currentDateTime()));
    return record;
}

}  // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot without that ending, which then runs once per row and fetches the columns by name. The
// class has no fields, so no test leans on what another left behind.
class TestCampaignParts : public QObject
{
    Q_OBJECT

private slots:
    void durationsAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");  // negative: refused
        QTest::newRow("seconds") << "90s" << 90.0;
        QTest::newRow("minutes") << "10m" << 600.0;
        QTest::newRow("fractional hours") << "2.5h" << 9000.0;
        QTest::newRow("a day") << "1d" << 86400.0;
        // Zero is a valid duration, which is why the mark for a refused text has to be negative
        // and the check below asks for seconds >= 0.
        QTest::newRow("zero") << "0s" << 0.0;
        QTest::newRow("leading point") << ".5m" << 30.0;
        QTest::newRow("spaces around") << " 5m " << 300.0;
        QTest::newRow("no unit") << "90" << -1.0;
        QTest::newRow("unit only") << "s" << -1.0;
        QTest::newRow("unknown unit") << "3w" << -1.0;
        // Units are case-sensitive: a capital M is refused and not taken as minutes.
        QTest::newRow("capital unit") << "10M" << -1.0;
        QTest::newRow("negative") << "-5s" << -1.0;
        // Blanks around the whole text are dropped, but one between number and unit is refused.
        QTest::newRow("space before the unit") << "10 m" << -1.0;
        // Without its last letter, the unit, this text is "inf", which common number readers
        // accept as infinity. The parser has to turn it down itself.
        QTest::newRow("infinite") << "infs" << -1.0;
        // 1e300 days are 8.64e304 seconds, which a double still holds as a finite number. A check
        // for infinity alone would let this through, so the parser needs an upper limit.
        QTest::newRow("beyond any campaign") << "1e300d" << -1.0;
        QTest::newRow("empty") << "" << -1.0;
    }
    void durationsAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        const std::optional<double> read = TimeText::parseDuration(text);
        // Presence is compared before the value, so a refused text and a text read as the wrong
        // number fail at different lines.
        QCOMPARE(read.has_value(), seconds >= 0.0);
        if (read)
            QCOMPARE(*read, seconds);
    }

    void durationAndClockTexts_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("clock");
        // The two texts round differently: the duration keeps the half second, while the clock
        // shows whole seconds and takes 0.5 up to 0:01.
        QTest::newRow("half a second") << 0.5 << "0.5s" << "0:01";
        QTest::newRow("seconds") << 45.0 << "45s" << "0:45";
        QTest::newRow("minute and seconds") << 65.0 << "1m 5s" << "1:05";
        QTest::newRow("ten minutes") << 600.0 << "10m" << "10:00";
        // 3909 = 1 * 3600 + 5 * 60 + 9. The clock pads minutes to two digits once hours stand
        // before them, but not when they lead, as in 1:05 above.
        QTest::newRow("hours") << 3909.0 << "1h 5m 9s" << "1:05:09";
        // Parts that are zero are left out of the duration, so no minutes or seconds follow the
        // hour. The clock keeps them as 00.
        QTest::newRow("days") << 2 * 86400.0 + 3600.0 << "2d 1h" << "2d 1:00:00";
        // A negative time stands for one that is not known. Both texts then show a placeholder and
        // no number.
        QTest::newRow("unknown") << -1.0 << "-" << "-:--";
    }
    void durationAndClockTexts()
    {
        QFETCH(double, seconds);
        QFETCH(QString, duration);
        QFETCH(QString, clock);
        QCOMPARE(TimeText::durationText(seconds), duration);
        QCOMPARE(TimeText::clockText(seconds), clock);
    }

    // The text must end in a numeric offset such as +02:00, so that the moment can be read back
    // whatever zone the reader is in. A trailing Z or a missing offset fails the pattern.
    void timestampsCarryTheirOffset()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const QString text = TimeText::isoTimestamp(now);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        const QDateTime back = TimeText::parseIsoTimestamp(text);
        QVERIFY(back.isValid());
        // The text has no fraction of a second, so both sides are cut to whole seconds. Comparing
        // milliseconds would fail on nearly every run.
        QCOMPARE(back.toMSecsSinceEpoch() / 1000, now.toMSecsSinceEpoch() / 1000);
    }

    void holdsAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("hold");
        QTest::addColumn<double>("volts");
        QTest::newRow("mpp") << "mpp" << true << int(CampaignSettings::Hold::MaximumPower) << 0.0;
        QTest::newRow("voc") << "voc" << true << int(CampaignSettings::Hold::OpenCircuit) << 0.0;
        QTest::newRow("short circuit") << "0" << true << int(CampaignSettings::Hold::Voltage) << 0.0;
        QTest::newRow("a voltage") << "0.55" << true << int(CampaignSettings::Hold::Voltage) << 0.55;
        QTest::newRow("negative") << "-1.2" << true << int(CampaignSettings::Hold::Voltage) << -1.2;
        // In the refused rows the last two columns are only fillers: the test returns before it
        // looks at them.
        QTest::newRow("a word") << "maybe" << false << 0 << 0.0;
        QTest::newRow("upper case") << "MPP" << false << 0 << 0.0;
        QTest::newRow("empty") << "" << false << 0 << 0.0;
    }
    void holdsAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, hold);
        QFETCH(double, volts);
        CampaignSettings settings;
        QCOMPARE(settings.setHold(text), ok);
        if (!ok)
            return;
        QCOMPARE(int(settings.hold), hold);
        // The voltage has a meaning only for this kind of hold, so the 0.0 in the mpp and voc rows
        // is not compared.
        if (settings.hold == CampaignSettings::Hold::Voltage)
            QCOMPARE(settings.hold_voltage, volts);
        // holdText must give a text that setHold accepts again and that leads to equal settings.
        // Starting from a fresh object makes sure nothing is carried over from the first one.
        CampaignSettings again;
        QVERIFY(again.setHold(settings.holdText()));
        QVERIFY(again == settings);
    }

    // Each row names one change to the default settings as key=value, which the test takes apart.
    // The empty text changes nothing and shows that the defaults are accepted, so a refusal in
    // another row comes from its own change.
    void settingsRefused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("refused");
        QTest::newRow("defaults") << "" << false;
        // Zero is allowed for every and sample, but refused for dwell, duration and outage further
        // down. A single rule for all the times would break one group or the other.
        QTest::newRow("rounds back to back") << "every=0" << false;
        QTest::newRow("as fast as the link") << "sample=0" << false;
        QTest::newRow("no dwell") << "dwell=0" << true;
        QTest::newRow("no duration") << "duration=0" << true;
        QTest::newRow("no outage time") << "outage=0" << true;
        QTest::newRow("until above 1") << "until=1.5" << true;
        // The accepted range for until excludes 0 and includes 1.
        QTest::newRow("until 1") << "until=1" << false;
        QTest::newRow("until 0") << "until=0" << true;
        QTest::newRow("hold beyond the panels") << "volts=11" << true;
        QTest::newRow("dwell not a number") << "dwell=nan" << true;
        // The first pause, 300, is longer than the longest, 5, so the two contradict each other
        // although each is a valid number alone.
        QTest::newRow("pauses reversed") << "retry=300,5" << true;
    }
    void settingsRefused()
    {
        QFETCH(QString, what);
        QFETCH(bool, refused);
        CampaignSettings s;
        const QString key = what.section(QLatin1Char('='), 0, 0);
        const QString value = what.section(QLatin1Char('='), 1);
        // For retry only the part before the comma is read here: "300,5" gives 300, and the 5 is
        // taken in the retry branch. For the empty row the key is empty too, so no branch below
        // uses the number.
        const double number = value == QLatin1String("nan") ? qQNaN() : value.section(QLatin1Char(','), 0, 0).toDouble();
        if (key == QLatin1String("every"))
            s.every = number;
        else if (key == QLatin1String("sample"))
            s.sample = number;
        else if (key == QLatin1String("dwell"))
            s.dwell = number;
        else if (key == QLatin1String("duration"))
            s.duration = number;
        else if (key == QLatin1String("outage"))
            s.outage = number;
        else if (key == QLatin1String("until"))
            s.until = number;
        else if (key == QLatin1String("volts"))
            s.setHold(value);
        else if (key == QLatin1String("retry")) {
            s.retry_first = number;
            s.retry_longest = value.section(QLatin1Char(','), 1).toDouble();
        }
        // An empty problem text means accepted. The result of setHold is not looked at for the
        // volts row, so that row passes only if problem() itself finds 11 V out of range.
        QCOMPARE(!s.problem().isEmpty(), refused);
    }

    // In these rows a switching of 0 is the board and 1 is switching by hand. Neither the number
    // of pixels nor the switching is refused alone: twelve pixels pass with the board and one
    // passes by hand, but several by hand do not.
    void recordsRefused_data()
    {
        QTest::addColumn<int>("switching");
        QTest::addColumn<IntList>("pixels");
        QTest::addColumn<bool>("refused");
        QTest::newRow("board, twelve pixels") << 0 << IntList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << false;
        QTest::newRow("by hand, one pixel") << 1 << IntList{1} << false;
        QTest::newRow("by hand, three pixels") << 1 << IntList{1, 2, 3} << true;
        QTest::newRow("no pixel") << 0 << IntList{} << true;
    }
    void recordsRefused()
    {
        QFETCH(int, switching);
        QFETCH(IntList, pixels);
        QFETCH(bool, refused);
        // Only the DEVICE section differs from the first-run record, so the accepted rows also
        // show that the other sections raise no problem.
        SettingsRecord record = SettingsRecord::firstRun();
        SettingsSection device = record.section(QStringLiteral("DEVICE"));
        device.set(QStringLiteral("switching"), switching);
        device.set(QStringLiteral("pixel_list"), pixels);
        record.setSection(QStringLiteral("DEVICE"), device);
        QCOMPARE(!CampaignSettings::recordProblem(record).isEmpty(), refused);
    }

    void settingsSectionReadsBack_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<bool>("limits");
        QTest::newRow("defaults") << "mpp" << false;
        QTest::newRow("open circuit with both limits") << "voc" << true;
        QTest::newRow("fixed voltage") << "0.3" << true;
    }
    void settingsSectionReadsBack()
    {
        QFETCH(QString, hold);
        QFETCH(bool, limits);
        CampaignSettings s;
        QVERIFY(s.setHold(hold));
        // 0.1 has no exact binary form, so this value tests whether the number survives being
        // written as text and read again.
        s.every = 0.1;
        s.sample = 0.0;
        // The rows without limits matter as much as those with them: duration and until are left
        // at their defaults there and must come back as such.
        if (limits) {
            s.duration = 3.0 * 86400.0;
            s.until = 0.8;
        }
        const QDateTime started = QDateTime::currentDateTime();
        // Through the INI file's own text and reading.
        SettingsRecord record;
        record.setSection(CampaignSettings::kSection, s.toSection(started));
        // Parsing gives plain text for each key, so fromStored has to turn every value back into
        // its type. Going through the file's text also covers quoting and number formats, which
        // handing the section over directly would miss.
        const auto parsed = FileFunctions::parseConfigText(*FileFunctions::configText(record));
        QCOMPARE(parsed.status, FileFunctions::ConfigReadResult::Status::Ok);
        QDateTime read_started;
        QString problem;
        const auto back =
            CampaignSettings::fromStored(parsed.sections.value(CampaignSettings::kSection), &read_started, &problem);
        QVERIFY2(back, qPrintable(problem));
        QVERIFY(*back == s);
        // The start time is compared in whole seconds, since the stored text need not keep the
        // milliseconds of the current time.
        QCOMPARE(read_started.toSecsSinceEpoch(), started.toSecsSinceEpoch());
    }

    void storedSettingsRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("hold unknown") << "hold" << "sometimes";
        // A duration as a user types it is refused here, although TimeText::parseDuration accepts
        // "10m": the stored section holds plain numbers.
        QTest::newRow("every unreadable") << "every" << "10m";
        QTest::newRow("no start time") << "started" << "yesterday";
        // This one reads as a number without trouble and is refused for its value, so fromStored
        // must check the settings as well as read them.
        QTest::newRow("dwell refused") << "dwell" << "-1.0";
    }
    // Begins with a complete default section and replaces one key. All other keys are valid, so
    // the refusal and its message can only come from the changed one.
    void storedSettingsRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        StoredSection stored;
        const SettingsSection section = CampaignSettings().toSection(QDateTime::currentDateTime());
        for (const QString &k : section.keys())
            stored.insert(k, settingText(section.value(k)));
        stored.insert(key, text);
        QDateTime started;
        QString problem;
        QVERIFY(!CampaignSettings::fromStored(stored, &started, &problem));
        QVERIFY(!problem.isEmpty());
    }

    // T95 and T80 are the times at which Pmax first falls to 95 % and 80 % of the pixel's first
    // value, found on the straight line between two rounds. The ratio is the latest Pmax over the
    // first.
    void lifetimesFromTheRounds_data()
    {
        QTest::addColumn<Series>("series");
        QTest::addColumn<double>("t95");  // negative: not reached
        QTest::addColumn<double>("t80");
        QTest::addColumn<double>("ratio");
        QTest::newRow("steady") << Series{{0, 1.0}, {10, 1.0}, {20, 0.99}} << -1.0 << -1.0 << 0.99;
        // From 1.0 to 0.9 in 10 s, 0.95 is met halfway, at 5. From 0.9 at 10 s to 0.7 at 20 s, 0.8
        // is met halfway too, at 15.
        QTest::newRow("linear fall, interpolated") << Series{{0, 1.0}, {10, 0.9}, {20, 0.7}} << 5.0 << 15.0 << 0.7;
        // Reaching the threshold is enough: Pmax does not have to go below it.
        QTest::newRow("exactly at the threshold") << Series{{0, 1.0}, {10, 0.95}, {20, 0.8}} << 10.0 << 20.0 << 0.8;
        // The fall is 0.4 in 10 s, so 0.95 is met at 0.05 / 0.4 * 10 = 1.25 and 0.8 at 5. The
        // recovery to 0.99 changes the ratio but must not take the two times back.
        QTest::newRow("the first crossing counts") << Series{{0, 1.0}, {10, 0.6}, {20, 0.99}} << 1.25 << 5.0 << 0.99;
        // The first value is 2.0, so the thresholds are 1.9 and 1.6. The fall is 2.0 in 10 s from
        // time 5: 1.9 comes 0.5 s later, at 5.5, and 1.6 comes 2 s later, at 7. The results are
        // campaign times, not times since the pixel's first round.
        QTest::newRow("starts late, dies") << Series{{5, 2.0}, {15, 0.0}} << 5.5 << 7.0 << 0.0;
    }
    void lifetimesFromTheRounds()
    {
        QFETCH(Series, series);
        QFETCH(double, t95);
        QFETCH(double, t80);
        QFETCH(double, ratio);
        CampaignLifetime lifetime;
        int round = 0;
        for (const auto &[time, pmax] : series) {
            // A Pmax of 0.0 in the table is passed on as an absent one, as for a dead pixel. The
            // last row therefore also shows that a missing Pmax counts as zero power once the
            // pixel has delivered.
            QVector<CampaignTrendRow> rows{trendRow(time, ++round, 4, FiguresOfMerit::Sweep::Forward,
                                                    pmax > 0.0 ? std::optional<double>(pmax) : std::nullopt)};
            lifetime.addSweep(rows);
        }
        const CampaignLifetime::Pixel pixel = lifetime.pixel(4);
        // Presence is checked first, so a time reported for a pixel that never fell that far fails
        // here. It would go unseen if only present values were compared.
        QCOMPARE(pixel.t95.has_value(), t95 >= 0.0);
        QCOMPARE(pixel.t80.has_value(), t80 >= 0.0);
        if (pixel.t95)
            QVERIFY(std::fabs(*pixel.t95 - t95) < 1e-9);
        if (pixel.t80)
            QVERIFY(std::fabs(*pixel.t80 - t80) < 1e-9);
        QVERIFY(std::fabs(*pixel.ratio() - ratio) < 1e-12);
    }

    void pixelPowerIsItsBestDirection()
    {
        CampaignLifetime lifetime;
        // addSweep takes the rows of one pixel's sweep together and fills in their relative_pmax,
        // which is why the rows are named variables and are read again after the call.
        QVector<CampaignTrendRow> first{trendRow(1, 1, 2, FiguresOfMerit::Sweep::Forward, 1.0),
                                        trendRow(2, 1, 2, FiguresOfMerit::Sweep::Reverse, 2.0)};
        lifetime.addSweep(first);
        QCOMPARE(*first[0].relative_pmax, 1.0);
        QCOMPARE(*first[1].relative_pmax, 1.0);
        // Forward goes from 1.0 to 0.5, a ratio of 0.5, and reverse from 2.0 to 1.5, a ratio of
        // 0.75. The pixel's best goes from 2.0 to 1.5, so its own ratio is 0.75, and its time is
        // that of the later row, 12.
        QVector<CampaignTrendRow> second{trendRow(11, 2, 2, FiguresOfMerit::Sweep::Forward, 0.5),
                                         trendRow(12, 2, 2, FiguresOfMerit::Sweep::Reverse, 1.5)};
        lifetime.addSweep(second);
        // Each direction against its own first; the pixel by its best.
        QCOMPARE(*second[0].relative_pmax, 0.5);
        QCOMPARE(*second[1].relative_pmax, 0.75);
        QCOMPARE(*lifetime.pixel(2).ratio(), 0.75);
        QCOMPARE(lifetime.pixel(2).latest_time, 12.0);
        // With the pixel at 0.75, the two limits lie on either side of it: 0.8 is passed, 0.7 is
        // not.
        QVERIFY(lifetime.allBelow(0.8));
        QVERIFY(!lifetime.allBelow(0.7));
        // A pixel that never delivered has nothing to fall from: it does not
        // count, either way.
        QVector<CampaignTrendRow> dark{trendRow(3, 1, 7, FiguresOfMerit::Sweep::Forward, std::nullopt)};
        lifetime.addSweep(dark);
        QVERIFY(!dark[0].relative_pmax);
        QVERIFY(lifetime.allBelow(0.8));
        QVERIFY(!lifetime.allBelow(0.7));
        // With no pixels at all, "all are below" would be true of an empty set. It has to be false
        // here, or a campaign could count as finished before its first sweep.
        QVERIFY(!CampaignLifetime().allBelow(0.8));
        // Dark pixels alone (light off at the start) are no end.
        CampaignLifetime unlit;
        QVector<CampaignTrendRow> none{trendRow(1, 1, 1, FiguresOfMerit::Sweep::Forward, std::nullopt)};
        // A measured Pmax of 0.0 is treated like an absent one: it is no first value, and a ratio
        // against it would be a division by zero.
        QVector<CampaignTrendRow> zero{trendRow(2, 1, 2, FiguresOfMerit::Sweep::Forward, 0.0)};
        unlit.addSweep(none);
        unlit.addSweep(zero);
        QVERIFY(!unlit.allBelow(0.8));
        // Its first valid Pmax is its first.
        QVector<CampaignTrendRow> lit{trendRow(11, 2, 1, FiguresOfMerit::Sweep::Forward, 1e-3)};
        // Pixel 1 had no Pmax in round 1, so this sweep in round 2 sets its first value. Its ratio
        // is then 1, and the one lit pixel keeps allBelow false while pixel 2 is still dark.
        unlit.addSweep(lit);
        QCOMPARE(*unlit.pixel(1).first_pmax, 1e-3);
        QVERIFY(!unlit.allBelow(0.8));
    }

    void trendsLinesReadBack()
    {
        CampaignTrendRow row = trendRow(12.345678, 3, 11, FiguresOfMerit::Sweep::Reverse, 7.5e-4);
        row.figures.fill_factor = 0.81;
        row.figures.rs = 62.5;
        row.relative_pmax = 0.93;
        const QByteArray line = CampaignFiles::csvLine(row.fields());
        // Absent figures are still written, as empty fields, so every line has as many columns as
        // the heading. It also shows that no field brings a comma of its own.
        QCOMPARE(line.count(','), CampaignTrendRow::headings().size() - 1);
        // csvLine gives the line without its end, while a line read from the file still has it, so
        // fromLine must accept the trailing CR and LF.
        const std::optional<CampaignTrendRow> back = CampaignTrendRow::fromLine(line + "\r\n");
        QVERIFY(back);
        // The field texts are compared, not the numbers: writing may round a value such as the
        // time, but a second writing must give the same text again.
        QCOMPARE(back->fields(), row.fields());
        // Absent figures stay absent.
        QVERIFY(!back->figures.rsh && !back->figures.jsc && !back->figures.efficiency);
    }

    void damagedTrendsLinesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        // The heading is the first line of each trends file, so it must not pass for a row of
        // data.
        QTest::newRow("heading") << CampaignFiles::csvLine(CampaignTrendRow::headings());
        // All six fields that are there can be read, so only the missing rest of the line gives
        // the damage away. Without a check on the number of fields, a torn line would pass as a
        // sweep with few figures.
        QTest::newRow("cut short") << QByteArray("12.5,2024-01-01T00:00:00+00:00,3,11,Reverse,-1e-3");
        QTest::newRow("a word for a number")
            << QByteArray("12.5,2024-01-01T00:00:00+00:00,3,11,Forward,x,1.0,,,,,,,,,");
        QTest::newRow("no such sweep")
            << QByteArray("12.5,2024-01-01T00:00:00+00:00,3,11,Sideways,,,,,,,,,,,");
        QTest::newRow("empty") << QByteArray();
    }
    void damagedTrendsLinesAreRefused()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!CampaignTrendRow::fromLine(line));
    }

    void statusLines_data()
    {
        QTest::addColumn<int>("activity");
        QTest::addColumn<QString>("text");
        QTest::newRow("sweeping") << int(CampaignStatus::Activity::Sweeping)
                                  << "Round 3, Sweeping pixel 5, elapsed 1:05:09, 21:54:51 left";
        QTest::newRow("tracking") << int(CampaignStatus::Activity::Tracking)
                                  << "Round 3, Tracking pixel 5, elapsed 1:05:09, next round in 4:07, 21:54:51 left";
        QTest::newRow("held at a voltage") << int(CampaignStatus::Activity::HoldingVoltage)
                                           << "Round 3, Holding the pixels at 0.0 V, elapsed 1:05:09, next round in "
                                              "4:07, 21:54:51 left";
        // Campaigns run for weeks: the day it went away, too.
        QTest::newRow("unreachable") << int(CampaignStatus::Activity::Unreachable)
                                     << "Round 3, Instrument unreachable since 2024-05-01 03:12, retrying, elapsed "
                                        "1:05:09, next round in 4:07, 21:54:51 left";
        // Past the duration the round under way is finished, and said so.
        QTest::newRow("finishing the last round") << -1
                                                  << "Round 3, Sweeping pixel 5, elapsed 1:05:09, duration over, "
                                                     "finishing this round";
    }
    void statusLines()
    {
        QFETCH(int, activity);
        QFETCH(QString, text);
        CampaignStatus status;
        status.activity = CampaignStatus::Activity(activity < 0 ? int(CampaignStatus::Activity::Sweeping) : activity);
        status.round = 3;
        status.pixel = 5;
        // 3909 s are 1:05:09. Below, 247 s until the next round are 4:07, and 78891 = 21 * 3600 +
        // 54 * 60 + 51 s left are 21:54:51.
        status.elapsed = 3909;
        // Set for every row, though only the unreachable row may show it: the text must go by the
        // activity and not by whether this field is filled.
        status.unreachable_since = QDateTime(QDate(2024, 5, 1), QTime(3, 12));
        // During a sweep the next round has no time yet, so the field stays unset and the text
        // leaves that part out.
        if (status.activity != CampaignStatus::Activity::Sweeping)
            status.next_round_in = 247;
        status.time_left = activity < 0 ? 0.0 : 78891.0;
        status.finishing_round = activity < 0;
        QCOMPARE(status.text(), text);
    }

    void tornLinesAreCut_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("whole lines") << QByteArray("a,b\r\n1,2\r\n") << QByteArray("a,b\r\n1,2\r\n");
        QTest::newRow("half a line") << QByteArray("a,b\r\n1,2\r\n3,") << QByteArray("a,b\r\n1,2\r\n");
        // A line counts as whole only with both CR and LF. The last four bytes, "1,2" and the CR,
        // go, although the values themselves look complete: 9 bytes become 5.
        QTest::newRow("cut between CR and LF") << QByteArray("a,b\r\n1,2\r") << QByteArray("a,b\r\n");
        QTest::newRow("nothing whole") << QByteArray("a,") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void tornLinesAreCut()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.csv"));
        writeFile(path, before);
        // The return value is the number of bytes cut. For half a line, 12 bytes become 10, so it
        // is 2; for whole lines it is 0.
        QCOMPARE(AppendFile::cutTornLine(path), qint64(before.size() - after.size()));
        QCOMPARE(readFile(path), after);
        // A file that does not exist has nothing to cut and gives 0, the same as a file with whole
        // lines.
        QCOMPARE(AppendFile::cutTornLine(dir.filePath(QStringLiteral("none.csv"))), qint64(0));
    }

    void aLineThatDoesNotFitIsTakenBack()
    {
#ifdef _WIN32
        QSKIP("a file size limit per process is a POSIX facility");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.csv"));
        AppendFile file(path, AppendFile::Sync::EveryLine);
        QVERIFY(file.open());
        QVERIFY(file.writeLine("Time (s),V (V)"));
        QVERIFY(file.writeLine("1.0,0.5"));
        const QByteArray whole = readFile(path);
        // Room for a few more bytes only: the next line goes in part way.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the size limit fails with an error. The signal's
        // default action would end the whole test program.
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // Only the soft limit is lowered. The hard limit stays as it was, because an ordinary
        // process could not raise it again afterwards.
        rlimit small = saved;
        // The two lines take 16 + 9 = 25 bytes with their line ends, so the limit is 29. The next
        // line needs 16 bytes, of which only the first four, "2.0,", fit.
        small.rlim_cur = static_cast<rlim_t>(whole.size() + 4);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        // The result and the error text are kept and checked only after the limit is restored. A
        // QVERIFY that fails returns at once, and the small limit would then stay in force for all
        // later tests.
        const bool written = file.writeLine("2.0,0.51234567");
        const QString error = file.errorString();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(path), whole);
        // The object's own idea of the size must go back together with the file, or the next line
        // would start from a wrong position.
        QCOMPARE(file.size(), qint64(whole.size()));
        // One failed line does not end the use of the file: once there is room again, the next
        // line follows directly after the last whole one.
        QVERIFY(file.writeLine("3.0,0.52"));
        QCOMPARE(readFile(path), whole + "3.0,0.52\r\n");
#endif
    }

    void aFolderHoldsOneCampaign()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("run"));
        // The folder itself need not exist yet: an empty text means no problem, and create makes
        // it.
        QCOMPARE(CampaignFiles::folderProblem(folder, QStringLiteral("Cell A")), QString());
        {
            // The inner block ends the writer before the files are read, so the checks below see
            // what is left on disk and not what an open object still holds.
            CampaignFiles files(folder, QStringLiteral("Cell A"));
            QVERIFY2(files.create(campaignRecord(folder)), qPrintable(files.errorString()));
        }
        QVERIFY(!CampaignFiles::folderProblem(folder, QStringLiteral("Cell B")).isEmpty());
        QCOMPARE(CampaignFiles::campaignLabels(folder), QStringList{QStringLiteral("Cell A")});
        for (const QString &name : {QStringLiteral("Cell A Campaign.ini"), QStringLiteral("Settings/Cell A Settings.csv"),
                                    QStringLiteral("Cell A Trends.csv"), QStringLiteral("Cell A Events.csv")})
            QVERIFY2(QFileInfo::exists(QDir(folder).filePath(name)), qPrintable(name));
        // A new trends file holds the heading and nothing else.
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("Cell A Trends.csv"))),
                 CampaignFiles::csvLine(CampaignTrendRow::headings()) + "\r\n");
        // load is given the folder alone, so the label has to be found from the files in it.
        const CampaignFiles::Stored stored = CampaignFiles::load(folder);
        QVERIFY2(stored.problem.isEmpty(), qPrintable(stored.problem));
        QCOMPARE(stored.label, QStringLiteral("Cell A"));
        QCOMPARE(stored.record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address")),
                 QStringLiteral("127.0.0.229"));
        QVERIFY(stored.settings == CampaignSettings());
    }

    void foldersRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("label");
        QTest::newRow("a file") << "file" << "Cell A";
        // Only the last level of the path may be missing. Creating a whole missing path would turn
        // a typing error into a new folder tree.
        QTest::newRow("parent missing") << "missing/run" << "Cell A";
        QTest::newRow("forbidden character in the label") << "run" << "Cell:A";
        QTest::newRow("no label") << "run" << "";
        QTest::newRow("no folder") << "" << "Cell A";
        QTest::newRow("the label .") << "run" << ".";
        QTest::newRow("the label ..") << "run" << "..";
        QTest::newRow("the top folder") << "/" << "Cell A";
        QTest::newRow("inside another campaign's folder") << "old/run" << "Cell A";
        // Its direct parent, old/run, exists and holds no campaign, so the refusal must come from
        // looking further up than one level.
        QTest::newRow("deeper inside another campaign's folder") << "old/run/deeper" << "Cell A";
    }
    void foldersRefused()
    {
        QFETCH(QString, folder);
        QFETCH(QString, label);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("file")), "x");
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("old/run"))));
        // The file is empty: its name alone marks the folder as belonging to a campaign, so a
        // damaged settings file still protects its folder.
        writeFile(dir.filePath(QStringLiteral("old/Old Campaign.ini")), "");
        // An empty name is passed as it stands, because filePath would turn it into the temporary
        // folder itself, which exists.
        QVERIFY(!CampaignFiles::folderProblem(folder.isEmpty() ? folder : dir.filePath(folder), label).isEmpty());
    }

    // A sweep's name grows with its round: the longest the campaign can
    // make (pixel 12, round 999999) is checked against the folder's file
    // system before anything is written.
    void theLongestNamesMustFit()
    {
#ifdef Q_OS_WIN
        const qint64 name_max = 255;
#else
        QTemporaryDir dir;
        // The limit is asked from the file system that holds the temporary folder, since it is not
        // the same everywhere.
        const qint64 name_max = ::pathconf(QFile::encodeName(dir.path()).constData(), _PC_NAME_MAX);
        // The suffix alone takes 26 characters. This makes sure that some length is left for the
        // label before the subtraction below.
        QVERIFY(name_max > 30);
        const QString suffix = QStringLiteral(" Pixel 12 Round 999999.csv");
        // With a limit of 255, the label is 255 - 26 = 229 characters. An x takes one byte in the
        // file name, so characters and bytes agree here, and the longest name meets the limit
        // exactly.
        const QString fits(int(name_max - suffix.size()), QLatin1Char('x'));
        const QString folder = dir.filePath(QStringLiteral("run"));
        QCOMPARE(CampaignFiles::folderProblem(folder, fits), QString());
        // One more character makes the longest name one byte too long. The folder "run" has not
        // been created, so the limit must be found without it.
        const QString refused = CampaignFiles::folderProblem(folder, fits + QLatin1Char('x'));
        QVERIFY2(refused.contains(QStringLiteral("would be too long")), qPrintable(refused));
        QVERIFY2(refused.contains(suffix), qPrintable(refused));
        // Both checks must give the same words, so a user sees one message whichever of them finds
        // the problem.
        QCOMPARE(CampaignFiles::namesProblem(folder, fits + QLatin1Char('x')), refused);
#endif
        Q_UNUSED(name_max);
    }

    // A file edited by hand: each value taken otherwise is named, as the
    // command line names a profile's.
    void storedValuesTakenOtherwiseAreNamed()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        SettingsRecord record = campaignRecord(folder);
        {
            CampaignFiles files(folder, QStringLiteral("Cell A"));
            QVERIFY(files.create(record));
        }
        const QString ini = QDir(folder).filePath(QStringLiteral("Cell A Campaign.ini"));
        QString text = QString::fromUtf8(readFile(ini));
        // (?m) lets ^ and $ match at each line, so exactly this key's line is replaced. Should the
        // pattern miss, the file stays as it was and the count of changes below fails.
        text.replace(QRegularExpression(QStringLiteral("(?m)^end_v *=.*$")), QStringLiteral("end_v = 1000"));
        text.replace(QRegularExpression(QStringLiteral("(?m)^pixel_list *=.*$")),
                     QStringLiteral("pixel_list = [3, 1, 3]"));
        writeFile(ini, text.toUtf8());
        const CampaignFiles::Stored stored = CampaignFiles::load(folder);
        // Values out of range are no reason to refuse the campaign: they are adjusted and listed
        // in changes, while problem stays empty.
        QVERIFY2(stored.problem.isEmpty(), qPrintable(stored.problem));
        QCOMPARE(stored.changes.size(), 2);
        QVERIFY2(stored.changes.filter(QStringLiteral("end_v")).size() == 1, qPrintable(stored.changes.join('\n')));
        QVERIFY2(stored.changes.filter(QStringLiteral("pixel_list")).size() == 1, qPrintable(stored.changes.join('\n')));
        // The list [3, 1, 3] comes back sorted and with each pixel once.
        QCOMPARE(stored.record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")), (IntList{1, 3}));
        // 1000 is brought down to the upper end of the allowed range and not reset to a default.
        QCOMPARE(stored.record.section(QStringLiteral("MEASUREMENT")).toDouble(QStringLiteral("end_v")), 10.5);
        // Loading does not write the adjusted values back to the file: a second load finds the
        // same two deviations and reports them again.
        QCOMPARE(CampaignFiles::load(folder).changes, stored.changes);
    }

    // What a front end shows before it starts a campaign from a profile.
    void profileValuesTakenOtherwiseAreListed_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("named");  // empty: nothing changes
        QTest::newRow("as written") << "MEASUREMENT/end_v" << "1.0" << "";
        // The expected text gives section, key and the value as it was written, not the one used
        // in its place, so users can find it in their own file.
        QTest::newRow("beyond the panel's range") << "MEASUREMENT/end_v" << "1000" << "MEASUREMENT end_v = 1000";
        QTest::newRow("a pixel named twice") << "DEVICE/pixel_list" << "[1, 2, 2]" << "DEVICE pixel_list = [1, 2, 2]";
        QTest::newRow("a pixel the board lacks") << "DEVICE/pixel_list" << "[1, 13]" << "DEVICE pixel_list = [1, 13]";
    }
    void profileValuesTakenOtherwiseAreListed()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, named);
        // The folder is only text in the record here; nothing is created in it.
        FileFunctions::ConfigReadResult read =
            FileFunctions::parseConfigText(*FileFunctions::configText(campaignRecord(QStringLiteral("/tmp"))));
        QCOMPARE(int(read.status), int(FileFunctions::ConfigReadResult::Status::Ok));
        // The key column holds section and key with a slash between them. The value is put in
        // after parsing, as raw text, the way a hand-edited profile would hold it.
        read.sections[key.section(QLatin1Char('/'), 0, 0)][key.section(QLatin1Char('/'), 1)] = value;
        const QStringList changes = CampaignSettings::changesOf(read.sections);
        if (named.isEmpty()) {
            QCOMPARE(changes, QStringList());
            return;
        }
        // Exactly one change: the rest of the record must pass unmentioned, or users would be told
        // of values they never touched.
        QCOMPARE(changes.size(), 1);
        QVERIFY2(changes.first().startsWith(named), qPrintable(changes.first()));
    }

    // What a resume or a viewer reads is read as regular files only and
    // within bounds: a device or a pipe under a campaign file's name is
    // refused at once, never read.
    void filesThatAreNoFilesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("settings linked to /dev/zero") << "Cell A Campaign.ini" << "zero";
        QTest::newRow("settings a pipe") << "Cell A Campaign.ini" << "pipe";
        QTest::newRow("settings too large") << "Cell A Campaign.ini" << "large";
        QTest::newRow("trends linked to /dev/zero") << "Cell A Trends.csv" << "zero";
        QTest::newRow("trends a pipe") << "Cell A Trends.csv" << "pipe";
        QTest::newRow("events linked to /dev/zero") << "Cell A Events.csv" << "zero";
        QTest::newRow("events a pipe") << "Cell A Events.csv" << "pipe";
        QTest::newRow("tracking linked to /dev/zero") << "Cell A Pixel 2 Tracking.csv" << "zero";
        // /dev/null reads as an empty file, so a check on content or size would not notice it. The
        // kind of file itself has to be looked at.
        QTest::newRow("tracking linked to /dev/null") << "Cell A Pixel 2 Tracking.csv" << "null";
        QTest::newRow("a sweep a pipe") << "Sweeps/Cell A Pixel 1 Round 1.csv" << "pipe";
    }
    void filesThatAreNoFilesAreRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("devices and pipes under a file's name are POSIX's");
#else
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString folder = dir.path();
        {
            // A valid campaign is made first, so the one file replaced afterwards is the only
            // thing that can be refused.
            CampaignFiles files(folder, QStringLiteral("Cell A"));
            QVERIFY(files.create(campaignRecord(folder)));
            QVERIFY(files.appendTrend(trendRow(1.0, 1, 1, FiguresOfMerit::Sweep::Forward, 1e-3)));
            // This sweep is the file the last row replaces with a pipe, which also needs the
            // Sweeps folder to be there.
            QVERIFY(files.beginSweep(1, 1, {QStringLiteral("V (V)"), QStringLiteral("I (A)")}));
        }
        const QString path = QDir(folder).filePath(name);
        // Neither a link nor a pipe can be made under a name that is taken. The result is not
        // checked, because the tracking file does not exist at this point.
        QFile::remove(path);
        if (kind == QLatin1String("zero") || kind == QLatin1String("null")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/") + kind, path));
        } else if (kind == QLatin1String("pipe")) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else {
            // One byte over the limit, the smallest size that must be refused.
            writeFile(path, QByteArray(int(CampaignFiles::kMaxSettingsBytes) + 1, ';'));
        }

        const CampaignFiles::Stored stored = CampaignFiles::load(folder);
        const bool settings = name.endsWith(QLatin1String("Campaign.ini"));
        // load depends on the settings file alone. Bad trends, events, tracking or sweep files do
        // not show until they are read or the campaign is resumed.
        QCOMPARE(stored.problem.isEmpty(), !settings);
        if (settings) {
            QVERIFY2(stored.problem.contains(kind == QLatin1String("large") ? QStringLiteral("too large")
                                                                           : QStringLiteral("not a regular file")),
                     qPrintable(stored.problem));
            return;
        }
        if (name.endsWith(QLatin1String("Trends.csv"))) {
            const CampaignFiles::TrendsRead read =
                CampaignFiles::readTrends(folder, QStringLiteral("Cell A"), [](QVector<CampaignTrendRow> &) {});
            QVERIFY2(read.error.contains(QStringLiteral("not a regular file")), qPrintable(read.error));
        }
        CampaignFiles files(folder, QStringLiteral("Cell A"));
        CampaignFiles::Progress progress;
        // For every file but the settings, resume is where the refusal must come. It goes through
        // events, tracking and sweep files too, and has to check each before opening it, or this
        // call would hang on a pipe.
        QVERIFY(!files.resume([](QVector<CampaignTrendRow> &) {}, progress));
        QVERIFY2(files.errorString().contains(QStringLiteral("not a regular file")), qPrintable(files.errorString()));
#endif
    }

    // A trends line with no end in sight is damage, skipped without being
    // held whole.
    void aTrendsLineWithoutEndIsSkipped()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        {
            CampaignFiles files(folder, QStringLiteral("Cell A"));
            QVERIFY(files.create(campaignRecord(folder)));
            QVERIFY(files.appendTrend(trendRow(1.0, 1, 1, FiguresOfMerit::Sweep::Forward, 1e-3)));
        }
        {
            QFile trends(QDir(folder).filePath(QStringLiteral("Cell A Trends.csv")));
            QVERIFY(trends.open(QIODevice::Append));
            // Sixteen blocks of 1 MiB make one line of 16 MiB, far beyond any real row.
            const QByteArray block(1 << 20, '7');
            for (int i = 0; i < 16; ++i)
                trends.write(block);
            trends.write("\r\n");
            // A good row after the damage: the reader has to find the end of the long line and go
            // on from there, not give up on the rest of the file.
            trends.write(CampaignFiles::csvLine(trendRow(2.0, 2, 1, FiguresOfMerit::Sweep::Forward, 9e-4).fields())
                         + "\r\n");
        }
        int rows = 0;
        const CampaignFiles::TrendsRead read = CampaignFiles::readTrends(
            folder, QStringLiteral("Cell A"), [&rows](QVector<CampaignTrendRow> &sweep) { rows += sweep.size(); });
        QCOMPARE(read.error, QString());
        // The long line counts as one damaged line however many pieces it was read in, and the
        // heading counts neither as damage nor as a row.
        QCOMPARE(read.damaged_lines, 1);
        QCOMPARE(rows, 2);
        QCOMPARE(read.last_round, 2);
    }

    void resumeCutsTornLinesAndKnowsWhereItWas()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        QByteArray trends_before;
        {
            CampaignFiles files(folder, QStringLiteral("Cell A"));
            QVERIFY(files.create(campaignRecord(folder)));
            QVERIFY(files.appendEvent(0.05, QDateTime::currentDateTime(), QStringLiteral("Started")));
            for (int round = 1; round <= 3; ++round) {
                for (int pixel : {1, 2}) {
                    // The times run from 11 for round 1, pixel 1 to 32 for round 3, pixel 2, and
                    // Pmax falls from 0.9e-3 to 0.7e-3. Each row is a sweep of its own, six in
                    // all.
                    QVERIFY(files.appendTrend(trendRow(round * 10.0 + pixel, round, pixel,
                                                       FiguresOfMerit::Sweep::Forward, 1e-3 * (1.0 - 0.1 * round))));
                }
            }
            QVERIFY(files.beginTracking(2));
            // 0.85 V times -9e-4 A is -7.65e-4 W, given as a positive power. At 40.5 this is the
            // latest time in the folder, later than the last trends row at 32.
            QVERIFY(files.appendTracking(40.5, 0.85, -9e-4, 7.65e-4));
            files.endTracking();
            // Pixel 1 of round 4 has a sweep file but no trends row, as when a run stops in the
            // middle of a sweep.
            QVERIFY(files.beginSweep(1, 4, {QStringLiteral("V (V)"), QStringLiteral("I (A)")}));
            QVERIFY(files.appendSweepPoint({0.0, -1e-3}));
        }
        // A crash in the middle of lines.
        const QString tracking = QDir(folder).filePath(QStringLiteral("Cell A Pixel 2 Tracking.csv"));
        const QString sweep = QDir(folder).filePath(QStringLiteral("Sweeps/Cell A Pixel 1 Round 4.csv"));
        // Taken before the torn ends are added, so the files can be compared byte for byte after
        // the repair.
        const QByteArray tracking_whole = readFile(tracking);
        const QByteArray sweep_whole = readFile(sweep);
        trends_before = readFile(QDir(folder).filePath(QStringLiteral("Cell A Trends.csv")));
        {
            QFile t(tracking);
            QVERIFY(t.open(QIODevice::Append));
            // A line broken off in the middle of a number: "0.8" could be read as a value, but
            // nothing shows that it is all of it.
            t.write("41.5,0.8");
            QFile s(sweep);
            QVERIFY(s.open(QIODevice::Append));
            s.write("0.1,-9");
        }

        CampaignFiles files(folder, QStringLiteral("Cell A"));
        CampaignFiles::Progress progress;
        QVector<QVector<CampaignTrendRow>> sweeps;
        // resume repairs the files and hands the earlier sweeps to the callback one at a time,
        // from which a caller can build up its lifetimes again.
        QVERIFY2(files.resume([&](QVector<CampaignTrendRow> &rows) { sweeps << rows; }, progress),
                 qPrintable(files.errorString()));
        QCOMPARE(readFile(tracking), tracking_whole);
        QCOMPARE(readFile(sweep), sweep_whole);
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("Cell A Trends.csv"))), trends_before);
        // Only the tracking and sweep files were torn. The trends file ends in a whole line and
        // must not be listed.
        QCOMPARE(progress.cut_files.size(), 2);
        QCOMPARE(sweeps.size(), 6);
        QCOMPARE(sweeps.last().first().round, 3);
        // The newest round began in the sweeps only.
        QCOMPARE(progress.last_round, 4);
        // The time comes from the last whole tracking line. The 41.5 of the torn line was cut and
        // does not count, and the trends alone would give only 32.
        QCOMPARE(progress.last_time, 40.5);
        QCOMPARE(progress.damaged_lines, 0);
        // Later lines are appended to the lines that were there.
        QVERIFY(files.appendTrend(trendRow(50.0, 5, 1, FiguresOfMerit::Sweep::Forward, 5e-4)));
        // An object that has resumed must open the trends file for appending. Truncating it, or
        // writing a new heading, would lose or break the rows of the earlier run.
        QVERIFY(readFile(QDir(folder).filePath(QStringLiteral("Cell A Trends.csv"))).startsWith(trends_before));
    }
};

// Guiless gives the tests a core application without windows, so they run without a display. The
// moc output is included below because the Q_OBJECT class is declared in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestCampaignParts)
#include "tst_campaignparts.moc"
