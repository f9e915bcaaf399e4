/*
 * Chooses an SI prefix from the larger end of a visible range, and divides each tick by the scale
 * only when its label is made, so tick placement stays in real units.
 */
#include "views/PrefixedAxisTicker.h"

#include <algorithm>
#include <cmath>

namespace {
// Powers of a thousand from 10^-24 to 10^24.
const char16_t *const kPrefixes[] = {u"y", u"z", u"a", u"f", u"p", u"n", u"\u03bc", u"m", u"",
                                     u"k", u"M", u"G", u"T", u"P", u"E", u"Z", u"Y"};
constexpr int kUnitIndex = 8;
constexpr int kLastIndex = 16;
}  // namespace

PrefixedAxisTicker::Prefix PrefixedAxisTicker::prefixFor(const QCPRange &range)
{
    const double reach = std::max(std::abs(range.lower), std::abs(range.upper));
    // An empty or infinite range gets no prefix and a scale of 1, since its logarithm would be
    // useless.
    if (!std::isfinite(reach) || reach == 0.0)
        return {};
    // Rounding down keeps the larger end at 1 or more in the prefixed unit: 2.5e-4 gives -3.6 / 3
    // = -1.2, hence -2, index 6 and a scale of 1e-6. Beyond the table's ends the outermost prefix
    // is used.
    const int thousands = static_cast<int>(std::floor(std::log10(reach) / 3.0));
    const int index = std::clamp(kUnitIndex + thousands, 0, kLastIndex);
    Prefix prefix;
    prefix.symbol = QString::fromUtf16(kPrefixes[index]);
    prefix.scale = std::pow(10.0, 3 * (index - kUnitIndex));
    return prefix;
}

QString PrefixedAxisTicker::getTickLabel(double tick, const QLocale &locale, QChar formatChar,
                                         int precision)
{
    return QCPAxisTicker::getTickLabel(tick / m_scale, locale, formatChar, precision);
}
