// The journal of one measurement run: every measured point is appended to a
// text file in the profile folder while the run measures, so that a crash of
// the application or the computer loses nothing; at the next start the newest
// journal left behind is read back as the unsaved result. Written on the
// engine's thread by the main presenter and the command-line runner.
//
//   RunJournal journal(RunJournal::folder("Mireth"));
//   journal.open(record);                    // header: settings, start time
//   journal.appendLatest(pixel, points);     // after every point
//   journal.pixelDone();                     // when a pixel's sweep is over
//   journal.close();                         // the run has ended; file kept
//   journal.remove();                        // the result was saved or discarded
//
// A journal that cannot be read completely is never deleted: what can be read
// is recovered, and the file goes to the Kept folder beside the journals.
#pragma once

#include "util/DataSaver.h"
#include "util/SettingsRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QFile;
class QLockFile;

class RunJournal
{
public:
    // Longest time a point written to the journal waits to be forced to disk,
    // and the shortest time between two such forced writes within a pixel.
    static constexpr std::chrono::milliseconds kSyncInterval{1000};
    // Reading: a header must end within the first kMaxHeaderBytes; the points
    // are read no further than the run could have written, and never beyond
    // kMaxBytes. A point's line is at most kMaxLineBytes long.
    static constexpr int kMaxHeaderBytes = 1 << 20;
    static constexpr qint64 kMaxBytes = qint64(512) << 20;
    static constexpr int kMaxLineBytes = 128;
    // Pixel numbers a journal may hold: the switch board's.
    static constexpr int kFirstPixel = 1;
    static constexpr int kLastPixel = 12;

    // configFolder(software)/Journals
    static QString folder(const QString &software);
    static const char *const kFolderName;  // "Journals"
    static const char *const kExtension;   // ".journal"
    static const char *const kKeptFolderName;  // "Kept", inside the journals' folder

    explicit RunJournal(const QString &folder);
    ~RunJournal();  // closes; the file stays
    RunJournal(const RunJournal &) = delete;
    RunJournal &operator=(const RunJournal &) = delete;

    // ---- Writing (one thread at a time; the engine's thread while it runs) --

    // Creates a new journal in the folder (made when missing) and writes its
    // header to disk. False, with errorString(), when it cannot.
    bool open(const SettingsRecord &settings, const QDateTime &started = QDateTime::currentDateTime());
    bool isOpen() const;

    // A new sweep of `pixel` begins; it replaces an earlier sweep of the same
    // pixel, as the run's result does.
    void beginPixel(int pixel);
    // One point of `pixel` (begun when it is not the current one). The third
    // value is written only when the run measures the second channel. A
    // current that is no reading is marked as such on the point's line.
    void append(int pixel, double voltage, double primary_current, double secondary_current = 0.0,
                bool primary_read = true, bool secondary_read = true);
    // The newest point of a pixel's point lists as they stand just after it
    // was measured (voltage(), primaryCurrent(), secondaryCurrent(),
    // primaryRead(), secondaryRead(), hasSecondary(), size()); the first
    // point of the lists begins the pixel.
    template <class Lists>
    void appendLatest(int pixel, const Lists &points);

    // Forces what was written to disk now (the end of a pixel).
    void pixelDone();
    // Forces everything to disk and closes the file; the file stays.
    void close();
    // Closes and deletes the file. True when no file is left.
    bool remove();
    // A recovered journal that could not be read completely: it is never
    // removed, only set aside.
    bool readInPart() const { return m_read_in_part; }
    // Closes and moves the file into the Kept folder under a free name, out of
    // the way of later recoveries. Its new path; empty when it cannot be moved.
    QString setAside();

    QString path() const { return m_path; }
    // Why open failed, or the first write that failed since.
    QString errorString() const;
    // A write or a forced write failed: later points are not journaled.
    bool failed() const { return m_failed.load(); }
    // How often the file was forced to disk since open.
    int syncCount() const { return m_syncs.load(); }

    // ---- Reading -----------------------------------------------------------

    struct Contents
    {
        enum class Status {
            Ok,          // header read; the points that could be read
            NotJournal,  // not a journal of this application: left alone
            Unfinished,  // cut off inside its header: no point was written
            Unreadable,  // a journal whose header cannot be read: kept for the user
        };
        Status status = Status::NotJournal;
        QString problem;         // why Unreadable
        QDateTime started;       // the run's start, local time
        SettingsRecord settings; // the run's record, as it was measured with
        DataSaver::ResultColumns pixels;  // in measuring order, columns in file order
        int points = 0;
        int skipped_lines = 0;   // lines left out (a cut-off last line included)
        int damaged_lines = 0;   // of these, all but a last line a crash cut off
        bool cut_off = false;    // the file ends inside a line
        bool oversized = false;  // longer than its run could have written: read that far only
        qint64 byte_limit = 0;   // the most its run could have written (header included)

        // Every line is accounted for: what the file holds is what was recovered.
        bool readInFull() const { return status == Status::Ok && damaged_lines == 0 && !oversized; }
    };
    // `bytes` is read no further than the run its header describes could
    // have written.
    static Contents parse(const QByteArray &bytes);
    // A regular file only; reads no further than parse() would look.
    static Contents read(const QString &path);

    // The newest journal in the folder that no running program is writing,
    // with the file held by `journal` (remove() it once the result is saved
    // or discarded, or setAside() when it was read in part). Journals without
    // any point that can be read are set aside on the way.
    struct Recovery
    {
        std::shared_ptr<RunJournal> journal;  // empty when nothing was recovered
        Contents contents;
        int remaining = 0;        // further journals with points, kept for later
        QStringList unreadable;   // journals that cannot be read, kept as they are
        QStringList set_aside;    // journals without a point that can be read: their paths in Kept
    };
    static Recovery recover(const QString &folder);

private:
    bool lockPath(const QString &path);
    bool m_lock_unwritable = false;  // the last lock failed for another reason than being held
    void writeLine(const QByteArray &line);
    void markDirty();
    void syncNow();
    void flusherLoop();
    void fail(const QString &why);

    QString m_folder;
    QString m_path;
    std::unique_ptr<QFile> m_file;
    int m_fd = -1;  // the file's descriptor, for the flusher (QFile is not shared)
    std::unique_ptr<QLockFile> m_lock;
    int m_columns = 2;
    int m_pixel = 0;
    bool m_read_in_part = false;
    QByteArray m_line;

    mutable std::mutex m_error_mutex;
    QString m_error;
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_syncs{0};

    // The flusher forces written points to disk at most once per interval.
    std::thread m_flusher;
    std::mutex m_sync_mutex;
    std::condition_variable m_sync_wake;
    std::atomic<bool> m_dirty{false};
    std::atomic<quint64> m_written{0};  // lines written since open
    std::atomic<quint64> m_synced{0};   // of these, lines known to be on disk
    bool m_closing = false;
    std::chrono::steady_clock::time_point m_last_sync;
};

template <class Lists>
void RunJournal::appendLatest(int pixel, const Lists &points)
{
    const int n = points.size();
    if (n == 0)
        return;
    if (n == 1)
        beginPixel(pixel);
    const int last = n - 1;
    const bool secondary = points.hasSecondary();
    append(pixel, points.voltage().at(last), points.primaryCurrent().at(last),
           secondary ? points.secondaryCurrent().at(last) : 0.0, points.primaryRead().at(last),
           secondary ? points.secondaryRead().at(last) : true);
}
