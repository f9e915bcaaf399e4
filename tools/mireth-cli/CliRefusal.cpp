#include "CliRefusal.h"

#include "CliArguments.h"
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

std::optional<int> CliRefusal::handleUsage(const CliArguments &args, const char *help, std::optional<int> positional)
{
    if (args.help()) {
        std::fputs(help, stdout);
        return ExitCode::kCompleted;
    }
    QString problem = args.error();
    if (problem.isEmpty() && positional && args.positional().size() != *positional)
        problem = *positional == 0 ? QStringLiteral("Unexpected argument %1.").arg(args.positional().value(0))
                                   : QStringLiteral("Expected %1 argument(s).").arg(*positional);
    if (problem.isEmpty())
        return std::nullopt;
    return usageError(problem, help);
}

void CliRefusal::sayChanges(const QStringList &changes)
{
    for (const QString &change : changes)
        Console::instance().error(QStringLiteral("Setting changed: ") + change);
}
