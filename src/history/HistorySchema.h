// The history's tables, the same for SQLite and PostgreSQL but for the name
// of the byte type, built by numbered migrations: migration n takes a
// database from version n - 1 to version n, and the table schema_version
// holds the version reached. A program opens a newer database read-only.
#pragma once

#include <QString>
#include <QPair>
#include <QStringList>
#include <QVector>

namespace HistorySchema {

// The version this program writes.
constexpr int kVersion = 2;

enum class Dialect { SQLite, PostgreSQL };

// The statements of migration `version` (1 to kVersion), in order.
QStringList migration(int version, Dialect dialect);

// Every table of version kVersion with the columns this program uses.
QVector<QPair<QString, QStringList>> tables();

}  // namespace HistorySchema
