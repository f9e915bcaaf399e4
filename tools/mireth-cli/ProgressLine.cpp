/*
 * Guards a RunProgress and its clock with one mutex, so that one thread can report events while
 * another asks for the line. Each event is passed on with the seconds since start().
 */
#include "ProgressLine.h"

#include "util/ProgressText.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBarWidth = 20;
constexpr double kNanosecondsPerSecond = 1.0e9;
}  // namespace

ProgressLine::ProgressLine(const RunProgress &plan) : m_progress(plan) {}

void ProgressLine::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock.start();
}

double ProgressLine::now() const
{
    // Callers hold the mutex already. Before start() the clock is not valid, and events count as
    // happening at 0.
    return m_clock.isValid() ? m_clock.nsecsElapsed() / kNanosecondsPerSecond : 0.0;
}

void ProgressLine::pixelStarted(int pixel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pixel = pixel;
    m_progress.pixelStarted(now());
}

void ProgressLine::pointsMeasured(int points)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.pointsMeasured(points, now());
}

void ProgressLine::waitStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.waitStarted(now());
}

void ProgressLine::waitEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.waitEnded(now());
}

RunProgress ProgressLine::progress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

QString ProgressLine::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The static overload takes no lock, so it can be called with the mutex held.
    return text(m_progress, m_pixel);
}

QString ProgressLine::text(const RunProgress &progress, int pixel)
{
    const int total = progress.totalSteps();
    // Kept within 0 and the total, or the bar's count of dots could turn negative.
    const int done = std::clamp(progress.doneSteps(), 0, std::max(0, total));
    const long long scale = std::max(1, total);
    // Rounds down: 60 of 240 steps give 5 marks and 25%, 239 give 19 and 99%. With a total of 0
    // the scale is 1 and the bar stays empty.
    const int filled = static_cast<int>(done * static_cast<long long>(kBarWidth) / scale);
    const int percent = static_cast<int>(done * 100LL / scale);
    QString line = QStringLiteral("[%1%2] %3% %4")
                       .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
                       .arg(percent, 3)
                       .arg(ProgressText::timeLeftText(progress.secondsLeft()));
    // The time left first: a narrow terminal cuts the end of the line.
    if (progress.pixelIndex() > 0)
        line += QStringLiteral(", ") + ProgressText::pixelText(progress.pixelIndex(), progress.pixelCount(), pixel);
    line += QStringLiteral(", %1/%2 steps").arg(done).arg(total);
    return line;
}
