#include "util/RunJournal.h"

#include "util/FileFunctions.h"
#include "vantrel/TextForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <charconv>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

const char *const RunJournal::kFolderName = "Journals";
const char *const RunJournal::kExtension = ".journal";

// The file, line by line (UTF-8, CR LF after every line):
//
//   Kestova Mireth measurement journal 1
//   started = 2025-01-31T14:05:09.412+01:00
//   columns = voltage, primary_current, secondary_current
//
//   [SYSTEM]
//   ; kinds = text, integer, integer, integer
//   address = 127.0.0.31
//   ...                          every section and key of the run's record,
//                                as in a profile, with the kind of each value
//
//   points
//   pixel 1
//   0.0,-0.0009871,1.2e-05       one line per point, in measuring order
//   ...
//   pixel 2
//   ...
//
// Only lines that end in a line break count: a crash can cut off the last one.
namespace {

const QByteArray kMagic = QByteArrayLiteral("Kestova Mireth measurement journal");
const QByteArray kFormatVersion = QByteArrayLiteral("1");
const QByteArray kStartedKey = QByteArrayLiteral("started = ");
const QByteArray kColumnsKey = QByteArrayLiteral("columns = ");
const QByteArray kPointsLine = QByteArrayLiteral("points");
const QByteArray kPixelPrefix = QByteArrayLiteral("pixel ");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
const QByteArray kKeySeparator = QByteArrayLiteral(" = ");
const QByteArray kKindsPrefix = QByteArrayLiteral("; kinds = ");
// The names of the kinds of SettingValue, in the variant's order.
const QList<QByteArray> kKindNames{"integer", "real", "boolean", "text", "integer list"};
const QString kLockSuffix = QStringLiteral(".lock");
const QString kNamePattern = QStringLiteral("yyyyMMdd-HHmmss-zzz");
const QStringList kColumnNames{QStringLiteral("voltage"), QStringLiteral("primary_current"),
                               QStringLiteral("secondary_current")};
// Names tried when runs start within the same millisecond.
constexpr int kNameAttempts = 100;

bool syncDescriptor(int fd)
{
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#elif defined(Q_OS_DARWIN)
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

// A new file's name lives in its folder: that must reach the disk too.
void syncFolder(const QString &folder)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

void appendNumber(QByteArray &line, double value)
{
    line += vantrel::textForm(value).toLatin1();
}

std::optional<double> readNumber(const QByteArray &text)
{
    if (text.isEmpty())
        return std::nullopt;
    double value = 0.0;
    const char *first = text.constData();
    const char *last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// A setting's stored text read back as a value of the kind with that index.
std::optional<SettingValue> readSetting(std::size_t kind, const QString &text)
{
    switch (kind) {
    case 0:
        if (const auto n = SettingsText::readInteger(text))
            return SettingValue(*n);
        return std::nullopt;
    case 1:
        if (const auto d = SettingsText::readDecimal(text))
            return SettingValue(*d);
        return std::nullopt;
    case 2:
        if (text == QLatin1String("True"))
            return SettingValue(true);
        if (text == QLatin1String("False"))
            return SettingValue(false);
        return std::nullopt;
    case 3:
        return SettingValue(text);
    default:
        if (const auto list = SettingsText::readIntegerList(text))
            return SettingValue(*list);
        return std::nullopt;
    }
}

QByteArray settingsText(const SettingsRecord &record, QString *problem)
{
    QByteArray out;
    for (const QString &name : record.sections()) {
        const SettingsSection section = record.section(name);
        out += '[' + name.toUtf8() + ']' + kLineEnd;
        QList<QByteArray> kinds;
        for (const QString &key : section.keys())
            kinds << kKindNames.at(int(section.value(key).index()));
        out += kKindsPrefix + kinds.join(", ") + kLineEnd;
        for (const QString &key : section.keys()) {
            const QString value = settingText(section.value(key));
            if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
                || key.contains(QLatin1Char('\n')) || key.contains(QLatin1Char('\r'))) {
                *problem = QStringLiteral("the setting %1 holds a line break").arg(key);
                return QByteArray();
            }
            out += key.toUtf8() + kKeySeparator + value.toUtf8() + kLineEnd;
        }
        out += kLineEnd;
    }
    return out;
}

// The record of the settings lines, each value of the kind its section's
// kinds line gives it. Every key of the record's first-run form must be
// there, as saving needs them.
std::optional<SettingsRecord> readSettings(const QVector<QByteArray> &lines, QString *problem)
{
    const SettingsRecord required = SettingsRecord::firstRun();
    SettingsRecord record;
    QString name;
    SettingsSection section;
    QList<QByteArray> kinds;
    int key_index = 0;
    const auto finish = [&] {
        if (!name.isEmpty())
            record.setSection(name, section);
    };
    for (const QByteArray &raw : lines) {
        if (raw.isEmpty())
            continue;
        const QString line = QString::fromUtf8(raw);
        if (line.size() > 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            finish();
            name = line.mid(1, line.size() - 2);
            if (record.contains(name)) {
                *problem = QStringLiteral("the section %1 appears twice").arg(name);
                return std::nullopt;
            }
            section = SettingsSection();
            kinds.clear();
            key_index = 0;
            continue;
        }
        if (raw.startsWith(kKindsPrefix)) {
            kinds = raw.mid(kKindsPrefix.size()).split(',');
            for (QByteArray &kind : kinds)
                kind = kind.trimmed();
            continue;
        }
        const int separator = raw.indexOf(kKeySeparator);
        if (name.isEmpty() || separator <= 0) {
            *problem = QStringLiteral("a settings line that cannot be read: %1").arg(line);
            return std::nullopt;
        }
        const QString key = QString::fromUtf8(raw.left(separator));
        const QString text = QString::fromUtf8(raw.mid(separator + kKeySeparator.size()));
        const int kind = kKindNames.indexOf(kinds.value(key_index++));
        const std::optional<SettingValue> value = kind < 0 ? std::nullopt : readSetting(std::size_t(kind), text);
        if (!value) {
            *problem = QStringLiteral("the setting %1 cannot be read: %2").arg(key, text);
            return std::nullopt;
        }
        section.set(key, *value);
    }
    finish();

    for (const QString &section_name : required.sections()) {
        const SettingsSection known = required.section(section_name);
        const SettingsSection found = record.section(section_name);
        for (const QString &key : known.keys()) {
            if (!found.contains(key)) {
                *problem = QStringLiteral("the setting %1 is missing").arg(key);
                return std::nullopt;
            }
            // A real may have been kept as a whole number; nothing else may differ.
            const std::size_t want = known.value(key).index();
            const std::size_t have = found.value(key).index();
            const bool whole_real = want == 1 && have == 0;
            if (have != want && !whole_real) {
                *problem = QStringLiteral("the setting %1 is of the wrong kind").arg(key);
                return std::nullopt;
            }
        }
    }
    return record;
}

}  // namespace

// ---- Writing -------------------------------------------------------------------

QString RunJournal::folder(const QString &software)
{
    return FileFunctions::configFolder(software) + QLatin1Char('/') + QLatin1String(kFolderName);
}

RunJournal::RunJournal(const QString &folder)
    : m_folder(folder)
{
}

RunJournal::~RunJournal()
{
    close();
}

bool RunJournal::isOpen() const
{
    return m_file && m_file->isOpen();
}

QString RunJournal::errorString() const
{
    std::lock_guard<std::mutex> guard(m_error_mutex);
    return m_error;
}

void RunJournal::fail(const QString &why)
{
    {
        std::lock_guard<std::mutex> guard(m_error_mutex);
        if (m_error.isEmpty())
            m_error = why;
    }
    m_failed = true;
}

bool RunJournal::lockPath(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path + kLockSuffix);
    // A journal is written for as long as a run lasts: only a dead writer
    // makes its lock stale, never the lock's age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_lock = std::move(lock);
    return true;
}

bool RunJournal::open(const SettingsRecord &settings, const QDateTime &started)
{
    close();
    m_path.clear();
    m_pixel = 0;
    m_failed = false;
    m_syncs = 0;
    m_written = 0;
    m_synced = 0;
    {
        std::lock_guard<std::mutex> guard(m_error_mutex);
        m_error.clear();
    }

    QString problem;
    const QByteArray settings_text = settingsText(settings, &problem);
    if (!problem.isEmpty()) {
        fail(problem);
        return false;
    }
    const SettingsSection secondary = settings.section(QStringLiteral("SECONDARY"));
    const bool with_secondary =
        secondary.contains(QStringLiteral("second_i")) && secondary.toBool(QStringLiteral("second_i"));
    m_columns = with_secondary ? 3 : 2;

    if (!QDir().mkpath(m_folder)) {
        fail(QStringLiteral("the folder %1 cannot be created").arg(QDir::toNativeSeparators(m_folder)));
        return false;
    }

    const QString base = QStringLiteral("run-") + started.toString(kNamePattern);
    for (int attempt = 1; attempt <= kNameAttempts && !isOpen(); ++attempt) {
        const QString name = base + (attempt > 1 ? QLatin1Char('-') + QString::number(attempt) : QString())
                             + QLatin1String(kExtension);
        const QString path = m_folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path) || !lockPath(path))
            continue;
        auto file = std::make_unique<QFile>(path);
        // Unbuffered: every line is handed to the system at once, so that a
        // killed process leaves every point it measured.
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            const bool taken = QFileInfo::exists(path);
            m_lock.reset();
            if (taken)
                continue;
            fail(file->errorString());
            return false;
        }
        m_file = std::move(file);
        m_path = path;
    }
    if (!isOpen()) {
        fail(QStringLiteral("no free journal name in %1").arg(QDir::toNativeSeparators(m_folder)));
        return false;
    }

    const QDateTime stamp = started.toOffsetFromUtc(started.offsetFromUtc());
    QByteArray header = kMagic + ' ' + kFormatVersion + kLineEnd;
    header += kStartedKey + stamp.toString(Qt::ISODateWithMs).toLatin1() + kLineEnd;
    header += kColumnsKey + kColumnNames.mid(0, m_columns).join(QStringLiteral(", ")).toLatin1() + kLineEnd;
    header += kLineEnd;
    header += settings_text;
    header += kPointsLine + kLineEnd;
    if (m_file->write(header) != header.size() || !syncDescriptor(m_file->handle())) {
        fail(m_file->errorString());
        m_file->close();
        QFile::remove(m_path);
        m_lock.reset();
        m_file.reset();
        return false;
    }
    syncFolder(m_folder);
    ++m_syncs;
    m_fd = m_file->handle();

    m_closing = false;
    m_dirty = false;
    m_last_sync = std::chrono::steady_clock::now();
    m_flusher = std::thread([this] { flusherLoop(); });
    return true;
}

void RunJournal::writeLine(const QByteArray &line)
{
    if (!isOpen() || m_failed)
        return;
    // One write per line: a crash cuts off at most the line being written.
    if (m_file->write(line) != line.size()) {
        fail(m_file->errorString());
        return;
    }
    ++m_written;
    markDirty();
}

void RunJournal::beginPixel(int pixel)
{
    m_pixel = pixel;
    writeLine(kPixelPrefix + QByteArray::number(pixel) + kLineEnd);
}

void RunJournal::append(int pixel, double voltage, double primary_current, double secondary_current)
{
    if (pixel != m_pixel)
        beginPixel(pixel);
    m_line.clear();
    appendNumber(m_line, voltage);
    m_line += ',';
    appendNumber(m_line, primary_current);
    if (m_columns == 3) {
        m_line += ',';
        appendNumber(m_line, secondary_current);
    }
    m_line += kLineEnd;
    writeLine(m_line);
}

void RunJournal::markDirty()
{
    if (m_dirty.exchange(true))
        return;
    std::lock_guard<std::mutex> guard(m_sync_mutex);
    m_sync_wake.notify_one();
}

void RunJournal::syncNow()
{
    const quint64 written = m_written.load();
    m_dirty = false;
    if (!syncDescriptor(m_fd)) {
        fail(QStringLiteral("the journal cannot be written to disk"));
    } else {
        quint64 synced = m_synced.load();
        while (synced < written && !m_synced.compare_exchange_weak(synced, written)) {
        }
    }
    ++m_syncs;
    std::lock_guard<std::mutex> guard(m_sync_mutex);
    m_last_sync = std::chrono::steady_clock::now();
}

void RunJournal::flusherLoop()
{
    std::unique_lock<std::mutex> lock(m_sync_mutex);
    for (;;) {
        m_sync_wake.wait(lock, [this] { return m_dirty.load() || m_closing; });
        if (m_closing)
            return;  // close() forces the rest to disk itself
        const auto due = m_last_sync + kSyncInterval;
        if (m_sync_wake.wait_until(lock, due, [this] { return m_closing; }))
            return;
        if (!m_dirty)
            continue;  // pixelDone() was quicker
        lock.unlock();
        syncNow();
        lock.lock();
    }
}

void RunJournal::pixelDone()
{
    // Also when the flusher is forcing at this moment: its force may have
    // begun before the last line was written.
    if (isOpen() && m_synced.load() < m_written.load())
        syncNow();
}

void RunJournal::close()
{
    if (m_flusher.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_sync_mutex);
            m_closing = true;
        }
        m_sync_wake.notify_all();
        m_flusher.join();
    }
    if (!isOpen())
        return;
    if (m_synced.load() < m_written.load())
        syncNow();
    m_file->close();
}

bool RunJournal::remove()
{
    close();
    m_file.reset();
    bool gone = true;
    if (!m_path.isEmpty() && QFileInfo::exists(m_path))
        gone = QFile::remove(m_path);
    m_lock.reset();  // unlocks: the lock file goes too
    return gone;
}

// ---- Reading -------------------------------------------------------------------

RunJournal::Contents RunJournal::parse(const QByteArray &bytes)
{
    Contents out;
    QVector<QByteArray> lines = bytes.split('\n').toVector();
    // The piece after the last line break is a line that was cut off.
    const QByteArray tail = lines.takeLast();
    out.cut_off = !tail.isEmpty();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }

    if (lines.isEmpty()) {
        // Cut off inside the first line, or before it: a journal only when
        // what is there begins like one.
        if ((kMagic + ' ').startsWith(tail) || tail.startsWith(kMagic + ' '))
            out.status = Contents::Status::Unfinished;
        return out;
    }
    const QByteArray &magic_line = lines.first();
    if (!magic_line.startsWith(kMagic + ' '))
        return out;  // NotJournal
    const auto unreadable = [&out](const QString &why) {
        out.status = Contents::Status::Unreadable;
        out.problem = why;
        return out;
    };
    if (magic_line != kMagic + ' ' + kFormatVersion)
        return unreadable(QStringLiteral("a journal format this version does not know"));

    const int points_at = lines.indexOf(kPointsLine);
    if (points_at < 0) {
        out.status = Contents::Status::Unfinished;
        return out;
    }

    // Meta lines up to the first empty line, then the settings.
    int i = 1;
    QByteArray started_text;
    QByteArray columns_text;
    for (; i < points_at && !lines.at(i).isEmpty(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.startsWith(kStartedKey))
            started_text = line.mid(kStartedKey.size());
        else if (line.startsWith(kColumnsKey))
            columns_text = line.mid(kColumnsKey.size());
    }
    out.started = QDateTime::fromString(QString::fromLatin1(started_text), Qt::ISODateWithMs).toLocalTime();
    if (!out.started.isValid())
        return unreadable(QStringLiteral("no start time"));
    const QStringList columns = QString::fromLatin1(columns_text).split(QStringLiteral(", "));
    if (columns != kColumnNames.mid(0, 2) && columns != kColumnNames)
        return unreadable(QStringLiteral("unknown columns: %1").arg(QString::fromLatin1(columns_text)));
    const int column_count = columns.size();

    QString problem;
    const std::optional<SettingsRecord> settings = readSettings(lines.mid(i, points_at - i), &problem);
    if (!settings)
        return unreadable(problem);
    out.settings = *settings;
    out.status = Contents::Status::Ok;

    // Points. A damaged line is left out; the lines around it still count.
    int current = -1;  // index into out.pixels, -1 before the first pixel line
    for (int n = points_at + 1; n < lines.size(); ++n) {
        const QByteArray &line = lines.at(n);
        if (line.startsWith(kPixelPrefix)) {
            bool ok = false;
            const int pixel = line.mid(kPixelPrefix.size()).toInt(&ok);
            if (!ok || pixel < 1) {
                current = -1;
                ++out.skipped_lines;
                continue;
            }
            DataSaver::PixelColumns fresh;
            fresh.pixel = pixel;
            fresh.columns.resize(column_count);
            const auto same = std::find_if(out.pixels.begin(), out.pixels.end(),
                                           [pixel](const DataSaver::PixelColumns &p) { return p.pixel == pixel; });
            if (same != out.pixels.end()) {
                // Measured again: the new sweep replaces the old one in its place.
                out.points -= same->columns.first().size();
                *same = fresh;
                current = int(same - out.pixels.begin());
            } else {
                out.pixels << fresh;
                current = out.pixels.size() - 1;
            }
            continue;
        }
        const QList<QByteArray> fields = line.split(',');
        QVector<double> values;
        for (const QByteArray &field : fields) {
            const std::optional<double> value = readNumber(field);
            if (!value)
                break;
            values << *value;
        }
        if (current < 0 || fields.size() != column_count || values.size() != column_count) {
            ++out.skipped_lines;
            continue;
        }
        for (int c = 0; c < column_count; ++c)
            out.pixels[current].columns[c] << values.at(c);
        ++out.points;
    }
    if (out.cut_off)
        ++out.skipped_lines;
    // A pixel whose every point was lost is no result.
    out.pixels.erase(std::remove_if(out.pixels.begin(), out.pixels.end(),
                                    [](const DataSaver::PixelColumns &p) { return p.columns.first().isEmpty(); }),
                     out.pixels.end());
    return out;
}

RunJournal::Contents RunJournal::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Contents out;
        out.status = Contents::Status::Unreadable;
        out.problem = file.errorString();
        return out;
    }
    return parse(file.readAll());
}

RunJournal::Recovery RunJournal::recover(const QString &folder)
{
    Recovery out;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*") + QLatin1String(kExtension)}, QDir::Files, QDir::Name);

    struct Candidate
    {
        std::shared_ptr<RunJournal> journal;
        Contents contents;
    };
    QVector<Candidate> found;
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        auto journal = std::make_shared<RunJournal>(folder);
        // Held by a running program (this one's run, or another instance's).
        if (!journal->lockPath(path))
            continue;
        journal->m_path = path;
        Contents contents = read(path);
        switch (contents.status) {
        case Contents::Status::NotJournal:
            break;
        case Contents::Status::Unreadable:
            out.unreadable << path;
            break;
        case Contents::Status::Unfinished:
            journal->remove();
            break;
        case Contents::Status::Ok:
            if (contents.pixels.isEmpty())
                journal->remove();
            else
                found << Candidate{journal, contents};
            break;
        }
    }
    if (found.isEmpty())
        return out;

    // The newest by its start; names break ties, as they hold the start too.
    const auto newest = std::max_element(found.begin(), found.end(), [](const Candidate &a, const Candidate &b) {
        if (a.contents.started != b.contents.started)
            return a.contents.started < b.contents.started;
        return a.journal->path() < b.journal->path();
    });
    out.journal = newest->journal;
    out.contents = newest->contents;
    out.remaining = found.size() - 1;
    return out;  // the others' locks go with their candidates
}
