// Writing a run's result to disk: one data file per pixel and the settings
// file, with their names, free-name numbering, order of checks and messages.
// Shows nothing itself: the caller (the main presenter, the command-line
// runner) shows the messages it returns, in their order.
#pragma once

#include "util/FiguresOfMerit.h"
#include "util/SettingsRecord.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace DataSaver {

// One pixel of a result as its data file holds it: the columns in file order
// (voltage, primary current and, when measured, secondary current). Beside
// them, per point, whether each current is a reading: where it is not, the
// column holds 0 A, which the data files keep and the results leave out.
// Empty marks: every current is a reading.
struct PixelColumns
{
    int pixel = 0;
    QVector<QVector<double>> columns;
    QVector<bool> primary_read;
    QVector<bool> secondary_read;
};
using ResultColumns = QVector<PixelColumns>;

// The columns of any result record that lists its pixels in measuring order
// (pixels()) and gives each pixel's point lists by key in column order
// (value(pixel).keys(), value(pixel).value(key)) with their reading marks
// (primaryRead(), secondaryRead()). The columns stay shared.
template <class Result>
ResultColumns resultColumns(const Result &result)
{
    ResultColumns out;
    for (int pixel : result.pixels()) {
        const auto lists = result.value(pixel);
        PixelColumns entry;
        entry.pixel = pixel;
        for (const QString &key : lists.keys())
            entry.columns << lists.value(key);
        entry.primary_read = lists.primaryRead();
        entry.secondary_read = lists.secondaryRead();
        out << entry;
    }
    return out;
}

struct Message
{
    QString text;
    bool error = false;  // red in the message box; otherwise information
};

struct Report
{
    QVector<Message> messages;   // in the order they are to be shown
    bool fields_refused = false; // the save directory or device label was empty
    bool saved = false;          // every data file was written
    QStringList written_files;   // files written, the settings file last
};

// Empty when both fields are filled; otherwise why not.
QString checkSaveFields(const SettingsSection &saving);
// The folder's and then the label's FilePathCheck::nameTextProblem: a
// control character cannot be seen in a field, so it is refused before a
// run whose data could not be saved under that name.
QString saveNamesProblem(const SettingsSection &saving);

// Column headings of the data files, from the run's record.
QStringList dataHeadings(const SettingsRecord &run);
// "Device 1 Pixel 3.csv"
QString dataFileName(const QString &device_name, int pixel);
// "Device 1 Settings.csv", inside the "Settings" sub-folder.
QString settingsFileName(const QString &device_name);
extern const char *const kSettingsFolder;
// The settings file's fifteen heading and value pairs, from the run's record.
QVector<QPair<QString, QString>> settingsFileLines(const SettingsRecord &run);

// Columns a measurement adds at the end of the results file, after the
// standard ones (which keep their order, so that readers of the standard
// file still read it): their headings and, per pixel, the values every line
// of that pixel takes (a pixel not named has them empty).
struct ExtraResults
{
    QStringList headings;
    QMap<int, QStringList> values;
};

// "Device 1 Results.csv", beside the data files.
QString resultsFileName(const QString &device_name);
// The results file: one line per branch of each pixel that has points (two
// after a reverse sweep), in measuring order. Reals in their text form; a
// figure the curve cannot give, and an area not entered, stay empty.
QStringList resultsHeadings();
QVector<QStringList> resultsLines(const ResultColumns &result, const SettingsRecord &run,
                                  const FiguresOfMerit::Conditions &conditions);
// The conditions to work the results out with: `analysis` when it holds
// keys, else the run record's ANALYSIS section, else the defaults.
FiguresOfMerit::Conditions resultsConditions(const SettingsRecord &run, const SettingsSection &analysis);

// Writes the data files, the results file and then the settings file.
// `saving` names the folder and the label (the panels at the time of
// saving); `run` is the record the result was measured with; `analysis`
// holds the pixel area and irradiance (see resultsConditions). Nothing is
// ever overwritten.
Report saveData(const ResultColumns &result, const SettingsRecord &run, const SettingsSection &saving,
                const SettingsSection &analysis = SettingsSection(), const ExtraResults &extra = ExtraResults());

// Writes the results file alone; a refusal or failure adds its messages.
bool saveResults(const ResultColumns &result, const SettingsRecord &run,
                 const FiguresOfMerit::Conditions &conditions, const QString &save_directory,
                 const QString &device_name, Report &report, const ExtraResults &extra = ExtraResults());

// Writes the settings file alone; a refusal or failure adds its messages.
bool saveMeasurementSettings(const SettingsRecord &run, const QString &save_directory,
                             const QString &device_name, Report &report);

}  // namespace DataSaver
