/*
 * Takes over Qt's message handling and writes the program's own log records to one file in the
 * temporary directory. messageHandler() sorts each message by category: Qt's own go on to the
 * handler that was there before, the others pass a level check and reach writeRecord(). The open
 * file and the previous handler are shared by the whole process; open() sets them and close()
 * gives them back.
 */
#include "gui/LogFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <mutex>

namespace {

const char *const kLogFileName = "Kestova Mireth.log";

// Guards g_file, since messages can arrive from several threads at once.
std::mutex g_mutex;
// Null before open(), after close() and when the file could not be created; records then go to
// standard error.
std::FILE *g_file = nullptr;
QtMessageHandler g_previous = nullptr;

// QtMsgType values are not in order of severity.
int rank(QtMsgType type)
{
    // QtInfoMsg has the value 4 and QtFatalMsg 3, so comparing the raw values would place
    // information above a fatal error.
    switch (type) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 4;
    }
    // An unknown type counts as a warning, as it does in levelName().
    return 2;
}

bool usableDirectory(const QString &dir)
{
    // An environment variable that is not set arrives here as an empty string.
    if (dir.isEmpty())
        return false;
    const QFileInfo info(dir);
    return info.isDir() && info.isWritable();
}

void writeRecord(QtMsgType type, const char *category, const QString &message)
{
    // Formatted before the lock is taken, so other threads wait only for the write itself.
    const QByteArray record =
        LogFile::formatRecord(QDateTime::currentDateTime(), QString::fromUtf8(category), type, message);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file) {
        std::fwrite(record.constData(), 1, size_t(record.size()), g_file);
        // Flushed after each record, so that those already written survive a crash of the program.
        std::fflush(g_file);
    } else {
        std::fwrite(record.constData(), 1, size_t(record.size()), stderr);
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt may pass a null category, which could not be compared as a name.
    const char *category = context.category ? context.category : "default";
    if (!LogFile::isOwnLogger(category)) {
        // Qt's own messages keep going to standard error; a fatal one also
        // reaches the log, since the process ends right after it.
        if (type == QtFatalMsg)
            writeRecord(type, category, message);
        if (g_previous)
            g_previous(type, context, message);
        return;
    }
    // Records below the logger's level are dropped altogether; they do not go to the previous
    // handler either.
    if (rank(type) < rank(LogFile::threshold(QString::fromUtf8(category))))
        return;
    writeRecord(type, category, message);
}

std::FILE *openForWriting(const QString &path)
{
#ifdef Q_OS_WIN
    // The wide call takes file names that the local code page cannot express.
    return _wfopen(reinterpret_cast<const wchar_t *>(path.utf16()), L"w");
#else
    return std::fopen(QFile::encodeName(path).constData(), "w");
#endif
}

}  // namespace

QString LogFile::tempDirectory()
{
    for (const char *name : {"TMPDIR", "TEMP", "TMP"}) {
        const QString dir = qEnvironmentVariable(name);
        if (usableDirectory(dir))
            return QDir(dir).absolutePath();
    }
#ifdef Q_OS_WIN
    const QStringList fallbacks = {QDir::tempPath(), QStringLiteral("C:/TEMP"), QStringLiteral("C:/TMP")};
#else
    const QStringList fallbacks = {QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/usr/tmp")};
#endif
    for (const QString &dir : fallbacks) {
        if (usableDirectory(dir))
            return QDir(dir).absolutePath();
    }
    // Used without a check, so opening the log there may still fail; open() handles that.
    return QDir::currentPath();
}

QString LogFile::path()
{
    // Computed at the first call and then fixed, so the path shown in the crash dialog is the one
    // open() used, even if the environment changes.
    static const QString full = QDir::toNativeSeparators(QDir(tempDirectory()).filePath(QLatin1String(kLogFileName)));
    return full;
}

bool LogFile::open()
{
    std::FILE *file = openForWriting(QDir::fromNativeSeparators(path()));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A second open() closes the earlier file rather than leaking it.
        if (g_file)
            std::fclose(g_file);
        g_file = file;
    }
    QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    // After a repeated open() the previous handler is messageHandler() itself; storing it would
    // send Qt's messages round in an endless recursion.
    if (previous != messageHandler)
        g_previous = previous;
    if (!file) {
        std::fprintf(stderr, "Cannot create the log file %s; logging to standard error.\n",
                     qUtf8Printable(path()));
        return false;
    }
    return true;
}

void LogFile::close()
{
    // The handler goes first, so that new messages no longer come here; a write in progress holds
    // the lock, and closing the file waits for it.
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file)
        std::fclose(g_file);
    g_file = nullptr;
}

QtMsgType LogFile::threshold(const QString &logger)
{
    // The instrument link's category already holds the level LOG chose; what
    // it lets through is written, debug records included.
    if (logger == QLatin1String("Vantrel"))
        return QtDebugMsg;
    return QtInfoMsg;
}

// The names sit one step off Qt's: QtCriticalMsg is written as "ERROR" and only QtFatalMsg as
// "CRITICAL".
QString LogFile::levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("DEBUG");
    case QtInfoMsg: return QStringLiteral("INFO");
    case QtWarningMsg: return QStringLiteral("WARNING");
    case QtCriticalMsg: return QStringLiteral("ERROR");
    case QtFatalMsg: return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("WARNING");
}

QByteArray LogFile::formatRecord(const QDateTime &time, const QString &logger, QtMsgType type,
                                 const QString &message)
{
    const QString line = time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QLatin1String(" - ") + logger
                         + QLatin1String(" - ") + levelName(type) + QLatin1String(" - ") + message
                         + QLatin1Char('\n');
    return line.toUtf8();
}

bool LogFile::isOwnLogger(const char *category)
{
    const QByteArray name(category);
    // The dot matters: "qt.qpa" belongs to Qt, while a name such as "qtools" counts as our own.
    return name != "default" && !name.startsWith("qt.") && name != "qt";
}
