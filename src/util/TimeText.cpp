/*
 * Converts between seconds and short readable texts, and between date-times and ISO 8601 stamps.
 * Both duration writers reject negative and non-finite input with a placeholder, then split the
 * rounded total through wholeParts(), so they agree on carries such as 59.6 s becoming a full
 * minute. The functions share no mutable state.
 */
#include "util/TimeText.h"

#include "util/SettingsRecord.h"

#include <cmath>

namespace TimeText {

namespace {

constexpr double kMinute = 60.0;
constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
// Beyond this a duration is no longer counted exactly in whole seconds.
constexpr double kLongest = 1.0e15;

struct Parts
{
    long long days, hours, minutes, seconds;
};

// Whole days, hours, minutes and seconds of a finite, non-negative duration.
Parts wholeParts(double seconds)
{
    // The cap comes before the rounding, so llround() cannot overflow. 93784 s gives 1 day with
    // 7384 s left, then 2 hours with 184 s left, then 3 minutes and 4 seconds.
    long long rest = std::llround(std::min(seconds, kLongest));
    const long long days = rest / 86400;
    rest %= 86400;
    const long long hours = rest / 3600;
    rest %= 3600;
    return Parts{days, hours, rest / 60, rest % 60};
}

}  // namespace

std::optional<double> parseDuration(const QString &text)
{
    const QString trimmed = text.trimmed();
    // One character for the number and one for the unit is the shortest valid text.
    if (trimmed.size() < 2)
        return std::nullopt;
    double unit = 0.0;
    // Units are case-sensitive. A character outside Latin-1 converts to 0 here and ends in the
    // default branch.
    switch (trimmed.back().toLatin1()) {
    case 's':
        unit = 1.0;
        break;
    case 'm':
        unit = kMinute;
        break;
    case 'h':
        unit = kHour;
        break;
    case 'd':
        unit = kDay;
        break;
    default:
        return std::nullopt;
    }
    const QString number = trimmed.left(trimmed.size() - 1);
    // Digits first: no sign, no spaces before the unit, no "inf" or "nan".
    if (number.isEmpty() || !(number.front().isDigit() || number.front() == QLatin1Char('.'))
        || number.back().isSpace())
        return std::nullopt;
    const std::optional<double> value = SettingsText::readDecimal(number);
    // The limit applies to the product, so a large number of days is refused even where the number
    // alone would fit: "2.5h" gives 9000, while a product that overflows to infinity is above
    // kLongest and gives nullopt.
    if (!value || !std::isfinite(*value) || *value < 0.0 || *value * unit > kLongest)
        return std::nullopt;
    return *value * unit;
}

QString durationText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        return QStringLiteral("-");
    if (seconds < kMinute) {
        // Tenths below ten seconds, where they still mean something.
        const double shown = seconds < 10.0 ? std::round(seconds * 10.0) / 10.0 : std::round(seconds);
        // 59.7 rounds to 60 and falls through to the whole parts, giving "1m" instead of "60s".
        if (shown < kMinute)
            return QString::number(shown, 'g', 3) + QLatin1Char('s');
    }
    const auto [days, hours, minutes, secs] = wholeParts(seconds);
    QStringList parts;
    if (days > 0)
        parts << QString::number(days) + QLatin1Char('d');
    if (hours > 0)
        parts << QString::number(hours) + QLatin1Char('h');
    if (minutes > 0)
        parts << QString::number(minutes) + QLatin1Char('m');
    if (secs > 0)
        parts << QString::number(secs) + QLatin1Char('s');
    return parts.join(QLatin1Char(' '));
}

QString clockText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        return QStringLiteral("-:--");
    const auto [days, hours, minutes, secs] = wholeParts(seconds);
    // Minutes are padded to two digits only when hours or days stand before them: 247 s gives
    // "4:07", 3909 s gives "1:05:09".
    const QString mm_ss = QStringLiteral("%1:%2").arg(minutes, hours > 0 || days > 0 ? 2 : 1, 10, QLatin1Char('0'))
                              .arg(secs, 2, 10, QLatin1Char('0'));
    if (days > 0)
        return QStringLiteral("%1d %2:%3").arg(days).arg(hours).arg(mm_ss);
    if (hours > 0)
        return QStringLiteral("%1:%2").arg(hours).arg(mm_ss);
    return mm_ss;
}

QString isoTimestamp(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is written separately from the magnitude, because an offset of minus 30 minutes has
    // an hour part of 0 that could not carry it. An offset of -12600 s gives 210 minutes, written
    // "-03:30".
    const int magnitude = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + QStringLiteral("%1%2:%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                 .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QDateTime parseIsoTimestamp(const QString &text)
{
    return QDateTime::fromString(text.trimmed(), Qt::ISODate);
}

}  // namespace TimeText
