/*
 * Stores settings profiles as ini text and measured data as comma- or tab-separated text. A
 * profile goes out through configText, profileBytes and a QSaveFile, and comes back through
 * readConfigFile, parseConfigText and profileText; profileBytes also uses profileText to prove
 * that its output can be read. Data tables are turned into bytes as a whole before writeBytes
 * opens the target, so a refused table leaves the file as it was. Failed profile saves are
 * reported on stderr, while the data writers return false.
 */
#include "util/FileFunctions.h"

#include "vantrel/TextForm.h"

#include "util/FiguresOfMerit.h"
#include "util/FilePathCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTextCodec>

#include <cmath>
#include <cstdio>

namespace {

const QString kOrganisation = QStringLiteral("Kestova");
const QString kProfileExtension = QStringLiteral(".ini");
// Marks a profile kept in UTF-8 because the code page could not hold its text: profileBytes writes
// it, profileText looks for it.
const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
// A real profile is well under a kilobyte; anything this large is not one.
constexpr qint64 kMaxProfileBytes = 1 << 20;

// Either character alone counts, because parseConfigText ends a line at both.
bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// A name that keeps the profile inside its folder and names the same file
// when the system is given it: a NUL would cut it short, a line break would
// split the list of profiles.
bool usableProfileName(const QString &file_name)
{
    if (file_name.isEmpty() || file_name.contains(QLatin1Char('/'))
        || !FilePathCheck::nameTextProblem(file_name).isEmpty())
        return false;
#ifdef Q_OS_WIN
    // A backslash separates folders on Windows too, so it could lead out of the profile folder.
    // Elsewhere it is an ordinary character.
    if (file_name.contains(QLatin1Char('\\')))
        return false;
#endif
    return true;
}

// Text of data files in the system's 8-bit code page; on Linux that is UTF-8.
QByteArray encodeDataText(const QString &text)
{
#ifdef Q_OS_WIN
    return QTextCodec::codecForLocale()->fromUnicode(text);
#else
    return text.toUtf8();
#endif
}

// The code page profiles are written in: the system's on Windows, UTF-8 elsewhere.
QTextCodec *profileCodec()
{
#ifdef Q_OS_WIN
    return QTextCodec::codecForLocale();
#else
    return QTextCodec::codecForName("UTF-8");
#endif
}

// writeConfigFile returns nothing, so this line on stderr is how a failed save shows itself.
void reportWriteFailure(const QString &path, const QString &why)
{
    std::fprintf(stderr, "Settings profile \"%s\" not written: %s\n", qUtf8Printable(path),
                 qUtf8Printable(why));
    std::fflush(stderr);
}

// Writes straight into the target, unlike writeConfigFile. With append false the old content is
// gone as soon as the file opens, so a false result can leave a partly written file behind.
bool writeBytes(const QString &path, const QByteArray &bytes, bool append)
{
    QFile file(path);
    // QIODevice::Text is left out, so the CR LF pairs already in the bytes reach the file
    // unchanged on Windows too.
    const QIODevice::OpenMode mode =
        append ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate);
    if (!file.open(mode))
        return false;
    // Empty input is no failure: the file is still created, or emptied when not appending.
    if (!bytes.isEmpty() && file.write(bytes) != bytes.size())
        return false;
    // A full disk shows up only when the buffer reaches the file.
    if (!file.flush())
        return false;
    file.close();
    // close() has no return value, so a failure in it can only be seen through error().
    return file.error() == QFileDevice::NoError;
}

QString csvField(const QString &text)
{
    // Quotes are added only where the text would otherwise break the row apart. Inner quotes are
    // doubled: a"b becomes "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !hasLineBreak(text))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::optional<QByteArray> plainText(const QVector<FileFunctions::CsvRow> &rows, const QString &file_path)
{
    QChar separator;
    // The suffix picks the separator and is compared with its case, so a path ending in .CSV is
    // refused. Rows may differ in length, and fields are joined without the quoting csvText
    // applies.
    if (file_path.endsWith(QLatin1String(".csv")))
        separator = QLatin1Char(',');
    else if (file_path.endsWith(QLatin1String(".txt")))
        separator = QLatin1Char('\t');
    else
        return std::nullopt;

    QString text;
    for (const FileFunctions::CsvRow &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += separator;
            text += settingText(row.at(i));
        }
        text += QLatin1String("\r\n");
    }
    return encodeDataText(text);
}

}  // namespace

namespace FileFunctions {

QString configFolder(const QString &software)
{
    // Read at each call and preferred on every platform when not empty. With /tmp/x and software S
    // the folder is /tmp/x/Kestova/S.
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    const QString base = localAppData.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : localAppData;
    return QDir::cleanPath(base + QLatin1Char('/') + kOrganisation + QLatin1Char('/') + software);
}

QString configFilePath(const QString &software, const QString &file_name)
{
    return configFolder(software) + QLatin1Char('/') + file_name + kProfileExtension;
}

QByteArray profileBytes(const QString &text, QTextCodec *codec)
{
    // Asking the codec whether it can encode the text is not enough: a
    // Windows code page says yes and writes "?" or a look-alike letter.
    const QByteArray bytes = codec->fromUnicode(text);
    // The bytes are decoded the way a later read will decode them and kept only on an exact match.
    // This also catches code page text whose first bytes happen to equal the mark and would be
    // taken for UTF-8. The fallback below puts a mark of its own in front, of which profileText
    // removes just one.
    if (profileText(bytes, codec) == text)
        return bytes;
    return kUtf8Bom + text.toUtf8();
}

std::optional<QString> profileText(const QByteArray &bytes, QTextCodec *codec)
{
    QByteArray body = bytes;
    // The mark overrides the codec passed in. It has to be cut off, or it would stick to the first
    // line and a section there would no longer start with "[".
    if (body.startsWith(kUtf8Bom)) {
        body.remove(0, kUtf8Bom.size());
        codec = QTextCodec::codecForName("UTF-8");
    }
    // IgnoreHeader stops the codec from dropping a further U+FEFF that belongs to the text. The
    // state also counts the input that could not be decoded.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(body.constData(), body.size(), &state);
    // remainingChars covers bytes that end in the middle of a character, such as a UTF-8 text cut
    // off after the first byte of three.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

std::optional<QByteArray> configText(const SettingsRecord &config_dict)
{
    QString text;
    for (const QString &name : config_dict.sections()) {
        // An empty name would be written as [], which parseConfigText does not take for a section.
        if (name.isEmpty() || hasLineBreak(name))
            return std::nullopt;
        text += QLatin1Char('[') + name + QStringLiteral("]\r\n");

        const SettingsSection section = config_dict.section(name);
        // Holds the lowercased keys of this section. Gain and gain would become the same line key,
        // which parseConfigText refuses as appearing twice, so the record is refused here instead.
        QSet<QString> written;
        for (const QString &key : section.keys()) {
            const QString stored = key.toLower();
            // These are keys that would not come back as written: a=b would be split into key a
            // and value b, #a would be skipped as a comment, and [a could pass for a section if
            // its value ended in "]". One such key refuses the whole record.
            if (stored.isEmpty() || stored != stored.trimmed() || hasLineBreak(stored)
                || stored.contains(QLatin1Char('=')) || stored.contains(QLatin1Char(':'))
                || stored.startsWith(QLatin1Char('#')) || stored.startsWith(QLatin1Char(';'))
                || stored.startsWith(QLatin1Char('[')) || written.contains(stored))
                return std::nullopt;
            written.insert(stored);

            const QString value = settingText(section.value(key));
            // Only line breaks are barred. A value may contain "=" or ":", because the reader
            // splits at the first separator, which is the one written after the key.
            if (hasLineBreak(value))
                return std::nullopt;
            text += stored + QStringLiteral(" = ") + value + QStringLiteral("\r\n");
        }
        text += QStringLiteral("\r\n");
    }
    return profileBytes(text, profileCodec());
}

void writeConfigFile(const QString &software, const QString &file_name, const SettingsRecord &config_dict)
{
    const QString path = configFilePath(software, file_name);
    // The name and the record are both checked before the folder is made, so a refused save
    // creates nothing on disk.
    if (!usableProfileName(file_name)) {
        reportWriteFailure(path, QStringLiteral("not a usable profile name"));
        return;
    }
    const std::optional<QByteArray> bytes = configText(config_dict);
    if (!bytes) {
        reportWriteFailure(path, QStringLiteral("a name or value cannot be stored on one line"));
        return;
    }
    if (!QDir().mkpath(configFolder(software))) {
        reportWriteFailure(path, QStringLiteral("the profile folder cannot be created"));
        return;
    }
    // Written beside and renamed over the old file: a crash or a full disk
    // leaves the previous profile, never a truncated one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reportWriteFailure(path, file.errorString());
        return;
    }
    // Without a commit the old file stays as it was.
    if (file.write(*bytes) != bytes->size()) {
        reportWriteFailure(path, file.errorString());
        return;
    }
    if (!file.commit())
        reportWriteFailure(path, file.errorString());
}

ConfigReadResult parseConfigText(const QByteArray &bytes)
{
    ConfigReadResult result;
    auto refuse = [&result](int line, const QString &why) {
        result.status = ConfigReadResult::Status::Malformed;
        result.sections.clear();
        result.problem = line > 0 ? QStringLiteral("line %1: %2").arg(QString::number(line), why) : why;
        return result;
    };

    const std::optional<QString> decoded = profileText(bytes, profileCodec());
    if (!decoded)
        return refuse(0, QStringLiteral("not valid text"));
    const QString &text = *decoded;

    QString current;
    bool inSection = false;
    int lineNo = 0;
    int pos = 0;
    const int size = text.size();
    while (pos < size) {
        // Lines end in CR LF, LF or CR.
        int end = pos;
        while (end < size && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r'))
            ++end;
        const QString line = text.mid(pos, end - pos).trimmed();
        ++lineNo;
        pos = end;
        if (pos < size) {
            // CR LF is stepped over as one line end. Taken as two, it would add an empty line
            // after each real one and the line numbers in the messages would run ahead.
            const bool crlf = text.at(pos) == QLatin1Char('\r') && pos + 1 < size
                              && text.at(pos + 1) == QLatin1Char('\n');
            pos += crlf ? 2 : 1;
        }

        // The line is already trimmed, so indented comments are skipped too. A comment needs its
        // own line: in "gain = 5 ; high" the value is "5 ; high".
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;

        // Tested before the search for a separator, so [a:b] is a section named a:b. A bare [] is
        // too short, falls through and is refused below because it has no separator.
        if (line.size() > 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2);
            if (result.sections.contains(current))
                return refuse(lineNo, QStringLiteral("section [%1] appears twice").arg(current));
            result.sections.insert(current, StoredSection());
            inSection = true;
            continue;
        }

        int separator = -1;
        // The first "=" or ":" splits the line, whichever it is: "path = C:/data" gives path and
        // C:/data.
        for (int i = 0; i < line.size(); ++i) {
            if (line.at(i) == QLatin1Char('=') || line.at(i) == QLatin1Char(':')) {
                separator = i;
                break;
            }
        }
        if (separator < 0)
            return refuse(lineNo, QStringLiteral("neither a section, a key line nor a comment"));
        // Without this test, the access to result.sections[current] below would create a section
        // with an empty name.
        if (!inSection)
            return refuse(lineNo, QStringLiteral("key line before any section"));
        // Lowercased like the keys configText writes, so lookups need the lowercase form and two
        // spellings of one key count as a repeat.
        const QString key = line.left(separator).trimmed().toLower();
        if (key.isEmpty())
            return refuse(lineNo, QStringLiteral("key line without a key"));
        StoredSection &section = result.sections[current];
        if (section.contains(key))
            return refuse(lineNo, QStringLiteral("key %1 appears twice in [%2]").arg(key, current));
        // "gain =" is accepted and stores an empty text; only the key must not be empty.
        section.insert(key, line.mid(separator + 1).trimmed());
    }
    return result;
}

ConfigReadResult readConfigFile(const QString &software, const QString &file_name)
{
    ConfigReadResult result;
    const QString path = configFilePath(software, file_name);
    const QFileInfo info(path);
    // A name writeConfigFile would refuse is answered with NotFound, since no profile can have
    // been saved under it.
    if (!usableProfileName(file_name) || !info.exists()) {
        result.status = ConfigReadResult::Status::NotFound;
        return result;
    }
    // A folder, a pipe or a device is no profile; reading a pipe could block.
    if (!info.isFile()) {
        result.problem = QStringLiteral("not a regular file");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = file.errorString();
        return result;
    }
    // Asks for one byte more than is allowed, so an oversized file shows by its length without
    // being loaded whole: 1048576 bytes pass, 1048577 do not.
    const QByteArray bytes = file.read(kMaxProfileBytes + 1);
    if (bytes.size() > kMaxProfileBytes) {
        result.status = ConfigReadResult::Status::Malformed;
        result.problem = QStringLiteral("too large for a settings profile");
        return result;
    }
    if (file.error() != QFileDevice::NoError) {
        result.problem = file.errorString();
        return result;
    }
    return parseConfigText(bytes);
}

QStringList getConfigList(const QString &software)
{
    const QDir folder(configFolder(software));
    if (!folder.exists())
        return {};
    // The filter takes in folders and hidden entries as well, so the list can name something that
    // readConfigFile then turns down as not a regular file.
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDir::Name | QDir::IgnoreCase);
    QStringList names;
    for (const QString &entry : entries) {
        // ".ini" alone would be a profile without a name; a name that could
        // not be read or written again is no profile either.
        if (entry.endsWith(kProfileExtension, Qt::CaseSensitive) && entry.size() > kProfileExtension.size()
            && usableProfileName(entry.chopped(kProfileExtension.size())))
            names << entry.chopped(kProfileExtension.size());
    }
    return names;
}

DeleteResult removeConfigFile(const QString &software, const QString &file_name)
{
    const QString path = configFilePath(software, file_name);
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone; the isSymLink test lets such a
    // dead link be removed as well.
    if (!usableProfileName(file_name) || (!info.exists() && !info.isSymLink()))
        return DeleteResult::NotFound;
    if (QFile::remove(path))
        return DeleteResult::Deleted;
    // Gone meanwhile, or refused by the system.
    return QFileInfo(path).exists() ? DeleteResult::PermissionDenied : DeleteResult::NotFound;
}

CsvColumn csvColumn(const QVector<double> &values)
{
    CsvColumn column;
    column.reserve(values.size());
    for (double v : values)
        column << SettingValue(v);
    return column;
}

CsvColumn csvColumn(const QStringList &texts)
{
    CsvColumn column;
    column.reserve(texts.size());
    for (const QString &t : texts)
        column << SettingValue(t);
    return column;
}

std::optional<QByteArray> csvText(const QVector<CsvColumn> &data_list)
{
    // The first column sets the number of rows, and a column of another length refuses the table.
    // Columns {a, b} and {c, d} come out as the lines a,c and b,d. No columns at all give an empty
    // text, not a failure.
    const int rows = data_list.isEmpty() ? 0 : data_list.first().size();
    for (const CsvColumn &column : data_list) {
        if (column.size() != rows)
            return std::nullopt;
    }
    QString text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < data_list.size(); ++c) {
            if (c > 0)
                text += QLatin1Char(',');
            text += csvField(settingText(data_list.at(c).at(r)));
        }
        // The last row gets its line end too, so a later append starts on a line of its own.
        text += QLatin1String("\r\n");
    }
    return encodeDataText(text);
}

bool saveToCsv(const QVector<CsvColumn> &data_list, const QString &file_path)
{
    const std::optional<QByteArray> bytes = csvText(data_list);
    return bytes && writeBytes(file_path, *bytes, false);
}

bool appendToCsv(const QVector<CsvColumn> &data_list, const QString &file_path)
{
    const std::optional<QByteArray> bytes = csvText(data_list);
    return bytes && writeBytes(file_path, *bytes, true);
}

// A direct route for plain numbers: the bytes are built without a SettingValue or QString for each
// cell. Uneven columns are refused before the file is touched, as in csvText.
bool appendNumbersToCsv(const QVector<QVector<double>> &columns, const QString &file_path)
{
    const int rows = columns.isEmpty() ? 0 : columns.first().size();
    for (const QVector<double> &column : columns) {
        if (column.size() != rows)
            return false;
    }
    // A number's text is ASCII, the same in every code page, and needs no quotes.
    constexpr int kBytesPerValue = 24;
    QByteArray bytes;
    // Only an estimate to avoid repeated growth; longer text still fits. 100 rows of 3 columns
    // reserve 7200 bytes.
    bytes.reserve(rows * columns.size() * kBytesPerValue);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns.size(); ++c) {
            if (c > 0)
                bytes += ',';
            vantrel::appendTextForm(bytes, columns.at(c).at(r));
        }
        bytes += "\r\n";
    }
    return writeBytes(file_path, bytes, true);
}

// Fails without opening the file when the path ends in neither .csv nor .txt.
bool saveToFile(const QVector<CsvRow> &data_list, const QString &file_path)
{
    const std::optional<QByteArray> bytes = plainText(data_list, file_path);
    return bytes && writeBytes(file_path, *bytes, false);
}

bool appendToFile(const QVector<CsvRow> &data_list, const QString &file_path)
{
    const std::optional<QByteArray> bytes = plainText(data_list, file_path);
    return bytes && writeBytes(file_path, *bytes, true);
}

// ---- The analysis section --------------------------------------------------

const QString kAnalysisSection = QStringLiteral("ANALYSIS");

SettingsSection analysisDefaults()
{
    // The values come from a default-built Conditions, so a default changed there reaches the
    // profiles without an edit here.
    const FiguresOfMerit::Conditions defaults;
    SettingsSection section;
    section.set(FiguresOfMerit::kPixelAreaKey, defaults.pixel_area);
    section.set(FiguresOfMerit::kIrradianceKey, defaults.irradiance);
    return section;
}

// Absent and unreadable are treated differently: a missing section or key keeps its default, while
// a text that is no finite number gives none for the whole section. conditionsFrom, by contrast,
// falls back to the default in both cases.
std::optional<SettingsSection> readAnalysisSection(const StoredProfile &profile)
{
    SettingsSection section = analysisDefaults();
    const auto stored = profile.constFind(kAnalysisSection);
    if (stored == profile.constEnd())
        return section;
    // Only these two keys are looked up, so others in the section are ignored. They match because
    // parseConfigText lowercases keys; section names keep their case, so [Analysis] would not be
    // found.
    for (const QString &key : {FiguresOfMerit::kPixelAreaKey, FiguresOfMerit::kIrradianceKey}) {
        const auto text = stored->constFind(key);
        if (text == stored->constEnd())
            continue;
        const std::optional<double> value = SettingsText::readDecimal(*text);
        if (!value || !std::isfinite(*value))
            return std::nullopt;
        section.set(key, *value);
    }
    return section;
}

}  // namespace FileFunctions
