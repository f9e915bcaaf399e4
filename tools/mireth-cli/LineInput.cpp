#include "LineInput.h"

#include <cerrno>

#include <unistd.h>

namespace {
constexpr int kChunk = 4096;
}

LineInput::LineInput(int fd) : m_fd(fd) {}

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
