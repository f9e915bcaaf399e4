// Fuzz target: the CSV writer's quoting. Random columns are written with
// csvText and read back with a strict RFC 4180 reader of this file's own; the
// fields must come back exactly, quoted exactly when they need it.
#include "FuzzInput.h"

#include "util/FileFunctions.h"

namespace {

struct Field
{
    QString text;
    bool quoted = false;
};
using Record = QVector<Field>;

// RFC 4180, strictly: CR LF after every record, the last included; a quoted
// field may hold commas, CR, LF and doubled quotes; an unquoted field holds
// none of them. nullopt on anything else.
std::optional<QVector<Record>> readCsv(const QString &text)
{
    QVector<Record> records;
    int pos = 0;
    const int n = text.size();
    while (pos < n) {
        Record record;
        for (;;) {
            Field field;
            if (pos < n && text.at(pos) == QLatin1Char('"')) {
                field.quoted = true;
                ++pos;
                for (;;) {
                    if (pos >= n)
                        return std::nullopt;  // unterminated quote
                    const QChar c = text.at(pos);
                    if (c == QLatin1Char('"')) {
                        if (pos + 1 < n && text.at(pos + 1) == QLatin1Char('"')) {
                            field.text += c;
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    field.text += c;
                    ++pos;
                }
            } else {
                while (pos < n && text.at(pos) != QLatin1Char(',') && text.at(pos) != QLatin1Char('\r')) {
                    if (text.at(pos) == QLatin1Char('"') || text.at(pos) == QLatin1Char('\n'))
                        return std::nullopt;
                    field.text += text.at(pos++);
                }
            }
            record << field;
            if (pos < n && text.at(pos) == QLatin1Char(',')) {
                ++pos;
                continue;
            }
            if (pos + 1 < n && text.at(pos) == QLatin1Char('\r') && text.at(pos + 1) == QLatin1Char('\n')) {
                pos += 2;
                break;
            }
            return std::nullopt;  // no line end, a bare CR, or text after a closing quote
        }
        records << record;
    }
    return records;
}

bool needsQuotes(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return true;
    }
    return false;
}

SettingValue value(fuzz::Input &in)
{
    switch (in.below(6)) {
    case 0:
        return in.raw<int>();
    case 1:
        return in.raw<double>();
    case 2:
        return in.flag();
    case 3: {
        IntList list;
        const unsigned n = in.below(4);
        for (unsigned i = 0; i < n; ++i)
            list << in.raw<qint8>();
        return list;
    }
    default:
        return in.text(12, fuzz::trickyPalette());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int columns = int(in.below(6));
    const int rows = int(in.below(7));
    // Now and then one column of another length, which must be refused.
    const int odd = in.below(8) == 0 ? int(in.below(unsigned(columns) + 1)) : -1;

    QVector<FileFunctions::CsvColumn> data_list;
    bool unequal = false;
    for (int c = 0; c < columns; ++c) {
        FileFunctions::CsvColumn column;
        const int length = c == odd ? int(in.below(7)) : rows;
        unequal = unequal || (c > 0 && length != data_list.first().size());
        for (int r = 0; r < length; ++r)
            column << value(in);
        data_list << column;
    }

    const std::optional<QByteArray> bytes = FileFunctions::csvText(data_list);
    if (unequal) {
        FUZZ_EXPECT(!bytes, QStringLiteral("columns of unequal length written"));
        return 0;
    }
    FUZZ_EXPECT(bytes, QStringLiteral("columns of equal length refused"));

    const QString text = fuzz::utf8(*bytes);
    FUZZ_EXPECT(text.toUtf8() == *bytes, QStringLiteral("not UTF-8: ") + QString::fromLatin1(bytes->toHex()));
    const std::optional<QVector<Record>> records = readCsv(text);
    FUZZ_EXPECT(records, QStringLiteral("not RFC 4180: ") + fuzz::shown(text));

    const int expectedRows = columns == 0 ? 0 : data_list.first().size();
    FUZZ_EXPECT(records->size() == expectedRows, fuzz::shown(text));
    for (int r = 0; r < expectedRows; ++r) {
        const Record &record = records->at(r);
        FUZZ_EXPECT(record.size() == columns, fuzz::shown(text));
        for (int c = 0; c < columns; ++c) {
            const QString want = settingText(data_list.at(c).at(r));
            FUZZ_EXPECT(record.at(c).text == want,
                        fuzz::shown(record.at(c).text) + QStringLiteral(" != ") + fuzz::shown(want));
            FUZZ_EXPECT(record.at(c).quoted == needsQuotes(want), fuzz::shown(text));
        }
    }
    return 0;
}
