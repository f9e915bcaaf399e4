// The main presenter's journal: written while a run measures, gone once the
// result is saved or given up, and recovered as unsaved data. Real views
// (offscreen), the real engine and the simulator in-process on 127.0.0.190.
#include "FilesUnder.h"
#include "InProcessSim.h"
#include "StandInWindow.h"
#include "models/IVMeasurement.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/FindDevices.h"
#include "util/KestovaWidgets.h"
#include "util/RunJournal.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/ResultsTableView.h"
#include "views/SaveView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QtTest>

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThreadPool>

#include <memory>

namespace {

const QString kSimAddress = QStringLiteral("127.0.0.190");
const QString kSoftware = QStringLiteral("Mireth");
constexpr int kRunTimeout = 60000;

QString journalFolder()
{
    return RunJournal::folder(kSoftware);
}

// Journal files and their locks.
QStringList journalFiles()
{
    return QDir(journalFolder()).entryList(QDir::Files, QDir::Name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The stand-in main window, with the run this file's cases make.
class Harness : public StandInWindow
{
public:
    explicit Harness(const QStringList &found = {kSimAddress}) : StandInWindow(found) {}

    // One pixel, switched by hand: the simulator has no board, so the riser
    // lookup chose "Manual", and one pixel needs no prompt.
    void prepareRun(double start, double end, double inc, bool auto_save, const QString &directory)
    {
        view.settings_widget->start_v_spin->setValue(start);
        view.settings_widget->end_v_spin->setValue(end);
        view.settings_widget->inc_v_spin->setValue(inc);
        view.settings_widget->settle_spin->setValue(0.0);
        view.settings_widget->hysteresis_yes->setChecked(true);
        view.system_widget->range_box->setCurrentIndex(1);  // fixed: no range search
        view.device_widget->pixel_spin->setValue(1);
        (auto_save ? view.save_widget->auto_yes : view.save_widget->auto_no)->setChecked(true);
        view.save_widget->setDirectory(directory);
        view.save_widget->device_line->setText(QStringLiteral("Device 1"));
    }

    void runToEnd()
    {
        const int finished = finishedCount();
        view.control_widget->start_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(finishedCount() > finished, kRunTimeout);
    }
    int finishedCount() const
    {
        int n = 0;
        for (const Entry &e : entries())
            n += e.text == QLatin1String("Measurement finished") ? 1 : 0;
        return n;
    }

};

// The result record as the journal's columns hold it.
DataSaver::ResultColumns columnsOf(const ResultRecord &result)
{
    return DataSaver::resultColumns(result);
}

QStringList columnTexts(const DataSaver::ResultColumns &pixels)
{
    QStringList out;
    for (const auto &p : pixels) {
        out << QStringLiteral("pixel %1").arg(p.pixel);
        for (const auto &column : p.columns) {
            QStringList values;
            for (double v : column)
                values << QString::number(v, 'g', 17);
            out << values.join(',');
        }
    }
    return out;
}

// A run's record that differs from the panels: a second channel, manual
// switching, its own pixels and label.
SettingsRecord recordedRun(const QString &label)
{
    SettingsRecord r = SettingsRecord::firstRun();
    auto set = [&r](const char *section, const char *key, const SettingValue &value) {
        SettingsSection s = r.section(QLatin1String(section));
        s.set(QLatin1String(key), value);
        r.setSection(QLatin1String(section), s);
    };
    set("SYSTEM", "address", QStringLiteral("127.0.0.31"));
    set("SYSTEM", "osr", 3);
    set("MEASUREMENT", "start_v", -0.5);
    set("MEASUREMENT", "end_v", 0.5);
    set("MEASUREMENT", "inc_v", 0.25);
    set("SECONDARY", "secondary_smu", true);
    set("SECONDARY", "second_v", 0.2);
    set("SECONDARY", "second_i", true);
    set("DEVICE", "switching", 1);
    set("DEVICE", "pixel_list", IntList{2, 5, 7});
    set("SAVING", "auto_save", 0);
    set("SAVING", "device_name", label);
    return r;
}

struct Leftover
{
    QString path;
    ResultRecord result;
};

// A journal as a run that crashed leaves it: pixel 2 whole, pixel 5 in part.
Leftover leaveJournal(const SettingsRecord &record, const QDateTime &started, int partial_points = 2)
{
    Leftover out;
    RunJournal journal(journalFolder());
    if (!journal.open(record, started))
        return out;
    PointLists two(true);
    for (int k = 0; k < 5; ++k) {
        two.append(-0.5 + 0.25 * k, -1e-3 + 2.5e-4 * k, 8.1e-05 - 1e-7 * k);
        journal.appendLatest(2, two);
    }
    journal.pixelDone();
    PointLists five(true);
    for (int k = 0; k < partial_points; ++k) {
        five.append(-0.5 + 0.25 * k, -9e-4 + 2e-4 * k, 7.9e-05);
        journal.appendLatest(5, five);
    }
    journal.close();
    out.path = journal.path();
    out.result.set(2, two);
    out.result.set(5, five);
    return out;
}

}  // namespace

class TestJournalPresenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        smusim::SimOptions options;
        options.address = kSimAddress;
        options.udp = false;
        options.pty = false;
        options.board = false;  // quick runs: no relays to set
        sim = startInProcessSim(options);
        QVERIFY(sim);
    }

    void init()
    {
        QDir(FileFunctions::configFolder(kSoftware)).removeRecursively();
        save_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(save_dir->isValid());
    }

    // While it runs and after it, the journal holds the run's record and
    // exactly the points the presenter holds, in their order (hysteresis:
    // forward, then back).
    void journalHoldsWhatTheRunMeasured()
    {
        Harness h;
        h.prepareRun(0.0, 0.3, 0.1, false, save_dir->path());
        h.view.control_widget->start_btn->click();
        QVERIFY(h.presenter->isRunning());
        const QString path = h.presenter->journalPath();
        QVERIFY(!path.isEmpty());
        QVERIFY(QFile::exists(path));
        QTRY_VERIFY_WITH_TIMEOUT(h.hasMessage(QStringLiteral("Measurement finished")), kRunTimeout);

        QVERIFY(h.title_marked);
        QCOMPARE(h.presenter->journalPath(), path);
        const RunJournal::Contents journal = RunJournal::read(path);
        QCOMPARE(journal.status, RunJournal::Contents::Status::Ok);
        QCOMPARE(journal.settings, h.presenter->setting_dict);
        QCOMPARE(journal.skipped_lines, 0);
        QCOMPARE(h.presenter->result.pixels(), QVector<int>{1});
        // Forward and back, the turning point once.
        const int points = h.presenter->result.value(1).size();
        QVERIFY2(points >= 3 && points % 2 == 1, qPrintable(QString::number(points)));
        QCOMPARE(columnTexts(journal.pixels), columnTexts(columnsOf(h.presenter->result)));
    }

    void savedResultLeavesNoJournal_data()
    {
        QTest::addColumn<bool>("auto_save");
        QTest::newRow("saved at the end of the run") << true;
        QTest::newRow("saved later with Save Data") << false;
    }

    void savedResultLeavesNoJournal()
    {
        QFETCH(bool, auto_save);
        Harness h;
        h.prepareRun(0.0, 0.2, 0.1, auto_save, save_dir->path());
        h.runToEnd();
        if (!auto_save) {
            QCOMPARE(journalFiles().size(), 2);  // the journal and its lock
            h.view.save_widget->save_data_btn->click();
        }
        QVERIFY(h.hasMessage(QStringLiteral("Data saved to ") + save_dir->path()));
        QVERIFY(!h.title_marked);
        QCOMPARE(journalFiles(), QStringList());
        QVERIFY(h.presenter->journalPath().isEmpty());
    }

    // A journal that cannot be written costs the run its crash protection,
    // said once in red, and nothing else.
    void runWithoutJournalStillMeasures()
    {
        QVERIFY(QDir().mkpath(FileFunctions::configFolder(kSoftware)));
        QFile blocker(journalFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));  // a file where the folder belongs
        blocker.close();
        Harness h;
        h.prepareRun(0.0, 0.2, 0.1, true, save_dir->path());
        h.runToEnd();
        const QVector<Harness::Entry> entries = h.entries();
        QCOMPARE(entries.at(0).text, QStringLiteral("Starting measurement"));
        QVERIFY2(entries.at(1).text.startsWith(
                     QLatin1String("Crash protection is off for this run: the journal cannot be written (")),
                 qPrintable(entries.at(1).text));
        QCOMPARE(entries.at(1).colour, QStringLiteral("AC1B2C"));
        QVERIFY(h.hasMessage(QStringLiteral("Data saved to ") + save_dir->path()));
        QVERIFY(h.presenter->journalPath().isEmpty());
    }

    // A failed save keeps the journal: the data are still unsaved.
    void failedSaveKeepsTheJournal()
    {
        Harness h;
        h.prepareRun(0.0, 0.2, 0.1, false, save_dir->filePath(QStringLiteral("missing")));
        h.runToEnd();
        const QString path = h.presenter->journalPath();
        h.view.save_widget->save_data_btn->click();
        QCOMPARE(h.entries().last().text, QStringLiteral("Save directory does not exist"));
        QVERIFY(QFile::exists(path));
        QVERIFY(h.title_marked);
    }

    // A new Start gives the held result up, and its journal with it; a run
    // that holds nothing at its end (here a rejected sweep) keeps none.
    void newStartDiscardsTheHeldJournal()
    {
        Harness h;
        h.prepareRun(0.0, 0.2, 0.1, false, save_dir->path());
        h.runToEnd();
        const QString first = h.presenter->journalPath();
        QVERIFY(QFile::exists(first));

        h.view.settings_widget->end_v_spin->setValue(0.0);  // equal start and end: rejected
        h.runToEnd();
        QVERIFY(h.hasMessage(QStringLiteral("Start and end voltage cannot be equal.")));
        QVERIFY(!QFile::exists(first));
        QCOMPARE(journalFiles(), QStringList());
        QVERIFY(h.presenter->journalPath().isEmpty());
    }

    // Recovered: held like an aborted run's result with its own record (not
    // the panels'), drawn, said in one line, and saved to exactly the files
    // that saving those points with that record writes.
    void recoveredRunIsHeldAndSavedLikeAnAbortedOne()
    {
        const SettingsRecord record = recordedRun(QStringLiteral("Recovered"));
        const QDateTime started = QDateTime::currentDateTime().addSecs(-7200);
        const Leftover left = leaveJournal(record, started);
        QVERIFY(!left.path.isEmpty());

        Harness h{QStringList()};
        h.presenter->recoverJournal();
        QVERIFY(h.title_marked);
        QCOMPARE(h.presenter->setting_dict, record);
        QVERIFY(!(h.presenter->collectSettings() == record));  // the panels keep theirs
        QCOMPARE(h.presenter->result, left.result);
        QCOMPARE(h.presenter->journalPath(), left.path);

        PlotPresenter *plot = h.presenter->plot_presenter;
        QCOMPARE(plot->primary_curve_list.size(), 2);
        QCOMPARE(plot->secondary_curve_list.size(), 2);
        QCOMPARE(plot->primary_curve_list.at(0)->name(), QStringLiteral("Pixel 2"));
        QCOMPARE(plot->primary_curve_list.at(1)->name(), QStringLiteral("Pixel 5"));
        QCOMPARE(plot->primary_curve_list.at(0)->dataCount(), 5);
        QCOMPARE(plot->secondary_curve_list.at(1)->dataCount(), 2);
        // Its figures too, one line a pixel.
        QCOMPARE(h.view.results_widget->table->rowCount(), 2);

        QCOMPARE(h.entries().size(), 1);
        QCOMPARE(h.entries().last().text,
                 QStringLiteral("Recovered unsaved data of the measurement started %1: 7 points of 2 pixels.")
                     .arg(started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
        QCOMPARE(h.entries().last().colour, QStringLiteral("000000"));

        h.view.save_widget->setDirectory(save_dir->path());
        h.view.save_widget->device_line->setText(QStringLiteral("Recovered"));
        h.view.save_widget->save_data_btn->click();
        QCOMPARE(h.entries().last().text, QStringLiteral("Data saved to ") + save_dir->path());
        QVERIFY(!h.title_marked);
        QCOMPARE(journalFiles(), QStringList());

        QTemporaryDir expected_dir;
        SettingsSection saving = record.section(QStringLiteral("SAVING"));
        saving.set(QStringLiteral("save_directory"), expected_dir.path());
        const DataSaver::Report expected = DataSaver::saveData(columnsOf(left.result), record, saving);
        QVERIFY(expected.saved);
        const QMap<QString, QByteArray> written = filesUnder(save_dir->path());
        const QMap<QString, QByteArray> wanted = filesUnder(expected_dir.path());
        QCOMPARE(written.keys(), wanted.keys());
        for (const QString &name : {QStringLiteral("Recovered Pixel 2.csv"), QStringLiteral("Recovered Pixel 5.csv"),
                                    QStringLiteral("Settings/Recovered Settings.csv")})
            QVERIFY2(written.contains(name), qPrintable(written.keys().join(QLatin1Char('|'))));
        for (const QString &name : written.keys())
            QCOMPARE(written.value(name), wanted.value(name));
        QVERIFY(written.value(QStringLiteral("Recovered Pixel 2.csv")).startsWith("V (V),I 1 (A),I 2 (A)\r\n"));
    }

    // Several journals: the newest now, the others one per later start, each
    // start saying how many remain.
    void severalJournalsComeBackNewestFirst()
    {
        const QDateTime now = QDateTime::currentDateTime();
        leaveJournal(recordedRun(QStringLiteral("A")), now.addDays(-3));
        leaveJournal(recordedRun(QStringLiteral("C")), now.addDays(-1));
        leaveJournal(recordedRun(QStringLiteral("B")), now.addDays(-2));

        const QStringList expected{
            QStringLiteral("C|Recovered unsaved data of the measurement started %1: 7 points of 2 pixels. "
                           "2 older unsaved measurements remain and are offered at later starts.")
                .arg(now.addDays(-1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
            QStringLiteral("B|Recovered unsaved data of the measurement started %1: 7 points of 2 pixels. "
                           "1 older unsaved measurement remains and is offered at later starts.")
                .arg(now.addDays(-2).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
            QStringLiteral("A|Recovered unsaved data of the measurement started %1: 7 points of 2 pixels.")
                .arg(now.addDays(-3).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
        };
        for (const QString &step : expected) {
            Harness h{QStringList()};
            h.presenter->recoverJournal();
            const QString label = step.section(QLatin1Char('|'), 0, 0);
            QCOMPARE(h.presenter->setting_dict.section(QStringLiteral("SAVING")).toText(QStringLiteral("device_name")),
                     label);
            QCOMPARE(h.entries().last().text, step.section(QLatin1Char('|'), 1));
            h.view.save_widget->setDirectory(save_dir->path());
            h.view.save_widget->device_line->setText(label);
            h.view.save_widget->save_data_btn->click();
            QVERIFY(!h.title_marked);
        }
        QCOMPARE(journalFiles(), QStringList());
        Harness h{QStringList()};
        h.presenter->recoverJournal();
        QVERIFY(h.entries().isEmpty());
        QVERIFY(!h.title_marked);
    }

    // A journal cut off inside a point: every complete point comes back, and
    // the line says in red that the journal was damaged.
    void damagedJournalRecoversItsCompletePoints()
    {
        const SettingsRecord record = recordedRun(QStringLiteral("Cut"));
        const QDateTime started = QDateTime::currentDateTime().addSecs(-60);
        const Leftover left = leaveJournal(record, started, 3);
        QFile file(left.path);
        QVERIFY(file.resize(file.size() - 6));  // into the last point's line

        Harness h{QStringList()};
        h.presenter->recoverJournal();
        QVERIFY(h.title_marked);
        ResultRecord expected = left.result;
        PointLists five(true);
        for (int k = 0; k < 2; ++k)
            five.append(left.result.value(5).voltage().at(k), left.result.value(5).primaryCurrent().at(k),
                        left.result.value(5).secondaryCurrent().at(k));
        expected.set(5, five);
        QCOMPARE(h.presenter->result, expected);
        QCOMPARE(h.entries().last().text,
                 QStringLiteral("Recovered unsaved data of the measurement started %1: 7 points of 2 pixels. "
                                "The journal was damaged: 1 incomplete line was left out.")
                     .arg(started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
        QCOMPARE(h.entries().last().colour, QStringLiteral("AC1B2C"));
    }

    // A journal that cannot be read completely is never deleted: what can be
    // read is held, the message says in red where the file is, and once the
    // data is saved or given up the file goes to the Kept folder, from where
    // no later start offers it again. With nothing to read it goes at once.
    void damagedJournalIsKeptAndReported_data()
    {
        QTest::addColumn<QByteArray>("find");
        QTest::addColumn<QByteArray>("replace");  // null: the journal ends where `find` begins
        QTest::addColumn<QString>("release");     // "save", "give up"; empty: nothing held
        QTest::addColumn<QStringList>("said");    // red lines; {path}, {kept}, {started}

        const QString recovered = QStringLiteral(
            "Recovered unsaved data of the measurement started {started}: 5 points of 1 pixel. The journal {path} "
            "could not be read completely (3 lines were left out); it is kept.");
        const QString kept = QStringLiteral("The measurement journal that could not be read completely is kept as {kept}");
        QTest::newRow("damaged keyword, saved")
            << QByteArray("pixel 5\r\n") << QByteArray("pixxl 5\r\n") << "save" << QStringList{recovered, kept};
        QTest::newRow("pixel 0, given up")
            << QByteArray("pixel 5\r\n") << QByteArray("pixel 0\r\n") << "give up" << QStringList{recovered, kept};
        QTest::newRow("header only")
            << QByteArray("pixel 2\r\n") << QByteArray() << QString()
            << QStringList{"A measurement journal holds no point that can be read and is kept as {kept}"};
    }

    void damagedJournalIsKeptAndReported()
    {
        QFETCH(QByteArray, find);
        QFETCH(QByteArray, replace);
        QFETCH(QString, release);
        QFETCH(QStringList, said);
        const SettingsRecord record = recordedRun(QStringLiteral("Kept"));
        const QDateTime started = QDateTime::currentDateTime().addSecs(-60);
        const Leftover left = leaveJournal(record, started);
        QByteArray bytes = readAll(left.path);
        const int at = bytes.indexOf(find);
        QVERIFY(at > 0);
        bytes = replace.isNull() ? bytes.left(at) : bytes.replace(at, find.size(), replace);
        {
            QFile file(left.path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        const QString kept = journalFolder() + QStringLiteral("/Kept/") + QFileInfo(left.path).fileName();
        said.replaceInStrings(QStringLiteral("{path}"), QDir::toNativeSeparators(left.path));
        said.replaceInStrings(QStringLiteral("{kept}"), QDir::toNativeSeparators(kept));
        said.replaceInStrings(QStringLiteral("{started}"), started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));

        Harness h{QStringList()};
        h.presenter->recoverJournal();
        if (release.isEmpty()) {
            QVERIFY(!h.title_marked);
            QVERIFY(h.presenter->result.isEmpty());
        } else {
            QVERIFY(h.title_marked);
            QCOMPARE(h.presenter->result.pixels(), QVector<int>{2});
            QCOMPARE(h.presenter->result.value(2), left.result.value(2));
            QCOMPARE(readAll(left.path), bytes);  // untouched while its data is held
            if (release == QLatin1String("save")) {
                h.view.save_widget->setDirectory(save_dir->path());
                h.view.save_widget->device_line->setText(QStringLiteral("Kept"));
                h.view.save_widget->save_data_btn->click();
                QVERIFY(h.hasMessage(QStringLiteral("Data saved to ") + save_dir->path()));
            } else {
                h.presenter->discardJournal();
            }
        }
        QStringList lines;
        for (const Harness::Entry &e : h.entries()) {
            if (e.text.startsWith(QLatin1String("Data saved to ")))
                continue;
            lines << e.text;
            // What the user must act on is red; where the file went, information.
            QCOMPARE(e.colour, e.text.startsWith(QLatin1String("The measurement journal that"))
                                   ? QStringLiteral("000000") : QStringLiteral("AC1B2C"));
        }
        QCOMPARE(lines, said);
        QCOMPARE(readAll(kept), bytes);
        QVERIFY(!QFile::exists(left.path));

        // Set aside: the next start neither offers it nor speaks of it.
        Harness next{QStringList()};
        next.presenter->recoverJournal();
        QVERIFY(next.entries().isEmpty());
        QCOMPARE(readAll(kept), bytes);
    }

    void cleanupTestCase()
    {
        sim.reset();
    }

private:
    std::unique_ptr<smusim::SmuSimulator> sim;
    std::unique_ptr<QTemporaryDir> save_dir;
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestJournalPresenter test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journalpresenter.moc"
