// Lines typed (or piped) on standard input, read without blocking when poll
// says there is something: the answers to the manual-switching prompts.
// Lines typed ahead are kept for the prompts that follow.
#pragma once

#include <QByteArray>

class LineInput
{
public:
    explicit LineInput(int fd = 0);

    int fd() const { return m_fd; }
    // Reads what is available now; false once the input has ended or fails.
    bool readAvailable();
    // Takes one whole line if there is one.
    bool takeLine();
    bool atEnd() const { return m_at_end; }

private:
    int m_fd;
    bool m_at_end = false;
    QByteArray m_buffer;
};
