// Lines typed (or piped) on standard input: the answers to the
// manual-switching prompts. Lines typed ahead are kept for the prompts that
// follow. POSIX: read without blocking once poll says there is something.
// Windows, where a console or a pipe cannot be polled: a thread of its own,
// started at the first prompt, reads and hands the bytes over.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

class LineInput
{
public:
    explicit LineInput(int fd = 0);
    ~LineInput();
    LineInput(const LineInput &) = delete;
    LineInput &operator=(const LineInput &) = delete;

    // Ready when there is something to read or the input has ended: the
    // descriptor (POSIX), an event's handle (Windows).
    std::intptr_t waitHandle();
    // Reads what is available now; false once the input has ended or fails.
    bool readAvailable();
    // Takes one whole line if there is one.
    bool takeLine();
    bool atEnd() const { return m_at_end; }

private:
    int m_fd;
    bool m_at_end = false;
    QByteArray m_buffer;
#ifdef _WIN32
    struct Reader;
    std::shared_ptr<Reader> m_reader;
#endif
};
