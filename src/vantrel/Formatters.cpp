/*
 * Turns the raw text of a reply into a typed ReplyValue. formatters() maps each format name to its
 * function; process_auto chooses by matching the text against the three patterns, while the other
 * formats are applied without that check. Array and matrix strip the outer brackets, split the
 * rest and send each piece through readNumber(), so one bad piece fails the whole reply with
 * ConversionError.
 */
#include "vantrel/Formatters.h"

#include "vantrel/Errors.h"

#include <cmath>

namespace vantrel {

const QString number_regex = QStringLiteral("(\\-|\\+)?[0-9]+(\\.[0-9]+)?(e-?[0-9]+(\\.[0-9]+)?)?");

const QRegularExpression &re_number()
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(number_regex + QStringLiteral("\\n?")));
    return re;
}

// The ";" after a number is optional, so "[1;2]" and "[1;2;]" both match. No "," is allowed, so a
// text cannot match both this and re_matrix().
const QRegularExpression &re_array()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("\\[(") + number_regex + QStringLiteral(";?)+\\]\\n?")));
    return re;
}

// Built from pairs of numbers, as in "[0.5,1e-3;1,2e-3]"; a single column such as "[1;2]" is left
// to re_array().
const QRegularExpression &re_matrix()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("\\[(") + number_regex + QStringLiteral(",") + number_regex
        + QStringLiteral(";?)+\\]\\n?")));
    return re;
}

namespace {

// Works on the two ends only, so separators inside stay; a text made up of these characters comes
// out empty.
QString stripEnds(const QString &text, const QString &chars)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && chars.contains(text.at(begin)))
        ++begin;
    while (end > begin && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The result refers into the caller's optional and is valid only as long as that is.
const QString &required(const std::optional<QString> &raw, const char *formatter)
{
    if (!raw)
        throw ConversionError(QStringLiteral("No reply to read with the \"%1\" format.")
                                  .arg(QString::fromLatin1(formatter)));
    return *raw;
}

double readNumber(const QString &piece)
{
    bool ok = false;
    const double value = piece.trimmed().toDouble(&ok);
    // Qt also reads "nan" and "inf", which are no decimal numbers.
    if (!ok || !std::isfinite(value))
        throw ConversionError(QStringLiteral("The instrument's reply \"%1\" is not a number.")
                                  .arg(piece.left(40)));
    return value;
}

const QString kStripChars = QStringLiteral("\n[];");

}  // namespace

ReplyValue process_strip(const std::optional<QString> &raw)
{
    return stripEnds(required(raw, "strip"), kStripChars);
}

ReplyValue process_array(const std::optional<QString> &raw)
{
    const QString body = stripEnds(required(raw, "array"), kStripChars);
    ReplyValue::List list;
    // "[1;2;]" is "1;2" by now and gives two numbers. An empty body still splits into one empty
    // piece, so "[]" throws instead of giving an empty list.
    for (const QString &piece : body.split(QLatin1Char(';')))
        list.append(readNumber(piece));
    return list;
}

ReplyValue process_matrix(const std::optional<QString> &raw)
{
    const QString body = stripEnds(required(raw, "matrix"), kStripChars);
    ReplyValue::Table table;
    // Rows of other lengths are accepted here: "[1,2,3]" becomes one row of three, though
    // re_matrix() does not match it.
    for (const QString &row : body.split(QLatin1Char(';'))) {
        ReplyValue::List values;
        for (const QString &piece : row.split(QLatin1Char(',')))
            values.append(readNumber(piece));
        table.append(values);
    }
    return table;
}

ReplyValue process_number(const std::optional<QString> &raw)
{
    return readNumber(required(raw, "number"));
}

ReplyValue process_none(const std::optional<QString> &raw)
{
    return ReplyValue::fromRaw(raw);
}

ReplyValue process_auto(const std::optional<QString> &raw)
{
    if (!raw)
        return ReplyValue();
    const QString &text = *raw;
    if (re_matrix().match(text).hasMatch())
        return process_matrix(raw);
    if (re_array().match(text).hasMatch())
        return process_array(raw);
    if (re_number().match(text).hasMatch())
        return readNumber(text);
    // Lines "a" and "b", each ended by a newline, become a list of two; a single line becomes
    // plain text without its newline. Text with no newline is returned untouched, brackets
    // included.
    if (text.contains(QLatin1Char('\n'))) {
        const QStringList pieces = stripEnds(text, kStripChars).split(QLatin1Char('\n'));
        if (pieces.size() == 1)
            return pieces.first();
        return pieces;
    }
    return text;
}

const QMap<QString, Formatter> &formatters()
{
    static const QMap<QString, Formatter> table{
        {QStringLiteral("strip"), process_strip},
        {QStringLiteral("array"), process_array},
        {QStringLiteral("matrix"), process_matrix},
        {QStringLiteral("number"), process_number},
        {QStringLiteral("none"), process_none},
        {QStringLiteral("auto"), process_auto},
    };
    return table;
}

}  // namespace vantrel
