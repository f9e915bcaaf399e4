/*
 * Turns a run's measured columns and its settings record into CSV files and collects what happened
 * in a Report. saveData() checks the input, writes one data file per pixel, and then calls
 * saveResults() and saveMeasurementSettings(), which can also be called alone. Each file takes the
 * same path: joinPath() builds the target, FilePathCheck::checkExisting() settles the name,
 * checkTarget() accepts or refuses it, and FileFunctions writes it. The Report is passed along by
 * reference, so messages and written paths add up in the order of the steps.
 */
#include "util/DataSaver.h"

#include "util/FileFunctions.h"
#include "util/FilePathCheck.h"
#include "vantrel/TextForm.h"

#include <QDir>
#include <QFileInfo>

namespace DataSaver {

const char *const kSettingsFolder = "Settings";

namespace {

const QString kNoData = QStringLiteral("No data to save");
const QString kErrorSavingData = QStringLiteral("Error saving data.");
const QString kErrorSavingSettings = QStringLiteral("Error saving settings file.");
const QString kErrorSavingResults = QStringLiteral("Error saving results file.");

// Folder and name joined with one separator, whatever the folder ends with.
QString joinPath(const QString &folder, const QString &name)
{
    // Both separators are tested because a folder typed on Windows may end in a backslash while Qt
    // paths use '/'.
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The checks of a target path after it was moved to a free name. The name is
// checked as a whole, so that a separator in a label loaded from a profile is
// refused rather than taken as a sub-folder.
std::pair<bool, QString> checkTarget(const QString &folder, const QString &free_path)
{
    // Joining an empty name gives the folder with its separator, whose length is what to strip:
    // "D:/runs" becomes "D:/runs/", so "D:/runs/a/b.csv" leaves "a/b.csv" with its separator still
    // visible to the check. This needs free_path to have been built by joinPath() from the same
    // folder.
    const QString prefix = joinPath(folder, QString());
    return FilePathCheck::validSaveCheck(folder, free_path.mid(prefix.size()));
}

// Sampling rate shown for an oversampling choice index: 2^(index + 7).
QString samplingRate(int osr_index)
{
    constexpr int kLowestPower = 7;
    constexpr int kHighestPower = 62;  // what a 64-bit count can hold
    const int power = osr_index + kLowestPower;
    // Index 0 gives 128 and 55 gives 2^62; 56 would need bit 63, the sign bit, so it is returned
    // as "56", and -1 as "-1".
    if (osr_index < 0 || power > kHighestPower)
        return QString::number(osr_index);  // not a choice of the box; kept as found
    return QString::number(1LL << power);
}

}  // namespace

QString checkSaveFields(const SettingsSection &saving)
{
    const bool no_directory = saving.toText(QStringLiteral("save_directory")).isEmpty();
    const bool no_label = saving.toText(QStringLiteral("device_name")).isEmpty();
    if (no_directory && no_label)
        return QStringLiteral("No save directory or device label entered");
    if (no_directory)
        return QStringLiteral("No save directory entered");
    if (no_label)
        return QStringLiteral("No device label entered");
    return QString();
}

QString saveNamesProblem(const SettingsSection &saving)
{
    for (const QString &key : {QStringLiteral("save_directory"), QStringLiteral("device_name")}) {
        const QString problem = FilePathCheck::nameTextProblem(saving.toText(key));
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

QStringList dataHeadings(const SettingsRecord &run)
{
    // These headings follow the record while the numbers beneath them come from the result's
    // columns, so the two must belong to the same run.
    if (run.secondaryCurrent())
        return {QStringLiteral("V (V)"), QStringLiteral("I 1 (A)"), QStringLiteral("I 2 (A)")};
    return {QStringLiteral("V (V)"), QStringLiteral("I (A)")};
}

QString dataFileName(const QString &device_name, int pixel)
{
    return device_name + QStringLiteral(" Pixel ") + QString::number(pixel) + QStringLiteral(".csv");
}

QString settingsFileName(const QString &device_name)
{
    return device_name + QStringLiteral(" Settings.csv");
}

QVector<QPair<QString, QString>> settingsFileLines(const SettingsRecord &run)
{
    const SettingsSection system = run.system();
    const SettingsSection measurement = run.measurement();
    const SettingsSection secondary = run.secondary();
    const SettingsSection device = run.device();
    auto real = [](const SettingsSection &s, const char *key) {
        return vantrel::textForm(s.toDouble(QLatin1String(key)));
    };
    auto integer = [](const SettingsSection &s, const char *key) {
        return QString::number(s.toInt(QLatin1String(key)));
    };

    // saveMeasurementSettings() copies the pairs in this order, so it is the order of the file's
    // lines. Stored codes are turned into words here: a primary_smu_no of 0 reads "SMU 1" and any
    // other value "SMU 2", a switching of 0 reads "Automated", and an osr of 3 reads 1024.
    return {
        {QStringLiteral("Voltage Source"),
         system.toInt(QStringLiteral("primary_smu_no")) == 0 ? QStringLiteral("SMU 1") : QStringLiteral("SMU 2")},
        {QStringLiteral("Current Range"), integer(system, "i_range")},
        {QStringLiteral("Sampling Rate"), samplingRate(system.toInt(QStringLiteral("osr")))},
        {QStringLiteral("Start Voltage (V)"), real(measurement, "start_v")},
        {QStringLiteral("End Voltage (V)"), real(measurement, "end_v")},
        {QStringLiteral("Voltage Increment (V)"), real(measurement, "inc_v")},
        {QStringLiteral("Settle Time (s)"), real(measurement, "settle_time")},
        {QStringLiteral("Hysteresis I-V"),
         vantrel::textForm(measurement.toInt(QStringLiteral("hysteresis")) != 0)},
        {QStringLiteral("Second Voltage Source"),
         vantrel::textForm(secondary.toBool(QStringLiteral("secondary_smu")))},
        {QStringLiteral("Secondary Voltage (V)"), real(secondary, "second_v")},
        {QStringLiteral("Secondary Current Range"), integer(secondary, "second_i_range")},
        {QStringLiteral("Secondary Sampling Rate"), samplingRate(secondary.toInt(QStringLiteral("second_osr")))},
        {QStringLiteral("Measure Current"), vantrel::textForm(secondary.toBool(QStringLiteral("second_i")))},
        {QStringLiteral("Pixel Switching"),
         device.toInt(QStringLiteral("switching")) == 0 ? QStringLiteral("Automated") : QStringLiteral("Manual")},
        {QStringLiteral("Pixels to Measure"), settingText(device.value(QStringLiteral("pixel_list")))},
    };
}

QString resultsFileName(const QString &device_name)
{
    return device_name + QStringLiteral(" Results.csv");
}

QStringList resultsHeadings()
{
    // The order must match the cells built in resultsLines(), because saveResults() pairs headings
    // and cells by position. Pixel has to stay first: saveResults() reads the pixel number back
    // from that cell.
    return {QStringLiteral("Pixel"),        QStringLiteral("Sweep"),
            QStringLiteral("Isc (A)"),      QStringLiteral("Voc (V)"),
            QStringLiteral("Pmax (W)"),     QStringLiteral("Vmpp (V)"),
            QStringLiteral("Impp (A)"),     QStringLiteral("FF"),
            QStringLiteral("Rs (Ohm)"),     QStringLiteral("Rsh (Ohm)"),
            QStringLiteral("Jsc (mA/cm2)"), QStringLiteral("Efficiency (%)"),
            QStringLiteral("Pixel Area (cm2)"), QStringLiteral("Irradiance (mW/cm2)")};
}

QVector<QStringList> resultsLines(const ResultColumns &result, const SettingsRecord &run,
                                  const FiguresOfMerit::Conditions &conditions)
{
    const SettingsSection measurement = run.measurement();
    const bool hysteresis = measurement.contains(QStringLiteral("hysteresis"))
                            && measurement.toInt(QStringLiteral("hysteresis")) != 0;
    // A missing figure becomes an empty cell, which keeps it apart from a real 0.
    auto real = [](const std::optional<double> &value) {
        return value ? vantrel::textForm(*value) : QString();
    };
    // An area of 0 or less leaves its cell empty, while the irradiance is written on every line.
    const bool area_entered = conditions.pixel_area > 0.0;

    QVector<QStringList> lines;
    for (const PixelColumns &pixel : result) {
        // Voltage and primary current are both needed below, so a pixel with fewer than two
        // columns adds no line here, although saveData() still writes its data file.
        if (pixel.columns.size() < 2)
            continue;
        // The secondary current takes no part in the figures: only columns 0 and 1 and the primary
        // reading marks are passed on.
        const auto rows = FiguresOfMerit::rowsOf(pixel.pixel, pixel.columns.at(0), pixel.columns.at(1), hysteresis,
                                                 pixel.primary_read);
        for (const FiguresOfMerit::Row &row : rows) {
            const FiguresOfMerit f = row.figures(conditions);
            lines << QStringList{QString::number(row.pixel), FiguresOfMerit::sweepName(row.sweep),
                                 real(f.isc), real(f.voc), real(f.pmax), real(f.vmpp), real(f.impp),
                                 real(f.fill_factor), real(f.rs), real(f.rsh), real(f.jsc), real(f.efficiency),
                                 area_entered ? vantrel::textForm(conditions.pixel_area) : QString(),
                                 vantrel::textForm(conditions.irradiance)};
        }
    }
    return lines;
}

FiguresOfMerit::Conditions resultsConditions(const SettingsRecord &run, const SettingsSection &analysis)
{
    // It is one source or the other, without merging: a single key in `analysis` is enough for the
    // run's own section to be ignored.
    if (!analysis.keys().isEmpty())
        return FiguresOfMerit::conditionsFrom(analysis);
    return FiguresOfMerit::conditionsFrom(run.section(FileFunctions::kAnalysisSection));
}

bool saveResults(const ResultColumns &result, const SettingsRecord &run,
                 const FiguresOfMerit::Conditions &conditions, const QString &save_directory,
                 const QString &device_name, Report &report, const ExtraResults &extra)
{
    const QString path = FilePathCheck::checkExisting(joinPath(save_directory, resultsFileName(device_name)));
    const auto [acceptable, message] = checkTarget(save_directory, path);
    if (!acceptable) {
        report.messages << Message{message, true} << Message{kErrorSavingResults, true};
        return false;
    }
    const QStringList headings = resultsHeadings() + extra.headings;
    QVector<QStringList> lines = resultsLines(result, run, conditions);
    for (QStringList &line : lines) {
        // Every line must end up as long as the headings, or line.at(c) below would run out of
        // range. With two extra headings, a pixel with one value gets one blank and a pixel with
        // three loses the third.
        QStringList values = extra.values.value(line.first().toInt());
        while (values.size() < extra.headings.size())
            values << QString();
        line += values.mid(0, extra.headings.size());
    }
    // saveToCsv() takes columns, so the lines are turned on their side: each column is its heading
    // followed by that cell of every line. Without any lines the file still gets its headings.
    QVector<FileFunctions::CsvColumn> columns;
    for (int c = 0; c < headings.size(); ++c) {
        QStringList column{headings.at(c)};
        for (const QStringList &line : lines)
            column << line.at(c);
        columns << FileFunctions::csvColumn(column);
    }
    if (!FileFunctions::saveToCsv(columns, path)) {
        report.messages << Message{kErrorSavingResults, true};
        return false;
    }
    report.written_files << path;
    return true;
}

bool saveMeasurementSettings(const SettingsRecord &run, const QString &save_directory,
                             const QString &device_name, Report &report)
{
    const QString folder = joinPath(save_directory, QLatin1String(kSettingsFolder));
    const QFileInfo folder_info(folder);
    if (folder_info.exists() && !folder_info.isDir()) {
        // Something else has the folder's name: the folder cannot be written.
        report.messages << Message{kErrorSavingSettings, true};
        return false;
    }
    // mkdir() makes one level only, so the save directory itself has to exist already.
    if (!folder_info.exists() && !QDir(save_directory).mkdir(QLatin1String(kSettingsFolder))) {
        report.messages << Message{kErrorSavingSettings, true};
        return false;
    }

    const QString path = FilePathCheck::checkExisting(joinPath(folder, settingsFileName(device_name)));
    const auto [acceptable, message] = checkTarget(folder, path);
    if (!acceptable) {
        report.messages << Message{message, true} << Message{kErrorSavingSettings, true};
        return false;
    }

    QStringList headings;
    QStringList values;
    for (const auto &line : settingsFileLines(run)) {
        headings << line.first;
        values << line.second;
    }
    if (!FileFunctions::saveToCsv({FileFunctions::csvColumn(headings), FileFunctions::csvColumn(values)}, path)) {
        report.messages << Message{kErrorSavingSettings, true};
        return false;
    }
    report.written_files << path;
    return true;
}

Report saveData(const ResultColumns &result, const SettingsRecord &run, const SettingsSection &saving,
                const SettingsSection &analysis, const ExtraResults &extra)
{
    Report report;
    if (result.isEmpty()) {
        report.messages << Message{kNoData, true};
        return report;
    }
    const QString refusal = checkSaveFields(saving);
    if (!refusal.isEmpty()) {
        report.messages << Message{refusal, true};
        report.fields_refused = true;
        return report;
    }

    const QString directory = saving.toText(QStringLiteral("save_directory"));
    const QString label = saving.toText(QStringLiteral("device_name"));
    QVector<FileFunctions::CsvColumn> heading_line;
    // Each heading is a column of one cell, which together make a single line; the numbers are
    // appended under it.
    for (const QString &heading : dataHeadings(run))
        heading_line << FileFunctions::csvColumn(QStringList{heading});

    for (const PixelColumns &pixel : result) {
        // The free name is sought per pixel: if only pixel 3's file exists already, only that one
        // gets a different name, so the files of one run need not be numbered alike.
        const QString path = FilePathCheck::checkExisting(joinPath(directory, dataFileName(label, pixel.pixel)));
        const auto [acceptable, message] = checkTarget(directory, path);
        // The first failure ends the save: files of earlier pixels stay on disk and in
        // written_files, `saved` stays false, and no results or settings file is written.
        if (!acceptable) {
            report.messages << Message{message, true};
            return report;
        }
        if (!FileFunctions::saveToCsv(heading_line, path)) {
            report.messages << Message{kErrorSavingData, true};
            return report;
        }
        // Listed before the numbers go in, so a failed append still reports the file that now
        // exists.
        report.written_files << path;
        if (!FileFunctions::appendNumbersToCsv(pixel.columns, path)) {
            report.messages << Message{kErrorSavingData, true};
            return report;
        }
    }

    // The data files count as saved even when the results or the settings
    // file fails.
    saveResults(result, run, resultsConditions(run, analysis), directory, label, report, extra);
    saveMeasurementSettings(run, directory, label, report);
    // `saved` speaks for the data files alone, and the closing message comes after any errors of
    // the two steps above; a caller that wants to know of those has to read the messages.
    report.saved = true;
    report.messages << Message{QStringLiteral("Data saved to ") + directory, false};
    return report;
}

}  // namespace DataSaver
