// JSON forms of what vantrel-cli prints: one line per result.
#pragma once

#include "vantrel/ReplyValue.h"
#include "vantrel/SerialInfo.h"

#include <QString>

namespace cli {

QString jsonNumber(double value);             // shortest round-trip digits; null when not finite
QString jsonString(const QString &text);
QString replyJson(const vantrel::ReplyValue &value);   // {"kind": K, "value": V}
QString serialJson(const vantrel::SerialInfo &info);

}  // namespace cli
