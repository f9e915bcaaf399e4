/*
 * Sets up one logging category on first use; its threshold is fixed then, so a later change of LOG
 * has no effect on the running process.
 */
#include "vantrel/Log.h"

namespace vantrel {

static QtMsgType levelFromEnvironment()
{
    const QString level = qEnvironmentVariable("LOG").toLower();
    if (level == QLatin1String("debug"))
        return QtDebugMsg;
    if (level == QLatin1String("info"))
        return QtInfoMsg;
    if (level == QLatin1String("error"))
        return QtCriticalMsg;
    return QtWarningMsg;
}

const QLoggingCategory &lcVantrel()
{
    static const QLoggingCategory category("Vantrel", levelFromEnvironment());
    return category;
}

}  // namespace vantrel
