#include "vantrel/TextForm.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vantrel {

QString textForm(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");

    // Shortest round-trip digits in scientific form: d[.ddd]e±X
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);

    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    std::string out;
    if (value == 0.0 || (exponent >= -4 && exponent < 16)) {
        const int pointPos = exponent + 1;  // digits before the decimal point
        if (value == 0.0) {
            out = "0.0";
        } else if (pointPos <= 0) {
            out = "0." + std::string(-pointPos, '0') + digits;
        } else if (pointPos >= static_cast<int>(digits.size())) {
            out = digits + std::string(pointPos - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, pointPos) + "." + digits.substr(pointPos);
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    }
    if (negative)
        out.insert(0, "-");
    return QString::fromLatin1(out.c_str());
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
