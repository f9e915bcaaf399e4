// The run's log file "Kestova Mireth.log" in the user's temporary directory.
// Opened (and truncated) first thing at start-up; from then on every Qt log
// record of our own loggers is written to it, one record per line.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QtGlobal>

class LogFile
{
public:
    // The temporary directory: the first of TMPDIR, TEMP and TMP that names an
    // existing writable folder, else the platform's usual folder.
    static QString tempDirectory();

    // Full path of the log file in native notation; computed once per process.
    static QString path();

    // Truncates the file and routes log records to it. Returns false when the
    // file cannot be created: records then go to standard error only.
    static bool open();

    // Routes records back to Qt's default handler and closes the file.
    static void close();

    // Lowest level written for a logger: information for every logger but
    // "Vantrel", whose own category applies the level the LOG variable sets.
    static QtMsgType threshold(const QString &logger);

    // "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
    static QString levelName(QtMsgType type);

    // One record: "yyyy-MM-dd HH:mm:ss,zzz - logger - LEVEL - message". Line
    // breaks inside the message are kept: the following lines carry no prefix.
    static QByteArray formatRecord(const QDateTime &time, const QString &logger, QtMsgType type,
                                   const QString &message);

    // The logger name a Qt category stands for ("default" is Qt's own).
    static bool isOwnLogger(const char *category);
};
