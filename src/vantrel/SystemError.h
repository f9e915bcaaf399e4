// The operating system's own text for an error code, as a clause without a
// closing full stop: Windows ends its texts with one (and a line break),
// POSIX does not, and our messages add their own. Used by the native serial
// port and socket, and wherever else a system error is told to the user.
#pragma once

#include <QString>

namespace vantrel {

class SystemError
{
public:
    // The code of the calling thread's last failed system call
    // (GetLastError on Windows, errno elsewhere).
    static int lastCode();
    // The system's text for `code`, as a clause.
    static QString text(int code);
    // text(lastCode()).
    static QString lastText();
    // `message` trimmed, without the full stops it ends in.
    static QString clause(const QString &message);
};

}  // namespace vantrel
