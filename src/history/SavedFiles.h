// Reads back the files that saving writes: a data file's points, a settings
// file's record and a results file's pixel area and irradiance. Used to
// import old measurements into the history. Every reader refuses what the
// application would not have written, with the reason in one line.
#pragma once

#include "util/DataSaver.h"
#include "util/FiguresOfMerit.h"
#include "util/SettingsRecord.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

namespace SavedFiles {

// Largest file read: far beyond a data file of the longest sweep.
constexpr qint64 kMaxFileBytes = qint64(64) << 20;

// The bytes of a regular file of at most kMaxFileBytes.
std::optional<QByteArray> readFile(const QString &path, QString *why);

// The pixel's columns: voltage, primary current and, with three headings,
// secondary current.
std::optional<DataSaver::PixelColumns> readDataFile(const QByteArray &bytes, int pixel, QString *why);

// The record the settings file describes; the sections and keys it does not
// hold (the address, the save panel's) keep their first-run values, and the
// folder and label are those given.
std::optional<SettingsRecord> readSettingsFile(const QByteArray &bytes, const QString &save_directory,
                                               const QString &device_name, QString *why);

// The pixels a results file has lines for, in its order, each once.
std::optional<QVector<int>> readResultsPixels(const QByteArray &bytes, QString *why);

// The pixel area and irradiance of the results file's first line.
std::optional<FiguresOfMerit::Conditions> readResultsConditions(const QByteArray &bytes, QString *why);

}  // namespace SavedFiles
