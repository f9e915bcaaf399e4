// The run journal on its own: what it writes, how it reads back (also cut off
// or damaged), which journal a start recovers, and when it forces the file
// to disk.
#include "models/JournalRecovery.h"
#include "util/RunJournal.h"
#include "vantrel/TextForm.h"

#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <limits>
#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

struct Point
{
    int pixel;
    double v;
    double i1;
    double i2;
};
using Points = QVector<Point>;

SettingsRecord record(bool second_i, const QString &label = QStringLiteral("Device 1"))
{
    SettingsRecord r = SettingsRecord::firstRun();
    SettingsSection secondary = r.section(QStringLiteral("SECONDARY"));
    secondary.set(QStringLiteral("second_i"), second_i);
    secondary.set(QStringLiteral("secondary_smu"), second_i);
    r.setSection(QStringLiteral("SECONDARY"), secondary);
    SettingsSection saving = r.section(QStringLiteral("SAVING"));
    saving.set(QStringLiteral("device_name"), label);
    saving.set(QStringLiteral("save_directory"), QStringLiteral("/data/run 7"));
    r.setSection(QStringLiteral("SAVING"), saving);
    SettingsSection system = r.section(QStringLiteral("SYSTEM"));
    system.set(QStringLiteral("address"), QStringLiteral("127.0.0.150"));
    r.setSection(QStringLiteral("SYSTEM"), system);
    SettingsSection measurement = r.section(QStringLiteral("MEASUREMENT"));
    measurement.set(QStringLiteral("inc_v"), -0.05);
    measurement.set(QStringLiteral("settle_time"), 1e-05);
    r.setSection(QStringLiteral("MEASUREMENT"), measurement);
    return r;
}

// Every value as its text form, so that NaN compares too.
QStringList texts(const DataSaver::ResultColumns &pixels)
{
    QStringList out;
    for (const auto &p : pixels) {
        out << QStringLiteral("pixel %1").arg(p.pixel);
        for (int row = 0; row < p.columns.first().size(); ++row) {
            QStringList fields;
            for (const auto &column : p.columns)
                fields << vantrel::textForm(column.at(row));
            out << fields.join(',');
        }
    }
    return out;
}

// What the run's result holds for these points: a pixel measured again
// keeps its first place and takes the new sweep.
QStringList expectedTexts(const Points &points, bool second_i)
{
    DataSaver::ResultColumns pixels;
    int current = -1;
    int last_pixel = 0;
    for (const Point &p : points) {
        if (p.pixel != last_pixel || current < 0) {
            last_pixel = p.pixel;
            DataSaver::PixelColumns fresh;
            fresh.pixel = p.pixel;
            fresh.columns.resize(second_i ? 3 : 2);
            current = -1;
            for (int k = 0; k < pixels.size(); ++k)
                if (pixels[k].pixel == p.pixel)
                    current = k;
            if (current >= 0) {
                pixels[current] = fresh;
            } else {
                pixels << fresh;
                current = pixels.size() - 1;
            }
        }
        pixels[current].columns[0] << p.v;
        pixels[current].columns[1] << p.i1;
        if (second_i)
            pixels[current].columns[2] << p.i2;
    }
    return texts(pixels);
}

// Writes the points, beginning a new sweep wherever the pixel changes.
void writePoints(RunJournal &journal, const Points &points)
{
    int last = 0;
    for (const Point &p : points) {
        if (p.pixel != last) {
            journal.pixelDone();
            journal.beginPixel(p.pixel);
            last = p.pixel;
        }
        journal.append(p.pixel, p.v, p.i1, p.i2);
    }
}

Points sweep(int pixel, int steps, double offset = 0.0)
{
    Points out;
    for (int k = 0; k < steps; ++k)
        out << Point{pixel, 0.1 * k, -1e-3 + 1.7e-4 * k + offset, 8e-5 - 3e-7 * k};
    return out;
}

// A 64 KiB disk of its own at `disk`, to fill up; false when it cannot be
// mounted (not root).
bool mountSmallDisk(const QString &disk)
{
    return QDir().mkpath(disk)
           && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                          QStringLiteral("-o"), QStringLiteral("size=64k"),
                                                          QStringLiteral("tmpfs"), disk})
                  == 0;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QStringList journalFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A finished journal (closed, lock released) with these points.
QString leaveJournal(const QString &folder, const SettingsRecord &settings, const Points &points,
                     const QDateTime &started)
{
    RunJournal journal(folder);
    if (!journal.open(settings, started))
        return QString();
    writePoints(journal, points);
    journal.close();
    return journal.path();
}

// Where a journal that cannot be read completely is kept.
QString keptPath(const QString &folder, const QString &journal)
{
    return folder + QStringLiteral("/Kept/") + QFileInfo(journal).fileName();
}

// A change to a journal's bytes: the first `find` replaced, or the bytes cut
// where it begins (`replace` null), or `replace` added at the end (`find` empty).
struct Damage
{
    QByteArray find;
    QByteArray replace;
};

QByteArray damaged(QByteArray bytes, const Damage &damage)
{
    if (damage.find.isEmpty())
        return bytes + damage.replace;
    const int at = bytes.indexOf(damage.find);
    if (at < 0)
        return QByteArray("<not found>");
    if (damage.replace.isNull())
        return bytes.left(at);
    return bytes.replace(at, damage.find.size(), damage.replace);
}

}  // namespace

Q_DECLARE_METATYPE(Points)
Q_DECLARE_METATYPE(Damage)

class TestRunJournal : public QObject
{
    Q_OBJECT

private slots:
    void readsBackExactlyWhatWasWritten_data()
    {
        QTest::addColumn<bool>("second_i");
        QTest::addColumn<QString>("label");
        QTest::addColumn<Points>("points");

        QTest::newRow("two columns, two pixels") << false << "Device 1" << (sweep(1, 11) + sweep(2, 11, 1e-6));
        QTest::newRow("three columns") << true << "Device 1" << (sweep(3, 5) + sweep(7, 4));
        QTest::newRow("awkward numbers")
            << true << "Device 1"
            << Points{{1, 0.1 + 0.2, 5e-324, -0.0},
                      {1, 1.7976931348623157e308, -2.2250738585072014e-308, 1e-05},
                      {1, 0.0001, 123456789012345680.0, 4.0},
                      {1, -1.7976931348623157e308, 4.9406564584124654e-324, -1e-300}};
        // A label with spaces at its ends, a percent sign and non-ASCII text.
        QTest::newRow("label as typed") << false << QString::fromUtf8(" Gerät 50% = μA ") << sweep(4, 3);
        QTest::newRow("pixel measured again") << false << "Device 1"
                                              << (sweep(1, 4) + sweep(2, 3) + sweep(1, 2, 0.5));
        QTest::newRow("no point") << false << "Device 1" << Points{};
    }

    void readsBackExactlyWhatWasWritten()
    {
        QFETCH(bool, second_i);
        QFETCH(QString, label);
        QFETCH(Points, points);
        QTemporaryDir dir;
        const SettingsRecord settings = record(second_i, label);
        const QDateTime started = QDateTime::currentDateTime().addSecs(-3600);

        RunJournal journal(dir.filePath(QStringLiteral("journals")));
        QVERIFY2(journal.open(settings, started), qPrintable(journal.errorString()));
        QVERIFY(journal.path().endsWith(QLatin1String(".journal")));
        writePoints(journal, points);
        journal.close();
        QVERIFY(!journal.failed());

        const RunJournal::Contents read = RunJournal::read(journal.path());
        QCOMPARE(read.status, RunJournal::Contents::Status::Ok);
        QCOMPARE(read.settings, settings);
        QCOMPARE(read.started.toMSecsSinceEpoch(), started.toMSecsSinceEpoch());
        QCOMPARE(texts(read.pixels), expectedTexts(points, second_i));
        QCOMPARE(read.skipped_lines, 0);
        QVERIFY(!read.cut_off);
        for (const auto &pixel : read.pixels)
            QCOMPARE(pixel.columns.size(), second_i ? 3 : 2);
    }

    // The file is what a user would read: it says what it is, when the run
    // started, what its columns are, and holds the settings as a profile does.
    void fileDescribesItself()
    {
        QTemporaryDir dir;
        const QString path = leaveJournal(dir.path(), record(true), sweep(2, 2), QDateTime::currentDateTime());
        const QList<QByteArray> lines = readBytes(path).split('\n');
        QCOMPARE(lines.at(0), QByteArray("Kestova Mireth measurement journal 1\r"));
        QVERIFY(lines.at(1).startsWith("started = "));
        QCOMPARE(lines.at(2), QByteArray("columns = voltage, primary_current, secondary_current\r"));
        const int system = lines.indexOf("[SYSTEM]\r");
        QVERIFY(system > 0);
        QCOMPARE(lines.at(system + 1), QByteArray("; kinds = text, integer, integer, integer\r"));
        QCOMPARE(lines.at(system + 2), QByteArray("address = 127.0.0.150\r"));
        QVERIFY(lines.contains("[MEASUREMENT]\r"));
        QVERIFY(lines.contains("inc_v = -0.05\r"));
        QVERIFY(lines.contains("settle_time = 1e-05\r"));
        QVERIFY(lines.contains("pixel_list = [1, 2, 3, 4]\r"));
        QVERIFY(lines.contains("second_i = True\r"));
        const int points = lines.indexOf("points\r");
        QVERIFY(points > 0);
        QCOMPARE(lines.mid(points + 1),
                 (QList<QByteArray>{"pixel 2\r", "0.0,-0.001,8e-05\r", "0.1,-0.00083,7.970000000000001e-05\r", ""}));
    }

    // A crash can cut the file anywhere: every line that was written whole
    // comes back, nothing else, and the cut is reported.
    void cutAnywhereRecoversEveryCompletePoint()
    {
        QTemporaryDir dir;
        const Points points = sweep(1, 4) + sweep(2, 5);
        const QString path = leaveJournal(dir.path(), record(true), points, QDateTime::currentDateTime());
        const QByteArray bytes = readBytes(path);
        const int body = bytes.indexOf("points\r\n") + int(qstrlen("points\r\n"));

        for (int cut = body; cut <= bytes.size(); ++cut) {
            const QByteArray kept = bytes.left(cut);
            // Complete point lines: those whose line break survived.
            const QList<QByteArray> lines = kept.mid(body).split('\n');
            int complete = 0;
            for (int k = 0; k + 1 < lines.size(); ++k)
                complete += lines.at(k).startsWith("pixel") ? 0 : 1;
            const RunJournal::Contents read = RunJournal::parse(kept);
            QCOMPARE(read.status, RunJournal::Contents::Status::Ok);
            QCOMPARE(read.points, complete);
            QCOMPARE(texts(read.pixels).filter(QStringLiteral(",")),
                     expectedTexts(points.mid(0, complete), true).filter(QStringLiteral(",")));
            const bool mid_line = !kept.endsWith('\n');
            QCOMPARE(read.cut_off, mid_line);
            QCOMPARE(read.skipped_lines, mid_line ? 1 : 0);
            // What a crash cuts off was never whole: the journal counts as read in full.
            QVERIFY(read.readInFull());
        }
    }

    void damagedLinesAreLeftOut_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("zeros of a lost block") << QByteArray("\0\0\0\0\0\0\r", 7);
        QTest::newRow("torn line run into the next") << QByteArray("0.2,-0.000.3,-0.0007\r");
        QTest::newRow("field missing") << QByteArray("0.2\r");
        QTest::newRow("field too many") << QByteArray("0.2,1.0,3.0\r");
        QTest::newRow("not a number") << QByteArray("0.2,abc\r");
        // The instrument's readings are finite.
        QTest::newRow("nan") << QByteArray("0.2,nan\r");
        QTest::newRow("infinity") << QByteArray("-inf,0.001\r");
        QTest::newRow("beyond a double") << QByteArray("0.2,1e999\r");
        QTest::newRow("unknown note") << QByteArray("0.2,0.0 ; no reading: voltage\r");
    }

    void damagedLinesAreLeftOut()
    {
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        const Points points = sweep(1, 5);
        const QString path = leaveJournal(dir.path(), record(false), points, QDateTime::currentDateTime());
        QList<QByteArray> lines = readBytes(path).split('\n');
        const int third = lines.indexOf("pixel 1\r") + 3;
        lines[third] = line.left(line.size() - 1) + '\r';

        const RunJournal::Contents read = RunJournal::parse(lines.join('\n'));
        QCOMPARE(read.status, RunJournal::Contents::Status::Ok);
        QCOMPARE(read.skipped_lines, 1);
        QVERIFY(!read.readInFull());
        Points expected = points;
        expected.remove(2);
        QCOMPARE(texts(read.pixels), expectedTexts(expected, false));
    }

    void headerThatCannotBeUsed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        using S = RunJournal::Contents::Status;
        QTest::newRow("empty file") << QByteArray() << int(S::Unfinished);
        QTest::newRow("first line cut") << QByteArray("Kestova Mireth meas") << int(S::Unfinished);
        QTest::newRow("settings cut")
            << QByteArray("Kestova Mireth measurement journal 1\r\nstarted = 2025-01-31T14:05:09.412+01:00\r\n"
                          "columns = voltage, primary_current\r\n\r\n[SYSTEM]\r\naddress = \r\n")
            << int(S::Unfinished);
        QTest::newRow("someone else's file") << QByteArray("V (V),I (A)\r\n0.0,1.0\r\n") << int(S::NotJournal);
        QTest::newRow("newer format")
            << QByteArray("Kestova Mireth measurement journal 2\r\nstarted = 2025-01-31T14:05:09+01:00\r\npoints\r\n")
            << int(S::Unreadable);
        QTest::newRow("header without end")
            << QByteArray("Kestova Mireth measurement journal 1\r\nstarted = 2025-01-31T14:05:09.412+01:00\r\n")
                   + QByteArray(RunJournal::kMaxHeaderBytes, 'x')
            << int(S::Unreadable);
        QTest::newRow("setting missing")
            << QByteArray("Kestova Mireth measurement journal 1\r\nstarted = 2025-01-31T14:05:09.412+01:00\r\n"
                          "columns = voltage, primary_current\r\n\r\n[SYSTEM]\r\naddress = \r\n\r\npoints\r\n"
                          "pixel 1\r\n0.0,1.0\r\n")
            << int(S::Unreadable);
    }

    void headerThatCannotBeUsed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QCOMPARE(int(RunJournal::parse(bytes).status), status);
    }

    // Sections beyond the first-run form (a later version's) keep their kinds.
    void furtherSectionsKeepTheirKinds()
    {
        QTemporaryDir dir;
        SettingsRecord settings = record(false);
        SettingsSection analysis;
        analysis.set(QStringLiteral("pixel_area"), 0.25);
        analysis.set(QStringLiteral("note"), QStringLiteral("5"));
        analysis.set(QStringLiteral("flags"), IntList{});
        analysis.set(QStringLiteral("on"), true);
        settings.setSection(QStringLiteral("ANALYSIS"), analysis);
        const QString path = leaveJournal(dir.path(), settings, sweep(1, 1), QDateTime::currentDateTime());
        QCOMPARE(RunJournal::read(path).settings, settings);
    }

    void wrongKindClaimedForAKnownSetting()
    {
        QTemporaryDir dir;
        const QString path = leaveJournal(dir.path(), record(false), sweep(1, 2), QDateTime::currentDateTime());
        QByteArray bytes = readBytes(path);
        bytes.replace("; kinds = text, integer, integer, integer", "; kinds = text, text, integer, integer");
        QCOMPARE(RunJournal::parse(bytes).status, RunJournal::Contents::Status::Unreadable);
    }

    void settingOfTheWrongKindMakesItUnreadable()
    {
        QTemporaryDir dir;
        const QString path = leaveJournal(dir.path(), record(false), sweep(1, 2), QDateTime::currentDateTime());
        QByteArray bytes = readBytes(path);
        bytes.replace("osr = 5\r\n", "osr = five\r\n");
        const RunJournal::Contents read = RunJournal::parse(bytes);
        QCOMPARE(read.status, RunJournal::Contents::Status::Unreadable);
        QVERIFY2(read.problem.contains(QLatin1String("osr")), qPrintable(read.problem));
    }

    // Every line reaches the system as it is appended: a killed process
    // leaves every point it measured.
    void appendedLineIsInTheFileAtOnce()
    {
        QTemporaryDir dir;
        RunJournal journal(dir.path());
        QVERIFY(journal.open(record(false)));
        journal.append(3, 0.25, -0.0005);
        QVERIFY(readBytes(journal.path()).endsWith("pixel 3\r\n0.25,-0.0005\r\n"));
        journal.append(3, 0.5, -0.0004);
        QVERIFY(readBytes(journal.path()).endsWith("0.5,-0.0004\r\n"));
    }

    // Forced writes: never per point, after every pixel, and a point never
    // waits much longer than the interval.
    void forcesToDiskAfterPixelsAndAtMostOncePerInterval()
    {
        QTemporaryDir dir;
        RunJournal journal(dir.path());
        QVERIFY(journal.open(record(false)));
        const int after_open = journal.syncCount();

        QElapsedTimer clock;
        clock.start();
        int appended = 0;
        // At least 1.5 s and a thousand points, however slow the writes are
        // (under Wine on a busy machine a point can take milliseconds).
        while (clock.elapsed() < 1500 || appended <= 1000) {
            journal.append(1, 0.001 * appended, 1e-3);
            ++appended;
            // A point every 0.2 ms; Windows sleeps no less than a millisecond.
            const qint64 next = clock.nsecsElapsed() + 200000;
            while (clock.nsecsElapsed() < next)
                QThread::yieldCurrentThread();
        }
        const qint64 elapsed = clock.elapsed();
        const int by_flusher = journal.syncCount() - after_open;
        QVERIFY2(appended > 1000, qPrintable(QString::number(appended)));
        QVERIFY2(by_flusher <= elapsed / RunJournal::kSyncInterval.count() + 1,
                 qPrintable(QStringLiteral("%1 forced writes in %2 ms").arg(by_flusher).arg(elapsed)));

        // Points of the loop still unforced would let the flusher tick between
        // the count and the pixel's end: force them first.
        journal.pixelDone();
        const int before_pixel = journal.syncCount();
        journal.append(1, 9.0, 1e-3);
        journal.pixelDone();
        QCOMPARE(journal.syncCount(), before_pixel + 1);
        journal.pixelDone();  // nothing new: nothing to force
        QCOMPARE(journal.syncCount(), before_pixel + 1);

        // A lone point reaches the disk without waiting for the next one.
        const int before_lone = journal.syncCount();
        journal.append(2, 0.0, 1e-3);
        QTRY_VERIFY_WITH_TIMEOUT(journal.syncCount() > before_lone, 10000);
    }

    void removeLeavesNothing()
    {
        QTemporaryDir dir;
        RunJournal journal(dir.path());
        QVERIFY(journal.open(record(false)));
        journal.append(1, 0.0, 1.0);
        QCOMPARE(journalFiles(dir.path()).size(), 2);  // the journal and its lock
        QVERIFY(journal.remove());
        QCOMPARE(journalFiles(dir.path()), QStringList());
    }

    void openRefused_data()
    {
        QTest::addColumn<bool>("folder_is_file");
        QTest::addColumn<QString>("label");
        QTest::newRow("folder cannot be made") << true << "Device 1";
        QTest::newRow("label with a line break") << false << "Device\n1";
    }

    void openRefused()
    {
        QFETCH(bool, folder_is_file);
        QFETCH(QString, label);
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        writeBytes(blocker, "x");
        RunJournal journal(folder_is_file ? blocker + QStringLiteral("/journals") : dir.path());
        QVERIFY(!journal.open(record(false, label)));
        QVERIFY(!journal.isOpen());
        QVERIFY(!journal.errorString().isEmpty());
        journal.append(1, 0.0, 1.0);  // ignored, harmless
        QCOMPARE(journalFiles(dir.path()), QStringList{QStringLiteral("file")});
    }

    // The disk filled up: the message says so, not that every name is taken.
    void openOnAFullDiskSaysSo()
    {
        QTemporaryDir dir;
        const QString disk = dir.filePath(QStringLiteral("disk"));
        if (!mountSmallDisk(disk))
            QSKIP("mounting a small tmpfs needs root (the CI runs as root)");
        const auto unmount = qScopeGuard([&disk] { QProcess::execute(QStringLiteral("umount"), {disk}); });
        QVERIFY(QDir().mkpath(disk + QStringLiteral("/journals")));
        QFile filler(disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        RunJournal journal(disk + QStringLiteral("/journals"));
        QVERIFY(!journal.open(record(false, QStringLiteral("Device 1"))));
        QVERIFY2(journal.errorString().contains(QStringLiteral("is full")), qPrintable(journal.errorString()));
    }

    // After a run: the journal of saved data goes unsaid; one whose data is
    // not saved stays and is named, and after a full disk as keeping only
    // the points measured before it failed.
    void finishSaysWhatTheJournalKeeps()
    {
        QTemporaryDir dir;
        auto saved = std::make_shared<RunJournal>(dir.path());
        QVERIFY(saved->open(record(false)));
        writePoints(*saved, sweep(1, 5));
        QCOMPARE(JournalRecovery::finish(saved, false).size(), 0);
        QVERIFY(!QFileInfo::exists(saved->path()));

        auto kept = std::make_shared<RunJournal>(dir.path());
        QVERIFY(kept->open(record(false)));
        writePoints(*kept, sweep(1, 5));
        const QVector<JournalRecovery::Line> lines = JournalRecovery::finish(kept, true);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.at(0).error);
        QVERIFY2(lines.at(0).text.contains(QDir::toNativeSeparators(kept->path()) + QStringLiteral(" keeps it,")),
                 qPrintable(lines.at(0).text));
        QCOMPARE(RunJournal::read(kept->path()).points, 5);

        const QString disk = dir.filePath(QStringLiteral("disk"));
        if (!mountSmallDisk(disk))
            QSKIP("mounting a small tmpfs needs root (the CI runs as root)");
        const auto unmount = qScopeGuard([&disk] { QProcess::execute(QStringLiteral("umount"), {disk}); });
        auto full = std::make_shared<RunJournal>(disk);
        QVERIFY(full->open(record(false)));
        for (int k = 0; k < 100000 && !full->failed(); ++k) {
            writePoints(*full, sweep(1 + k % 12, 20));
            full->pixelDone();
        }
        QVERIFY(full->failed());
        const QVector<JournalRecovery::Line> told = JournalRecovery::finish(full, true);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.at(0).text.contains(QStringLiteral("keeps the points measured before it failed")),
                 qPrintable(told.at(0).text));
        QVERIFY(QFileInfo::exists(full->path()));
    }

    // Several journals: the newest with points is recovered, the others
    // wait; journals without points go; files of others stay untouched.
    void recoverTakesTheNewestAndKeepsTheOthers()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QDateTime now = QDateTime::currentDateTime();
        const QString oldest = leaveJournal(folder, record(false, QStringLiteral("A")), sweep(1, 2), now.addDays(-2));
        const QString newest = leaveJournal(folder, record(true, QStringLiteral("C")), sweep(5, 3), now.addSecs(-60));
        const QString middle = leaveJournal(folder, record(false, QStringLiteral("B")), sweep(2, 2), now.addDays(-1));
        const QString empty = leaveJournal(folder, record(false), Points{}, now);
        const QString foreign = dir.filePath(QStringLiteral("notes.journal"));
        writeBytes(foreign, "my notes\n");
        QVERIFY(!oldest.isEmpty() && !newest.isEmpty() && !middle.isEmpty() && !empty.isEmpty());

        RunJournal::Recovery recovery = RunJournal::recover(folder);
        QVERIFY(recovery.journal);
        QCOMPARE(recovery.journal->path(), newest);
        QCOMPARE(recovery.contents.settings, record(true, QStringLiteral("C")));
        QCOMPARE(texts(recovery.contents.pixels), expectedTexts(sweep(5, 3), true));
        QCOMPARE(recovery.remaining, 2);
        QVERIFY(recovery.unreadable.isEmpty());
        QVERIFY(!QFile::exists(empty));
        QVERIFY(QFile::exists(foreign));

        // Held: a second look (another instance) does not take it again.
        {
            const RunJournal::Recovery second = RunJournal::recover(folder);
            QVERIFY(second.journal);
            QCOMPARE(second.journal->path(), middle);
            QCOMPARE(second.remaining, 1);
        }

        QVERIFY(recovery.journal->remove());
        QVERIFY(!QFile::exists(newest));
        recovery = {};
        QCOMPARE(journalFiles(folder), (QStringList{QStringLiteral("notes.journal"), QFileInfo(oldest).fileName(),
                                                    QFileInfo(middle).fileName()}));
    }

    // A journal that a running program writes is not taken; once its writer
    // is gone (a dead process leaves its lock behind) it is.
    void journalOfARunningProgramIsLeftAlone()
    {
        QTemporaryDir dir;
        auto writer = std::make_unique<RunJournal>(dir.path());
        QVERIFY(writer->open(record(false)));
        writer->append(1, 0.0, 1.0);
        const QString path = writer->path();

        QVERIFY(!RunJournal::recover(dir.path()).journal);
        QVERIFY(QFile::exists(path));

        // The lock as a writer that was killed leaves it: a process id that
        // no longer exists.
        const QString lock_path = path + QStringLiteral(".lock");
        QByteArray lock = readBytes(lock_path);
        QVERIFY(!lock.isEmpty());
        writer.reset();
        QVERIFY(!QFile::exists(lock_path));
        lock = QByteArray("999999999") + lock.mid(lock.indexOf('\n'));
        writeBytes(lock_path, lock);
        const RunJournal::Recovery recovery = RunJournal::recover(dir.path());
        QVERIFY(recovery.journal);
        QCOMPARE(recovery.journal->path(), path);
        QCOMPARE(recovery.contents.points, 1);
    }

    void unreadableJournalIsKeptAndNamed()
    {
        QTemporaryDir dir;
        const QString path = leaveJournal(dir.path(), record(false), sweep(1, 2), QDateTime::currentDateTime());
        QByteArray bytes = readBytes(path);
        bytes.replace("hysteresis = 0", "hysteresis = no");
        writeBytes(path, bytes);
        const RunJournal::Recovery recovery = RunJournal::recover(dir.path());
        QVERIFY(!recovery.journal);
        QCOMPARE(recovery.unreadable, QStringList{path});
        QVERIFY(QFile::exists(path));
    }
    // A step without a reading keeps 0 A and says so on its line; reading
    // the journal gives the marks back.
    void noReadingMarksSurviveTheJournal_data()
    {
        QTest::addColumn<bool>("second_i");
        QTest::addColumn<bool>("primary_read");
        QTest::addColumn<bool>("secondary_read");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("primary, two columns") << false << false << true
                                              << QByteArray("0.5,0.0 ; no reading: primary_current\r\n");
        QTest::newRow("both, three columns") << true << false << false
                                             << QByteArray("0.5,0.0,0.0 ; no reading: primary_current, "
                                                           "secondary_current\r\n");
        QTest::newRow("secondary only") << true << true << false
                                        << QByteArray("0.5,0.0003,0.0 ; no reading: secondary_current\r\n");
        QTest::newRow("a reading") << true << true << true << QByteArray("0.5,0.0003,0.0\r\n");
    }

    void noReadingMarksSurviveTheJournal()
    {
        QFETCH(bool, second_i);
        QFETCH(bool, primary_read);
        QFETCH(bool, secondary_read);
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        RunJournal journal(dir.path());
        QVERIFY(journal.open(record(second_i)));
        journal.append(1, 0.4, 0.0002, 1e-06);
        journal.append(1, 0.5, primary_read ? 0.0003 : 0.0, 0.0, primary_read, secondary_read);
        journal.close();
        QVERIFY(readBytes(journal.path()).endsWith(line));

        const RunJournal::Contents read = RunJournal::read(journal.path());
        QVERIFY(read.readInFull());
        QCOMPARE(read.pixels.size(), 1);
        const DataSaver::PixelColumns &pixel = read.pixels.first();
        QCOMPARE(pixel.columns.at(1).last(), primary_read ? 0.0003 : 0.0);
        // Marks travel only where some current is no reading.
        const bool all_read = primary_read && (secondary_read || !second_i);
        QCOMPARE(pixel.primary_read, all_read ? QVector<bool>() : (QVector<bool>{true, primary_read}));
        QCOMPARE(pixel.secondary_read,
                 all_read || !second_i ? QVector<bool>() : (QVector<bool>{true, secondary_read}));
    }

    // A journal that cannot be read completely is never deleted: what can be
    // read comes back and the file is held as it is, to go to the Kept folder
    // once the data is saved or given up; with nothing to read it goes there
    // at once. Points after a line that may have named a pixel are not given
    // to the pixel before it.
    void damagedJournalIsKeptAndWhatCanBeReadRecovered_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<Points>("recovered");  // empty: nothing, set aside at once
        QTest::addColumn<bool>("oversized");
        QTest::addColumn<int>("leftOut");  // lines

        // The journal: pixel 1 and pixel 2, three points each.
        const Points one = sweep(1, 3);
        const Points two = sweep(2, 3, 1e-6);
        const QByteArray huge(4 << 20, 'x');
        QTest::newRow("damaged keyword") << Damage{"pixel 2\r\n", "pixxl 2\r\n"} << one << false << 4;
        QTest::newRow("first keyword damaged") << Damage{"pixel 1\r\n", "pixxl 1\r\n"} << two << false << 4;
        QTest::newRow("pixel 0") << Damage{"pixel 2\r\n", "pixel 0\r\n"} << one << false << 4;
        QTest::newRow("negative pixel") << Damage{"pixel 2\r\n", "pixel -2\r\n"} << one << false << 4;
        QTest::newRow("pixel 13") << Damage{"pixel 2\r\n", "pixel 13\r\n"} << one << false << 4;
        QTest::newRow("junk line") << Damage{"0.1,-0.00083\r\n", "0.1,-0.00083\r\n# moved\r\n"}
                                   << (one.mid(0, 2) + two) << false << 2;
        QTest::newRow("huge junk line") << Damage{"0.1,-0.00083\r\n", "0.1,-0.00083\r\n" + huge + "\r\n"}
                                        << one.mid(0, 2) << true << 1;
        QTest::newRow("huge junk at the end") << Damage{QByteArray(), huge} << (one + two) << true << 1;
        // No line the journal writes begins like this: junk, not a line a crash cut.
        QTest::newRow("junk at the end") << Damage{QByteArray(), "#!"} << (one + two) << false << 1;
        QTest::newRow("not a finite value") << Damage{"0.1,-0.00083\r\n", "0.1,nan\r\n"}
                                            << (Points{one[0], one[2]} + two) << false << 1;
        QTest::newRow("header only") << Damage{"pixel 1\r\n", QByteArray()} << Points{} << false << 0;
        QTest::newRow("cut inside the header") << Damage{"[DEVICE]", QByteArray()} << Points{} << false << 0;
        QTest::newRow("nothing but a damaged keyword") << Damage{"pixel 1\r\n", "pixxl 1\r\n" + huge} << Points{}
                                                      << true << 0;
    }

    void damagedJournalIsKeptAndWhatCanBeReadRecovered()
    {
        QFETCH(Damage, damage);
        QFETCH(Points, recovered);
        QFETCH(bool, oversized);
        QFETCH(int, leftOut);
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QString path = leaveJournal(folder, record(false), sweep(1, 3) + sweep(2, 3, 1e-6),
                                          QDateTime::currentDateTime());
        const QByteArray bytes = damaged(readBytes(path), damage);
        QVERIFY(!bytes.contains("<not found>"));
        writeBytes(path, bytes);
        const QString kept = keptPath(folder, path);

        RunJournal::Recovery recovery = RunJournal::recover(folder);
        QVERIFY(recovery.unreadable.isEmpty());
        if (recovered.isEmpty()) {
            QVERIFY(!recovery.journal);
            QCOMPARE(recovery.set_aside, QStringList{kept});
        } else {
            QVERIFY(recovery.journal);
            QVERIFY(recovery.set_aside.isEmpty());
            QCOMPARE(recovery.journal->path(), path);
            QVERIFY(recovery.journal->readInPart());
            QVERIFY(!recovery.contents.readInFull());
            QVERIFY(recovery.contents.skipped_lines > 0 || recovery.contents.oversized);
            QCOMPARE(recovery.contents.oversized, oversized);
            QCOMPARE(recovery.contents.skipped_lines, leftOut);
            QCOMPARE(texts(recovery.contents.pixels), expectedTexts(recovered, false));
            QCOMPARE(readBytes(path), bytes);  // held untouched while its data is held
            // The data saved or given up: the file goes aside, not away.
            QCOMPARE(recovery.journal->setAside(), kept);
            QVERIFY(!QFile::exists(path));
        }
        QCOMPARE(readBytes(kept), bytes);
        QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
        // Out of the way: a later start finds nothing and says nothing.
        recovery = RunJournal::recover(folder);
        QVERIFY(!recovery.journal);
        QVERIFY(recovery.set_aside.isEmpty() && recovery.unreadable.isEmpty());
        QCOMPARE(readBytes(kept), bytes);
    }

    // Two journals set aside under one name: neither replaces the other.
    void keptNamesNeverCollide()
    {
        QTemporaryDir dir;
        const QDateTime started = QDateTime::currentDateTime();
        const QString first = leaveJournal(dir.path(), record(false), Points{}, started);
        QVERIFY(RunJournal::recover(dir.path()).set_aside == QStringList{keptPath(dir.path(), first)});
        const QString second = leaveJournal(dir.path(), record(true), Points{}, started);
        QCOMPARE(second, first);  // the name is free again
        const QStringList aside = RunJournal::recover(dir.path()).set_aside;
        QCOMPARE(aside.size(), 1);
        QVERIFY(aside.first() != keptPath(dir.path(), first));
        QVERIFY(QFile::exists(keptPath(dir.path(), first)));
        QVERIFY(QFile::exists(aside.first()));
    }

    // A device or a pipe under a journal's name is refused before it is
    // opened: reading it would never end, or never begin.
    void journalThatIsNoFileIsRefusedUnread_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reported");  // a pipe is no file of the folder's at all
        QTest::newRow("device") << "device" << true;
        QTest::newRow("named pipe") << "pipe" << false;
    }

    void journalThatIsNoFileIsRefusedUnread()
    {
#ifdef Q_OS_WIN
        QSKIP("device files and named pipes have no place in a folder on Windows");
#else
        QFETCH(QString, kind);
        QFETCH(bool, reported);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run-20250131-140509-412.journal"));
        if (kind == QLatin1String("device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        QElapsedTimer clock;
        clock.start();
        const RunJournal::Recovery recovery = RunJournal::recover(dir.path());
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!recovery.journal);
        QCOMPARE(recovery.unreadable, reported ? QStringList{path} : QStringList());
        QVERIFY(recovery.set_aside.isEmpty());
        QCOMPARE(RunJournal::read(path).problem, QStringLiteral("not a regular file"));
        QVERIFY(QFileInfo(path).isSymLink() || QFileInfo::exists(path));  // left where it is
#endif
    }

    // Far beyond what any run writes (a file of 3 GiB): read only as far as
    // its run could have written, at once.
    void longerThanItsRunCouldWriteIsReadThatFarOnly()
    {
#ifdef Q_OS_WIN
        QSKIP("a file of 3 GiB is written out in full on Windows");
#else
        QTemporaryDir dir;
        const Points points = sweep(1, 3);
        const QString path = leaveJournal(dir.path(), record(false), points, QDateTime::currentDateTime());
        QFile file(path);
        if (!file.resize(qint64(3) << 30))
            QSKIP("the file system cannot hold a sparse file of 3 GiB");
        file.close();

        QElapsedTimer clock;
        clock.start();
        const RunJournal::Contents read = RunJournal::read(path);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(read.status, RunJournal::Contents::Status::Ok);
        QVERIFY(read.oversized);
        QVERIFY(!read.readInFull());
        // Four pixels of 21 points: tens of kilobytes, not gigabytes.
        QVERIFY2(read.byte_limit < 64 * 1024, qPrintable(QString::number(read.byte_limit)));
        QCOMPARE(texts(read.pixels), expectedTexts(points, false));
        QCOMPARE(QFileInfo(path).size(), qint64(3) << 30);
#endif
    }
};

QTEST_GUILESS_MAIN(TestRunJournal)
#include "tst_runjournal.moc"
