// A stored profile turned into the settings record the panels would report:
// kinds, clamping and rounding, defaults, required keys, the secondary reset.
#include "util/FileFunctions.h"
#include "util/ProfileSettings.h"

#include "ProfileCases.h"

#include <QtTest>

namespace {

// A name other than the four tested here is converted as SAVING, so a misspelt section in a row is
// judged by the SAVING rules instead of being reported as unknown. The result is empty when the
// section cannot be converted.
std::optional<SettingsSection> convert(const QString &name, const StoredSection &section)
{
    if (name == QLatin1String("SYSTEM"))
        return ProfileSettings::systemSection(section);
    if (name == QLatin1String("MEASUREMENT"))
        return ProfileSettings::measurementSection(section);
    if (name == QLatin1String("SECONDARY"))
        return ProfileSettings::secondarySection(section);
    if (name == QLatin1String("DEVICE"))
        return ProfileSettings::deviceSection(section);
    return ProfileSettings::savingSection(section);
}

// Goes through the configuration text and back, so the tests start from values as a file stores
// them, as strings, and not from the typed record. Each call builds a new profile, which lets a
// test remove or overwrite entries without touching another row.
StoredProfile firstRunProfile()
{
    const auto bytes = FileFunctions::configText(SettingsRecord::firstRun());
    return FileFunctions::parseConfigText(bytes.value_or(QByteArray())).sections;
}

}  // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once for each row. The column names and types given to addColumn must match those in QFETCH.
class TestProfileSettings : public QObject
{
    Q_OBJECT

private slots:
    // The rows come from the table the panel test also runs, so an expectation changed there has
    // to hold for the conversion and for the real panels alike.
    void sectionFollowsPanelRules_data()
    {
        ProfileCases::addRows();
    }

    // The comparison is made on rendered text, and render takes the optional itself, so a row can
    // also expect a section to be rejected.
    void sectionFollowsPanelRules()
    {
        QFETCH(QString, section);
        QFETCH(QString, lines);
        QFETCH(QString, expected);
        QCOMPARE(ProfileCases::render(convert(section, ProfileCases::stored(lines))), expected);
    }

    void recordOfFirstRunProfileResetsUnmeasuredSecondary()
    {
        const ProfileSettings::Conversion conversion = ProfileSettings::toSettingsRecord(firstRunProfile());
        QVERIFY(conversion.record);
        QVERIFY(conversion.failed_section.isEmpty());
        QCOMPARE(conversion.record->sections(), SettingsRecord::sectionOrder());

        // The expected record is the first-run one with a single value replaced. The section is
        // taken out as a copy, so the change counts only once setSection puts it back.
        SettingsRecord expected = SettingsRecord::firstRun();
        SettingsSection secondary = expected.section(QStringLiteral("SECONDARY"));
        secondary.set(QStringLiteral("second_i_range"), 1);  // "Measure Current" is Off
        expected.setSection(QStringLiteral("SECONDARY"), secondary);
        QCOMPARE(*conversion.record, expected);
    }

    // Each row takes entries out of a complete profile and names the first section that then
    // fails. When several are missing, the order of conversion decides which one is named.
    void recordStopsWhereThePanelsStop_data()
    {
        QTest::addColumn<QStringList>("removed");   // "SECTION" or "SECTION/key"
        QTest::addColumn<QString>("failed_section");

        QTest::newRow("no DEVICE section") << QStringList{"DEVICE"} << "DEVICE";
        QTest::newRow("no hysteresis") << QStringList{"MEASUREMENT/hysteresis"} << "MEASUREMENT";
        // DEVICE is applied before SECONDARY.
        QTest::newRow("DEVICE fails before SECONDARY")
            << QStringList{"SECONDARY", "DEVICE/pixel_list"} << "DEVICE";
        // The other four sections are intact here, so a missing last section is enough to fail the
        // whole conversion.
        QTest::newRow("no SAVING section") << QStringList{"SAVING"} << "SAVING";
        QTest::newRow("empty profile") << QStringList{"SYSTEM", "MEASUREMENT", "SECONDARY", "DEVICE", "SAVING"}
                                       << "SYSTEM";
    }

    void recordStopsWhereThePanelsStop()
    {
        QFETCH(QStringList, removed);
        QFETCH(QString, failed_section);
        StoredProfile profile = firstRunProfile();
        for (const QString &item : removed) {
            // "SAVING" splits into one part and removes the section; "MEASUREMENT/hysteresis"
            // splits into two and removes only that key.
            const QStringList parts = item.split(QLatin1Char('/'));
            if (parts.size() == 1)
                profile.remove(parts.first());
            else
                profile[parts.first()].remove(parts.last());
        }
        const ProfileSettings::Conversion conversion = ProfileSettings::toSettingsRecord(profile);
        // A failure gives no partial record, even where other sections could be converted.
        QVERIFY(!conversion.record);
        QCOMPARE(conversion.failed_section, failed_section);
    }

    // Each value a panel would change is named, in the panels' order; what
    // a panel takes as written, or leaves unused, is not.
    void changedValuesAreNamed_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QStringList>("changes");

        // The limits themselves count as inside the range: end_v = 10.5 and settle_time = 100 pass
        // unnamed, and 0.125 already has no more than three decimals.
        QTest::newRow("as written") << "MEASUREMENT"
                                    << "start_v = -1.5\nend_v = 10.5\ninc_v = 0.125\nsettle_time = 100\nhysteresis = 7"
                                    << QStringList();
        // A missing key is not a changed value, so an empty section converts without any message.
        QTest::newRow("absent keys") << "SECONDARY" << "" << QStringList();
        // An index outside the choices goes to the nearest end: 5 becomes 1 and -2 becomes 0. The
        // osr of 8 is the last valid choice and is not named.
        QTest::newRow("box indices")
            << "SYSTEM" << "primary_smu_no = 5\ni_range = -2\nosr = 8"
            << QStringList{"SYSTEM primary_smu_no = 5 is taken as 1 (the choices are 0 to 1).",
                           "SYSTEM i_range = -2 is taken as 0 (the choices are 0 to 5)."};
        // The message gives the reason that applied: -20 is held at -10.5 by the range, while
        // 0.12345 lies inside its range and is only rounded to 0.123. The hysteresis key is there
        // because the section does not convert without it.
        QTest::newRow("reals held and rounded")
            << "MEASUREMENT" << "start_v = -20\nend_v = 1000\ninc_v = 0.0004\nsettle_time = 0.12345\nhysteresis = 0"
            << QStringList{"MEASUREMENT start_v = -20 is taken as -10.5 (the range is -10.5 to 10.5).",
                           "MEASUREMENT end_v = 1000 is taken as 10.5 (the range is -10.5 to 10.5).",
                           "MEASUREMENT inc_v = 0.0004 is taken as 0.0 (rounded to 3 decimals).",
                           "MEASUREMENT settle_time = 0.12345 is taken as 0.123 (rounded to 3 decimals)."};
        // The message quotes the stored text, 1e3, and not the number read from it.
        QTest::newRow("settle time beyond its range") << "MEASUREMENT" << "settle_time = 1e3\nhysteresis = 0"
                                                      << QStringList{"MEASUREMENT settle_time = 1e3 is taken as 100.0 "
                                                                     "(the range is 0.0 to 100.0)."};
        // Lower-case false is not the word False, so it counts as True. With second_i on,
        // second_i_range is in use and its 9 is held at 5.
        QTest::newRow("second channel measured")
            << "SECONDARY" << "secondary_smu = false\nsecond_v = 750\nsecond_i = True\nsecond_i_range = 9"
            << QStringList{"SECONDARY secondary_smu = false is taken as True (only False is Off).",
                           "SECONDARY second_v = 750 is taken as 10.5 (the range is -10.5 to 10.5).",
                           "SECONDARY second_i_range = 9 is taken as 5 (the choices are 0 to 5)."};
        // The same 9 goes unnamed here because second_i is False, which leaves the range and osr
        // boxes unused.
        QTest::newRow("boxes of a second channel not measured")
            << "SECONDARY" << "secondary_smu = True\nsecond_i = False\nsecond_i_range = 9\nsecond_osr = -1"
            << QStringList();
        QTest::newRow("switching") << "DEVICE" << "switching = 4\npixel_list = [1]"
                                   << QStringList{"DEVICE switching = 4 is taken as 1 (the choices are 0 to 1)."};
    }

    void changedValuesAreNamed()
    {
        QFETCH(QString, section);
        QFETCH(QString, lines);
        QFETCH(QStringList, changes);
        const StoredSection stored = ProfileCases::stored(lines);
        QStringList named;
        std::optional<SettingsSection> converted;
        // Unlike in convert, the last branch is DEVICE. The table has no SAVING rows, and one
        // added to it would be converted as DEVICE.
        if (section == QLatin1String("SYSTEM"))
            converted = ProfileSettings::systemSection(stored, &named);
        else if (section == QLatin1String("MEASUREMENT"))
            converted = ProfileSettings::measurementSection(stored, &named);
        else if (section == QLatin1String("SECONDARY"))
            converted = ProfileSettings::secondarySection(stored, &named);
        else
            converted = ProfileSettings::deviceSection(stored, &named);
        QVERIFY(converted);
        QCOMPARE(named, changes);
        // The section is what the panels report, named or not.
        QCOMPARE(ProfileCases::render(converted), ProfileCases::render(convert(section, stored)));
    }

    // MEASUREMENT is edited first and also sorts first by name, yet the SYSTEM message must come
    // first: the list follows the order of conversion.
    void wholeRecordNamesItsChanges()
    {
        StoredProfile profile = firstRunProfile();
        profile[QStringLiteral("MEASUREMENT")][QStringLiteral("end_v")] = QStringLiteral("1000");
        profile[QStringLiteral("SYSTEM")][QStringLiteral("osr")] = QStringLiteral("12");
        const ProfileSettings::Conversion conversion = ProfileSettings::toSettingsRecord(profile);
        QVERIFY(conversion.record);
        QCOMPARE(conversion.changes,
                 (QStringList{"SYSTEM osr = 12 is taken as 8 (the choices are 0 to 8).",
                              "MEASUREMENT end_v = 1000 is taken as 10.5 (the range is -10.5 to 10.5)."}));
        // The reset of second_i_range for an unmeasured second channel is not reported as a
        // change.
        QVERIFY(ProfileSettings::toSettingsRecord(firstRunProfile()).changes.isEmpty());
    }

    // The pixels of settings from outside the panels: each offered pixel once.
    void measuredPixels_data()
    {
        // A switching value of 0 stands for the board with pixels 1 to 12, and 1 for switching by
        // hand with pixels 1 to 200.
        QTest::addColumn<QVector<int>>("stored");
        QTest::addColumn<int>("switching");
        QTest::addColumn<QVector<int>>("pixels");
        QTest::addColumn<bool>("changed");

        QTest::newRow("board, as the boxes give it") << QVector<int>{1, 2, 3, 4} << 0 << QVector<int>{1, 2, 3, 4} << false;
        QTest::newRow("board, repeated") << QVector<int>{1, 1, 1} << 0 << QVector<int>{1} << true;
        // Pixels come back in ascending order, and reordering alone counts as a change.
        QTest::newRow("board, out of order") << QVector<int>{12, 3} << 0 << QVector<int>{3, 12} << true;
        QTest::newRow("board, some off the board") << QVector<int>{0, 5, 13, -1} << 0 << QVector<int>{5} << true;
        // With nothing left to measure, changed stays false: the refusal reports the case instead.
        QTest::newRow("board, none on the board") << QVector<int>{0, 13, 99} << 0 << QVector<int>() << false;
        QTest::newRow("board, empty") << QVector<int>() << 0 << QVector<int>() << false;
        QTest::newRow("by hand, as the panel gives it") << QVector<int>{1, 2, 3} << 1 << QVector<int>{1, 2, 3} << false;
        QTest::newRow("by hand, repeated") << QVector<int>{1, 1, 1} << 1 << QVector<int>{1} << true;
        // By hand, the count of distinct valid pixels matters and not their numbers: 13 and 99 are
        // two pixels, so they become 1 and 2.
        QTest::newRow("by hand, beyond the board") << QVector<int>{13, 99} << 1 << QVector<int>{1, 2} << true;
        QTest::newRow("by hand, none") << QVector<int>{0, 201, -4} << 1 << QVector<int>() << false;
    }

    void measuredPixels()
    {
        QFETCH(QVector<int>, stored);
        QFETCH(int, switching);
        QFETCH(QVector<int>, pixels);
        QFETCH(bool, changed);
        const ProfileSettings::Pixels measured = ProfileSettings::measuredPixels(stored, switching);
        QCOMPARE(measured.pixels, pixels);
        QCOMPARE(!measured.change.isEmpty(), changed);
        // Only the start of the message is fixed, up to the bracket; the wording of the reason is
        // left open.
        if (changed)
            QVERIFY2(measured.change.startsWith(QStringLiteral("DEVICE pixel_list = %1 is taken as %2 (")
                                                    .arg(settingText(stored), settingText(pixels))),
                     qPrintable(measured.change));
        // A refusal and a list of pixels exclude each other: exactly one of them is empty.
        QCOMPARE(measured.refusal.isEmpty(), !pixels.isEmpty());
        if (pixels.isEmpty())
            QCOMPARE(measured.refusal, QStringLiteral("No pixel to measure: DEVICE pixel_list = %1 holds none of the "
                                                      "pixels 1 to %2.")
                                           .arg(settingText(stored))
                                           .arg(switching == 0 ? 12 : 200));
    }

    // Covers a first-run profile, a filled address and a profile with no SYSTEM section at all.
    // QString comparison treats null and empty as equal, so either passes for no address.
    void storedAddressIsTakenAsWritten()
    {
        StoredProfile profile = firstRunProfile();
        QCOMPARE(ProfileSettings::storedAddress(profile), QString());
        profile[QStringLiteral("SYSTEM")][QStringLiteral("address")] = QStringLiteral("COM4");
        QCOMPARE(ProfileSettings::storedAddress(profile), QStringLiteral("COM4"));
        QCOMPARE(ProfileSettings::storedAddress(StoredProfile()), QString());
    }
};

// The conversion needs no widgets, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestProfileSettings)
#include "tst_profilesettings.moc"
