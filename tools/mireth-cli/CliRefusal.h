// How a command refuses what it was given, before anything is sent to an
// instrument: the problem on standard error, exit status 2.
#pragma once

#include <QString>
#include <QStringList>

namespace CliRefusal {

// The problem, then the command's usage text.
int usageError(const QString &problem, const char *help);

// Each line that is not empty.
int rejected(const QStringList &lines);

}  // namespace CliRefusal
