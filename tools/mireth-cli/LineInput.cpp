#include "LineInput.h"

#ifdef _WIN32
#include <QMutex>

#include <io.h>
#include <windows.h>
#else
#include <cerrno>

#include <unistd.h>
#endif

namespace {
constexpr int kChunk = 4096;
}

#ifdef _WIN32

// Shared with the reading thread, which may outlive the LineInput while it
// sits in a read that nothing can end.
struct LineInput::Reader
{
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE ready = nullptr;  // manual reset: set while bytes or the end wait
    HANDLE thread = nullptr;
    QMutex mutex;
    QByteArray bytes;
    bool ended = false;
    bool closing = false;

    ~Reader()
    {
        if (ready)
            CloseHandle(ready);
        if (thread)
            CloseHandle(thread);
    }

    static DWORD WINAPI run(void *parameter)
    {
        // The thread's own reference keeps the state alive.
        std::shared_ptr<Reader> self(*static_cast<std::shared_ptr<Reader> *>(parameter));
        delete static_cast<std::shared_ptr<Reader> *>(parameter);
        DWORD mode = 0;
        const bool console = GetConsoleMode(self->input, &mode) != 0;
        char chunk[kChunk];
        for (;;) {
            DWORD got = 0;
            SetLastError(ERROR_SUCCESS);
            const BOOL ok = ReadFile(self->input, chunk, sizeof chunk, &got, nullptr);
            const DWORD error = GetLastError();
            QMutexLocker lock(&self->mutex);
            if (self->closing)
                return 0;
            // Ctrl-C during a console read ends that read (with no bytes, or
            // as a failure), not the input.
            if (error == ERROR_OPERATION_ABORTED && (!ok || got == 0))
                continue;
            // Ctrl-Z at the start of a console line is the end of input.
            const bool end_mark = ok && console && got > 0 && chunk[0] == '\x1a';
            if (!ok || got == 0 || end_mark) {
                self->ended = true;
                SetEvent(self->ready);
                return 0;
            }
            self->bytes.append(chunk, static_cast<int>(got));
            SetEvent(self->ready);
        }
    }
};

LineInput::LineInput(int fd) : m_fd(fd) {}

LineInput::~LineInput()
{
    if (!m_reader)
        return;
    QMutexLocker lock(&m_reader->mutex);
    m_reader->closing = true;
    // Ends a read that is waiting, where the system allows it; otherwise
    // the thread ends with the process.
    CancelSynchronousIo(m_reader->thread);
}

std::intptr_t LineInput::waitHandle()
{
    if (!m_reader) {
        auto reader = std::make_shared<Reader>();
        reader->input = reinterpret_cast<HANDLE>(::_get_osfhandle(m_fd));
        reader->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (reader->input != INVALID_HANDLE_VALUE && reader->ready) {
            auto *parameter = new std::shared_ptr<Reader>(reader);
            reader->thread = CreateThread(nullptr, 0, &Reader::run, parameter, 0, nullptr);
            if (!reader->thread)
                delete parameter;
        }
        if (!reader->thread) {
            // Nothing can be read: the input counts as ended.
            reader->ended = true;
            if (reader->ready)
                SetEvent(reader->ready);
        }
        m_reader = reader;
    }
    return reinterpret_cast<std::intptr_t>(m_reader->ready);
}

bool LineInput::readAvailable()
{
    if (m_at_end)
        return false;
    if (!m_reader)
        return true;
    QMutexLocker lock(&m_reader->mutex);
    m_buffer.append(m_reader->bytes);
    m_reader->bytes.clear();
    if (m_reader->ended) {
        m_at_end = true;
        return false;
    }
    ResetEvent(m_reader->ready);
    return true;
}

#else

LineInput::LineInput(int fd) : m_fd(fd) {}

LineInput::~LineInput() = default;

std::intptr_t LineInput::waitHandle()
{
    return m_fd;
}

bool LineInput::readAvailable()
{
    if (m_at_end)
        return false;
    char chunk[kChunk];
    ssize_t n;
    do {
        n = ::read(m_fd, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n <= 0) {
        // End of input, or an input that cannot be read: nobody can answer.
        m_at_end = true;
        return false;
    }
    m_buffer.append(chunk, static_cast<int>(n));
    return true;
}

#endif

bool LineInput::takeLine()
{
    const int end = m_buffer.indexOf('\n');
    if (end >= 0) {
        m_buffer.remove(0, end + 1);
        return true;
    }
    // A last line without its line end still counts once the input has ended.
    if (m_at_end && !m_buffer.isEmpty()) {
        m_buffer.clear();
        return true;
    }
    return false;
}
