#pragma once
// Number text as the instrument's firmware prints and reads it. Kept apart
// from the application's own text forms on purpose: the simulator must not
// share a fault with the code it tests.

#include <QByteArray>

namespace smusim {

class NumberText
{
public:
    // Seven significant digits, lower-case "e" and never "e+" ("1.000012",
    // "-0.0009871", "1.2e-05"); non-finite values print as "0".
    static QByteArray formatReal(double value, int significant_digits = 7);

    // Decimal argument: optional sign, digits with optional fraction (or a
    // leading "."), optional exponent. Rejects "inf", "nan" and hex forms.
    static bool parseDecimal(const QByteArray& text, double* value);

    // Whole number argument: optional sign and digits only ("1.0" is refused).
    static bool parseInteger(const QByteArray& text, int* value);
};

} // namespace smusim
