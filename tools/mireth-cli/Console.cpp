#include "Console.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

Console &Console::instance()
{
    static Console console;
    return console;
}

bool Console::isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

void Console::setProgressEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress_enabled = enabled;
}

bool Console::progressEnabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress_enabled;
}

void Console::setQuiet(bool quiet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quiet = quiet;
}

bool Console::quiet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quiet;
}

bool Console::data(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    // On a shared terminal the line must not land behind the progress line.
    const bool shared = m_shown_width > 0 && isTerminal(STDOUT_FILENO);
    if (shared) {
        clearProgressLocked();
        std::fflush(stderr);
    }
    const bool written = std::fwrite(bytes.constData(), 1, bytes.size(), stdout) == static_cast<size_t>(bytes.size())
                         && std::fflush(stdout) == 0;
    if (shared) {
        drawProgressLocked();
        std::fflush(stderr);
    }
    return written;
}

void Console::error(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    writeError(text);
}

void Console::information(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_quiet)
        writeError(text);
}

void Console::prompt(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    writeError(text);
}

void Console::writeError(const QString &text)
{
    clearProgressLocked();
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
    drawProgressLocked();
    std::fflush(stderr);
}

void Console::progress(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_progress_enabled)
        return;
    m_progress = line;
    drawProgressLocked();
    std::fflush(stderr);
}

void Console::finishProgress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shown_width > 0)
        std::fputc('\n', stderr);
    m_progress.clear();
    m_shown_width = 0;
    std::fflush(stderr);
}

void Console::clearProgressLocked()
{
    if (m_shown_width == 0)
        return;
    const QByteArray blank = '\r' + QByteArray(m_shown_width, ' ') + '\r';
    std::fwrite(blank.constData(), 1, blank.size(), stderr);
    m_shown_width = 0;
}

void Console::drawProgressLocked()
{
    if (!m_progress_enabled || m_progress.isEmpty())
        return;
    // A line wider than the terminal would wrap, and '\r' could not take it back.
    QString shown = m_progress;
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        shown.truncate(size.ws_col - 1);
    // Blank whatever a longer previous line left behind.
    const int tail = std::max(0, m_shown_width - shown.size());
    const QByteArray bytes = '\r' + shown.toUtf8() + QByteArray(tail, ' ') + QByteArray(tail, '\b');
    std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
    m_shown_width = shown.size();
}
