#include "history/HistoryImport.h"

#include "history/HistoryExport.h"
#include "history/SavedFiles.h"
#include "util/Pixgatev2.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <utility>

namespace HistoryImport {

namespace {

// Ids of imported runs: a name-based UUID within this namespace.
const QUuid kImportNamespace(QStringLiteral("{5d1c7a3e-1f0b-4c55-9a52-6b3e0e2f7c11}"));

// " (2)" numbering, when present, after the name proper.
const QRegularExpression kDataName(QStringLiteral("^(.+) Pixel ([0-9]+)(?: \\(([0-9]+)\\))?\\.csv$"));
const QRegularExpression kResultsName(QStringLiteral("^(.+) Results(?: \\(([0-9]+)\\))?\\.csv$"));
const QRegularExpression kSettingsName(QStringLiteral("^(.+) Settings(?: \\(([0-9]+)\\))?\\.csv$"));

struct Save
{
    QString folder;
    QString label;
    QMap<int, QString> data;  // pixel -> path
    QString results;
    QString settings;
    QVector<int> order;  // measuring order, from the settings file when there is one
};

// A file of a save, as the save named it: " (n)" is the first free number
// for that one name, so it counts the saves that wrote that very name.
struct Entry
{
    QString path;
    qint64 number = 1;
    QDateTime modified;
    bool claimed = false;
};

// Everything saved under one label in one folder.
struct LabelFiles
{
    QMap<int, QVector<Entry>> data;  // pixel -> its files, by number
    QVector<Entry> results;
    QVector<Entry> settings;
};

using LabelKey = std::pair<QString, QString>;  // folder, label

// A save writes its data files, then its results file, then its settings
// file, all within moments; file systems that keep times to two seconds
// (FAT) round them.
constexpr qint64 kTimeSlackMs = 2000;

qint64 numberOf(const QString &text)
{
    if (text.isEmpty())
        return 1;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? number : std::numeric_limits<qint64>::max();
}

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

Entry entryOf(const QFileInfo &info, const QString &number)
{
    return Entry{absolute(info.filePath()), numberOf(number), info.lastModified(), false};
}

void byNumber(QVector<Entry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.number < b.number; });
}

void collect(const QString &folder, QMap<LabelKey, LabelFiles> &labels, Found &found)
{
    const QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files, QDir::Name)) {
        const QString name = entry.fileName();
        QRegularExpressionMatch m = kDataName.match(name);
        if (m.hasMatch()) {
            bool ok = false;
            const int pixel = m.captured(2).toInt(&ok);
            if (!ok || pixel < 1 || pixel > Pixgatev2::kPixelCount) {
                found.unreadable << QDir::toNativeSeparators(entry.absoluteFilePath())
                                        + QStringLiteral(": pixel %1 is not one of 1 to %2")
                                              .arg(m.captured(2))
                                              .arg(Pixgatev2::kPixelCount);
                continue;
            }
            labels[{folder, m.captured(1)}].data[pixel] << entryOf(entry, m.captured(3));
            continue;
        }
        m = kResultsName.match(name);
        if (m.hasMatch())
            labels[{folder, m.captured(1)}].results << entryOf(entry, m.captured(2));
    }
    const QDir settings_dir(dir.filePath(QLatin1String(DataSaver::kSettingsFolder)));
    for (const QFileInfo &entry : settings_dir.entryInfoList(QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch m = kSettingsName.match(entry.fileName());
        if (m.hasMatch())
            labels[{folder, m.captured(1)}].settings << entryOf(entry, m.captured(2));
    }
}

// The pixels a settings or results file says its save measured, in order;
// nullopt when it cannot be read (then it marks no save).
std::optional<QVector<int>> pixelsOfSettings(const Entry &entry)
{
    QString why;
    const std::optional<QByteArray> bytes = SavedFiles::readFile(entry.path, &why);
    const std::optional<SettingsRecord> settings =
        bytes ? SavedFiles::readSettingsFile(*bytes, QString(), QString(), &why) : std::nullopt;
    if (!settings)
        return std::nullopt;
    return settings->section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
}

std::optional<QVector<int>> pixelsOfResults(const Entry &entry)
{
    QString why;
    const std::optional<QByteArray> bytes = SavedFiles::readFile(entry.path, &why);
    return bytes ? SavedFiles::readResultsPixels(*bytes, &why) : std::nullopt;
}

bool within(const QDateTime &time, const QDateTime &after, const QDateTime &before)
{
    return (!after.isValid() || time.msecsTo(after) <= kTimeSlackMs)
           && (!before.isValid() || before.msecsTo(time) <= kTimeSlackMs);
}

// The saves of one label, as they were written. Each settings file (or,
// where it is missing, each results file) marks one save and names its
// pixels; every pixel of it takes the lowest-numbered data file of that
// pixel not taken by an earlier save, written before the marker and after
// the marker before it. Saves are numbered file by file, so a pixel's k-th
// file belongs to the k-th save that wrote that pixel. Data files no marker
// takes are grouped by their number, the best that can be told of them.
QVector<Save> savesOf(const QString &folder, const QString &label, LabelFiles files)
{
    QVector<Save> saves;
    for (auto it = files.data.begin(); it != files.data.end(); ++it)
        byNumber(*it);
    byNumber(files.results);
    byNumber(files.settings);

    QDateTime previous;
    const auto mark = [&](const Entry &marker, const QVector<int> &pixels, bool is_settings) {
        Save save;
        save.folder = folder;
        save.label = label;
        for (int pixel : pixels) {
            if (save.data.contains(pixel) || !files.data.contains(pixel))
                continue;
            for (Entry &entry : files.data[pixel]) {
                // Written before the marker before this one: an earlier save's
                // that left no marker.
                if (entry.claimed || !within(entry.modified, previous, QDateTime()))
                    continue;
                // Written after this marker: this save did not reach the pixel.
                if (within(entry.modified, QDateTime(), marker.modified)) {
                    entry.claimed = true;
                    save.data.insert(pixel, entry.path);
                    save.order << pixel;
                }
                break;
            }
        }
        if (is_settings) {
            save.settings = marker.path;
            for (Entry &results : files.results) {
                if (!results.claimed && within(results.modified, previous, marker.modified)) {
                    results.claimed = true;
                    save.results = results.path;
                    break;
                }
            }
        } else {
            save.results = marker.path;
        }
        previous = marker.modified;
        saves << save;
    };
    for (const Entry &settings : files.settings) {
        const std::optional<QVector<int>> pixels = pixelsOfSettings(settings);
        mark(settings, pixels.value_or(QVector<int>()), true);
    }
    previous = QDateTime();
    for (Entry &results : files.results) {
        if (results.claimed)
            continue;
        const std::optional<QVector<int>> pixels = pixelsOfResults(results);
        if (!pixels)
            continue;
        results.claimed = true;
        mark(results, *pixels, false);
    }
    QMap<qint64, Save> by_number;
    for (auto it = files.data.cbegin(); it != files.data.cend(); ++it) {
        for (const Entry &entry : it.value()) {
            if (entry.claimed)
                continue;
            Save &save = by_number[entry.number];
            save.folder = folder;
            save.label = label;
            if (!save.data.contains(it.key())) {
                save.data.insert(it.key(), entry.path);
                save.order << it.key();
            }
        }
    }
    for (const Save &save : by_number)
        saves << save;
    return saves;
}

// The run of one save; nullopt when none of its data files can be read.
std::optional<RunRecord> runOf(const Save &save, Found &found)
{
    const auto unreadable = [&found](const QString &path, const QString &why) {
        found.unreadable << QDir::toNativeSeparators(path) + QStringLiteral(": ") + why;
    };
    RunRecord run;
    run.device_label = save.label;
    run.state = RunState::Unknown;

    std::optional<SettingsRecord> settings;
    QByteArray settings_bytes;
    if (!save.settings.isEmpty()) {
        QString why;
        const std::optional<QByteArray> bytes = SavedFiles::readFile(save.settings, &why);
        if (bytes)
            settings = SavedFiles::readSettingsFile(*bytes, QDir::toNativeSeparators(save.folder), save.label, &why);
        if (settings)
            settings_bytes = *bytes;
        else
            unreadable(save.settings, why);
    }
    FiguresOfMerit::Conditions conditions;
    QByteArray results_bytes;
    if (!save.results.isEmpty()) {
        QString why;
        const std::optional<QByteArray> bytes = SavedFiles::readFile(save.results, &why);
        const auto read = bytes ? SavedFiles::readResultsConditions(*bytes, &why) : std::nullopt;
        if (read) {
            conditions = *read;
            results_bytes = *bytes;
        } else {
            unreadable(save.results, why);
        }
    }

    QVector<int> order = save.order;
    for (auto it = save.data.cbegin(); it != save.data.cend(); ++it) {
        if (!order.contains(it.key()))
            order << it.key();
    }

    QDateTime first;
    QDateTime last;
    for (int pixel : order) {
        const QString path = save.data.value(pixel);
        QString why;
        const std::optional<QByteArray> bytes = SavedFiles::readFile(path, &why);
        const auto columns = bytes ? SavedFiles::readDataFile(*bytes, pixel, &why) : std::nullopt;
        if (!columns) {
            unreadable(path, why);
            continue;
        }
        RunRecord::File file;
        file.kind = RunRecord::FileKind::Data;
        file.pixel = pixel;
        file.path = path;
        // Kept as it is when the points do not give the same text again.
        if (HistoryExport::dataFileBytes(*columns) != *bytes)
            file.content = *bytes;
        run.pixels << *columns;
        run.files << file;
        const QDateTime modified = QFileInfo(path).lastModified();
        if (!first.isValid() || modified < first)
            first = modified;
        if (!last.isValid() || modified > last)
            last = modified;
    }
    if (run.pixels.isEmpty())
        return std::nullopt;

    if (!results_bytes.isEmpty())
        run.files << RunRecord::File{RunRecord::FileKind::Results, 0, save.results, results_bytes};
    if (settings) {
        run.files << RunRecord::File{RunRecord::FileKind::Settings, 0, save.settings, settings_bytes};
        run.settings = RunRecord::profileText(*settings);
    }
    run.run_id = QUuid::createUuidV5(kImportNamespace, RunRecord::pointsDigest(run.pixels).toLatin1())
                     .toString(QUuid::WithoutBraces);
    run.started = first;
    run.ended = last;
    run.pixel_area = conditions.pixel_area;
    run.irradiance = conditions.irradiance;
    const bool hysteresis =
        settings && settings->section(QStringLiteral("MEASUREMENT")).toInt(QStringLiteral("hysteresis")) != 0;
    run.figures = RunRecord::figuresOf(run.pixels, hysteresis, conditions);
    return run;
}

}  // namespace

Found scan(const QStringList &folders, const std::function<bool(const QString &)> &known)
{
    Found found;
    QMap<LabelKey, LabelFiles> labels;
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        if (!info.isDir()) {
            found.unreadable << QDir::toNativeSeparators(folder) + QStringLiteral(": not a folder");
            continue;
        }
        collect(info.absoluteFilePath(), labels, found);
    }
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        for (const Save &save : savesOf(it.key().first, it.key().second, it.value())) {
            if (save.data.isEmpty()) {
                if (!save.settings.isEmpty())
                    found.without_data << QDir::toNativeSeparators(save.settings);
                continue;  // a results file alone is left as it is too
            }
            const std::optional<RunRecord> run = runOf(save, found);
            if (!run)
                continue;
            // The same points from two saves (a result saved twice, a copy of
            // a folder) are one measurement.
            const QString digest = RunRecord::pointsDigest(run->pixels);
            const bool listed = std::any_of(found.runs.cbegin(), found.runs.cend(), [&digest](const RunRecord &r) {
                return RunRecord::pointsDigest(r.pixels) == digest;
            });
            if (listed || (known && known(digest))) {
                found.known << QDir::toNativeSeparators(save.data.first());
                continue;
            }
            found.runs << *run;
        }
    }
    return found;
}

}  // namespace HistoryImport
