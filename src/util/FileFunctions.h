// File utilities: the settings-profile store (INI files in a per-user folder)
// and the writers of data and settings files. Plain functions on the GUI
// thread that show nothing; the dialogs that go with them are in
// FileDialogs.h. Used by the main presenter for profiles and data saving.
#pragma once

#include "util/SettingsRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QTextCodec;

namespace FileFunctions {

// ---- Profile store -------------------------------------------------------

// LOCALAPPDATA/Kestova/<software>; without LOCALAPPDATA the platform's
// per-user data folder/Kestova/<software> (~/.local/share/Kestova/Mireth).
QString configFolder(const QString &software);
// configFolder/<file_name>.ini
QString configFilePath(const QString &software, const QString &file_name);

// A profile's exact bytes: "[SECTION]", "key = text" lines in record order,
// an empty line after every section, CR LF line ends, values verbatim.
// nullopt when the record cannot be written so that it reads back the same:
// a line break in a name or value, a key that is empty, holds "=" or ":",
// starts like a comment or a section, or repeats another key in letter case.
std::optional<QByteArray> configText(const SettingsRecord &config_dict);

// A profile's text as bytes in `codec` (on Windows the system's code page)
// when they read back as the same text, else as UTF-8 after a byte-order mark.
QByteArray profileBytes(const QString &text, QTextCodec *codec);
// The text of profile bytes in `codec`, or in UTF-8 when they start with a
// byte-order mark; nullopt when they are not valid in it.
std::optional<QString> profileText(const QByteArray &bytes, QTextCodec *codec);

// Writes config_dict as profile file_name, replacing any old file as a whole
// (the old file survives a failed write). Creates missing folders. A failure
// is only written to the standard error stream.
void writeConfigFile(const QString &software, const QString &file_name,
                     const SettingsRecord &config_dict);

struct ConfigReadResult
{
    enum class Status {
        Ok,         // sections read (empty when the file exists but cannot be opened)
        NotFound,   // no such profile
        Malformed,  // the file breaks the grammar; nothing of it is used
    };
    Status status = Status::Ok;
    StoredProfile sections;  // section name -> lower-case key -> trimmed text
    QString problem;         // what is wrong with a malformed file, for the log
};

// Reads a profile's bytes. A file is read whole or refused whole (Malformed):
// refused are text that is not in the profile encoding, a key line before any
// section, a section or a key (letter case ignored) that appears twice, an
// empty key, and any other line that is neither "[name]", "key = text" /
// "key: text", a comment ("#" or ";" first) nor empty. Never throws.
ConfigReadResult parseConfigText(const QByteArray &bytes);

// parseConfigText of the profile's file. Only regular files are read.
ConfigReadResult readConfigFile(const QString &software, const QString &file_name);

// Profile names: entries of the profile folder ending in ".ini" exactly, with
// the extension removed, alphabetically ignoring letter case. Empty when the
// folder does not exist. Names with a control character, or that do not keep
// their name through the file system's encoding, are left out: they could not
// be read or written as profiles (the functions here refuse such names, as
// not found or not written).
QStringList getConfigList(const QString &software);

enum class DeleteResult {
    Deleted,
    Declined,          // the user said No (only from the dialog)
    NotFound,          // no such profile
    PermissionDenied,  // the system refused the deletion
};

// Deletes the profile's file without asking.
DeleteResult removeConfigFile(const QString &software, const QString &file_name);

// ---- The analysis section --------------------------------------------------

// A profile may hold, after the five sections of the record, the section
// ANALYSIS: the pixel area (cm², 0 when not entered) and the irradiance
// (mW/cm²) that the results are worked out with. It is written like any
// other section of the record it is put in; a profile without it, or
// without one of its keys, reads as the defaults.
extern const QString kAnalysisSection;  // "ANALYSIS"
SettingsSection analysisDefaults();     // pixel_area 0.0, irradiance 100.0
// The profile's ANALYSIS section as reals; nullopt when a stored text is not
// a finite real.
std::optional<SettingsSection> readAnalysisSection(const StoredProfile &profile);

// ---- Data and settings files ---------------------------------------------

// One column of a CSV file: values in their stored text forms.
using CsvColumn = QVector<SettingValue>;
CsvColumn csvColumn(const QVector<double> &values);
CsvColumn csvColumn(const QStringList &texts);

// One CSV line per row, the columns side by side; fields quoted only when
// they hold a comma, a double quote, CR or LF; CR LF after every line.
// Columns of unequal length are refused (false, nothing written), so that no
// value is dropped silently.
std::optional<QByteArray> csvText(const QVector<CsvColumn> &data_list);

// Create or replace / append to (creating when absent) file_path with the
// columns as rows. False when the file cannot be opened or written, or the
// columns differ in length; a file opened before a write failure may remain.
[[nodiscard]] bool saveToCsv(const QVector<CsvColumn> &data_list, const QString &file_path);
[[nodiscard]] bool appendToCsv(const QVector<CsvColumn> &data_list, const QString &file_path);
// The same for columns of numbers, byte for byte as appendToCsv writes them,
// without a text value of its own for each: a data file holds many.
[[nodiscard]] bool appendNumbersToCsv(const QVector<QVector<double>> &columns, const QString &file_path);

// Rows of values joined by "," (".csv") or a tab (".txt"), without quoting,
// CR LF after every row. False for any other extension or a failed write.
using CsvRow = QVector<SettingValue>;
[[nodiscard]] bool saveToFile(const QVector<CsvRow> &data_list, const QString &file_path);
[[nodiscard]] bool appendToFile(const QVector<CsvRow> &data_list, const QString &file_path);

}  // namespace FileFunctions
