/*
 * Checks the file side of FileFunctions: profiles written as INI text and read back, the listing
 * and removing of profiles, and the CSV and plain text writers. Expected results are mostly exact
 * bytes, so line ends, number forms and quoting count as part of the format. Profile tests work in
 * the real folder named by LOCALAPPDATA, and init() deletes its "Kestova" subfolder before each
 * test and data row, so that variable must point to a place where this may happen. Grammar tests
 * go through configText() and parseConfigText() in memory, and the CSV and text tests use
 * temporary folders.
 */
#include "util/FileFunctions.h"

#include <QtTest>

#include <cmath>
#include <limits>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using FileFunctions::ConfigReadResult;
using FileFunctions::CsvColumn;
using Columns = QVector<CsvColumn>;
// Registered as metatypes so that the data tables can hold them in columns and QFETCH can take
// them out again.
Q_DECLARE_METATYPE(Columns)
Q_DECLARE_METATYPE(StoredProfile)

namespace {

const QString kSoftware = QStringLiteral("Mireth");

// Reads in binary mode, so "\r\n" reaches the comparison unchanged. The marker text keeps an
// unreadable file from looking like an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Replaces an existing file but does not create folders; the folder of path must be there, or the
// result is false.
bool writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Captures what is written to the standard error stream while it lives.
class StderrCapture
{
public:
    // Redirects the file descriptor itself, so output through C stdio and direct writes to the
    // descriptor both end up in the file.
    StderrCapture()
    {
        // Pushes out what was buffered earlier, so it goes to the real stream and not into the
        // capture.
        std::fflush(stderr);
        m_file.open();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Puts the real stream back before m_file is destroyed, also when a failed check leaves the
    // test early.
    ~StderrCapture() { restore(); }
    // Ends the capture as well as reading it: whatever is written to stderr afterwards goes to the
    // real stream again.
    QString text()
    {
        restore();
        // The writes through the duplicated descriptor moved the shared file position to the end,
        // so reading has to start over from the front.
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    // Reached from both text() and the destructor; the second call finds m_saved at -1 and does
    // nothing, so the descriptor is not closed twice.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Must come before the switch back, or text still in the buffer would land on the real
        // stream and be missing from the capture.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    // Descriptor of the real stderr while the capture runs, otherwise -1.
    int m_saved = -1;
};

// Smallest record for testing one value: key under a single section "SAVING", which is also where
// the reading tests look for it.
SettingsRecord oneValueRecord(const QString &key, const SettingValue &value)
{
    SettingsSection section;
    section.set(key, value);
    SettingsRecord record;
    record.setSection(QStringLiteral("SAVING"), section);
    return record;
}

}  // namespace

class TestFileFunctions : public QObject
{
    Q_OBJECT

private:
    QString folder() const { return FileFunctions::configFolder(kSoftware); }

private slots:
    // Removes the parent "Kestova" and not just the software's own folder, so the tests also cover
    // the creation of both levels.
    void init()
    {
        // Every test starts without a profile folder, as on a first start.
        QDir(QDir(qEnvironmentVariable("LOCALAPPDATA")).filePath("Kestova")).removeRecursively();
    }

    // ---- Profile folder ---------------------------------------------------

    void folderFromLocalAppData()
    {
        const QString base = qEnvironmentVariable("LOCALAPPDATA");
        QVERIFY(!base.isEmpty());
        QCOMPARE(folder(), QDir::cleanPath(base + "/Kestova/Mireth"));
        QCOMPARE(FileFunctions::configFilePath(kSoftware, "Last Used"),
                 QDir::cleanPath(base + "/Kestova/Mireth/Last Used.ini"));
    }

    void folderWithoutLocalAppDataIsPerUserDataFolder()
    {
        // The variable belongs to the whole process, so it is kept here and put back before the
        // first check.
        const QByteArray saved = qgetenv("LOCALAPPDATA");
        qunsetenv("LOCALAPPDATA");
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        const QString path = folder();
        FileFunctions::writeConfigFile(kSoftware, "Last Used", SettingsRecord::firstRun());
        // Outcomes are stored and checked only at the end. A failing QVERIFY returns at once, and
        // would otherwise skip the clean-up and leave the later tests without LOCALAPPDATA.
        const bool written = QFileInfo::exists(dataHome + "/Kestova/Mireth/Last Used.ini");
        QDir(dataHome + "/Kestova").removeRecursively();
        qputenv("LOCALAPPDATA", saved);
        QVERIFY(!dataHome.isEmpty());
        QCOMPARE(path, QDir::cleanPath(dataHome + "/Kestova/Mireth"));
        QVERIFY(written);
    }

    // ---- Writing ------------------------------------------------------------

    void firstRunProfileExactBytes()
    {
        // The path of folder() without its last part is the "Kestova" folder. Its absence shows
        // that the write below has to create two levels.
        QVERIFY(!QFileInfo::exists(QFileInfo(folder()).path()));  // no "Kestova" yet
        FileFunctions::writeConfigFile(kSoftware, "Last Used", SettingsRecord::firstRun());
        // The one part of the expected text that depends on the machine. The rest is fixed,
        // including the order of sections and keys, the ".0" on whole reals and the blank line
        // after the last section.
        const QByteArray home = QDir::toNativeSeparators(QDir::homePath()).toUtf8();
        const QByteArray expected =
            "[SYSTEM]\r\n"
            "address = \r\n"
            "primary_smu_no = 0\r\n"
            "i_range = 0\r\n"
            "osr = 5\r\n"
            "\r\n"
            "[MEASUREMENT]\r\n"
            "start_v = 0.0\r\n"
            "end_v = 1.0\r\n"
            "inc_v = 0.1\r\n"
            "settle_time = 0.0\r\n"
            "hysteresis = 0\r\n"
            "\r\n"
            "[SECONDARY]\r\n"
            "secondary_smu = False\r\n"
            "second_v = 0.0\r\n"
            "second_i = False\r\n"
            "second_i_range = 0\r\n"
            "second_osr = 5\r\n"
            "\r\n"
            "[DEVICE]\r\n"
            "switching = 0\r\n"
            "pixel_list = [1, 2, 3, 4]\r\n"
            "\r\n"
            "[SAVING]\r\n"
            "auto_save = 1\r\n"
            "save_directory = " + home + "\r\n"
            "device_name = Device 1\r\n"
            "\r\n";
        QCOMPARE(readAll(folder() + "/Last Used.ini"), expected);
        // Only the profile: no temporary file is left behind.
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Last Used.ini"});
    }

    void writeReplacesWholeFile()
    {
        FileFunctions::writeConfigFile(kSoftware, "P", SettingsRecord::firstRun());
        // The second record is much shorter than the first, so any rest of the old file would show
        // after it.
        FileFunctions::writeConfigFile(kSoftware, "P", oneValueRecord("device_name", QStringLiteral("x")));
        QCOMPARE(readAll(folder() + "/P.ini"), QByteArray("[SAVING]\r\ndevice_name = x\r\n\r\n"));
    }

    void writeFailuresGoToStderrOnly_data()
    {
        QTest::addColumn<bool>("blockFolder");
        QTest::addColumn<QString>("value");
        QTest::newRow("folder cannot be created") << true << "ok";
        QTest::newRow("line break in a value") << false << "Device\n1";
        QTest::newRow("carriage return in a value") << false << "Device\r1";
    }
    void writeFailuresGoToStderrOnly()
    {
        QFETCH(bool, blockFolder);
        QFETCH(QString, value);
        QString profile;
        if (blockFolder) {
            // A file where the "Kestova" folder belongs: even root cannot create it.
            QVERIFY(writeRaw(QFileInfo(folder()).path(), "in the way"));
        } else {
            // These rows start from a good profile, so that the refused write can be shown to
            // leave it alone.
            FileFunctions::writeConfigFile(kSoftware, "Keep", SettingsRecord::firstRun());
            profile = folder() + "/Keep.ini";
        }
        const QByteArray before = profile.isEmpty() ? QByteArray() : readAll(profile);

        // Begins after the preparation, so only output of the call under test is counted.
        StderrCapture err;
        FileFunctions::writeConfigFile(kSoftware, "Keep", oneValueRecord("device_name", value));
        const QString diagnostic = err.text();

        QVERIFY2(diagnostic.contains("Keep.ini"), qPrintable(diagnostic));
        // One line per failure, even for the value "Device\n1": echoing the value with its line
        // break would give two.
        QCOMPARE(diagnostic.count('\n'), 1);
        if (blockFolder) {
            QVERIFY(!QFileInfo(folder()).isDir());
            // Cleared by hand because init() would not do it: removeRecursively() works on
            // folders, and here a plain file has the name.
            QFile::remove(QFileInfo(folder()).path());
        } else {
            QCOMPARE(readAll(profile), before);  // the old profile survives whole
        }
    }

    void recordsThatCannotReadBackAreNotWritten_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secondKey");
        // Written out, this would be "a=b = 1", which the reader splits at the first separator
        // into the key "a" and the value "b = 1". The colon row fails the same way.
        QTest::newRow("equals sign in key") << "a=b" << "";
        QTest::newRow("colon in key") << "a:b" << "";
        QTest::newRow("empty key") << "" << "";
        // The line would be "#a = 1", which the reader skips as a comment, so the value would be
        // lost without a sign.
        QTest::newRow("comment key") << "#a" << "";
        // The reader folds keys to lower case and refuses a repeated one, so this pair would make
        // the whole file unreadable.
        QTest::newRow("keys differing in case") << "key" << "KEY";
    }
    void recordsThatCannotReadBackAreNotWritten()
    {
        QFETCH(QString, key);
        QFETCH(QString, secondKey);
        SettingsSection section;
        section.set(key, 1);
        if (!secondKey.isEmpty())
            section.set(secondKey, 2);
        SettingsRecord record;
        record.setSection("S", section);
        QVERIFY(!FileFunctions::configText(record).has_value());
    }

    void writtenValuesReadBack_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("percent sign") << "Device 50%" << "Device 50%";
        QTest::newRow("percent interpolation") << "%(home)s %% 100%" << "%(home)s %% 100%";
        // The reader trims values, so surrounding white space is the one thing that does not
        // survive the round trip.
        QTest::newRow("surrounding spaces dropped") << "  padded  " << "padded";
        QTest::newRow("empty") << "" << "";
        // Only the first separator of a line counts. In "device_name = a = b: c" that is the one
        // after the key, and the rest belongs to the value.
        QTest::newRow("separators in value") << "a = b: c" << "a = b: c";
        // A comment mark matters at the start of a line; here the key comes first.
        QTest::newRow("comment marks in value") << "# not ; a comment" << "# not ; a comment";
        QTest::newRow("brackets") << "[x]" << "[x]";
        QTest::newRow("windows path") << "C:\\Users\\name\\Data" << "C:\\Users\\name\\Data";
        QTest::newRow("beyond Latin-1") << QString::fromUtf8("Gerät 20 μA ✓ 测试") << QString::fromUtf8("Gerät 20 μA ✓ 测试");
    }
    void writtenValuesReadBack()
    {
        QFETCH(QString, value);
        QFETCH(QString, readBack);
        FileFunctions::writeConfigFile(kSoftware, "Round", oneValueRecord("device_name", value));
        const ConfigReadResult result = FileFunctions::readConfigFile(kSoftware, "Round");
        QCOMPARE(result.status, ConfigReadResult::Status::Ok);
        QCOMPARE(result.sections.value("SAVING").value("device_name"), readBack);
    }

    void firstRunRecordReadsBackAsItsTexts()
    {
        const SettingsRecord record = SettingsRecord::firstRun();
        FileFunctions::writeConfigFile(kSoftware, "Last Used", record);
        const ConfigReadResult result = FileFunctions::readConfigFile(kSoftware, "Last Used");
        QCOMPARE(result.status, ConfigReadResult::Status::Ok);
        // Sections and keys are counted as well as compared, so extra ones in the file would be
        // noticed too.
        QCOMPARE(result.sections.keys().size(), record.sections().size());
        for (const QString &name : record.sections()) {
            const SettingsSection section = record.section(name);
            QCOMPARE(result.sections.value(name).size(), section.keys().size());
            for (const QString &key : section.keys())
                QCOMPARE(result.sections.value(name).value(key), settingText(section.value(key)).trimmed());
        }
    }

    // Random records of printable text read back exactly (up to the dropped
    // surrounding white space).
    void randomRecordsRoundTrip()
    {
        // A fixed seed gives the same 300 records on each run, so a failure can be repeated.
        QRandomGenerator rng(20240611);
        // Holds what the grammar gives a meaning to, such as separators, comment marks and
        // brackets, but no line breaks, which the writer refuses. Each character must fit one
        // QChar, since at() picks single units and would cut a surrogate pair in half.
        const QString alphabet = QString::fromUtf8(" abcXYZ019%=:;#[]\"'\\/,.-_()\tμé✓");
        for (int round = 0; round < 300; ++round) {
            SettingsRecord record;
            StoredProfile expected;
            // The upper bound is excluded: 1 to 4 sections, and below 0 to 5 keys with values of 0
            // to 11 characters.
            const int sections = rng.bounded(1, 5);
            for (int s = 0; s < sections; ++s) {
                const QString name = QStringLiteral("S%1").arg(s);
                SettingsSection section;
                const int keys = rng.bounded(0, 6);
                for (int k = 0; k < keys; ++k) {
                    QString value;
                    const int length = rng.bounded(0, 12);
                    for (int i = 0; i < length; ++i)
                        value += alphabet.at(rng.bounded(alphabet.size()));
                    const QString key = QStringLiteral("key_%1").arg(k);
                    section.set(key, value);
                    expected[name][key] = value.trimmed();
                }
                record.setSection(name, section);
                // Creates the entry even when the section got no keys, because the reader reports
                // an empty section as present.
                expected[name];
            }
            const std::optional<QByteArray> bytes = FileFunctions::configText(record);
            QVERIFY(bytes.has_value());
            const ConfigReadResult result = FileFunctions::parseConfigText(*bytes);
            QCOMPARE(result.status, ConfigReadResult::Status::Ok);
            QCOMPARE(result.sections, expected);
        }
    }

    // ---- Reading ------------------------------------------------------------

    void readGrammar_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<StoredProfile>("expected");
        // Builds the expected profile for the many rows that should give one section with one key.
        auto one = [](const QString &section, const QString &key, const QString &value) {
            StoredProfile p;
            p[section][key] = value;
            return p;
        };
        QTest::newRow("upper-case key") << QByteArray("[SAVING]\r\nDEVICE_NAME = a\r\n") << one("SAVING", "device_name", "a");
        QTest::newRow("colon") << QByteArray("[SAVING]\r\ndevice_name: a\r\n") << one("SAVING", "device_name", "a");
        QTest::newRow("no spaces") << QByteArray("[SAVING]\r\ndevice_name=a\r\n") << one("SAVING", "device_name", "a");
        // The colon in "C:/Data" comes after the equals sign, so it is part of the value. In the
        // next row the colon comes first and the equals sign stays in the value.
        QTest::newRow("first separator splits") << QByteArray("[S]\r\nsave_directory = C:/Data\r\n") << one("S", "save_directory", "C:/Data");
        QTest::newRow("colon before equals") << QByteArray("[S]\r\nk: a = b\r\n") << one("S", "k", "a = b");
        QTest::newRow("spaces trimmed") << QByteArray("[S]\r\n   k   =   a b   \r\n") << one("S", "k", "a b");
        QTest::newRow("tabs trimmed") << QByteArray("[S]\r\n\tk\t=\ta\t\r\n") << one("S", "k", "a");
        QTest::newRow("empty value") << QByteArray("[S]\r\nk =\r\n") << one("S", "k", "");
        // Comment lines may be indented. ";k = w" has to be skipped as a whole: read as a key it
        // would add an entry that the expected profile does not have.
        QTest::newRow("comments and blanks") << QByteArray("# top\r\n; also\r\n\r\n[S]\r\n   # indented\r\n  \r\nk = v\r\n;k = w\r\n") << one("S", "k", "v");
        QTest::newRow("no inline comments") << QByteArray("[S]\r\nk = a ; b # c\r\n") << one("S", "k", "a ; b # c");
        QTest::newRow("percent verbatim") << QByteArray("[S]\r\nk = 50% %(x)s\r\n") << one("S", "k", "50% %(x)s");
        QTest::newRow("LF line ends") << QByteArray("[S]\nk = v\n") << one("S", "k", "v");
        QTest::newRow("CR line ends") << QByteArray("[S]\rk = v\r") << one("S", "k", "v");
        QTest::newRow("no final line end") << QByteArray("[S]\r\nk = v") << one("S", "k", "v");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[S]\r\nk = v\r\n") << one("S", "k", "v");
        // The literal is split before "A" because a hex escape takes as many hex digits as follow,
        // and "A" is one of them.
        QTest::newRow("UTF-8 value") << QByteArray("[S]\r\nk = 20 \xCE\xBC" "A\r\n") << one("S", "k", QString::fromUtf8("20 μA"));
        // Unlike keys, section names keep their case, so these are two sections and not a repeated
        // one.
        StoredProfile two;
        two["SYSTEM"]["osr"] = "5";
        two["system"]["osr"] = "6";
        QTest::newRow("section names exact") << QByteArray("[SYSTEM]\r\nosr = 5\r\n[system]\r\nosr = 6\r\n") << two;
        StoredProfile empty;
        empty["S"];
        QTest::newRow("empty section") << QByteArray("[S]\r\n") << empty;
        QTest::newRow("empty file") << QByteArray() << StoredProfile();
    }
    void readGrammar()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(StoredProfile, expected);
        const ConfigReadResult result = FileFunctions::parseConfigText(bytes);
        // Compared before the status, so that a refused input fails with the reader's own
        // explanation in the log.
        QCOMPARE(result.problem, QString());
        QCOMPARE(result.status, ConfigReadResult::Status::Ok);
        QCOMPARE(result.sections, expected);
    }

    void malformedFilesRefusedWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        QTest::newRow("key before any section") << QByteArray("k = v\r\n[S]\r\n") << "line 1";
        QTest::newRow("repeated section") << QByteArray("[S]\r\na = 1\r\n\r\n[S]\r\nb = 2\r\n") << "line 4";
        QTest::newRow("repeated key, other case") << QByteArray("[S]\r\nkey = 1\r\nKEY = 2\r\n") << "line 3";
        QTest::newRow("garbage line") << QByteArray("[S]\r\nk = v\r\nhello world\r\n") << "line 3";
        QTest::newRow("empty brackets") << QByteArray("[]\r\n") << "line 1";
        QTest::newRow("unclosed bracket") << QByteArray("[S\r\n") << "line 1";
        QTest::newRow("empty key") << QByteArray("[S]\r\n = v\r\n") << "line 2";
        // The size is given because the text holds a NUL, at which the one-argument constructor
        // would stop: "[S]" is 3 bytes, the NUL 1 and the line end 2. The binary row below needs
        // its 16 for the same reason.
        QTest::newRow("nul after section") << QByteArray("[S]\0\r\n", 6) << "line 1";
        QTest::newRow("invalid UTF-8") << QByteArray("[S]\r\nk = \xFF\xFE\r\n") << "not valid text";
        // The last byte announces a two-byte character whose second byte is missing.
        QTest::newRow("truncated UTF-8") << QByteArray("[S]\r\nk = \xCE") << "not valid text";
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << "not valid text";
    }
    void malformedFilesRefusedWhole()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        const ConfigReadResult result = FileFunctions::parseConfigText(bytes);
        QCOMPARE(result.status, ConfigReadResult::Status::Malformed);
        // Nothing of the good part is handed out: in the "garbage line" row "k = v" comes before
        // the bad line and is still not returned.
        QVERIFY(result.sections.isEmpty());
        QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
    }

    // Mutated profiles and random bytes: the reader answers, quickly, with a
    // result that keeps its own rules.
    void readerSurvivesFuzzedInput()
    {
        const QByteArray seed = *FileFunctions::configText(SettingsRecord::firstRun());
        QRandomGenerator rng(7);
        QElapsedTimer timer;
        timer.start();
        int ok = 0;
        // Every fifth round uses purely random bytes, the others a damaged copy of a valid
        // profile: 1000 against 4000 rounds. The copies get deeper into the grammar than noise
        // does.
        for (int round = 0; round < 5000; ++round) {
            QByteArray bytes;
            if (round % 5 == 0) {
                bytes.resize(rng.bounded(0, 512));
                for (char &c : bytes)
                    c = char(rng.bounded(256));
            } else {
                bytes = seed;
                const int edits = rng.bounded(1, 8);
                // Stops once the removals have emptied the text, since bounded() needs a size
                // above zero to pick a position.
                for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
                    const int at = rng.bounded(bytes.size());
                    switch (rng.bounded(3)) {
                    case 0: bytes[at] = char(rng.bounded(256)); break;
                    case 1: bytes.remove(at, rng.bounded(1, 20)); break;
                    // Copies a piece of the text to another place, which can produce repeated
                    // sections and keys. mid() shortens the piece when it would run past the end.
                    default: bytes.insert(at, bytes.mid(rng.bounded(bytes.size()), rng.bounded(1, 40))); break;
                    }
                }
            }
            const ConfigReadResult result = FileFunctions::parseConfigText(bytes);
            if (result.status == ConfigReadResult::Status::Ok) {
                ++ok;
                for (const StoredSection &section : result.sections) {
                    for (auto it = section.begin(); it != section.end(); ++it) {
                        // What an accepted result promises: keys are not empty, trimmed and in
                        // lower case, and values are trimmed.
                        QVERIFY(!it.key().isEmpty());
                        QCOMPARE(it.key(), it.key().trimmed().toLower());
                        QCOMPARE(it.value(), it.value().trimmed());
                    }
                }
            } else {
                QCOMPARE(result.status, ConfigReadResult::Status::Malformed);
                QVERIFY(result.sections.isEmpty());
                QVERIFY(!result.problem.isEmpty());
            }
        }
        // Without a single accepted input the checks on keys and values above would have passed
        // without running.
        QVERIFY(ok > 0);
        // A generous limit of 4 ms a round on average, enough to catch a reader whose time
        // explodes on odd input without failing on a slow machine.
        QVERIFY2(timer.elapsed() < 20000, "the reader is far too slow");
    }

    void readFileStates()
    {
        QVERIFY(QDir().mkpath(folder()));
        QCOMPARE(FileFunctions::readConfigFile(kSoftware, "Absent").status, ConfigReadResult::Status::NotFound);
        QCOMPARE(FileFunctions::readConfigFile(kSoftware, "../escape").status, ConfigReadResult::Status::NotFound);

        // Exists but cannot be read as a file: no sections.
        QVERIFY(QDir(folder()).mkdir("Folder.ini"));
        // Something that exists but cannot be read counts as an empty profile, which differs both
        // from NotFound and from Malformed.
        ConfigReadResult result = FileFunctions::readConfigFile(kSoftware, "Folder");
        QCOMPARE(result.status, ConfigReadResult::Status::Ok);
        QVERIFY(result.sections.isEmpty());

        QVERIFY(writeRaw(folder() + "/Broken.ini", "[S]\r\nnonsense\r\n"));
        QCOMPARE(FileFunctions::readConfigFile(kSoftware, "Broken").status, ConfigReadResult::Status::Malformed);

        // 2 << 20 is 2,097,152 bytes in one comment line. A short file of this shape would be
        // accepted as an empty section, so the refusal comes from the size.
        QVERIFY(writeRaw(folder() + "/Huge.ini", "[S]\r\n" + QByteArray(2 << 20, '#')));
        QCOMPARE(FileFunctions::readConfigFile(kSoftware, "Huge").status, ConfigReadResult::Status::Malformed);
    }

    // ---- Listing and removing -----------------------------------------------

    void listingRules()
    {
        QCOMPARE(FileFunctions::getConfigList(kSoftware), QStringList());  // no folder
        QVERIFY(QDir().mkpath(folder()));
        QCOMPARE(FileFunctions::getConfigList(kSoftware), QStringList());
        // Names that must be left out: "Old.INI" because the extension is matched in lower case,
        // ".ini" because no name remains, and "x.ini.bak" and "notes.txt" for their endings.
        // "a.b.ini" loses just its last part.
        for (const char *name : {"Last Used.ini", "zeta.ini", "Old.INI", "a.b.ini", "Alpha.ini", "notes.txt",
                                 ".ini", "x.ini.bak", "Cell A.ini"})
            QVERIFY(writeRaw(folder() + "/" + name, "[S]\r\n"));
        // The order ignores case: by character code "Alpha" would come before "a.b", and "zeta"
        // would still be last.
        QCOMPARE(FileFunctions::getConfigList(kSoftware),
                 (QStringList{"a.b", "Alpha", "Cell A", "Last Used", "zeta"}));
    }

    // A name the system would read only up to a NUL, or that splits the list
    // of names, is never written, read, deleted or listed as a profile.
    void profileNamesWithControlCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cut");  // what the system would take it for
        // The NUL is put in with arg(). A system call would stop at it and see "Cell", losing the
        // ".ini" as well, so the decoy file is named without an extension.
        QTest::newRow("NUL") << QStringLiteral("Cell%1A").arg(QChar(0)) << "Cell";
        QTest::newRow("line feed") << "Cell\nA" << "";
        QTest::newRow("tab") << "Cell\tA" << "";
    }
    void profileNamesWithControlCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, cut);
        StderrCapture err;
        FileFunctions::writeConfigFile(kSoftware, name, SettingsRecord::firstRun());
        // text() also ends the capture, so messages from the calls further down go to the real
        // stderr.
        QVERIFY2(err.text().contains("not a usable profile name"), "the refusal is not told");
        // The refusal comes before anything is created, so even the folder is missing.
        QVERIFY(!QFileInfo::exists(folder()));

        // The cut name holds a profile of its own, and the name as it is on
        // disk (where the system allows it) one that could not be reached.
        QVERIFY(QDir().mkpath(folder()));
        if (!cut.isEmpty())
            QVERIFY(writeRaw(folder() + "/" + cut, "[S]\r\na = cut\r\n"));
        // A NUL cannot be part of a file name, so only the line feed and tab rows get this file.
        if (!name.contains(QChar(0)))
            QVERIFY(writeRaw(folder() + "/" + name + ".ini", "[S]\r\na = whole\r\n"));
        QCOMPARE(FileFunctions::readConfigFile(kSoftware, name).status, ConfigReadResult::Status::NotFound);
        // In each row a file is there that a less strict check would have removed; the answer must
        // still be NotFound.
        QCOMPARE(FileFunctions::removeConfigFile(kSoftware, name), FileFunctions::DeleteResult::NotFound);
        QVERIFY(FileFunctions::getConfigList(kSoftware).isEmpty());
        if (!cut.isEmpty())
            QCOMPARE(readAll(folder() + "/" + cut), QByteArray("[S]\r\na = cut\r\n"));
    }

    void removeProfile()
    {
        FileFunctions::writeConfigFile(kSoftware, "Cell A", SettingsRecord::firstRun());
        QCOMPARE(FileFunctions::removeConfigFile(kSoftware, "Cell A"), FileFunctions::DeleteResult::Deleted);
        QVERIFY(!QFileInfo::exists(folder() + "/Cell A.ini"));
        // The second removal finds nothing, which is reported as a result of its own and not as
        // success.
        QCOMPARE(FileFunctions::removeConfigFile(kSoftware, "Cell A"), FileFunctions::DeleteResult::NotFound);
        // A folder with content cannot be deleted as a file, even by root.
        QVERIFY(QDir().mkpath(folder() + "/Stuck.ini/inner"));
        QCOMPARE(FileFunctions::removeConfigFile(kSoftware, "Stuck"), FileFunctions::DeleteResult::PermissionDenied);
        QVERIFY(QFileInfo::exists(folder() + "/Stuck.ini/inner"));
    }

    // ---- CSV ------------------------------------------------------------------

    void csvLayout_data()
    {
        QTest::addColumn<Columns>("columns");
        QTest::addColumn<QByteArray>("bytes");
        // Makes a column with a single cell, so that several of them side by side form one line of
        // the file.
        auto text = [](const QString &t) { return CsvColumn{SettingValue(t)}; };
        QTest::newRow("headings") << Columns{text("V (V)"), text("I (A)")} << QByteArray("V (V),I (A)\r\n");
        QTest::newRow("three headings") << Columns{text("V (V)"), text("I 1 (A)"), text("I 2 (A)")}
                                        << QByteArray("V (V),I 1 (A),I 2 (A)\r\n");
        // Quoted because the list text contains commas. The next row, "[5]", has none and stays
        // bare.
        QTest::newRow("pixel list quoted") << Columns{text("Pixels to Measure"), {SettingValue(IntList{1, 2, 3, 4})}}
                                           << QByteArray("Pixels to Measure,\"[1, 2, 3, 4]\"\r\n");
        QTest::newRow("one pixel unquoted") << Columns{text("Pixels to Measure"), {SettingValue(IntList{5})}}
                                            << QByteArray("Pixels to Measure,[5]\r\n");
        QTest::newRow("double quote doubled") << Columns{text("say \"hi\""), text("x")}
                                              << QByteArray("\"say \"\"hi\"\"\",x\r\n");
        QTest::newRow("line feed quoted") << Columns{text("a\nb")} << QByteArray("\"a\nb\"\r\n");
        QTest::newRow("carriage return quoted") << Columns{text("a\rb")} << QByteArray("\"a\rb\"\r\n");
        QTest::newRow("spaces and semicolons plain") << Columns{text(" a; b ")} << QByteArray(" a; b \r\n");
        // Columns are turned into lines: the first cell of each column makes the first line,
        // "0.0,1.2e-07", and so on.
        QTest::newRow("reals in text form")
            << Columns{FileFunctions::csvColumn(QVector<double>{0.0, 0.5, 1.0}),
                       FileFunctions::csvColumn(QVector<double>{1.2e-07, -0.05, 0.001})}
            << QByteArray("0.0,1.2e-07\r\n0.5,-0.05\r\n1.0,0.001\r\n");
        QTest::newRow("booleans and integers") << Columns{{SettingValue(true)}, {SettingValue(4096)}, {SettingValue(false)}}
                                               << QByteArray("True,4096,False\r\n");
        QTest::newRow("UTF-8 text") << Columns{text(QString::fromUtf8("20 μA"))} << QByteArray("20 \xCE\xBC" "A\r\n");
        QTest::newRow("settings lines")
            << Columns{FileFunctions::csvColumn(QStringList{"Voltage Source", "Sampling Rate"}),
                       CsvColumn{SettingValue(QStringLiteral("SMU 1")), SettingValue(4096)}}
            << QByteArray("Voltage Source,SMU 1\r\nSampling Rate,4096\r\n");
        // No cells means no bytes at all, not an empty line; the same holds for columns that are
        // there but empty.
        QTest::newRow("no columns") << Columns{} << QByteArray();
        QTest::newRow("empty columns") << Columns{{}, {}} << QByteArray();
    }
    void csvLayout()
    {
        QFETCH(Columns, columns);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.csv");
        // Puts other content there first, so a row passes only if saving replaces it. For the two
        // rows without cells the file has to end up empty.
        QVERIFY(writeRaw(path, "old content that is longer\r\n"));
        QVERIFY(FileFunctions::saveToCsv(columns, path));
        QCOMPARE(readAll(path), bytes);
    }

    // The data files' fast way writes exactly what the general one does.
    void numbersAppendAsTheGeneralWayWrites()
    {
        // Edges of the text form of numbers: signed zero, the smallest positive double, and pairs
        // close to 1e16 and 1e-4. The three columns must have the same length, 11 values, or both
        // writers would refuse them.
        QVector<double> voltage{0.0, -0.0, 0.1, -1.05, 2.0, 1e16, 9999999999999998.0, 1e-4, 9.99e-5, -1.234e-12, 5e-324};
        QVector<double> current{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(), 1.0 / 3.0, 123456.789, 0.30000000000000004,
                                -7e22, 1e-300, 42.0};
        QVector<double> secondary;
        // Spreads the sizes over powers of two from -100 to 99. For i = 3 the exponent is 111 %
        // 200 - 100 = 11, giving (1 + 3/7) * 2048, about 2925.7.
        for (int i = 0; i < voltage.size(); ++i)
            secondary << std::ldexp(1.0 + i / 7.0, (i * 37) % 200 - 100);
        QTemporaryDir dir;
        const QString general = dir.filePath(QStringLiteral("general.csv"));
        const QString fast = dir.filePath(QStringLiteral("fast.csv"));
        // Both files grow over the three passes, with 11 lines of one, then two, then three cells,
        // so separators and the joins between appends are compared too.
        for (int columns = 1; columns <= 3; ++columns) {
            const QVector<QVector<double>> values = QVector<QVector<double>>{voltage, current, secondary}.mid(0, columns);
            QVector<FileFunctions::CsvColumn> texts;
            for (const QVector<double> &column : values)
                texts << FileFunctions::csvColumn(column);
            QVERIFY(FileFunctions::appendToCsv(texts, general));
            QVERIFY(FileFunctions::appendNumbersToCsv(values, fast));
        }
        QFile a(general);
        QFile b(fast);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // Compares the two writers with each other and not with fixed text, so a change to the
        // number format has to be made in both.
        QCOMPARE(b.readAll(), a.readAll());
        QVERIFY(!FileFunctions::appendNumbersToCsv({voltage, current.mid(1)}, fast));  // unequal columns
    }

    void appendAddsRowsAndCreates()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Device 1 Pixel 1.csv");
        // Absent: created.
        QVERIFY(FileFunctions::appendToCsv({FileFunctions::csvColumn(QStringList{"V (V)"}),
                                            FileFunctions::csvColumn(QStringList{"I (A)"})}, path));
        QVERIFY(FileFunctions::appendToCsv({FileFunctions::csvColumn(QVector<double>{0.0, 0.5, 1.0}),
                                            FileFunctions::csvColumn(QVector<double>{1e-06, 2e-06, 3e-06})}, path));
        // Appending adds lines and nothing else: the headings stay first and appear once.
        const QByteArray full = "V (V),I (A)\r\n0.0,1e-06\r\n0.5,2e-06\r\n1.0,3e-06\r\n";
        QCOMPARE(readAll(path), full);
        // Nothing to append: the file is left as it was.
        QVERIFY(FileFunctions::appendToCsv({CsvColumn{}, CsvColumn{}}, path));
        QCOMPARE(readAll(path), full);
    }

    void unequalColumnsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("d.csv");
        const Columns uneven{FileFunctions::csvColumn(QVector<double>{1, 2, 3}),
                             FileFunctions::csvColumn(QVector<double>{1, 2})};
        // Checked before the file is touched: a refused save creates nothing, and the refused
        // append below leaves the heading line as it was.
        QVERIFY(!FileFunctions::saveToCsv(uneven, path));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(writeRaw(path, "V (V),I (A)\r\n"));
        QVERIFY(!FileFunctions::appendToCsv(uneven, path));
        QCOMPARE(readAll(path), QByteArray("V (V),I (A)\r\n"));
    }

    void writeFailuresReported_data()
    {
        // Relative to a temporary folder in which the test has made the folder "folder.csv" and
        // the file "file", but not "missing".
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing folder") << "missing/d.csv";
        QTest::newRow("path is a folder") << "folder.csv";
        QTest::newRow("folder part is a file") << "file/d.csv";
    }
    void writeFailuresReported()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder.csv"));
        QVERIFY(writeRaw(dir.filePath("file"), "x"));
        const QString path = dir.filePath(relative);
        const Columns one{FileFunctions::csvColumn(QStringList{"x"})};
        // All four writers must return false. They do not create a missing folder, whereas
        // writeConfigFile() makes its own.
        QVERIFY(!FileFunctions::saveToCsv(one, path));
        QVERIFY(!FileFunctions::appendToCsv(one, path));
        QVERIFY(!FileFunctions::saveToFile(one, path));
        QVERIFY(!FileFunctions::appendToFile(one, path));
    }

    void diskFullReported()
    {
        // This device opens normally but fails on writing as a full disk does. Since output may be
        // buffered, the error can show up as late as the flush, and saving still has to report it.
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("no /dev/full on this system");
        const Columns one{FileFunctions::csvColumn(QStringList{"x"})};
        QVERIFY(!FileFunctions::saveToCsv(one, "/dev/full"));
    }

    // ---- Plain text -------------------------------------------------------------

    void plainTextLayout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Columns>("rows");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("bytes");
        // In these writers each entry is one line, not one column as in the CSV functions, and
        // lines may differ in length: here 2 and 3 cells.
        const Columns rows{{SettingValue(QStringLiteral("a,b")), SettingValue(0.5)},
                           {SettingValue(QStringLiteral("tab\there")), SettingValue(true), SettingValue(3)}};
        // The extension selects the separator. Nothing is quoted, so the cell "a,b" looks like two
        // cells in the result.
        QTest::newRow("csv: commas, no quoting") << "p.csv" << rows << true
                                                 << QByteArray("a,b,0.5\r\ntab\there,True,3\r\n");
        QTest::newRow("txt: tabs, no quoting") << "p.txt" << rows << true
                                               << QByteArray("a,b\t0.5\r\ntab\there\tTrue\t3\r\n");
        // Only ".csv" and ".txt" in lower case are accepted; "p.CSV" is refused like any unknown
        // extension.
        QTest::newRow("other extension") << "p.dat" << rows << false << QByteArray();
        QTest::newRow("upper-case extension") << "p.CSV" << rows << false << QByteArray();
    }
    void plainTextLayout()
    {
        QFETCH(QString, name);
        QFETCH(Columns, rows);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QCOMPARE(FileFunctions::saveToFile(rows, path), accepted);
        QCOMPARE(FileFunctions::appendToFile(rows, path), accepted);
        // Saving and then appending the same rows must give the same bytes twice. A refused name
        // leaves no file from either call.
        if (accepted)
            QCOMPARE(readAll(path), bytes + bytes);
        else
            QVERIFY(!QFileInfo::exists(path));
    }
};

// Runs with a QCoreApplication and so needs no display; these tests open no windows.
QTEST_GUILESS_MAIN(TestFileFunctions)
#include "tst_filefunctions.moc"
