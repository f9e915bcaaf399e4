/*
 * Reads the environment on every call, so nothing is cached.
 */
#include "util/Defaults.h"

#include <QtGlobal>

QString updateUrl()
{
    if (qEnvironmentVariableIsSet(UPDATE_URL_VARIABLE))
        return qEnvironmentVariable(UPDATE_URL_VARIABLE);
    return QLatin1String(REMOTE_UPDATE_URL);
}
