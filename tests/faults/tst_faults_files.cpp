// The file system fails the application: a profile folder that cannot be
// written or that vanishes, a save folder that disappears between runs, a
// disk that fills up while a data file or the run's journal is written, and
// a "Settings" folder name taken by a file. Each case checks what the user
// reads, that measured data stay held until they are saved, and that the
// application works normally once the file system does.
#include "FaultRig.h"

#include "presenters/MainPresenter.h"
#include "util/RunJournal.h"
#include "views/SaveView.h"

#include <QComboBox>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace e2e;
using namespace faults;

namespace {

const QString kSimAddress = QStringLiteral("127.0.0.180");
const QString kTitle = QStringLiteral("Kestova Mireth 4.0.4");
const QString kSoftware = QStringLiteral("Mireth");

// A disk that is full beyond a file size: writes that would make a file of
// this process longer than `bytes` fail part way (as on a full disk: a
// short write, then an error), until the limit is lifted.
class DiskFullBeyond
{
public:
    explicit DiskFullBeyond(rlim_t bytes)
    {
        // The failure is to come as an error, not as the signal that ends the process.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_before);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~DiskFullBeyond() { lift(); }
    bool isSet() const { return m_set; }
    void lift()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_before);
        m_set = false;
    }

private:
    rlimit m_before{};
    bool m_set = false;
};

QString profileFolder()
{
    return FileFunctions::configFolder(kSoftware);
}

// The folder above the profile folder ("Kestova"), which the application
// creates when it is missing.
QString profileParent()
{
    return QFileInfo(profileFolder()).absolutePath();
}

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A real in full, so that rows compare exactly.
QString exact(double value)
{
    return QString::number(value, 'g', 17);
}

QStringList profileNames(const MainWindow &window)
{
    return entries(window.main_view->control_widget->profile_box);
}

}  // namespace

class TestFileFaults : public QObject
{
    Q_OBJECT

private:
    Instrument m_instrument{kSimAddress};

    // A window on the instrument with a short run set up in its panels.
    void setUp(MainWindow &window, const QString &folder, bool auto_save = true, const QString &end_v = "0.1")
    {
        setUpRun(window, {m_instrument.ptyLink(), folder, end_v, QStringLiteral("0.05"), false, {1}});
        if (!auto_save && !QTest::currentTestFailed())
            click(window.main_view->save_widget->auto_no);
    }

    // The lines of the last run, for runs that work.
    void ranNormally(MainWindow &window, const QString &folder)
    {
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1",
                                                    "Data saved to " + folder, "Measurement finished"}));
        QCOMPARE(window.windowTitle(), kTitle);
        QVERIFY(m_instrument.outputsOff());
    }

    // The points of the held result, as the instrument reported them.
    QStringList measuredRows()
    {
        QStringList rows;
        for (const QJsonObject &point : pointReadings(m_instrument.log())) {
            const QVector<double> values = replyNumbers(point);
            rows << exact(values.value(0)) + QLatin1Char(',') + exact(values.value(1));
        }
        return rows;
    }

    static QStringList dataRows(const QString &path)
    {
        QStringList rows;
        const QStringList lines = readCsvLines(path);
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList values = lines[i].split(QLatin1Char(','));
            rows << exact(values.value(0).toDouble()) + QLatin1Char(',') + exact(values.value(1).toDouble());
        }
        return rows;
    }

private slots:
    void initTestCase()
    {
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(m_instrument.start(options));
    }
    void init()
    {
        forgetEverything();
        QFile::remove(profileParent());
        m_instrument.use();
        m_instrument.sim().clearCommandLog();
    }
    void cleanup()
    {
        QFile::remove(profileParent());
    }

    // Where the profile folder should be, a file is: no profile can be
    // written, which the application does not tell (nothing is lost); the
    // runs measure and save, and say that they run without their journal;
    // "Save Settings" says why it cannot. Once the folder can be made,
    // everything is written again.
    void profileFolderCannotBeWritten()
    {
        QVERIFY(QDir().mkpath(QFileInfo(profileParent()).absolutePath()));
        QFile blocker(profileParent());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QTemporaryDir saved;
        User user;
        MainWindow window;
        // "Last Used" could not be made, so loading it at start-up finds nothing.
        QCOMPARE(profileNames(window), QStringList());
        QCOMPARE(errorLines(window), QStringList{"Settings profile not found."});
        setUp(window, saved.path());
        if (QTest::currentTestFailed())
            return;

        QVERIFY(runOnce(window) > 0);
        const QString journal_off =
            QStringLiteral("Crash protection is off for this run: the journal cannot be written "
                           "(the folder %1 cannot be created).")
                .arg(QDir::toNativeSeparators(RunJournal::folder(kSoftware)));
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", journal_off, "Measuring pixel 1",
                                                    "Data saved to " + saved.path(), "Measurement finished"}));
        QCOMPARE(errorLines(window), (QStringList{"Settings profile not found.", journal_off}));
        QCOMPARE(filesUnder(saved.path()).size(), 3);
        QCOMPARE(dataRows(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv"))), measuredRows());
        QVERIFY(!QFileInfo(profileFolder()).exists());
        QCOMPARE(profileNames(window), QStringList());

        user.plan(QStringLiteral("Set Profile Name"), User::type(QStringLiteral("Mine")));
        click(window.main_view->control_widget->save_settings_btn);
        QCOMPARE(user.pending(), 0);
        QCOMPARE(messageLines(window).last(), QStringLiteral("Save directory does not exist"));
        QCOMPARE(profileNames(window), QStringList());

        // The folder can be made again.
        QVERIFY(QFile::remove(profileParent()));
        QVERIFY(QDir().mkpath(profileFolder()));
        user.plan(QStringLiteral("Set Profile Name"), User::type(QStringLiteral("Mine")));
        click(window.main_view->control_widget->save_settings_btn);
        QCOMPARE(user.pending(), 0);
        QCOMPARE(profileNames(window), QStringList{"Mine"});
        m_instrument.sim().clearCommandLog();
        QVERIFY(runOnce(window) > 0);
        ranNormally(window, saved.path());
        QCOMPARE(profileNames(window), (QStringList{"Last Used", "Mine"}));
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // The profile folder is deleted while the application runs: loading a
    // profile from it says it is gone, "Last Used" is made again at once,
    // and the next run writes its profile and its journal as always.
    void profileFolderVanishes()
    {
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUp(window, saved.path());
        if (QTest::currentTestFailed())
            return;
        user.plan(QStringLiteral("Set Profile Name"), User::type(QStringLiteral("Mine")));
        click(window.main_view->control_widget->save_settings_btn);
        QCOMPARE(profileNames(window), (QStringList{"Last Used", "Mine"}));

        QVERIFY(QDir(profileParent()).removeRecursively());
        const int lines_before = messageLines(window).size();
        // Picked: the load fails, and the box shows "Last Used" again.
        pick(window.main_view->control_widget->profile_box, QStringLiteral("Mine"));
        QCOMPARE(messageLines(window).mid(lines_before), QStringList{"Settings profile not found."});
        QCOMPARE(errorLines(window), QStringList{"Settings profile not found."});
        QCOMPARE(profileNames(window), QStringList{"Last Used"});
        QCOMPARE(window.main_view->control_widget->profile_box->currentText(), QStringLiteral("Last Used"));

        QVERIFY(runOnce(window) > 0);
        ranNormally(window, saved.path());
        QCOMPARE(errorLines(window), QStringList{"Settings profile not found."});
        const QString last_used = fileText(FileFunctions::configFilePath(kSoftware, QStringLiteral("Last Used")));
        QVERIFY2(last_used.contains(QStringLiteral("device_name = Cell 7")), qPrintable(last_used));
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // The save folder of the first run is gone by the second: its automatic
    // save says so and the points stay held; "Save Data" saves them once
    // the folder is back, and the next run saves by itself again.
    void saveFolderDisappearsBetweenRuns()
    {
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("Cells"));
        QVERIFY(QDir().mkpath(folder));
        User user;
        MainWindow window;
        setUp(window, folder);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(runOnce(window) > 0);
        ranNormally(window, folder);

        QVERIFY(QDir(folder).removeRecursively());
        m_instrument.sim().clearCommandLog();
        QVERIFY(runOnce(window) > 0);
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1",
                                                    "Save directory does not exist", "Measurement finished"}));
        QCOMPARE(errorLines(window), QStringList{"Save directory does not exist"});
        QCOMPARE(window.windowTitle(), QLatin1Char('*') + kTitle);
        QVERIFY(!QFileInfo::exists(folder));
        const QStringList held = measuredRows();
        QCOMPARE(held.size(), 3);

        QVERIFY(QDir().mkpath(folder));
        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(messageLines(window).last(), QStringLiteral("Data saved to ") + folder);
        QCOMPARE(window.windowTitle(), kTitle);
        QCOMPARE(dataRows(QDir(folder).filePath(QStringLiteral("Cell 7 Pixel 1.csv"))), held);

        m_instrument.sim().clearCommandLog();
        QVERIFY(runOnce(window) > 0);
        ranNormally(window, folder);
        QCOMPARE(dataRows(QDir(folder).filePath(QStringLiteral("Cell 7 Pixel 1 (2).csv"))), measuredRows());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // "Save Data" meets a full disk part way, or a file where the settings
    // folder belongs: the user reads which file failed; when the data files
    // failed the result stays held, and once the disk has room "Save Data"
    // writes every point under free names beside what was left.
    void saveMeetsAFullDisk_data()
    {
        QTest::addColumn<int>("room");           // bytes a file may reach; 0: no limit
        QTest::addColumn<bool>("settings_file");  // a file named "Settings" in the folder
        QTest::addColumn<QStringList>("red");
        QTest::addColumn<bool>("data_saved");
        QTest::addColumn<QStringList>("left");    // files in the folder after the failed save

        const QStringList data_failed{"Error saving data."};
        // The heading line alone is 13 bytes, the points make the file about
        // a hundred; the results and settings files are longer than 150.
        QTest::newRow("full before the heading")
            << 8 << false << data_failed << false << QStringList{"Cell 7 Pixel 1.csv"};
        QTest::newRow("full among the points")
            << 40 << false << data_failed << false << QStringList{"Cell 7 Pixel 1.csv"};
        QTest::newRow("full after the data file")
            << 150 << false << QStringList{"Error saving results file.", "Error saving settings file."} << true
            << QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Results.csv", "Settings/Cell 7 Settings.csv"};
        QTest::newRow("\"Settings\" taken by a file")
            << 0 << true << QStringList{"Error saving settings file."} << true
            << QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Results.csv", "Settings"};
    }

    void saveMeetsAFullDisk()
    {
        QFETCH(int, room);
        QFETCH(bool, settings_file);
        QFETCH(QStringList, red);
        QFETCH(bool, data_saved);
        QFETCH(QStringList, left);

        QTemporaryDir saved;
        if (settings_file) {
            QFile taken(saved.filePath(QStringLiteral("Settings")));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        User user;
        MainWindow window;
        setUp(window, saved.path(), false);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(runOnce(window) > 0);
        QCOMPARE(window.windowTitle(), QLatin1Char('*') + kTitle);
        const QStringList held = measuredRows();
        QCOMPARE(held.size(), 3);

        const int lines_before = messageLines(window).size();
        {
            DiskFullBeyond full(room > 0 ? rlim_t(room) : RLIM_INFINITY);
            QVERIFY(full.isSet());
            click(window.main_view->save_widget->save_data_btn);
        }
        QStringList expected = red;
        if (data_saved)
            expected << QStringLiteral("Data saved to ") + saved.path();
        QCOMPARE(messageLines(window).mid(lines_before), expected);
        QCOMPARE(errorLines(window), red);
        QCOMPARE(window.windowTitle(), data_saved ? kTitle : QLatin1Char('*') + kTitle);
        QCOMPARE(filesUnder(saved.path()), left);
        if (room > 0) {
            for (const QString &file : left)
                QVERIFY2(QFileInfo(saved.filePath(file)).size() <= room, qPrintable(file));
        }
        if (data_saved)
            QCOMPARE(dataRows(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv"))), held);

        // Room again (or the folder name free again): every point is written.
        QFile::remove(saved.filePath(QStringLiteral("Settings")));
        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(messageLines(window).last(), QStringLiteral("Data saved to ") + saved.path());
        QCOMPARE(window.windowTitle(), kTitle);
        const QString again = left.contains(QStringLiteral("Cell 7 Pixel 1.csv")) ? QStringLiteral("Cell 7 Pixel 1 (2).csv")
                                                                                  : QStringLiteral("Cell 7 Pixel 1.csv");
        QCOMPARE(dataRows(saved.filePath(again)), held);
        QVERIFY(QFileInfo::exists(saved.filePath(QStringLiteral("Settings"))));
        QVERIFY(QFileInfo(saved.filePath(QStringLiteral("Settings"))).isDir());

        m_instrument.sim().clearCommandLog();
        QVERIFY(runOnce(window) > 0);
        QCOMPARE(window.windowTitle(), QLatin1Char('*') + kTitle);
        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(messageLines(window).last(), QStringLiteral("Data saved to ") + saved.path());
        QCOMPARE(window.windowTitle(), kTitle);
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // The disk fills up while a run writes its journal: the run goes on and
    // says once that it is no longer protected; its automatic save fails on
    // the same full disk, and the points are held until there is room.
    void diskFillsDuringARun()
    {
        smusim::SimOptions slow;
        slow.board = false;
        slow.sample_rate = 204800;  // 20 ms a reading: the run takes a few seconds
        Instrument instrument(QStringLiteral("127.0.0.181"));
        QVERIFY(instrument.start(slow));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUpRun(window, {instrument.ptyLink(), saved.path(), QStringLiteral("1"), QStringLiteral("0.02"), false, {1}});
        if (QTest::currentTestFailed())
            return;

        click(window.main_view->control_widget->start_btn);
        QTRY_VERIFY_WITH_TIMEOUT(readingCount(instrument.log()) >= 4, kRunTimeoutMs);
        const QString journal = window.iv_presenter->journalPath();
        QVERIFY(QFileInfo::exists(journal));
        std::unique_ptr<DiskFullBeyond> full(new DiskFullBeyond(1));
        QVERIFY(full->isSet());
        QTRY_VERIFY_WITH_TIMEOUT(lineCount(window, QStringLiteral("Measurement finished")) == 1, kRunTimeoutMs);
        full.reset();

        const QString unprotected = QStringLiteral("Crash protection is off from here on: the journal cannot be "
                                                   "written (%1).")
                                        .arg(QString::fromLocal8Bit(std::strerror(EFBIG)));
        // The search at the end of the run meets the full disk too: the
        // serial port's lock file cannot be written.
        const QString port_failed = QStringLiteral("Error communicating with: ['%1']").arg(instrument.ptyLink());
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1", unprotected,
                                                    "Error saving data.", port_failed, "Measurement finished"}));
        QVERIFY(errorLines(window).endsWith(port_failed) && errorLines(window).contains("Error saving data."));
        QCOMPARE(errorLines(window), (QStringList{unprotected, "Error saving data.", port_failed}));
        QCOMPARE(window.windowTitle(), QLatin1Char('*') + kTitle);
        QVERIFY(instrument.outputsOff());

        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(messageLines(window).last(), QStringLiteral("Data saved to ") + saved.path());
        QCOMPARE(window.windowTitle(), kTitle);
        QString why;
        QVERIFY2(linesMatchReadings(readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1 (2).csv"))),
                                    pointReadings(instrument.log()), &why),
                 qPrintable(why));
        QCOMPARE(readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1 (2).csv"))).size(), 1 + 51);
        // Saved: the journal is done with.
        QVERIFY(!QFileInfo::exists(journal));
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }
};

E2E_MAIN(TestFileFaults)

#include "tst_faults_files.moc"
