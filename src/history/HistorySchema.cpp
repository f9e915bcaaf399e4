/*
 * Holds the SQL that builds the history database version by version, and the list of columns that
 * results. migration() gives the statements that lead from the version before to the one asked
 * for, so they have to be run in ascending order, and each list in its own order. The last
 * statement of each list records the version reached. Nothing is executed here. tables() describes
 * the state after the newest version and has to change together with the migrations.
 */
#include "history/HistorySchema.h"

namespace HistorySchema {

namespace {

// Version 1: runs with their points, figures, files and settings.
QStringList firstTables(const QString &bytes)
{
    // The %1 marks take the byte type of the dialect. Rows are keyed by run_id and position, not
    // by pixel, so one pixel may appear several times in a run. No table refers to another by a
    // foreign key: the database does not remove the points, figures, files or settings of a run
    // when its row in runs goes. The version row is inserted last, once the tables stand.
    return {
        QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
        // Narrow on purpose: the window lists and filters this table alone.
        QStringLiteral("CREATE TABLE runs ("
                       " run_id TEXT PRIMARY KEY,"
                       " started_ms BIGINT, started_offset INTEGER,"
                       " ended_ms BIGINT, ended_offset INTEGER,"
                       " state TEXT NOT NULL,"
                       " address TEXT NOT NULL,"
                       " serial_board INTEGER, serial_week INTEGER, serial_year INTEGER,"
                       " serial_model INTEGER, serial_product INTEGER,"
                       " riser_id INTEGER,"
                       " device_label TEXT NOT NULL,"
                       " label_folded TEXT NOT NULL,"
                       " pixel_count INTEGER NOT NULL,"
                       " pixel_area DOUBLE PRECISION NOT NULL,"
                       " irradiance DOUBLE PRECISION NOT NULL,"
                       " unsent INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX runs_started ON runs (started_ms)"),
        QStringLiteral("CREATE TABLE run_settings (run_id TEXT PRIMARY KEY, settings TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE pixels ("
                       " run_id TEXT NOT NULL, position INTEGER NOT NULL, pixel INTEGER NOT NULL,"
                       " points INTEGER NOT NULL,"
                       " voltage %1 NOT NULL, primary_current %1 NOT NULL, secondary_current %1,"
                       " PRIMARY KEY (run_id, position))")
            .arg(bytes),
        QStringLiteral("CREATE TABLE figures ("
                       " run_id TEXT NOT NULL, position INTEGER NOT NULL, pixel INTEGER NOT NULL,"
                       " sweep TEXT NOT NULL,"
                       " isc DOUBLE PRECISION, voc DOUBLE PRECISION, pmax DOUBLE PRECISION,"
                       " vmpp DOUBLE PRECISION, impp DOUBLE PRECISION, fill_factor DOUBLE PRECISION,"
                       " rs DOUBLE PRECISION, rsh DOUBLE PRECISION, jsc DOUBLE PRECISION,"
                       " efficiency DOUBLE PRECISION,"
                       " PRIMARY KEY (run_id, position))"),
        QStringLiteral("CREATE TABLE files ("
                       " run_id TEXT NOT NULL, position INTEGER NOT NULL, kind TEXT NOT NULL,"
                       " pixel INTEGER NOT NULL, path TEXT NOT NULL, content %1,"
                       " PRIMARY KEY (run_id, position))")
            .arg(bytes),
        QStringLiteral("CREATE INDEX files_path ON files (path)"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
    };
}

// Version 2: campaign rounds; the best efficiency kept with the run, so that
// the table of runs needs no figures; a digest of the points, so that the
// same measurement is found again whatever its files are called; and the
// window's list read from one index, newest first, without the table: the
// runs' rows lie scattered among the points of a large history.
QStringList campaignsAndBestEfficiency()
{
    // Columns are added before the indexes and the update that use them. MAX passes over NULL, so
    // efficiencies of 18.2, NULL and 19.1 give 19.1, and a run without figures keeps NULL. Runs
    // recorded earlier get no points_digest from these statements. runs_listing also starts with
    // started_ms, so it takes over from the dropped runs_started. The final UPDATE needs no WHERE,
    // as version 1 inserted a single row.
    return {
        QStringLiteral("ALTER TABLE runs ADD COLUMN points_digest TEXT"),
        QStringLiteral("CREATE INDEX runs_points_digest ON runs (points_digest)"),
        QStringLiteral("ALTER TABLE runs ADD COLUMN campaign TEXT"),
        QStringLiteral("ALTER TABLE runs ADD COLUMN campaign_round INTEGER"),
        QStringLiteral("ALTER TABLE runs ADD COLUMN best_efficiency DOUBLE PRECISION"),
        QStringLiteral("UPDATE runs SET best_efficiency ="
                       " (SELECT MAX(efficiency) FROM figures WHERE figures.run_id = runs.run_id)"),
        QStringLiteral("CREATE INDEX runs_campaign ON runs (campaign)"),
        QStringLiteral("DROP INDEX runs_started"),
        QStringLiteral("CREATE INDEX runs_listing ON runs (started_ms, run_id, label_folded, address, campaign,"
                       " state, device_label, pixel_count, best_efficiency, ended_ms, started_offset, ended_offset,"
                       " unsent)"),
        QStringLiteral("UPDATE schema_version SET version = 2"),
    };
}

}  // namespace

QStringList migration(int version, Dialect dialect)
{
    // Only the type for raw bytes differs between the dialects; the statements of version 2 create
    // no such column and are the same for both.
    const QString bytes = dialect == Dialect::SQLite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA");
    switch (version) {
    case 1:
        return firstTables(bytes);
    case 2:
        return campaignsAndBestEfficiency();
    // An unknown version gives an empty list, as migration(3, dialect) does now; a caller that
    // counts upwards can take it as the end. A new version needs its own case here.
    default:
        return {};
    }
}

// The names and their order match the tables as they stand after version 2, which is why the four
// columns added to runs by ALTER TABLE come at its end. A column added by a later migration has to
// be added here too.
QVector<QPair<QString, QStringList>> tables()
{
    // Splits at every single blank, so two blanks in a row would yield an empty column name. The
    // continued strings below start with a blank to keep the names on either side of the break
    // apart.
    const auto list = [](const char *columns) { return QString::fromLatin1(columns).split(QLatin1Char(' ')); };
    return {
        {QStringLiteral("schema_version"), list("version")},
        {QStringLiteral("runs"),
         list("run_id started_ms started_offset ended_ms ended_offset state address serial_board serial_week"
              " serial_year serial_model serial_product riser_id device_label label_folded pixel_count pixel_area"
              " irradiance unsent points_digest campaign campaign_round best_efficiency")},
        {QStringLiteral("run_settings"), list("run_id settings")},
        {QStringLiteral("pixels"), list("run_id position pixel points voltage primary_current secondary_current")},
        {QStringLiteral("figures"),
         list("run_id position pixel sweep isc voc pmax vmpp impp fill_factor rs rsh jsc efficiency")},
        {QStringLiteral("files"), list("run_id position kind pixel path content")},
    };
}

}  // namespace HistorySchema
