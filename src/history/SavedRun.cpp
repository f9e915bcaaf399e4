/*
 * Gathers what is known of a save into a SavedRun, then turns it into a RunRecord. ofSave only
 * copies its arguments and stamps the end time; the serial, riser, campaign and run id stay unset
 * for the caller to fill in before toRecord. File reading and the figures wait for toRecord, so
 * the small files must still be on disk then.
 */
#include "history/SavedRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Empty when the file is missing, too large or cannot be opened; toRecord lists its path all the
// same.
QByteArray keptContent(const QString &path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > SavedRun::kMaxKeptFileBytes || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Bounded again, in case the file grew after its size was checked.
    return file.read(SavedRun::kMaxKeptFileBytes);
}

}  // namespace

SavedRun SavedRun::ofSave(const DataSaver::ResultColumns &result, const SettingsRecord &run, const SettingsSection &saving,
                          const SettingsSection &analysis, const QStringList &written_files,
                          const QDateTime &started, RunState state)
{
    SavedRun saved;
    saved.result = result;
    saved.run = run;
    saved.saving = saving;
    saved.analysis = analysis;
    saved.written_files = written_files;
    saved.started = started;
    saved.ended = QDateTime::currentDateTime();
    saved.state = state;
    return saved;
}

RunRecord SavedRun::toRecord() const
{
    RunRecord record;
    record.run_id = run_id.isEmpty() ? RunRecord::newRunId() : run_id;
    // Settled before the start, which falls back on it: a run with neither time gets zero length.
    record.ended = ended.isValid() ? ended : QDateTime::currentDateTime();
    record.started = started.isValid() ? started : record.ended;
    record.state = state;
    record.address = run.address();
    record.serial = serial;
    record.riser_id = riser_id;
    record.device_label = saving.toText(QStringLiteral("device_name"));
    record.settings = RunRecord::profileText(run);

    const FiguresOfMerit::Conditions conditions = DataSaver::resultsConditions(run, analysis);
    record.pixel_area = conditions.pixel_area;
    record.irradiance = conditions.irradiance;
    record.pixels = result;
    const SettingsSection measurement = run.measurement();
    // A record without the key counts as a single sweep direction.
    const bool hysteresis = measurement.contains(QStringLiteral("hysteresis"))
                            && measurement.toInt(QStringLiteral("hysteresis")) != 0;
    record.figures = RunRecord::figuresOf(result, hysteresis, conditions);

    // The data files come first, one per pixel in measuring order; the
    // settings file is the one in the "Settings" sub-folder.
    for (int i = 0; i < written_files.size(); ++i) {
        RunRecord::File file;
        file.path = QFileInfo(written_files.at(i)).absoluteFilePath();
        // With three pixels and five files, indexes 0 to 2 take their pixel from the result, and 3
        // and 4 are told apart by folder.
        if (i < result.size()) {
            file.kind = RunRecord::FileKind::Data;
            file.pixel = result.at(i).pixel;
        } else {
            const bool settings = QFileInfo(file.path).dir().dirName() == QLatin1String(DataSaver::kSettingsFolder);
            file.kind = settings ? RunRecord::FileKind::Settings : RunRecord::FileKind::Results;
            file.content = keptContent(file.path);
        }
        record.files << file;
    }
    record.campaign = campaign;
    record.campaign_round = campaign_round;
    return record;
}
