/*
 * Saves measurement results into temporary folders and compares what lands on disk with the
 * expected bytes, and the returned report with the expected messages and flags. Helper functions
 * build the inputs: a two-pixel result, a settings record that starts from first-run values, and a
 * saving section with folder and label. Results are turned into columns before they go to the
 * saver. One table changes a single setting per row and looks at one line of the settings file;
 * another feeds refused folders and labels. Each test makes its own temporary folder, so no files
 * pass between them.
 */
#include "models/ResultRecord.h"
#include "util/DataSaver.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened yields a marker and not empty bytes, so a comparison tells a
    // missing file from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

SettingsSection savingSection(const QString &directory, const QString &label)
{
    SettingsSection saving;
    saving.set("auto_save", 1);
    saving.set("save_directory", directory);
    saving.set("device_name", label);
    return saving;
}

// A run's record: first-run values with the changes given.
SettingsRecord runRecord(bool second_i = false, const IntList &pixels = {1, 2})
{
    // Sections are fetched, changed locally and put back with setSection. The pixel list set here
    // is separate from the results being saved, so a caller passes a matching one where it
    // matters, as {7} with a result for pixel 7.
    SettingsRecord record = SettingsRecord::firstRun();
    SettingsSection secondary = record.section("SECONDARY");
    secondary.set("second_i", second_i);
    record.setSection("SECONDARY", secondary);
    SettingsSection device = record.section("DEVICE");
    device.set("pixel_list", pixels);
    record.setSection("DEVICE", device);
    return record;
}

ResultRecord twoPixels(bool second_i = false)
{
    ResultRecord result;
    // The third value of append is the second current. It is passed whatever second_i is, and the
    // expected files show it only when second_i is true: 2e-06 appears in the three-column file
    // and not in the two-column one.
    PointLists one(second_i);
    one.append(0.0, 1.2e-07, 2e-06);
    one.append(0.5, -0.001, 0.0);
    one.append(1.0, 0.0025, -3.5e-05);
    result.set(1, one);
    PointLists two(second_i);
    two.append(0.0, 0.0, 1.0);
    result.set(2, two);
    return result;
}

QStringList messageTexts(const DataSaver::Report &report, bool errors)
{
    QStringList out;
    for (const auto &m : report.messages) {
        if (m.error == errors)
            out << m.text;
    }
    return out;
}

// The fifteen lines for runRecord() with its defaults. The pixel list is quoted because it holds a
// comma; a one-pixel list such as [5] is written bare.
const QByteArray kFirstRunSettings =
    "Voltage Source,SMU 1\r\n"
    "Current Range,0\r\n"
    "Sampling Rate,4096\r\n"
    "Start Voltage (V),0.0\r\n"
    "End Voltage (V),1.0\r\n"
    "Voltage Increment (V),0.1\r\n"
    "Settle Time (s),0.0\r\n"
    "Hysteresis I-V,False\r\n"
    "Second Voltage Source,False\r\n"
    "Secondary Voltage (V),0.0\r\n"
    "Secondary Current Range,0\r\n"
    "Secondary Sampling Rate,4096\r\n"
    "Measure Current,False\r\n"
    "Pixel Switching,Automated\r\n"
    "Pixels to Measure,\"[1, 2]\"\r\n";

}  // namespace

class TestDataSaver : public QObject
{
    Q_OBJECT

private slots:
    void savesDataAndSettingsFilesIntoEmptyFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto report = DataSaver::saveData(DataSaver::resultColumns(twoPixels()), runRecord(),
                                                savingSection(dir.path(), "Device 1"));
        QVERIFY(report.saved);
        QCOMPARE(messageTexts(report, true), QStringList());
        QCOMPARE(messageTexts(report, false), QStringList{"Data saved to " + dir.path()});

        QDir folder(dir.path());
        // The whole sorted listing is compared, folders included, so a stray entry fails as well
        // as a missing one.
        QCOMPARE(folder.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"Device 1 Pixel 1.csv", "Device 1 Pixel 2.csv", "Device 1 Results.csv", "Settings"}));
        QCOMPARE(QDir(dir.filePath("Settings")).entryList(QDir::Files), QStringList{"Device 1 Settings.csv"});
        QCOMPARE(readAll(dir.filePath("Device 1 Pixel 1.csv")),
                 QByteArray("V (V),I (A)\r\n0.0,1.2e-07\r\n0.5,-0.001\r\n1.0,0.0025\r\n"));
        QCOMPARE(readAll(dir.filePath("Device 1 Pixel 2.csv")), QByteArray("V (V),I (A)\r\n0.0,0.0\r\n"));
        QCOMPARE(readAll(dir.filePath("Settings/Device 1 Settings.csv")), kFirstRunSettings);
        QCOMPARE(report.written_files.size(), 4);
        QStringList written;
        for (const QString &path : report.written_files)
            written << QFileInfo(path).fileName();
        QVERIFY(written.contains("Device 1 Settings.csv"));
        QVERIFY(written.contains("Device 1 Results.csv"));
    }

    void savingAgainNumbersAllThreeFiles()
    {
        QTemporaryDir dir;
        const auto columns = DataSaver::resultColumns(twoPixels());
        const auto saving = savingSection(dir.path(), "Device 1");
        QVERIFY(DataSaver::saveData(columns, runRecord(), saving).saved);
        const QByteArray first = readAll(dir.filePath("Device 1 Pixel 1.csv"));
        // The same inputs are saved three times: the first save keeps the plain names, the second
        // adds " (2)" and the third " (3)".
        QVERIFY(DataSaver::saveData(columns, runRecord(), saving).saved);
        QVERIFY(DataSaver::saveData(columns, runRecord(), saving).saved);

        for (const QString name : {"Device 1 Pixel 1%1.csv", "Device 1 Pixel 2%1.csv", "Settings/Device 1 Settings%1.csv"}) {
            // %1 marks where the number goes: "Device 1 Pixel 1%1.csv" becomes "Device 1 Pixel
            // 1.csv" with an empty argument and "Device 1 Pixel 1 (2).csv" with the next.
            QVERIFY2(QFile::exists(dir.filePath(name.arg(""))), qPrintable(name));
            QVERIFY2(QFile::exists(dir.filePath(name.arg(" (2)"))), qPrintable(name));
            QVERIFY2(QFile::exists(dir.filePath(name.arg(" (3)"))), qPrintable(name));
        }
        QCOMPARE(readAll(dir.filePath("Device 1 Pixel 1 (2).csv")), first);
        QCOMPARE(readAll(dir.filePath("Device 1 Pixel 1.csv")), first);
    }

    void secondChannelAddsThirdColumn()
    {
        QTemporaryDir dir;
        const auto report = DataSaver::saveData(DataSaver::resultColumns(twoPixels(true)), runRecord(true),
                                                savingSection(dir.path(), "Cell"));
        QVERIFY(report.saved);
        QCOMPARE(readAll(dir.filePath("Cell Pixel 1.csv")),
                 QByteArray("V (V),I 1 (A),I 2 (A)\r\n0.0,1.2e-07,2e-06\r\n0.5,-0.001,0.0\r\n"
                            "1.0,0.0025,-3.5e-05\r\n"));
    }

    void pixelStoppedBeforeItsFirstPointHasHeadingOnly()
    {
        QTemporaryDir dir;
        ResultRecord result;
        // An entry without points still counts as a result and gets its file, unlike an empty set
        // of columns, which is refused as no data.
        result.set(7, PointLists(false));
        QVERIFY(DataSaver::saveData(DataSaver::resultColumns(result), runRecord(false, {7}),
                                    savingSection(dir.path(), "D")).saved);
        QCOMPARE(readAll(dir.filePath("D Pixel 7.csv")), QByteArray("V (V),I (A)\r\n"));
    }

    void settingsFileLines_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("expected");
        // The number counts from 0 in the setting and from 1 in the file, so 1 becomes SMU 2,
        // while the first-run file says SMU 1.
        QTest::newRow("second smu sweeps") << "SYSTEM" << "primary_smu_no" << QVariant(1) << 1 << "Voltage Source,SMU 2";
        QTest::newRow("fixed range") << "SYSTEM" << "i_range" << QVariant(3) << 2 << "Current Range,3";
        // The rate is 128 doubled osr times: 0 gives 128, 7 gives 128 * 128 = 16384 and 8 gives
        // 32768.
        QTest::newRow("lowest rate") << "SYSTEM" << "osr" << QVariant(0) << 3 << "Sampling Rate,128";
        QTest::newRow("highest rate") << "SYSTEM" << "osr" << QVariant(8) << 3 << "Sampling Rate,32768";
        QTest::newRow("negative increment") << "MEASUREMENT" << "inc_v" << QVariant(-0.05) << 6 << "Voltage Increment (V),-0.05";
        QTest::newRow("settle") << "MEASUREMENT" << "settle_time" << QVariant(0.001) << 7 << "Settle Time (s),0.001";
        QTest::newRow("hysteresis") << "MEASUREMENT" << "hysteresis" << QVariant(1) << 8 << "Hysteresis I-V,True";
        QTest::newRow("second source") << "SECONDARY" << "secondary_smu" << QVariant(true) << 9 << "Second Voltage Source,True";
        QTest::newRow("second voltage") << "SECONDARY" << "second_v" << QVariant(-2.5) << 10 << "Secondary Voltage (V),-2.5";
        QTest::newRow("second range") << "SECONDARY" << "second_i_range" << QVariant(5) << 11 << "Secondary Current Range,5";
        QTest::newRow("second rate") << "SECONDARY" << "second_osr" << QVariant(7) << 12 << "Secondary Sampling Rate,16384";
        QTest::newRow("measure current") << "SECONDARY" << "second_i" << QVariant(true) << 13 << "Measure Current,True";
        QTest::newRow("manual") << "DEVICE" << "switching" << QVariant(1) << 14 << "Pixel Switching,Manual";
        QTest::newRow("single pixel unquoted") << "DEVICE" << "pixel_list" << QVariant::fromValue(IntList{5}) << 15
                                               << "Pixels to Measure,[5]";
        QTest::newRow("no pixel") << "DEVICE" << "pixel_list" << QVariant::fromValue(IntList{}) << 15
                                  << "Pixels to Measure,[]";
    }
    void settingsFileLines()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(int, line);
        QFETCH(QString, expected);

        SettingsRecord record = runRecord();
        SettingsSection changed = record.section(section);
        // The variant is unpacked so that set() gets the value in its own type. IntList has no
        // QVariant::Type of its own, so it is recognised by its meta-type id; what is neither
        // list, double nor bool goes in as int, such as osr 8.
        if (value.userType() == qMetaTypeId<IntList>())
            changed.set(key, value.value<IntList>());
        else if (value.type() == QVariant::Double)
            changed.set(key, value.toDouble());
        else if (value.type() == QVariant::Bool)
            changed.set(key, value.toBool());
        else
            changed.set(key, value.toInt());
        record.setSection(section, changed);

        QTemporaryDir dir;
        DataSaver::Report report;
        QVERIFY(DataSaver::saveMeasurementSettings(record, dir.path(), "L", report));
        const QList<QByteArray> lines = readAll(dir.filePath("Settings/L Settings.csv")).split('\n');
        // Splitting at LF leaves the CR on each line, hence the "\r" added below, and an empty
        // piece after the last break, which makes 15 + 1 = 16.
        QCOMPARE(lines.size(), 16);  // 15 lines, each ended by CR LF
        QCOMPARE(lines.at(line - 1), (expected + "\r").toUtf8());
    }

    void refusalsAndTheirMessages_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("fields_refused");
        QTest::newRow("both empty") << "" << "" << QStringList{"No save directory or device label entered"} << true;
        QTest::newRow("directory empty") << "" << "Device 1" << QStringList{"No save directory entered"} << true;
        QTest::newRow("label empty") << "<dir>" << "" << QStringList{"No device label entered"} << true;
        // The message treats a dot as no directory, but the field itself is not empty, so
        // fields_refused stays false.
        QTest::newRow("single dot") << "." << "Device 1" << QStringList{"No save directory entered"} << false;
        QTest::newRow("missing directory") << "<dir>/missing" << "Device 1"
                                           << QStringList{"Save directory does not exist"} << false;
        QTest::newRow("forbidden character from a profile")
            << "<dir>" << "A:B" << QStringList{"File name not valid, cannot contain \\ / : * ? \" < > |"} << false;
        QTest::newRow("separator in label")
            << "<dir>" << "sub/A" << QStringList{"File name not valid, cannot contain \\ / : * ? \" < > |"} << false;
    }
    void refusalsAndTheirMessages()
    {
        QFETCH(QString, directory);
        QFETCH(QString, label);
        QFETCH(QStringList, errors);
        QFETCH(bool, fields_refused);
        QTemporaryDir dir;
        // The folder exists so that the label sub/A would name a place that is there; the refusal
        // must come from the separator and not from a missing folder.
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        // Rows are built before the temporary folder exists, so they carry <dir> and the real path
        // goes in here. Rows without it, such as ".", stay as they are.
        directory.replace("<dir>", dir.path());

        const auto report = DataSaver::saveData(DataSaver::resultColumns(twoPixels()), runRecord(),
                                                savingSection(directory, label));
        QCOMPARE(messageTexts(report, true), errors);
        QCOMPARE(messageTexts(report, false), QStringList());
        QCOMPARE(report.fields_refused, fields_refused);
        QVERIFY(!report.saved);
        QVERIFY(report.written_files.isEmpty());
        // Not even a Settings folder may have been made: sub must still be alone, and empty.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
        QVERIFY(QDir(dir.filePath("sub")).isEmpty());
    }

    void noDataToSave()
    {
        QTemporaryDir dir;
        const auto report = DataSaver::saveData({}, runRecord(), savingSection(dir.path(), "Device 1"));
        QCOMPARE(messageTexts(report, true), QStringList{"No data to save"});
        QVERIFY(!report.saved);
        QVERIFY(!report.fields_refused);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void settingsNameTakenByFileStillSavesData()
    {
        QTemporaryDir dir;
        // A plain file holding the name keeps the Settings folder from being made. It is closed at
        // once, as only its name matters.
        QFile blocker(dir.filePath("Settings"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const auto report = DataSaver::saveData(DataSaver::resultColumns(twoPixels()), runRecord(),
                                                savingSection(dir.path(), "Device 1"));
        QVERIFY(report.saved);
        // The settings error comes first and the data message second; saved is still true, because
        // a failed settings file does not stop the data files.
        QCOMPARE(report.messages.size(), 2);
        QCOMPARE(report.messages.at(0).text, QString("Error saving settings file."));
        QVERIFY(report.messages.at(0).error);
        QCOMPARE(report.messages.at(1).text, "Data saved to " + dir.path());
        QVERIFY(!report.messages.at(1).error);
        QVERIFY(QFile::exists(dir.filePath("Device 1 Pixel 1.csv")));
        QVERIFY(QFile::exists(dir.filePath("Device 1 Pixel 2.csv")));
        QVERIFY(QFile::exists(dir.filePath("Device 1 Results.csv")));
        // Two pixel files and the results file; the settings file that failed is not listed.
        QCOMPARE(report.written_files.size(), 3);
    }

    void directoryWithTrailingSeparator()
    {
        QTemporaryDir dir;
        const auto report = DataSaver::saveData(DataSaver::resultColumns(twoPixels()), runRecord(),
                                                savingSection(dir.path() + "/", "Device 1"));
        QVERIFY(report.saved);
        QVERIFY(QFile::exists(dir.filePath("Device 1 Pixel 1.csv")));
        QVERIFY(QFile::exists(dir.filePath("Settings/Device 1 Settings.csv")));
    }
};

// Runs with a QCoreApplication only, so no display is needed. The moc include after it is there
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDataSaver)
#include "tst_datasaver.moc"
