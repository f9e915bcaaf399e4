// The instrument link's logger "Vantrel"; its level comes from the
// environment variable LOG (debug, info, warn, error; default warn).
#pragma once

#include <QLoggingCategory>

namespace vantrel {

const QLoggingCategory &lcVantrel();

}  // namespace vantrel
