#include "util/Identity.h"

#include <QCoreApplication>

// MIRETH_VERSION comes from the build, for this file alone, so that a new
// version recompiles nothing else.
const char APP_VERSION_TEXT[] = MIRETH_VERSION;
const Version APP_VERSION = *Version::parse(QLatin1String(APP_VERSION_TEXT));

void applyIdentity(QCoreApplication &app)
{
    app.setOrganizationName(QLatin1String(ORGANISATION_NAME));
    app.setOrganizationDomain(QLatin1String(ORGANISATION_DOMAIN));
    app.setApplicationName(QLatin1String(APPLICATION_NAME));
}
