/*
 * Writes doubles as the shortest digits that round-trip, then lays those digits out in positional
 * or scientific form. The string version wraps the appending one, so both give identical text.
 */
#include "vantrel/TextForm.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vantrel {

void appendTextForm(QByteArray &out, double value)
{
    // Any NaN gives "nan", whatever its sign bit.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }

    // Shortest round-trip digits in scientific form: d[.ddd]e±X
    char buf[64];
    // Without a precision to_chars picks the shortest round-trip digits; one byte is held back for
    // the terminator that atoi needs.
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
    *res.ptr = '\0';  // for the exponent's reading
    const char *begin = buf;
    const bool negative = *begin == '-';
    if (negative)
        ++begin;
    const char *e = std::find(begin, static_cast<const char *>(res.ptr), 'e');
    const int exponent = std::atoi(e + 1);
    char digits[32];
    int count = 0;
    // Drops the point and keeps the bare digits: 1.25e+01 leaves "125" with exponent 1.
    for (const char *c = begin; c < e; ++c) {
        if (*c != '.')
            digits[count++] = *c;
    }

    // Taken from the sign character, so negative zero comes out as "-0.0".
    if (negative)
        out += '-';
    if (value == 0.0 || (exponent >= -4 && exponent < 16)) {
        // 0.001 has point -2 and gives "0." "00" "1"; 1500 has digits "15" and point 4 and gives
        // "15" "00" ".0"; 12.5 has point 2 and splits into "12" and "5".
        const int point = exponent + 1;  // digits before the decimal point
        if (value == 0.0) {
            out += "0.0";
        } else if (point <= 0) {
            out += "0.";
            out.append(-point, '0');
            out.append(digits, count);
        } else if (point >= count) {
            out.append(digits, count);
            out.append(point - count, '0');
            out += ".0";
        } else {
            out.append(digits, point);
            out += '.';
            out.append(digits + point, count - point);
        }
    } else {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, count - 1);
        }
        char exp[16];
        // 1.5e-7 ends in "e-07".
        const int length = std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out.append(exp, length);
    }
}

QString textForm(double value)
{
    QByteArray text;
    appendTextForm(text, value);
    return QString::fromLatin1(text);
}

QString textForm(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString textForm(int value)
{
    return QString::number(value);
}

QString textForm(long long value)
{
    return QString::number(value);
}

}  // namespace vantrel
