/*
 * Turns a run record back into files. exportRun goes through the run's file list, gets the bytes
 * from fileBytes, settles a free name and writes the file, noting the outcome in the Report. Kept
 * bytes take precedence; only data files can be rebuilt, from the points of their pixel.
 */
#include "history/HistoryExport.h"

#include "util/FileFunctions.h"
#include "util/FilePathCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace HistoryExport {

namespace {

// The pointer reaches into run.pixels, so it holds only while the run is alive and unchanged.
const DataSaver::PixelColumns *pixelOf(const RunRecord &run, int pixel)
{
    for (const DataSaver::PixelColumns &p : run.pixels) {
        if (p.pixel == pixel)
            return &p;
    }
    return nullptr;
}

bool writeNew(const QString &path, const QByteArray &bytes, QString *why)
{
    // QSaveFile writes to a temporary file that commit renames into place, so a failed write
    // leaves no partial file under path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

// HistoryImport compares these bytes with the file it read and keeps the file's own content when
// they differ, so a format change here affects what imports store.
QByteArray dataFileBytes(const DataSaver::PixelColumns &pixel)
{
    SettingsSection secondary;
    // The column count chooses the headings: a third column switches on second_i, in a settings
    // record built only for dataHeadings.
    secondary.set(QStringLiteral("second_i"), pixel.columns.size() > 2);
    SettingsRecord headings_of;
    headings_of.setSection(SettingsRecord::kSecondary, secondary);
    QVector<FileFunctions::CsvColumn> heading_line;
    for (const QString &heading : DataSaver::dataHeadings(headings_of))
        heading_line << FileFunctions::csvColumn(QStringList{heading});
    QVector<FileFunctions::CsvColumn> columns;
    for (const QVector<double> &column : pixel.columns)
        columns << FileFunctions::csvColumn(column);
    return FileFunctions::csvText(heading_line).value_or(QByteArray())
         + FileFunctions::csvText(columns).value_or(QByteArray());
}

std::optional<QByteArray> fileBytes(const RunRecord &run, const RunRecord::File &file)
{
    if (!file.content.isEmpty())
        return file.content;
    if (file.kind != RunRecord::FileKind::Data)
        return std::nullopt;
    const DataSaver::PixelColumns *pixel = pixelOf(run, file.pixel);
    if (!pixel)
        return std::nullopt;
    return dataFileBytes(*pixel);
}

Report exportRun(const RunRecord &run, const QString &folder)
{
    Report report;
    QVector<RunRecord::File> files = run.files;
    if (files.isEmpty()) {
        for (const DataSaver::PixelColumns &pixel : run.pixels) {
            RunRecord::File file;
            // kind keeps its default here; fileBytes rebuilds from the points only if that is
            // Data.
            file.pixel = pixel.pixel;
            file.path = DataSaver::dataFileName(run.device_label, pixel.pixel);
            files << file;
        }
    }
    for (const RunRecord::File &file : files) {
        const QString name = QFileInfo(file.path).fileName();
        const std::optional<QByteArray> bytes = fileBytes(run, file);
        if (!bytes) {
            report.problems << QStringLiteral("%1 cannot be made again: it was not kept with the run.").arg(name);
            continue;
        }
        QString target_folder = folder;
        if (file.kind == RunRecord::FileKind::Settings) {
            target_folder = QDir(folder).filePath(QLatin1String(DataSaver::kSettingsFolder));
            if (!QDir().mkpath(target_folder)) {
                report.problems << QStringLiteral("The folder %1 cannot be created.")
                                       .arg(QDir::toNativeSeparators(target_folder));
                continue;
            }
        }
        // The name comes from the database: it must be a plain file name here.
        const auto [acceptable, message] = FilePathCheck::validSaveCheck(target_folder, name);
        // The name ".." would mean the parent folder, so it is refused whatever the check says.
        if (!acceptable || name == QLatin1String("..")) {
            report.problems << QStringLiteral("%1 cannot be written: %2").arg(name, message);
            continue;
        }
        // Must come before writing, since QSaveFile would replace an existing file of that name.
        const QString path = FilePathCheck::checkExisting(QDir(target_folder).filePath(name));
        QString why;
        if (!writeNew(path, *bytes, &why)) {
            report.problems << QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(path), why);
            continue;
        }
        report.written << path;
    }
    return report;
}

}  // namespace HistoryExport
