// Texts of times and durations for people: the durations a user types
// ("90s", "10m", "2.5h", "1d"), durations and clock readings in messages and
// status lines, and ISO 8601 time stamps in local time with the offset from
// UTC. Used by the campaign engine, mireth-cli and the campaign window.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace TimeText {

// A number with a unit, s, m, h or d ("90s", "2.5h"), in seconds; nullopt
// for anything else (no unit, a negative or non-finite number).
std::optional<double> parseDuration(const QString &text);

// "0.5s", "45s", "1m 30s", "2h 5m", "3d 4h 10m 5s": whole seconds from a
// minute on, parts that are zero left out.
QString durationText(double seconds);

// "4:07", "1:05:09", "3d 1:05:09"; "-:--" for a negative or non-finite time.
QString clockText(double seconds);

// "2024-05-01T03:12:45+02:00": local time with its offset from UTC.
QString isoTimestamp(const QDateTime &time);
// Reads isoTimestamp's form (and any ISO 8601 date-time); invalid when not one.
QDateTime parseIsoTimestamp(const QString &text);

}  // namespace TimeText
