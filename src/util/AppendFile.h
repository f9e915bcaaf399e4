// A text file that only ever grows, written one line at a time: each line
// reaches the operating system in a single write as soon as it is made, so
// that a crash of the program loses at most the line being written, and is
// forced to disk by the policy chosen (every line, or at most once per
// interval and when closed), so that a power cut loses at most that much. A
// write that fails part way is taken back, so the file never ends in half a
// line of its own making. Windows and POSIX calls side by side. Used by the
// campaign files.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

class AppendFile
{
public:
    enum class Sync {
        EveryLine,  // rare lines that must survive a power cut at once
        Interval,   // frequent lines: at most once per kSyncInterval, and on close
    };
    static constexpr std::chrono::milliseconds kSyncInterval{1000};

    explicit AppendFile(const QString &path, Sync sync = Sync::EveryLine);
    ~AppendFile();  // closes
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Opens for appending, creating the file when absent. False, with
    // errorString(), when it cannot.
    bool open();
    bool isOpen() const;
    QString path() const { return m_path; }
    // Bytes in the file.
    qint64 size() const { return m_size; }

    // Appends `line` and CR LF. False, with errorString(), when it could
    // not be written whole; the file is then cut back to where it was.
    bool writeLine(const QByteArray &line);
    // Forces what was written to disk now.
    bool sync();
    // Syncs (as its policy says) and closes.
    void close();

    QString errorString() const { return m_error; }

    // Cuts a file that does not end with a line end back to its last
    // complete line (to nothing when it has none). Returns the bytes cut,
    // 0 when it ended cleanly or does not exist, -1 when it cannot be cut.
    static qint64 cutTornLine(const QString &path, QString *error = nullptr);

private:
    bool writeAll(const char *data, qint64 length);
    bool truncateTo(qint64 size);
    bool syncHandle();
    void fail(const QString &what);

    QString m_path;
    Sync m_policy;
#ifdef _WIN32
    void *m_handle = nullptr;  // HANDLE
#else
    int m_fd = -1;
#endif
    qint64 m_size = 0;
    bool m_dirty = false;
    std::chrono::steady_clock::time_point m_last_sync;
    QString m_error;
};
