// The text forms of values as the instrument, the profiles, the settings file
// and the data files all write them: one definition, so that a value written
// anywhere reads back the same everywhere.
#pragma once

#include <QByteArray>
#include <QString>

namespace vantrel {

// Shortest digits that read back to the same double; positional for zero and
// for magnitudes in [1e-4, 1e16) with ".0" on integral values ("2.0", "0.1"),
// otherwise scientific with a signed, at least two-digit exponent ("1e-05").
QString textForm(double value);
// The same text appended to `out`, without a string of its own: for the
// data files' many values.
void appendTextForm(QByteArray &out, double value);
QString textForm(bool value);   // "True" / "False"
QString textForm(int value);
QString textForm(long long value);
QString textForm(const char *) = delete;  // a literal must not become a bool

}  // namespace vantrel
