/*
 * Keeps a campaign's folder: it names the files, vets a folder for a new campaign, reads a stored
 * one back and appends to it during a run. create() or resume() comes first, since they open the
 * trends and events files; tracking and sweep files are then opened and ended one at a time in
 * between. The first failure is kept in m_error, and after it write() refuses further lines, while
 * events are still attempted. load() and readTrends() work from the folder and do not touch that
 * state.
 */
#include "models/CampaignFiles.h"

#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/FilePathCheck.h"
#include "util/ProfileSettings.h"
#include "util/TimeText.h"
#include "vantrel/TextForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

const char *const CampaignFiles::kSweepsFolder = "Sweeps";

namespace {

const QString kIniSuffix = QStringLiteral(" Campaign.ini");
const QString kTrackingSuffix = QStringLiteral(" Tracking.csv");
const QString kRoundWord = QStringLiteral(" Round ");
// Bounds the digit loop in resume(): a digit is taken while the round is below this, so the
// largest result is 99999999 * 10 + 9 = 999999999, which fits an int.
constexpr int kLargestRound = 100000000;
// How much of a file's end is read to find its last line's time.
constexpr qint64 kTailBytes = 4096;

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The number between `prefix` and `suffix` of a file name; 0 when it is not one of those.
int numberBetween(const QString &name, const QString &prefix, const QString &suffix)
{
    // The size test asks for at least one character in the middle, and keeps a short name from
    // matching with its prefix and suffix overlapping.
    if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() <= prefix.size() + suffix.size())
        return 0;
    bool ok = false;
    const QString middle = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    const int n = middle.toInt(&ok);
    // Written back and compared, so that a number counts in one spelling alone: "7" gives 7, while
    // "007" and "+7" give 0. Two file names can therefore not stand for the same pixel.
    return ok && n > 0 && QString::number(n) == middle ? n : 0;
}

// Why a campaign file that is there cannot be read or appended to as one: a
// device, a pipe or a link to nothing under its name would never end, never
// begin, or put the lines somewhere else. Empty for a regular file (also
// through a link) and for no file at all.
QString notRegular(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a link, so a link to nothing looks absent; isSymLink() tells it from a
    // missing file and lets it fall through to the refusal.
    if (!info.exists() && !info.isSymLink())
        return QString();
    if (info.isFile())
        return QString();
    return QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path));
}

// The first field of a CSV line as a time; nullopt for a heading or damage.
std::optional<double> leadingTime(const QByteArray &line)
{
    const int comma = line.indexOf(',');
    return SettingsText::readDecimal(QString::fromUtf8(comma < 0 ? line : line.left(comma)));
}

// The time on a file's last complete line.
std::optional<double> lastTime(const QString &path)
{
    QFile file(path);
    // The kind of file is checked before opening, because opening a pipe can block until somebody
    // writes to it. isSequential() checks again on what was really opened.
    if (!notRegular(path).isEmpty() || !file.open(QIODevice::ReadOnly) || file.isSequential())
        return std::nullopt;
    const qint64 size = file.size();
    // The tail may begin in the middle of a line. That does no harm, as the lines are taken from
    // the end and the first one with text decides.
    file.seek(std::max<qint64>(0, size - kTailBytes));
    QList<QByteArray> lines = file.readAll().split('\n');
    while (!lines.isEmpty()) {
        const QByteArray line = lines.takeLast().trimmed();
        if (line.isEmpty())
            continue;
        // Returned even when it is no time: a file with just its heading gives nullopt, and
        // earlier lines are not searched.
        return leadingTime(line);
    }
    return std::nullopt;
}

}  // namespace

QString CampaignFiles::settingsFileName(const QString &label)
{
    return label + kIniSuffix;
}

QString CampaignFiles::trendsFileName(const QString &label)
{
    return label + QStringLiteral(" Trends.csv");
}

QString CampaignFiles::eventsFileName(const QString &label)
{
    return label + QStringLiteral(" Events.csv");
}

QString CampaignFiles::lifetimesFileName(const QString &label)
{
    return label + QStringLiteral(" Lifetimes.csv");
}

QString CampaignFiles::reportFileName(const QString &label)
{
    return label + QStringLiteral(" Report.pdf");
}

QString CampaignFiles::trackingFileName(const QString &label, int pixel)
{
    return label + QStringLiteral(" Pixel ") + QString::number(pixel) + kTrackingSuffix;
}

QString CampaignFiles::sweepFileName(const QString &label, int pixel, int round)
{
    // arg() applies to the literal alone and the label is joined in front, so a label containing
    // "%1" stays as it is.
    return label + QStringLiteral(" Pixel %1 Round %2.csv").arg(pixel).arg(round);
}

QStringList CampaignFiles::trackingHeadings()
{
    return {QStringLiteral("Time (s)"), QStringLiteral("V (V)"), QStringLiteral("I (A)"), QStringLiteral("P (W)")};
}

QStringList CampaignFiles::eventHeadings()
{
    return {QStringLiteral("Time (s)"), QStringLiteral("Timestamp"), QStringLiteral("Event")};
}

QStringList CampaignFiles::campaignLabels(const QString &folder)
{
    QStringList labels;
    // Filtered by name first: the folders above a new campaign's are looked
    // through too, and may hold many files.
    const QStringList names = QDir(folder).entryList({QLatin1Char('*') + kIniSuffix},
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // The name filter ignores case and also lets through a file called just " Campaign.ini". This
    // test asks for the exact suffix and a label that is not empty.
    for (const QString &name : names) {
        if (name.endsWith(kIniSuffix) && name.size() > kIniSuffix.size())
            labels << name.left(name.size() - kIniSuffix.size());
    }
    return labels;
}

// Returns the first reason against starting a new campaign here, or an empty text. It makes
// nothing on disk itself, and the folder need not exist yet.
QString CampaignFiles::folderProblem(const QString &folder, const QString &label)
{
    if (folder.trimmed().isEmpty())
        return QStringLiteral("No save directory entered");
    if (label.isEmpty())
        return QStringLiteral("No device label entered");
    // Names of their own in paths, not labels: "Sweeps/.. Pixel 1 Round 1.csv".
    if (label == QLatin1String(".") || label == QLatin1String(".."))
        return QStringLiteral("The device label \"%1\" cannot name a campaign's files: choose another label.")
            .arg(label);
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("The campaign folder %1 is a file.").arg(QDir::toNativeSeparators(folder));
    // Made absolute and freed of ".." so that each step up in the loop below reaches a real parent
    // folder. For /data/a/../b the walk starts from /data/b.
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (QDir(absolute).isRoot())
        return QStringLiteral("A campaign needs a folder of its own, not the top folder %1.")
            .arg(QDir::toNativeSeparators(absolute));
    // The folder itself when it exists, else the one it is to be made in.
    const QString target = info.exists() ? folder : info.absoluteDir().path();
    const auto [acceptable, message] = FilePathCheck::validSaveCheck(target, trendsFileName(label));
    if (!acceptable)
        return message;
    const QStringList present = campaignLabels(folder);
    if (!present.isEmpty())
        return QStringLiteral("The folder %1 already holds a campaign (\"%2\"): resume it, or choose another folder.")
            .arg(QDir::toNativeSeparators(folder), present.first());
    // Its files would mix with the other campaign's, and a resume of that
    // one would find them.
    for (QString outer = QFileInfo(absolute).absolutePath(); !QDir(outer).isRoot();
         outer = QFileInfo(outer).absolutePath()) {
        // For /data/x/y this looks in /data/x and then /data, and stops before the root. A
        // campaign further down, inside this folder, is not looked for.
        if (!campaignLabels(outer).isEmpty())
            return QStringLiteral("The folder %1 lies inside the folder of another campaign, %2: choose a folder "
                                  "outside it.")
                .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(outer));
    }
    return namesProblem(folder, label);
}

// Tests the names with the largest pixel and round numbers, so that a folder accepted at the start
// does not run into the length limit rounds later. The two subfolders count towards the length
// too.
QString CampaignFiles::namesProblem(const QString &folder, const QString &label)
{
    // The longest of each kind: a sweep's name grows with its round.
    const QString sweeps = QLatin1String(kSweepsFolder) + QLatin1Char('/');
    const QString settings = QLatin1String(DataSaver::kSettingsFolder) + QLatin1Char('/');
    return FilePathCheck::nameLengthProblem(
        folder, {settingsFileName(label), trendsFileName(label), eventsFileName(label),
                 trackingFileName(label, kLongestPixel), settings + DataSaver::settingsFileName(label),
                 sweeps + sweepFileName(label, kLongestPixel, kLongestRound)});
}

// Fills the result step by step and stops at the first problem. A result with `problem` set may
// already hold a label or a record, so `problem` has to be looked at before anything else is used.
CampaignFiles::Stored CampaignFiles::load(const QString &folder)
{
    Stored out;
    const QStringList labels = campaignLabels(folder);
    if (!QFileInfo(folder).isDir()) {
        out.problem = QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder));
        return out;
    }
    if (labels.isEmpty()) {
        out.problem = QStringLiteral("The folder %1 holds no campaign.").arg(QDir::toNativeSeparators(folder));
        return out;
    }
    if (labels.size() > 1) {
        out.problem = QStringLiteral("The folder %1 holds more than one campaign.").arg(QDir::toNativeSeparators(folder));
        return out;
    }
    out.label = labels.first();
    const QString ini = joinPath(folder, settingsFileName(out.label));
    QFile file(ini);
    const QString irregular = notRegular(ini);
    if (!irregular.isEmpty()) {
        out.problem = irregular + QLatin1Char('.');
        return out;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        out.problem = QStringLiteral("%1 cannot be read: %2").arg(file.fileName(), file.errorString());
        return out;
    }
    if (file.isSequential()) {
        out.problem = QStringLiteral("%1 is not a regular file.").arg(QDir::toNativeSeparators(ini));
        return out;
    }
    // One byte more than the limit is asked for: a file of exactly the limit passes, a longer one
    // shows itself by that extra byte, and no more of it is held in memory.
    const QByteArray bytes = file.read(kMaxSettingsBytes + 1);
    if (bytes.size() > kMaxSettingsBytes) {
        out.problem = QStringLiteral("%1 is too large for a campaign's settings.").arg(QDir::toNativeSeparators(ini));
        return out;
    }
    const FileFunctions::ConfigReadResult read = FileFunctions::parseConfigText(bytes);
    if (read.status != FileFunctions::ConfigReadResult::Status::Ok) {
        out.problem = QStringLiteral("%1 cannot be read: %2").arg(file.fileName(), read.problem);
        return out;
    }
    const ProfileSettings::Conversion conversion = ProfileSettings::toSettingsRecord(read.sections);
    if (!conversion.record) {
        out.problem = QStringLiteral("The %1 section of %2 is missing or holds a value that cannot be read.")
                          .arg(conversion.failed_section, file.fileName());
        return out;
    }
    out.record = *conversion.record;
    out.changes = CampaignSettings::changesOf(read.sections);
    out.record.setAddress(ProfileSettings::storedAddress(read.sections));
    // A file edited by hand may name pixels the switching does not offer,
    // or one twice: each measured once (and named among the changes).
    const SettingsSection device = out.record.device();
    // Read before: the conversion succeeded.
    const IntList stored_pixels = SettingsText::readIntegerList(
                                      read.sections.value(SettingsRecord::kDevice).value(QStringLiteral("pixel_list")))
                                      .value_or(IntList());
    const ProfileSettings::Pixels pixels =
        ProfileSettings::measuredPixels(stored_pixels, device.toInt(QStringLiteral("switching")));
    // An empty result leaves the pixels that the conversion put in the record.
    if (!pixels.pixels.isEmpty())
        out.record.setPixels(pixels.pixels);

    const std::optional<SettingsSection> analysis = FileFunctions::readAnalysisSection(read.sections);
    out.analysis = analysis ? *analysis : FileFunctions::analysisDefaults();
    QString problem;
    // Also fills out.started from the same section. An unreadable campaign section ends the load,
    // unlike the analysis section, which falls back to its defaults.
    const std::optional<CampaignSettings> settings =
        CampaignSettings::fromStored(read.sections.value(CampaignSettings::kSection), &out.started, &problem);
    if (!settings) {
        out.problem = problem;
        return out;
    }
    out.settings = *settings;
    // Has to follow the assignment above, which replaces the whole settings object and its
    // conditions with it.
    out.settings.conditions = CampaignConditions::fromStored(read.sections.value(CampaignConditions::kSection));
    return out;
}

// Starts with the full set of trend columns. resume() lowers the count when the stored file was
// begun in the first layout.
CampaignFiles::CampaignFiles(const QString &folder, const QString &label)
    : m_folder(folder), m_label(label), m_trend_columns(CampaignTrendRow::headings().size())
{
}

CampaignFiles::~CampaignFiles()
{
    close();
}

QString CampaignFiles::campaignId(const QString &folder)
{
    // Different spellings of one folder, such as "runs/a" and "runs/b/../a", give the same id.
    // Links are not followed, so a folder reached through a link has an id of its own.
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString CampaignFiles::settingsCsvPath(const QString &folder, const QString &label)
{
    return joinPath(joinPath(folder, QLatin1String(DataSaver::kSettingsFolder)), DataSaver::settingsFileName(label));
}

QString CampaignFiles::path(const QString &name) const
{
    return joinPath(m_folder, name);
}

// Rounds to whole microseconds, so 12.3456789 becomes 12.345679. Trends, events and tracking lines
// all pass through here, so one moment is written the same way in each of them.
double CampaignFiles::fileTime(double seconds)
{
    constexpr double kPerSecond = 1.0e6;
    return std::round(seconds * kPerSecond) / kPerSecond;
}

// Each field goes in as a column of its own, which leaves the quoting to csvText(). Its line
// ending is taken off again, since writeLine() is given bare lines. Fields that csvText() refuses
// give an empty line.
QByteArray CampaignFiles::csvLine(const QStringList &fields)
{
    QVector<FileFunctions::CsvColumn> columns;
    columns.reserve(fields.size());
    for (const QString &field : fields)
        columns << FileFunctions::CsvColumn{field};
    QByteArray line = FileFunctions::csvText(columns).value_or(QByteArray());
    if (line.endsWith("\r\n"))
        line.chop(2);
    return line;
}

// Keeps the first error, as later ones tend to follow from it. Returns false so that a caller can
// report and leave in one statement.
bool CampaignFiles::fail(const QString &error)
{
    if (m_error.isEmpty())
        m_error = error;
    return false;
}

bool CampaignFiles::write(AppendFile &file, const QByteArray &line)
{
    if (failed())
        return false;
    if (!file.writeLine(line))
        return fail(file.errorString());
    return true;
}

bool CampaignFiles::regularOrAbsent(const QString &name)
{
    const QString problem = notRegular(path(name));
    return problem.isEmpty() || fail(problem);
}

// Opens a CSV for appending and writes the heading only into an empty file, so a file reopened on
// resume, or a pixel tracked again, goes on below its old lines. The kind of file is checked
// before it is opened.
bool CampaignFiles::openHeaded(AppendFile &file, const QStringList &headings)
{
    const QString problem = notRegular(file.path());
    if (!problem.isEmpty())
        return fail(problem);
    if (!file.open())
        return fail(file.errorString());
    // Empty: new, or made just before a crash could write its heading.
    return file.size() > 0 || write(file, csvLine(headings));
}

// Writes the INI file first, then the settings CSV, then the headed trends and events files. The
// INI file is what campaignLabels() finds a campaign by, so after a later step has failed the
// folder already counts as holding one, and a second create() is refused.
bool CampaignFiles::create(const SettingsRecord &record)
{
    if (!QDir().mkpath(m_folder))
        return fail(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(m_folder)));
    const std::optional<QByteArray> ini = FileFunctions::configText(record);
    if (!ini)
        return fail(QStringLiteral("the settings cannot be written as an INI file"));
    const QString ini_path = path(settingsFileName(m_label));
    if (QFileInfo::exists(ini_path))
        return fail(QStringLiteral("%1 exists already").arg(QDir::toNativeSeparators(ini_path)));
    {
        AppendFile file(ini_path, AppendFile::Sync::Interval);
        if (!file.open())
            return fail(file.errorString());
        // The text is cut into lines because AppendFile takes one at a time. "a\r\nb\r\n" splits
        // into "a\r", "b\r" and an empty piece; the empty piece is dropped, as it would add a
        // blank line, and the loop chops each "\r".
        QList<QByteArray> lines = ini->split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QByteArray line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!write(file, line))
                return false;
        }
        // Synced before the block closes the file, so an error in getting the settings to disk
        // stops the campaign before any measuring.
        if (!file.sync())
            return fail(file.errorString());
    }

    DataSaver::Report report;
    if (!DataSaver::saveMeasurementSettings(record, m_folder, m_label, report)) {
        QStringList texts;
        for (const DataSaver::Message &message : report.messages)
            texts << message.text;
        return fail(texts.join(QLatin1Char(' ')));
    }

    m_trends = std::make_unique<AppendFile>(path(trendsFileName(m_label)));
    m_events = std::make_unique<AppendFile>(path(eventsFileName(m_label)));
    return openHeaded(*m_trends, CampaignTrendRow::headings()) && openHeaded(*m_events, eventHeadings());
}

// Streams the file to `sink` one sweep at a time, so a long campaign's trends are not held in
// memory together. A missing or unreadable file is an error; a damaged line is just counted and
// passed over.
CampaignFiles::TrendsRead CampaignFiles::readTrends(const QString &folder, const QString &label,
                                                   const SweepSink &sink)
{
    TrendsRead read;
    const QString path = joinPath(folder, trendsFileName(label));
    QFile trends(path);
    read.error = notRegular(path);
    if (!read.error.isEmpty())
        return read;
    if (!trends.open(QIODevice::ReadOnly)) {
        read.error = QStringLiteral("cannot read %1: %2").arg(trends.fileName(), trends.errorString());
        return read;
    }
    if (trends.isSequential()) {
        read.error = QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path));
        return read;
    }
    // A sweep (one pixel's rows of one round) at a time.
    QVector<CampaignTrendRow> sweep;
    bool first_line = true;
    while (!trends.atEnd()) {
        QByteArray line = trends.readLine(kMaxTrendsLineBytes + 1);
        // No line end, and yet more to read: the line went past the limit. A last line that merely
        // lacks its line end is at the end of the file and is parsed as usual.
        if (!line.endsWith('\n') && !trends.atEnd()) {
            // No row is that long: damage, skipped to its end without
            // holding it.
            while (!trends.atEnd() && !trends.readLine(kMaxTrendsLineBytes + 1).endsWith('\n')) {
            }
            // Stands in for the skipped line: it is no row and not blank, so the branch below
            // counts the whole stretch as one damaged line.
            line = "-";
        }
        const std::optional<CampaignTrendRow> row = CampaignTrendRow::fromLine(line);
        if (!row) {
            // The heading, an empty line, or damage; a torn last line too,
            // which a resume cuts off first.
            if (!first_line && !line.trimmed().isEmpty())
                ++read.damaged_lines;
            first_line = false;
            continue;
        }
        first_line = false;
        // Groups neighbouring rows: rows of round 1 pixel 1, then round 1 pixel 2, reach the sink
        // as two sweeps. Rows of one sweep that stood apart in the file would arrive as separate
        // groups.
        if (!sweep.isEmpty() && (sweep.first().round != row->round || sweep.first().pixel != row->pixel)) {
            sink(sweep);
            sweep.clear();
        }
        sweep << *row;
        // The largest value rather than the latest, so a row out of order cannot pull the time
        // back.
        read.last_time = std::max(read.last_time, row->time);
        read.last_round = std::max(read.last_round, row->round);
    }
    if (!sweep.isEmpty())
        sink(sweep);
    return read;
}

// Repairs first, then reads, then opens for appending. Half lines are cut off, the trends are
// replayed through `sink`, and `progress` gathers the latest round and times from the trends,
// tracking, events and sweep files, so that the run can carry on after them.
bool CampaignFiles::resume(const SweepSink &sink, Progress &progress)
{
    progress = Progress();
    const QDir folder(m_folder);
    const QString tracking_prefix = m_label + QStringLiteral(" Pixel ");

    // Files a crash may have left with half a line: the trends, the events,
    // the tracking files and the sweeps of the newest round.
    QStringList torn{trendsFileName(m_label), eventsFileName(m_label)};
    QStringList tracking;
    // Devices and pipes listed too, to be refused rather than passed over
    // (a tracking file that is a link to /dev/null would swallow readings).
    constexpr QDir::Filters kAnyFile = QDir::Files | QDir::System | QDir::Hidden;
    for (const QString &name : folder.entryList(kAnyFile)) {
        if (numberBetween(name, tracking_prefix, kTrackingSuffix) > 0)
            tracking << name;
    }
    torn << tracking;
    const QDir sweeps(path(QLatin1String(kSweepsFolder)));
    int newest_sweep_round = 0;
    QStringList newest_sweeps;
    for (const QString &name : sweeps.entryList(kAnyFile)) {
        // "LABEL Pixel N Round K.csv", or a numbered copy "... Round K (2).csv".
        const int at = name.lastIndexOf(kRoundWord);
        // Splits at the last " Round ", since the label may contain that word too. What stands
        // before it must be the label, " Pixel " and a number, which keeps out files of another
        // label.
        if (at < 0 || numberBetween(name.left(at), tracking_prefix, QString()) == 0)
            continue;
        int round = 0;
        int k = at + kRoundWord.size();
        // Stops at the first character that is no digit, so "Round 12 (2).csv" counts as round 12
        // just like "Round 12.csv".
        for (; k < name.size() && name.at(k).isDigit() && round < kLargestRound; ++k)
            round = round * 10 + name.at(k).digitValue();
        if (round == 0)
            continue;
        // A higher round starts the list afresh: rounds 3, 5 and 5 leave the two files of round 5.
        // Files of earlier rounds are not checked for a torn line.
        if (round > newest_sweep_round) {
            newest_sweep_round = round;
            newest_sweeps.clear();
        }
        if (round == newest_sweep_round)
            newest_sweeps << QString::fromLatin1(kSweepsFolder) + QLatin1Char('/') + name;
    }
    torn << newest_sweeps;
    // Done before any reading or appending: a new line written behind half a line would join it
    // and spoil both.
    for (const QString &name : torn) {
        if (!regularOrAbsent(name))
            return false;
        QString error;
        const qint64 cut = AppendFile::cutTornLine(path(name), &error);
        // Negative means the cut failed, zero that the file ended cleanly, and a positive value
        // that something was removed; those files are named in `progress`.
        if (cut < 0)
            return fail(error);
        if (cut > 0)
            progress.cut_files << name;
    }
    progress.last_round = newest_sweep_round;
    {
        // Rows go on in the layout the file was begun with.
        QFile trends(path(trendsFileName(m_label)));
        if (trends.open(QIODevice::ReadOnly)) {
            // The heading's column count tells the layout. appendTrend() then shortens its rows to
            // match, so one file does not mix rows of two widths.
            const int columns = trends.readLine().trimmed().split(',').size();
            if (columns == CampaignTrendRow::kFirstLayoutColumns)
                m_trend_columns = columns;
        }
    }

    const TrendsRead read = readTrends(m_folder, m_label, sink);
    if (!read.error.isEmpty())
        return fail(read.error);
    progress.damaged_lines = read.damaged_lines;
    progress.last_time = read.last_time;
    // Two times are kept from here on: last_point is the latest measurement, last_time the latest
    // moment written anywhere. With a reading at 500 s and an event at 620 s they end as 500 and
    // 620.
    progress.last_point = read.last_time;
    const int trends_last_round = read.last_round;
    // The newest round's sweeps may have begun without reaching the trends.
    progress.last_round = std::max(progress.last_round, trends_last_round);

    for (const QString &name : tracking) {
        if (const std::optional<double> t = lastTime(path(name))) {
            progress.last_time = std::max(progress.last_time, *t);
            progress.last_point = std::max(progress.last_point, *t);
        }
    }
    // An event is no measurement: it keeps time from going back, nothing more.
    if (const std::optional<double> t = lastTime(path(eventsFileName(m_label))))
        progress.last_time = std::max(progress.last_time, *t);
    // Sweep points carry no time of their own: their file's last change does.
    for (const QString &name : std::as_const(newest_sweeps)) {
        const QDateTime written = QFileInfo(path(name)).lastModified();
        if (written.isValid() && (!progress.last_sweep_written.isValid() || written > progress.last_sweep_written))
            progress.last_sweep_written = written;
    }

    m_trends = std::make_unique<AppendFile>(path(trendsFileName(m_label)));
    m_events = std::make_unique<AppendFile>(path(eventsFileName(m_label)));
    return openHeaded(*m_trends, CampaignTrendRow::headings()) && openHeaded(*m_events, eventHeadings());
}

// Returns false without noting an error when the trends file has not been opened. The first
// layout's columns are the leading ones, so cutting the row at m_trend_columns is enough to fit an
// older file.
bool CampaignFiles::appendTrend(const CampaignTrendRow &row)
{
    CampaignTrendRow rounded = row;
    rounded.time = fileTime(row.time);
    return m_trends && write(*m_trends, csvLine(rounded.fields().mid(0, m_trend_columns)));
}

std::optional<double> CampaignFiles::lastLineTime(const QString &path)
{
    return lastTime(path);
}

bool CampaignFiles::writeLifetimes(const QByteArray &text)
{
    if (failed())
        return false;
    // The table is replaced whole, not appended to. QSaveFile writes to a temporary file and puts
    // it in place at commit(), so a failure on the way leaves the previous table intact.
    QSaveFile file(path(lifetimesFileName(m_label)));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return true;
}

// Returns false without noting an error when the events file is not open, as after close().
bool CampaignFiles::appendEvent(double time, const QDateTime &stamp, const QString &text)
{
    if (!m_events || !m_events->isOpen())
        return false;
    // Not through write(): a failure of another file must not keep the end
    // and its reason out of the events file.
    if (!m_events->writeLine(csvLine({vantrel::textForm(fileTime(time)), TimeText::isoTimestamp(stamp), text})))
        return fail(m_events->errorString());
    return true;
}

// Ends the previous pixel's file first; if its sync fails, that error is noted and the new file is
// not opened. A pixel has one tracking file for the whole campaign, which each call continues.
bool CampaignFiles::beginTracking(int pixel)
{
    endTracking();
    if (failed())
        return false;
    m_tracking = std::make_unique<AppendFile>(path(trackingFileName(m_label, pixel)), AppendFile::Sync::Interval);
    return openHeaded(*m_tracking, trackingHeadings());
}

bool CampaignFiles::appendTracking(double time, double voltage, double current, double power)
{
    return m_tracking
           && write(*m_tracking, csvLine({vantrel::textForm(fileTime(time)), vantrel::textForm(voltage),
                                          vantrel::textForm(current), vantrel::textForm(power)}));
}

void CampaignFiles::endTracking()
{
    // A file that did not open has nothing to sync and its error is noted already. There is no
    // return value, so a failed sync shows at the next write() or begin call, through the kept
    // error.
    if (m_tracking && m_tracking->isOpen() && !m_tracking->sync())
        fail(m_tracking->errorString());
    m_tracking.reset();
}

bool CampaignFiles::beginSweep(int pixel, int round, const QStringList &headings)
{
    endSweep();
    if (failed())
        return false;
    const QString folder = path(QLatin1String(kSweepsFolder));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder)));
    // Never over a file that is there already.
    const QString file = FilePathCheck::checkExisting(joinPath(folder, sweepFileName(m_label, pixel, round)));
    // Remembered because checkExisting() may have picked another name than sweepFileName() gives.
    m_sweep_path = file;
    m_sweep = std::make_unique<AppendFile>(file, AppendFile::Sync::Interval);
    return openHeaded(*m_sweep, headings);
}

// The values go out in the order given, so they must follow the headings passed to beginSweep().
bool CampaignFiles::appendSweepPoint(const QVector<double> &values)
{
    QStringList fields;
    for (double value : values)
        fields << vantrel::textForm(value);
    return m_sweep && write(*m_sweep, csvLine(fields));
}

void CampaignFiles::endSweep()
{
    if (m_sweep && m_sweep->isOpen() && !m_sweep->sync())
        fail(m_sweep->errorString());
    m_sweep.reset();
}

// Tracking and sweep files are synced on the way out, and such an error is still noted. Calling it
// twice does no harm, which the destructor relies on after an explicit close.
void CampaignFiles::close()
{
    endTracking();
    endSweep();
    m_trends.reset();
    m_events.reset();
}
