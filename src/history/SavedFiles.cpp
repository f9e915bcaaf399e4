/*
 * Reads saved data, settings and results files back into points, a settings record, pixel numbers
 * and measuring conditions. readFile fetches the bytes under a size limit; the other readers work
 * on bytes alone and never touch the disk. They cut the bytes into lines, check the headings
 * first, and only then convert values with the small helpers at the top. A file is taken whole or
 * not at all: the first mismatch gives an empty result, with the reason in `why` when the caller
 * passed one.
 */
#include "history/SavedFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVector>

#include <cmath>

namespace SavedFiles {

namespace {

// Lines without their CR LF (a bare LF is taken too); a last empty line, from
// the final line end, is dropped.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    // Splitting empty input gives one empty piece, which is then dropped, so an empty file has no
    // lines. "a\r\nb\r\n" splits into "a\r", "b\r" and "", and ends as "a" and "b". Just one empty
    // piece is removed, so a further blank line at the end stays and is judged by the readers.
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// The fields of one CSV line: quoted fields with doubled quotes inside.
std::optional<QStringList> fieldsOf(const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    QStringList fields;
    QString field;
    bool quoted = false;
    bool was_quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one, and the second is skipped; a
                // single one closes the field. The line "a""b",c gives the two fields a"b and c.
                // Commas inside quotes are kept as text.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
            was_quoted = false;
        } else if (c == QLatin1Char('"') && field.isEmpty() && !was_quoted) {
            quoted = true;
            was_quoted = true;
        } else {
            field += c;
        }
    }
    // A quote still open at the end makes the line unreadable. Lines are cut before fields, so a
    // quoted value cannot run over a line break.
    if (quoted)
        return std::nullopt;
    // The last field has no comma after it and is added here; an empty line therefore gives one
    // empty field, not none.
    fields << field;
    return fields;
}

// The number is read with a decimal point whatever the system's locale. Empty text is no number
// and gives nothing, which readResultsConditions has to allow for.
std::optional<double> realOf(const QString &text)
{
    bool ok = false;
    const double value = text.toLatin1().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Only these exact spellings count; "true" or "1" gives nothing rather than false.
std::optional<bool> boolOf(const QString &text)
{
    if (text == QLatin1String("True"))
        return true;
    if (text == QLatin1String("False"))
        return false;
    return std::nullopt;
}

// The box index of a sampling rate 2^(index + 7); a number that is no such
// rate was written as the index itself.
std::optional<int> osrOf(const QString &text)
{
    const std::optional<int> rate = SettingsText::readInteger(text);
    if (!rate)
        return std::nullopt;
    // 128 gives index 0 and 256 gives index 1, while 5 matches no rate and comes back as 5.
    // Indexes below 56 are smaller than the lowest rate, 128, so the two readings cannot clash.
    // The shift is done in 64 bits, where the last index reaches 2^62 without overflow.
    for (int index = 0; index < 56; ++index) {
        if ((1LL << (index + 7)) == *rate)
            return index;
    }
    return rate;
}

// The index of a box's entry from its text.
std::optional<int> indexOf(const QString &text, const QStringList &entries)
{
    const int index = entries.indexOf(text);
    if (index < 0)
        return std::nullopt;
    return index;
}

// Stores the reason when the caller wants one; `why` may be null. The readers that return an
// optional ignore the false and return nullopt themselves.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

}  // namespace

std::optional<QByteArray> readFile(const QString &path, QString *why)
{
    const QFileInfo info(path);
    // Directories and devices are turned away before anything is opened; a missing path ends here
    // too.
    if (!info.isFile()) {
        refuse(why, QStringLiteral("not a regular file"));
        return std::nullopt;
    }
    // The size is checked before reading so that a huge file is never loaded; one of exactly
    // kMaxFileBytes still passes.
    if (info.size() > kMaxFileBytes) {
        refuse(why, QStringLiteral("larger than any file the application writes"));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(why, file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    // A failed read can return few bytes or none, which looks like a short file; only the error
    // state tells them apart.
    if (file.error() != QFileDevice::NoError) {
        refuse(why, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

// The pixel number comes from the caller, since the text holds only voltages and currents. A file
// with a heading and no rows is accepted and gives empty columns.
std::optional<DataSaver::PixelColumns> readDataFile(const QByteArray &bytes, int pixel, QString *why)
{
    const QList<QByteArray> lines = linesOf(bytes);
    if (lines.isEmpty()) {
        refuse(why, QStringLiteral("empty"));
        return std::nullopt;
    }
    int columns = 0;
    // The heading alone settles how many values each row must have, and it must match to the byte.
    if (lines.first() == "V (V),I (A)")
        columns = 2;
    else if (lines.first() == "V (V),I 1 (A),I 2 (A)")
        columns = 3;
    if (columns == 0) {
        refuse(why, QStringLiteral("not a data file: its first line is not a heading of one"));
        return std::nullopt;
    }
    DataSaver::PixelColumns out;
    out.pixel = pixel;
    out.columns.resize(columns);
    // One value per line after the heading; the empty case has returned above, so the count cannot
    // be negative.
    for (QVector<double> &column : out.columns)
        column.reserve(lines.size() - 1);
    for (int l = 1; l < lines.size(); ++l) {
        // A plain split is enough here because the fields are bare numbers, without quotes.
        const QList<QByteArray> fields = lines.at(l).split(',');
        if (fields.size() != columns) {
            refuse(why, QStringLiteral("line %1 does not hold %2 values").arg(l + 1).arg(columns));
            return std::nullopt;
        }
        for (int c = 0; c < columns; ++c) {
            bool ok = false;
            const double value = fields.at(c).toDouble(&ok);
            if (!ok) {
                refuse(why, QStringLiteral("line %1 holds a value that is not a number").arg(l + 1));
                return std::nullopt;
            }
            out.columns[c] << value;
        }
    }
    return out;
}

std::optional<SettingsRecord> readSettingsFile(const QByteArray &bytes, const QString &save_directory,
                                               const QString &device_name, QString *why)
{
    // The order is part of the format: a heading's position here is the index used for its value
    // below, from 0 for the voltage source to 14 for the pixels. Inserting one shifts the indexes
    // after it.
    static const QStringList kHeadings{
        QStringLiteral("Voltage Source"),          QStringLiteral("Current Range"),
        QStringLiteral("Sampling Rate"),           QStringLiteral("Start Voltage (V)"),
        QStringLiteral("End Voltage (V)"),         QStringLiteral("Voltage Increment (V)"),
        QStringLiteral("Settle Time (s)"),         QStringLiteral("Hysteresis I-V"),
        QStringLiteral("Second Voltage Source"),   QStringLiteral("Secondary Voltage (V)"),
        QStringLiteral("Secondary Current Range"), QStringLiteral("Secondary Sampling Rate"),
        QStringLiteral("Measure Current"),         QStringLiteral("Pixel Switching"),
        QStringLiteral("Pixels to Measure")};
    const QList<QByteArray> lines = linesOf(bytes);
    QStringList values;
    for (int i = 0; i < lines.size(); ++i) {
        const std::optional<QStringList> fields = fieldsOf(lines.at(i));
        // The bound is tested first, so a sixteenth line is refused before kHeadings.at(i) could
        // go out of range. A blank line fails too, having one field instead of two.
        if (i >= kHeadings.size() || !fields || fields->size() != 2 || fields->first() != kHeadings.at(i)) {
            refuse(why, QStringLiteral("not a settings file: line %1 is not the one expected").arg(i + 1));
            return std::nullopt;
        }
        values << fields->at(1);
    }
    // Extra lines were refused in the loop, so only a file that stops early gets here.
    if (values.size() != kHeadings.size()) {
        refuse(why, QStringLiteral("not a settings file: it has %1 lines, not %2").arg(values.size()).arg(kHeadings.size()));
        return std::nullopt;
    }

    // The record keeps the position in the list, not the text: "SMU 1" becomes 0 and "SMU 2"
    // becomes 1. Pixel switching below works alike, with "Automated" as 0 and "Manual" as 1.
    const std::optional<int> source = indexOf(values.at(0), {QStringLiteral("SMU 1"), QStringLiteral("SMU 2")});
    const auto i_range = SettingsText::readInteger(values.at(1));
    const auto osr = osrOf(values.at(2));
    const auto start_v = realOf(values.at(3));
    const auto end_v = realOf(values.at(4));
    const auto inc_v = realOf(values.at(5));
    const auto settle = realOf(values.at(6));
    const auto hysteresis = boolOf(values.at(7));
    const auto secondary_smu = boolOf(values.at(8));
    const auto second_v = realOf(values.at(9));
    const auto second_range = SettingsText::readInteger(values.at(10));
    const auto second_osr = osrOf(values.at(11));
    const auto second_i = boolOf(values.at(12));
    const std::optional<int> switching =
        indexOf(values.at(13), {QStringLiteral("Automated"), QStringLiteral("Manual")});
    const auto pixels = SettingsText::readIntegerList(values.at(14));
    // These test whether a value was read, not what it is: a "False" or a 0 passes. The check must
    // stay ahead of the code below, which dereferences all fifteen.
    if (!source || !i_range || !osr || !start_v || !end_v || !inc_v || !settle || !hysteresis || !secondary_smu
        || !second_v || !second_range || !second_osr || !second_i || !switching || !pixels) {
        refuse(why, QStringLiteral("a value of the settings file cannot be read"));
        return std::nullopt;
    }

    // Starting from the first-run record gives a value to settings the file does not carry; those
    // it does carry are then written over it.
    SettingsRecord record = SettingsRecord::firstRun();
    // Works on a copy of the section and puts it back, so the section's other keys survive each
    // change. Without the last step the new value would be lost.
    const auto set = [&record](const QString &section, const char *key, const SettingValue &value) {
        SettingsSection s = record.section(section);
        s.set(QLatin1String(key), value);
        record.setSection(section, s);
    };
    set(SettingsRecord::kSystem, "address", QString());
    set(SettingsRecord::kSystem, "primary_smu_no", *source);
    set(SettingsRecord::kSystem, "i_range", *i_range);
    set(SettingsRecord::kSystem, "osr", *osr);
    set(SettingsRecord::kMeasurement, "start_v", *start_v);
    set(SettingsRecord::kMeasurement, "end_v", *end_v);
    set(SettingsRecord::kMeasurement, "inc_v", *inc_v);
    set(SettingsRecord::kMeasurement, "settle_time", *settle);
    set(SettingsRecord::kMeasurement, "hysteresis", *hysteresis ? 1 : 0);
    set(SettingsRecord::kSecondary, "secondary_smu", *secondary_smu);
    set(SettingsRecord::kSecondary, "second_v", *second_v);
    set(SettingsRecord::kSecondary, "second_i", *second_i);
    set(SettingsRecord::kSecondary, "second_i_range", *second_range);
    set(SettingsRecord::kSecondary, "second_osr", *second_osr);
    set(SettingsRecord::kDevice, "switching", *switching);
    set(SettingsRecord::kDevice, "pixel_list", *pixels);
    set(SettingsRecord::kSaving, "save_directory", save_directory);
    set(SettingsRecord::kSaving, "device_name", device_name);
    return record;
}

// Gives each pixel once, in the order of first appearance, as a pixel may have several rows: rows
// for 3, 3 and 1 give 3, 1. A heading without rows gives an empty list, which is not a failure.
std::optional<QVector<int>> readResultsPixels(const QByteArray &bytes, QString *why)
{
    const QList<QByteArray> lines = linesOf(bytes);
    const std::optional<QStringList> headings = lines.isEmpty() ? std::nullopt : fieldsOf(lines.first());
    // Columns a measurement added after the standard ones are passed over.
    const QStringList standard = DataSaver::resultsHeadings();
    // mid() returns what there is when the line has too few headings, so a short line compares
    // unequal instead of reading past its end.
    if (!headings || headings->mid(0, standard.size()) != standard) {
        refuse(why, QStringLiteral("not a results file: its first line is not the heading of one"));
        return std::nullopt;
    }
    QVector<int> pixels;
    for (int l = 1; l < lines.size(); ++l) {
        const std::optional<QStringList> fields = fieldsOf(lines.at(l));
        bool ok = false;
        // `ok` stays false when the line has no readable fields, so that case and a first field
        // that is no integer are refused by the same test.
        const int pixel = fields && !fields->isEmpty() ? fields->first().toInt(&ok) : 0;
        if (!ok) {
            refuse(why, QStringLiteral("line %1 names no pixel").arg(l + 1));
            return std::nullopt;
        }
        if (!pixels.contains(pixel))
            pixels << pixel;
    }
    return pixels;
}

// Takes the conditions from the first row alone; later rows are neither read nor compared with it.
std::optional<FiguresOfMerit::Conditions> readResultsConditions(const QByteArray &bytes, QString *why)
{
    const QList<QByteArray> lines = linesOf(bytes);
    const std::optional<QStringList> headings = lines.isEmpty() ? std::nullopt : fieldsOf(lines.first());
    // Columns a measurement added after the standard ones are passed over.
    const QStringList standard = DataSaver::resultsHeadings();
    if (!headings || headings->mid(0, standard.size()) != standard) {
        refuse(why, QStringLiteral("not a results file: its first line is not the heading of one"));
        return std::nullopt;
    }
    FiguresOfMerit::Conditions conditions;
    if (lines.size() < 2)
        return conditions;  // no pixel had points: the defaults
    const std::optional<QStringList> fields = fieldsOf(lines.at(1));
    // Area and irradiance are the last two standard columns. They are counted from the standard
    // headings, not from the end of the line, because added columns may follow them.
    const int area_at = standard.size() - 2;
    const int irradiance_at = standard.size() - 1;
    // Besides catching a damaged row, this keeps both positions in range: the row is as long as
    // the headings, which hold at least the standard ones.
    if (!fields || fields->size() != headings->size()) {
        refuse(why, QStringLiteral("line 2 does not hold a value for every heading"));
        return std::nullopt;
    }
    // An empty area means none was entered and is read as 0. An empty irradiance has no such
    // meaning and is refused.
    const auto area = fields->at(area_at).isEmpty() ? std::optional<double>(0.0) : realOf(fields->at(area_at));
    const auto irradiance = realOf(fields->at(irradiance_at));
    if (!area || !irradiance) {
        refuse(why, QStringLiteral("its pixel area or irradiance cannot be read"));
        return std::nullopt;
    }
    conditions.pixel_area = *area;
    conditions.irradiance = *irradiance;
    return conditions;
}

}  // namespace SavedFiles
