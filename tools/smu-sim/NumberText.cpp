/*
 * Converts between numbers and the protocol's byte strings, matching a pattern before converting
 * and leaving the output untouched on refusal.
 */
#include "NumberText.h"

#include <QRegularExpression>

#include <cmath>

namespace smusim {

QByteArray NumberText::formatReal(double value, int significant_digits)
{
    // Negative zero compares equal to 0.0, so it prints as "0" and not "-0".
    if (!std::isfinite(value) || value == 0.0)
        return QByteArrayLiteral("0");
    // QByteArray::number ignores the process locale, unlike printf.
    QByteArray text = QByteArray::number(value, 'g', significant_digits);
    const int e = text.indexOf('e');
    // Only the plus goes: 1e+10 becomes "1e10", while "1.2e-05" keeps its minus.
    if (e >= 0 && e + 1 < text.size() && text.at(e + 1) == '+')
        text.remove(e + 1, 1);
    return text;
}

bool NumberText::parseDecimal(const QByteArray& text, double* value)
{
    static const QRegularExpression form(
        QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString s = QString::fromLatin1(text);
    if (!form.match(s).hasMatch())
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok); // C locale whatever the process locale
    // "1e999" passes the pattern but does not fit a double.
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool NumberText::parseInteger(const QByteArray& text, int* value)
{
    // Nine digits at most, so toInt() cannot overflow a 32-bit int.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!form.match(QString::fromLatin1(text)).hasMatch())
        return false;
    *value = text.toInt();
    return true;
}

} // namespace smusim
