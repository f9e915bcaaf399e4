/*
 * Checks the path functions of FilePathCheck against real files, folders and links in temporary
 * directories, and doubles as a small helper program that answers a single check. Most tests are
 * pairs: a function ending in _data fills a table of inputs and expected results, and the function
 * of the same name runs once per row. initTestCase builds the shared fixture first, and expand
 * puts its paths into rows that carry placeholders. The read-only test may start this same binary
 * again as another user, in which case main prints one answer and never reaches the test
 * framework.
 */
#include "util/FilePathCheck.h"
#include "util/ForbiddenChars.h"

#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Expected for a forbidden character in the name and also for a control character in either the
// name or the folder. The characters are separated by single spaces, which
// forbiddenMessageListsNineCharacters counts on.
const QString kForbiddenMessage = QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");

// Run as another user, the test binary answers one validSaveCheck and exits.
const char *const kProbeOption = "--valid-save-check";

}  // namespace

// The private slots are found through the meta-object, so a new test has to be declared among them
// to run. Since the class is defined in a .cpp file, its generated .moc must be included at the
// end of that file, or the build fails at link time.
class TestFilePathCheck : public QObject
{
    Q_OBJECT

private:
    // Removes its folder with everything in it when the test object is destroyed, so the three
    // paths below are usable only while this object lives.
    QTemporaryDir m_root;
    QString m_dir;      // an existing, writable folder
    QString m_missing;  // a folder that does not exist
    QString m_file;     // a regular file

    // Text without a placeholder comes back unchanged. For instance "<missing>/a?b.csv" becomes
    // the temporary root followed by "/missing/a?b.csv".
    QString expand(QString text) const
    {
        text.replace(QStringLiteral("<dir>"), m_dir);
        text.replace(QStringLiteral("<missing>"), m_missing);
        text.replace(QStringLiteral("<file>"), m_file);
        return text;
    }

    // Makes an empty file, or empties one already there; the QFile destructor closes it. A failed
    // open is recorded as a test failure but returns only from this helper, so the calling test
    // carries on.
    static void touch(const QString &path)
    {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_dir = m_root.path() + QStringLiteral("/Data 1");
        // Only the path is set. Creating this folder would break the rows that expect a missing
        // one.
        m_missing = m_root.path() + QStringLiteral("/missing");
        m_file = m_root.path() + QStringLiteral("/plain.txt");
        QVERIFY(QDir().mkpath(m_dir));
        touch(m_file);
    }

    // Several rows hold two faults at once, and the expected message tells which test must come
    // first. An unusable folder is reported before a bad or empty name: "<missing>" with "a?b"
    // gives the missing folder, not the forbidden character.
    void validSaveCheckInOrder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");

        const QString noFolder = QStringLiteral("No save directory entered");
        const QString noSuch = QStringLiteral("Save directory does not exist");
        QTest::newRow("empty folder") << "" << "name" << false << noFolder;
        // The current folder exists, yet "." counts as if nothing had been entered, and so does
        // "./" in the next row.
        QTest::newRow("current folder") << "." << "name" << false << noFolder;
        QTest::newRow("current folder with slash, no name") << "./" << "" << false << noFolder;
        QTest::newRow("missing folder before bad name") << "<missing>" << "a?b" << false << noSuch;
        QTest::newRow("missing folder before empty name") << "<missing>" << "" << false << noSuch;
        QTest::newRow("a file is no folder") << "<file>" << "x" << false << noSuch;
        QTest::newRow("empty name") << "<dir>" << "" << false << "No file name entered";
        QTest::newRow("percent sign") << "<dir>" << "Device 50%" << true << "";
        QTest::newRow("dots") << "<dir>" << "a.b.c" << true << "";
        QTest::newRow("surrounding spaces") << "<dir>" << " Cell A " << true << "";
        QTest::newRow("trailing slash on folder") << "<dir>/" << "x" << true << "";
        const QString forbidden = QString::fromLatin1(kForbiddenNameChars);
        // Ties the shared character list to the nine characters spelled out in the message. A list
        // of another length fails here before its rows are added.
        QCOMPARE(forbidden.size(), 9);
        for (QChar c : forbidden) {
            // One row per character, so a failure names the culprit. With '?' the name becomes
            // "Device? 1"; the space after %1 matters, because "%11" would be read as place marker
            // 11.
            QTest::addRow("forbidden %s", qPrintable(QString(c)))
                << "<dir>" << QStringLiteral("Device%1 1").arg(c) << false << kForbiddenMessage;
        }
        // Control characters: a NUL would end the name where the system reads
        // it, a line break split the name in a line-based file.
        const struct
        {
            // A readable label for the row, since the character itself could not be shown in a row
            // name.
            const char *name;
            QChar c;
        } controls[] = {{"NUL", QChar(0)},          {"line feed", QChar(0x0A)}, {"tab", QChar(0x09)},
                        {"carriage return", QChar(0x0D)}, {"escape", QChar(0x1B)}, {"DEL", QChar(0x7F)},
                        {"C1 next line", QChar(0x85)}};
        for (const auto &control : controls) {
            QTest::addRow("%s in name", control.name)
                << "<dir>" << QStringLiteral("D%1evice 1").arg(control.c) << false << kForbiddenMessage;
            // Also where the folder exists up to the character, and before
            // the folder's existence is looked at.
            QTest::addRow("%s in folder", control.name)
                << QStringLiteral("<dir>%1x").arg(control.c) << "name" << false << kForbiddenMessage;
            // Here the name is bad too and would give the same message. What the row proves is
            // that the control character in the folder is found before the folder is reported as
            // missing.
            QTest::addRow("%s in missing folder", control.name)
                << QStringLiteral("<missing>%1").arg(control.c) << "a?b" << false << kForbiddenMessage;
        }
        // A check that trimmed the name first, or a regular expression ending in $, could overlook
        // a line break in last place.
        QTest::newRow("name only at its end") << "<dir>" << "Device 1\n" << false << kForbiddenMessage;
        // U+00A0 comes directly after the C1 control range, which ends at 0x9F, so this row guards
        // the upper edge of that range.
        QTest::newRow("no-break space is no control") << "<dir>" << QString::fromUtf8("Device\u00a01") << true << "";
        // A lone surrogate cannot be given to the file system as it is.
        QTest::newRow("name that changes on its way to the system")
            << "<dir>" << (QStringLiteral("Device ") + QChar(0xD800)) << false << "Save directory or file name not valid";
    }
    // Only the folder is expanded; the name goes in exactly as the row gives it. The message is
    // compared before the flag, so a mismatch shows the text that came back.
    void validSaveCheckInOrder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        const auto result = FilePathCheck::validSaveCheck(expand(folder), name);
        QCOMPARE(result.second, message);
        QCOMPARE(result.first, valid);
    }

    void forbiddenMessageListsNineCharacters()
    {
        const QString listed = kForbiddenMessage.mid(QStringLiteral("File name not valid, cannot contain ").size());
        // Nine characters with eight single spaces between them make 17.
        QCOMPARE(listed.size(), 17);
        QVERIFY(listed.startsWith(QLatin1Char('\\')));
        QVERIFY(listed.endsWith(QLatin1Char('|')));
    }

    // Folder and name arrive as one path here. A bare file name therefore counts as having no
    // folder, and a path ending in a slash as having no name.
    void validFullPathCheck_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");
        QTest::newRow("bare file name") << "Device 1 Pixel 1.csv" << false << "No save directory entered";
        QTest::newRow("folder tested before name") << "<missing>/a?b.csv" << false << "Save directory does not exist";
        QTest::newRow("good") << "<dir>/Device 1 Pixel 1.csv" << true << "";
        QTest::newRow("numbered") << "<dir>/Device 1 Pixel 1 (2).csv" << true << "";
        QTest::newRow("forbidden in name") << "<dir>/a*b.csv" << false << kForbiddenMessage;
        QTest::newRow("no name after slash") << "<dir>/" << false << "No file name entered";
        QTest::newRow("dot folder") << "./x.csv" << false << "No save directory entered";
    }
    void validFullPathCheck()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        const auto result = FilePathCheck::validFullPathCheck(expand(path));
        QCOMPARE(result.second, message);
        QCOMPARE(result.first, valid);
    }

    // The plain name is kept if it is free; otherwise the lowest free number from 2 upwards is put
    // in. Gaps are filled: with the plain name and (3) present, the answer is (2).
    void checkExistingNumbersFromUnnumberedName_data()
    {
        QTest::addColumn<QStringList>("present");  // a trailing "/" makes a folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("Device 1 Pixel 1.csv");
        QTest::newRow("free") << QStringList() << base << base;
        QTest::newRow("taken") << QStringList{base} << base << "Device 1 Pixel 1 (2).csv";
        QTest::newRow("two taken") << QStringList{base, "Device 1 Pixel 1 (2).csv"} << base
                                   << "Device 1 Pixel 1 (3).csv";
        // A numbered neighbour does not matter as long as the plain name itself is free.
        QTest::newRow("gap: only (2) present") << QStringList{"Device 1 Pixel 1 (2).csv"} << base << base;
        QTest::newRow("gap: (2) free, (3) present") << QStringList{base, "Device 1 Pixel 1 (3).csv"} << base
                                                    << "Device 1 Pixel 1 (2).csv";
        QTest::newRow("folder in the way") << QStringList{base + "/"} << base << "Device 1 Pixel 1 (2).csv";
        QTest::newRow("folder at (2)") << QStringList{base, "Device 1 Pixel 1 (2).csv/"} << base
                                       << "Device 1 Pixel 1 (3).csv";
        // The number goes before the last dot only, so "a.b.csv" becomes "a.b (2).csv". A dot that
        // opens or closes the name starts no extension, and the number then goes at the very end.
        QTest::newRow("last extension only") << QStringList{"a.b.csv"} << "a.b.csv" << "a.b (2).csv";
        QTest::newRow("no extension") << QStringList{"Settings"} << "Settings" << "Settings (2)";
        QTest::newRow("leading dot is no extension") << QStringList{".csv"} << ".csv" << ".csv (2)";
        QTest::newRow("trailing dot is no extension") << QStringList{"name."} << "name." << "name. (2)";
        QTest::newRow("eleven") << QStringList{"x.csv", "x (2).csv", "x (3).csv", "x (4).csv", "x (5).csv",
                                               "x (6).csv", "x (7).csv", "x (8).csv", "x (9).csv", "x (10).csv"}
                                << "x.csv" << "x (11).csv";
    }
    // Each row gets its own temporary folder, so entries of one row cannot count as taken in the
    // next. The final count has to include hidden entries, because one row creates a file named
    // ".csv".
    void checkExistingNumbersFromUnnumberedName()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString &entry : present) {
            // The slash only marks the entry as a folder and is cut off before mkdir.
            if (entry.endsWith(QLatin1Char('/')))
                QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
            else
                touch(dir.filePath(entry));
        }
        QCOMPARE(FilePathCheck::checkExisting(dir.filePath(name)), dir.filePath(expected));
        // Nothing is created by looking.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), present.size());
    }

    // The link exists but its target does not. QFile::exists follows links and returns false for
    // such a one, so a check resting on it alone would hand back "d.csv" as free.
    void checkExistingCountsDanglingLinkAsTaken()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::link(dir.filePath("nowhere/at all.csv"), dir.filePath("d.csv")));
        QCOMPARE(FilePathCheck::checkExisting(dir.filePath("d.csv")), dir.filePath("d (2).csv"));
    }

    void pathCreatable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("creatable");
        QTest::newRow("new file in folder") << "<dir>/new.csv" << true;
        QTest::newRow("existing file in folder") << "<file>" << true;
        QTest::newRow("missing folder") << "<missing>/new.csv" << false;
        QTest::newRow("file as folder") << "<file>/new.csv" << false;
        QTest::newRow("no folder part: working folder") << "new.csv" << true;
    }
    // The working folder is moved to m_dir so that the row with the bare "new.csv" is judged
    // against a folder known to be writable.
    void pathCreatable()
    {
        QFETCH(QString, path);
        QFETCH(bool, creatable);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir));
        const bool result = FilePathCheck::pathCreatable(expand(path));
        // Restored before the result is compared, because a failing QCOMPARE returns at once and
        // would leave later tests in the wrong working folder.
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(result, creatable);
    }

    // Judges the form of a path, not whether it exists: legal names under missing folders pass.
    void pathnameValid_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("missing folders, legal names") << "/no/such/folder/anywhere.csv" << true;
        QTest::newRow("relative") << "a/b c/d.csv" << true;
        QTest::newRow("root") << "/" << true;
        QTest::newRow("doubled separators") << "//x//y/" << true;
        QTest::newRow("longest component") << "/tmp/" + QString(255, QLatin1Char('a')) << true;
        // The overlong component is not the last one, so measuring just the file name would miss
        // it. Together with the row above this pins the limit between 255 and 256 characters.
        QTest::newRow("component too long") << "/tmp/" + QString(256, QLatin1Char('a')) + "/x" << false;
        // The QString keeps all eight characters, while a C string made from it would end after
        // "/tmp/a", which is a legal path.
        QTest::newRow("embedded nul") << QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b") << false;
    }
    void pathnameValid()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(FilePathCheck::pathnameValid(path), valid);
    }

    void pathExistsOrCreatable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::newRow("existing file") << "<file>" << true;
        QTest::newRow("existing folder") << "<dir>" << true;
        QTest::newRow("new file in folder") << "<dir>/new.csv" << true;
        QTest::newRow("missing folder") << "<missing>/new.csv" << false;
        // The folder is writable, so the 300-character name alone causes the refusal.
        QTest::newRow("name too long") << "<dir>/" + QString(300, QLatin1Char('n')) << false;
        QTest::newRow("empty") << "" << false;
    }
    void pathExistsOrCreatable()
    {
        QFETCH(QString, path);
        QFETCH(bool, result);
        QCOMPARE(FilePathCheck::pathExistsOrCreatable(expand(path)), result);
    }

    // Root may write everywhere, so the refusal is checked as the user nobody.
    void readOnlyFolderRefused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString readOnly = dir.filePath("read-only");
        const QString writable = dir.filePath("writable");
        QVERIFY(QDir().mkdir(readOnly));
        QVERIFY(QDir().mkdir(writable));
        const auto rx = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                        | QFile::ReadOther | QFile::ExeOther;
        // QTemporaryDir gives access to its owner only. Without read and execute rights for
        // others, nobody could not reach the two folders inside, and even the writable one would
        // be refused.
        QVERIFY(QFile::setPermissions(dir.path(), rx | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(readOnly, rx));
        QVERIFY(QFile::setPermissions(writable, rx | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));

        const QString refused = QStringLiteral("Save directory or file name not valid");
        // An ordinary user is bound by the permission bits, even on a folder of their own, so the
        // check can run directly in this process.
        if (::geteuid() != 0) {
            QCOMPARE(FilePathCheck::validSaveCheck(readOnly, "x").second, refused);
            QCOMPARE(FilePathCheck::validSaveCheck(writable, "x").second, QString());
            QVERIFY(!FilePathCheck::pathCreatable(readOnly + "/x.csv"));
            return;
        }

        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("running as root and setpriv is missing: no user to whom a folder can be read-only");
        // Returns true with the printed answer, or false with the error output when the helper
        // could not start, ran too long, crashed or exited with a code other than 0.
        auto probe = [&](const QString &folder, QString *answer) {
            QProcess p;
            // Clearing the supplementary groups matters because those of root would otherwise be
            // kept and could still grant access. The option, the folder and "x" bring argc to 4 in
            // the new process, which is what main looks for.
            p.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                              QCoreApplication::applicationFilePath(), kProbeOption, folder, "x"});
            if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                *answer = QString::fromLocal8Bit(p.readAllStandardError());
                return false;
            }
            *answer = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
            return true;
        };
        QString answer;
        // Nobody may be unable to run this binary, for example when it lies in a private home
        // folder. That says nothing about the code under test, so it skips; once this probe has
        // worked, a failing second one counts as an error.
        if (!probe(writable, &answer))
            QSKIP(qPrintable("cannot run the check as the user nobody: " + answer));
        // The writable folder passes for nobody, so the probe itself works.
        QCOMPARE(answer, QStringLiteral("1|"));
        QVERIFY(probe(readOnly, &answer));
        QCOMPARE(answer, QStringLiteral("0|") + refused);
    }
};

int main(int argc, char **argv)
{
    // Tested before the application object and the test framework exist, as the framework would
    // reject the unknown option.
    if (argc == 4 && qstrcmp(argv[1], kProbeOption) == 0) {
        const auto result = FilePathCheck::validSaveCheck(QString::fromLocal8Bit(argv[2]),
                                                          QString::fromLocal8Bit(argv[3]));
        // An accepted name prints "1|" and a refused one "0|" followed by the message. The
        // read-only test compares this text exactly, so both ends must change together.
        std::printf("%d|%s\n", result.first ? 1 : 0, result.second.toUtf8().constData());
        // Zero for a refusal as well: the exit code says only that the check ran, and the verdict
        // is in the printed line.
        return 0;
    }
    // Has to exist before the tests run, since the read-only test asks it for the path of this
    // binary.
    QCoreApplication app(argc, argv);
    TestFilePathCheck test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filepathcheck.moc"
