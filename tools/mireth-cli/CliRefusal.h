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

// Each setting taken otherwise than it was written, "Setting changed: ...",
// on standard error (also with --quiet).
void sayChanges(const QStringList &changes);

}  // namespace CliRefusal
