/*
 * Fetches the platform's message for an error code and strips it down to a clause that fits inside
 * a longer sentence.
 */
#include "vantrel/SystemError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace vantrel {

int SystemError::lastCode()
{
#ifdef _WIN32
    // Read right after the failing call: later system calls may overwrite the code.
    return static_cast<int>(GetLastError());
#else
    return errno;
#endif
}

QString SystemError::text(int code)
{
#ifdef _WIN32
    wchar_t *buffer = nullptr;
    // The system allocates the buffer itself, hence the pointer's address and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString message;
    if (length > 0 && buffer)
        message = QString::fromWCharArray(buffer, static_cast<int>(length));
    LocalFree(buffer);
#else
    const QString message = QString::fromLocal8Bit(std::strerror(code));
#endif
    const QString result = clause(message);
    // A code without a text still yields something to show, such as "system error 1234".
    return result.isEmpty() ? QStringLiteral("system error %1").arg(code) : result;
}

QString SystemError::lastText()
{
    return text(lastCode());
}

QString SystemError::clause(const QString &message)
{
    QString result = message.trimmed();
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result.trimmed();
}

}  // namespace vantrel
