#include "ProgressLine.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBarWidth = 20;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
}  // namespace

ProgressLine::ProgressLine(int total) : m_total(total) {}

void ProgressLine::setTotal(int total)
{
    m_total = total;
}

double ProgressLine::secondsLeft(int done, double active_seconds, int remaining)
{
    if (done <= 0)
        return -1.0;
    return active_seconds / done * std::max(0, remaining);
}

QString ProgressLine::clockText(double seconds)
{
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long hours = whole / kSecondsPerHour;
    const long long minutes = whole % kSecondsPerHour / kSecondsPerMinute;
    const long long rest = whole % kSecondsPerMinute;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString ProgressLine::text(int done, int pixel, double active_seconds) const
{
    const int total = std::max(1, m_total);
    const int shown = std::clamp(done, 0, total);
    const int filled = shown * kBarWidth / total;
    const int percent = shown * 100 / total;
    const double left = secondsLeft(done, active_seconds, total - shown);
    const QString eta = left < 0 ? QStringLiteral("--:--") : clockText(left);
    // The time left first: a narrow terminal cuts the end of the line.
    return QStringLiteral("[%1%2] %3% %4 left, pixel %5, %6/%7 points")
        .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
        .arg(percent, 3)
        .arg(eta)
        .arg(pixel)
        .arg(shown)
        .arg(m_total);
}
