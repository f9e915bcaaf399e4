#include "util/Identity.h"

#include <QCoreApplication>

const Version APP_VERSION = *Version::parse(QLatin1String(APP_VERSION_TEXT));

void applyIdentity(QCoreApplication &app)
{
    app.setOrganizationName(QLatin1String(ORGANISATION_NAME));
    app.setOrganizationDomain(QLatin1String(ORGANISATION_DOMAIN));
    app.setApplicationName(QLatin1String(APPLICATION_NAME));
}
