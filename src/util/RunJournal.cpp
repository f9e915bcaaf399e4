#include "util/RunJournal.h"

#include "util/FileFunctions.h"
#include "vantrel/TextForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

const char *const RunJournal::kFolderName = "Journals";
const char *const RunJournal::kExtension = ".journal";
const char *const RunJournal::kKeptFolderName = "Kept";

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
//   0.05,0.0,0.0 ; no reading: primary_current, secondary_current
//   ...                          0 A where a current is no reading, so marked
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
const QByteArray kNoReadingNote = QByteArrayLiteral(" ; no reading: ");
const QByteArray kNoteSeparator = QByteArrayLiteral(", ");
// The longest line "pixel N" with its line end.
constexpr int kMaxPixelLineBytes = 20;
// Names tried when runs start within the same millisecond.
constexpr int kNameAttempts = 100;
// Below this a lock file of a few bytes may not fit: the disk counts as full.
constexpr qint64 kFullDiskBytes = 64 * 1024;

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
    // The instrument's readings are finite: "nan" or "inf" is damage.
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// One point's line: its values and which of its currents are readings.
struct PointLine
{
    double values[3] = {0.0, 0.0, 0.0};
    bool primary_read = true;
    bool secondary_read = true;
};

std::optional<PointLine> readPointLine(const QByteArray &line, int column_count)
{
    if (line.size() > RunJournal::kMaxLineBytes)
        return std::nullopt;
    PointLine out;
    const int note_at = line.indexOf(kNoReadingNote);
    const QByteArray numbers = note_at < 0 ? line : line.left(note_at);
    const QList<QByteArray> fields = numbers.split(',');
    if (fields.size() != column_count)
        return std::nullopt;
    for (int c = 0; c < column_count; ++c) {
        const std::optional<double> value = readNumber(fields.at(c));
        if (!value)
            return std::nullopt;
        out.values[c] = *value;
    }
    if (note_at >= 0) {
        const QByteArray names = line.mid(note_at + kNoReadingNote.size());
        for (const QByteArray &name : names.split(',')) {
            const QByteArray trimmed = name.trimmed();
            if (trimmed == kColumnNames.at(1).toLatin1())
                out.primary_read = false;
            else if (column_count == 3 && trimmed == kColumnNames.at(2).toLatin1())
                out.secondary_read = false;
            else
                return std::nullopt;
        }
    }
    return out;
}

// The pixel number of a pixel line's rest, when it is one the board has.
std::optional<int> readPixel(const QByteArray &digits)
{
    if (digits.isEmpty() || digits.size() > 2)
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const int pixel = digits.toInt();
    if (pixel < RunJournal::kFirstPixel || pixel > RunJournal::kLastPixel)
        return std::nullopt;
    return pixel;
}

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a line that cannot be read was a point's line, so that the points
// after it still belong to the same pixel. A pixel line holds no comma, and
// it holds letters; a block of zeros can only have replaced points.
bool wasPointLine(const QByteArray &line)
{
    if (line.size() > RunJournal::kMaxLineBytes)
        return false;
    if (line.contains(','))
        return true;
    return std::all_of(line.begin(), line.end(), [](char c) { return isNumberChar(c) || c == '\0'; });
}

// Whether a piece that a crash cut off is the beginning of a line the writer
// writes (and not junk that happens to end the file).
bool beginsALine(QByteArray piece, int column_count)
{
    if (piece.endsWith('\r'))
        piece.chop(1);
    if (piece.size() > RunJournal::kMaxLineBytes)
        return false;
    if (kPixelPrefix.startsWith(piece))
        return true;
    if (piece.startsWith(kPixelPrefix)) {
        const QByteArray digits = piece.mid(kPixelPrefix.size());
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    const int space = piece.indexOf(' ');
    const QByteArray numbers = space < 0 ? piece : piece.left(space);
    if (numbers.isEmpty()
        || !std::all_of(numbers.begin(), numbers.end(), [](char c) { return isNumberChar(c) || c == ','; }))
        return false;
    if (space < 0)
        return true;
    const QByteArray rest = piece.mid(space);
    QList<QByteArray> notes{kNoReadingNote + kColumnNames.at(1).toLatin1()};
    if (column_count == 3) {
        notes << kNoReadingNote + kColumnNames.at(1).toLatin1() + kNoteSeparator + kColumnNames.at(2).toLatin1()
              << kNoReadingNote + kColumnNames.at(2).toLatin1();
    }
    return std::any_of(notes.begin(), notes.end(), [&rest](const QByteArray &note) { return note.startsWith(rest); });
}

// The most bytes the points of a run with these settings can take: one pixel
// line and a full sweep (out and back with hysteresis) per pixel of its list.
qint64 pointBytesLimit(const SettingsRecord &settings)
{
    const SettingsSection measurement = settings.section(QStringLiteral("MEASUREMENT"));
    const double start = measurement.toDouble(QStringLiteral("start_v"));
    const double end = measurement.toDouble(QStringLiteral("end_v"));
    const double inc = measurement.toDouble(QStringLiteral("inc_v"));
    double per_sweep = 1.0;
    // The sign of the increment does not matter: the sweep turns it toward the end.
    const double count = 1.0 + std::fabs(end - start) / std::fabs(inc);
    if (std::isfinite(count) && count >= 1.0)
        per_sweep = std::floor(count);
    if (measurement.toInt(QStringLiteral("hysteresis")) != 0)
        per_sweep = 2.0 * per_sweep - 1.0;
    const double sweeps =
        std::max(1, int(settings.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")).size()));
    const double bytes = sweeps * (kMaxPixelLineBytes + per_sweep * RunJournal::kMaxLineBytes);
    return bytes >= double(RunJournal::kMaxBytes) ? RunJournal::kMaxBytes : qint64(bytes);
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
    if (!lock->tryLock(0)) {
        m_lock_unwritable = lock->error() != QLockFile::LockFailedError;
        return false;
    }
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

    m_lock_unwritable = false;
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
        // A lock that cannot be written is no name in use: say why.
        const QStorageInfo disk(m_folder);
        if (m_lock_unwritable && disk.isValid() && disk.bytesAvailable() < kFullDiskBytes)
            fail(QStringLiteral("the disk holding %1 is full").arg(QDir::toNativeSeparators(m_folder)));
        else if (m_lock_unwritable)
            fail(QStringLiteral("no file can be made in %1").arg(QDir::toNativeSeparators(m_folder)));
        else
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

void RunJournal::append(int pixel, double voltage, double primary_current, double secondary_current,
                        bool primary_read, bool secondary_read)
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
    const bool secondary_unread = m_columns == 3 && !secondary_read;
    if (!primary_read || secondary_unread) {
        m_line += kNoReadingNote;
        if (!primary_read)
            m_line += kColumnNames.at(1).toLatin1();
        if (!primary_read && secondary_unread)
            m_line += kNoteSeparator;
        if (secondary_unread)
            m_line += kColumnNames.at(2).toLatin1();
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

QString RunJournal::setAside()
{
    close();
    m_file.reset();
    const QString kept_folder = m_folder + QLatin1Char('/') + QLatin1String(kKeptFolderName);
    if (m_path.isEmpty() || !QDir().mkpath(kept_folder))
        return QString();
    const QFileInfo info(m_path);
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const QString name = attempt == 1 ? info.fileName()
                                          : info.completeBaseName() + QLatin1Char('-') + QString::number(attempt)
                                                + QLatin1Char('.') + info.suffix();
        const QString target = kept_folder + QLatin1Char('/') + name;
        // rename() never replaces a file that is there.
        if (QFile::rename(m_path, target)) {
            m_path = target;
            m_lock.reset();
            return target;
        }
        if (!QFileInfo::exists(target))
            return QString();  // not a taken name: it cannot be moved at all
    }
    return QString();
}

// ---- Reading -------------------------------------------------------------------

RunJournal::Contents RunJournal::parse(const QByteArray &bytes)
{
    Contents out;
    // The header: its lines up to the line "points", within the first
    // kMaxHeaderBytes. Only lines that end in a line break count.
    QVector<QByteArray> lines;
    int header_end = -1;
    int pos = 0;
    const int header_window = std::min(bytes.size(), kMaxHeaderBytes);
    while (pos < header_window) {
        const int line_end = bytes.indexOf('\n', pos);
        if (line_end < 0 || line_end >= header_window)
            break;
        QByteArray line = bytes.mid(pos, line_end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = line_end + 1;
        lines << line;
        if (line == kPointsLine) {
            header_end = pos;
            break;
        }
    }

    const QByteArray magic = kMagic + ' ';
    if (lines.isEmpty()) {
        // Cut off inside the first line, or before it: a journal only when
        // what is there begins like one.
        const QByteArray start = bytes.left(magic.size());
        if (!magic.startsWith(start))
            return out;  // NotJournal
        if (bytes.size() < kMaxHeaderBytes) {
            out.status = Contents::Status::Unfinished;
            return out;
        }
        out.status = Contents::Status::Unreadable;
        out.problem = QStringLiteral("its first line is longer than any journal's");
        return out;
    }
    if (!lines.first().startsWith(magic))
        return out;  // NotJournal
    const auto unreadable = [&out](const QString &why) {
        out.status = Contents::Status::Unreadable;
        out.problem = why;
        return out;
    };
    if (lines.first() != magic + kFormatVersion)
        return unreadable(QStringLiteral("a journal format this version does not know"));
    if (header_end < 0) {
        if (bytes.size() >= kMaxHeaderBytes)
            return unreadable(QStringLiteral("its header is longer than any journal's"));
        out.status = Contents::Status::Unfinished;
        return out;
    }
    const int points_at = lines.size() - 1;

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

    // Points, no further than the run could have written them.
    out.byte_limit = std::min(kMaxBytes, header_end + pointBytesLimit(out.settings));
    out.oversized = bytes.size() > out.byte_limit;
    const int end = int(std::min<qint64>(bytes.size(), out.byte_limit));

    // A line that cannot be read is left out; the lines around it still
    // count. After one that may have named a pixel, the points cannot be
    // placed until the next pixel line.
    int current = -1;  // index into out.pixels, -1 while no pixel is known
    pos = header_end;
    while (pos < end) {
        const int line_end = bytes.indexOf('\n', pos);
        if (line_end < 0 || line_end >= end)
            break;
        const int length = line_end - pos;
        QByteArray line = length > kMaxLineBytes + 1 ? QByteArray() : bytes.mid(pos, length);
        pos = line_end + 1;
        if (length > kMaxLineBytes + 1) {
            ++out.damaged_lines;
            current = -1;
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);

        if (line.startsWith(kPixelPrefix)) {
            const std::optional<int> pixel = readPixel(line.mid(kPixelPrefix.size()));
            if (!pixel) {
                current = -1;
                ++out.damaged_lines;
                continue;
            }
            DataSaver::PixelColumns fresh;
            fresh.pixel = *pixel;
            fresh.columns.resize(column_count);
            const auto same = std::find_if(out.pixels.begin(), out.pixels.end(),
                                           [&](const DataSaver::PixelColumns &p) { return p.pixel == *pixel; });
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
        const std::optional<PointLine> point = readPointLine(line, column_count);
        if (!point) {
            ++out.damaged_lines;
            if (!wasPointLine(line))
                current = -1;
            continue;
        }
        if (current < 0) {
            ++out.damaged_lines;  // a point of no known pixel
            continue;
        }
        DataSaver::PixelColumns &pixel = out.pixels[current];
        for (int c = 0; c < column_count; ++c)
            pixel.columns[c] << point->values[c];
        pixel.primary_read << point->primary_read;
        if (column_count == 3)
            pixel.secondary_read << point->secondary_read;
        ++out.points;
    }
    if (pos < end) {
        // The piece after the last line break: a line a crash cut off, or
        // junk, or where reading stopped.
        out.cut_off = !out.oversized;
        const bool torn = !out.oversized && end - pos <= kMaxLineBytes + 1
                          && beginsALine(bytes.mid(pos, end - pos), column_count);
        ++(torn ? out.skipped_lines : out.damaged_lines);
    }
    out.skipped_lines += out.damaged_lines;

    // A pixel whose every point was lost is no result.
    out.pixels.erase(std::remove_if(out.pixels.begin(), out.pixels.end(),
                                    [](const DataSaver::PixelColumns &p) { return p.columns.first().isEmpty(); }),
                     out.pixels.end());
    // Marks only where some current is no reading, as the columns' users expect.
    for (DataSaver::PixelColumns &pixel : out.pixels) {
        if (!pixel.primary_read.contains(false) && !pixel.secondary_read.contains(false)) {
            pixel.primary_read.clear();
            pixel.secondary_read.clear();
        }
    }
    return out;
}

namespace {

// At most `limit` bytes of the file, in pieces, so that a file that grows or
// lies about its size is never read beyond it.
QByteArray readAtMost(QFile &file, qint64 limit)
{
    constexpr qint64 kPiece = 1 << 20;
    QByteArray out;
    while (out.size() < limit) {
        const QByteArray piece = file.read(std::min(kPiece, limit - out.size()));
        if (piece.isEmpty())
            break;
        out += piece;
    }
    return out;
}

}  // namespace

RunJournal::Contents RunJournal::read(const QString &path)
{
    Contents out;
    out.status = Contents::Status::Unreadable;
    // A device or a pipe under a journal's name would never end, or never begin.
    if (!QFileInfo(path).isFile()) {
        out.problem = QStringLiteral("not a regular file");
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.problem = file.errorString();
        return out;
    }
    if (file.isSequential()) {
        out.problem = QStringLiteral("not a regular file");
        return out;
    }
    QByteArray bytes = readAtMost(file, kMaxHeaderBytes);
    if (bytes.size() == kMaxHeaderBytes) {
        // More may follow: only as much as the header says the run could write.
        const Contents head = parse(bytes);
        if (head.status != Contents::Status::Ok)
            return head;
        bytes += readAtMost(file, head.byte_limit + 1 - bytes.size());
    }
    return parse(bytes);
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
        // Nothing to recover from it, and no later start could do better: out
        // of the way, but never deleted.
        const auto set_aside = [&] {
            const QString kept = journal->setAside();
            if (kept.isEmpty())
                out.unreadable << path;
            else
                out.set_aside << kept;
        };
        switch (contents.status) {
        case Contents::Status::NotJournal:
            break;
        case Contents::Status::Unreadable:
            out.unreadable << path;
            break;
        case Contents::Status::Unfinished:
            set_aside();
            break;
        case Contents::Status::Ok:
            if (contents.pixels.isEmpty()) {
                set_aside();
            } else {
                journal->m_read_in_part = !contents.readInFull();
                found << Candidate{journal, contents};
            }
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
