#include "history/HistoryImport.h"

#include "history/HistoryExport.h"
#include "history/SavedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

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
};

// One save: its folder, label and number (1 when not numbered).
using SaveKey = std::tuple<QString, QString, int>;

int numberOf(const QString &text)
{
    return text.isEmpty() ? 1 : text.toInt();
}

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

void collect(const QString &folder, QMap<SaveKey, Save> &saves)
{
    const QDir dir(folder);
    const auto save = [&saves, &folder](const QString &label, int number) -> Save & {
        Save &s = saves[SaveKey{folder, label, number}];
        s.folder = folder;
        s.label = label;
        return s;
    };
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files, QDir::Name)) {
        const QString name = entry.fileName();
        QRegularExpressionMatch m = kDataName.match(name);
        if (m.hasMatch()) {
            save(m.captured(1), numberOf(m.captured(3))).data.insert(m.captured(2).toInt(), absolute(entry.filePath()));
            continue;
        }
        m = kResultsName.match(name);
        if (m.hasMatch())
            save(m.captured(1), numberOf(m.captured(2))).results = absolute(entry.filePath());
    }
    const QDir settings_dir(dir.filePath(QLatin1String(DataSaver::kSettingsFolder)));
    for (const QFileInfo &entry : settings_dir.entryInfoList(QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch m = kSettingsName.match(entry.fileName());
        if (m.hasMatch())
            save(m.captured(1), numberOf(m.captured(2))).settings = absolute(entry.filePath());
    }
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

    // Measuring order as the settings give it; other pixels after, ascending.
    QVector<int> order;
    if (settings) {
        for (int pixel : settings->section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"))) {
            if (save.data.contains(pixel) && !order.contains(pixel))
                order << pixel;
        }
    }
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
    QMap<SaveKey, Save> saves;
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        if (!info.isDir()) {
            found.unreadable << QDir::toNativeSeparators(folder) + QStringLiteral(": not a folder");
            continue;
        }
        collect(info.absoluteFilePath(), saves);
    }
    for (const Save &save : saves) {
        if (save.data.isEmpty()) {
            if (!save.settings.isEmpty())
                found.without_data << QDir::toNativeSeparators(save.settings);
            continue;  // a results file alone is left as it is too
        }
        const std::optional<RunRecord> run = runOf(save, found);
        if (!run)
            continue;
        // The same points from two saves (a result saved twice, a copy of a
        // folder) are one measurement.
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
    return found;
}

}  // namespace HistoryImport
