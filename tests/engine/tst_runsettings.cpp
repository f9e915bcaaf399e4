// A run's settings read from a settings record: every refusal and its order,
// the channel swap, the ranges and sampling as the instrument takes them, and
// the voltage list at its edges.
#include "ChangedRecord.h"

#include "models/RunSettings.h"
#include "vantrel/TextForm.h"

#include <QtTest>

#include <cmath>
#include <limits>

// QTest keeps table cells in Qt's metatype system, so the two channel columns below need this type
// registered.
Q_DECLARE_METATYPE(ChannelSettings)

namespace {

// The changes are laid over one base record; an empty list gives that record as it is. from()
// checks the same address literal, so the two must change together.
SettingsRecord settings(const QVector<Change> &changes)
{
    return changedRecord(QStringLiteral("127.0.0.71"), changes);
}

// Range and sampling are given as RunSettings holds them, not as the record does: a record osr of
// 0 is expected here as 1.
ChannelSettings channel(const char *smu, bool automatic, int range, int osr)
{
    return ChannelSettings{QString::fromLatin1(smu), automatic, range, osr};
}

// Comparing channels as text makes a mismatch print all four fields at once, for example "smu2
// auto 0 range 5 osr 1".
QString text(const ChannelSettings &c)
{
    return QStringLiteral("%1 auto %2 range %3 osr %4").arg(c.smu).arg(c.auto_range).arg(c.range).arg(c.osr);
}

}  // namespace

class TestRunSettings : public QObject
{
    Q_OBJECT

private slots:
    void from_data();
    void from();
    void recordWithoutSectionOrKey_data();
    void recordWithoutSectionOrKey();
};

void TestRunSettings::from_data()
{
    // The column order must match the order in which refused() and accepted() stream their cells.
    QTest::addColumn<QVector<Change>>("changes");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<ChannelSettings>("primary");
    QTest::addColumn<ChannelSettings>("secondary");
    QTest::addColumn<QVector<double>>("voltages");

    const ChannelSettings first = channel("smu1", true, 1, 6);
    const ChannelSettings second = channel("smu2", true, 1, 6);
    // Passes all three values as doubles, so a row that wants integers has to spell out its
    // changes itself.
    const auto sweep = [](double start, double end, double inc) {
        return QVector<Change>{{"MEASUREMENT", "start_v", start}, {"MEASUREMENT", "end_v", end},
                               {"MEASUREMENT", "inc_v", inc}};
    };
    // The default channels and empty voltage list only fill the row; from() returns before
    // comparing them when a refusal is expected.
    const auto refused = [&](const char *name, const QVector<Change> &changes, const char *why) {
        QTest::newRow(name) << changes << QString::fromUtf8(why) << ChannelSettings() << ChannelSettings()
                            << QVector<double>();
    };
    // The empty refusal text is what marks a row as accepted, and from() also expects the reader
    // to return exactly that.
    const auto accepted = [&](const char *name, const QVector<Change> &changes, const ChannelSettings &p,
                              const ChannelSettings &s, const QVector<double> &voltages) {
        QTest::newRow(name) << changes << QString() << p << s << voltages;
    };

    // Refusals, each alone and where two meet, the first named.
    refused("zero increment", {{"MEASUREMENT", "inc_v", 0.0}}, "Voltage increment cannot be zero.");
    refused("equal voltages", sweep(1.0, 1.0, 0.1), "Start and end voltage cannot be equal.");
    // Both faults are present, so the expected text pins down that the increment is checked first.
    refused("zero increment before equal voltages", sweep(1.0, 1.0, 0.0), "Voltage increment cannot be zero.");
    refused("infinite end", sweep(0.0, std::numeric_limits<double>::infinity(), 0.1), "Invalid sweep settings.");
    refused("no number as second voltage", {{"SECONDARY", "second_v", std::nan("")}}, "Invalid sweep settings.");
    refused("no number as settling time", {{"MEASUREMENT", "settle_time", std::nan("")}},
            "Invalid sweep settings.");
    // 1 / 1e-7 gives 10,000,000 steps, which with the start makes 10,000,001 points.
    refused("one point more than a sweep may have", sweep(0.0, 1.0, 1e-7), "Voltage increment is too small.");
    // The range rows sit just outside the accepted indexes: 5 is taken further down, while -1 and
    // 6 are refused.
    refused("primary range below the list", {{"SYSTEM", "i_range", -1}}, "Invalid current range.");
    refused("primary range beyond 20 uA", {{"SYSTEM", "i_range", 6}}, "Invalid current range.");
    refused("secondary range beyond 20 uA", {{"SECONDARY", "second_i_range", 6}}, "Invalid current range.");
    refused("sampling beyond the choices", {{"SYSTEM", "osr", 9}}, "Invalid sampling rate.");
    refused("secondary sampling below the choices", {{"SECONDARY", "second_osr", -1}}, "Invalid sampling rate.");
    refused("no address", {{"SYSTEM", "address", QString()}}, "No instrument address.");
    refused("range before address", {{"SYSTEM", "address", QString()}, {"SYSTEM", "i_range", 7}},
            "Invalid current range.");
    // Text is not converted to a number, even when it reads as one; integers are accepted, as the
    // last row shows.
    refused("a setting of the wrong kind", {{"MEASUREMENT", "start_v", QStringLiteral("0")}},
            "Setting start_v has the wrong kind.");

    // Which channel sweeps, and each channel's range and sampling.
    accepted("first channel sweeps", {}, first, second, {0.0, 0.1, 0.2});
    // The number counts from zero, so 1 makes smu2 the primary and leaves smu1 as the secondary.
    accepted("second channel sweeps", {{"SYSTEM", "primary_smu_no", 1}}, channel("smu2", true, 1, 6),
             channel("smu1", true, 1, 6), {0.0, 0.1, 0.2});
    // Settings follow the role, not the channel: i_range 5 lands on smu2 because it sweeps. A
    // fixed range turns auto off, and record osr 0 and 8 become 1 and 9.
    accepted("fixed ranges, lowest sampling",
             {{"SYSTEM", "primary_smu_no", 1}, {"SYSTEM", "i_range", 5}, {"SYSTEM", "osr", 0},
              {"SECONDARY", "second_i_range", 3}, {"SECONDARY", "second_osr", 8}},
             channel("smu2", false, 5, 1), channel("smu1", false, 3, 9), {0.0, 0.1, 0.2});

    // The voltage list: evenly spread, the last point exactly the end.
    accepted("0 to 1 by 0.1", sweep(0.0, 1.0, 0.1), first, second,
             {0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001, 0.7000000000000001, 0.8, 0.9,
              1.0});
    // In doubles 0.3 / 0.1 is 2.9999999999999996, so two whole steps fit and the list has three
    // points 0.15 apart, not four.
    accepted("0 to 0.3 by 0.1", sweep(0.0, 0.3, 0.1), first, second, {0.0, 0.15, 0.3});
    // Three whole steps fit into 1 / 0.3, and each is widened to a third so that the last point
    // still meets the end.
    accepted("0 to 1 by 0.3", sweep(0.0, 1.0, 0.3), first, second, {0.0, 1.0 / 3, 2.0 / 3, 1.0});
    // 0.5 / 1.0 holds no whole step, so this is the one accepted row whose list does not reach its
    // end voltage.
    accepted("increment past the end: the start alone", sweep(0.0, 0.5, 1.0), first, second, {0.0});
    // The increment is positive though the sweep falls: direction comes from start and end. The
    // odd digits are rounding, as in 1 - 0.6000000000000001, yet the last point is exactly 0.
    accepted("1 to 0 by 0.1", sweep(1.0, 0.0, 0.1), first, second,
             {1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.3999999999999999, 0.29999999999999993, 0.19999999999999996,
              0.09999999999999998, 0.0});
    accepted("sign turned upward", sweep(0.0, 0.2, -0.1), first, second, {0.0, 0.1, 0.2});
    accepted("negative span", sweep(-0.5, 0.5, 0.5), first, second, {-0.5, 0.0, 0.5});
    accepted("whole volts given as integers",
             {{"MEASUREMENT", "start_v", 0}, {"MEASUREMENT", "end_v", 2}, {"MEASUREMENT", "inc_v", 1}}, first,
             second, {0.0, 1.0, 2.0});
}

void TestRunSettings::from()
{
    QFETCH(QVector<Change>, changes);
    QFETCH(QString, refusal);
    QFETCH(ChannelSettings, primary);
    QFETCH(ChannelSettings, secondary);
    QFETCH(QVector<double>, voltages);

    const RunSettings::From read = RunSettings::from(settings(changes));
    QCOMPARE(read.refusal, refusal);
    // Settings and refusal exclude each other: a reading carries one or the other.
    QCOMPARE(read.settings.has_value(), refusal.isEmpty());
    // Refused rows are finished here; everything below dereferences the settings.
    if (!read.settings)
        return;
    const RunSettings &run = *read.settings;
    QCOMPARE(text(run.primary), text(primary));
    QCOMPARE(text(run.secondary), text(secondary));
    // A failed QCOMPARE leaves the function, so the loop cannot index past the end of a shorter
    // list.
    QCOMPARE(run.voltages.size(), voltages.size());
    // Compared with == because QCOMPARE is fuzzy on doubles and would let 0.3 pass for
    // 0.30000000000000004.
    for (int i = 0; i < voltages.size(); ++i)
        QVERIFY2(run.voltages[i] == voltages[i], qPrintable(QStringLiteral("point %1: %2 != %3").arg(i)
                     .arg(vantrel::textForm(run.voltages[i]), vantrel::textForm(voltages[i]))));
    QCOMPARE(run.pointsPerPixel(), voltages.size());
    // No accepted row changes pixels, address or label, so the base record's values hold for each
    // of them.
    QCOMPARE(run.pixels, (QVector<int>{1, 2, 3, 4}));
    QCOMPARE(run.address, QStringLiteral("127.0.0.71"));
    QCOMPARE(run.label, QStringLiteral("Device 1"));
}

void TestRunSettings::recordWithoutSectionOrKey_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");  // empty: the whole section is missing
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no DEVICE section") << "DEVICE" << QString() << "Settings have no DEVICE section.";
    QTest::newRow("no pixel list") << "DEVICE" << "pixel_list" << "Settings have no pixel_list.";
    QTest::newRow("no second voltage") << "SECONDARY" << "second_v" << "Settings have no second_v.";
}

// Rebuilds the full record without the named part. For "no pixel list", DEVICE is copied key by
// key except pixel_list, and the other sections are copied whole.
void TestRunSettings::recordWithoutSectionOrKey()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, refusal);
    const SettingsRecord full = settings({});
    SettingsRecord record;
    for (const QString &name : full.sections()) {
        // With an empty key neither branch runs for the named section, so it never enters the
        // record.
        if (name != section) {
            record.setSection(name, full.section(name));
        } else if (!key.isEmpty()) {
            const SettingsSection whole = full.section(name);
            SettingsSection kept;
            for (const QString &k : whole.keys())
                if (k != key)
                    kept.set(k, whole.value(k));
            record.setSection(name, kept);
        }
    }
    const RunSettings::From read = RunSettings::from(record);
    QVERIFY(!read.settings);
    QCOMPARE(read.refusal, refusal);
}

QTEST_GUILESS_MAIN(TestRunSettings)
#include "tst_runsettings.moc"
