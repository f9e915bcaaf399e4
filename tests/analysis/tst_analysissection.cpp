// The profiles' ANALYSIS section: written after the five sections, read back
// as written, the defaults for a profile without it, and the five sections
// reading exactly as they did before it existed.
#include "util/FileFunctions.h"
#include "util/ProfileSettings.h"

#include <QtTest>

namespace {

// Writing, locating and reading all take this name, so the three calls agree on one file.
const QString kSoftware = QStringLiteral("Mireth");

// Builds both what is stored and what is expected back, so the key names are the same on either
// side.
SettingsSection analysis(double area, double irradiance)
{
    SettingsSection section;
    section.set("pixel_area", area);
    section.set("irradiance", irradiance);
    return section;
}

// A file that cannot be opened gives empty bytes, which makes the comparison of its ending fail in
// a plain way.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Checks the section in three ways: through a real file, through texts appended to a default
// profile, and by comparing a profile with and without it.
class TestAnalysisSection : public QObject
{
    Q_OBJECT

private slots:
    void writtenAfterTheFiveSectionsAndReadBack();
    void storedTexts_data();
    void storedTexts();
    void otherSectionsLoadAsBefore();
};

void TestAnalysisSection::writtenAfterTheFiveSectionsAndReadBack()
{
    SettingsRecord record = SettingsRecord::firstRun();
    record.setSection(FileFunctions::kAnalysisSection, analysis(0.0256, 80.0));
    FileFunctions::writeConfigFile(kSoftware, "Cell A", record);

    const QByteArray bytes = readAll(FileFunctions::configFilePath(kSoftware, "Cell A"));
    // Compares the raw ending, so the order of the sections, the CRLF line ends, the blank line
    // after each section and the 80.0 written for a whole real number are all fixed.
    QVERIFY(bytes.endsWith("[SAVING]\r\nauto_save = 1\r\nsave_directory = " + QDir::toNativeSeparators(QDir::homePath()).toUtf8()
                           + "\r\ndevice_name = Device 1\r\n\r\n"
                             "[ANALYSIS]\r\npixel_area = 0.0256\r\nirradiance = 80.0\r\n\r\n"));

    const FileFunctions::ConfigReadResult read = FileFunctions::readConfigFile(kSoftware, "Cell A");
    QCOMPARE(read.status, FileFunctions::ConfigReadResult::Status::Ok);
    const std::optional<SettingsSection> back = FileFunctions::readAnalysisSection(read.sections);
    // Checked first, because reading an empty optional is undefined.
    QVERIFY(back);
    QCOMPARE(*back, analysis(0.0256, 80.0));
}

void TestAnalysisSection::storedTexts_data()
{
    QTest::addColumn<QByteArray>("section");  // empty: the profile has none
    QTest::addColumn<bool>("readable");
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("irradiance");

    QTest::newRow("no section") << QByteArray() << true << 0.0 << 100.0;
    QTest::newRow("empty section") << QByteArray("[ANALYSIS]\r\n") << true << 0.0 << 100.0;
    // A missing key takes its own default and leaves the other as stored.
    QTest::newRow("area only") << QByteArray("[ANALYSIS]\r\npixel_area = 1\r\n") << true << 1.0 << 100.0;
    // Key names match in either case, spaces around a value are dropped, and 2e-2 is read as 0.02.
    QTest::newRow("keys in capitals, spaces")
        << QByteArray("[ANALYSIS]\r\nIrradiance =  50.5 \r\nPIXEL_AREA = 2e-2\r\n") << true << 0.02 << 50.5;
    // In the unreadable rows the two numbers only fill the columns; nothing is compared with them.
    QTest::newRow("not a number") << QByteArray("[ANALYSIS]\r\npixel_area = big\r\n") << false << 0.0 << 0.0;
    // One bad value is enough to refuse the section, even though the other key is merely absent.
    QTest::newRow("not finite") << QByteArray("[ANALYSIS]\r\nirradiance = inf\r\n") << false << 0.0 << 0.0;
    QTest::newRow("empty value") << QByteArray("[ANALYSIS]\r\nirradiance =\r\n") << false << 0.0 << 0.0;
}

void TestAnalysisSection::storedTexts()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, readable);
    QFETCH(double, area);
    QFETCH(double, irradiance);

    const QByteArray bytes = *FileFunctions::configText(SettingsRecord::firstRun()) + section;
    const FileFunctions::ConfigReadResult read = FileFunctions::parseConfigText(bytes);
    // The text itself parses even when a value is bad; it is readAnalysisSection() that judges the
    // values.
    QCOMPARE(read.status, FileFunctions::ConfigReadResult::Status::Ok);
    const std::optional<SettingsSection> back = FileFunctions::readAnalysisSection(read.sections);
    QCOMPARE(back.has_value(), readable);
    if (readable)
        QCOMPARE(*back, analysis(area, irradiance));
}

void TestAnalysisSection::otherSectionsLoadAsBefore()
{
    const QByteArray before = *FileFunctions::configText(SettingsRecord::firstRun());
    SettingsRecord record = SettingsRecord::firstRun();
    record.setSection(FileFunctions::kAnalysisSection, analysis(0.5, 100.0));
    const QByteArray after = *FileFunctions::configText(record);
    // The profile without the section is an exact prefix of the one with it, so adding it changed
    // no earlier byte.
    QVERIFY(after.startsWith(before));

    const StoredProfile old_profile = FileFunctions::parseConfigText(before).sections;
    StoredProfile new_profile = FileFunctions::parseConfigText(after).sections;
    // Shows that the section was really parsed; otherwise removing it below would prove nothing.
    QVERIFY(new_profile.contains("ANALYSIS"));
    new_profile.remove("ANALYSIS");
    QCOMPARE(new_profile, old_profile);
    // The command-line runner's reading of the five sections ignores it too.
    const ProfileSettings::Conversion converted = ProfileSettings::toSettingsRecord(FileFunctions::parseConfigText(after).sections);
    QVERIFY(converted.record);
    QCOMPARE(*converted.record, *ProfileSettings::toSettingsRecord(old_profile).record);
}

// A QCoreApplication is enough, as no widget is used, so the test needs no display.
QTEST_GUILESS_MAIN(TestAnalysisSection)
#include "tst_analysissection.moc"
