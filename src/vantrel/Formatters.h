// Formatters turn a raw reply into a ReplyValue. The table is shared by every
// handle; the "auto" rule recognises the instrument's bracketed lists and
// tables, bare numbers and line lists.
#pragma once

#include "vantrel/ReplyValue.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>

namespace vantrel {

using Formatter = std::function<ReplyValue(const std::optional<QString> &raw)>;

// Each fails with ConversionError on an absent reply or a piece that is not a number.
ReplyValue process_strip(const std::optional<QString> &raw);
ReplyValue process_array(const std::optional<QString> &raw);
ReplyValue process_matrix(const std::optional<QString> &raw);
ReplyValue process_number(const std::optional<QString> &raw);
// An absent reply stays absent; a number pattern that does not read as a
// double (e.g. "1e-3.5") fails with ConversionError.
ReplyValue process_auto(const std::optional<QString> &raw);
ReplyValue process_none(const std::optional<QString> &raw);

// "strip", "array", "matrix", "number", "none", "auto".
const QMap<QString, Formatter> &formatters();

// Patterns of the "auto" rule; each must match the entire reply.
extern const QString number_regex;
const QRegularExpression &re_number();
const QRegularExpression &re_array();
const QRegularExpression &re_matrix();

}  // namespace vantrel
