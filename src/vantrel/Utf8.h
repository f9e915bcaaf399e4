// Strict UTF-8 decoding of reply bytes: a reply that is not UTF-8 is a
// failure, never silently mangled text.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantrel {

// Absent when the bytes are not valid, complete UTF-8.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

}  // namespace vantrel
