// A stored profile turned into the settings record the panels would report:
// kinds, clamping and rounding, defaults, required keys, the secondary reset.
#include "util/FileFunctions.h"
#include "util/ProfileSettings.h"

#include "ProfileCases.h"

#include <QtTest>

namespace {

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

StoredProfile firstRunProfile()
{
    const auto bytes = FileFunctions::configText(SettingsRecord::firstRun());
    return FileFunctions::parseConfigText(bytes.value_or(QByteArray())).sections;
}

}  // namespace

class TestProfileSettings : public QObject
{
    Q_OBJECT

private slots:
    void sectionFollowsPanelRules_data()
    {
        ProfileCases::addRows();
    }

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

        SettingsRecord expected = SettingsRecord::firstRun();
        SettingsSection secondary = expected.section(QStringLiteral("SECONDARY"));
        secondary.set(QStringLiteral("second_i_range"), 1);  // "Measure Current" is Off
        expected.setSection(QStringLiteral("SECONDARY"), secondary);
        QCOMPARE(*conversion.record, expected);
    }

    void recordStopsWhereThePanelsStop_data()
    {
        QTest::addColumn<QStringList>("removed");   // "SECTION" or "SECTION/key"
        QTest::addColumn<QString>("failed_section");

        QTest::newRow("no DEVICE section") << QStringList{"DEVICE"} << "DEVICE";
        QTest::newRow("no hysteresis") << QStringList{"MEASUREMENT/hysteresis"} << "MEASUREMENT";
        // DEVICE is applied before SECONDARY.
        QTest::newRow("DEVICE fails before SECONDARY")
            << QStringList{"SECONDARY", "DEVICE/pixel_list"} << "DEVICE";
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
            const QStringList parts = item.split(QLatin1Char('/'));
            if (parts.size() == 1)
                profile.remove(parts.first());
            else
                profile[parts.first()].remove(parts.last());
        }
        const ProfileSettings::Conversion conversion = ProfileSettings::toSettingsRecord(profile);
        QVERIFY(!conversion.record);
        QCOMPARE(conversion.failed_section, failed_section);
    }

    void storedAddressIsTakenAsWritten()
    {
        StoredProfile profile = firstRunProfile();
        QCOMPARE(ProfileSettings::storedAddress(profile), QString());
        profile[QStringLiteral("SYSTEM")][QStringLiteral("address")] = QStringLiteral("COM4");
        QCOMPARE(ProfileSettings::storedAddress(profile), QStringLiteral("COM4"));
        QCOMPARE(ProfileSettings::storedAddress(StoredProfile()), QString());
    }
};

QTEST_GUILESS_MAIN(TestProfileSettings)
#include "tst_profilesettings.moc"
