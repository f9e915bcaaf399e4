/*
 * Formats a run's position and remaining time from the arguments alone, with no shared state, so
 * calls can come in any order.
 */
#include "util/ProgressText.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr double kLongestShown = 1.0e9;  // seconds; beyond any run
}  // namespace

namespace ProgressText {

QString pixelText(int pixel_index, int pixel_count, int pixel)
{
    QString text = QStringLiteral("Pixel %1 of %2").arg(pixel_index).arg(pixel_count);
    if (pixel != pixel_index)
        text += QStringLiteral(" (pixel %1)").arg(pixel);
    return text;
}

QString timeLeftText(double seconds)
{
    // The negated comparison also catches NaN, which would pass a plain seconds < 0.0 test.
    if (!(seconds >= 0.0) || !std::isfinite(seconds))
        return QStringLiteral("-:-- left");
    // Capping first keeps llround in range; rounding before the split lets 59.6 carry to 1:00
    // instead of showing 0:60.
    const long long whole = std::llround(std::min(seconds, kLongestShown));
    const long long hours = whole / kSecondsPerHour;
    // 3723 leaves 123 past the hour, so 2 minutes.
    const long long minutes = whole % kSecondsPerHour / kSecondsPerMinute;
    const long long rest = whole % kSecondsPerMinute;
    const QChar zero = QLatin1Char('0');
    if (hours > 0)
        return QStringLiteral("%1:%2:%3 left").arg(hours).arg(minutes, 2, 10, zero).arg(rest, 2, 10, zero);
    return QStringLiteral("%1:%2 left").arg(minutes).arg(rest, 2, 10, zero);
}

}  // namespace ProgressText
