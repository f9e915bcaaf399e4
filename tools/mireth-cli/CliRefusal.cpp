/*
 * Writes refusals and changed settings through the shared console, so they stay clear of the
 * progress line, and returns the rejected status for the caller to pass on as its own.
 */
#include "CliRefusal.h"

#include "Console.h"
#include "ExitCode.h"

#include <cstdio>

int CliRefusal::usageError(const QString &problem, const char *help)
{
    Console::instance().error(problem);
    std::fputs(help, stderr);
    return ExitCode::kRejected;
}

int CliRefusal::rejected(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (!line.isEmpty())
            Console::instance().error(line);
    }
    return ExitCode::kRejected;
}

void CliRefusal::sayChanges(const QStringList &changes)
{
    for (const QString &change : changes)
        Console::instance().error(QStringLiteral("Setting changed: ") + change);
}
