// mireth-cli run as a separate process against the simulated instrument over
// loopback sockets and pseudo-terminals: the instrument search, the riser
// lookup, profiles, and measurements with their streamed points, saved files,
// stop signals, manual switching, rejections and failures.
#include "CliHarness.h"

#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/ProfileSettings.h"

#include <QtTest>

#include <csignal>
#include <signal.h>
#include <sys/stat.h>

using namespace CliHarness;

namespace {

// Loopback addresses of this file (tools: 127.0.0.150-169).
const QString kDevicesSim = QStringLiteral("127.0.0.151");
const QString kNobody = QStringLiteral("127.0.0.152");  // nothing listens here
// A simulator address belongs to one test, except kManualSim, which the two manual switching tests
// share. Sharing works because a test holds its simulator in a local, so it is gone before the
// next row or test starts one at the same address.
const QString kRiserSim = QStringLiteral("127.0.0.153");
const QString kMeasureSim = QStringLiteral("127.0.0.154");
const QString kStopSim = QStringLiteral("127.0.0.155");
const QString kRejectSim = QStringLiteral("127.0.0.156");
const QString kManualSim = QStringLiteral("127.0.0.157");
const QString kFailSim = QStringLiteral("127.0.0.158");
const QString kProgressSim = QStringLiteral("127.0.0.159");
const QString kChangeSim = QStringLiteral("127.0.0.160");

}  // namespace

// Qt Test runs the private slots one after another. A slot ending in _data fills a table, and the
// slot without that ending then runs once for each row of it. The rows mostly differ in settings
// and arguments, so a new case usually needs a new row rather than a new test.
class TestMirethCli : public QObject
{
    Q_OBJECT

private:
    // One home for the whole test object. Profiles that one test writes are still there when later
    // tests run, so a test that depends on which profiles exist needs a folder of its own, as
    // profilesListsLastUsedFirst has.
    CliHome m_home;

    QString appData() const { return m_home.appData(); }
    // Only the instrument search test passes other values than the defaults. The other tests name
    // the instrument by argument or by settings file and have no use for a search.
    QProcessEnvironment environment(const QString &serial_ports = QString(),
                                    const QString &broadcast = QStringLiteral("127.0.0.1")) const
    {
        return m_home.environment(serial_ports, broadcast);
    }
    // Tests with several rows ask for the same name in each row and then compare everything found
    // in the folder, so it has to come back empty each time.
    QString newFolder(const QString &name) const { return m_home.newFolder(name); }

    // `record` as an INI file in the profile format, written as text so that
    // any stored form can be tried; each edit is "SECTION/key=text", or
    // "SECTION/key-" to leave the key out.
    QString settingsFile(const SettingsRecord &record, const QStringList &edits) const
    {
        // The record goes through its text form and back, so that the edits below work on stored
        // text and not on typed values. That is what allows values no typed setter would take,
        // such as a pixel list without brackets. The dereference needs a record that can be
        // written as text.
        StoredProfile profile = FileFunctions::parseConfigText(*FileFunctions::configText(record)).sections;
        for (const QString &edit : edits) {
            // Only the first slash separates the section from the rest.
            // "SAVING/save_directory=/tmp/x" gives the section "SAVING" and the rest
            // "save_directory=/tmp/x", so slashes in a value survive. The same holds for the first
            // equals sign below.
            const QString section = edit.section(QLatin1Char('/'), 0, 0);
            const QString rest = edit.section(QLatin1Char('/'), 1);
            // A dash at the very end means removal: "MEASUREMENT/hysteresis-" drops the key
            // "hysteresis". For that reason an edit cannot set a value that itself ends in a dash.
            if (rest.endsWith(QLatin1Char('-')))
                profile[section].remove(rest.chopped(1));
            else
                profile[section][rest.section(QLatin1Char('='), 0, 0)] = rest.section(QLatin1Char('='), 1);
        }
        QByteArray text;
        // Sections are written in the record's own order. An edit naming a section outside that
        // list would leave no trace in the file, while a listed section without keys still gets
        // its heading.
        for (const QString &section : SettingsRecord::sectionOrder()) {
            text += "[" + section.toUtf8() + "]\r\n";
            const StoredSection stored = profile.value(section);
            // Values are written as they are, with no escaping. A line break inside a value
            // therefore splits the entry in two, which the rejection rows use to produce a file
            // that cannot be loaded.
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                text += it.key().toUtf8() + " = " + it.value().toUtf8() + "\r\n";
            text += "\r\n";
        }
        // The name is fixed, so each call overwrites the file of the call before. A test has to
        // run the program on it before asking for another.
        const QString file = m_home.filePath(QStringLiteral("settings.ini"));
        QFile ini(file);
        // A short write counts as a failure too. Callers check for the empty string, so that a
        // broken file is not mistaken for the program rejecting its settings. The file is closed
        // when ini goes out of scope, before the caller can start the program.
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) || ini.write(text) != text.size())
            return QString();
        return file;
    }

private slots:
    // Qt Test calls this before the other slots and runs none of them if a check here fails. A
    // program that was not built thus shows up as one clear failure instead of one for each row.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        QVERIFY(QDir().mkpath(appData()));
        // Profiles written here are the ones the program reads.
        qputenv("LOCALAPPDATA", appData().toLocal8Bit());
    }

    void helpForEveryCommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("usage");  // how the usage text starts

        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: mireth-cli COMMAND";
        // The version macro is joined to the literals around it, so it has to be defined as a
        // string literal. The line feed at the end pins the whole line, as the comparison below
        // only looks at the start of the text.
        QTest::newRow("version") << QStringList{"--version"} << 0 << "mireth-cli " MIRETH_PROJECT_VERSION "\n";
        QTest::newRow("devices") << QStringList{"devices", "--help"} << 0 << "Usage: mireth-cli devices";
        QTest::newRow("riser") << QStringList{"riser", "-h"} << 0 << "Usage: mireth-cli riser";
        QTest::newRow("profiles") << QStringList{"profiles", "--help"} << 0 << "Usage: mireth-cli profiles";
        QTest::newRow("measure") << QStringList{"measure", "--help"} << 0 << "Usage: mireth-cli measure";
        // Without a command the same usage text appears as for --help, but as an error: exit code
        // 2 and nothing on standard output.
        QTest::newRow("no command") << QStringList{} << 2 << "Usage: mireth-cli COMMAND";
        QTest::newRow("unknown command") << QStringList{"sweep"} << 2 << "Unknown command sweep.";
        QTest::newRow("measure without settings") << QStringList{"measure"} << 2 << "Give either --profile or --settings.";
        QTest::newRow("riser without address") << QStringList{"riser"} << 2 << "Expected 1 argument(s).";
        QTest::newRow("unknown option") << QStringList{"devices", "--all"} << 2 << "Unknown option --all.";
    }

    void helpForEveryCommand()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, usage);
        const Run run = runCli(arguments, environment());
        // The exit code only means something if the process ended by itself, so a crash is ruled
        // out first.
        QVERIFY(run.normal_exit);
        QCOMPARE(run.code, code);
        // Help asked for goes to standard output; a usage error to standard error.
        const QByteArray text = code == 0 ? run.out : run.err;
        QVERIFY2(text.startsWith(usage.toUtf8()), text.constData());
        if (code != 0)
            QVERIFY(run.out.isEmpty());
    }

    void devicesListsTcpAndPseudoTerminalInstruments_data()
    {
        QTest::addColumn<bool>("with_sim");
        QTest::addColumn<bool>("garbled");  // the simulator garbles every reply after the probe
        QTest::addColumn<QStringList>("arguments");
        // The path of the pseudo-terminal is known only once the simulator runs, so the rows carry
        // a placeholder that the test replaces.
        QTest::addColumn<QStringList>("expected");  // "pty" stands for the simulator's terminal
        QTest::addColumn<QString>("error");

        // The order is part of the expectation: the terminal is listed before the network address,
        // each line being the address, a tab and the identification.
        QTest::newRow("terminal and network") << true << false << QStringList{}
                                              << QStringList{"pty\tV77", kDevicesSim + "\tV77"} << QString();
        QTest::newRow("network address excluded") << true << false << QStringList{"--exclude", kDevicesSim}
                                                  << QStringList{"pty\tV77"} << QString();
        QTest::newRow("terminal excluded") << true << false << QStringList{"--exclude", "pty"}
                                           << QStringList{kDevicesSim + "\tV77"} << QString();
        QTest::newRow("nothing answers") << false << false << QStringList{} << QStringList{} << QString();
        // An instrument that answers the probe but garbles what follows is left out of the list
        // and named on standard error. The exit code stays 0, as one bad port does not make the
        // search a failure.
        QTest::newRow("a port that fails") << true << true << QStringList{} << QStringList{}
                                           << "Error communicating with: ['pty']";
    }

    void devicesListsTcpAndPseudoTerminalInstruments()
    {
        QFETCH(bool, with_sim);
        QFETCH(bool, garbled);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);

        std::unique_ptr<smusim::SmuSimulator> sim;
        QString ports;
        if (with_sim) {
            sim = startSim(kDevicesSim, !garbled);
            QVERIFY(sim);
            if (garbled) {
                smusim::FaultOptions faults;
                // One reply is still good, which lets the probe succeed. With 0 the port would
                // fail at the probe itself and the row would test something else.
                faults.garbage_after = 1;
                sim->setFaults(faults);
            }
            ports = sim->ptyPath();
            // The word boundaries match the placeholder before a tab, between quotes or as a whole
            // argument, which covers the forms used in the rows: "pty\tV77", "['pty']" and "pty".
            const QRegularExpression pty(QStringLiteral("\\bpty\\b"));
            arguments.replaceInStrings(pty, sim->ptyPath());
            expected.replaceInStrings(pty, sim->ptyPath());
            error.replace(pty, sim->ptyPath());
        }
        // Without a simulator, and in the garbled row, the broadcast goes to an address where
        // nothing listens. What the garbled row reports can then only come from the terminal.
        const Run run = runCli(QStringList{"devices"} + arguments,
                               environment(ports, with_sim && !garbled ? kDevicesSim : kNobody));
        QVERIFY(run.normal_exit);
        QCOMPARE(run.code, 0);
        const QString out = QString::fromUtf8(run.out);
        // The whole list is compared, so an excluded or failing instrument that still appeared
        // would fail the test. Skipping empty parts drops the one after the last line feed and
        // makes empty output an empty list.
        QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
        if (!error.isEmpty())
            QVERIFY2(run.err.contains(error.toUtf8()), run.err.constData());
    }

    void riserPrintsTheBoardId_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        // This row reaches the simulator through its terminal path, while the next one uses a
        // network address. The second has to print nothing on standard output, so that a script
        // cannot take a failed lookup for a board number.
        QTest::newRow("simulated board") << true << "71\n" << 0 << QString();
        // Not the 0 of an instrument without riser or board.
        QTest::newRow("nothing at the address") << false << QString() << 1
                                                << "No instrument answered at " + kNobody + ": Could not connect";
    }

    void riserPrintsTheBoardId()
    {
        QFETCH(bool, reachable);
        QFETCH(QString, expected);
        QFETCH(int, code);
        QFETCH(QString, error);
        std::unique_ptr<smusim::SmuSimulator> sim;
        QString address = kNobody;
        if (reachable) {
            sim = startSim(kRiserSim);
            QVERIFY(sim);
            address = sim->ptyPath();
        }
        const Run run = runCli({"riser", address}, environment());
        QCOMPARE(run.code, code);
        QCOMPARE(QString::fromUtf8(run.out), expected);
        // An empty expected message is contained in any text, so the successful row does not check
        // standard error.
        QVERIFY2(run.err.contains(error.toUtf8()), run.err.constData());
    }

    void profilesListsLastUsedFirst()
    {
        // A separate application data folder keeps out the profiles that other tests write to the
        // shared home. It is set in the environment of the child only, so the test process keeps
        // its own.
        const QString appdata = newFolder(QStringLiteral("profiles-appdata"));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LOCALAPPDATA"), appdata);

        // The profile folder does not exist yet at this point. That counts as having no profiles,
        // not as an error.
        Run run = runCli({"profiles"}, env);
        QCOMPARE(run.code, 0);
        QVERIFY(run.out.isEmpty());

        const QString folder = appdata + QStringLiteral("/Kestova/Mireth/");
        QVERIFY(QDir().mkpath(folder));
        // The files stay empty, as listing goes by name and not by content. "Last Used" comes
        // first although it would sort last. "Old.INI" is left out for its upper-case ending, and
        // the last two because a tab or line break in a name would spoil a list with one name per
        // line.
        for (const char *name : {"b cell.ini", "Last Used.ini", "A cell.ini", "Old.INI", "Tab\tname.ini",
                                 "Line\nbreak.ini"}) {
            QFile file(folder + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Only regular files are profiles: not a folder, a pipe or a link to nothing.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("Folder.ini")));
        // Opening a pipe that has no writer blocks, so a listing that tried to read each entry
        // would hang here instead of finishing.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("Pipe.ini")).constData(), 0600), 0);
        QVERIFY(QFile::link(folder + QStringLiteral("gone"), folder + QStringLiteral("Gone.ini")));
        run = runCli({"profiles"}, env);
        QCOMPARE(run.code, 0);
        QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("Last Used\nA cell\nb cell\n"));
    }

    void measureSavesWhatSaveDataWrites_data()
    {
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<bool>("hysteresis");
        // Three steps for each of two pixels make 6. With hysteresis it is 5 steps a pixel, the
        // way back adding two, which makes 10. The second channel adds a column to the stream but
        // no points.
        QTest::addColumn<int>("points");  // streamed in all
        QTest::addColumn<double>("area");  // the profile's pixel area, 0 for no analysis section

        QTest::newRow("two pixels") << false << false << 6 << 0.0;
        QTest::newRow("second channel and hysteresis") << true << true << 10 << 0.0;
        QTest::newRow("pixel area in the profile") << false << false << 6 << 0.25;
    }

    // The files of the program are checked against files made in this process: the streamed points
    // are parsed back into a result, saved with DataSaver under the same settings, and the two
    // folders are compared byte by byte. This also shows that the stream carries the values
    // precisely enough to rebuild the files.
    void measureSavesWhatSaveDataWrites()
    {
        QFETCH(bool, secondary);
        QFETCH(bool, hysteresis);
        QFETCH(int, points);
        QFETCH(double, area);

        auto sim = startSim(kMeasureSim);
        QVERIFY(sim);
        const QString out_dir = newFolder(QStringLiteral("measure-cli"));
        const QString expected_dir = newFolder(QStringLiteral("measure-expected"));

        // The folder in the profile does not exist, so the run can only succeed if --out takes its
        // place.
        SettingsRecord profile = baseRecord(QStringLiteral("/not/used"));
        setValue(profile, "MEASUREMENT", "hysteresis", hysteresis ? 1 : 0);
        setValue(profile, "SECONDARY", "secondary_smu", secondary);
        setValue(profile, "SECONDARY", "second_v", 0.1);
        setValue(profile, "SECONDARY", "second_i", secondary);
        setValue(profile, "SECONDARY", "second_i_range", 1);
        // Without a pixel area this section stays empty and is not put into the profile. The same
        // empty section goes to saveData below, so that both sides work from the same lack of
        // values.
        SettingsSection analysis;
        if (area > 0.0) {
            analysis.set(QStringLiteral("pixel_area"), area);
            analysis.set(QStringLiteral("irradiance"), 50.0);
            profile.setSection(FileFunctions::kAnalysisSection, analysis);
        }
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Two Pixels"), profile);

        const Run run = runCli({"measure", "--profile", "Two Pixels", "--address", sim->ptyPath(), "--out", out_dir,
                                "--label", "Cell A"},
                               environment());
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == 0, run.err.constData());
        QVERIFY2(run.err.contains("Data saved to " + out_dir.toUtf8()), run.err.constData());

        const Stream stream = parseStream(run.out);
        QVERIFY(stream.well_formed);
        QCOMPARE(stream.heading, secondary ? QStringLiteral("pixel,voltage,current,secondary_current")
                                           : QStringLiteral("pixel,voltage,current"));
        QCOMPARE(stream.points, points);
        QCOMPARE(stream.result.pixels(), (QVector<int>{1, 2}));

        // What the application's save writes for the same result and record.
        const auto read = FileFunctions::readConfigFile(kSoftware, QStringLiteral("Two Pixels"));
        // The record is taken from the stored profile and not from the variable above, so that it
        // has passed through the same text form and conversion as in the program.
        const auto conversion = ProfileSettings::toSettingsRecord(read.sections);
        QVERIFY(conversion.record);
        // This is a copy. The folder and the label change here just as --out and --label change
        // them for the run, while the record itself keeps what the profile says.
        SettingsSection saving = conversion.record->section(QStringLiteral("SAVING"));
        saving.set(QStringLiteral("save_directory"), expected_dir);
        saving.set(QStringLiteral("device_name"), QStringLiteral("Cell A"));
        const DataSaver::Report report =
            DataSaver::saveData(DataSaver::resultColumns(stream.result), *conversion.record, saving, analysis);
        QVERIFY(report.saved);

        const QMap<QString, QByteArray> written = filesUnder(out_dir);
        const QMap<QString, QByteArray> expected = filesUnder(expected_dir);
        // The label from the command line starts each file name. The keys are paths relative to
        // the folder and come sorted from the map, so both the order and the comparison of the two
        // folders are stable.
        QCOMPARE(written.keys(), (QStringList{"Cell A Pixel 1.csv", "Cell A Pixel 2.csv", "Cell A Results.csv", "Settings/Cell A Settings.csv"}));
        QCOMPARE(written, expected);
        QCOMPARE(dataLines(written), points);
        // The results are worked out with the profile's area and irradiance.
        const QByteArray results = written.value(QStringLiteral("Cell A Results.csv"));
        // The end of a results row holds area and irradiance. Without an analysis section the area
        // is empty and the irradiance falls back to 100.0.
        QVERIFY2(results.contains(area > 0.0 ? ",0.25,50.0\r\n" : ",,100.0\r\n"), results.constData());

        // The settings file describes the run as the profile set it.
        const QByteArray settings = written.value(QStringLiteral("Settings/Cell A Settings.csv"));
        QVERIFY(settings.startsWith("Voltage Source,SMU 1\r\nCurrent Range,1\r\nSampling Rate,4096\r\n"));
        QVERIFY(settings.contains(QByteArray("Measure Current,") + (secondary ? "True" : "False") + "\r\n"));
        // The quotes belong to the CSV form, as the list contains a comma. A list of one pixel is
        // saved without them, as "[1]".
        QVERIFY(settings.endsWith("Pixels to Measure,\"[1, 2]\"\r\n"));
        QVERIFY(outputsLeftOff(*sim));
    }

    void stopSignalSwitchesOffAndSavesPartialData_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl-C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void stopSignalSwitchesOffAndSavesPartialData()
    {
        QFETCH(int, signal);
        auto sim = startSim(kStopSim);
        QVERIFY(sim);
        const QString out_dir = newFolder(QStringLiteral("stop-out"));
        // 101 steps per pixel with a settle time: seconds of sweeping.
        SettingsRecord record = baseRecord(out_dir);
        // From 0 to 1.0 in steps of 0.01 there are 100 increments and so 101 points. For two
        // pixels that is 202, the bound used below. At a settle time of 0.02 the sweep lasts long
        // enough for the signal to arrive in the middle.
        setValue(record, "MEASUREMENT", "end_v", 1.0);
        setValue(record, "MEASUREMENT", "inc_v", 0.01);
        setValue(record, "MEASUREMENT", "settle_time", 0.02);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Long Sweep"), record);

        // The process is driven directly here, as the signal has to be sent while the program is
        // still running.
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(kCli, {"measure", "--profile", "Long Sweep", "--address", sim->ptyPath(), "--out", out_dir});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        // One heading line and five points. Waiting for them ensures that the sweep is under way
        // and that there is partial data to save when the signal comes.
        QVERIFY2(waitForLines(process, out, 1 + 5), process.readAllStandardError().constData());
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(kWaitMs));
        // The start of the stream, heading included, was already read into out while waiting. The
        // rest has to be appended, or the stream could not be parsed.
        out += process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();

        // The program has to catch the signal and end by itself. Killed by it, the process would
        // neither switch off the outputs nor save.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 130 is the shell's usual code for an interrupt, 128 + 2. The program gives it for
        // SIGTERM as well, so a caller can recognise a stopped run by one value.
        QCOMPARE(process.exitCode(), 130);
        QVERIFY(outputsLeftOff(*sim));
        QVERIFY2(err.contains("Saving the data measured before the run was stopped.\n"), err.constData());

        const Stream stream = parseStream(out);
        QVERIFY(stream.well_formed);
        QVERIFY(stream.points >= 5);
        QVERIFY(stream.points < 202);
        const QMap<QString, QByteArray> written = filesUnder(out_dir);
        // No --label is given, so the files are named after the label in the base record.
        QVERIFY2(written.contains(QStringLiteral("Device 1 Pixel 1.csv")), qPrintable(written.keys().join(", ")));
        QVERIFY(written.contains(QStringLiteral("Settings/Device 1 Settings.csv")));
        // Every streamed point is in the files, and nothing else.
        QCOMPARE(dataLines(written), stream.points);
    }

    // Each row has one thing wrong, and the message shows which check caught it. The label of 245
    // letters would itself fit the usual limit of 255 bytes for a file name, but with " Pixel
    // 1.csv" it comes to 257.
    void rejectedSettingsExitWithTwo_data()
    {
        QTest::addColumn<QString>("key");     // "SECTION/key" changed, or "SECTION/key-" removed
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        // "SIM" stands for the terminal path of the simulator and "OUT" for the output folder;
        // both are known only when the row runs.
        const QStringList address{"--address", "SIM"};
        QTest::newRow("zero increment") << "MEASUREMENT/inc_v" << "0.0" << address << "Voltage increment cannot be zero.";
        QTest::newRow("equal start and end") << "MEASUREMENT/end_v" << "0.0" << address
                                             << "Start and end voltage cannot be equal.";
        // 0.0004 is not zero as stored, but becomes 0.000 at the three decimals of this setting.
        // The check for zero therefore has to come after the rounding.
        QTest::newRow("increment rounded to zero") << "MEASUREMENT/inc_v" << "0.0004" << address
                                                   << "Voltage increment cannot be zero.";
        QTest::newRow("no hysteresis") << "MEASUREMENT/hysteresis-" << "" << address << "Error loading settings.";
        QTest::newRow("unreadable pixel list") << "DEVICE/pixel_list" << "1, 2" << address
                                               << "Error loading settings.";
        // An empty stored address together with no --address leaves nothing to connect to. The
        // program stops there and does not search for an instrument.
        QTest::newRow("no address anywhere") << "SYSTEM/address" << "" << QStringList{}
                                             << "No instrument address";
        QTest::newRow("save folder missing") << "" << "" << (address + QStringList{"--out", "/nonexistent/mireth"})
                                             << "Save directory does not exist";
        QTest::newRow("forbidden label") << "" << "" << (address + QStringList{"--out", "OUT", "--label", "a/b"})
                                         << "File name not valid, cannot contain";
        QTest::newRow("unknown profile") << "" << "" << (address + QStringList{"--profile", "No Such"})
                                         << "Settings profile not found.";
        // The names must fit the folder before the run, not fail after it.
        QTest::newRow("a label too long for its files")
            << "" << "" << (address + QStringList{"--out", "OUT", "--label", QString(245, QLatin1Char('m'))})
            << "would be too long";

        // Names with control characters, from the file and from the options.
        const QString forbidden = QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");
        // The character is inserted with arg(), because a NUL written in a plain C string literal
        // would end the text at that point.
        QTest::newRow("NUL in the file's label") << "SAVING/device_name" << QStringLiteral("D%1").arg(QChar(0))
                                                << address << forbidden;
        QTest::newRow("tab in the file's label") << "SAVING/device_name" << "Dev\tice" << address << forbidden;
        // Unlike the tab, the line break never reaches the check of the name. It splits the entry
        // in the INI file, leaving a line "ice" that is no setting, so loading fails first.
        QTest::newRow("line break in the file's label") << "SAVING/device_name" << "Dev\nice" << address
                                                        << "Error loading settings.";
        QTest::newRow("NUL in the file's folder") << "SAVING/save_directory" << QStringLiteral("/tmp%1x").arg(QChar(0))
                                                 << address << forbidden;
        QTest::newRow("line feed in --label") << "" << "" << (address + QStringList{"--label", "Dev\nice"})
                                              << forbidden;
        QTest::newRow("tab in --label") << "" << "" << (address + QStringList{"--out", "OUT", "--label", "Dev\tice"})
                                        << forbidden;
        QTest::newRow("line feed in --out") << "" << "" << (address + QStringList{"--out", "/tmp\nx"}) << forbidden;
        QTest::newRow("tab in --profile") << "" << "" << (address + QStringList{"--profile", "Cell\tA"}) << forbidden;

        // Nothing to measure, and addresses that are none.
        QTest::newRow("no pixel of the board") << "DEVICE/pixel_list" << "[0, 13, 99]" << address
                                               << "No pixel to measure: DEVICE pixel_list = [0, 13, 99] holds none "
                                                  "of the pixels 1 to 12.";
        QTest::newRow("no pixel at all") << "DEVICE/pixel_list" << "[]" << address << "No pixel to measure";
        // The address rows leave out "SIM", as the address itself is what is wrong. One number
        // above 255 is enough to refuse it before a connection is tried.
        QTest::newRow("number address out of range") << "" << "" << QStringList{"--address", "999.1.1.1"}
                                                     << "Not an instrument address: \"999.1.1.1\"";
        QTest::newRow("stored address out of range") << "SYSTEM/address" << "999.1.1.1" << QStringList{}
                                                     << "Not an instrument address: \"999.1.1.1\"";
        QTest::newRow("address of three numbers") << "" << "" << QStringList{"--address", "10.1.7"}
                                                  << "Not an instrument address";
    }

    void rejectedSettingsExitWithTwo()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        // The simulator runs although it should never be used: only a listening instrument can
        // show that no command was sent to it.
        auto sim = startSim(kRejectSim);
        QVERIFY(sim);
        const QString out_dir = newFolder(QStringLiteral("reject-out"));
        QStringList edits;
        // A key ending in a dash is passed on as a removal, and an empty key means the file stays
        // as it is. Otherwise "MEASUREMENT/inc_v" and "0.0" become the edit
        // "MEASUREMENT/inc_v=0.0".
        if (key.endsWith(QLatin1Char('-')))
            edits << key;
        else if (!key.isEmpty())
            edits << key + QLatin1Char('=') + value;
        const QString file = settingsFile(baseRecord(out_dir), edits);
        QVERIFY(!file.isEmpty());

        // The anchors limit the replacement to arguments that are exactly the placeholder, so a
        // longer text containing the same letters stays as it is.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^SIM$")), sim->ptyPath());
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), out_dir);
        // The program takes either a profile or a settings file. Rows that name a profile must not
        // get the file as well, or they would be refused for another reason.
        if (!arguments.contains(QStringLiteral("--profile")))
            arguments << QStringLiteral("--settings") << file;
        const Run run = runCli(QStringList{"measure"} + arguments, environment());
        QVERIFY(run.normal_exit);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QVERIFY(run.out.isEmpty());
        // Refused before anything reached the instrument or the folder.
        QCOMPARE(sim->commandCount(), 0);
        QVERIFY(filesUnder(out_dir).isEmpty());
    }

    // Values the panels would change are taken as they would, and each is
    // named once on standard error, --quiet or not; repeated pixels are
    // measured once.
    void changedValuesAreNamedOnce_data()
    {
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QString>("change");    // the line on standard error, empty for none
        QTest::addColumn<QString>("settings");  // a line of the saved settings file
        QTest::addColumn<QVector<int>>("pixels");

        QTest::newRow("nothing to change") << QStringList{"MEASUREMENT/end_v=0.5"} << "" << "End Voltage (V),0.5"
                                           << QVector<int>{1, 2};
        // The end voltage is cut to the limit of 10.5, which an increment of 3.5 reaches exactly:
        // 0, 3.5, 7, 10.5. The increment is within its own range, so only one change is reported.
        QTest::newRow("end voltage beyond the range")
            << QStringList{"MEASUREMENT/end_v=1000", "MEASUREMENT/inc_v=3.5"}
            << "MEASUREMENT end_v = 1000 is taken as 10.5 (the range is -10.5 to 10.5)."
            << "End Voltage (V),10.5" << QVector<int>{1, 2};
        QTest::newRow("increment with more decimals than the box")
            << QStringList{"MEASUREMENT/inc_v=0.2504"}
            << "MEASUREMENT inc_v = 0.2504 is taken as 0.25 (rounded to 3 decimals)."
            << "Voltage Increment (V),0.25" << QVector<int>{1, 2};
        QTest::newRow("second voltage beyond the range")
            << QStringList{"SECONDARY/second_v=750"}
            << "SECONDARY second_v = 750 is taken as 10.5 (the range is -10.5 to 10.5)."
            << "Secondary Voltage (V),10.5" << QVector<int>{1, 2};
        // Channels count from 0 in the profile but from 1 in the saved file. 5 is cut to 1, the
        // last choice, which is saved as "SMU 2".
        QTest::newRow("channel that does not exist")
            << QStringList{"SYSTEM/primary_smu_no=5"}
            << "SYSTEM primary_smu_no = 5 is taken as 1 (the choices are 0 to 1)." << "Voltage Source,SMU 2"
            << QVector<int>{1, 2};
        QTest::newRow("pixel named three times")
            << QStringList{"DEVICE/pixel_list=[1, 1, 1]"}
            << "DEVICE pixel_list = [1, 1, 1] is taken as [1] (through the board each of the pixels 1 to 12 once, "
               "in order)."
            << "Pixels to Measure,[1]" << QVector<int>{1};
        // By hand the list only tells how many pixels there are. The three entries name one
        // different pixel, so N is 1 and the list becomes [1]. With one pixel the run goes through
        // without an answer on standard input.
        QTest::newRow("pixel named three times, by hand")
            << QStringList{"DEVICE/switching=1", "DEVICE/pixel_list=[1, 1, 1]"}
            << "DEVICE pixel_list = [1, 1, 1] is taken as [1] (by hand pixels 1 to N for N different pixels from 1 "
               "to 200)."
            << "Pixels to Measure,[1]" << QVector<int>{1};
        // 13 and 0 are not on the board and are dropped. The run goes on with pixel 2, whereas a
        // list with no valid pixel at all is rejected.
        QTest::newRow("pixels off the board")
            << QStringList{"DEVICE/pixel_list=[13, 2, 0]"}
            << "DEVICE pixel_list = [13, 2, 0] is taken as [2] (through the board each of the pixels 1 to 12 once, "
               "in order)."
            << "Pixels to Measure,[2]" << QVector<int>{2};
    }

    void changedValuesAreNamedOnce()
    {
        QFETCH(QStringList, edits);
        QFETCH(QString, change);
        QFETCH(QString, settings);
        QFETCH(QVector<int>, pixels);

        auto sim = startSim(kChangeSim);
        QVERIFY(sim);
        const QString out_dir = newFolder(QStringLiteral("change-out"));
        const QString file = settingsFile(baseRecord(out_dir), edits);
        QVERIFY(!file.isEmpty());
        // No terminal: the manual prompt would wait for a line and find none.
        const Run run = runCli({"measure", "--settings", file, "--address", sim->ptyPath(), "--out", out_dir,
                                "--quiet"},
                               environment());
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == 0, run.err.constData());
        const QString err = QString::fromUtf8(run.err);
        // Counting the prefix catches both a change reported twice and a second, unexpected one.
        // The check below then compares the text up to the end of its line.
        QCOMPARE(err.count(QStringLiteral("Setting changed: ")), change.isEmpty() ? 0 : 1);
        if (!change.isEmpty())
            QVERIFY2(err.contains(QStringLiteral("Setting changed: ") + change + QLatin1Char('\n')), qPrintable(err));

        const Stream stream = parseStream(run.out);
        QVERIFY(stream.well_formed);
        QCOMPARE(stream.result.pixels(), pixels);
        const QByteArray saved = filesUnder(out_dir).value(QStringLiteral("Settings/Device 1 Settings.csv"));
        // The line end is part of the search, so that "0.25" would not also match a saved
        // "0.2504".
        QVERIFY2(saved.contains(settings.toUtf8() + "\r\n"), saved.constData());
        QVERIFY(outputsLeftOff(*sim));
    }

    void manualSwitchingWaitsForEnter()
    {
        auto sim = startSim(kManualSim, false, false);
        QVERIFY(sim);
        SettingsRecord record = baseRecord(m_home.path());
        setValue(record, "DEVICE", "switching", 1);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Manual"), record);

        // The prompts have to be answered one at a time while the simulator is watched, so the
        // process is driven directly instead of through runCli.
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(kCli, {"measure", "--profile", "Manual", "--address", sim->ptyPath()});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray err;
        QVERIFY(waitForError(process, err, "Connect to pixel 1, then press Enter\n"));
        // Nothing is switched on before the pixel is confirmed.
        QTest::qWait(300);
        QCOMPARE(countCommands(*sim, QStringLiteral("set enabled 1")), 0);
        process.write("\n");
        // This prompt comes only after pixel 1 has been measured, so waiting for it also waits for
        // that sweep to end.
        QVERIFY(waitForError(process, err, "Connect to pixel 2, then press Enter\n"));
        QTest::qWait(300);
        // Three points with two of these commands each, all from pixel 1. A higher count would
        // mean that pixel 2 was started without being confirmed.
        QCOMPARE(countCommands(*sim, QStringLiteral("oneshot")), 2 * 3);
        // The output has to be off while the user moves the connection to the next pixel.
        QVERIFY(!sim->channelState(1).enabled);
        process.write("\n");
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        QCOMPARE(process.exitCode(), 0);

        const Stream stream = parseStream(process.readAllStandardOutput());
        QCOMPARE(stream.result.pixels(), (QVector<int>{1, 2}));
        QCOMPARE(stream.points, 6);
        QVERIFY(outputsLeftOff(*sim));
    }

    void manualSwitchingEndOfInputStops_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVector<int>>("measured");
        QTest::newRow("no answer") << QByteArray() << QVector<int>{};
        QTest::newRow("one answer") << QByteArray("\n") << QVector<int>{1};
        // The first line feed confirms pixel 1. "ok" has no line feed but is still text before the
        // end of input, so it counts as the answer for pixel 2. What the line says does not
        // matter.
        QTest::newRow("last line without its end") << QByteArray("\nok") << QVector<int>{1, 2};
    }

    void manualSwitchingEndOfInputStops()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVector<int>, measured);
        auto sim = startSim(kManualSim, false, false);
        QVERIFY(sim);
        SettingsRecord record = baseRecord(m_home.path());
        setValue(record, "DEVICE", "switching", 1);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Manual"), record);

        const Run run = runCli({"measure", "--profile", "Manual", "--address", sim->ptyPath()}, environment(), input);
        QVERIFY(run.normal_exit);
        // Only the row with an answer for both pixels runs to the end. In the others the end of
        // input acts like a stop signal, with the same exit code 130, and the points measured so
        // far remain in the stream.
        const bool all = measured.size() == 2;
        QCOMPARE(run.code, all ? 0 : 130);
        QCOMPARE(run.err.contains("End of input: stopping the measurement."), !all);
        const Stream stream = parseStream(run.out);
        QCOMPARE(stream.result.pixels(), measured);
        if (measured.isEmpty())
            QCOMPARE(countCommands(*sim, QStringLiteral("set enabled 1")), 0);
        QVERIFY(!sim->channelState(1).enabled && !sim->channelState(2).enabled);
    }

    void failedRunSavesPartialData()
    {
        auto sim = startSim(kFailSim);
        QVERIFY(sim);
        const QString out_dir = newFolder(QStringLiteral("fail-out"));
        SettingsRecord record = baseRecord(out_dir);
        setValue(record, "MEASUREMENT", "end_v", 1.0);
        // 1.0 / 0.05 gives 20 increments and 21 points a pixel, 42 in all. The settle time slows
        // the sweep so that the fault set below falls in the middle of it.
        setValue(record, "MEASUREMENT", "inc_v", 0.05);
        setValue(record, "MEASUREMENT", "settle_time", 0.02);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Failing"), record);

        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(kCli, {"measure", "--profile", "Failing", "--address", sim->ptyPath(), "--out", out_dir});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        QVERIFY(waitForLines(process, out, 1 + 3));
        // One malformed reply in the middle of the sweep.
        smusim::FaultOptions faults;
        // The next reply is garbled, and only that one. Later replies are good again, so the
        // program can still switch off the outputs, which is checked below.
        faults.garbage_after = 0;
        faults.fault_count = 1;
        sim->setFaults(faults);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        out += process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();

        // A failure during the run gives 1, which tells it apart from rejected settings (2) and a
        // stopped run (130). The points measured before it are saved in both cases where a run
        // ends early.
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains("Saving the data measured before the run failed.\n"), err.constData());
        QVERIFY(err.contains("Data saved to "));
        QVERIFY(outputsLeftOff(*sim));
        const Stream stream = parseStream(out);
        QVERIFY(stream.points >= 3);
        QVERIFY(stream.points < 2 * 21);
        const QMap<QString, QByteArray> written = filesUnder(out_dir);
        QVERIFY(written.contains(QStringLiteral("Settings/Device 1 Settings.csv")));
        QCOMPARE(dataLines(written), stream.points);
    }

    void progressLineOnlyOnTerminal_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("terminal") << true << false;
        QTest::newRow("terminal, quiet") << true << true;
        QTest::newRow("pipe") << false << false;
    }

    void progressLineOnlyOnTerminal()
    {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
        auto sim = startSim(kProgressSim, false, false);
        QVERIFY(sim);
        SettingsRecord record = baseRecord(m_home.path());
        setValue(record, "DEVICE", "switching", 1);
        // With a single pixel there is no prompt to answer. Nothing is written to the process
        // here, so a run that waited for Enter would time out.
        setValue(record, "DEVICE", "pixel_list", IntList{1});
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("One Pixel"), record);

        // Declared before the process, so that the terminal is destroyed after it and stays open
        // for as long as the program may write to it.
        TestTerminal tty;
        QVERIFY(tty.ok());
        QProcess process;
        process.setProcessEnvironment(environment());
        // Only standard error goes to the terminal; standard output stays a pipe. The progress
        // line therefore has to depend on standard error alone, as it must work while the points
        // are being piped elsewhere.
        if (terminal)
            process.setStandardErrorFile(tty.path());
        QStringList arguments{"measure", "--profile", "One Pixel", "--address", sim->ptyPath()};
        if (quiet)
            arguments << QStringLiteral("--quiet");
        process.start(kCli, arguments);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(parseStream(process.readAllStandardOutput()).points, 3);

        // With standard error redirected, QProcess has nothing to read from it, so the text is
        // taken from the terminal instead.
        const QByteArray err = terminal ? tty.readAll() : process.readAllStandardError();
        const bool progress = terminal && !quiet;
        QCOMPARE(err.contains("] 100% 0:00 left, Pixel 1 of 1, 3/3 steps"), progress);
        // The carriage return redraws the progress line in place. In a pipe or a log it would only
        // leave clutter, so it must not appear there.
        QCOMPARE(err.contains('\r'), progress);
        // The plain message for each pixel does not depend on the terminal. It goes to a pipe as
        // well, and only --quiet removes it.
        QCOMPARE(err.contains("Measuring pixel 1"), !quiet);
    }
};

// This main creates a QCoreApplication, so the test runs without a display. The include below it
// brings in the meta-object code, which a Q_OBJECT class defined in a source file needs in order
// to link.
QTEST_GUILESS_MAIN(TestMirethCli)
#include "tst_mirethcli.moc"
