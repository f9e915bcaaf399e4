// The names under which the application identifies itself to Qt, to the
// settings stores, in titles and in file names, and its version.
#pragma once

#include "util/Version.h"

class QCoreApplication;

inline constexpr char ORGANISATION_NAME[] = "Kestova";
inline constexpr char APPLICATION_NAME[] = "Mireth";
inline constexpr char DISPLAY_NAME[] = "Kestova Mireth";  // log file name, crash dialog
inline constexpr char ORGANISATION_DOMAIN[] = "kestova.example";
// The version as text, from the build (the project version in CMakeLists.txt).
extern const char APP_VERSION_TEXT[];

// The running version as a value the update check orders against a remote
// one. Defined in Identity.cpp: not for use in other static initialisers.
extern const Version APP_VERSION;

// Sets organisation name, organisation domain and application name on the
// application object; the Qt settings store and the profile folder follow them.
void applyIdentity(QCoreApplication &app);
