// The short commands of mireth-cli: the instrument search ("devices"), the
// riser lookup ("riser") and the list of stored profiles ("profiles"). Each
// takes the command's arguments and returns the exit status.
#pragma once

#include <QStringList>

namespace InfoCommands {

extern const char kDevicesHelp[];
extern const char kRiserHelp[];
extern const char kProfilesHelp[];

int devices(const QStringList &arguments);
int riser(const QStringList &arguments);
int profiles(const QStringList &arguments);

}  // namespace InfoCommands
