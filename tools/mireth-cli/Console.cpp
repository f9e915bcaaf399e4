#include "Console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
#ifdef _WIN32
HANDLE osHandle(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

UINT g_original_output_cp = 0;

void restoreConsoleOutput()
{
    SetConsoleOutputCP(g_original_output_cp);
}
#endif
}  // namespace

Console &Console::instance()
{
    static Console console;
    return console;
}

bool Console::isTerminal(int fd)
{
#ifdef _WIN32
    // _isatty also says yes for NUL and other character devices.
    DWORD mode = 0;
    return GetConsoleMode(osHandle(fd), &mode) != 0;
#else
    return ::isatty(fd) == 1;
#endif
}

int Console::terminalWidth(int fd)
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(osHandle(fd), &info))
        return 0;
    return std::max(0, info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

void Console::prepareStandardStreams()
{
#ifdef _WIN32
    // Windows hands out no descriptor of a closed standard stream, and a
    // write to a pipe whose reader has gone fails without a signal. The
    // console shows our UTF-8 as it is meant; its own code page comes back
    // at exit, since the console outlives the process.
    if (g_original_output_cp == 0 && GetConsoleWindow() != nullptr) {
        g_original_output_cp = GetConsoleOutputCP();
        if (g_original_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
            std::atexit(restoreConsoleOutput);
    }
    // Lines end as the help says and as on Linux: a point stream or JSON
    // read by a script is the same bytes on both systems.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // Standard streams that were closed at start would be reused by the next
    // files opened, and data or prompts would go into them.
    for (int fd = kStandardInput; fd <= kStandardError; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", fd == kStandardInput ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    // A reader that goes away must not end the process with an output still
    // on: writes to it fail instead, and the run is stopped properly.
    std::signal(SIGPIPE, SIG_IGN);
#endif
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
    const bool shared = m_shown_width > 0 && isTerminal(kStandardOutput);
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
    const int width = terminalWidth(kStandardError);
    if (width > 1)
        shown.truncate(width - 1);
    // Blank whatever a longer previous line left behind.
    const int tail = std::max(0, m_shown_width - shown.size());
    const QByteArray bytes = '\r' + shown.toUtf8() + QByteArray(tail, ' ') + QByteArray(tail, '\b');
    std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
    m_shown_width = shown.size();
}
