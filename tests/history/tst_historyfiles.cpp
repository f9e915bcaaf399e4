// The files of recorded runs: a saved run exported again gives the saved
// files byte for byte, and old saves are imported as one run per measurement
// (numbered duplicates of the same result are one run, a settings file alone
// is no run, a file that cannot be read is listed).
#include "HistoryCases.h"

#include "history/HistoryExport.h"
#include "history/HistoryImport.h"
#include "history/HistoryStore.h"
#include "history/SavedRun.h"
#include "history/SavedFiles.h"

#include <QtTest>

#include <QTemporaryDir>

// Lets the result type travel through QTest::addColumn and QFETCH, which carry their values by
// metatype. The macro specialises a Qt template, so it has to stand at global scope, before the
// namespace below.
Q_DECLARE_METATYPE(DataSaver::ResultColumns)

using namespace HistoryCases;

namespace {

// One call of DataSaver::saveData with its inputs kept beside its report, so that recordOf can
// build a record from exactly what was written to disk.
struct Save
{
    DataSaver::ResultColumns result;
    SettingsRecord run;
    SettingsSection analysis;
    DataSaver::Report report;
};

// Saves through the real DataSaver, so the expected bytes are whatever it wrote and not a copy
// kept in the test. The pixel list follows the order of the result: curves for pixels 2 and 1 give
// the list 2, 1, which is the measuring order the settings then hold. Failure is not checked here;
// callers look at report.saved.
Save saveInto(const QString &folder, const QString &label, const DataSaver::ResultColumns &result,
              bool secondary = false, bool hysteresis = false, double area = 0.1)
{
    Save save;
    save.result = result;
    IntList pixels;
    for (const DataSaver::PixelColumns &p : result)
        pixels << p.pixel;
    save.run = runSettings(folder, label, pixels, secondary, hysteresis);
    save.analysis = analysis(area);
    save.report = DataSaver::saveData(result, save.run, save.run.section(QStringLiteral("SAVING")), save.analysis);
    return save;
}

// Builds the record the way a finished run does, through SavedRun::toRecord. The file list comes
// from the save's report, so the record names the files under the numbers they really got.
RunRecord recordOf(const Save &save)
{
    SavedRun saved;
    saved.result = save.result;
    saved.run = save.run;
    saved.saving = save.run.section(QStringLiteral("SAVING"));
    saved.analysis = save.analysis;
    saved.written_files = save.report.written_files;
    saved.state = RunState::Completed;
    return saved.toRecord();
}

// The marker text keeps a file that cannot be opened from comparing equal to one that is empty.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

// The slots share only the temporary folder and the folder counter, so they do not depend on each
// other's files. QVERIFY and QCOMPARE return from the slot on failure, which is why a check stands
// before each step that relies on it, such as dereferencing an optional.
class TestHistoryFiles : public QObject
{
    Q_OBJECT

private:
    // Everything the tests write lies below this folder, which is removed together with the test
    // object.
    QTemporaryDir m_dir;
    int m_folders = 0;

    // The counter is raised before use, giving "1", "2" and so on. No folder is handed out twice,
    // so a number in a file name comes only from saves or exports made into that same folder.
    QString newFolder()
    {
        const QString path = m_dir.filePath(QString::number(++m_folders));
        QDir().mkpath(path);
        return path;
    }

private slots:
    // Qt Test runs this before the other slots and skips them when it fails, so they can rely on
    // the temporary folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void exportGivesTheSavedBytes_data()
    {
        QTest::addColumn<DataSaver::ResultColumns>("result");
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<bool>("hysteresis");
        QTest::addColumn<double>("area");
        QTest::addColumn<int>("saves");  // the same result saved this often before

        QTest::newRow("two pixels") << DataSaver::ResultColumns{cellCurve(1, 21), cellCurve(2, 21)} << false << false
                                    << 0.1 << 0;
        // The pixels stand as 3 then 1, so an export that sorted them by number would not go
        // unnoticed wherever the files keep the measuring order.
        QTest::newRow("second channel, reverse sweep, no area")
            << DataSaver::ResultColumns{cellCurve(3, 11, true, true), cellCurve(1, 11, true, true)} << true << true
            << 0.0 << 0;
        // Both columns exist but hold no points: the pixel must still count as part of the run and
        // get its file back.
        DataSaver::PixelColumns stopped;
        stopped.pixel = 4;
        stopped.columns << QVector<double>() << QVector<double>();
        QTest::newRow("a pixel stopped before its first point")
            << DataSaver::ResultColumns{cellCurve(1, 5), stopped} << false << false << 0.1 << 0;
        // Two saves come before the one that is recorded, so its files carry a number. The export
        // goes into an empty folder and must still use the numbered names, not start again from
        // the plain one.
        QTest::newRow("a numbered save") << DataSaver::ResultColumns{cellCurve(7, 9)} << false << false << 0.25 << 2;
    }

    void exportGivesTheSavedBytes()
    {
        QFETCH(DataSaver::ResultColumns, result);
        QFETCH(bool, secondary);
        QFETCH(bool, hysteresis);
        QFETCH(double, area);
        QFETCH(int, saves);
        // All the saves of a row share this folder, since a save is numbered only when its names
        // are already taken there.
        const QString saved_in = newFolder();
        for (int i = 0; i < saves; ++i)
            QVERIFY(saveInto(saved_in, QStringLiteral("Cell 'A'; 2"), result, secondary, hysteresis, area).report.saved);
        // Only this last save is recorded and exported. The quotes and the semicolon in the label
        // have to survive both the file names and the database.
        const Save save = saveInto(saved_in, QStringLiteral("Cell 'A'; 2"), result, secondary, hysteresis, area);
        QVERIFY(save.report.saved);

        HistoryStore store(HistoryLocation::local(newFolder() + QStringLiteral("/Runs.sqlite")));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        const RunRecord recorded = recordOf(save);
        QCOMPARE(store.record(recorded), HistoryStore::Written::Inserted);
        // The export below works from the run read back, not from the one in memory, so anything
        // the store failed to keep would show as a difference in the files.
        const std::optional<RunRecord> run = store.load(recorded.run_id);
        QVERIFY(run);
        QCOMPARE(run->files.size(), save.report.written_files.size());

        const QString out = newFolder();
        const HistoryExport::Report report = HistoryExport::exportRun(*run, out);
        QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
        QCOMPARE(report.written.size(), save.report.written_files.size());
        // Paths are compared relative to the two folders, so a file saved in a subfolder such as
        // Settings must come back in that subfolder.
        for (const QString &original : save.report.written_files) {
            const QString relative = QDir(saved_in).relativeFilePath(original);
            QCOMPARE(bytesOf(QDir(out).filePath(relative)), bytesOf(original));
        }
        // Again into the same folder: numbered, nothing overwritten.
        const QMap<QString, QByteArray> before = filesUnder(out);
        const HistoryExport::Report again = HistoryExport::exportRun(*run, out);
        QVERIFY(again.problems.isEmpty());
        const QMap<QString, QByteArray> after = filesUnder(out);
        // Twice the count means each file of the second export found a name of its own; the loop
        // after it shows that the first files kept their bytes.
        QCOMPARE(after.size(), 2 * before.size());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        // Pairs the files by position, so both exports have to report them in the same order.
        for (int i = 0; i < again.written.size(); ++i)
            QCOMPARE(bytesOf(again.written[i]), bytesOf(report.written[i]));
    }

    void exportRefusesNamesThatLeaveTheFolder_data()
    {
        // Each row is the path of one recorded file whose last part cannot serve as a file name:
        // "..", a name with a character Windows forbids, and nothing at all.
        QTest::addColumn<QString>("path");
        QTest::newRow("parent folder") << QStringLiteral("/x/..");
        QTest::newRow("forbidden character") << QStringLiteral("/x/a|b Pixel 1.csv");
        QTest::newRow("empty") << QString();
    }

    void exportRefusesNamesThatLeaveTheFolder()
    {
        QFETCH(QString, path);
        RunRecord run = makeRun(QStringLiteral("Odd names"), 1, 3);
        run.files << RunRecord::File{RunRecord::FileKind::Data, 1, path, {}};
        // The export folder lies one level below base, and base is what gets searched at the end.
        // A file that slipped out through ".." would land in base and be found.
        const QString base = newFolder();
        const QString out = base + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(out));
        const HistoryExport::Report report = HistoryExport::exportRun(run, out);
        QVERIFY(report.written.isEmpty());
        QCOMPARE(report.problems.size(), 1);
        QVERIFY(filesUnder(base).isEmpty());
    }

    void importMakesOneRunPerMeasurement()
    {
        const QString folder = newFolder();
        // Pixel 2 is measured before pixel 1, so the measuring order differs from the name order
        // and the import cannot pass by sorting file names.
        const DataSaver::ResultColumns first{cellCurve(2, 15), cellCurve(1, 15)};
        const DataSaver::ResultColumns second{cellCurve(1, 9, true)};
        const Save a = saveInto(folder, QStringLiteral("Device 1"), first);
        const Save again = saveInto(folder, QStringLiteral("Device 1"), first);  // " (2)": the same result
        const Save b = saveInto(folder, QStringLiteral("Device 1"), second, true, false, 0.0);  // " (3)"
        QVERIFY(a.report.saved && again.report.saved && b.report.saved);
        // Pins the numbering the rest relies on: both earlier saves hold a pixel 1, so the third
        // one gets " (3)".
        QVERIFY(QFile::exists(folder + QStringLiteral("/Device 1 Pixel 1 (3).csv")));
        // A settings file alone, a data file without settings or results, a
        // data file that is none, and files that are not the application's.
        DataSaver::Report lone;
        QVERIFY(DataSaver::saveMeasurementSettings(a.run, folder, QStringLiteral("Lone"), lone));
        // A valid data file with nothing beside it must become a run of its own, with empty
        // settings.
        const DataSaver::PixelColumns other = cellCurve(4, 6);
        QFile other_file(folder + QStringLiteral("/Other Pixel 4.csv"));
        QVERIFY(other_file.open(QIODevice::WriteOnly));
        other_file.write(HistoryExport::dataFileBytes(other));
        other_file.close();
        QFile broken(folder + QStringLiteral("/Broken Pixel 1.csv"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("V (V),I (A)\r\n0.0,0.1\r\nhello,world\r\n");
        broken.close();
        QFile notes(folder + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));

        // Of the files above, the first save, the third save and "Other" become runs. The second
        // save repeats the points of the first and is listed as known, once for the whole save
        // although it has two pixels. "Lone" has no data, "Broken" is unreadable, and notes.txt
        // appears in no list.
        const HistoryImport::Found found = HistoryImport::scan({folder});
        QCOMPARE(found.runs.size(), 3);
        QCOMPARE(found.known.size(), 1);
        QVERIFY2(found.known.first().endsWith(QStringLiteral("Device 1 Pixel 1 (2).csv")),
                 qPrintable(found.known.first()));
        QCOMPARE(found.without_data.size(), 1);
        QVERIFY(found.without_data.first().endsWith(QStringLiteral("Lone Settings.csv")));
        QCOMPARE(found.unreadable.size(), 1);
        QVERIFY2(found.unreadable.first().contains(QStringLiteral("Broken Pixel 1.csv: line 3")),
                 qPrintable(found.unreadable.first()));

        // Looks runs up by their first file, so the checks do not depend on the order in which the
        // scan returns them. A missing name yields an empty record, which then fails the
        // comparison of points.
        QMap<QString, RunRecord> by_first_file;
        for (const RunRecord &run : found.runs)
            by_first_file.insert(QFileInfo(run.files.first().path).fileName(), run);
        const RunRecord imported_a = by_first_file.value(QStringLiteral("Device 1 Pixel 2.csv"));
        QVERIFY(samePoints(imported_a.pixels, first));  // measuring order from the settings file
        QCOMPARE(imported_a.device_label, QStringLiteral("Device 1"));
        // The files give back the points, label, area and figures, but not how the run ended, so
        // the state is Unknown although the save itself succeeded.
        QCOMPARE(imported_a.state, RunState::Unknown);
        QCOMPARE(imported_a.pixel_area, 0.1);
        QCOMPARE(imported_a.figures.size(), recordOf(a).figures.size());
        QVERIFY(imported_a.bestEfficiency());
        QCOMPARE(*imported_a.bestEfficiency(), *recordOf(a).bestEfficiency());
        const FileFunctions::ConfigReadResult settings = imported_a.storedSettings();
        QCOMPARE(settings.status, FileFunctions::ConfigReadResult::Status::Ok);
        QCOMPARE(settings.sections.value(QStringLiteral("DEVICE")).value(QStringLiteral("pixel_list")),
                 QStringLiteral("[2, 1]"));
        QVERIFY(samePoints(by_first_file.value(QStringLiteral("Device 1 Pixel 1 (3).csv")).pixels, second));
        const RunRecord imported_other = by_first_file.value(QStringLiteral("Other Pixel 4.csv"));
        QVERIFY(samePoints(imported_other.pixels, {other}));
        QVERIFY(imported_other.settings.isEmpty());

        // Exported again: the files as they were.
        for (const RunRecord &run : found.runs) {
            // A folder for each run keeps the exports from numbering one another, so the third
            // save must come out as " (3)" from its recorded name alone.
            const QString out = newFolder();
            const HistoryExport::Report report = HistoryExport::exportRun(run, out);
            QVERIFY(report.problems.isEmpty());
            for (const RunRecord::File &file : run.files) {
                const QString relative = QDir(folder).relativeFilePath(file.path);
                QCOMPARE(bytesOf(QDir(out).filePath(relative)), bytesOf(file.path));
            }
        }

        // Imported once: a second scan, or a copy of the folder, adds nothing.
        HistoryStore store(HistoryLocation::local(newFolder() + QStringLiteral("/Runs.sqlite")));
        QVERIFY(store.open());
        QCOMPARE(store.recordAll(found.runs), 3);
        // The scan asks this about a digest of the points. Neither path nor file name enters into
        // it, which is how the copied folder is recognised below.
        const auto known = [&store](const QString &digest) { return store.containsPoints(digest); };
        QVERIFY(HistoryImport::scan({folder}, known).runs.isEmpty());
        const QString copy = newFolder();
        // Only the files directly in the folder are copied, not its subfolders, so the runs must
        // be recognised without the Settings folder.
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(folder).filePath(name), QDir(copy).filePath(name)));
        const HistoryImport::Found copied = HistoryImport::scan({copy}, known);
        QVERIFY(copied.runs.isEmpty());
        // Four, against one in the first scan: besides the repeated second save, the first save,
        // the third save and "Other" are now in the store as well.
        QCOMPARE(copied.known.size(), 4);
        // The same ids when imported anew: they come from the points.
        QCOMPARE(HistoryImport::scan({folder}).runs.first().run_id, found.runs.first().run_id);
    }

    // A save numbers each file on its own: save A (pixels 1, 2) then save B
    // (pixels 2, 3) under one label give "Pixel 2 (2)" beside "Pixel 3".
    // However the folder was kept, they import as exactly those two runs.
    void importGroupsTheFilesOfEachSave_data()
    {
        // Each row takes away a hint that could tell the saves apart. In name order "Cell Pixel 2
        // (2).csv" falls between files of the first save, so times rising in that order mislead;
        // with one time for all they say nothing.
        QTest::addColumn<QString>("kept");
        QTest::newRow("as saved") << "as saved";
        QTest::newRow("copied: times in name order") << "name order";
        QTest::newRow("every file with one time") << "one time";
        QTest::newRow("the settings folder lost") << "no settings";
    }

    void importGroupsTheFilesOfEachSave()
    {
        QFETCH(QString, kept);
        const QString folder = newFolder();
        // Pixel 2 is in both saves, with 15 points in one and 9 in the other, so a file put into
        // the wrong run shows up in the points.
        const DataSaver::ResultColumns first{cellCurve(1, 15), cellCurve(2, 15)};
        const DataSaver::ResultColumns second{cellCurve(2, 9), cellCurve(3, 9)};
        QVERIFY(saveInto(folder, QStringLiteral("Cell"), first).report.saved);
        QVERIFY(saveInto(folder, QStringLiteral("Cell"), second).report.saved);
        QVERIFY(QFile::exists(folder + QStringLiteral("/Cell Pixel 2 (2).csv")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/Cell Pixel 3.csv")));

        QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (const QString &name : QDir(folder + QStringLiteral("/Settings")).entryList(QDir::Files, QDir::Name))
            names << QStringLiteral("Settings/") + name;
        const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
        // The "no settings" row passes through here too and gets one time for every file before
        // its Settings folder is removed, so it has neither times nor settings to go by.
        for (int i = 0; i < names.size() && kept != QLatin1String("as saved"); ++i) {
            QFile file(QDir(folder).filePath(names.at(i)));
            // Setting a file time needs an open file. ReadWrite leaves the content in place, where
            // WriteOnly alone would truncate it.
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QDateTime time = kept == QLatin1String("name order") ? base.addMSecs(i) : base;
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        }
        if (kept == QLatin1String("no settings"))
            QVERIFY(QDir(folder + QStringLiteral("/Settings")).removeRecursively());

        const HistoryImport::Found found = HistoryImport::scan({folder});
        QVERIFY2(found.unreadable.isEmpty(), qPrintable(found.unreadable.join(QLatin1Char('\n'))));
        QCOMPARE(found.runs.size(), 2);
        // Either run may come first. Only the first save begins with pixel 1, so that decides
        // which index is compared with which result.
        const bool a_first = found.runs.first().pixels.first().pixel == 1;
        QVERIFY(samePoints(found.runs.at(a_first ? 0 : 1).pixels, first));
        QVERIFY(samePoints(found.runs.at(a_first ? 1 : 0).pixels, second));
        for (const RunRecord &run : found.runs) {
            const bool a = run.pixels.first().pixel == 1;
            const QString suffix = a ? QString() : QStringLiteral(" (2)");
            QStringList files;
            for (const RunRecord::File &file : run.files)
                files << QDir(folder).relativeFilePath(file.path);
            // The list is compared in order: data files by measuring order, then the results file,
            // then the settings file. "Cell Pixel 3.csv" has no number yet belongs with "Cell
            // Results (2).csv", so equal suffixes cannot be the rule for grouping.
            QStringList expected = a ? QStringList{"Cell Pixel 1.csv", "Cell Pixel 2.csv"}
                                     : QStringList{"Cell Pixel 2 (2).csv", "Cell Pixel 3.csv"};
            expected << QStringLiteral("Cell Results%1.csv").arg(suffix);
            if (kept != QLatin1String("no settings"))
                expected << QStringLiteral("Settings/Cell Settings%1.csv").arg(suffix);
            QCOMPARE(files, expected);
        }
    }

    // The board has pixels 1 to 12: a file named for another is not stored
    // under a pixel it never was.
    void importRefusesPixelsOutsideTheBoard()
    {
        const QString folder = newFolder();
        // The values just below and just above the range, and one too large for a 32-bit integer.
        // The content is a valid curve each time, so only the number in the name can be the reason
        // for refusal.
        const QStringList names{"X Pixel 0.csv", "X Pixel 13.csv", "X Pixel 99999999999.csv"};
        for (const QString &name : names) {
            QFile file(QDir(folder).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(HistoryExport::dataFileBytes(cellCurve(1, 5)));
        }
        const HistoryImport::Found found = HistoryImport::scan({folder});
        QVERIFY(found.runs.isEmpty());
        QCOMPARE(found.unreadable.size(), names.size());
        for (const QString &line : found.unreadable)
            QVERIFY2(line.contains(QStringLiteral("is not one of 1 to 12")), qPrintable(line));
        // The message has to show the number as it stands in the file name, not one cut down to
        // fit an integer.
        QVERIFY(found.unreadable.join(QLatin1Char('\n')).contains(QStringLiteral("pixel 99999999999 is")));
    }

    // Text the points would not give again is kept as it was.
    void importKeepsTextItCannotMakeAgain_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 0.50 and 0.5 are the same number, so a file written anew from the points could not know
        // about the extra zero.
        QTest::newRow("trailing zeros") << QByteArray("V (V),I (A)\r\n0.50,1.0e-3\r\n1.00,-2.5e-07\r\n");
        // The same kind of table with line feeds alone, where the other rows end their lines with
        // carriage return and line feed.
        QTest::newRow("bare line feeds") << QByteArray("V (V),I (A)\n0.0,0.001\n1.0,0.002\n");
        QTest::newRow("not-a-number and infinity") << QByteArray("V (V),I (A)\r\n0.0,nan\r\n1.0,-inf\r\n");
    }

    void importKeepsTextItCannotMakeAgain()
    {
        QFETCH(QByteArray, bytes);
        const QString folder = newFolder();
        QFile file(folder + QStringLiteral("/Old Pixel 1.csv"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const HistoryImport::Found found = HistoryImport::scan({folder});
        QCOMPARE(found.runs.size(), 1);
        // Both rows must be read as points, the nan and infinity ones included; keeping the text
        // does not replace reading it.
        QCOMPARE(found.runs.first().pixels.first().columns.first().size(), 2);
        const QString out = newFolder();
        QVERIFY(HistoryExport::exportRun(found.runs.first(), out).problems.isEmpty());
        QCOMPARE(bytesOf(out + QStringLiteral("/Old Pixel 1.csv")), bytes);
    }

    // Sends a settings record through the file format and back without the disk. The pixel list is
    // unsorted and has a two-digit number, and the sweep step is negative, so order and sign have
    // to survive as well.
    void settingsFileReadsBack()
    {
        SettingsRecord run = runSettings(QStringLiteral("/data"), QStringLiteral("Cell"), {3, 1, 12}, true, true);
        setValue(run, "SYSTEM", "primary_smu_no", 1);
        setValue(run, "SYSTEM", "osr", 8);
        setValue(run, "MEASUREMENT", "inc_v", -0.05);
        setValue(run, "DEVICE", "switching", 1);
        // settingsFileLines gives pairs of heading and value; the file holds them as two columns,
        // so they are split before csvText joins them to bytes.
        QStringList headings;
        QStringList values;
        for (const auto &line : DataSaver::settingsFileLines(run)) {
            headings << line.first;
            values << line.second;
        }
        const QByteArray bytes =
            *FileFunctions::csvText({FileFunctions::csvColumn(headings), FileFunctions::csvColumn(values)});
        QString why;
        // Folder and label are handed to the reader separately, with the same values the record
        // was made with.
        const std::optional<SettingsRecord> read =
            SavedFiles::readSettingsFile(bytes, QStringLiteral("/data"), QStringLiteral("Cell"), &why);
        QVERIFY2(read, qPrintable(why));
        // The address is cleared in the expected record, because the reader can only leave it
        // empty and the SYSTEM sections would differ otherwise.
        setValue(run, "SYSTEM", "address", QString());  // not in the file
        for (const QString &section : {QStringLiteral("SYSTEM"), QStringLiteral("MEASUREMENT"),
                                       QStringLiteral("SECONDARY"), QStringLiteral("DEVICE")})
            QVERIFY2(read->section(section) == run.section(section), qPrintable(section));
        // A file cut off ten bytes before its end must be refused as a whole, not returned as a
        // record with some values lacking.
        QVERIFY(!SavedFiles::readSettingsFile(bytes.left(bytes.size() - 10), QString(), QString(), &why));
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHistoryFiles)
#include "tst_historyfiles.moc"
