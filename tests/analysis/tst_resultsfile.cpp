// The results file that saving writes beside the data files: its name and
// numbering, its heading and lines (two per pixel after a reverse sweep),
// the real text forms, and empty fields where a curve cannot give a figure.
#include "models/ResultRecord.h"
#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "vantrel/TextForm.h"

#include <QTemporaryDir>
#include <QtTest>

// Lets a SettingsSection travel through a test data column and QFETCH. It has to stand at global
// scope, ahead of the first use as a column type.
Q_DECLARE_METATYPE(SettingsSection)

namespace {

// Fourteen columns. The tests below pick fields by position, counted from 0: 2 is Isc, 3 Voc, 4
// Pmax, 9 Rsh and 10 Jsc. A column put in between shifts them.
const QString kHeading = QStringLiteral(
    "Pixel,Sweep,Isc (A),Voc (V),Pmax (W),Vmpp (V),Impp (A),FF,Rs (Ohm),Rsh (Ohm),Jsc (mA/cm2),Efficiency (%),"
    "Pixel Area (cm2),Irradiance (mW/cm2)");

// The hand-made cell: Isc -10 mA, Voc 0.85 V, 4.8 mW at 0.6 V.
const QVector<double> kCellV{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
// The current passes from -2 mA at 0.8 V to 2 mA at 0.9 V, which puts Voc halfway, at 0.85 V. The
// power peaks at 0.6 V * 8 mA = 4.8 mW, against 4.5 mW at 0.5 V and 4.2 mW at 0.7 V.
const QVector<double> kCellI{-10e-3, -9.9e-3, -9.8e-3, -9.7e-3, -9.6e-3, -9e-3, -8e-3, -6e-3, -2e-3, 2e-3, 6e-3};

// Both vectors must have the same length, because the loop runs over v and indexes i with the same
// k.
PointLists lists(const QVector<double> &v, const QVector<double> &i)
{
    PointLists out;
    for (int k = 0; k < v.size(); ++k)
        out.append(v[k], i[k]);
    return out;
}

// Starts from the first-run settings and changes only what the test needs. The section is edited
// as a local copy, so it must be set back into the record to take effect. The analysis section is
// added only when one is given, which lets a test cover a run without it.
SettingsRecord run(int hysteresis, const std::optional<SettingsSection> &analysis = std::nullopt)
{
    SettingsRecord record = SettingsRecord::firstRun();
    SettingsSection measurement = record.section("MEASUREMENT");
    measurement.set("hysteresis", hysteresis);
    record.setSection("MEASUREMENT", measurement);
    if (analysis)
        record.setSection(FileFunctions::kAnalysisSection, *analysis);
    return record;
}

// The device name begins the name of each data, results and settings file, so the expected file
// names below depend on it.
SettingsSection saving(const QString &directory)
{
    SettingsSection section;
    section.set("auto_save", 1);
    section.set("save_directory", directory);
    section.set("device_name", QStringLiteral("Device 1"));
    return section;
}

SettingsSection analysis(double area, double irradiance)
{
    SettingsSection section;
    section.set("pixel_area", area);
    section.set("irradiance", irradiance);
    return section;
}

// Problems come back as a single marker line, so that a failing comparison shows the reason. The
// file is opened without text translation, which keeps CR LF visible, and the last pair is cut off
// so that the split gives no empty line at the end.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    const QString text = QString::fromUtf8(file.readAll());
    if (!text.endsWith("\r\n"))
        return {QStringLiteral("<no CR LF at the end>")};
    return text.left(text.size() - 2).split("\r\n");
}

// A figure that could not be worked out becomes an empty field, never a zero. Going through
// textForm() lets the expected text match the written one digit for digit.
QString real(const std::optional<double> &value)
{
    return value ? vantrel::textForm(*value) : QString();
}

}  // namespace

class TestResultsFile : public QObject
{
    Q_OBJECT

private slots:
    void writtenBesideTheDataFilesAndNumbered();
    void linesHoldTheFigures_data();
    void linesHoldTheFigures();
    void reverseSweepGivesTwoLinesPerPixel();
    void conditionsComeFromTheRunWhenNotGiven();
    void pointWithoutAReadingIsDataButNoFigure();
};

void TestResultsFile::writtenBesideTheDataFilesAndNumbered()
{
    QTemporaryDir dir;
    ResultRecord result;
    result.set(1, lists(kCellV, kCellI));
    result.set(2, lists(kCellV, kCellI));

    const DataSaver::Report first = DataSaver::saveData(DataSaver::resultColumns(result), run(0), saving(dir.path()));
    QVERIFY(first.saved);
    QCOMPARE(first.written_files,
             QStringList({dir.filePath("Device 1 Pixel 1.csv"), dir.filePath("Device 1 Pixel 2.csv"),
                          dir.filePath("Device 1 Results.csv"), dir.filePath("Settings/Device 1 Settings.csv")}));
    QCOMPARE(first.messages.size(), 1);
    QCOMPARE(first.messages[0].text, "Data saved to " + dir.path());
    // Read before the second save, so that the comparison further down would notice if that save
    // wrote to the first file.
    const QStringList first_lines = fileLines(dir.filePath("Device 1 Results.csv"));
    QCOMPARE(first_lines.size(), 3);
    QCOMPARE(first_lines[0], kHeading);

    const DataSaver::Report again = DataSaver::saveData(DataSaver::resultColumns(result), run(0), saving(dir.path()));
    QVERIFY(again.saved);
    // A name already taken gets a number in brackets, starting at 2, and the earlier file stays as
    // it was.
    QVERIFY(again.written_files.contains(dir.filePath("Device 1 Results (2).csv")));
    QCOMPARE(fileLines(dir.filePath("Device 1 Results.csv")), first_lines);
    QCOMPARE(fileLines(dir.filePath("Device 1 Results (2).csv")), first_lines);
    // The settings file keeps its fifteen lines.
    QCOMPARE(fileLines(dir.filePath("Settings/Device 1 Settings (2).csv")).size(), 15);
}

void TestResultsFile::linesHoldTheFigures_data()
{
    QTest::addColumn<SettingsSection>("conditions");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("irradiance");
    // An area of 0 means that none is known: the area field stays empty instead of showing 0.0,
    // and so does Jsc, which needs it.
    QTest::newRow("no area") << analysis(0.0, 100.0) << "" << "100.0";
    QTest::newRow("half a square centimetre") << analysis(0.5, 80.0) << "0.5" << "80.0";
}

void TestResultsFile::linesHoldTheFigures()
{
    QFETCH(SettingsSection, conditions);
    QFETCH(QString, area);
    QFETCH(QString, irradiance);

    QTemporaryDir dir;
    QVector<double> dark_i;
    // I = V / 1000 is a plain 1000 ohm resistor through the origin: no current at 0 V and no
    // stretch where power is delivered.
    for (double v : kCellV)
        dark_i << v / 1000.0;
    ResultRecord result;
    result.set(3, lists(kCellV, kCellI));
    result.set(4, lists(kCellV, dark_i));
    result.set(5, PointLists());  // stopped before its first point

    const DataSaver::Report report =
        DataSaver::saveData(DataSaver::resultColumns(result), run(0), saving(dir.path()), conditions);
    QVERIFY(report.saved);
    const QStringList lines = fileLines(dir.filePath("Device 1 Results.csv"));
    QCOMPARE(lines.size(), 3);  // no line for a pixel without points

    const FiguresOfMerit::Conditions c = FiguresOfMerit::conditionsFrom(conditions);
    // The expected fields come from FiguresOfMerit itself, so this comparison covers the column
    // order and the text form. The literal -0.01 and 4.8e-3 below tie the line to the numbers of
    // the hand-made cell.
    const FiguresOfMerit cell = FiguresOfMerit::of(kCellV, kCellI, c);
    const QStringList expected_cell{"3",          "Forward",         real(cell.isc),  real(cell.voc),
                                    real(cell.pmax), real(cell.vmpp), real(cell.impp), real(cell.fill_factor),
                                    real(cell.rs), real(cell.rsh),   real(cell.jsc),  real(cell.efficiency),
                                    area,          irradiance};
    QCOMPARE(lines[1].split(','), expected_cell);
    QCOMPARE(lines[1].split(',')[2], QString("-0.01"));
    QCOMPARE(lines[1].split(',')[4].toDouble(), 4.8e-3);
    QCOMPARE(lines[1].split(',')[10].isEmpty(), area.isEmpty());
    // The dark pixel: Isc and the shunt only.
    const FiguresOfMerit dark = FiguresOfMerit::of(kCellV, dark_i, c);
    // Even with an area there is no efficiency, as there is no maximum power to work it out from.
    // Jsc does exist then, and is 0.0 because Isc is zero.
    QCOMPARE(lines[2], QStringList({"4", "Forward", "0.0", "", "", "", "", "", "", real(dark.rsh),
                                    area.isEmpty() ? "" : "0.0", "", area, irradiance}).join(','));
    QVERIFY(qAbs(lines[2].split(',')[9].toDouble() - 1000.0) < 1e-9);
}

void TestResultsFile::reverseSweepGivesTwoLinesPerPixel()
{
    QTemporaryDir dir;
    QVector<double> v = kCellV;
    QVector<double> i = kCellI;
    // Starts at the last point but one, so the turning point at 1.0 V is not repeated. The 11
    // points on the way up and 10 on the way back make 21.
    for (int k = kCellV.size() - 2; k >= 0; --k) {
        v << kCellV[k];
        // Doubling the current tells the two lines apart by Isc, -0.02 against -0.01, while the
        // zero crossing, and with it Voc, stays where it is.
        i << kCellI[k] * 2;  // more current on the way back
    }
    ResultRecord result;
    result.set(6, lists(v, i));
    // Fourteen points are the full way up and three on the way back: 0.9, 0.8 and 0.7 V. The
    // reverse part never gets to 0 V, so its Isc field must be empty, yet the line is still
    // written.
    result.set(2, lists(v.mid(0, 14), i.mid(0, 14)));  // stopped on the way back

    const DataSaver::Report report = DataSaver::saveData(DataSaver::resultColumns(result), run(1), saving(dir.path()));
    QVERIFY(report.saved);
    const QStringList lines = fileLines(dir.filePath("Device 1 Results.csv"));
    QCOMPARE(lines.size(), 5);
    // The lines follow the order in which the pixels were set, 6 before 2, and not their numbers.
    // For each pixel the forward line comes first.
    const QStringList starts{"6,Forward,-0.01,", "6,Reverse,-0.02,", "2,Forward,-0.01,", "2,Reverse,,"};
    for (int k = 0; k < starts.size(); ++k)
        QVERIFY2(lines[k + 1].startsWith(starts[k]), qPrintable(lines[k + 1]));
    // Both ways cross zero current halfway between 0.8 V and 0.9 V.
    QVERIFY(qAbs(lines[1].split(',')[3].toDouble() - 0.85) < 1e-12);
    QVERIFY(qAbs(lines[2].split(',')[3].toDouble() - 0.85) < 1e-12);
}

void TestResultsFile::conditionsComeFromTheRunWhenNotGiven()
{
    QCOMPARE(DataSaver::resultsConditions(run(0, analysis(0.25, 90.0)), SettingsSection()).pixel_area, 0.25);
    // Conditions passed in win over those in the run's record, here 0.5 over 0.25.
    QCOMPARE(DataSaver::resultsConditions(run(0, analysis(0.25, 90.0)), analysis(0.5, 100.0)).pixel_area, 0.5);
    // With neither source giving an analysis section, the defaults apply: no area and 100 mW/cm2.
    const FiguresOfMerit::Conditions none = DataSaver::resultsConditions(run(0), SettingsSection());
    QCOMPARE(none.pixel_area, 0.0);
    QCOMPARE(none.irradiance, 100.0);
}

// The step above the range keeps its 0 A in the data file, as it always
// did; the results leave it out, so that it gives no false Voc.
void TestResultsFile::pointWithoutAReadingIsDataButNoFigure()
{
    QTemporaryDir dir;
    PointLists cell;
    for (int k = 0; k < kCellV.size(); ++k) {
        const bool over = k == 7;  // 0.7 V
        // The last argument tells whether the point has a real reading. It is false for index 7
        // alone, whose current is stored as 0 A.
        cell.append(kCellV[k], over ? 0.0 : kCellI[k], 0.0, !over);
    }
    ResultRecord result;
    result.set(1, cell);
    const DataSaver::Report report = DataSaver::saveData(DataSaver::resultColumns(result), run(0), saving(dir.path()));
    QVERIFY(report.saved);
    // The first line of the file is the heading, so the point with index 7 is found at line index
    // 8.
    QCOMPARE(fileLines(dir.filePath("Device 1 Pixel 1.csv")).at(8), QStringLiteral("0.7,0.0"));

    QVector<double> v = kCellV;
    QVector<double> i = kCellI;
    // The reference curve lacks the point altogether. Had the 0 A been kept, the current would
    // already touch zero at 0.7 V, well below the true crossing at 0.85 V.
    v.remove(7);
    i.remove(7);
    const FiguresOfMerit measured = FiguresOfMerit::of(v, i, FiguresOfMerit::Conditions());
    const QStringList line = fileLines(dir.filePath("Device 1 Results.csv")).at(1).split(',');
    QCOMPARE(line.at(3), real(measured.voc));
    QCOMPARE(line.at(3).toDouble(), 0.85);
    QCOMPARE(line.at(4), real(measured.pmax));
}

// This test creates no widgets, so a main function without a GUI application is enough and no
// display is needed.
QTEST_GUILESS_MAIN(TestResultsFile)
#include "tst_resultsfile.moc"
